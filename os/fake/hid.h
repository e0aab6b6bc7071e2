// A fake HID service for tests: devices that a test (or a simulated base
// station) plays at report level. Plug it into FakePlatform::services.hid.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "os/hid.h"
#include "os/hid_descriptor.h"

namespace os::fake {

// One device as the machine sees it; the test is the device's side.
class FakeHidDevice {
 public:
  FakeHidDevice(std::string path, const HidCapabilities& caps, bool reportIds)
      : path_(std::move(path)), caps_(caps), reportIds_(reportIds) {
    info_.collections.push_back(caps);
    info_.inputReportIds.emplace_back();
    info_.reportIds = reportIds;
  }
  FakeHidDevice(std::string path, HidDescriptorInfo info)
      : path_(std::move(path)), caps_(info.collections.front()), reportIds_(info.reportIds), info_(std::move(info)) {}

  const std::string& path() const { return path_; }
  // The first top-level collection's; a device of several collections
  // offers one path per collection, as the linux backend does.
  const HidCapabilities& caps() const { return caps_; }
  HidAttributes attributes;

  // Called with every feature report the host sends, id byte first. The
  // device may queue input from inside it.
  std::function<void(std::span<const uint8_t>)> onFeatureReport;

  // Queues one input report as the device delivers it: with its id byte
  // only when the device numbers its reports. Reports that do not fit the
  // input report length are lost, as is the oldest one when the queue is full.
  void SendInput(std::span<const uint8_t> raw);

  // Unplugging ends every open handle (reads report removal) and empties
  // the queue; plugging in again lets new opens succeed.
  void Unplug();
  void Plug() { present_ = true; }
  bool present() const { return present_; }

  size_t queued() const { return queue_.size(); }
  uint32_t inputBuffers() const { return inputBuffers_; }
  // Host reads on this device's handles, and feature reports it accepted.
  uint64_t reads() const { return reads_; }
  uint64_t featureReports() const { return featureReports_; }

  // Feature sends fail (the device stays present) while this is set.
  bool failSends = false;

 private:
  friend class FakeHid;
  std::string path_;
  HidCapabilities caps_;
  bool reportIds_;
  HidDescriptorInfo info_;
  bool present_ = true;
  uint32_t generation_ = 0;  // counts unplugs; a handle from an older one is stale
  uint32_t inputBuffers_ = 32;
  std::deque<std::pair<size_t, std::vector<uint8_t>>> queue_;  // with the collection it belongs to
  uint64_t reads_ = 0;
  uint64_t featureReports_ = 0;
};

class FakeHid : public Hid {
 public:
  bool Load() override;
  std::vector<std::string> Enumerate(uint16_t usagePage, uint16_t usage) override;
  HidHandle Open(std::string_view path) override;
  void Close(HidHandle device) override;
  bool Capabilities(HidHandle device, HidCapabilities& caps) override;
  bool Attributes(HidHandle device, HidAttributes& attributes) override;
  bool SetInputBuffers(HidHandle device, uint32_t count) override;
  bool SendFeatureReport(HidHandle device, std::span<const uint8_t> report) override;
  bool GetFeatureReport(HidHandle device, std::span<uint8_t> report) override;
  HidRead ReadInput(HidHandle device, std::span<uint8_t> buffer) override;

  // Adds a present device described by its report descriptor, after those
  // added before it in enumeration order. Null when the descriptor does not
  // parse.
  FakeHidDevice* AddDevice(std::string path, std::span<const uint8_t> descriptor);

  // Load fails while this is set, as when the class library is missing.
  bool loadFails = false;

  size_t openHandles() const { return handles_.size(); }
  uint64_t enumerations() const { return enumerations_; }
  uint64_t opens() const { return opens_; }

 private:
  struct Handle {
    FakeHidDevice* device;
    uint32_t generation;
    size_t collection;
  };
  Handle* Find(HidHandle device);

  std::vector<std::unique_ptr<FakeHidDevice>> devices_;
  std::map<HidHandle, Handle> handles_;
  HidHandle nextHandle_ = 1;
  uint64_t enumerations_ = 0;
  uint64_t opens_ = 0;
};

}  // namespace os::fake
