// The SIP account behind the Skype API: kt6100's commands become baresip
// commands for the right call, baresip's events become the statuses and
// identities a Skype client reports. The events are in the form baresip
// 1.0 sends them (recorded on this machine).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gateway/ctrl_client.h"
#include "gateway/sip_files.h"
#include "gateway/sip_phone.h"
#include "os/platform.h"
#include "tests/gateway/gateway_fixture.h"

namespace {

using gw_test::FakeBaresip;
using gw_test::Kt6100;
using Strings = std::vector<std::string>;

constexpr char kAlice[] = "1-13659@127.0.0.1";
constexpr char kBob[] = "1-13660@127.0.0.1";

class PhoneTest : public ::testing::Test {
 protected:
  PhoneTest() {
    platform.services.tcp = &tcp;
    tcp.listening.insert(gw_test::kCtrlPort);
    ctrl.onUp = [this] { phone.BaresipUp(); };
    ctrl.onDown = [this] { phone.BaresipDown(); };
    ctrl.onEvent = [this](const gateway::CtrlEvent& e) { phone.OnEvent(e); };
  }

  // The account and book, baresip up, kt6100 attached.
  void Start(const std::string& account = "<sip:phone@example.net>;regint=0",
             const std::string& contacts = "\"Alice Liddell\" <sip:alice@example.net>\n"
                                           "\"Bob Builder\" <sip:bob@example.net:5080;transport=tcp>\n"
                                           "\"Pizza Place\" <sip:5551234@gw.example.net>\n") {
    gateway::SipAccount a;
    const bool has = gateway::ReadAccount(account, a);
    phone.SetAccount(has ? &a : nullptr, gateway::ReadContacts(contacts));
    ctrl.Connect();
    Run();
    ASSERT_TRUE(kt.Attach());
    Run();
    kt.Take();
    // The look at baresip's calls that each connection starts with (its
    // own tests below) is no part of what the tests check.
    std::erase_if(baresip.log, [](const FakeBaresip::Command& c) { return c.command == "listcalls"; });
  }

  void Run(uint64_t ms = 20) { gw_test::Run(platform, baresip, ms); }

  // kt6100 sends a command; the texts it got back (answers and what the
  // gateway told while baresip was served).
  Strings Command(const std::string& text) {
    kt.Command(text);
    Run();
    return kt.Take();
  }

  // An incoming call rings: its Skype number.
  int32_t RingFrom(const std::string& id, const std::string& uri, const std::string& name = "") {
    baresip.calls.insert(id);
    baresip.CallEvent("CALL_INCOMING", id, "incoming", uri, name, uri);
    Run();
    const Strings told = kt.Take();
    EXPECT_EQ(told.size(), 1u);
    if (told.size() != 1 || told[0].rfind("CALL ", 0) != 0) return 0;
    return std::stoi(told[0].substr(5));
  }

  void Answer(int32_t call, const std::string& id, const std::string& uri) {
    Command("SET CALL " + std::to_string(call) + " STATUS INPROGRESS");
    baresip.CallEvent("CALL_ESTABLISHED", id, "incoming", uri, "", uri);
    Run();
  }

  static std::string Head(int32_t call) { return "CALL " + std::to_string(call) + " "; }

  static gateway::PhoneOptions Options() {
    gateway::PhoneOptions o;
    o.alsaDevice = [](const std::string& name, bool input) -> std::string {
      if (name != "USB Audio Device, USB Audio") return "";
      return input ? "plughw:CARD=Device,DEV=0" : "plughw:CARD=Device,DEV=0";
    };
    o.version = "kt6100-sip test";
    return o;
  }

  os::fake::FakePlatform platform;
  os::fake::FakeTcp tcp{platform};
  gateway::CtrlClient ctrl{gw_test::kCtrlPort};
  gateway::SipPhone phone{ctrl, Options()};
  FakeBaresip baresip{tcp};
  Kt6100 kt;
};

// ---- who calls ----

struct IdentityCase {
  const char* name;
  std::string peerUri;
  std::string peerName;
  Strings answers;  // to GET CALL n TYPE, PARTNER_HANDLE, PARTNER_DISPNAME, PSTN_NUMBER
};

class Identities : public PhoneTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(Identities, AsTheSkypeClientTellsThem) {
  Start();
  const int32_t call = RingFrom(kAlice, GetParam().peerUri, GetParam().peerName);
  ASSERT_NE(call, 0);
  Strings answers;
  for (const char* property : {"TYPE", "PARTNER_HANDLE", "PARTNER_DISPNAME", "PSTN_NUMBER"}) {
    const Strings got = Command("GET CALL " + std::to_string(call) + " " + property);
    ASSERT_EQ(got.size(), 1u);
    answers.push_back(got[0].substr(Head(call).size()));
  }
  EXPECT_EQ(answers, GetParam().answers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Identities,
    ::testing::Values(
        IdentityCase{"SipAddress", "sip:carol@example.org", "Carol Danvers",
                     {"TYPE INCOMING_P2P", "PARTNER_HANDLE carol@example.org", "PARTNER_DISPNAME Carol Danvers",
                      "PSTN_NUMBER "}},
        IdentityCase{"TelephoneNumber", "sip:+44-1865-555-0101@gw.example.net;user=phone", "",
                     {"TYPE INCOMING_PSTN", "PARTNER_HANDLE +4418655550101", "PARTNER_DISPNAME ",
                      "PSTN_NUMBER +4418655550101"}},
        // A number with a name: the handsets show a PSTN call's number only,
        // so it comes as a named party whose handle is the number.
        IdentityCase{"NumberWithName", "sip:5550199@gw.example.net", "Reception",
                     {"TYPE INCOMING_P2P", "PARTNER_HANDLE 5550199", "PARTNER_DISPNAME Reception",
                      "PSTN_NUMBER 5550199"}},
        IdentityCase{"NumberNamedByTheBook", "sip:5551234@gw.example.net", "",
                     {"TYPE INCOMING_P2P", "PARTNER_HANDLE 5551234", "PARTNER_DISPNAME Pizza Place",
                      "PSTN_NUMBER 5551234"}},
        // A contact of the book shows as that contact, from any port.
        IdentityCase{"ContactOfTheBook", "sip:bob@example.net", "",
                     {"TYPE INCOMING_P2P", "PARTNER_HANDLE bob@example.net:5080", "PARTNER_DISPNAME Bob Builder",
                      "PSTN_NUMBER "}},
        IdentityCase{"ContactWithItsOwnName", "sip:alice@example.net:5062", "Alice L.",
                     {"TYPE INCOMING_P2P", "PARTNER_HANDLE alice@example.net", "PARTNER_DISPNAME Alice L.",
                      "PSTN_NUMBER "}},
        IdentityCase{"TwoDigitsAreAName", "sip:12@example.net", "",
                     {"TYPE INCOMING_P2P", "PARTNER_HANDLE 12@example.net", "PARTNER_DISPNAME ", "PSTN_NUMBER "}},
        IdentityCase{"NoAddress", "anonymous", "",
                     {"TYPE INCOMING_P2P", "PARTNER_HANDLE ", "PARTNER_DISPNAME ", "PSTN_NUMBER "}},
        // A name from the network stays one line, and short.
        IdentityCase{"NameOfLines", "sip:eve@example.org", "Eve\r\nCALL 1 STATUS FINISHED",
                     {"TYPE INCOMING_P2P", "PARTNER_HANDLE eve@example.org",
                      "PARTNER_DISPNAME Eve  CALL 1 STATUS FINISHED", "PSTN_NUMBER "}},
        // Cut between characters: the one the limit splits goes whole.
        IdentityCase{"HugeName", "sip:eve@example.org", std::string(127, 'x') + "\xC3\xA9yz",
                     {"TYPE INCOMING_P2P", "PARTNER_HANDLE eve@example.org",
                      "PARTNER_DISPNAME " + std::string(127, 'x'), "PSTN_NUMBER "}}),
    [](const ::testing::TestParamInfo<IdentityCase>& p) { return std::string(p.param.name); });

// ---- how calls end ----

struct EndCase {
  const char* name;
  bool incoming;
  bool established;
  bool endedHere;        // kt6100 ends it (else baresip tells the close)
  std::string reason;    // baresip's CALL_CLOSED param
  Strings statuses;      // told after the call was up (RINGING or INPROGRESS)
  std::string failure;   // FAILUREREASON afterwards
};

class Ends : public PhoneTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(Ends, WithTheStatusSkypeGives) {
  Start();
  const EndCase& c = GetParam();
  int32_t call = 0;
  const std::string id = c.incoming ? kAlice : "b50d418c03a6161a";
  const std::string uri = c.incoming ? "sip:carol@example.org" : "sip:5551234@gw.example.net";
  if (c.incoming) {
    call = RingFrom(id, uri);
  } else {
    baresip.callstat = "\n===== Call debug (OUTGOING) =====\n local_uri:  <sip:phone@example.net>\n peer_uri:   <" +
                       uri + ">\n af=AF_INET id=" + id + "\n direction: Outgoing\n";
    baresip.calls.insert(id);
    const Strings placed = Command("CALL 5551234");
    ASSERT_EQ(placed.size(), 2u);
    call = std::stoi(placed[0].substr(5));
    EXPECT_EQ(placed, (Strings{Head(call) + "STATUS UNPLACED", Head(call) + "STATUS ROUTING"}));
    baresip.CallEvent("CALL_RINGING", id, "outgoing", uri, "", uri);
    Run();
    EXPECT_EQ(kt.Take(), Strings{Head(call) + "STATUS RINGING"});
  }
  if (c.established) {
    if (c.incoming) Command("SET CALL " + std::to_string(call) + " STATUS INPROGRESS");
    baresip.CallEvent("CALL_ESTABLISHED", id, c.incoming ? "incoming" : "outgoing", uri, "", uri);
    Run();
    kt.Take();
  }
  if (c.endedHere) {
    kt.Command("SET CALL " + std::to_string(call) + " STATUS FINISHED");
    Run();
    EXPECT_EQ(baresip.Texts().back(), "hangup");
    EXPECT_EQ(baresip.Texts()[baresip.Texts().size() - 2], "callfind " + id);
  }
  baresip.CallEvent("CALL_CLOSED", id, c.incoming ? "incoming" : "outgoing", uri, "", c.reason);
  Run();
  Strings statuses;
  for (const std::string& text : kt.Take()) statuses.push_back(text.substr(Head(call).size()));
  EXPECT_EQ(statuses, c.statuses);
  EXPECT_EQ(Command("GET CALL " + std::to_string(call) + " FAILUREREASON"),
            Strings{Head(call) + "FAILUREREASON " + c.failure});
  // Nothing more can be done to it.
  EXPECT_EQ(Command("SET CALL " + std::to_string(call) + " STATUS FINISHED"),
            Strings{"ERROR 24 Cannot change status of a finished call"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ends,
    ::testing::Values(
        EndCase{"CallerGaveUp", true, false, false, "Connection reset by peer", {"STATUS MISSED"}, "0"},
        EndCase{"RefusedHere", true, false, true, "Connection reset by user", {"STATUS REFUSED"}, "0"},
        EndCase{"FarEndHungUp", true, true, false, "Connection reset by peer", {"STATUS FINISHED"}, "0"},
        EndCase{"HungUpHere", true, true, true, "Connection reset by user", {"STATUS FINISHED"}, "0"},
        EndCase{"OutgoingCancelled", false, false, true, "Connection reset by user", {"STATUS CANCELLED"}, "0"},
        EndCase{"Busy", false, false, false, "486 Busy Here", {"STATUS BUSY", "STATUS FAILED"}, "1"},
        EndCase{"Declined", false, false, false, "603 Decline", {"STATUS REFUSED"}, "0"},
        EndCase{"NoSuchNumber", false, false, false, "404 Not Found", {"STATUS FAILED"}, "2"},
        EndCase{"Unavailable", false, false, false, "480 Temporarily Unavailable", {"STATUS FAILED"}, "3"},
        EndCase{"NoAnswerAtAll", false, false, false, "Connection timed out", {"STATUS FAILED"}, "3"},
        EndCase{"ServerError", false, false, false, "503 Service Unavailable", {"STATUS FAILED"}, "1"},
        EndCase{"OutgoingFinished", false, true, false, "Connection reset by peer", {"STATUS FINISHED"}, "0"}),
    [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

// ---- two calls: each command reaches its own call ----

TEST_F(PhoneTest, WaitingCallAndRecallReachTheirOwnCalls) {
  Start();
  const int32_t first = RingFrom(kAlice, "sip:alice@example.net", "Alice Liddell");
  Answer(first, kAlice, "sip:alice@example.net");
  EXPECT_EQ(kt.Take(), Strings{Head(first) + "STATUS INPROGRESS"});
  const int32_t second = RingFrom(kBob, "sip:bob@example.net", "Bob Builder");
  ASSERT_NE(first, second);
  baresip.log.clear();

  // Recall: the first is held, the second answered.
  EXPECT_EQ(Command("SET CALL " + std::to_string(first) + " STATUS ONHOLD"),
            (Strings{Head(first) + "STATUS ONHOLD", Head(first) + "STATUS LOCALHOLD"}));
  Command("SET CALL " + std::to_string(second) + " STATUS INPROGRESS");
  baresip.CallEvent("CALL_ESTABLISHED", kBob, "incoming", "sip:bob@example.net");
  Run();
  EXPECT_EQ(kt.Take(), Strings{Head(second) + "STATUS INPROGRESS"});
  // Recall again: back to the first.
  EXPECT_EQ(Command("SET CALL " + std::to_string(second) + " STATUS ONHOLD"),
            (Strings{Head(second) + "STATUS ONHOLD", Head(second) + "STATUS LOCALHOLD"}));
  EXPECT_EQ(Command("SET CALL " + std::to_string(first) + " STATUS INPROGRESS"),
            Strings{Head(first) + "STATUS INPROGRESS"});
  EXPECT_EQ(Command("SET CALL " + std::to_string(first) + " DTMF 5"), Strings{Head(first) + "DTMF 5"});
  EXPECT_EQ(baresip.Texts(), (Strings{"callfind " + std::string(kAlice), "hold", "callfind " + std::string(kBob),
                                      "accept", "callfind " + std::string(kBob), "hold",
                                      "callfind " + std::string(kAlice), "resume", "callfind " + std::string(kAlice),
                                      "sndcode 5"}));
}

TEST_F(PhoneTest, AnsweringASecondCallHoldsTheFirstAsBaresipDoes) {
  Start();
  const int32_t first = RingFrom(kAlice, "sip:alice@example.net");
  Answer(first, kAlice, "sip:alice@example.net");
  kt.Take();
  const int32_t second = RingFrom(kBob, "sip:bob@example.net");
  Answer(second, kBob, "sip:bob@example.net");
  EXPECT_EQ(kt.Take(), (Strings{Head(first) + "STATUS LOCALHOLD", Head(second) + "STATUS INPROGRESS"}));
  // Resuming the first holds the second first: one call talks at a time.
  baresip.log.clear();
  EXPECT_EQ(Command("SET CALL " + std::to_string(first) + " STATUS INPROGRESS"),
            (Strings{Head(second) + "STATUS LOCALHOLD", Head(first) + "STATUS INPROGRESS"}));
  EXPECT_EQ(baresip.Texts(), (Strings{"callfind " + std::string(kBob), "hold", "callfind " + std::string(kAlice),
                                      "resume"}));
}

// baresip 1.0 answers a call by holding the call listed before it, and
// fails when that one still rings: one call rings at a time, a second is
// turned away at once (busy), and a waiting call rings beside a call up.
TEST_F(PhoneTest, OneCallRingsAtATime) {
  Start();
  auto turnedAway = [this](const std::string& id, const std::string& uri) {
    baresip.calls.insert(id);
    baresip.log.clear();
    baresip.CallEvent("CALL_INCOMING", id, "incoming", uri, "", uri);
    Run();
    EXPECT_TRUE(kt.Take().empty()) << id;
    EXPECT_EQ(baresip.Texts(), (Strings{"callfind " + id, "hangup"})) << id;
  };
  const int32_t first = RingFrom(kAlice, "sip:alice@example.net");
  turnedAway(kBob, "sip:bob@example.net");
  Answer(first, kAlice, "sip:alice@example.net");
  EXPECT_EQ(kt.Take(), Strings{Head(first) + "STATUS INPROGRESS"});
  const int32_t waiting = RingFrom("1-13661@127.0.0.1", "sip:carol@example.net");
  EXPECT_NE(waiting, 0);
  turnedAway("1-13662@127.0.0.1", "sip:dave@example.net");
  EXPECT_EQ(Command("SEARCH ACTIVECALLS"), Strings{"CALLS " + std::to_string(first) + ", " + std::to_string(waiting)});
}

// A call that rang while nobody listened to baresip (it was starting
// again) is offered when the gateway connects; one the phone cannot know
// of is ended. Line numbers it does not have, or a listing out of shape,
// change nothing.
TEST_F(PhoneTest, CallsBaresipHasAtConnectionAreOfferedOrEnded) {
  Start();
  std::map<std::string, std::string> callstat = {
      {"1", "\n===== Call debug (INCOMING) =====\n local_uri:  <sip:phone@example.net>\n peer_uri:  Alice Liddell "
            "<sip:alice@example.net>\n af=AF_INET id=" + std::string(kAlice) + "\n direction: Incoming\n"},
      {"2", "\n===== Call debug (ESTABLISHED) =====\n peer_uri:  <sip:5550100@example.net>\n af=AF_INET id=c0ffee\n"
            " direction: Outgoing (OUTGOING)\n"}};
  std::string current;
  baresip.onCommand = [&](const FakeBaresip::Command& c) {
    if (c.command == "listcalls") {
      baresip.Respond(c.token, true,
                      "\n--- Active calls (3) ---\n  [line 1]  0:00:03   INCOMING   sip:alice@example.net\n"
                      "  [line 2]  0:01:10  ESTABLISHED  sip:5550100@example.net\n> [line 9]  0:00:00  INCOMING\n"
                      "[line ]  [line 12345]  [line 3\n");
    } else if (c.command == "line") {
      const bool found = callstat.count(c.params) != 0;
      if (found) current = c.params;
      baresip.Respond(c.token, true, found ? "setting current call: line " + c.params + "\n" : "call not found\n");
    } else if (c.command == "callstat") {
      baresip.Respond(c.token, true, callstat[current]);
    } else {
      return false;
    }
    return true;
  };
  baresip.calls.insert("c0ffee");
  tcp.last()->Close();
  Run();
  kt.Take();
  baresip.log.clear();
  ctrl.Connect();
  Run();
  EXPECT_EQ(baresip.Texts(), (Strings{"listcalls", "line 1", "callstat", "line 2", "callstat", "line 9",
                                      "callfind c0ffee", "hangup"}));
  const Strings told = kt.Take();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], "CONNSTATUS ONLINE");
  const int32_t call = std::stoi(told[1].substr(5));
  EXPECT_EQ(told[1], Head(call) + "STATUS RINGING");
  EXPECT_EQ(Command("GET CALL " + std::to_string(call) + " PARTNER_DISPNAME"),
            Strings{Head(call) + "PARTNER_DISPNAME Alice Liddell"});
  // Answered like any call.
  baresip.calls.insert(kAlice);
  baresip.log.clear();
  Command("SET CALL " + std::to_string(call) + " STATUS INPROGRESS");
  EXPECT_EQ(baresip.Texts(), (Strings{"callfind " + std::string(kAlice), "accept"}));
}

// baresip runs a command on its current call; a call it no longer knows
// must not send the command to another one.
TEST_F(PhoneTest, ACallBaresipNoLongerKnowsGetsNoCommand) {
  Start();
  const int32_t first = RingFrom(kAlice, "sip:alice@example.net");
  Answer(first, kAlice, "sip:alice@example.net");
  kt.Take();
  RingFrom(kBob, "sip:bob@example.net");
  baresip.calls.erase(kAlice);
  baresip.log.clear();
  EXPECT_EQ(Command("SET CALL " + std::to_string(first) + " STATUS FINISHED"),
            Strings{Head(first) + "STATUS FINISHED"});
  EXPECT_EQ(baresip.Texts(), Strings{"callfind " + std::string(kAlice)});
}

// One command pair at a time: the next waits for the answers of the one
// before, so nothing comes between a callfind and its command.
TEST_F(PhoneTest, CommandPairsDoNotInterleave) {
  Start();
  const int32_t first = RingFrom(kAlice, "sip:alice@example.net");
  Answer(first, kAlice, "sip:alice@example.net");
  kt.Take();
  const int32_t second = RingFrom(kBob, "sip:bob@example.net");
  baresip.answering = false;
  baresip.log.clear();
  kt.Command("SET CALL " + std::to_string(first) + " STATUS FINISHED");
  kt.Command("SET CALL " + std::to_string(second) + " STATUS FINISHED");
  Run();
  ASSERT_EQ(baresip.Texts(), Strings{"callfind " + std::string(kAlice)});
  baresip.Respond(baresip.unanswered[0].token, true, std::string("setting current call: ") + kAlice + "\n");
  Run();
  ASSERT_EQ(baresip.Texts().back(), "hangup");
  baresip.Respond(baresip.unanswered[1].token, true, "");
  Run();
  EXPECT_EQ(baresip.Texts(), (Strings{"callfind " + std::string(kAlice), "hangup", "callfind " + std::string(kBob)}));
}

// ---- a held call stays held ----

// baresip 1.0's calls as its source keeps them: the current call is the
// last of the list (callfind moves one there); hold and resume send a
// re-INVITE, which waits while one of the same call is under way (and
// then goes with the newest description); accepting a call holds the one
// that talked; every call that closes, here or at the far end, resumes
// the last held call. The far ends answer each re-INVITE under way before
// baresip reads the gateway's next piece, as they do on one machine.
class BaresipCalls {
 public:
  explicit BaresipCalls(FakeBaresip& baresip) : baresip_(baresip) {
    baresip_.onCommand = [this](const FakeBaresip::Command& c) { return Take(c); };
    baresip_.onRead = [this] {
      for (Line& line : lines_) {
        line.underWay = false;
        if (!line.waiting.empty()) Invite(line, std::exchange(line.waiting, ""));
      }
    };
  }

  void Add(const std::string& id, const std::string& uri) {
    Line line;
    line.id = id;
    line.uri = uri;
    lines_.push_back(line);
  }

  void FarEndHangsUp(const std::string& id) {
    Line* line = Find(id);
    ASSERT_NE(line, nullptr);
    const std::string uri = line->uri;
    lines_.erase(lines_.begin() + (line - lines_.data()));
    baresip_.CallEvent("CALL_CLOSED", id, "incoming", uri, "", "Connection reset by peer");
    ResumeLastHeld();
  }

  // The far ends answer what is under way, and what waited goes out.
  void Settle() {
    for (int i = 0; i < 2; ++i) baresip_.onRead();
  }

  bool Held(const std::string& id) {
    const Line* line = Find(id);
    return line != nullptr && line->held;
  }

  // The directions of the re-INVITEs each far end got, in order.
  std::map<std::string, Strings> wire;

 private:
  struct Line {
    std::string id;
    std::string uri;
    bool established = false;
    bool held = false;
    bool underWay = false;
    std::string waiting;  // the direction of a re-INVITE that waits
  };

  Line* Find(const std::string& id) {
    for (Line& line : lines_)
      if (line.id == id) return &line;
    return nullptr;
  }

  void Invite(Line& line, const std::string& direction) {
    if (line.underWay) {
      line.waiting = direction;
      return;
    }
    wire[line.id].push_back(direction);
    line.underWay = true;
  }

  void Hold(Line& line, bool hold) {
    if (line.held == hold) return;
    line.held = hold;
    Invite(line, hold ? "sendonly" : "sendrecv");
  }

  void ResumeLastHeld() {
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
      if (it->held) return Hold(*it, false);
  }

  bool Take(const FakeBaresip::Command& c) {
    Line* current = lines_.empty() ? nullptr : &lines_.back();
    std::string data;
    if (c.command == "callfind") {
      Line* line = Find(c.params);
      if (line != nullptr) std::rotate(line, line + 1, lines_.data() + lines_.size());
      data = line != nullptr ? "setting current call: " + c.params + "\n" : "call not found (id=" + c.params + ")\n";
    } else if (current != nullptr && c.command == "hold") {
      Hold(*current, true);
    } else if (current != nullptr && c.command == "resume") {
      Hold(*current, false);
    } else if (current != nullptr && c.command == "reinvite") {
      Invite(*current, current->held ? "sendonly" : "sendrecv");
    } else if (current != nullptr && c.command == "accept") {
      for (Line& other : lines_)
        if (&other != current && other.established) Hold(other, true);
      current->established = true;
      baresip_.CallEvent("CALL_ESTABLISHED", current->id, "incoming", current->uri, "", current->uri);
    } else if (current != nullptr && c.command == "hangup") {
      const Line gone = *current;
      lines_.pop_back();
      baresip_.CallEvent("CALL_CLOSED", gone.id, "incoming", gone.uri, "", "Connection reset by user");
      ResumeLastHeld();
    }
    baresip_.Respond(c.token, true, data);
    return true;
  }

  FakeBaresip& baresip_;
  std::vector<Line> lines_;
};

struct HeldCase {
  const char* name;
  // "ring X", "answer X", "hold X", "resume X", "finish X" from kt6100;
  // "bye X": X's far end hangs up.
  Strings steps;
  // The re-INVITEs each far end got, and the calls baresip holds at the end.
  std::map<std::string, Strings> wire;
  std::set<std::string> held;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldCalls : public PhoneTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldCalls, StayHeldUntilKt6100ResumesThem) {
  Start();
  BaresipCalls calls(baresip);
  std::map<std::string, int32_t> skype;
  for (const std::string& step : GetParam().steps) {
    const std::string action = step.substr(0, step.find(' '));
    const std::string who = step.substr(step.find(' ') + 1);
    const std::string id = "1-" + who + "@127.0.0.1";
    const std::string uri = "sip:" + who + "@example.org";
    if (action == "ring") {
      calls.Add(id, uri);
      skype[who] = RingFrom(id, uri);
    } else if (action == "bye") {
      calls.FarEndHangsUp(id);
      Run();
    } else {
      const std::string status = action == "hold" ? "ONHOLD" : action == "finish" ? "FINISHED" : "INPROGRESS";
      Command("SET CALL " + std::to_string(skype[who]) + " STATUS " + status);
    }
  }
  calls.Settle();
  std::map<std::string, Strings> wire;
  for (const auto& [id, directions] : calls.wire) wire[id.substr(2, id.find('@') - 2)] = directions;
  EXPECT_EQ(wire, GetParam().wire);
  for (const auto& [who, call] : skype)
    EXPECT_EQ(calls.Held("1-" + who + "@127.0.0.1"), GetParam().held.count(who) != 0) << who;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldCalls,
    ::testing::Values(
        // The handset hangs up the call it talks on; the held one waits
        // for the handset, and is live once kt6100 resumes it.
        HeldCase{"ActiveCallHungUpHere",
                 {"ring alice", "answer alice", "ring bob", "hold alice", "answer bob", "finish bob"},
                 {{"alice", {"sendonly", "sendonly", "sendonly"}}},
                 {"alice"}},
        HeldCase{"ThenResumedByKt6100",
                 {"ring alice", "answer alice", "ring bob", "hold alice", "answer bob", "finish bob", "resume alice"},
                 {{"alice", {"sendonly", "sendonly", "sendonly", "sendrecv"}}},
                 {}},
        // A caller turned away while one call is held and the handset has
        // its dial tone, or while two calls are up.
        HeldCase{"CallerRefusedWhileOneIsHeld",
                 {"ring alice", "answer alice", "hold alice", "ring carol", "finish carol"},
                 {{"alice", {"sendonly", "sendonly", "sendonly"}}},
                 {"alice"}},
        HeldCase{"CallerRefusedDuringASwap",
                 {"ring alice", "answer alice", "ring bob", "hold alice", "answer bob", "ring carol", "finish carol"},
                 {{"alice", {"sendonly", "sendonly", "sendonly"}}},
                 {"alice"}},
        // Two held: both are shielded.
        HeldCase{"TwoHeldAndTheActiveHungUpHere",
                 {"ring alice", "answer alice", "ring bob", "hold alice", "answer bob", "ring carol", "hold bob",
                  "answer carol", "finish carol"},
                 {{"alice", {"sendonly", "sendonly"}}, {"bob", {"sendonly", "sendonly", "sendonly"}}},
                 {"alice", "bob"}},
        // The far end's hang-up comes unannounced: baresip's resume goes
        // out, and the hold follows at once.
        HeldCase{"ActiveCallHungUpByTheFarEnd",
                 {"ring alice", "answer alice", "ring bob", "hold alice", "answer bob", "bye bob"},
                 {{"alice", {"sendonly", "sendrecv", "sendonly"}}},
                 {"alice"}},
        // A call kt6100 resumed is not held again when another closes.
        HeldCase{"ResumedByKt6100BeforeTheOtherCloses",
                 {"ring alice", "answer alice", "ring bob", "hold alice", "answer bob", "resume alice", "bye bob"},
                 {{"alice", {"sendonly", "sendrecv"}}, {"bob", {"sendonly"}}},
                 {}},
        // A held call that ends itself: nothing is done to the other.
        HeldCase{"TheHeldCallsFarEndHangsUp",
                 {"ring alice", "answer alice", "ring bob", "hold alice", "answer bob", "bye alice", "finish bob"},
                 {{"alice", {"sendonly"}}},
                 {}}),
    [](const ::testing::TestParamInfo<HeldCase>& p) { return std::string(p.param.name); });

// ---- calls out ----

struct TargetCase {
  const char* target;
  const char* dialled;  // empty: not a target
};

class Targets : public PhoneTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(Targets, AddressDialled) {
  Start();
  const Strings told = Command(std::string("CALL ") + GetParam().target);
  if (*GetParam().dialled == 0) {
    EXPECT_EQ(told, Strings{"ERROR 38 Invalid target"});
    EXPECT_TRUE(baresip.log.empty());
    return;
  }
  ASSERT_GE(baresip.log.size(), 2u);
  EXPECT_EQ(baresip.log[0].command, "dial");
  EXPECT_EQ(baresip.log[0].params, GetParam().dialled);
  EXPECT_EQ(baresip.log[1].command, "callstat");
}

INSTANTIATE_TEST_SUITE_P(Cases, Targets,
                         ::testing::Values(TargetCase{"5550100", "sip:5550100@example.net"},
                                           // A number of the book is called where the book says.
                                           TargetCase{"5551234", "sip:5551234@gw.example.net"},
                                           TargetCase{"+4418655550101", "sip:+4418655550101@example.net"},
                                           TargetCase{"*97#", "sip:*97%23@example.net"},
                                           TargetCase{"carol", "sip:carol@example.net"},
                                           TargetCase{"carol@example.org", "sip:carol@example.org"},
                                           TargetCase{"sip:dave@example.org:5070", "sip:dave@example.org:5070"},
                                           // A contact is called at the address of the book.
                                           TargetCase{"bob@example.net:5080", "sip:bob@example.net:5080;transport=tcp"},
                                           TargetCase{"BOB@EXAMPLE.NET:5080", "sip:bob@example.net:5080;transport=tcp"},
                                           TargetCase{"carol danvers", ""}, TargetCase{"\"carol", ""},
                                           TargetCase{"carol@", ""}, TargetCase{"<carol>", ""}));

TEST_F(PhoneTest, ADialThatMakesNoCallFails) {
  Start();
  // callstat tells the current call, an incoming one: the dial made none.
  RingFrom(kAlice, "sip:alice@example.net");
  baresip.callstat = std::string("\n===== Call debug (INCOMING) =====\n af=AF_INET id=") + kAlice + "\n";
  const Strings told = Command("CALL 5551234");
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[2], told[0].substr(0, told[0].find(" STATUS")) + " STATUS FAILED");
  // And with nothing to say at all.
  baresip.callstat = "";
  EXPECT_EQ(Command("CALL 5550100").back().substr(10), "STATUS FAILED");
}

TEST_F(PhoneTest, AnOutgoingCallNamedByItsFirstEventBeforeCallstat) {
  Start();
  baresip.answering = false;
  const Strings placed = Command("CALL 5550100");
  const int32_t call = std::stoi(placed[0].substr(5));
  baresip.calls.insert("c0ffee");
  baresip.CallEvent("CALL_RINGING", "c0ffee", "outgoing", "sip:5550100@example.net");
  Run();
  EXPECT_EQ(kt.Take(), Strings{Head(call) + "STATUS RINGING"});
  // callstat then names the same call: nothing changes.
  baresip.answering = true;
  baresip.Respond(baresip.unanswered[0].token, true, "");
  baresip.Respond(baresip.unanswered[1].token, true, "id=c0ffee (OUTGOING)");
  Run();
  EXPECT_TRUE(kt.Take().empty());
  baresip.log.clear();
  Command("SET CALL " + std::to_string(call) + " STATUS FINISHED");
  EXPECT_EQ(baresip.Texts(), (Strings{"callfind c0ffee", "hangup"}));
}

// With NAT traversal (medianat) baresip gathers its addresses before it
// sends the INVITE: callstat shows the outgoing call without a Call-ID yet.
// The call goes on, and its first event names it.
TEST_F(PhoneTest, AnOutgoingCallStillGatheringIsNamedByItsFirstEvent) {
  Start();
  baresip.callstat = "\n===== Call debug (OUTGOING) =====\n local_uri:  <sip:phone@example.net>\n"
                     " peer_uri:   <sip:5550100@example.net>\n af=AF_INET id=\n direction: Outgoing\n";
  const Strings placed = Command("CALL 5550100");
  const int32_t call = std::stoi(placed[0].substr(5));
  EXPECT_EQ(placed, (Strings{Head(call) + "STATUS UNPLACED", Head(call) + "STATUS ROUTING"}));
  baresip.calls.insert("c0ffee");
  baresip.CallEvent("CALL_RINGING", "c0ffee", "outgoing", "sip:5550100@example.net");
  Run();
  EXPECT_EQ(kt.Take(), Strings{Head(call) + "STATUS RINGING"});
}

// Hung up before baresip named the call: it is hung up once it is named.
TEST_F(PhoneTest, EndedBeforeItIsNamed) {
  Start();
  baresip.answering = false;
  const int32_t call = std::stoi(Command("CALL 5550100")[0].substr(5));
  EXPECT_TRUE(Command("SET CALL " + std::to_string(call) + " STATUS FINISHED").empty());
  baresip.answering = true;
  baresip.calls.insert("c0ffee");
  baresip.Respond(baresip.unanswered[0].token, true, "");
  baresip.Respond(baresip.unanswered[1].token, true, " af=AF_INET id=c0ffee\n direction: Outgoing (OUTGOING)\n");
  Run();
  EXPECT_EQ(baresip.Texts(), (Strings{"dial sip:5550100@example.net", "callstat", "callfind c0ffee", "hangup"}));
  EXPECT_EQ(kt.Take(), Strings{Head(call) + "STATUS CANCELLED"});
}

TEST_F(PhoneTest, EndedBeforeItIsNamedThenNamedByAnEvent) {
  Start();
  baresip.answering = false;
  const int32_t call = std::stoi(Command("CALL 5550100")[0].substr(5));
  Command("SET CALL " + std::to_string(call) + " STATUS FINISHED");
  baresip.answering = true;
  baresip.calls.insert("c0ffee");
  baresip.CallEvent("CALL_RINGING", "c0ffee", "outgoing", "sip:5550100@example.net");
  Run();
  // The hang-up waits for the dial's answers: nothing comes between.
  EXPECT_EQ(baresip.Texts(), (Strings{"dial sip:5550100@example.net", "callstat"}));
  baresip.Respond(baresip.unanswered[0].token, true, "");
  baresip.Respond(baresip.unanswered[1].token, true, " af=AF_INET id=c0ffee\n (OUTGOING)\n");
  Run();
  EXPECT_EQ(baresip.Texts(), (Strings{"dial sip:5550100@example.net", "callstat", "callfind c0ffee", "hangup"}));
  EXPECT_EQ(kt.Take(), Strings{Head(call) + "STATUS CANCELLED"});
}

// ---- baresip's state ----

TEST_F(PhoneTest, CallsEndWhenBaresipGoesAndTheNextStartIsOnline) {
  Start();
  const int32_t talking = RingFrom(kAlice, "sip:alice@example.net");
  Answer(talking, kAlice, "sip:alice@example.net");
  kt.Take();
  // One answered here but not yet up at baresip counts as answered.
  const int32_t answering = RingFrom("1-13661@127.0.0.1", "sip:carol@example.net");
  kt.Command("SET CALL " + std::to_string(answering) + " STATUS INPROGRESS");
  Run();
  const int32_t ringing = RingFrom(kBob, "sip:bob@example.net");
  kt.Take();
  baresip.answering = false;
  tcp.last()->Close();
  Run();
  EXPECT_EQ(kt.Take(), (Strings{Head(talking) + "STATUS FINISHED", Head(answering) + "STATUS FINISHED",
                                Head(ringing) + "STATUS MISSED", "CONNSTATUS CONNECTING"}));
  EXPECT_EQ(Command("CALL 5551234").back().substr(10), "STATUS FAILED");
  ctrl.Connect();
  Run();
  EXPECT_EQ(kt.Take(), Strings{"CONNSTATUS ONLINE"});
}

TEST_F(PhoneTest, TheRegistrationIsTheConnectionStatus) {
  Start("<sip:phone@example.net>;regint=600");
  EXPECT_EQ(Command("GET CONNSTATUS"), Strings{"CONNSTATUS CONNECTING"});
  auto registration = [this](const std::string& type) {
    baresip.Send(R"({"event":true,"type":")" + type +
                 R"(","class":"register","accountaor":"sip:phone@example.net","param":"200 OK"})");
    Run();
    return kt.Take();
  };
  EXPECT_EQ(registration("REGISTER_OK"), Strings{"CONNSTATUS ONLINE"});
  EXPECT_EQ(registration("REGISTERING"), Strings{});  // a refresh
  EXPECT_EQ(registration("REGISTER_FAIL"), Strings{"CONNSTATUS OFFLINE"});
  EXPECT_EQ(registration("REGISTERING"), Strings{"CONNSTATUS CONNECTING"});
}

TEST_F(PhoneTest, WithoutAnAccountThePhoneIsOffline) {
  Start("# nothing here\n");
  EXPECT_EQ(Command("GET CONNSTATUS"), Strings{"CONNSTATUS OFFLINE"});
  EXPECT_EQ(Command("CALL 5551234").back().substr(10), "STATUS FAILED");
}

TEST_F(PhoneTest, DoNotDisturbTurnsCallersAwayAsBusy) {
  Start();
  EXPECT_EQ(Command("SET USERSTATUS DND"), Strings{"USERSTATUS DND"});
  baresip.calls.insert(kAlice);
  baresip.CallEvent("CALL_INCOMING", kAlice, "incoming", "sip:alice@example.net");
  Run();
  EXPECT_TRUE(kt.Take().empty());
  EXPECT_EQ(baresip.Texts(), (Strings{"callfind " + std::string(kAlice), "hangup"}));
  EXPECT_EQ(Command("SEARCH ACTIVECALLS"), Strings{"CALLS "});
  Command("SET USERSTATUS ONLINE");
  EXPECT_NE(RingFrom(kBob, "sip:bob@example.net"), 0);
}

// ---- the book, presence, sound, voicemail ----

TEST_F(PhoneTest, TheBookWithNumbersAsSkypeOut) {
  Start();
  EXPECT_EQ(Command("SEARCH FRIENDS"), Strings{"USERS alice@example.net, bob@example.net:5080, 5551234"});
  EXPECT_EQ(Command("GET USER 5551234 ONLINESTATUS"), Strings{"USER 5551234 ONLINESTATUS SKYPEOUT"});
  EXPECT_EQ(Command("GET USER 5551234 FULLNAME"), Strings{"USER 5551234 FULLNAME Pizza Place"});
  EXPECT_EQ(Command("GET USER alice@example.net ONLINESTATUS"), Strings{"USER alice@example.net ONLINESTATUS OFFLINE"});
  EXPECT_EQ(Command("GET CURRENTUSERHANDLE"), Strings{"CURRENTUSERHANDLE phone@example.net"});
  EXPECT_EQ(Command("GET SKYPEVERSION"), Strings{"SKYPEVERSION kt6100-sip test"});
}

class PresenceTest : public PhoneTest {};

TEST_F(PresenceTest, StatusesFromBaresipsListing) {
  Start("<sip:phone@example.net>;regint=0",
        "\"Alice Liddell\" <sip:alice@example.net>;presence=p2p\n"
        "\"Bob Builder\" <sip:bob@example.net>;presence=p2p\n"
        "\"Carol\" <sip:carol@example.net>\n");
  EXPECT_EQ(baresip.Texts(), Strings{"contacts"});
  // As baresip lists them, coloured.
  const std::string listing =
      "\n--- Contacts (3) ---\n"
      ">     \x1b[32mOnline\x1b[;m Alice Liddell <sip:alice@example.net>\n"
      "      \x1b[31mBusy\x1b[;m Bob Builder <sip:bob@example.net>\n"
      "      \x1b[32mOnline\x1b[;m Carol <sip:carol@example.net>\n\n";
  baresip.answering = false;
  platform.loop.RunFor(20000);
  baresip.Serve();
  ASSERT_EQ(baresip.unanswered.size(), 1u);
  baresip.Respond(baresip.unanswered[0].token, true, listing);
  Run();
  // Carol asked for no presence: her status is not taken from baresip.
  EXPECT_EQ(kt.Take(), (Strings{"USER alice@example.net ONLINESTATUS ONLINE", "USER bob@example.net ONLINESTATUS DND"}));
}

TEST_F(PhoneTest, SoundDevicesFollowKt6100sChoice) {
  Start();
  baresip.log.clear();
  EXPECT_EQ(Command("SET AUDIO_IN USB Audio Device, USB Audio"), Strings{"AUDIO_IN USB Audio Device, USB Audio"});
  EXPECT_EQ(Command("SET AUDIO_OUT USB Audio Device, USB Audio"), Strings{"AUDIO_OUT USB Audio Device, USB Audio"});
  EXPECT_EQ(Command("SET AUDIO_OUT Korvale KT6100"), Strings{"AUDIO_OUT Korvale KT6100"});
  EXPECT_EQ(baresip.Texts(), (Strings{"ausrc alsa,plughw:CARD=Device,DEV=0", "auplay alsa,plughw:CARD=Device,DEV=0"}));
  // A new baresip gets them at once.
  tcp.last()->Close();
  Run();
  baresip.log.clear();
  ctrl.Connect();
  Run();
  EXPECT_EQ(baresip.Texts(),
            (Strings{"ausrc alsa,plughw:CARD=Device,DEV=0", "auplay alsa,plughw:CARD=Device,DEV=0", "listcalls"}));
}

TEST_F(PhoneTest, MessageWaitingIsAVoicemailAndPlayingItCallsTheMailbox) {
  Start();
  auto waiting = [this](const std::string& body) {
    baresip.Send(R"({"event":true,"type":"MWI_NOTIFY","class":"mwi","accountaor":"sip:phone@example.net","param":)" +
                 gateway::JsonString(body) + "}");
    Run();
    return kt.Take();
  };
  EXPECT_EQ(waiting("Messages-Waiting: no\r\nVoice-Message: 0/0 (0/0)\r\n"), Strings{});
  const Strings told =
      waiting("Messages-Waiting: yes\r\nMessage-Account: sip:*97@example.net\r\nVoice-Message: 2/8 (0/0)\r\n");
  ASSERT_EQ(told.size(), 2u);
  const std::string vm = told[0].substr(10, told[0].find(' ', 10) - 10);
  EXPECT_EQ(told, (Strings{"VOICEMAIL " + vm + " TYPE INCOMING", "VOICEMAIL " + vm + " STATUS UNPLAYED"}));
  EXPECT_EQ(Command("SEARCH VOICEMAILS"), Strings{"VOICEMAILS " + vm});
  EXPECT_EQ(Command("GET VOICEMAIL " + vm + " PARTNER_HANDLE"),
            Strings{"VOICEMAIL " + vm + " PARTNER_HANDLE *97@example.net"});

  baresip.callstat = " id=feed01 (OUTGOING)";
  baresip.calls.insert("feed01");
  EXPECT_EQ(Command("ALTER VOICEMAIL " + vm + " STARTPLAYBACK"),
            (Strings{"ALTER VOICEMAIL " + vm + " STARTPLAYBACK", "VOICEMAIL " + vm + " STATUS PLAYING"}));
  EXPECT_EQ(baresip.log.front().params, "sip:*97@example.net");
  // The mailbox call is no Skype call.
  baresip.CallEvent("CALL_ESTABLISHED", "feed01", "outgoing", "sip:*97@example.net");
  Run();
  EXPECT_TRUE(kt.Take().empty());
  EXPECT_EQ(Command("SEARCH ACTIVECALLS"), Strings{"CALLS "});
  baresip.CallEvent("CALL_CLOSED", "feed01", "outgoing", "sip:*97@example.net", "", "Connection reset by peer");
  Run();
  EXPECT_EQ(kt.Take(), Strings{"VOICEMAIL " + vm + " STATUS PLAYED"});
  // Heard: the provider says so, and the voicemail stays played.
  EXPECT_EQ(waiting("Messages-Waiting: no\r\nVoice-Message: 0/10 (0/0)\r\n"), Strings{});
  EXPECT_EQ(waiting("Messages-Waiting: yes\r\nVoice-Message: 1/10 (0/0)\r\n"),
            Strings{"VOICEMAIL " + vm + " STATUS UNPLAYED"});
}

TEST_F(PhoneTest, PlaybackStoppedFromTheHandsetHangsUpTheMailbox) {
  Start();
  baresip.Send(R"({"event":true,"type":"MWI_NOTIFY","class":"mwi","param":"Messages-Waiting: yes\r\nMessage-Account: sip:*97@example.net\r\n"})");
  Run();
  const std::string vm = kt.Take()[0].substr(10, 4);
  baresip.callstat = " id=feed02 (OUTGOING)";
  baresip.calls.insert("feed02");
  Command("ALTER VOICEMAIL " + vm + " STARTPLAYBACK");
  baresip.log.clear();
  EXPECT_EQ(Command("ALTER VOICEMAIL " + vm + " STOPPLAYBACK"),
            (Strings{"ALTER VOICEMAIL " + vm + " STOPPLAYBACK", "VOICEMAIL " + vm + " STATUS PLAYED"}));
  EXPECT_EQ(baresip.Texts(), (Strings{"callfind feed02", "hangup"}));
}

// A mailbox that asks for a PIN hears the keys pressed while it plays,
// and only an answered mailbox call hears them.
TEST_F(PhoneTest, KeysForThePlayingVoicemailGoToTheMailboxCall) {
  Start();
  // A call in progress besides: the tones must not reach it.
  const int32_t talk = RingFrom(kAlice, "sip:alice@example.net", "Alice Liddell");
  Answer(talk, kAlice, "sip:alice@example.net");
  kt.Take();
  baresip.Send(R"({"event":true,"type":"MWI_NOTIFY","class":"mwi","param":"Messages-Waiting: yes\r\nMessage-Account: sip:*97@example.net\r\n"})");
  Run();
  const std::string vm = kt.Take()[0].substr(10, 4);
  const std::string alter = "ALTER VOICEMAIL " + vm + " DTMF ";
  const std::string notUp = "ERROR 22 Mailbox call not in progress";
  baresip.log.clear();
  EXPECT_EQ(Command(alter + "1"), Strings{notUp}) << "nothing plays yet";

  baresip.callstat = " id=feed03 (OUTGOING)";
  baresip.calls.insert("feed03");
  Command("ALTER VOICEMAIL " + vm + " STARTPLAYBACK");
  baresip.CallEvent("CALL_RINGING", "feed03", "outgoing", "sip:*97@example.net");
  Run();
  EXPECT_EQ(Command(alter + "1"), Strings{notUp}) << "the mailbox has not answered";
  baresip.CallEvent("CALL_ESTABLISHED", "feed03", "outgoing", "sip:*97@example.net");
  Run();
  kt.Take();
  baresip.log.clear();
  for (const char* key : {"4", "2", "*", "#"}) EXPECT_EQ(Command(alter + key), Strings{alter + key});
  EXPECT_EQ(baresip.Texts(), (Strings{"callfind feed03", "sndcode 4", "callfind feed03", "sndcode 2",
                                      "callfind feed03", "sndcode *", "callfind feed03", "sndcode #"}));

  // One key of 0-9, * and #, for a voicemail that is there; else nothing
  // reaches baresip.
  baresip.log.clear();
  for (const std::string& bad : {alter + "12", alter + "a", alter + "+", alter, alter + " 1", alter + "1 "})
    EXPECT_EQ(Command(bad), Strings{"ERROR 21 Invalid DTMF code"}) << bad;
  EXPECT_EQ(Command("ALTER VOICEMAIL " + vm + " DTMF"), Strings{"ERROR 1 Invalid voicemail action"});
  EXPECT_EQ(Command("ALTER VOICEMAIL 77 DTMF 1"), Strings{"ERROR 7 Invalid voicemail id"});
  EXPECT_EQ(baresip.Texts(), Strings{});

  // Hung up from the handset: the keys go nowhere any more.
  Command("ALTER VOICEMAIL " + vm + " STOPPLAYBACK");
  baresip.log.clear();
  EXPECT_EQ(Command(alter + "5"), Strings{notUp}) << "being hung up";
  baresip.CallEvent("CALL_CLOSED", "feed03", "outgoing", "sip:*97@example.net", "", "Connection reset by user");
  Run();
  kt.Take();
  EXPECT_EQ(Command(alter + "5"), Strings{notUp}) << "gone";
  EXPECT_EQ(baresip.Texts(), Strings{});
  EXPECT_EQ(Command("GET CALL " + std::to_string(talk) + " STATUS"), Strings{Head(talk) + "STATUS INPROGRESS"});
}

TEST_F(PhoneTest, NoMailboxNoPlayback) {
  Start();
  baresip.Send(R"({"event":true,"type":"MWI_NOTIFY","class":"mwi","param":"Messages-Waiting: yes\r\n"})");
  Run();
  const Strings told = kt.Take();
  ASSERT_EQ(told.size(), 2u);
  const std::string vm = told[0].substr(10, 4);
  EXPECT_EQ(Command("GET VOICEMAIL " + vm + " PARTNER_HANDLE"), Strings{"VOICEMAIL " + vm + " PARTNER_HANDLE voicemail"});
  baresip.log.clear();
  EXPECT_EQ(Command("ALTER VOICEMAIL " + vm + " STARTPLAYBACK"),
            (Strings{"ALTER VOICEMAIL " + vm + " STARTPLAYBACK", "VOICEMAIL " + vm + " STATUS FAILED"}));
  EXPECT_TRUE(baresip.log.empty());
}

}  // namespace
