/*
 * Binds a handle to one collection's lengths and input report ids, then filters input reports by
 * their leading id byte.
 */
#include "os/linux/hid_device_file.h"

#include <algorithm>

namespace os::lnx {

void HidDeviceFile::Select(const HidDescriptorInfo& info, size_t collection) {
  caps = info.collections[collection];
  reportIds = info.reportIds;
  inputIds_ = info.inputReportIds[collection];
}

bool HidDeviceFile::Takes(std::span<const uint8_t> report) const {
  // binary_search requires inputIds_ in ascending order; with report ids on, an empty report is
  // never taken.
  return !reportIds || (!report.empty() && std::binary_search(inputIds_.begin(), inputIds_.end(), report[0]));
}

}  // namespace os::lnx
