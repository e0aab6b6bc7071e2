// The control port's client, and baresip's life as the gateway's child,
// on the fake platform.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gateway/baresip.h"
#include "gateway/ctrl_client.h"
#include "gateway/ctrl_protocol.h"
#include "os/platform.h"
#include "tests/gateway/gateway_fixture.h"

namespace {

using gateway::CtrlClient;
using gateway::CtrlResponse;
using Strings = std::vector<std::string>;

// Puts the fake TCP in as the platform's TCP service and opens the control port, so Connect
// succeeds unless a test clears `listening`. Every callback appends a line to `said`, so each test
// checks the order of up, down, events and command results as one list.
class CtrlTest : public ::testing::Test {
 protected:
  CtrlTest() {
    platform.services.tcp = &tcp;
    tcp.listening.insert(gw_test::kCtrlPort);
    ctrl.onUp = [this] { said.push_back("up"); };
    ctrl.onDown = [this] { said.push_back("down"); };
    ctrl.onEvent = [this](const gateway::CtrlEvent& e) { said.push_back("event " + e.type + " " + e.id); };
  }

  // Builds the callback for one command, logging its name with "lost", "ok <data>" or "failed
  // <data>". Lost is checked first, so a lost command never reports ok.
  std::function<void(const CtrlResponse&)> Done(const std::string& name) {
    return [this, name](const CtrlResponse& r) {
      said.push_back(name + (r.lost ? " lost" : r.ok ? " ok " + r.data : " failed " + r.data));
    };
  }

  // The 5 ms run lets the connection complete. `said` is then cleared so the "up" of the
  // connection stays out of each test's expectations.
  void Connect() {
    ctrl.Connect();
    platform.loop.RunFor(5);
    ASSERT_TRUE(ctrl.up());
    said.clear();
  }

  // The tokens of the commands written since the last look.
  Strings Tokens() {
    // Take empties what the client wrote on the newest connection, so each call sees only commands
    // sent since the previous call. Every netstring is parsed as JSON and its "token" collected.
    Strings tokens;
    gateway::NetstringReader reader;
    const std::string bytes = tcp.last()->Take();
    reader.Feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, [&](std::string_view m) {
      gateway::JsonObject json;
      json.Parse(m);
      tokens.push_back(json.String("token"));
    });
    return tokens;
  }

  // Writes a successful response netstring with the data JSON-quoted and the given token echoed
  // back.
  void Respond(const std::string& token, const std::string& data) {
    tcp.last()->Send(gateway::Netstring(R"({"response":true,"ok":true,"data":)" + gateway::JsonString(data) +
                                        R"(,"token":")" + token + R"("})"));
  }

  os::fake::FakePlatform platform;
  os::fake::FakeTcp tcp{platform};
  CtrlClient ctrl{gw_test::kCtrlPort};
  Strings said;
};

TEST_F(CtrlTest, ResponsesFindTheirCommandsByTokenWhateverComesFirst) {
  Connect();
  // A command is given as name, params and result callback. Send returns true here because the
  // connection is up.
  ASSERT_TRUE(ctrl.Send({{"hangup", "", Done("hangup")}, {"listcalls", "", Done("listcalls")}}));
  const Strings tokens = Tokens();
  ASSERT_EQ(tokens.size(), 2u);
  // Two commands sent together must get different tokens, or their answers could not be told
  // apart.
  EXPECT_NE(tokens[0], tokens[1]);
  // The call's end comes before the hangup's answer, the answers swapped,
  // an answer nobody asked for in between.
  tcp.last()->Send(gateway::Netstring(R"({"event":true,"type":"CALL_CLOSED","class":"call","id":"c1"})"));
  Respond(tokens[1], "no calls");
  Respond("k999", "stray");
  Respond(tokens[0], "");
  platform.loop.RunFor(5);
  // The event shows up at once. The answers are matched by token, not by arrival order, and the
  // answer with the unknown token k999 adds nothing.
  EXPECT_EQ(said, (Strings{"event CALL_CLOSED c1", "listcalls ok no calls", "hangup ok "}));
}

TEST_F(CtrlTest, MessagesThatAreNoJsonAreDroppedTheStreamStays) {
  Connect();
  // The first netstring is not JSON, the second is JSON with no event or response mark, and the
  // third has text after its object. All three are dropped while the stream keeps being read.
  tcp.last()->Send("5:hello,2:{}," + gateway::Netstring(R"({"event":true,"type":"EXIT"} x)"));
  tcp.last()->Send(gateway::Netstring(R"({"event":true,"type":"SHUTDOWN"})"));
  platform.loop.RunFor(5);
  // An event with no id still logs its trailing space.
  EXPECT_EQ(said, Strings{"event SHUTDOWN "});
  EXPECT_TRUE(ctrl.up());
}

TEST_F(CtrlTest, ABrokenStreamEndsTheConnectionAndItsCommands) {
  Connect();
  ctrl.Send({{"dial", "sip:x@example.net", Done("dial")}});
  // The event before the oversized length prefix is still delivered. The prefix itself breaks the
  // stream.
  tcp.last()->Send(gateway::Netstring(R"({"event":true,"type":"CALL_RINGING","id":"c2"})") + "99999999999:");
  platform.loop.RunFor(5);
  // The pending dial is reported lost before "down", and the connection is closed.
  EXPECT_EQ(said, (Strings{"event CALL_RINGING c2", "dial lost", "down"}));
  EXPECT_FALSE(ctrl.up());
  EXPECT_EQ(tcp.openCount(), 0u);
  // While down, Send refuses at once and returns false.
  EXPECT_FALSE(ctrl.Send({{"listcalls", "", Done("listcalls")}}));
  // A new connection reads afresh.
  Connect();
  tcp.last()->Send(gateway::Netstring(R"({"event":true,"type":"EXIT"})"));
  platform.loop.RunFor(5);
  EXPECT_EQ(said, Strings{"event EXIT "});
}

TEST_F(CtrlTest, ACommandWithoutAnswerMeansBaresipNoLongerWorks) {
  Connect();
  ctrl.Send({{"accept", "", Done("accept")}});
  // One second short of the response limit, the unanswered accept is still pending.
  platform.loop.RunFor(CtrlClient::kResponseTimeoutMs - 1000);
  EXPECT_TRUE(said.empty());
  // Looked at once a second.
  platform.loop.RunFor(2000);
  EXPECT_EQ(said, (Strings{"accept lost", "down"}));
}

TEST_F(CtrlTest, NobodyListening) {
  tcp.listening.clear();
  ctrl.Connect();
  platform.loop.RunFor(5);
  // A refused connection reports only "down", never "up".
  EXPECT_EQ(said, Strings{"down"});
  EXPECT_FALSE(ctrl.up());
}

TEST_F(CtrlTest, TheFarEndClosing) {
  Connect();
  ctrl.Send({{"hold", "", Done("hold")}});
  // The far end closing loses the pending hold before "down" is reported.
  tcp.last()->Close();
  platform.loop.RunFor(5);
  EXPECT_EQ(said, (Strings{"hold lost", "down"}));
}

// ---- baresip as a child ----

class FakeLauncher final : public gateway::Launcher {
 public:
  explicit FakeLauncher(os::fake::FakeTcp& tcp) : tcp_(tcp) {}
  // Records each start's command line and port and keeps the end callback. The port opens only
  // when `opensPort` is set, and the start always succeeds.
  bool Start(const std::string& commandLine, uint16_t ctrlPort, std::function<void()> ended) override {
    started.push_back(commandLine);
    ports.push_back(ctrlPort);
    ended_ = std::move(ended);
    running = true;
    if (opensPort) tcp_.listening.insert(gw_test::kCtrlPort);
    return true;
  }
  // Stop ends the fake process without calling the end callback, so only `stops` shows that
  // Baresip asked for it.
  void Stop() override {
    ++stops;
    End(false);
  }
  uint16_t FreePort() override { return gw_test::kCtrlPort; }
  // Reports the listener as the child's only while running and while `holds` is set. This lets a
  // test pose a foreign listener on the port.
  bool Holds(uint16_t) override { return running && holds; }
  // The process ends (and tells so when `tell`).
  void End(bool tell = true) {
    // Ending drops the listener and closes every peer connection, so the client sees its
    // connection close as a real exit would.
    if (!running) return;
    running = false;
    tcp_.listening.erase(gw_test::kCtrlPort);
    for (auto& peer : tcp_.peers) peer->Close();
    if (tell && ended_) ended_();
  }
  Strings started;
  std::vector<uint16_t> ports;
  int stops = 0;
  bool running = false;
  bool opensPort = true;
  bool holds = true;  // the listener on the port is the child's

 private:
  os::fake::FakeTcp& tcp_;
  std::function<void()> ended_;
};

// Reuses CtrlTest's client and fake TCP. The listener is cleared so the port opens only once the
// launcher starts a child.
class BaresipTest : public CtrlTest {
 protected:
  BaresipTest() {
    baresip.onUp = [this] { said.push_back("up"); };
    baresip.onDown = [this] { said.push_back("down"); };
    baresip.onNotice = [this](const std::string& line) { notices.push_back(line); };
    tcp.listening.clear();
  }
  gateway::Baresip& Child() { return baresip; }

  FakeLauncher launcher{tcp};
  using Prepared = gateway::Baresip::Prepared;
  Prepared prepared = Prepared::kReady;
  int prepares = 0;
  // The launcher and `prepared` are declared before `baresip`, so they are constructed first. The
  // prepare step counts its calls, sets the error text for kLater and kNever, and returns
  // `prepared`.
  gateway::Baresip baresip{ctrl, launcher, "baresip -f /cfg", [this](std::string& error) {
                             ++prepares;
                             if (prepared == Prepared::kLater) error = "cannot write /cfg/config";
                             if (prepared == Prepared::kNever) error = "baresip is not installed";
                             return prepared;
                           }};
  Strings notices;
};

TEST_F(BaresipTest, StartsAndIsUpOnceItsPortAnswers) {
  baresip.Start();
  platform.loop.RunFor(1000);
  EXPECT_EQ(launcher.started, Strings{"baresip -f /cfg"});
  EXPECT_EQ(said, Strings{"up"});
  EXPECT_TRUE(baresip.up());
}

// Another program listens where the child should: it is told nothing, not
// even to quit, and the child is started again (on a port of its own, the
// next time round).
TEST_F(BaresipTest, AListenerThatIsNotTheChildsIsToldNothing) {
  // The port answers but the listener is not the child's. So the client sends nothing, the child
  // is stopped once, and it is started again after the backoff.
  launcher.holds = false;
  baresip.Start();
  platform.loop.RunFor(500);
  EXPECT_FALSE(baresip.up());
  EXPECT_TRUE(said.empty());
  ASSERT_FALSE(tcp.peers.empty());
  for (const auto& peer : tcp.peers) EXPECT_EQ(peer->received, "");
  EXPECT_EQ(launcher.stops, 1);
  launcher.holds = true;
  platform.loop.RunFor(baresip.backoff() + 1000);
  EXPECT_EQ(launcher.started.size(), 2u);
  EXPECT_TRUE(baresip.up());
}

TEST_F(BaresipTest, EndsAreFollowedByStartsLaterAndLaterUntilOneRunsSteadily) {
  baresip.Start();
  platform.loop.RunFor(1000);
  std::vector<uint32_t> delays;
  // Each end is followed by 5 ms so backoff() already holds the next delay when read. The delay
  // doubles from 1000 ms and stays at 30000 from the sixth end on.
  for (int i = 0; i < 7; ++i) {
    launcher.End();
    platform.loop.RunFor(5);
    delays.push_back(baresip.backoff());
    platform.loop.RunFor(baresip.backoff() + 1000);
    ASSERT_TRUE(baresip.up());
  }
  EXPECT_EQ(delays, (std::vector<uint32_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  EXPECT_EQ(std::count(said.begin(), said.end(), "down"), 7);
  // A run that lasted (and answered all along) is started again at once.
  for (uint32_t t = 0; t < gateway::Baresip::kSteadyMs; t += 1000) {
    platform.loop.RunFor(1000);
    for (const std::string& token : Tokens()) Respond(token, "");
  }
  launcher.End();
  platform.loop.RunFor(1000);
  EXPECT_TRUE(baresip.up());
  EXPECT_EQ(launcher.started.size(), 9u);
}

TEST_F(BaresipTest, APortThatNeverOpensEndsTheStartAndTriesAgain) {
  launcher.opensPort = false;
  baresip.Start();
  // The port never opens before kStartLimitMs, so the start is stopped once. The retry after the
  // first backoff of 1000 ms then comes up, and "up" is logged only once.
  platform.loop.RunFor(gateway::Baresip::kStartLimitMs + 500);
  EXPECT_EQ(launcher.stops, 1);
  EXPECT_FALSE(baresip.up());
  launcher.opensPort = true;
  platform.loop.RunFor(1500);
  EXPECT_EQ(launcher.started.size(), 2u);
  EXPECT_TRUE(baresip.up());
  EXPECT_EQ(said, Strings{"up"});
}

TEST_F(BaresipTest, AClosedPortWhileUpEndsTheChildAndStartsAnother) {
  baresip.Start();
  platform.loop.RunFor(1000);
  // Losing the connection while up logs "down", stops the child once, and a new child is up within
  // two seconds.
  tcp.last()->Close();
  platform.loop.RunFor(5);
  EXPECT_EQ(said, (Strings{"up", "down"}));
  EXPECT_EQ(launcher.stops, 1);
  platform.loop.RunFor(2000);
  EXPECT_TRUE(baresip.up());
}

TEST_F(BaresipTest, OneThatStopsAnsweringIsEndedAndStartedAgain) {
  baresip.Start();
  platform.loop.RunFor(1000);
  tcp.last()->Take();
  // It answers the first question, then no more.
  platform.loop.RunFor(gateway::Baresip::kHeartbeatMs);
  gateway::JsonObject ping;
  std::string asked = tcp.last()->Take();
  // The heartbeat is read by hand: the length prefix up to the first ':' and the final ',' are cut
  // off before the JSON is parsed.
  asked = asked.substr(asked.find(':') + 1);
  ASSERT_TRUE(ping.Parse(asked.substr(0, asked.size() - 1))) << asked;
  Respond(ping.String("token"), "");
  // The next heartbeat goes unanswered. After its response timeout the child is stopped and a new
  // one comes up.
  platform.loop.RunFor(gateway::Baresip::kHeartbeatMs + CtrlClient::kResponseTimeoutMs + 3000);
  EXPECT_EQ(said, (Strings{"up", "down", "up"}));
  EXPECT_EQ(launcher.stops, 1);
  EXPECT_EQ(launcher.started.size(), 2u);
}

TEST_F(BaresipTest, StopAsksToQuitAndNothingStartsAfterwards) {
  baresip.Start();
  platform.loop.RunFor(1000);
  tcp.last()->Take();
  // baresip quits when asked.
  platform.loop.At(platform.clock.now() + 50, [this] { launcher.End(); });
  baresip.Stop();
  EXPECT_FALSE(ctrl.up());
  platform.loop.RunFor(60000);
  EXPECT_EQ(launcher.started.size(), 1u);
  EXPECT_EQ(said, Strings{"up"});
}

TEST_F(BaresipTest, AConfigurationThatCannotBeWrittenIsTriedAgain) {
  // kLater blocks the launch and passes its error on as a notice. Preparing is tried again, and
  // the launch follows within three seconds once it succeeds.
  prepared = Prepared::kLater;
  baresip.Start();
  platform.loop.RunFor(1000);
  EXPECT_TRUE(launcher.started.empty());
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices[0], "cannot write /cfg/config");
  prepared = Prepared::kReady;
  platform.loop.RunFor(3000);
  EXPECT_EQ(launcher.started.size(), 1u);
}

TEST_F(BaresipTest, WhatCannotStartIsNotTriedAgain) {
  // kNever is prepared only once in two minutes, never launched, and leaves failed() true.
  prepared = Prepared::kNever;
  baresip.Start();
  platform.loop.RunFor(120000);
  EXPECT_EQ(prepares, 1);
  EXPECT_TRUE(launcher.started.empty());
  EXPECT_TRUE(baresip.failed());
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices[0], "baresip is not installed");
}

TEST(QuoteWord, ForTheCommandLine) {
  // A word with no space or quote is returned as it is. Otherwise it is single-quoted, each '
  // inside is written as '\'' and the empty word becomes ''.
  EXPECT_EQ(gateway::QuoteWord("/home/al/.config/kt6100-sip"), "/home/al/.config/kt6100-sip");
  EXPECT_EQ(gateway::QuoteWord("/home/al/my phone"), "'/home/al/my phone'");
  EXPECT_EQ(gateway::QuoteWord("it's"), "'it'\\''s'");
  EXPECT_EQ(gateway::QuoteWord(""), "''");
}

}  // namespace
