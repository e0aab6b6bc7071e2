// hidraw devices: one report per read, the descriptor from sysfs or the
// device, feature reports through HIDIOCSFEATURE; EIO and ENODEV mean the
// device has gone.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "os/hid_descriptor.h"
#include "os/linux/hid_device_file.h"

namespace os::lnx {
namespace {

// A hidraw node held open for reading; feature reports go straight to the kernel through ioctl,
// and the descriptor is closed with the object.
class HidrawFile final : public HidDeviceFile {
 public:
  explicit HidrawFile(int fd) : fd_(fd) {}
  ~HidrawFile() override { close(fd_); }

  bool SendFeature(std::span<const uint8_t> report) override {
    std::vector<uint8_t> copy(report.begin(), report.end());  // the ioctl takes a writable buffer
    return ioctl(fd_, HIDIOCSFEATURE(copy.size()), copy.data()) >= 0;
  }

  bool GetFeature(std::span<uint8_t> report) override {
    return ioctl(fd_, HIDIOCGFEATURE(report.size()), report.data()) >= 0;
  }

  HidRead Read(std::span<uint8_t> out) override {
    // A length of 0 means the collection has no input reports, so nothing is read at all.
    const size_t length = caps.inputReportLength;
    size_t bytes = 0;
    bool removed = false;
    bool failed = false;
    // Reads until out cannot hold one more whole report: with length 9 and 20 bytes of out, at
    // most two reports fit (20 and 11 are at least 9, 2 is not).
    while (length != 0 && out.size() - bytes >= length) {
      const ssize_t n = read(fd_, raw_, sizeof raw_);
      if (n > 0) {
        // A report that does not convert, or that belongs to another collection, is dropped and
        // the next one is read in its place.
        if (ToInputReport({raw_, static_cast<size_t>(n)}, reportIds, out.subspan(bytes, length)) &&
            Takes(out.subspan(bytes, length)))
          bytes += length;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EIO || errno == ENODEV)) removed = true;
      else if (n < 0 && errno != EAGAIN) failed = true;
      break;
    }
    // Reports already gathered are returned even when a later read in the same call found the
    // device gone.
    if (bytes != 0) return {HidReadStatus::kReports, bytes};
    if (removed) return {HidReadStatus::kRemoved, 0};
    return {failed ? HidReadStatus::kFailed : HidReadStatus::kNothing, 0};
  }

  int Descriptor() const override { return fd_; }

 private:
  int fd_;
  uint8_t raw_[16384];  // the largest report hidraw hands out
};

}  // namespace

// Reads one byte more than the largest allowed descriptor, so a longer file shows as got >
// kMaxHidDescriptorBytes and is refused; an empty file is refused too.
bool ReadSysfsDescriptor(const std::string& entryDir, std::vector<uint8_t>& descriptor) {
  const int fd = open((entryDir + "/device/report_descriptor").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  descriptor.assign(kMaxHidDescriptorBytes + 1, 0);
  size_t got = 0;
  while (got < descriptor.size()) {
    const ssize_t n = read(fd, descriptor.data() + got, descriptor.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  descriptor.resize(got);
  return got != 0 && got <= kMaxHidDescriptorBytes;
}

std::unique_ptr<HidDeviceFile> OpenHidraw(const std::string& path, size_t collection) {
  // Non-blocking so that Read never waits.
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // Made before the checks below so that every early return closes fd through the destructor.
  auto device = std::make_unique<HidrawFile>(fd);
  int size = 0;
  hidraw_report_descriptor rd{};
  // HID_MAX_DESCRIPTOR_SIZE is the capacity of rd.value, so a larger reported size cannot be read
  // into it.
  if (ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE) return nullptr;
  rd.size = static_cast<uint32_t>(size);
  if (ioctl(fd, HIDIOCGRDESC, &rd) < 0) return nullptr;
  HidDescriptorInfo info;
  if (!ParseHidDescriptor({rd.value, rd.size}, info) || collection >= info.collections.size()) return nullptr;
  device->Select(info, collection);
  hidraw_devinfo di{};
  // Ids are optional: when this ioctl fails the attributes keep their defaults and the device
  // still opens.
  if (ioctl(fd, HIDIOCGRAWINFO, &di) >= 0) {
    device->attributes.vendorId = static_cast<uint16_t>(di.vendor);
    device->attributes.productId = static_cast<uint16_t>(di.product);
  }
  return device;
}

}  // namespace os::lnx
