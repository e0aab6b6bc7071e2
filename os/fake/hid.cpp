#include "os/fake/hid.h"

#include <algorithm>
#include <cstring>

#include "os/hid_descriptor.h"

namespace os::fake {

void FakeHidDevice::SendInput(std::span<const uint8_t> raw) {
  if (!present_) return;
  std::vector<uint8_t> report(caps_.inputReportLength);
  if (!ToInputReport(raw, reportIds_, report)) return;
  if (inputBuffers_ == 0) return;
  while (queue_.size() >= inputBuffers_) queue_.pop_front();
  queue_.push_back(std::move(report));
}

void FakeHidDevice::Unplug() {
  present_ = false;
  ++generation_;
  queue_.clear();
}

bool FakeHid::Load() { return !loadFails; }

FakeHidDevice* FakeHid::AddDevice(std::string path, std::span<const uint8_t> descriptor) {
  HidDescriptorInfo info;
  if (!ParseHidDescriptor(descriptor, info)) return nullptr;
  devices_.push_back(std::make_unique<FakeHidDevice>(std::move(path), info.collections.front(), info.reportIds));
  return devices_.back().get();
}

std::vector<std::string> FakeHid::Enumerate(uint16_t usagePage, uint16_t usage) {
  ++enumerations_;
  std::vector<std::string> paths;
  for (const auto& d : devices_)
    if (d->present_ && d->caps_.usagePage == usagePage && d->caps_.usage == usage) paths.push_back(d->path_);
  return paths;
}

HidHandle FakeHid::Open(std::string_view path) {
  ++opens_;
  for (const auto& d : devices_) {
    if (d->present_ && d->path_ == path) {
      const HidHandle h = nextHandle_++;
      handles_[h] = Handle{d.get(), d->generation_};
      return h;
    }
  }
  return 0;
}

void FakeHid::Close(HidHandle device) { handles_.erase(device); }

FakeHid::Handle* FakeHid::Find(HidHandle device) {
  auto it = handles_.find(device);
  return it == handles_.end() ? nullptr : &it->second;
}

bool FakeHid::Capabilities(HidHandle device, HidCapabilities& caps) {
  Handle* h = Find(device);
  if (h == nullptr) return false;
  caps = h->device->caps_;
  return true;
}

bool FakeHid::Attributes(HidHandle device, HidAttributes& attributes) {
  Handle* h = Find(device);
  if (h == nullptr) return false;
  attributes = h->device->attributes;
  return true;
}

bool FakeHid::SetInputBuffers(HidHandle device, uint32_t count) {
  Handle* h = Find(device);
  if (h == nullptr || count < 2) return false;
  h->device->inputBuffers_ = count;
  return true;
}

bool FakeHid::SendFeatureReport(HidHandle device, std::span<const uint8_t> report) {
  Handle* h = Find(device);
  if (h == nullptr) return false;
  FakeHidDevice* d = h->device;
  if (!d->present_ || h->generation != d->generation_ || d->failSends) return false;
  if (report.size() != d->caps_.featureReportLength) return false;
  ++d->featureReports_;
  // The device may answer from inside, even unplug itself: keep a copy.
  const std::vector<uint8_t> copy(report.begin(), report.end());
  if (d->onFeatureReport) d->onFeatureReport(copy);
  return true;
}

bool FakeHid::GetFeatureReport(HidHandle, std::span<uint8_t>) { return false; }

HidRead FakeHid::ReadInput(HidHandle device, std::span<uint8_t> buffer) {
  Handle* h = Find(device);
  if (h == nullptr) return {HidReadStatus::kFailed, 0};
  FakeHidDevice* d = h->device;
  ++d->reads_;
  if (!d->present_ || h->generation != d->generation_) return {HidReadStatus::kRemoved, 0};
  size_t bytes = 0;
  while (!d->queue_.empty() && buffer.size() - bytes >= d->queue_.front().size()) {
    const auto& report = d->queue_.front();
    if (report.empty()) break;
    std::memcpy(buffer.data() + bytes, report.data(), report.size());
    bytes += report.size();
    d->queue_.pop_front();
  }
  if (bytes == 0) return {HidReadStatus::kNothing, 0};
  return {HidReadStatus::kReports, bytes};
}

}  // namespace os::fake
