#include "os/linux/windows.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QTimer>
#include <QVariant>

#include "os/linux/timers.h"

namespace os::lnx {
namespace {

constexpr char kConnectionName[] = "kt_winmsg";
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kNamePrefix = QStringLiteral("org.winmsg.P");
constexpr char kInterface[] = "org.winmsg.Window";
constexpr char kRoot[] = "/org/winmsg";
constexpr char kWindowPrefix[] = "/org/winmsg/w";
constexpr uint32_t kFirstRegistered = 0xC000;
constexpr uint32_t kLastRegistered = 0xFFFF;
// The send's own wait keeps the time limit to the millisecond; QtDBus's
// limit on the call (a coarse timer, up to 5 % early) is only a backstop
// that lets go of the call after it.
constexpr int kLimitMs = static_cast<int>(kSendTimeoutMs);
constexpr int kBusLimitMs = kLimitMs + 1000;

uint32_t PidOf(WindowHandle window) { return static_cast<uint32_t>(window >> 32); }
uint32_t IndexOf(WindowHandle window) { return static_cast<uint32_t>(window); }

QString BusName(uint32_t pid) { return QStringLiteral("org.winmsg.P%1").arg(pid); }
QString WindowPath(uint32_t index) { return QLatin1String(kWindowPrefix) + QString::number(index); }

// The window number of an object path /org/winmsg/w<n>; 0 when it names none.
uint32_t WindowOfPath(const QString& path) {
  const QLatin1String prefix(kWindowPrefix);
  if (!path.startsWith(prefix)) return 0;
  const QStringView digits = QStringView(path).mid(prefix.size());
  if (digits.isEmpty() || digits.size() > 10 || digits.front() == u'0') return 0;
  uint64_t n = 0;
  for (QChar c : digits) {
    if (c < u'0' || c > u'9') return 0;
    n = n * 10 + static_cast<uint64_t>(c.unicode() - u'0');
  }
  return n <= 0xFFFFFFFFu ? static_cast<uint32_t>(n) : 0;
}

void Answer(const QDBusConnection& connection, const QDBusMessage& call, uint64_t result) {
  connection.send(call.createReply(QVariant::fromValue(static_cast<qulonglong>(result))));
}

}  // namespace

LinuxWindows::LinuxWindows(LinuxTimers& timers)
    : timers_(timers), pid_(static_cast<uint32_t>(::getpid())), bus_(QString()) {
  // No session bus: the windows serve this process only. Autolaunching a
  // bus for a process that has none would find no peers anyway.
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return;
  bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QLatin1String(kConnectionName));
  if (!bus_.isConnected()) {
    QDBusConnection::disconnectFromBus(QLatin1String(kConnectionName));
    return;
  }
  onBus_ = bus_.registerVirtualObject(QLatin1String(kRoot), this, QDBusConnection::SubPath);
  if (!onBus_) return;
  ownName_ = bus_.baseService();
  bus_.connect(QString(), QLatin1String(kRoot), QLatin1String(kInterface), QStringLiteral("Broadcast"),
               QStringLiteral("stt"), this, SLOT(OnBroadcast(QDBusMessage)));
  // The owners of window processes' names follow the bus's notices, and
  // only theirs: the watch matches the names below org.winmsg, so that a
  // process is not woken by every name that changes on the session. It is
  // asked for here and now, before any call is taken (the bus takes a
  // connection's requests in order), so that no change of owner after this
  // point goes unseen.
  ownerWatch_ = std::make_unique<QDBusServiceWatcher>(QStringLiteral("org.winmsg*"), bus_,
                                                      QDBusServiceWatcher::WatchForOwnerChange);
  connect(ownerWatch_.get(), &QDBusServiceWatcher::serviceOwnerChanged, this, &LinuxWindows::OnNameOwnerChanged);
}

LinuxWindows::~LinuxWindows() {
  ownerWatch_.reset();
  if (!bus_.isConnected()) return;
  bus_.disconnect(QString(), QLatin1String(kRoot), QLatin1String(kInterface), QStringLiteral("Broadcast"),
                  QStringLiteral("stt"), this, SLOT(OnBroadcast(QDBusMessage)));
  bus_.unregisterObject(QLatin1String(kRoot), QDBusConnection::UnregisterTree);
  QDBusConnection::disconnectFromBus(QLatin1String(kConnectionName));
}

// ---- names ----

uint32_t LinuxWindows::Register(std::string_view name) {
  if (name.empty()) return 0;
  std::string key(name);
  auto it = registered_.find(key);
  if (it != registered_.end()) return it->second;
  const uint32_t id = kFirstRegistered + static_cast<uint32_t>(registered_.size());
  if (id > kLastRegistered) return 0;
  names_[id] = key;
  registered_.emplace(std::move(key), id);
  return id;
}

const std::string* LinuxWindows::NameOf(uint32_t message) const {
  auto it = names_.find(message);
  return it == names_.end() ? nullptr : &it->second;
}

uint32_t LinuxWindows::IdOf(const std::string& name) const {
  auto it = registered_.find(name);
  return it == registered_.end() ? 0 : it->second;
}

// ---- windows ----

void LinuxWindows::ClaimName() {
  if (!onBus_ || nameClaimed_) return;
  QDBusMessage request = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
  constexpr uint32_t kDoNotQueue = 4;
  constexpr uint32_t kPrimaryOwner = 1;
  request << BusName(pid_) << kDoNotQueue;
  const QDBusMessage reply = bus_.call(request, QDBus::Block, static_cast<int>(kSendTimeoutMs));
  nameClaimed_ = reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1 &&
                 reply.arguments().at(0).toUInt() == kPrimaryOwner;
}

WindowHandle LinuxWindows::Create(WindowProc proc) {
  if (!proc || nextWindow_ == 0) return 0;
  // A window that cannot be reached from other processes (the name is
  // taken, or the bus refused) still serves this process.
  ClaimName();
  const uint32_t index = nextWindow_++;
  windows_[index] = std::move(proc);
  return (WindowHandle{pid_} << 32) | index;
}

void LinuxWindows::Destroy(WindowHandle window) {
  if (PidOf(window) == pid_) windows_.erase(IndexOf(window));
}

bool LinuxWindows::IsOwn(WindowHandle window) const {
  return PidOf(window) == pid_ && windows_.count(IndexOf(window)) != 0;
}

uint64_t LinuxWindows::Deliver(uint32_t window, const Message& message, bool ownSend) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return 0;
  // Only this process's own sends count towards its nesting limit: an
  // incoming message nests no deeper than the send that waits for it.
  if (ownSend && depth_ >= kMaxSendDepth) return 0;
  if (ownSend) ++depth_;
  // The window may destroy itself while it handles the message.
  WindowProc proc = it->second;
  const uint64_t result = proc(message);
  if (ownSend) --depth_;
  return result;
}

bool LinuxWindows::EnterNested() {
  if (depth_ >= kMaxSendDepth) return false;
  ++depth_;
  return true;
}

// ---- sending ----

uint64_t LinuxWindows::Send(WindowHandle to, uint32_t message, uint64_t wparam, uint64_t lparam) {
  if (to == kBroadcast) return SendToAll(message, wparam, lparam);
  if (PidOf(to) == pid_) return Deliver(IndexOf(to), Message{message, wparam, lparam, nullptr}, true);
  // Only registered messages travel between processes.
  const std::string* name = NameOf(message);
  if (name == nullptr) return 0;
  QDBusMessage call = QDBusMessage::createMethodCall(BusName(PidOf(to)), WindowPath(IndexOf(to)),
                                                     QLatin1String(kInterface), QStringLiteral("Send"));
  call << QString::fromStdString(*name) << static_cast<qulonglong>(wparam) << static_cast<qulonglong>(lparam);
  return Call(call);
}

uint64_t LinuxWindows::SendToAll(uint32_t message, uint64_t wparam, uint64_t lparam) {
  // This process's own windows first, as part of the send; the bus then
  // carries it to every other process.
  std::vector<uint32_t> own;
  for (const auto& [index, proc] : windows_) own.push_back(index);
  for (uint32_t index : own) Deliver(index, Message{message, wparam, lparam, nullptr}, true);
  const std::string* name = NameOf(message);
  if (onBus_ && name != nullptr) {
    QDBusMessage signal =
        QDBusMessage::createSignal(QLatin1String(kRoot), QLatin1String(kInterface), QStringLiteral("Broadcast"));
    signal << QString::fromStdString(*name) << static_cast<qulonglong>(wparam) << static_cast<qulonglong>(lparam);
    bus_.send(signal);
  }
  return 1;
}

uint64_t LinuxWindows::SendCopyData(WindowHandle to, WindowHandle from, uint64_t data,
                                    std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxCopyDataBytes || !IsOwn(from) || to == kBroadcast) return 0;
  if (PidOf(to) == pid_) {
    // The receiver gets its own copy, as it would from another process.
    const std::vector<uint8_t> block(bytes.begin(), bytes.end());
    const CopyData copy{data, std::span<const uint8_t>(block)};
    return Deliver(IndexOf(to), Message{kWmCopyData, from, 0, &copy}, true);
  }
  QDBusMessage call = QDBusMessage::createMethodCall(BusName(PidOf(to)), WindowPath(IndexOf(to)),
                                                     QLatin1String(kInterface), QStringLiteral("CopyData"));
  call << static_cast<qulonglong>(from) << static_cast<qulonglong>(data)
       << QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  return Call(call);
}

uint64_t LinuxWindows::Call(QDBusMessage& call) {
  if (!onBus_ || depth_ >= kMaxSendDepth) return 0;
  call.setAutoStartService(false);
  ++depth_;
  timers_.Hold();
  const QDeadlineTimer deadline(kLimitMs, Qt::PreciseTimer);
  const QDBusPendingCall pending = bus_.asyncCall(call, kBusLimitMs);
  {
    // Not QDBus's blocking call with GUI dispatch: that runs a full nested
    // loop. This one dispatches what comes to our own windows (and other
    // posted work) but no user input, and the timers are held meanwhile.
    // The watcher wakes the wait when the answer comes, the guard when the
    // time is up.
    const QDBusPendingCallWatcher watcher(pending);
    QTimer guard;
    guard.setSingleShot(true);
    guard.setTimerType(Qt::PreciseTimer);
    guard.start(static_cast<int>(deadline.remainingTime()));
    while (!pending.isFinished() && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
  }
  timers_.Release();
  --depth_;
  if (!pending.isFinished()) return 0;
  const QDBusMessage reply = pending.reply();
  if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("t")) return 0;
  return reply.arguments().at(0).toULongLong();
}

// ---- receiving ----

bool LinuxWindows::CallerOwns(const QString& caller, WindowHandle from) {
  const uint32_t pid = PidOf(from);
  if (pid == 0 || caller.isEmpty()) return false;
  if (pid == pid_) return caller == ownName_ && IsOwn(from);
  const QString name = BusName(pid);
  if (auto it = owners_.find(name); it != owners_.end()) return it->second == caller;
  QDBusMessage query = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("GetNameOwner"));
  query << name;
  // The bus itself answers at once; nothing is dispatched meanwhile. A name
  // no one owns is not kept: any caller may make up any number of them.
  const QDBusMessage owner = bus_.call(query, QDBus::Block, static_cast<int>(kSendTimeoutMs));
  if (owner.type() != QDBusMessage::ReplyMessage || owner.signature() != QLatin1String("s")) return false;
  const QString ownerName = owner.arguments().at(0).toString();
  owners_[name] = ownerName;
  return ownerName == caller;
}

void LinuxWindows::OnNameOwnerChanged(const QString& name, const QString&, const QString& newOwner) {
  if (!name.startsWith(kNamePrefix)) return;
  if (newOwner.isEmpty())
    owners_.erase(name);
  else
    owners_[name] = newOwner;
}

uint64_t LinuxWindows::ServeSend(const QDBusMessage& call, uint32_t window) {
  const QList<QVariant> args = call.arguments();
  // A name this process never registered means nothing to its windows.
  const uint32_t id = IdOf(args.at(0).toString().toStdString());
  if (id == 0) return 0;
  // A window it names must be the caller's own, as for copy-data blocks.
  const WindowHandle from = args.at(1).toULongLong();
  if (from != 0 && !CallerOwns(call.service(), from)) return 0;
  return Deliver(window, Message{id, from, args.at(2).toULongLong(), nullptr}, false);
}

uint64_t LinuxWindows::ServeCopyData(const QDBusMessage& call, uint32_t window) {
  const QList<QVariant> args = call.arguments();
  const QByteArray block = args.at(2).toByteArray();
  if (static_cast<size_t>(block.size()) > kMaxCopyDataBytes) return 0;
  const WindowHandle from = args.at(0).toULongLong();
  // The caller must be the process that owns the window it names.
  if (!CallerOwns(call.service(), from)) return 0;
  const CopyData copy{args.at(1).toULongLong(),
                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(block.constData()),
                                               static_cast<size_t>(block.size()))};
  return Deliver(window, Message{kWmCopyData, from, 0, &copy}, false);
}

bool LinuxWindows::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  if (message.type() != QDBusMessage::MethodCallMessage) return false;
  const uint32_t window = WindowOfPath(message.path());
  if (window == 0 || windows_.count(window) == 0) {
    connection.send(message.createErrorReply(QDBusError::UnknownObject, QStringLiteral("no such window")));
    return true;
  }
  if (!message.interface().isEmpty() && message.interface() != QLatin1String(kInterface)) {
    connection.send(message.createErrorReply(QDBusError::UnknownInterface, message.interface()));
    return true;
  }
  const QString member = message.member();
  const QString signature = message.signature();
  if (member == QLatin1String("Send") && signature == QLatin1String("stt")) {
    Answer(connection, message, ServeSend(message, window));
  } else if (member == QLatin1String("CopyData") && signature == QLatin1String("ttay")) {
    Answer(connection, message, ServeCopyData(message, window));
  } else {
    connection.send(message.createErrorReply(QDBusError::UnknownMethod, member));
  }
  return true;
}

void LinuxWindows::OnBroadcast(const QDBusMessage& message) {
  // Our own broadcasts reached our windows when they were sent.
  if (message.service() == ownName_ || message.signature() != QLatin1String("stt")) return;
  const QList<QVariant> args = message.arguments();
  const uint32_t id = IdOf(args.at(0).toString().toStdString());
  if (id == 0) return;
  const WindowHandle from = args.at(1).toULongLong();
  if (from != 0 && !CallerOwns(message.service(), from)) return;
  const Message m{id, from, args.at(2).toULongLong(), nullptr};
  std::vector<uint32_t> all;
  for (const auto& [index, proc] : windows_) all.push_back(index);
  for (uint32_t index : all) Deliver(index, m, false);
}

QString LinuxWindows::introspect(const QString& path) const {
  if (WindowOfPath(path) == 0) return QString();
  return QStringLiteral(
      "<interface name=\"org.winmsg.Window\">"
      "<method name=\"Send\"><arg name=\"name\" type=\"s\" direction=\"in\"/>"
      "<arg name=\"wparam\" type=\"t\" direction=\"in\"/><arg name=\"lparam\" type=\"t\" direction=\"in\"/>"
      "<arg name=\"result\" type=\"t\" direction=\"out\"/></method>"
      "<method name=\"CopyData\"><arg name=\"from\" type=\"t\" direction=\"in\"/>"
      "<arg name=\"data\" type=\"t\" direction=\"in\"/><arg name=\"bytes\" type=\"ay\" direction=\"in\"/>"
      "<arg name=\"result\" type=\"t\" direction=\"out\"/></method>"
      "<signal name=\"Broadcast\"><arg name=\"name\" type=\"s\"/><arg name=\"wparam\" type=\"t\"/>"
      "<arg name=\"lparam\" type=\"t\"/></signal>"
      "</interface>");
}

}  // namespace os::lnx
