// One open HID device of the linux backend, hidraw or virtual.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "os/hid.h"
#include "os/hid_descriptor.h"

namespace os::lnx {

// A wire message of a virtual device: type, then the bytes.
inline constexpr uint8_t kVhidDescriptor = 1;
inline constexpr uint8_t kVhidInput = 2;
inline constexpr uint8_t kVhidFeature = 3;

class HidDeviceFile {
 public:
  virtual ~HidDeviceFile() = default;
  virtual bool SendFeature(std::span<const uint8_t> report) = 0;
  virtual bool GetFeature(std::span<uint8_t> report) = 0;
  virtual HidRead Read(std::span<uint8_t> out) = 0;
  // The descriptor a waiting reader can watch; -1 when there is none.
  virtual int Descriptor() const = 0;

  // Makes this handle one top-level collection of the device, as the
  // platform the driver was written for opens one interface per
  // collection: its lengths, and only its input reports.
  void Select(const HidDescriptorInfo& info, size_t collection);
  // Whether an input report in the common layout belongs to this handle.
  bool Takes(std::span<const uint8_t> report) const;

  HidCapabilities caps;
  HidAttributes attributes;
  bool reportIds = false;
  bool gone = false;  // a read has found it removed

 private:
  std::vector<uint8_t> inputIds_;  // of the selected collection; used when reportIds
};

// A connection to a virtual device's socket and the whole messages it has
// sent so far. Never waits.
class VhidStream {
 public:
  explicit VhidStream(int fd) : fd_(fd) {}
  ~VhidStream() { Drop(); }
  VhidStream(const VhidStream&) = delete;
  VhidStream& operator=(const VhidStream&) = delete;

  int fd() const { return fd_; }
  bool gone() const { return gone_; }
  // Takes what the socket holds now; false when nothing came.
  bool Receive();
  // The next whole message received, valid until the next Receive.
  bool TakeMessage(uint8_t& type, std::span<const uint8_t>& bytes);
  void Drop();

 private:
  bool Compact();

  int fd_;
  bool gone_ = false;
  std::vector<uint8_t> rx_;
  size_t start_ = 0;
};

// Starts a connection to a virtual device's socket without waiting: the
// socket, or -1 when the device is not there or not the user's own.
int ConnectVirtual(const std::string& path);

// Null when the device cannot be opened or its descriptor does not parse or
// has no such collection.
std::unique_ptr<HidDeviceFile> OpenHidraw(const std::string& path, size_t collection);
// A virtual device on a connection just made; its descriptor must be the
// one given, else the device counts as gone at the first read.
std::unique_ptr<HidDeviceFile> OpenVirtual(int fd, std::vector<uint8_t> descriptor, const HidDescriptorInfo& info,
                                           size_t collection);

// The descriptor of a hidraw device from sysfs, without opening it.
bool ReadSysfsDescriptor(const std::string& entryDir, std::vector<uint8_t>& descriptor);

}  // namespace os::lnx
