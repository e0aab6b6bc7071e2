// Desktop notices of the linux backend, as a notification server on the
// session bus receives them.
#include <gtest/gtest.h>

#include <string>

#include "os/notifications.h"
#include "os/platform.h"
#include "support.h"
#include "tests/app/notification_server.h"

namespace {

using kt::test::PumpUntil;

// A long body is cut to a whole text before its markup is escaped: an
// escape is never cut in half, whatever falls at the cut.
TEST(LinuxNotices, ALongBodyIsCutBeforeItsMarkupIsEscaped) {
  kt_app_test::NotificationServer server;
  ASSERT_TRUE(server.Start());
  struct Case {
    const char* what;
    std::string body;
    std::string shown;
  };
  const std::string fill(1020, 'x');
  const std::string& shown = fill;
  const Case cases[] = {
      {"an ampersand just before the cut", fill + "&", shown + "&amp;"},
      {"a tag across the cut", fill + "abc<b>", shown + "abc&lt;"},
      {"an ampersand just after the cut", fill + "abcd&", shown + "abcd"},
      {"half a character at the cut", fill + "abc\xC3\xA9", shown + "abc"},
      {"a short text", "Bob & <Alice>", "Bob &amp; &lt;Alice&gt;"},
  };
  size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os::notifications().Show("Incoming call", c.body, os::NoticeKind::kMessage);
    ++count;
    ASSERT_TRUE(PumpUntil([&] { return server.notices().size() == count; }, 3000));
    EXPECT_EQ(server.notices().back().body.toStdString(), c.shown);
    EXPECT_EQ(server.notices().back().summary.toStdString(), "Incoming call");
  }
}

}  // namespace
