/*
 * Claims a well-known name on the D-Bus session bus and reports whether this process now owns it,
 * another owner already holds it, or there is no usable session bus at all.
 */
#include "os/session_name.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QString>

namespace os {

SessionName ClaimSessionName(std::string_view name) {
  // Without an address Qt would try to autolaunch a bus that no peer uses.
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return SessionName::kNoSession;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr) return SessionName::kNoSession;
  // DontQueueService makes a taken name answer at once instead of waiting in the queue for its
  // owner to leave; any valid reply other than ServiceRegistered counts as kTaken.
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
      QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
      QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
  if (!reply.isValid()) return SessionName::kNoSession;
  return reply.value() == QDBusConnectionInterface::ServiceRegistered ? SessionName::kOwned : SessionName::kTaken;
}

bool SessionBusConnected() { return QDBusConnection::sessionBus().isConnected(); }

}  // namespace os
