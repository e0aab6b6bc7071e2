/*
 * Finds hidraw nodes and virtual HID sockets whose top-level collections match a usage page and
 * usage, opens them under integer handles, and turns descriptor readiness into deferred input
 * callbacks. Enumerate takes the inotify notes first, so the cached hidraw list and the socket
 * probes are read again only when marked stale. A missing or lost watch leaves its flag set, so
 * every later call reads again. Open reuses an answered probe's descriptor. Input watches carry
 * serials, so a notice that belongs to an ended or replaced watch is dropped.
 */
#include "os/linux/hid.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>

#include "os/hid_descriptor.h"
#include "os/linux/hid_device_file.h"
#include "os/linux/fd_watcher.h"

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
  // Shorter names sort first, then byte order: "hidraw9" (7 characters) comes before "hidraw10"
  // (8), and "hidraw10" before "hidraw11".
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

bool Matches(const HidCapabilities& caps, uint16_t usagePage, uint16_t usage) {
  return caps.usagePage == usagePage && caps.usage == usage;
}

// A device with several top-level collections offers one path per
// collection: its own path for the first, "<path>#<n>" for the n-th after it.
std::string WithCollection(const std::string& path, size_t collection) {
  // For example, collection 2 of "/dev/hidraw3" is "/dev/hidraw3#2", and collection 0 is the bare
  // path.
  return collection == 0 ? path : path + "#" + std::to_string(collection);
}

void SplitCollection(std::string_view path, std::string& device, size_t& collection) {
  device = std::string(path);
  collection = 0;
  const size_t hash = path.rfind('#');
  if (hash == std::string_view::npos || hash == 0) return;
  const std::string_view digits = path.substr(hash + 1);
  // Only 1 to 3 digits without a leading zero count as a collection. "/dev/hidraw3#2" gives
  // "/dev/hidraw3" and 2, while "/x#012" or "/x#1a" keep the whole path as the device, with
  // collection 0.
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

LinuxHid::LinuxHid(std::string sysfsDir, std::string devDir)
    : sysfsDir_(std::move(sysfsDir)), devDir_(std::move(devDir)) {
  notes_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notes_ >= 0)
    devWatch_ = inotify_add_watch(notes_, devDir_.c_str(), IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO);
}

LinuxHid::~LinuxHid() {
  UseLoop(nullptr, nullptr);
  if (notes_ >= 0) close(notes_);
}

void LinuxHid::UseLoop(FdWatcher* watcher, std::function<void(std::function<void()>)> defer) {
  // Watches are removed from the old watcher before it is replaced. A watcher given without
  // `defer` is not kept, so WatchInput then returns false.
  if (watcher_ != nullptr)
    for (auto& [handle, watch] : watches_) watcher_->Unwatch(watch.fd);
  watches_.clear();
  watcher_ = defer ? watcher : nullptr;
  defer_ = std::move(defer);
}

void LinuxHid::TakeNotes() {
  if (notes_ < 0) return;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = read(notes_, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      // Notes were lost, so both lists must be read again.
      if (e->mask & IN_Q_OVERFLOW) hidrawStale_ = vhidStale_ = true;
      if (e->wd == vhidWatch_) vhidStale_ = true;
      // Only entries named hidraw* in the dev folder mark the list stale; other changes in that
      // folder are ignored.
      if (e->wd == devWatch_ && e->len != 0 && std::string_view(e->name).rfind("hidraw", 0) == 0) hidrawStale_ = true;
      if (e->mask & IN_IGNORED) {  // the folder itself went
        if (e->wd == vhidWatch_) vhidWatch_ = -1, vhidWatched_.clear(), vhidStale_ = true;
        if (e->wd == devWatch_) devWatch_ = -1, hidrawStale_ = true;
      }
    }
  }
}

void LinuxHid::WatchVirtualDirectory(const std::string& dir) {
  // The same directory as now keeps both its watch and its stale flag.
  if (dir == vhidWatched_) return;
  if (vhidWatch_ >= 0 && notes_ >= 0) inotify_rm_watch(notes_, vhidWatch_);
  vhidWatch_ = notes_ < 0 || dir.empty()
                   ? -1
                   : inotify_add_watch(notes_, dir.c_str(),
                                       IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF);
  // The directory is remembered only when the watch took, so a failed watch is tried again on the
  // next call. The probes are marked stale either way.
  vhidWatched_ = vhidWatch_ >= 0 ? dir : std::string();
  vhidStale_ = true;
}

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
  // Only a real directory owned by the effective user, with neither the group nor the other write
  // bit set (mode & 022), is used.
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0)
    return {};
  return dir;
}

std::vector<std::string> LinuxHid::Enumerate(uint16_t usagePage, uint16_t usage) {
  TakeNotes();
  if (hidrawStale_) {
    hidraw_.clear();
    for (const std::string& name : Entries(sysfsDir_, ByNumber)) {
      if (name.rfind("hidraw", 0) != 0) continue;
      std::vector<uint8_t> descriptor;
      HidDescriptorInfo info;
      // A node whose descriptor cannot be read from sysfs or parsed is left out of the list.
      if (ReadSysfsDescriptor(sysfsDir_ + "/" + name, descriptor) && ParseHidDescriptor(descriptor, info))
        hidraw_.emplace_back(name, std::move(info));
    }
    // Without a dev watch the list stays stale, so every enumeration reads sysfs again.
    hidrawStale_ = devWatch_ < 0;
  }
  std::vector<std::string> paths;
  for (const auto& [name, info] : hidraw_)
    for (size_t i = 0; i < info.collections.size(); ++i)
      if (Matches(info.collections[i], usagePage, usage)) paths.push_back(WithCollection(devDir_ + "/" + name, i));
  const std::string dir = VirtualDirectory();
  WatchVirtualDirectory(dir);
  if (dir.empty()) {
    // Without a directory no probes are kept, so the answers of old sockets do not outlive it.
    probes_.clear();
    return paths;
  }
  // A device that refused the connection is asked again each time; one
  // that has not answered yet is only looked at.
  bool refused = false;
  // A probe that has neither answered nor kept a connection had its connect refused, or its first
  // message was not a usable descriptor.
  for (const auto& [path, probe] : probes_) refused = refused || (!probe.answered && !probe.waiting);
  if (vhidStale_ || refused) {
    ProbeVirtual(dir);
    vhidStale_ = vhidWatch_ < 0;
  } else {
    // When nothing changed, pending connections are only read; no new connection is made.
    for (auto& [path, probe] : probes_) Settle(probe);
  }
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
    // TakeMessage and Receive both failing on a stream that is still open means the message has
    // not arrived in full yet.
    if (!stream.gone()) return false;  // nothing yet: asked again next time
    probe.waiting.reset();
    return true;
  }
  // The first message says what the device is; the connection has done its work.
  HidDescriptorInfo info;
  // A first message that is not a descriptor, or does not parse, leaves the probe unanswered with
  // no connection, so the next enumeration connects again.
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
    // lstat does not follow links; only sockets owned by the effective user are probed.
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) continue;
    present.insert(path);
    Probe& probe = probes_[path];
    // ino 0 marks a probe just made by the map lookup. A different dev/ino means the socket file
    // was replaced, so the old answer is dropped.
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
    // Only new sockets that have not settled share the grace; an older socket still waiting is
    // only read again next time.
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
    // A poll failure other than EINTR ends the grace; after EINTR the loop polls again for the
    // time left.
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
  // A path under devDir_ that starts with "hidraw" is a real node; any other path is taken as a
  // virtual socket.
  if (p.rfind(devDir_ + "/hidraw", 0) == 0) {
    device = OpenHidraw(p, collection);
  } else {
    // A virtual device is opened as enumerated: its descriptor is known
    // before it is connected to, so opening waits for nothing.
    struct stat st;
    // A probe is used only if it answered and the file at the path still has the dev/ino that was
    // probed.
    auto known = [&] {
      auto it = probes_.find(p);
      return it != probes_.end() && it->second.answered && lstat(p.c_str(), &st) == 0 &&
                     st.st_dev == it->second.dev && st.st_ino == it->second.ino
                 ? &it->second
                 : nullptr;
    };
    if (known() == nullptr) {
      const std::string dir = VirtualDirectory();
      // An unknown path inside the virtual folder triggers one probe pass; paths elsewhere are not
      // probed.
      if (!dir.empty() && p.rfind(dir + "/", 0) == 0) ProbeVirtual(dir);
    }
    if (const Probe* probe = known(); probe != nullptr)
      device = OpenVirtual(ConnectVirtual(p), probe->descriptor, probe->info, collection);
  }
  if (!device) return 0;
  // Handle 0 means failure, so the counter skips 0 when it wraps.
  if (next_ == 0) next_ = 1;
  const HidHandle handle = next_++;
  open_[handle] = std::move(device);
  return handle;
}
void LinuxHid::Close(HidHandle device) {
  EndWatch(device);
  open_.erase(device);
}

void LinuxHid::EndWatch(HidHandle device) {
  auto it = watches_.find(device);
  if (it == watches_.end()) return;
  if (watcher_ != nullptr) watcher_->Unwatch(it->second.fd);  // maybe from inside its own notice
  watches_.erase(it);
}

void LinuxHid::Listen(HidHandle device, const Watch& watch) {
  // The serial is captured so that a notice arriving after the watch was replaced is ignored in
  // OnReadable.
  watcher_->Watch(watch.fd, [this, device, serial = watch.serial] { OnReadable(device, serial); });
}

bool LinuxHid::WatchInput(HidHandle device, std::function<void()> ready) {
  if (watcher_ == nullptr) return false;
  // Any earlier watch of the device ends first, and an empty `ready` only ends it.
  EndWatch(device);
  if (!ready) return true;
  HidDeviceFile* d = Find(device);
  if (d == nullptr || d->gone || d->Descriptor() < 0) return false;
  const Watch& watch = watches_[device] = Watch{d->Descriptor(), std::move(ready), nextSerial_++};
  Listen(device, watch);
  return true;
}

void LinuxHid::OnReadable(HidHandle device, uint64_t serial) {
  auto it = watches_.find(device);
  if (it == watches_.end() || it->second.serial != serial) return;
  // Quiet until the reader has had its turn, which waits for any send.
  watcher_->Unwatch(it->second.fd);
  defer_([this, device, serial] {
    auto w = watches_.find(device);
    if (w == watches_.end() || w->second.serial != serial) return;
    const std::function<void()> ready = w->second.ready;  // it may end the watch
    ready();
    // Looked up again because `ready` may have ended or replaced the watch.
    w = watches_.find(device);
    if (w == watches_.end() || w->second.serial != serial) return;
    HidDeviceFile* d = Find(device);
    // A device that has gone stays readable for ever: no more notices.
    if (d == nullptr || d->gone || d->Descriptor() < 0) return EndWatch(device);
    // Listened to again only after `ready` has run, so the next input gives the next notice.
    Listen(device, w->second);
  });
}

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
  // An empty report is refused before the device is asked.
  return d != nullptr && !report.empty() && d->SendFeature(report);
}

bool LinuxHid::GetFeatureReport(HidHandle device, std::span<uint8_t> report) {
  HidDeviceFile* d = Find(device);
  return d != nullptr && !report.empty() && d->GetFeature(report);
}

HidRead LinuxHid::ReadInput(HidHandle device, std::span<uint8_t> buffer) {
  HidDeviceFile* d = Find(device);
  if (d == nullptr) return {HidReadStatus::kFailed, 0};
  const HidRead read = d->Read(buffer);
  // Marking the device gone makes OnReadable end its watch instead of listening again.
  if (read.status == HidReadStatus::kRemoved) d->gone = true;
  return read;
}

}  // namespace os::lnx
