#include "os/linux/hid.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>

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

// A device with several top-level collections offers one path per
// collection: its own path for the first, "<path>#<n>" for the n-th after it.
std::string WithCollection(const std::string& path, size_t collection) {
  return collection == 0 ? path : path + "#" + std::to_string(collection);
}

void SplitCollection(std::string_view path, std::string& device, size_t& collection) {
  device = std::string(path);
  collection = 0;
  const size_t hash = path.rfind('#');
  if (hash == std::string_view::npos || hash == 0) return;
  const std::string_view digits = path.substr(hash + 1);
  if (digits.empty() || digits.size() > 3 || digits.front() == '0') return;
  size_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  device = std::string(path.substr(0, hash));
  collection = n;
}

}  // namespace

void HidDeviceFile::Select(const HidDescriptorInfo& info, size_t collection) {
  caps = info.collections[collection];
  reportIds = info.reportIds;
  inputIds_ = info.inputReportIds[collection];
}

bool HidDeviceFile::Takes(std::span<const uint8_t> report) const {
  return !reportIds || (!report.empty() && std::binary_search(inputIds_.begin(), inputIds_.end(), report[0]));
}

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
    for (size_t i = 0; i < info.collections.size(); ++i)
      if (Matches(info.collections[i], usagePage, usage)) paths.push_back(WithCollection(devDir_ + "/" + name, i));
  }
  const std::string dir = VirtualDirectory();
  if (dir.empty()) {
    probes_.clear();
    return paths;
  }
  ProbeVirtual(dir);
  for (const auto& [path, probe] : probes_) {
    if (!probe.answered) continue;
    for (size_t i = 0; i < probe.info.collections.size(); ++i)
      if (Matches(probe.info.collections[i], usagePage, usage)) paths.push_back(WithCollection(path, i));
  }
  return paths;
}

bool LinuxHid::Settle(Probe& probe) {
  if (!probe.waiting) return true;
  VhidStream& stream = *probe.waiting;
  uint8_t type = 0;
  std::span<const uint8_t> bytes;
  while (!stream.TakeMessage(type, bytes)) {
    if (stream.Receive()) continue;
    if (!stream.gone()) return false;  // nothing yet: asked again next time
    probe.waiting.reset();
    return true;
  }
  // The first message says what the device is; the connection has done its work.
  HidDescriptorInfo info;
  if (type == kVhidDescriptor && ParseHidDescriptor(bytes, info)) {
    probe.answered = true;
    probe.descriptor.assign(bytes.begin(), bytes.end());
    probe.info = std::move(info);
  }
  probe.waiting.reset();
  return true;
}

void LinuxHid::ProbeVirtual(const std::string& dir) {
  std::set<std::string> present;
  std::vector<Probe*> fresh;
  for (const std::string& name : Entries(dir, std::less<std::string>())) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) continue;
    present.insert(path);
    Probe& probe = probes_[path];
    const bool isNew = probe.ino == 0 || probe.dev != st.st_dev || probe.ino != st.st_ino;
    if (isNew) {
      probe = Probe{};
      probe.dev = st.st_dev;
      probe.ino = st.st_ino;
    }
    if (probe.answered) continue;
    if (!probe.waiting) {
      const int fd = ConnectVirtual(path);
      if (fd < 0) continue;  // refused now; asked again next time
      probe.waiting = std::make_unique<VhidStream>(fd);
    }
    if (!Settle(probe) && isNew) fresh.push_back(&probe);
  }
  for (auto it = probes_.begin(); it != probes_.end();)
    it = present.count(it->first) != 0 ? std::next(it) : probes_.erase(it);

  // One short grace for all new sockets together; a silent one is not
  // waited for again.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstAnswerWaitMs);
  while (!fresh.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    std::vector<pollfd> fds;
    for (Probe* p : fresh) fds.push_back({p->waiting->fd(), POLLIN, 0});
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    std::vector<Probe*> still;
    for (size_t i = 0; i < fresh.size(); ++i)
      if (fds[i].revents == 0 || !Settle(*fresh[i])) still.push_back(fresh[i]);
    fresh.swap(still);
  }
}

HidHandle LinuxHid::Open(std::string_view path) {
  std::string p;
  size_t collection = 0;
  SplitCollection(path, p, collection);
  std::unique_ptr<HidDeviceFile> device;
  if (p.rfind(devDir_ + "/hidraw", 0) == 0) {
    device = OpenHidraw(p, collection);
  } else {
    // A virtual device is opened as enumerated: its descriptor is known
    // before it is connected to, so opening waits for nothing.
    struct stat st;
    auto known = [&] {
      auto it = probes_.find(p);
      return it != probes_.end() && it->second.answered && lstat(p.c_str(), &st) == 0 &&
                     st.st_dev == it->second.dev && st.st_ino == it->second.ino
                 ? &it->second
                 : nullptr;
    };
    if (known() == nullptr) {
      const std::string dir = VirtualDirectory();
      if (!dir.empty() && p.rfind(dir + "/", 0) == 0) ProbeVirtual(dir);
    }
    if (const Probe* probe = known(); probe != nullptr)
      device = OpenVirtual(ConnectVirtual(p), probe->descriptor, probe->info, collection);
  }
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
