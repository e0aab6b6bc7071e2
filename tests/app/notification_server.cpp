#include "tests/app/notification_server.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QStringList>

namespace kt_app_test {
namespace {

const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";

}  // namespace

// A named connection of its own, apart from the default session connection that the program under
// test uses.
NotificationServer::NotificationServer()
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("kt-notification-server"))) {}

NotificationServer::~NotificationServer() {
  bus_.unregisterObject(QLatin1String(kPath));
  bus_.unregisterService(QLatin1String(kService));
  QDBusConnection::disconnectFromBus(QStringLiteral("kt-notification-server"));
}

// This fails if the bus is unreachable or the name cannot be registered; the object is only
// registered once the name is held.
bool NotificationServer::Start() {
  return bus_.isConnected() && bus_.registerService(QLatin1String(kService)) &&
         bus_.registerVirtualObject(QLatin1String(kPath), this);
}

std::vector<NotificationServer::Notice> NotificationServer::Open() const {
  std::vector<Notice> open;
  for (const Notice& notice : notices_)
    if (notice.open) open.push_back(notice);
  return open;
}

void NotificationServer::Answer() {
  // Replies go out in arrival order, each carrying the id chosen when its Notify came in.
  for (auto& [message, id] : held_) bus_.send(message.createReply(QVariant::fromValue(id)));
  held_.clear();
}

QString NotificationServer::introspect(const QString&) const { return {}; }

bool NotificationServer::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  if (message.interface() != QLatin1String(kInterface)) return false;
  const QList<QVariant> args = message.arguments();
  // The argument positions follow the notification spec: app, replaces id, icon, summary, body,
  // actions, hints, timeout.
  if (message.member() == QLatin1String("Notify") && args.size() == 8) {
    const uint32_t replaces = args[1].toUInt();
    Notice* notice = nullptr;
    for (Notice& n : notices_)
      if (n.id == replaces && n.open) notice = &n;
    // A replaces id that matches no open notice, 0 included, starts a fresh notice with a new id.
    if (notice == nullptr) {
      notices_.push_back(Notice{next_++, {}, {}, {}, {}, 0, true});
      notice = &notices_.back();
    }
    notice->app = args[0].toString();
    notice->summary = args[3].toString();
    notice->body = args[4].toString();
    notice->hints = qdbus_cast<QVariantMap>(args[6]);
    notice->timeout = args[7].toInt();
    log_.push_back("notify " + std::to_string(notice->id) + " replaces " + std::to_string(replaces) + ": " +
                   notice->summary.toStdString() + "|" + notice->body.toStdString());
    if (hold_) held_.emplace_back(message, notice->id);
    else connection.send(message.createReply(QVariant::fromValue(notice->id)));
    return true;
  }
  if (message.member() == QLatin1String("CloseNotification") && args.size() == 1) {
    const uint32_t id = args[0].toUInt();
    // An unknown id is still logged and answered.
    for (Notice& n : notices_)
      if (n.id == id) n.open = false;
    log_.push_back("close " + std::to_string(id));
    connection.send(message.createReply());
    return true;
  }
  if (message.member() == QLatin1String("GetCapabilities")) {
    connection.send(message.createReply(QStringList{QStringLiteral("body"), QStringLiteral("body-markup")}));
    return true;
  }
  if (message.member() == QLatin1String("GetServerInformation")) {
    connection.send(message.createReply(
        QList<QVariant>{QStringLiteral("kt-test"), QStringLiteral("kt6100"), QStringLiteral("1"), QStringLiteral("1.2")}));
    return true;
  }
  return false;
}

}  // namespace kt_app_test
