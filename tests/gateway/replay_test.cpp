// The gateway replays the SIP roads as they were recorded with the real
// programs (sip_e2e.sh with KT_SIP_RECORD): what kt6100 sent and what
// baresip sent go in as then, and what the gateway sends to both must come
// out as it did, to the token (the heartbeat aside). A change in the mapping of calls, statuses
// and identities, or in the commands baresip gets, shows here first.
//
// The recordings are the gateway's own output: they show what changed, not
// that it is right. A change made on purpose is recorded again with the
// real programs, once sip_e2e.sh's own checks pass:
//   KT_SIP_RECORD=$PWD/tests/gateway/data tests/gateway/sip_e2e.sh BIN_DIR
// and the new recordings go in only after a person has read their diff
// (git diff tests/gateway/data) line by line against the change intended:
// each changed line is explained by that change, or it is a fault. A
// recording is never taken because the tests pass with it, nor without
// its diff in the review.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gateway/ctrl_protocol.h"
#include "gateway/gateway.h"
#include "os/platform.h"
#include "tests/gateway/gateway_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// The heartbeat asks baresip whenever its time comes: it is no part of a
// road.
bool IsPing(std::string_view json) { return json.find(R"("token":"ping)") != std::string_view::npos; }
// The account is given to each new baresip before the road goes on (the
// recordings before it was given so lack it): it is answered here.
bool IsSetUp(std::string_view json) { return json.find(R"("token":"setup)") != std::string_view::npos; }

// baresip's process: its port opens when it starts; the test ends it.
class ReplayLauncher final : public gateway::Launcher {
 public:
  explicit ReplayLauncher(os::fake::FakeTcp& tcp) : tcp_(tcp) {}
  bool Start(const std::string&, uint16_t, std::function<void()> ended) override {
    ended_ = std::move(ended);
    tcp_.listening.insert(gw_test::kCtrlPort);
    return true;
  }
  void Stop() override { tcp_.listening.erase(gw_test::kCtrlPort); }
  uint16_t FreePort() override { return gw_test::kCtrlPort; }
  bool Holds(uint16_t port) override { return tcp_.listening.count(port) != 0; }
  void End() {
    Stop();
    for (auto& peer : tcp_.peers) peer->Close();
    if (ended_) ended_();
  }

 private:
  os::fake::FakeTcp& tcp_;
  std::function<void()> ended_;
};

class Replay : public ::testing::TestWithParam<const char*> {
 protected:
  Replay() {
    platform.services.tcp = &tcp;
    folder = std::filesystem::temp_directory_path() /
             ("kt6100-sip-replay-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              GetParam());
    std::filesystem::create_directories(folder);
    // The account and book of the recorded roads.
    std::ofstream(folder / "accounts")
        << "<sip:phone@127.0.0.1:15081>;regint=0;answermode=manual;audio_codecs=PCMU/8000/1,PCMA/8000/1\n";
    std::ofstream(folder / "contacts") << "\"Alice Liddell\" <sip:alice@127.0.0.1>\n";
  }
  ~Replay() override { std::filesystem::remove_all(folder); }

  bool RunUntil(const std::function<bool()>& done) { return platform.loop.RunUntil(done, 10000); }

  // Every command the gateway wrote to baresip, on every connection.
  // Answers the set-up commands not answered yet, on the open connection.
  void AnswerSetUp() {
    if (tcp.last() == nullptr || !tcp.last()->open()) return;
    gateway::NetstringReader reader;
    const std::string& bytes = tcp.last()->received;
    size_t seen = 0;
    reader.Feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, [&](std::string_view m) {
      if (!IsSetUp(m) || seen++ < answered_[tcp.last()]) return;
      gateway::JsonObject command;
      if (!command.Parse(std::string(m))) return;
      tcp.last()->Send(gateway::Netstring(R"({"response":true,"ok":true,"data":"","token":")" +
                                          command.String("token") + R"("})"));
    });
    answered_[tcp.last()] = seen;
  }

  Strings Written() const {
    Strings out;
    for (const auto& peer : tcp.peers) {
      gateway::NetstringReader reader;
      const std::string& bytes = peer->received;
      reader.Feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                  [&](std::string_view m) {
                    if (!IsPing(m) && !IsSetUp(m)) out.emplace_back(m);
                  });
    }
    return out;
  }

  os::fake::FakePlatform platform;
  os::fake::FakeTcp tcp{platform};
  std::filesystem::path folder;
  std::map<const void*, size_t> answered_;
};

TEST_P(Replay, AsRecorded) {
  std::ifstream trace(std::string(KT_GATEWAY_DATA) + "/" + GetParam() + ".trace");
  ASSERT_TRUE(trace) << GetParam();

  ReplayLauncher launcher(tcp);
  gateway::Settings settings;
  settings.folder = folder.string();
  // Any program that can be run: the launcher starts none.
  settings.program = "/bin/sh";
  settings.phone.alsaDevice = [](const std::string&, bool) { return std::string(); };
  settings.phone.version = "kt6100-sip 3.7.0";
  gateway::Gateway gate(settings, launcher, nullptr);
  gw_test::Kt6100 kt;
  std::string error;
  ASSERT_TRUE(gate.Start(error)) << error;

  Strings toKt, toBaresip;
  std::string line;
  int number = 0;
  while (std::getline(trace, line)) {
    ++number;
    SCOPED_TRACE(std::string(GetParam()) + ".trace:" + std::to_string(number) + ": " + line);
    auto after = [&line](const char* head) { return line.substr(std::string(head).size()); };
    if (line.rfind("= baresip is up", 0) == 0) {
      ASSERT_TRUE(RunUntil([&] { return gate.baresip().up(); }));
    } else if (line.rfind("= baresip ended", 0) == 0) {
      launcher.End();
    } else if (line.rfind("= baresip's control port closed", 0) == 0) {
      tcp.last()->Close();
    } else if (line == "<- [discover]") {
      kt.Attach();
    } else if (line.rfind("<- ", 0) == 0) {
      kt.Command(after("<- "));
    } else if (line.rfind("-> [attach", 0) == 0 || line.rfind("= ", 0) == 0) {
      continue;  // the attach is checked by its use; notices are the log's
    } else if (line.rfind("-> ", 0) == 0) {
      toKt.push_back(after("-> "));
    } else if (line.rfind("sip> ", 0) == 0) {
      // The gateway's own stop ends the recording.
      if (line.find(R"("command":"quit")") != std::string::npos) break;
      if (!IsPing(line) && !IsSetUp(line)) toBaresip.push_back(after("sip> "));
    } else if (line.rfind("sip< ", 0) == 0) {
      ASSERT_TRUE(tcp.last() != nullptr && tcp.last()->open());
      tcp.last()->Send(gateway::Netstring(after("sip< ")));
    } else {
      FAIL() << "not a line of a trace";
    }
    platform.loop.RunFor(5);
    AnswerSetUp();
  }
  const char* changed = "the gateway's output differs from the recording: a fault, or a change to record again "
                        "and review as a diff (see the top of this file)";
  EXPECT_NE(kt.skype, 0u);
  EXPECT_EQ(kt.texts, toKt) << changed;
  EXPECT_EQ(Written(), toBaresip) << changed;
}

INSTANTIATE_TEST_SUITE_P(Roads, Replay,
                         ::testing::Values("incoming_answered_and_hung_up", "a_call_ended_by_the_far_end",
                                           "outgoing_with_tones", "call_waiting_and_recall",
                                           "baresip_killed_during_a_call", "a_running_gateway_is_found"));

}  // namespace
