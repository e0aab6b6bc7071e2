/*
 * Records desktop notices in a vector with ids taken from next_, replacing a notice in place only
 * while it is still open. A notice shown while available is false is logged but never open.
 */
#include "os/fake/notifications.h"

namespace os::fake {

FakeNotifications::Notice* FakeNotifications::Find(NoticeId id) {
  for (Notice& notice : notices_)
    if (notice.id == id) return &notice;
  return nullptr;
}

NoticeId FakeNotifications::Show(std::string_view summary, std::string_view body, NoticeKind kind,
                                 NoticeId replaces) {
  Notice* notice = Find(replaces);
  const bool replacing = notice != nullptr && notice->open;
  if (!replacing) {
    // Replacing an id that is closed or unknown makes a new notice with a fresh id.
    notices_.push_back(Notice{next_++, {}, {}, kind, false});
    notice = &notices_.back();
  }
  notice->summary = summary;
  notice->body = body;
  notice->kind = kind;
  notice->open = available;
  log_.push_back((replacing ? "replace " : "show ") + std::to_string(notice->id) + " " + notice->summary + "|" +
                 notice->body);
  return notice->id;
}

void FakeNotifications::Close(NoticeId id) {
  Notice* notice = Find(id);
  // Closing twice, or closing an unknown id, logs nothing.
  if (notice == nullptr || !notice->open) return;
  notice->open = false;
  log_.push_back("close " + std::to_string(id));
}

std::vector<FakeNotifications::Notice> FakeNotifications::Open() const {
  std::vector<Notice> open;
  for (const Notice& notice : notices_)
    if (notice.open) open.push_back(notice);
  return open;
}

}  // namespace os::fake
