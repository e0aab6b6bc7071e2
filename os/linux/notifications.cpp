/*
 * Shows and closes desktop notices through calls to the session bus notification service that
 * never wait for their answers. Each local id maps to a Notice; while its Notify call is
 * unanswered, a later Show is kept in next and a Close sets closeWhenKnown. Answered applies
 * whichever is pending once the server id arrives. A failed call drops the notice, but content
 * queued behind it is then sent afresh under the same id.
 */
#include "os/linux/notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace os::lnx {
namespace {

const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 5000;
// Longer texts say nothing more in a notice and only cost the bus.
constexpr size_t kMaxText = 1024;

// A text cut to kMaxText bytes, not half a character at the end.
std::string_view Cut(std::string_view text) {
  if (text.size() <= kMaxText) return text;
  text = text.substr(0, kMaxText);
  while (!text.empty() && (static_cast<uint8_t>(text.back()) & 0xC0) == 0x80) text.remove_suffix(1);
  if (!text.empty() && static_cast<uint8_t>(text.back()) >= 0xC0) text.remove_suffix(1);
  return text;
}

QString Utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QDBusMessage Call(const char* method) {
  QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                        QLatin1String(kInterface), QLatin1String(method));
  // A desktop without a server stays without one: none is started for us.
  message.setAutoStartService(false);
  return message;
}

}  // namespace

// Only '&', '<' and '>' are escaped; quotes and everything else pass through unchanged.
std::string LinuxNotifications::EscapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c; break;
    }
  }
  return out;
}

NoticeId LinuxNotifications::Show(std::string_view summary, std::string_view body, NoticeKind kind,
                                  NoticeId replaces) {
  Content content{std::string(summary), std::string(body), kind};
  auto it = notices_.find(replaces);
  // An id that is not held, 0 included (next_ starts at 1), starts a new notice under a fresh id.
  if (it == notices_.end()) it = notices_.emplace(next_++, Notice{}).first;
  Notice& notice = it->second;
  // While a call awaits its answer only the latest content is kept, and a pending close is called
  // off.
  if (notice.waiting) {
    notice.next = std::move(content);
    notice.closeWhenKnown = false;
  } else {
    Send(it->first, content);
  }
  return it->first;
}

void LinuxNotifications::Close(NoticeId id) {
  const auto it = notices_.find(id);
  if (it == notices_.end()) return;
  // A close during the wait is put off until Answered, which takes the notice back once its server
  // id is known.
  if (it->second.waiting) {
    it->second.closeWhenKnown = true;
    it->second.next.reset();
    return;
  }
  // A server id of 0 means nothing is up on the server to take back.
  if (it->second.serverId != 0) CloseOnServer(it->second.serverId);
  notices_.erase(it);
}

void LinuxNotifications::Send(NoticeId id, const Content& content) {
  // Show and Answered have always made the entry before this, so the lookup finds it.
  Notice& notice = notices_[id];
  QDBusMessage message = Call("Notify");
  QVariantMap hints;
  if (content.kind == NoticeKind::kIncomingCall) hints.insert(QStringLiteral("category"), QStringLiteral("call.incoming"));
  // Cut first, then escaped: an escape cut in half would be markup gone bad.
  message << QStringLiteral("KT6100") << notice.serverId << QString() << Utf8(Cut(content.summary))
          << Utf8(EscapeMarkup(Cut(content.body))) << QStringList() << hints
          << (content.kind == NoticeKind::kIncomingCall ? 0 : -1);
  notice.waiting = true;
  auto* watcher =
      new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, kCallTimeoutMs), &owner_);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &owner_, [this, id](QDBusPendingCallWatcher* call) {
    const QDBusPendingReply<uint32_t> reply = *call;
    call->deleteLater();
    // An error reply or a timeout gives an invalid reply and so no server id.
    Answered(id, reply.isValid() ? std::optional<uint32_t>(reply.value()) : std::nullopt);
  });
}

void LinuxNotifications::Answered(NoticeId id, std::optional<uint32_t> serverId) {
  const auto it = notices_.find(id);
  if (it == notices_.end()) return;
  Notice& notice = it->second;
  notice.waiting = false;
  if (!serverId) {
    // No server, or one that refused: the notice is not up.
    std::optional<Content> next = std::move(notice.next);
    notices_.erase(it);
    if (next) {
      // A fresh Notice has server id 0, so the queued content is shown as a new notice.
      notices_.emplace(id, Notice{});
      Send(id, *next);
    }
    return;
  }
  notice.serverId = *serverId;
  if (notice.closeWhenKnown) {
    CloseOnServer(notice.serverId);
    notices_.erase(it);
    return;
  }
  if (notice.next) {
    const Content next = std::move(*notice.next);
    notice.next.reset();
    // The server id is known now, so this Notify replaces the notice already up.
    Send(id, next);
  }
}

void LinuxNotifications::CloseOnServer(uint32_t serverId) {
  QDBusMessage message = Call("CloseNotification");
  message << serverId;
  // Sent without asking for a reply; its result is never seen.
  QDBusConnection::sessionBus().send(message);
}

}  // namespace os::lnx
