// Desktop notifications: short notices the desktop shows beside the
// program's windows, for a while or until they are taken back. Where the
// desktop shows none, nothing is shown and nothing waits.
#pragma once

#include <cstdint>
#include <string_view>

namespace os {

using NoticeId = uint32_t;  // 0 = none

enum class NoticeKind : uint8_t {
  kMessage,       // goes away by itself after a while
  kIncomingCall,  // stays until it is taken back
};

class Notifications {
 public:
  virtual ~Notifications() = default;

  // Shows a notice, or one in the place of notice `replaces` while that is
  // still up. The texts are plain UTF-8: nothing in them is taken for
  // markup. Returns the notice's id, never 0, whether or not the desktop
  // shows it.
  virtual NoticeId Show(std::string_view summary, std::string_view body, NoticeKind kind,
                        NoticeId replaces = 0) = 0;

  // Takes a notice back. Unknown ids, and notices already gone, are ignored.
  virtual void Close(NoticeId notice) = 0;
};

}  // namespace os
