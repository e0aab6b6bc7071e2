// HID devices of the linux backend: hidraw devices found under sysfs, and
// the virtual devices that programs such as base-sim serve on Unix sockets
// (a message of 1 byte type, 2 bytes length, then the bytes: 1 the report
// descriptor, first on every connection; 2 an input report; 3 a feature
// report from the host). Both go through the one report descriptor parser,
// so lengths and report layout are the same.
//
// Nothing waits on a device: a virtual device is asked for its descriptor
// on a connection that is read without blocking, and one that has not
// answered yet is left out until it does. Only a socket never seen before
// gets a short grace, shared by all such sockets of one enumeration, so that
// a device that answers at once is found at once.
//
// Enumerating is cheap when nothing changed: the folders are watched
// (inotify), and what they held is read again only when they change. An
// open device is read when it becomes readable (a socket notifier), once
// the backend's loop is given.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os/hid.h"
#include "os/hid_descriptor.h"

namespace os::lnx {

class FdWatcher;
class HidDeviceFile;
class VhidStream;

class LinuxHid final : public Hid {
 public:
  // The grace a socket never seen before gets to send its descriptor.
  static constexpr int kFirstAnswerWaitMs = 50;

  // Real devices are listed under `sysfsDir` and opened under `devDir`.
  // Virtual devices are the sockets in $KT6100_VHID_DIR, by default
  // $XDG_RUNTIME_DIR/kt6100-vhid, read anew at every enumeration; a
  // directory that other users could write to is not used.
  explicit LinuxHid(std::string sysfsDir = "/sys/class/hidraw", std::string devDir = "/dev");
  ~LinuxHid() override;

  bool Load() override { return true; }
  std::vector<std::string> Enumerate(uint16_t usagePage, uint16_t usage) override;
  HidHandle Open(std::string_view path) override;
  void Close(HidHandle device) override;
  bool Capabilities(HidHandle device, HidCapabilities& caps) override;
  bool Attributes(HidHandle device, HidAttributes& attributes) override;
  // hidraw keeps a fixed queue and a virtual device its socket buffer.
  bool SetInputBuffers(HidHandle device, uint32_t) override { return open_.count(device) != 0; }
  bool SendFeatureReport(HidHandle device, std::span<const uint8_t> report) override;
  bool GetFeatureReport(HidHandle device, std::span<uint8_t> report) override;
  HidRead ReadInput(HidHandle device, std::span<uint8_t> buffer) override;
  bool WatchInput(HidHandle device, std::function<void()> ready) override;

  // The loop's watch of descriptors for input watches, and `defer`, which
  // runs work now or, while a window-message send waits, after it. Without
  // a watcher there are no input watches (and those there were end).
  void UseLoop(FdWatcher* watcher, std::function<void(std::function<void()>)> defer);

  // The virtual device directory in use now; empty when there is none.
  static std::string VirtualDirectory();

 private:
  // What a virtual device's socket has said of itself.
  struct Probe {
    dev_t dev = 0;
    ino_t ino = 0;  // the socket file asked; a new file is a new device
    std::unique_ptr<VhidStream> waiting;  // the connection until the descriptor came
    bool answered = false;
    std::vector<uint8_t> descriptor;
    HidDescriptorInfo info;
  };
  struct Watch {
    int fd = -1;
    std::function<void()> ready;
    uint64_t serial = 0;
  };
  HidDeviceFile* Find(HidHandle device);
  void EndWatch(HidHandle device);
  void OnReadable(HidHandle device, uint64_t serial);
  void Listen(HidHandle device, const Watch& watch);
  // Takes the folders' change notes; marks what must be read again.
  void TakeNotes();
  void WatchVirtualDirectory(const std::string& dir);
  // Brings the probes of the virtual devices up to date without waiting
  // (but for the grace of new sockets); the answered ones by path.
  void ProbeVirtual(const std::string& dir);
  // Takes what a waiting probe's device has sent; true once it is settled
  // (answered, or gone).
  static bool Settle(Probe& probe);

  std::string sysfsDir_;
  std::string devDir_;
  std::map<HidHandle, std::unique_ptr<HidDeviceFile>> open_;
  std::map<std::string, Probe> probes_;  // by socket path
  HidHandle next_ = 1;
  FdWatcher* watcher_ = nullptr;
  std::function<void(std::function<void()>)> defer_;
  std::map<HidHandle, Watch> watches_;
  uint64_t nextSerial_ = 1;
  // Change notes of the folders; -1 where there are none (then every
  // enumeration reads them again).
  int notes_ = -1;
  int devWatch_ = -1;
  int vhidWatch_ = -1;
  std::string vhidWatched_;
  bool hidrawStale_ = true;
  bool vhidStale_ = true;
  std::vector<std::pair<std::string, HidDescriptorInfo>> hidraw_;  // node names and what they are
};

}  // namespace os::lnx
