// Window messages of the linux backend, on the D-Bus session bus.
//
// The process owns the bus name org.winmsg.P<pid> once it has a window and
// serves every window below /org/winmsg (interface org.winmsg.Window:
// Send(s,t,t)->t, CopyData(t,t,ay)->t, signal Broadcast(s,t,t) from
// /org/winmsg). Window handles are (pid << 32) | n. A process without a
// session bus keeps its windows to itself.
#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os/windows.h"

class QDBusMessage;
class QDBusServiceWatcher;

namespace os::lnx {

class LinuxTimers;

class LinuxWindows final : public QDBusVirtualObject, public WindowMessages {
  Q_OBJECT

 public:
  explicit LinuxWindows(LinuxTimers& timers);
  ~LinuxWindows() override;

  uint32_t Register(std::string_view name) override;
  WindowHandle Create(WindowProc proc) override;
  void Destroy(WindowHandle window) override;
  uint64_t Send(WindowHandle to, uint32_t message, uint64_t wparam, uint64_t lparam) override;
  uint64_t SendCopyData(WindowHandle to, WindowHandle from, uint64_t data,
                        std::span<const uint8_t> bytes) override;

  // Anything else that nests the thread's dispatch (a modal box) counts
  // toward the same limit as sends: false, and nothing counted, at the limit.
  bool EnterNested();
  void LeaveNested() { --depth_; }

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private slots:
  void OnBroadcast(const QDBusMessage& message);
  void OnNameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

 private:
  uint64_t Deliver(uint32_t window, const Message& message, bool ownSend);
  uint64_t SendToAll(uint32_t message, uint64_t wparam, uint64_t lparam);
  uint64_t Call(QDBusMessage& call);
  void ClaimName();
  bool CallerOwns(const QString& caller, WindowHandle from);
  bool IsOwn(WindowHandle window) const;
  const std::string* NameOf(uint32_t message) const;
  uint32_t IdOf(const std::string& name) const;
  uint64_t ServeSend(const QDBusMessage& call, uint32_t window);
  uint64_t ServeCopyData(const QDBusMessage& call, uint32_t window);

  LinuxTimers& timers_;
  const uint32_t pid_;
  bool onBus_ = false;
  bool nameClaimed_ = false;
  QDBusConnection bus_;
  QString ownName_;  // the connection's unique name on the bus
  std::map<std::string, uint32_t> registered_;
  std::map<uint32_t, std::string> names_;
  std::map<uint32_t, WindowProc> windows_;
  // Who owns each window process's name, as the bus has told (its change
  // notices arrive in order with the calls, so this is what holds when a
  // call is taken); names not heard of yet are asked for once.
  std::map<QString, QString> owners_;
  std::unique_ptr<QDBusServiceWatcher> ownerWatch_;
  uint32_t nextWindow_ = 1;
  int depth_ = 0;  // sends (and boxes) in progress
};

}  // namespace os::lnx
