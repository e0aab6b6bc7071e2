// Readiness of file descriptors, told on the loop's thread: the way a
// service that owns a descriptor (a child's process descriptor, a device)
// hears that it can be read without looking again and again.
//
// The interface is free of Qt so that services which have no loop (in
// proc_stop) build without one; the backend plugs in the loop's watcher.
#pragma once

#include <functional>
#include <map>
#include <memory>

namespace os::lnx {

class FdWatcher {
 public:
  virtual ~FdWatcher() = default;

  // Calls `readable` from the loop each time `fd` can be read, until
  // Unwatch. Watching a descriptor again replaces its callback.
  virtual void Watch(int fd, std::function<void()> readable) = 0;

  // Stops watching; an unknown descriptor is ignored. May be called from
  // inside that descriptor's own callback. The caller closes the descriptor
  // afterwards.
  virtual void Unwatch(int fd) = 0;
};

// The Qt loop's watcher (a socket notifier per descriptor). Lives on the
// thread of the application object.
class QtFdWatcher final : public FdWatcher {
 public:
  QtFdWatcher();
  ~QtFdWatcher() override;
  QtFdWatcher(const QtFdWatcher&) = delete;
  QtFdWatcher& operator=(const QtFdWatcher&) = delete;

  void Watch(int fd, std::function<void()> readable) override;
  void Unwatch(int fd) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace os::lnx
