/*
 * Implements the fake HID service over FakeHidDevice objects. A device turns raw reports from the
 * test into input reports of the collection's length and queues each with its collection index.
 * The service hands out numbered handles that record a device, a collection and the device's
 * unplug generation at opening. Reads and feature sends compare that generation, so unplugging
 * leaves every earlier handle stale, even after Plug. A device with several collections offers one
 * path per collection: the first is unsuffixed and the others get "#index".
 */
#include "os/fake/hid.h"

#include <algorithm>
#include <cstring>

#include "os/hid_descriptor.h"

namespace os::fake {

void FakeHidDevice::SendInput(std::span<const uint8_t> raw) {
  if (!present_ || raw.empty()) return;
  // A numbered report goes to the collection that declares its id.
  size_t collection = 0;
  // With report ids and several collections, the first byte selects the collection; a negative
  // result from CollectionOfInput drops the report.
  if (reportIds_ && info_.collections.size() > 1) {
    const int c = CollectionOfInput(info_, raw[0]);
    if (c < 0) return;
    collection = static_cast<size_t>(c);
  }
  // The report is sized to its collection's input report length and ToInputReport fills it,
  // refusing raw data that does not fit.
  std::vector<uint8_t> report(info_.collections[collection].inputReportLength);
  if (!ToInputReport(raw, reportIds_, report)) return;
  if (inputBuffers_ == 0) return;
  while (queue_.size() >= inputBuffers_) queue_.pop_front();
  queue_.emplace_back(collection, std::move(report));
}

namespace {

std::string WithCollection(const std::string& path, size_t collection) {
  // Collection 0 keeps the plain path and the others get a suffix, so "dev" with collection 1
  // gives "dev#1".
  return collection == 0 ? path : path + "#" + std::to_string(collection);
}

}  // namespace

void FakeHidDevice::Unplug() {
  present_ = false;
  // Raising the generation ends existing handles; Plug leaves it raised, so only new opens work
  // again.
  ++generation_;
  queue_.clear();
}

bool FakeHid::Load() { return !loadFails; }

FakeHidDevice* FakeHid::AddDevice(std::string path, std::span<const uint8_t> descriptor) {
  HidDescriptorInfo info;
  if (!ParseHidDescriptor(descriptor, info)) return nullptr;
  // Devices are held by unique_ptr, so the raw pointers stored in handles stay valid as the vector
  // grows.
  devices_.push_back(std::make_unique<FakeHidDevice>(std::move(path), std::move(info)));
  return devices_.back().get();
}

std::vector<std::string> FakeHid::Enumerate(uint16_t usagePage, uint16_t usage) {
  ++enumerations_;
  std::vector<std::string> paths;
  for (const auto& d : devices_) {
    if (!d->present_) continue;
    for (size_t i = 0; i < d->info_.collections.size(); ++i) {
      const HidCapabilities& c = d->info_.collections[i];
      // Paths come in device order, then collection order, which matches the order of AddDevice
      // calls.
      if (c.usagePage == usagePage && c.usage == usage) paths.push_back(WithCollection(d->path_, i));
    }
  }
  return paths;
}

HidHandle FakeHid::Open(std::string_view path) {
  ++opens_;
  for (const auto& d : devices_) {
    if (!d->present_) continue;
    for (size_t i = 0; i < d->info_.collections.size(); ++i) {
      if (WithCollection(d->path_, i) != path) continue;
      const HidHandle h = nextHandle_++;
      // Every open gets a new handle, even for a path already open; opens_ also counts opens that
      // fail.
      handles_[h] = Handle{d.get(), d->generation_, i};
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
  caps = h->device->info_.collections[h->collection];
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
  // Fewer than two buffers is refused; the count belongs to the device, so all of its handles
  // share it.
  if (h == nullptr || count < 2) return false;
  h->device->inputBuffers_ = count;
  return true;
}

bool FakeHid::SendFeatureReport(HidHandle device, std::span<const uint8_t> report) {
  Handle* h = Find(device);
  if (h == nullptr) return false;
  FakeHidDevice* d = h->device;
  if (!d->present_ || h->generation != d->generation_ || d->failSends) return false;
  // The report must be exactly the collection's feature report length, or it is refused and not
  // counted.
  if (report.size() != d->info_.collections[h->collection].featureReportLength) return false;
  ++d->featureReports_;
  // The device may answer from inside, even unplug itself: keep a copy.
  const std::vector<uint8_t> copy(report.begin(), report.end());
  if (d->onFeatureReport) d->onFeatureReport(copy);
  return true;
}

// Always fails: the fake devices have no feature reports to read.
bool FakeHid::GetFeatureReport(HidHandle, std::span<uint8_t>) { return false; }

HidRead FakeHid::ReadInput(HidHandle device, std::span<uint8_t> buffer) {
  Handle* h = Find(device);
  if (h == nullptr) return {HidReadStatus::kFailed, 0};
  FakeHidDevice* d = h->device;
  ++d->reads_;
  if (!d->present_ || h->generation != d->generation_) return {HidReadStatus::kRemoved, 0};
  size_t bytes = 0;
  // Whole reports are copied while the next one fits in the space left, so a 64-byte buffer with
  // 30-byte reports takes two and leaves the rest queued.
  while (!d->queue_.empty() && buffer.size() - bytes >= d->queue_.front().second.size()) {
    const auto& [collection, report] = d->queue_.front();
    if (report.empty()) break;
    // Each collection is its own interface: reports of another are not this handle's.
    if (collection == h->collection) {
      std::memcpy(buffer.data() + bytes, report.data(), report.size());
      bytes += report.size();
    }
    // The report is popped either way, so another collection's report ahead of this handle's is
    // discarded.
    d->queue_.pop_front();
  }
  if (bytes == 0) return {HidReadStatus::kNothing, 0};
  return {HidReadStatus::kReports, bytes};
}

}  // namespace os::fake
