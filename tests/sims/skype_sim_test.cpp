// skype-sim's commands run against the Skype model on the fake platform,
// with a program's window attached: what the program is told, and what
// skype-sim prints of it. Also the queue that runs the lines in order.
#include <gtest/gtest.h>

#include <algorithm>

#include "os/fake/fake.h"
#include "sim/script.h"
#include "sim/skype_sim.h"

namespace {

// The fixture builds a fake platform, the Skype model, and a SkypeSim that prints into out. It
// also makes a window standing in for a controlling program. That window records the lparam of
// each attach message in attaches. It records each copy-data text in texts, cut at its first NUL,
// because the text arrives with its terminator.
class SkypeSimTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so platform exists before model and skype are
  // constructed and before this body calls os::windows().
  SkypeSimTest() {
    discover_ = os::windows().Register("SkypeControlAPIDiscover");
    attach_ = os::windows().Register("SkypeControlAPIAttach");
    program_ = os::windows().Create([this](const os::Message& m) -> uint64_t {
      if (m.id == attach_) attaches.push_back(m.lparam);
      if (m.id == os::kWmCopyData && m.copy != nullptr) {
        std::string text(reinterpret_cast<const char*>(m.copy->bytes.data()), m.copy->bytes.size());
        texts.push_back(text.substr(0, text.find('\0')));
      }
      return 1;
    });
    std::string error;
    EXPECT_TRUE(skype.Load(sim::DefaultAccount(), error)) << error;
  }

  // Broadcasts the discover message, naming the program's window, the way a program asks to
  // attach.
  void Discover() { os::windows().Send(os::kBroadcast, discover_, program_, 0); }
  // Sends text with its terminating NUL (size() + 1) from the program to the model's window. It
  // returns the handler's answer: 1 when the text was taken, and 0 when no program is attached.
  uint64_t Command(const std::string& text) {
    return os::windows().SendCopyData(model.window(), program_, 0,
                                      {reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1});
  }
  // skype.Run only queues the work; running the loop for 10 ms lets the model's texts reach the
  // program before the test looks.
  void Run(const std::string& line) {
    skype.Run(line);
    platform.loop.RunFor(10);
  }
  bool Printed(const std::string& line) const { return std::find(out.begin(), out.end(), line) != out.end(); }
  std::string Out() const {
    std::string all;
    for (const auto& l : out) all += l + "\n";
    return all;
  }

  os::fake::FakePlatform platform;
  sim::SkypeModel model;
  std::vector<std::string> out;
  sim::SkypeSim skype{model, [this](const std::string& line) { out.push_back(line); }};
  uint32_t discover_ = 0, attach_ = 0;
  os::WindowHandle program_ = 0;
  std::vector<uint64_t> attaches;
  std::vector<std::string> texts;
};

// Log lines use prefixes: "<-" is a text from the program, "->" is one sent to it, ">" is a line
// run, "=" is the model's report, and "!" is a complaint. The call gets id 1003 and the voicemail
// gets 1004, so one id sequence serves both.
TEST_F(SkypeSimTest, TheAttachedProgramIsToldWhatHappensAndEveryTextIsPrinted) {
  Discover();
  ASSERT_EQ(attaches, std::vector<uint64_t>{0});
  // PrintLog moves the logged exchanges into out; the first entry must be the discover, with the
  // sender's window in hex.
  skype.PrintLog();
  EXPECT_TRUE(Printed("-> [attach 0 SUCCESS]")) << Out();
  EXPECT_EQ(out.front().rfind("<- [discover from 0x", 0), 0u) << Out();

  ASSERT_EQ(Command("PROTOCOL 2"), 1u);
  Run("call-in alice.liddell");
  ASSERT_EQ(Command("GET CALL 1003 PARTNER_HANDLE"), 1u);
  skype.PrintLog();
  Run("end-call");
  Run("status bob.builder online");
  Run("voicemail carol.danvers 30");
  EXPECT_EQ(texts, (std::vector<std::string>{"PROTOCOL 2", "CALL 1003 STATUS RINGING",
                                              "CALL 1003 PARTNER_HANDLE alice.liddell", "CALL 1003 STATUS MISSED",
                                              "USER bob.builder ONLINESTATUS ONLINE", "VOICEMAIL 1004 TYPE INCOMING",
                                              "VOICEMAIL 1004 STATUS UNPLAYED"}));
  const std::vector<std::string> expected = {
      "<- PROTOCOL 2",
      "-> PROTOCOL 2",
      "> call-in alice.liddell",
      "= call 1003 from alice.liddell is ringing",
      "-> CALL 1003 STATUS RINGING",
      "<- GET CALL 1003 PARTNER_HANDLE",
      "-> CALL 1003 PARTNER_HANDLE alice.liddell",
      "> end-call",
      "= call 1003 MISSED",
      "-> CALL 1003 STATUS MISSED",
  };
  // The comparison starts at the first "<- PROTOCOL 2", since the attach lines printed earlier
  // come before it in out.
  const auto at = std::find(out.begin(), out.end(), "<- PROTOCOL 2");
  ASSERT_NE(at, out.end()) << Out();
  EXPECT_EQ(std::vector<std::string>(at, at + static_cast<ptrdiff_t>(expected.size())), expected) << Out();
}

// Logging out sends two texts and leaves the model with no client (0). A second logout only
// complains, and logging in announces API_AVAILABLE (32769) to the program. After refuse-access a
// discovery is refused, and commands from the program are then not taken and are logged as such.
TEST_F(SkypeSimTest, LogOutAndInAndARefusedDiscovery) {
  Discover();
  texts.clear();
  attaches.clear();
  Run("logout");
  EXPECT_EQ(texts, (std::vector<std::string>{"CONNSTATUS LOGGEDOUT", "USERSTATUS LOGGEDOUT"}));
  EXPECT_EQ(model.client(), 0u);
  Run("logout");
  EXPECT_TRUE(Printed("! already logged out"));
  Run("login");
  EXPECT_EQ(attaches, std::vector<uint64_t>{sim::kAttachApiAvailable});
  EXPECT_TRUE(Printed("-> [attach 32769 API_AVAILABLE]")) << Out();

  Run("refuse-access");
  Discover();
  EXPECT_EQ(attaches.back(), sim::kAttachRefused);
  EXPECT_EQ(model.client(), 0u);
  EXPECT_EQ(Command("GET USERSTATUS"), 0u);  // not attached: not taken
  skype.PrintLog();
  EXPECT_TRUE(Printed("<- GET USERSTATUS   [not taken]")) << Out();
}

// Run advances the loop by only 10 ms, yet the fake clock moves at least 10000 ms, so the hang
// blocks inside the handling for its whole time.
TEST_F(SkypeSimTest, AHangingClientBlocksForTheTimeGiven) {
  const uint64_t before = platform.clock.now();
  Run("hang 10");
  EXPECT_GE(platform.clock.now() - before, 10000u);
  EXPECT_TRUE(Printed("= not answering for 10000 ms"));
  EXPECT_TRUE(Printed("= answering again"));
}

// No program is attached here, so notify can only complain. Each case clears out first, so the "!"
// line found belongs to that command, and no case may send any text to the program.
TEST_F(SkypeSimTest, CommandsThatFindNothingSaySo) {
  const std::pair<const char*, const char*> cases[] = {
      {"end-call", "! no call is up"},
      {"answer 4242", "! no call 4242"},
      {"status nobody.here away", "! no contact nobody.here"},
      {"remove nobody.here", "! no contact nobody.here"},
      {"delete-voicemail 4242", "! no voicemail 4242"},
      {"notify \"USERSTATUS NA\"", "! no program is attached"},
      {"bogus", "! bogus: unknown command 'bogus' (help lists them)"},
  };
  for (const auto& [line, said] : cases) {
    out.clear();
    Run(line);
    EXPECT_TRUE(Printed(said)) << line << "\n" << Out();
  }
  EXPECT_TRUE(texts.empty());
}

// The step handler returns a delay in milliseconds and a stop flag. Lines run only from the loop,
// never inside Add. After "wait", the next line runs no sooner than 2000 ms later, and lines added
// meanwhile queue behind it. After "stop", nothing more runs.
TEST(ScriptQueue, LinesRunInTurnAndAWaitHoldsBackWhatFollows) {
  os::fake::FakePlatform platform;
  std::vector<std::pair<std::string, uint64_t>> ran;
  sim::ScriptQueue queue([&](const std::string& line) -> sim::ScriptQueue::Step {
    ran.emplace_back(line, platform.clock.now());
    if (line == "wait") return {2000, false};
    if (line == "stop") return {0, true};
    return {};
  });
  for (const char* line : {"a", "wait", "b"}) queue.Add(line);
  EXPECT_TRUE(ran.empty());  // never inside the caller
  // After 1000 ms "a" and "wait" have run, but "b" is still held by the 2000 ms wait.
  platform.loop.RunFor(1000);
  ASSERT_EQ(ran.size(), 2u);
  queue.Add("typed during the wait");
  EXPECT_FALSE(queue.idle());
  platform.loop.RunFor(2000);
  ASSERT_EQ(ran.size(), 4u);
  EXPECT_EQ(ran[2].first, "b");
  EXPECT_GE(ran[2].second - ran[1].second, 2000u);
  EXPECT_EQ(ran[3].first, "typed during the wait");
  EXPECT_TRUE(queue.idle());

  queue.Add("stop");
  queue.Add("never");
  // "never" was queued after "stop", so the last line run must still be "stop".
  platform.loop.RunFor(100);
  EXPECT_EQ(ran.back().first, "stop");
  EXPECT_TRUE(queue.stopped());
}

}  // namespace
