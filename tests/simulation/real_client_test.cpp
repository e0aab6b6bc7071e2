// The simulation's Skype client held to a real one. data/kt6100_sip_roads.skype
// holds what kt6100 and kt6100-sip said to each other in roads of the SIP
// end-to-end test; each road is played again on the Skype model, and every
// order of texts the real client produced must be one the model can
// produce:
// - the commands are answered in the order sent: no answer overtakes an
//   earlier command's answer, and an answer comes whole, as the model
//   sends it within one handling;
// - each command gets the texts the model gives for it in the same state
//   (the model is asked at the moment the real answer began, as the
//   simulation answers a command late, when its turn comes);
// - every other text is what one of the simulation's events at the client
//   tells (a call coming in, the far end answering or hanging up, ...).
// To record the roads again:
//   KT_SKYPE_RECORD=DIR KT_E2E_ONLY=ROAD tests/gateway/sip_e2e.sh BIN_DIR
// and keep DIR/ROAD.skype from its first call text on, times made relative.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "os/fake/fake.h"
#include "sim/skype_model.h"

namespace {

struct Text {
  double ms = 0;
  bool command = false;  // kt6100 to the client
  std::string text;
  size_t line = 0;
};

struct Road {
  std::string name;
  std::vector<Text> texts;
};

std::vector<Road> ReadRoads(std::istream& in, const std::string& path) {
  std::vector<Road> roads;
  std::string line;
  for (size_t n = 1; std::getline(in, line); ++n) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("road ", 0) == 0) {
      roads.push_back({line.substr(5), {}});
      continue;
    }
    std::istringstream words(line);
    Text t;
    std::string direction;
    words >> t.ms >> direction;
    std::getline(words >> std::ws, t.text);
    t.command = direction == "<-";
    t.line = n;
    if (roads.empty() || (direction != "<-" && direction != "->") || t.text.empty()) {
      ADD_FAILURE() << path << ":" << n << ": not a recorded text: " << line;
      continue;
    }
    roads.back().texts.push_back(t);
  }
  return roads;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> w;
  std::istringstream in(text);
  for (std::string word; in >> word;) w.push_back(word);
  return w;
}

std::string Join(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) all += (all.empty() ? "\"" : ", \"") + t + "\"";
  return all.empty() ? "nothing" : all;
}

// One road played on a fresh model, with a program attached as kt6100 is.
class Replay {
 public:
  Replay() {
    const uint32_t discover = os::windows().Register("SkypeControlAPIDiscover");
    program_ = os::windows().Create([this](const os::Message& m) -> uint64_t {
      if (m.id == os::kWmCopyData && m.copy != nullptr) {
        const std::string text(reinterpret_cast<const char*>(m.copy->bytes.data()), m.copy->bytes.size());
        heard_.push_back(text.substr(0, text.find('\0')));
      }
      return 1;
    });
    os::windows().Send(os::kBroadcast, discover, program_, 0);
    platform_.loop.RunFor(10);
    Command("PROTOCOL 2");
  }

  // The differences between the road and what the model can produce.
  std::vector<std::string> Play(const Road& road);

 private:
  struct Pending {
    const Text* command;
    bool asked = false;               // the model has answered it
    std::vector<std::string> answer;  // the model's texts, in its own ids
    size_t matched = 0;
  };

  std::vector<std::string> Command(const std::string& text);
  std::vector<std::string> Event(const Road& road, const std::string& text);
  std::string ToModel(const std::string& text) const;
  bool Same(const std::string& modelText, const std::string& realText);
  static bool Answers(const std::string& command, const std::string& text);

  os::fake::FakePlatform platform_;
  sim::SkypeModel model_;
  os::WindowHandle program_ = 0;
  std::vector<std::string> heard_;
  std::map<int32_t, int32_t> toModel_, toReal_;  // call ids
};

std::vector<std::string> Replay::Command(const std::string& text) {
  heard_.clear();
  os::windows().SendCopyData(model_.window(), program_, 0,
                             {reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1});
  return std::exchange(heard_, {});
}

// "CALL <id> ..." texts, either way, in the other side's ids.
std::string Replay::ToModel(const std::string& text) const {
  std::vector<std::string> w = Words(text);
  const size_t at = w.size() > 2 && w[0] != "CALL" && w[1] == "CALL" ? 2 : 1;
  if (w.size() > at && w[at - 1] == "CALL") {
    if (auto i = toModel_.find(std::atoi(w[at].c_str())); i != toModel_.end()) w[at] = std::to_string(i->second);
  }
  // A number dialled is masked in the recording: any valid one of its length.
  if (w.size() == 2 && w[0] == "CALL" && w[1].find_first_not_of('*') == std::string::npos)
    w[1] = std::string(w[1].size(), '5');
  std::string out;
  for (const std::string& word : w) out += (out.empty() ? "" : " ") + word;
  return out;
}

// The real text is the model's: a call the model made takes the real
// client's id at its first text.
bool Replay::Same(const std::string& modelText, const std::string& realText) {
  const std::vector<std::string> m = Words(modelText), r = Words(realText);
  if (m.size() < 2 || m[0] != "CALL" || r.size() < 2 || r[0] != "CALL") return modelText == realText;
  if (m.size() != r.size()) return false;
  for (size_t i = 2; i < m.size(); ++i)
    if (m[i] != r[i]) return false;
  const int32_t mid = std::atoi(m[1].c_str()), rid = std::atoi(r[1].c_str());
  if (auto i = toReal_.find(mid); i != toReal_.end()) return i->second == rid;
  if (toModel_.count(rid) != 0) return false;
  toReal_[mid] = rid;
  toModel_[rid] = mid;
  return true;
}

// Whether a text is of the kind that answers a command (same call and
// property), for telling an answer that overtook another.
bool Replay::Answers(const std::string& command, const std::string& text) {
  const std::vector<std::string> c = Words(command), t = Words(text);
  if (c.size() >= 4 && (c[0] == "GET" || c[0] == "SET") && c[1] == "CALL")
    return t.size() >= 3 && t[0] == "CALL" && t[1] == c[2] && t[2] == c[3];
  if (c.size() >= 2 && (c[0] == "GET" || c[0] == "SET")) return !t.empty() && t[0] == c[1];
  return false;
}

// The simulation's events at the client, the one whose text the real client
// sent unasked played on the model: what the model then told.
std::vector<std::string> Replay::Event(const Road& road, const std::string& text) {
  const std::vector<std::string> w = Words(text);
  heard_.clear();
  if (w.size() == 2 && w[0] == "CONNSTATUS") {
    model_.SetConnStatus(w[1]);
  } else if (w.size() == 2 && w[0] == "USERSTATUS") {
    model_.SetUserStatus(w[1]);
  } else if (w.size() == 4 && w[0] == "CALL" && w[2] == "STATUS") {
    const int32_t real = std::atoi(w[1].c_str());
    const std::string& word = w[3];
    auto known = toModel_.find(real);
    if (known == toModel_.end()) {
      if (word != "RINGING") return {};
      // A call comes in: from whom the road tells as kt6100 asks.
      std::string from, name;
      for (const Text& t : road.texts) {
        const std::vector<std::string> a = Words(t.text);
        if (t.command || a.size() < 4 || a[0] != "CALL" || a[1] != w[1]) continue;
        if (a[2] == "PARTNER_HANDLE") from = a[3];
        if (a[2] == "PARTNER_DISPNAME") name = t.text.substr(t.text.find("PARTNER_DISPNAME ") + 17);
      }
      // A caller kt6100 turns away unasked is anyone.
      if (from.empty()) from = "dave.lister";
      const int32_t id = model_.IncomingCall(from, name);
      toModel_[real] = id;
      toReal_[id] = real;
    } else {
      const sim::SkypeCall* call = model_.FindCall(known->second);
      if (call == nullptr) return {};
      const std::string& now = call->status;
      const bool out = !skype_server::Incoming(*call);
      const bool ringingOut = out && (now == "RINGING" || now == "EARLYMEDIA");
      if (word == "INPROGRESS" && ringingOut) {
        model_.RemoteAnswer(call->id);  // the far end answers
      } else if ((word == "FAILED" || word == "BUSY") && ringingOut) {
        model_.SetCallStatus(call->id, word);  // the far end fails
      } else if ((word == "REMOTEHOLD" && now == "INPROGRESS") || (word == "INPROGRESS" && now == "REMOTEHOLD")) {
        model_.SetCallStatus(call->id, word);  // the far end holds, and takes up again
      } else if (word == "FINISHED" || word == "MISSED" || word == "REFUSED" || word == "CANCELLED") {
        // The far end hangs up, or the user ends the call at the PC.
        if (skype_server::Ended(now)) return {};
        const bool ringingIn = now == "RINGING" && !out;
        const bool notYet = now == "UNPLACED" || now == "ROUTING" || ringingOut;
        const std::string atThePc = ringingIn ? "REFUSED" : notYet ? "CANCELLED" : "FINISHED";
        if (word == atThePc) model_.SetCallStatus(call->id, word);
        else model_.RemoteHangUp(call->id);
      } else {
        return {};
      }
    }
  } else {
    return {};
  }
  return std::exchange(heard_, {});
}

std::vector<std::string> Replay::Play(const Road& road) {
  std::vector<std::string> differences;
  std::deque<Pending> pending;
  auto where = [&](const Text& t) {
    return road.name + " line " + std::to_string(t.line) + " (" + std::to_string(static_cast<int>(t.ms)) + " ms)";
  };
  auto ask = [&](Pending& p) {
    p.asked = true;
    p.answer = Command(ToModel(p.command->text));
  };

  for (const Text& t : road.texts) {
    if (t.command) {
      pending.push_back({&t, false, {}, 0});
      continue;
    }
    // The model answers the first command waiting when the real client
    // began to; a command it answers with nothing is done then.
    while (!pending.empty()) {
      Pending& p = pending.front();
      if (!p.asked) ask(p);
      if (p.matched < p.answer.size()) break;
      pending.pop_front();
    }
    if (!pending.empty()) {
      Pending& p = pending.front();
      if (Same(p.answer[p.matched], t.text)) {
        if (++p.matched == p.answer.size()) pending.pop_front();
        continue;
      }
      if (p.matched > 0) {
        differences.push_back(where(t) + ": \"" + t.text + "\" came inside the answer to \"" + p.command->text +
                              "\", which the model gives whole: " + Join(p.answer));
        pending.pop_front();
      } else {
        for (size_t i = 1; i < pending.size(); ++i)
          if (Answers(pending[i].command->text, t.text)) {
            differences.push_back(where(t) + ": \"" + t.text + "\" answers \"" + pending[i].command->text +
                                  "\" before \"" + p.command->text + "\" was answered");
            break;
          }
      }
    }
    // Not an answer: one of the events at the client, or a difference.
    const std::vector<std::string> told = Event(road, t.text);
    if (told.empty()) {
      differences.push_back(where(t) + ": the client sent \"" + t.text + "\"" +
                            (pending.empty() ? std::string(" unasked")
                                             : ", where the model answers \"" + pending.front().command->text +
                                                   "\" with " + Join(pending.front().answer)) +
                            ", and no event of the model sends it");
    } else if (told.size() != 1 || !Same(told.front(), t.text)) {
      differences.push_back(where(t) + ": the client sent \"" + t.text + "\" unasked; the model's event for it sends " +
                            Join(told));
    }
  }
  for (Pending& p : pending) {
    if (!p.asked) ask(p);
    if (p.matched < p.answer.size())
      differences.push_back(where(*p.command) + ": the client never answered \"" + p.command->text +
                            "\"; the model answers " + Join(p.answer));
  }
  return differences;
}

const std::vector<Road>& Recorded() {
  static const std::vector<Road> roads = [] {
    const std::string path = KT_SIMULATION_DATA "/kt6100_sip_roads.skype";
    std::ifstream in(path);
    return ReadRoads(in, path);
  }();
  return roads;
}

TEST(RealClient, TheRecordingHoldsTheRoadsAndTheirCallTexts) {
  // A recording that lost its roads would pass the test below unread.
  const std::vector<Road>& roads = Recorded();
  ASSERT_EQ(roads.size(), 6u);
  std::map<std::string, bool> seen;
  for (const Road& road : roads)
    for (const Text& t : road.texts) {
      const std::vector<std::string> w = Words(t.text);
      if (t.command && w.size() == 5 && w[1] == "CALL" && w[3] == "STATUS") seen["SET CALL STATUS " + w[4]] = true;
      if (t.command && w.size() == 2 && w[0] == "CALL") seen["CALL"] = true;
    }
  for (const char* command : {"SET CALL STATUS INPROGRESS", "SET CALL STATUS ONHOLD", "SET CALL STATUS FINISHED", "CALL"})
    EXPECT_TRUE(seen[command]) << "no \"" << command << "\" in the recording";
}

TEST(RealClient, EveryOrderOfTextsTheRealClientProducedTheModelCanProduce) {
  for (const Road& road : Recorded()) {
    Replay replay;
    for (const std::string& difference : replay.Play(road)) ADD_FAILURE() << difference;
  }
}

// What kt6100-sip does where no recorded road goes, as its code does it: a
// call answered or resumed while another talks holds that one first (one
// call talks at a time). kt6100 holds first itself, so the roads never
// show it; a phone whose hold was withheld meets it.
TEST(RealClient, ACallAnsweredOrResumedHoldsTheOneInProgress) {
  std::istringstream in(
      "road answered over another\n"
      "0 -> CALL 1001 STATUS RINGING\n"
      "1 <- SET CALL 1001 STATUS INPROGRESS\n"
      "2 -> CALL 1001 STATUS INPROGRESS\n"
      "3 -> CALL 1002 STATUS RINGING\n"
      "4 <- SET CALL 1002 STATUS INPROGRESS\n"
      "5 -> CALL 1001 STATUS LOCALHOLD\n"
      "6 -> CALL 1002 STATUS INPROGRESS\n"
      "7 <- SET CALL 1001 STATUS INPROGRESS\n"
      "8 -> CALL 1002 STATUS LOCALHOLD\n"
      "9 -> CALL 1001 STATUS INPROGRESS\n");
  Replay replay;
  EXPECT_EQ(replay.Play(ReadRoads(in, "answered over another").front()), std::vector<std::string>{});
}

// The check itself: a road doctored in each way the model cannot follow
// is told as the difference it is.
TEST(RealClient, ADoctoredRoadIsToldAsTheDifference) {
  const std::string ringing =
      "road doctored\n"
      "0 -> CALL 1001 STATUS RINGING\n"
      "1 <- GET CALL 1001 PARTNER_HANDLE\n"
      "2 -> CALL 1001 PARTNER_HANDLE alice@127.0.0.1\n"
      "3 <- SET CALL 1001 STATUS INPROGRESS\n"
      "4 -> CALL 1001 STATUS INPROGRESS\n";
  const struct {
    const char* what;
    std::string road;
    const char* told;
  } cases[] = {
      {"answers overtaking",
       "road doctored\n0 -> CALL 1001 STATUS RINGING\n1 <- GET CALL 1001 TYPE\n2 <- GET CALL 1001 PARTNER_HANDLE\n"
       "3 -> CALL 1001 PARTNER_HANDLE alice@127.0.0.1\n4 -> CALL 1001 TYPE INCOMING_P2P\n",
       "answers \"GET CALL 1001 PARTNER_HANDLE\" before \"GET CALL 1001 TYPE\" was answered"},
      {"a hold told backwards",
       ringing + "5 <- SET CALL 1001 STATUS ONHOLD\n6 -> CALL 1001 STATUS LOCALHOLD\n7 -> CALL 1001 STATUS ONHOLD\n",
       "where the model answers \"SET CALL 1001 STATUS ONHOLD\" with \"CALL 1001 STATUS ONHOLD\""},
      {"a text inside an answer",
       ringing + "5 <- SET CALL 1001 STATUS ONHOLD\n6 -> CALL 1001 STATUS ONHOLD\n7 -> CONNSTATUS CONNECTING\n"
                 "8 -> CALL 1001 STATUS LOCALHOLD\n",
       "came inside the answer to \"SET CALL 1001 STATUS ONHOLD\""},
      {"a status no event tells",
       ringing + "5 -> CALL 1001 STATUS ROUTING\n", "no event of the model sends it"},
      {"an event told otherwise", ringing + "5 -> CALL 1001 STATUS MISSED\n",
       "the model's event for it sends \"CALL 1001 STATUS FINISHED\""},
      {"a command left unanswered", ringing + "5 <- SET CALL 1001 STATUS ONHOLD\n",
       "the client never answered \"SET CALL 1001 STATUS ONHOLD\""},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.road);
    const std::vector<Road> roads = ReadRoads(in, c.what);
    ASSERT_EQ(roads.size(), 1u) << c.what;
    Replay replay;
    const std::vector<std::string> differences = replay.Play(roads.front());
    std::string all;
    for (const std::string& d : differences) all += d + "\n";
    EXPECT_NE(all.find(c.told), std::string::npos) << c.what << ": told\n" << all;
  }
  // Undoctored, the same calls are what the model does.
  std::istringstream in(ringing + "5 <- SET CALL 1001 STATUS ONHOLD\n6 -> CALL 1001 STATUS ONHOLD\n"
                                  "7 -> CALL 1001 STATUS LOCALHOLD\n8 -> CALL 1001 STATUS FINISHED\n");
  Replay replay;
  EXPECT_EQ(replay.Play(ReadRoads(in, "plain").front()), std::vector<std::string>{});
}

}  // namespace
