#include "os/linux/hid.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "os/hid_descriptor.h"
#include "os/linux/hid_device_file.h"

namespace os::lnx {
namespace {

// Entry names of a directory, sorted as `less` says; empty when unreadable.
template <typename Less>
std::vector<std::string> Entries(const std::string& dir, Less less) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end(), less);
  return names;
}

// hidraw2 before hidraw10.
bool ByNumber(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

bool Matches(const HidCapabilities& caps, uint16_t usagePage, uint16_t usage) {
  return caps.usagePage == usagePage && caps.usage == usage;
}

}  // namespace

LinuxHid::LinuxHid(std::string sysfsDir, std::string devDir)
    : sysfsDir_(std::move(sysfsDir)), devDir_(std::move(devDir)) {}

LinuxHid::~LinuxHid() = default;

std::string LinuxHid::VirtualDirectory() {
  std::string dir;
  if (const char* v = std::getenv("KT6100_VHID_DIR"); v != nullptr && *v != 0) {
    dir = v;
  } else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x != nullptr && *x != 0) {
    dir = std::string(x) + "/kt6100-vhid";
  } else {
    return {};
  }
  // Anyone who can put a socket there could pose as the station.
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0)
    return {};
  return dir;
}

std::vector<std::string> LinuxHid::Enumerate(uint16_t usagePage, uint16_t usage) {
  std::vector<std::string> paths;
  for (const std::string& name : Entries(sysfsDir_, ByNumber)) {
    if (name.rfind("hidraw", 0) != 0) continue;
    std::vector<uint8_t> descriptor;
    HidDescriptorInfo info;
    if (!ReadSysfsDescriptor(sysfsDir_ + "/" + name, descriptor) || !ParseHidDescriptor(descriptor, info)) continue;
    if (Matches(info.collections.front(), usagePage, usage)) paths.push_back(devDir_ + "/" + name);
  }
  const std::string dir = VirtualDirectory();
  if (!dir.empty()) {
    for (const std::string& name : Entries(dir, std::less<std::string>())) {
      const std::string path = dir + "/" + name;
      // Asking a virtual device for its descriptor means connecting to it.
      const std::unique_ptr<HidDeviceFile> device = OpenVirtual(path);
      if (device && Matches(device->caps, usagePage, usage)) paths.push_back(path);
    }
  }
  return paths;
}

HidHandle LinuxHid::Open(std::string_view path) {
  const std::string p(path);
  const std::string raw = devDir_ + "/hidraw";
  std::unique_ptr<HidDeviceFile> device = p.rfind(raw, 0) == 0 ? OpenHidraw(p) : OpenVirtual(p);
  if (!device) return 0;
  if (next_ == 0) next_ = 1;
  const HidHandle handle = next_++;
  open_[handle] = std::move(device);
  return handle;
}

void LinuxHid::Close(HidHandle device) { open_.erase(device); }

HidDeviceFile* LinuxHid::Find(HidHandle device) {
  auto it = open_.find(device);
  return it == open_.end() ? nullptr : it->second.get();
}

bool LinuxHid::Capabilities(HidHandle device, HidCapabilities& caps) {
  HidDeviceFile* d = Find(device);
  if (d == nullptr) return false;
  caps = d->caps;
  return true;
}

bool LinuxHid::Attributes(HidHandle device, HidAttributes& attributes) {
  HidDeviceFile* d = Find(device);
  if (d == nullptr) return false;
  attributes = d->attributes;
  return true;
}

bool LinuxHid::SendFeatureReport(HidHandle device, std::span<const uint8_t> report) {
  HidDeviceFile* d = Find(device);
  return d != nullptr && !report.empty() && d->SendFeature(report);
}

bool LinuxHid::GetFeatureReport(HidHandle device, std::span<uint8_t> report) {
  HidDeviceFile* d = Find(device);
  return d != nullptr && !report.empty() && d->GetFeature(report);
}

HidRead LinuxHid::ReadInput(HidHandle device, std::span<uint8_t> buffer) {
  HidDeviceFile* d = Find(device);
  if (d == nullptr) return {HidReadStatus::kFailed, 0};
  return d->Read(buffer);
}

}  // namespace os::lnx
