// Desktop notifications on Linux: the org.freedesktop.Notifications service
// of the session bus. Every call is made without waiting for its answer; a
// notice whose server id has not come back yet is changed or taken back as
// soon as it comes. Where no server runs the calls fail unseen.
#pragma once

#include <QObject>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "os/notifications.h"

namespace os::lnx {

class LinuxNotifications final : public Notifications {
 public:
  LinuxNotifications() = default;
  LinuxNotifications(const LinuxNotifications&) = delete;
  LinuxNotifications& operator=(const LinuxNotifications&) = delete;

  NoticeId Show(std::string_view summary, std::string_view body, NoticeKind kind, NoticeId replaces = 0) override;
  void Close(NoticeId notice) override;

  // What the server may take for markup in a body, written as text.
  static std::string EscapeMarkup(std::string_view text);

 private:
  struct Content {
    std::string summary;
    std::string body;
    NoticeKind kind;
  };
  struct Notice {
    uint32_t serverId = 0;  // 0 until the server has answered
    bool waiting = false;   // a call for it awaits its answer
    bool closeWhenKnown = false;
    std::optional<Content> next;  // to show once the answer is in
  };

  void Send(NoticeId id, const Content& content);
  void Answered(NoticeId id, std::optional<uint32_t> serverId);
  void CloseOnServer(uint32_t serverId);

  std::map<NoticeId, Notice> notices_;
  NoticeId next_ = 1;
  QObject owner_;  // of the calls awaiting their answers
};

}  // namespace os::lnx
