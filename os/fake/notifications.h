// Desktop notifications for tests: what was shown, replaced and taken
// back, and a desktop that shows none.
#pragma once

#include <string>
#include <vector>

#include "os/notifications.h"

namespace os::fake {

class FakeNotifications : public Notifications {
 public:
  struct Notice {
    NoticeId id = 0;
    std::string summary;
    std::string body;
    NoticeKind kind = NoticeKind::kMessage;
    bool open = true;
  };

  // False: the desktop shows no notices (nothing is recorded as open).
  bool available = true;

  NoticeId Show(std::string_view summary, std::string_view body, NoticeKind kind, NoticeId replaces = 0) override;
  void Close(NoticeId notice) override;

  // Every notice as last shown, in the order they first came.
  const std::vector<Notice>& notices() const { return notices_; }
  // The notices up now.
  std::vector<Notice> Open() const;
  // "show 1 Incoming call|Alice", "replace 1 ...", "close 1".
  const std::vector<std::string>& log() const { return log_; }

 private:
  Notice* Find(NoticeId id);

  std::vector<Notice> notices_;
  std::vector<std::string> log_;
  NoticeId next_ = 1;
};

}  // namespace os::fake
