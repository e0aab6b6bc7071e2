#include "tests/simulation/simulation.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "handset/handset.h"
#include "os/timers.h"
#include "os/windows.h"
#include "rudir/rudir.h"
#include "skype/commands.h"
#include "tests/scenario/scenario.h"

namespace kt_sim {
namespace {

using kt_scenario::PhoneWorld;
using sim::HandsetMode;

// ---- randomness: one generator, the same on every machine ----

class Random {
 public:
  // Neighbouring seeds start far apart.
  explicit Random(uint64_t seed) : state_(seed) { state_ = Next() ^ 0x632BE59BD9B4E019ull; }
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }

 private:
  uint64_t state_;
};

// How often each kind of event happens, in parts of the whole.
constexpr uint8_t kWeights[kEventKinds] = {
    8,   // evOffHook
    8,   // evTalk
    10,  // evOnHook
    3,   // evReject
    5,   // evDialNumber
    3,   // evDialHandle
    1,   // evDialNonsense
    6,   // evRecall
    3,   // evKeys
    9,   // evFeature
    2,   // evPlayVoicemail
    12,  // evIncomingCall
    8,   // evCallerHangsUp
    4,   // evFarEndAnswers
    1,   // evFarEndFails
    2,   // evAnsweredAtThePc
    12,  // evConfirmations
    1,   // evLogOut
    2,   // evLogIn
    2,   // evVoicemailArrives
    1,   // evVoicemailGoes
    2,   // evContactStatus
    2,   // evPcPlacesCall
    3,   // evPcEndsCall
    2,   // evPcResumesCall
    2,   // evUserStatus
    1,   // evConnStatus
    1,   // evCalleeVoicemail
    2,   // evRemoteHold
    2,   // evEarlyMedia
    1,   // evCallFails
    1,   // evUnsolicitedError
    1,   // evClientRestarts
    1,   // evUnplug
    2,   // evPlug
    3,   // evRadio
};

const char* const kKindNames[kEventKinds] = {
    "off hook",         "talk key",       "on hook",          "reject",           "dial a number",
    "dial a handle",    "dial nonsense",  "recall",           "keys",             "feature request",
    "play a voicemail", "incoming call",  "caller hangs up",  "far end answers",  "far end fails",
    "answered at the PC", "confirmations", "log out",         "log in",           "voicemail arrives",
    "voicemail goes",   "contact status", "the PC places a call", "the PC ends a call", "the PC resumes a call",
    "user status",      "connection status", "callee's voicemail", "remote hold",  "early media",
    "call fails",       "unsolicited error", "client restarts",  "unplug the base",  "plug the base in",
    "the radio",
};

const char* const kNumbers[] = {"5550100", "+4930123456", "0049301234", "12-34-56"};
const char* const kHandles[] = {"alice.smith", "bob.jones", "carol.king"};
const char* const kNonsense[] = {"a+b", "x", "+", "#"};
const char* const kKeys[] = {"1", "5#", "*9", "+1"};
const char* const kCallers[] = {"+4930111222", "alice.smith", "bob.jones", "+442079460", "dave.x99"};
const char* const kStatuses[] = {"ONLINE", "AWAY", "OFFLINE", "DND"};
const char* const kUserStatuses[] = {"ONLINE", "AWAY", "NA", "DND", "INVISIBLE", "OFFLINE"};
const char* const kConnStatuses[] = {"ONLINE", "CONNECTING", "OFFLINE", "PAUSING"};
// Errors a client sends now and then without being asked.
const char* const kStrayErrors[] = {"ERROR 1 Unknown command", "ERROR 24 Cannot change status of a finished call",
                                    "ERROR 71 Invalid call id", "ERROR 9901 Internal error"};
// Whether an error is one that only a call's status change gets, never a
// number placed.
bool StatusOnlyError(std::string_view error) {
  return error.starts_with("ERROR 24 ") || error.starts_with("ERROR 71 ");
}

// How Skype answers the next few commands: after its usual delay, slowly,
// never (taken, then nothing), with the error a client gives for a call
// command it cannot carry out, or not taking any text for a while.
enum ConfirmationMode : uint8_t { cmNormal, cmSlow, cmWithheld, cmInError, cmRefused, kConfirmationModes };
const char* const kModeNames[] = {"prompt", "slow", "withheld", "in error", "refused"};

using Radio = sim::BaseStation::Radio;
const char* const kRadioNames[] = {"clean", "sends an alert twice", "loses a release answer",
                                   "sends a release answer twice", "lets the next primitive overtake a release answer"};
static_assert(std::size(kRadioNames) == static_cast<size_t>(Radio::kRadios));
// A release answer held back goes out this late at most, when nothing
// overtook it.
constexpr uint64_t kHeldAnswerMs = 500;

constexpr uint64_t kStepMs = 100;
constexpr uint64_t kIdleWithinMs = 5000;
// Texts in flight, a queue that drains at 10 a second and waits of 4 s
// may hold a change back this long.
constexpr uint64_t kGraceMs = 6000;
// A primitive a handset does not expect in its state is a race of the
// radio only this soon after its user changed its mode (it hung up as the
// phone answered): the phone learns of the change at its next poll of the
// station, 10 ms or so later. Later it is the phone's.
constexpr uint64_t kRaceWindowMs = 250;
// One step runs 100 ms; the phone's waits (4 s each, nested three or four
// deep) and the sends inside them stretch it to some 13 s at most. A step
// this long is a phone that holds its loop (the questions asked in it
// apart: see kAnyReplyMs).
constexpr uint64_t kStepBoundMs = 30000;
// What one handler may hold the loop itself, in its own waits one after
// another (the handlers inside them apart): the recall's, the longest
// chain of call commands, holds one call (4 s, and 4 s more for Skype to
// refuse it or say what became of it) and answers the other (4 s, and 4 s
// more to refuse); the start-up queries' two lists and pauses are shorter.
// A little more for the rounds.
constexpr uint64_t kHoldBoundMs = 17000;
// And for each question it asks Skype in a wait for any reply, up to 8 s
// more (800 rounds), for the handler and for the step: a contact's details
// page asks ten, one after another, and a slow Skype, or one that did not
// take a question, answers each late or never.
constexpr uint64_t kAnyReplyMs = 8000;
// A number dialled on a fresh line is placed or fails within this.
constexpr uint64_t kDialBoundMs = 10000;
// Events due while a send held the loop run late, but run.
constexpr uint64_t kUnplayedAfterMs = 60000;
// Skype's usual answer comes at the next loop round or a little later;
// now and then it comes inside the send itself, as a client that answers
// before it returns does (the window bus, and the D-Bus bridge, dispatch
// a text to the sender while its send waits). In per cent.
constexpr uint32_t kInsideTheSend = 10;

bool Ended(const std::string& status) {
  return status == "FINISHED" || status == "MISSED" || status == "REFUSED" || status == "CANCELLED" ||
         status == "FAILED" || status == "BUSY";
}

bool IsIncoming(const sim::SkypeCall& call) { return call.type.rfind("INCOMING", 0) == 0; }

const char* CallStateName(uint8_t v) {
  switch (v) {
    case csIdle: return "idle";
    case csDialing: return "dialing";
    case csNumberSent: return "number sent";
    case csRouting: return "routing";
    case csConnected: return "connected";
    case csOffered: return "offered";
    case csAlerting: return "alerting";
    case csHeld: return "held";
    case csEnded: return "ended";
    default: return "?";
  }
}

const char* SecondStateName(uint8_t v) {
  switch (v) {
    case scNone: return "none";
    case scInProgress: return "in progress";
    case scWaiting: return "waiting";
    case scHeld: return "held";
    default: return "?";
  }
}

std::string PhoneState() {
  const RudirState& s = Rudir();
  char text[160];
  std::snprintf(text, sizeof text, "phone %s/%s call %d second %d engaged %u vm %u link %u base %u",
                CallStateName(s.callState), SecondStateName(s.secondState), s.callId, s.secondCallId,
                s.engagedHandset, s.voicemailState, s.skypeLink, s.baseConnected);
  return text;
}

bool PhoneIdle() {
  const RudirState& s = Rudir();
  return s.callState == csIdle && s.secondState == scNone && s.callId == 0 && s.secondCallId == 0 &&
         s.engagedHandset == 0 && s.voicemailState == vmNone && s.skypeLink != slPcCall;
}

// ---- the phone's texts to Skype, as the protocol and the phone form them ----

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t space = text.find(' ', at);
    const size_t end = space == std::string_view::npos ? text.size() : space;
    words.push_back(text.substr(at, end - at));
    if (space == std::string_view::npos) break;
    at = space + 1;
  }
  return words;
}

bool Decimal(std::string_view word) {
  return !word.empty() && word.size() <= 10 &&
         std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool OneOf(std::string_view word, std::initializer_list<std::string_view> choices) {
  return std::find(choices.begin(), choices.end(), word) != choices.end();
}

bool Printable(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20; });
}

// Empty when the command is one the phone may send; what is wrong otherwise.
std::string CheckCommand(const std::string& command, const sim::SkypeModel& skype) {
  const std::vector<std::string_view> w = Words(command);
  auto knownCall = [&skype](std::string_view word) {
    if (!Decimal(word)) return false;
    const int32_t id = std::stoi(std::string(word));
    return std::any_of(skype.calls().begin(), skype.calls().end(), [id](const sim::SkypeCall& c) { return c.id == id; });
  };
  if (!Printable(command)) return "unprintable";
  if (command == "NAME Tarnidesk" || command == "PROTOCOL 2" || command == "GET RINGER" ||
      command == "GET CONNSTATUS" || command == "GET USERSTATUS" || command == "SEARCH VOICEMAILS" ||
      command == "SEARCH FRIENDS" || command == "GET SKYPEVERSION" || command == "#copylist GET SKYPEVERSION" ||
      command == "CLEAR VOICEMAILHISTORY" || command == "SET AUTOAWAY ON" || command == "SET AUTOAWAY OFF" ||
      command == "SET RINGER")
    return "";
  if (w.size() >= 3 && w[0] == "SET" && (w[1] == "AUDIO_IN" || w[1] == "AUDIO_OUT")) return "";
  if (w.size() == 3 && w[0] == "SET" && w[1] == "USERSTATUS") return "";
  if (w.size() == 4 && w[0] == "GET" && w[1] == "USER" && !w[2].empty()) return "";
  if (w.size() == 4 && w[0] == "GET" && w[1] == "VOICEMAIL" && Decimal(w[2]) &&
      OneOf(w[3], {"STATUS", "TIMESTAMP", "DURATION", "PARTNER_HANDLE", "PARTNER_DISPNAME"}))
    return "";
  if (w.size() == 4 && w[0] == "ALTER" && w[1] == "VOICEMAIL" && Decimal(w[2]) &&
      OneOf(w[3], {"STARTPLAYBACK", "STOPPLAYBACK", "DELETE"}))
    return "";
  if (w.size() == 5 && w[0] == "ALTER" && w[1] == "VOICEMAIL" && Decimal(w[2]) && w[3] == "DTMF" &&
      w[4].size() == 1 && std::string_view("0123456789*#").find(w[4][0]) != std::string_view::npos)
    return "";
  if (w.size() == 4 && w[0] == "GET" && w[1] == "CALL" && OneOf(w[3], {"TYPE", "PSTN_NUMBER", "PARTNER_HANDLE", "PARTNER_DISPNAME", "STATUS"}))
    return knownCall(w[2]) ? "" : "names no call";
  if (w.size() == 5 && w[0] == "SET" && w[1] == "CALL" && w[3] == "STATUS" &&
      OneOf(w[4], {"INPROGRESS", "FINISHED", "ONHOLD"}))
    return knownCall(w[2]) ? "" : "names no call";
  if (w.size() == 5 && w[0] == "SET" && w[1] == "CALL" && w[3] == "DTMF" && w[4].size() == 1 &&
      std::string_view("0123456789*#").find(w[4][0]) != std::string_view::npos)
    return knownCall(w[2]) ? "" : "names no call";
  if (w.size() >= 2 && w[0] == "CALL" && command.size() > 5) return "";
  return "not a command of the phone";
}

// ---- one run ----

class Runner {
 public:
  Runner(bool trace, Fault fault) : tracing_(trace), fault_(fault) {}

  Outcome Play(const std::vector<Event>& events);

 private:
  // Stand between the phone and the fake platform's bus and timers, so
  // that the checker sees every handler the phone runs, also inside its
  // waits and sends, and what each nesting limit turns away.
  class Bus final : public os::WindowMessages {
   public:
    explicit Bus(Runner& runner) : r_(runner) {}
    uint32_t Register(std::string_view name) override { return inner->Register(name); }
    os::WindowHandle Create(os::WindowProc proc) override { return inner->Create(std::move(proc)); }
    void Destroy(os::WindowHandle window) override { inner->Destroy(window); }
    uint64_t Send(os::WindowHandle to, uint32_t message, uint64_t wparam, uint64_t lparam) override {
      return r_.Deliver(to, [&] { return inner->Send(to, message, wparam, lparam); });
    }
    uint64_t SendCopyData(os::WindowHandle to, os::WindowHandle from, uint64_t data,
                          std::span<const uint8_t> bytes) override;
    os::WindowMessages* inner = nullptr;

   private:
    Runner& r_;
  };
  class Clockwork final : public os::Timers {
   public:
    explicit Clockwork(Runner& runner) : r_(runner) {}
    os::TimerId Start(uint32_t intervalMs, std::function<void()> proc) override {
      return inner->Start(intervalMs, [this, proc = std::move(proc)] {
        r_.Handler();
        r_.Enter();
        proc();
        r_.Leave();
        r_.Check();
      });
    }
    void Kill(os::TimerId id) override { inner->Kill(id); }
    os::Timers* inner = nullptr;

   private:
    Runner& r_;
  };

  uint64_t Deliver(os::WindowHandle to, const std::function<uint64_t()>& send);
  void Handler();
  void Enter();
  void Leave();
  void WatchRinging();
  void WatchCalls();
  void FromHost(const std::function<void(const sim::Primitive&)>& handsets, const sim::Primitive& p);
  void LetGo(int32_t id);
  void Unexpected(uint8_t h, const std::string& anomaly);
  void ModeChanged(uint8_t h, bool inWait);

  void Do(const Event& e);
  uint8_t HandsetFor(const Event& e) const;
  bool DoHandset(const Event& e);
  bool DoSkype(const Event& e);
  void Feature(uint8_t h, uint32_t b);
  uint64_t OnCommand(os::WindowHandle to, os::WindowHandle from, uint64_t data, std::span<const uint8_t> bytes);
  void Answer(os::WindowHandle to, os::WindowHandle from, uint64_t data, const std::vector<uint8_t>& block, uint32_t session,
              uint8_t mode);
  void Did(const char* what) { ++out_.skypeDid[what]; }
  void Step();
  void ReadLog();
  void RunStep();
  void Plant(const std::vector<Event>& events);
  void Check();
  void FinalPhase();
  void OnHookAll();
  void Violate(const std::string& what);
  void Trace(const std::string& line);
  void Fingerprint(std::string_view text);
  uint64_t Since() const { return world_->now() - start_; }
  std::vector<int32_t> LiveCalls(const std::function<bool(const sim::SkypeCall&)>& which) const;

  bool tracing_;
  Fault fault_;
  Bus bus_{*this};
  Clockwork clockwork_{*this};
  int sendDepth_ = 0;
  std::unique_ptr<PhoneWorld> world_;
  Outcome out_;
  uint64_t start_ = 0;

  // Skype's way with the call commands.
  uint8_t mode_ = cmNormal;
  uint32_t modeLeft_ = 0;  // commands still answered so
  uint32_t slowMs_ = 0;
  uint64_t answersDueBy_ = 0;  // the last answer still to go out
  // "CALL <target>" commands taken and not answered yet.
  int placing_ = 0;
  // Counts log-outs: a client that logs out drops the commands its session
  // took and has not carried out yet.
  uint32_t session_ = 0;
  // Skype's own choices (delays), drawn anew from each change of its ways.
  Random skypeRandom_{0};

  // What the invariants remember between steps.
  std::optional<uint64_t> quietSince_;
  std::optional<uint64_t> heldSince_;  // a release answer the radio holds back
  uint64_t lastStep_ = 0;
  uint64_t lastEvent_ = 0;
  uint64_t lastWithheld_ = 0;  // when Skype last took a call command it never confirms
  std::map<int32_t, uint64_t> forgottenSince_;
  std::set<int32_t> known_;  // calls the phone had in hand
  // Calls whose finish Skype took and has not refused, and when the phone
  // asked: no confirmation ends a call later than the grace.
  std::map<int32_t, uint64_t> finishAsked_;
  // Calls whose finish Skype refused, or answered with an error, and their
  // status then: the phone lets such a call go all the same (it ends its
  // part and releases the handset whatever Skype answers). Such a call is
  // not forgotten, and holds off "idle within 5 s" only once Skype
  // changes it.
  std::map<int32_t, std::string> letGo_;
  // When each handset last changed mode by its user's hand (or the base's
  // unplugging), which the phone learns of only later.
  std::map<uint8_t, uint64_t> modeChangedAt_;
  // Handsets whose users changed their mode while the phone was inside a
  // wait: it reads what they did only once it is out, and the race window
  // starts then.
  std::set<uint8_t> changedInWait_;
  std::set<int32_t> atThePc_;          // calls the user took at the PC
  // Handlers running, innermost last: when each began, and how long the
  // handlers that ran inside it (inside its waits) took.
  struct Frame {
    uint64_t start = 0;
    uint64_t inner = 0;
    int depth = 0;        // the phone's waits open when it began
    uint64_t bound = 0;   // what it may hold the loop itself
  };
  std::vector<Frame> frames_;
  uint64_t stepQuestions_ = 0;  // questions asked in waits for any reply in this step
  // Since when each handset rings for no call that rings or waits at
  // Skype, and the phone's call then.
  std::map<uint8_t, std::pair<uint64_t, int32_t>> strayRing_;
  // Calls a handset answered, until the phone has them connected.
  struct Answered {
    int32_t call = 0;
    uint64_t at = 0;
    std::optional<uint64_t> inProgressSince;  // at Skype
  };
  std::map<uint8_t, Answered> answered_;
  // Numbers dialled on a fresh line, by handset, and when.
  std::map<uint8_t, uint64_t> dialled_;
  // Calls the phone holds that Skype has ended, and since when.
  std::map<int32_t, uint64_t> heldEnded_;
  std::set<std::string> violated_;     // each kind once per run
  size_t played_ = 0;                   // events that have run
  std::string lastState_;
};

void Runner::Trace(const std::string& line) {
  if (!tracing_) return;
  char head[32];
  std::snprintf(head, sizeof head, "%9.3f  ", static_cast<double>(Since()) / 1000.0);
  out_.trace.push_back(head + line);
}

void Runner::Fingerprint(std::string_view text) {
  uint64_t h = out_.fingerprint ^ 0xCBF29CE484222325ull;
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  h = (h ^ Since()) * 0x100000001B3ull;
  out_.fingerprint = h;
}

void Runner::Violate(const std::string& what) {
  // The first word names the invariant: each is reported once per run.
  const std::string kind = what.substr(0, what.find(':'));
  if (!violated_.insert(kind).second) return;
  out_.violations.push_back({Since(), what});
  Trace("VIOLATION " + what);
}

std::vector<int32_t> Runner::LiveCalls(const std::function<bool(const sim::SkypeCall&)>& which) const {
  std::vector<int32_t> ids;
  for (const sim::SkypeCall& c : world_->skype.calls())
    if (!Ended(c.status) && which(c)) ids.push_back(c.id);
  return ids;
}

// ---- between the phone and the platform ----

uint64_t Runner::Bus::SendCopyData(os::WindowHandle to, os::WindowHandle from, uint64_t data,
                                   std::span<const uint8_t> bytes) {
  const os::WindowHandle skype = r_.world_ != nullptr ? r_.world_->skype.window() : 0;
  if (r_.fault_ == Fault::kGarbleCommand && skype != 0 && to == skype && r_.start_ != 0 && !bytes.empty()) {
    // The first text after start-up, with a control character before its end.
    r_.fault_ = Fault::kNone;
    std::vector<uint8_t> garbled(bytes.begin(), bytes.end());
    garbled.insert(garbled.end() - 1, 0x01);
    return r_.OnCommand(to, from, data, garbled);
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (r_.fault_ == Fault::kDeafToCallEnds && skype != 0 && from == skype && text.find(" STATUS FINISHED") != text.npos)
    return 1;
  if (r_.fault_ == Fault::kDeafToInProgress && skype != 0 && from == skype && text.find(" STATUS INPROGRESS") != text.npos)
    return 1;
  if (r_.fault_ == Fault::kSwallowDial && skype != 0 && to == skype && text.rfind("CALL ", 0) == 0) return 1;
  if (skype != 0 && to == skype && r_.start_ != 0) return r_.OnCommand(to, from, data, bytes);
  return r_.Deliver(to, [&] { return inner->SendCopyData(to, from, data, bytes); });
}

uint64_t Runner::Deliver(os::WindowHandle to, const std::function<uint64_t()>& send) {
  // The bus refuses a send this deep before it reaches anyone.
  if (sendDepth_ >= os::kMaxSendDepth) ++out_.sendsTurnedAway;
  const bool toPhone = world_ == nullptr || to != world_->skype.window();
  if (toPhone) {
    Handler();
    Enter();
  }
  ++sendDepth_;
  const uint64_t result = send();
  --sendDepth_;
  if (toPhone) {
    Leave();
    Check();
  }
  return result;
}

// A handler of the phone (or of a peer) starts: at the wait limit any wait
// it starts ends at once.
void Runner::Handler() {
  if (WaitDepth() >= kMaxWaitDepth) ++out_.handlersAtWaitLimit;
}

// A handset rings only for a call that rings or waits (held) at Skype:
// timed per handset from when it first rang so, also inside a wait or a
// send.
void Runner::WatchRinging() {
  if (WaitDepth() == 0 && !changedInWait_.empty()) {
    for (uint8_t h : changedInWait_) modeChangedAt_[h] = Since();
    changedInWait_.clear();
  }
  if (world_ == nullptr || start_ == 0) return;
  const RudirState& s = Rudir();
  const uint64_t now = Since();
  const sim::SkypeCall* ringingFor = s.callId != 0 ? world_->skype.FindCall(s.callId) : nullptr;
  // (A held call rings again when the handset hangs up on it.)
  const bool rightly = ringingFor != nullptr &&
                       (ringingFor->status == "RINGING" || ringingFor->status == "LOCALHOLD" ||
                        ringingFor->status == "ONHOLD" || ringingFor->status == "REMOTEHOLD") &&
                       (s.callState == csOffered || s.callState == csAlerting);
  sim::Handsets& sets = world_->handsets;
  for (uint8_t h = 1; h <= sets.count(); ++h) {
    if (sets[h].mode != HandsetMode::kRinging || rightly) {
      strayRing_.erase(h);
      continue;
    }
    // Ringing that a send held up before the loop went on, and then for
    // another call, is not one stray ring.
    auto [it, fresh] = strayRing_.emplace(h, std::make_pair(now, s.callId));
    if (!fresh && it->second.second != s.callId) it->second = {now, s.callId};
    if (now - it->second.first > kGraceMs)
      Violate("no stray ringing: handset " + std::to_string(h) + " rang for " +
              std::to_string((now - it->second.first) / 1000) + " s for no call that rings at Skype" +
              (ringingFor != nullptr ? " (call " + std::to_string(s.callId) + " " + ringingFor->status + ")" : "") +
              ", " + PhoneState());
  }
}

void Runner::Enter() { frames_.push_back({Since(), 0, WaitDepth(), kHoldBoundMs}); }

// A handler ends: the time it held the loop itself (its waits, not the
// handlers inside them) is bounded by the longest chain of waits that one
// handler runs.
void Runner::Leave() {
  if (frames_.empty()) return;
  const Frame frame = frames_.back();
  frames_.pop_back();
  const uint64_t took = Since() - frame.start;
  if (!frames_.empty()) frames_.back().inner += took;
  const uint64_t own = took - std::min(took, frame.inner);
  if (start_ == 0) return;
  out_.longestHoldMs = std::max(out_.longestHoldMs, own);
  if (own > frame.bound)
    Violate("bounded hold: a handler held the loop " + std::to_string(own) + " ms itself (from " +
            std::to_string(frame.start / 1000) + " s on), " + std::to_string(took) + " ms in all, against " +
            std::to_string(frame.bound) + " ms");
}

void Runner::LetGo(int32_t id) {
  finishAsked_.erase(id);
  if (const sim::SkypeCall* call = world_->skype.FindCall(id); call != nullptr) letGo_[id] = call->status;
}

// Every primitive of the phone to the station, on its way to the handsets:
// where faults are planted, and where what a handset did not expect is
// judged as it happens.
void Runner::FromHost(const std::function<void(const sim::Primitive&)>& handsets, const sim::Primitive& p) {
  sim::Handsets& sets = world_->handsets;
  if (tracing_) Trace("  phone -> station: " + sim::Describe(p));
  if (fault_ == Fault::kDropRingRequests && p.code == sim::kSetupInd) return;
  if ((fault_ == Fault::kDropRingRelease || fault_ == Fault::kLateRingRelease) && p.code == sim::kReleaseInd) {
    bool rings = false;
    for (uint8_t h : sets.InMode(HandsetMode::kRinging))
      rings = rings || p.handset == 0 || p.handset == 255 || p.handset == h;
    if (rings) {
      const bool late = fault_ == Fault::kLateRingRelease;
      Trace(late ? "  (the ring release comes 7 s late)" : "  (the ring release is lost)");
      if (late) world_->platform.loop.At(world_->now() + 7000, [handsets, p] { handsets(p); });
      return;
    }
  }
  sim::Primitive sent = p;
  if (fault_ == Fault::kConnectWrongHandset && p.code == sim::kConnectInd && sets.Exists(p.handset))
    sent.handset = static_cast<uint8_t>(p.handset % sets.count() + 1);
  std::vector<size_t> before;
  for (uint8_t h = 1; h <= sets.count(); ++h) before.push_back(sets[h].anomalies.size());
  handsets(sent);
  for (uint8_t h = 1; h <= sets.count(); ++h) {
    const std::vector<std::string>& all = sets[h].anomalies;
    for (size_t i = before[h - 1]; i < all.size(); ++i) Unexpected(h, "handset " + std::to_string(h) + ": " + all[i]);
  }
}

void Runner::ModeChanged(uint8_t h, bool inWait) {
  modeChangedAt_[h] = Since();
  if (inWait) changedInWait_.insert(h);
}

void Runner::Unexpected(uint8_t h, const std::string& anomaly) {
  // What a handset cannot read is the phone's at any time.
  bool malformed = false;
  for (const char* form : {"no ring request", "does not add up", "feature '", "without its marker", "unknown type",
                           "without an info type", "without data", "to no handset"})
    malformed = malformed || anomaly.find(form) != std::string::npos;
  if (malformed) return Violate("malformed primitive to the station: " + anomaly);
  if (changedInWait_.count(h) != 0) return;
  const auto changed = modeChangedAt_.find(h);
  const uint64_t since = changed == modeChangedAt_.end() ? Since() : Since() - changed->second;
  if (since > kRaceWindowMs)
    Violate("unexpected primitive to the station: " + anomaly + ", " + std::to_string(since) +
            " ms after its user changed its mode");
}

// A text of the phone to Skype: checked and remembered as it is sent,
// taken or refused at once as Skype would, and answered later, in the
// order sent, each after its own delay (or inside the send now and then).
uint64_t Runner::OnCommand(os::WindowHandle to, os::WindowHandle from, uint64_t data, std::span<const uint8_t> bytes) {
  sim::SkypeModel& skype = world_->skype;
  const std::string command(reinterpret_cast<const char*>(bytes.data()),
                            std::find(bytes.begin(), bytes.end(), uint8_t{0}) - bytes.begin());
  Fingerprint(command);
  if (const std::string wrong = CheckCommand(command, skype); !wrong.empty())
    Violate("malformed text to Skype: " + wrong + ": \"" + command + "\"");
  Trace("  phone -> Skype: " + command);
  // A question the running handler asks in a wait of its own for any reply.
  if (!frames_.empty() && WaitDepth() == frames_.back().depth + 1 && std::string_view(InnermostWait()) == "any reply") {
    frames_.back().bound += kAnyReplyMs;
    ++stepQuestions_;
  }
  const std::vector<std::string_view> w = Words(command);
  const bool finish = w.size() == 5 && w[0] == "SET" && w[1] == "CALL" && w[3] == "STATUS" && w[4] == "FINISHED" &&
                      Decimal(w[2]);
  const int32_t id = finish ? std::stoi(std::string(w[2])) : 0;
  if (from != skype.client() || !skype.loggedIn() || !skype.takesCommands()) {
    // Not taken: the phone lets a call go whose finish Skype refused.
    Did("commands refused");
    if (finish) LetGo(id);
    return Deliver(to, [&] { return bus_.inner->SendCopyData(to, from, data, bytes); });
  }
  if (finish) finishAsked_[id] = Since();
  // A client answers every question; it may leave an answer, a resume or a
  // hold it could not carry out unanswered (kt6100-sip does, when baresip
  // refuses it), and answer a call command it could not carry out in
  // error. Slow it may be with anything.
  const bool callCommand = w.size() == 5 && w[0] == "SET" && w[1] == "CALL" && Decimal(w[2]);
  const bool answerOrHold = callCommand && w[3] == "STATUS" && (w[4] == "INPROGRESS" || w[4] == "ONHOLD");
  uint8_t mode = cmNormal;
  if (mode_ == cmSlow || (mode_ == cmWithheld && answerOrHold) || (mode_ == cmInError && callCommand)) {
    mode = mode_;
    if (modeLeft_ > 0 && --modeLeft_ == 0) mode_ = cmNormal;
  }
  if (finish && fault_ == Fault::kSwallowFinish) {
    Trace("Skype swallows: " + command);
    mode = cmWithheld;
  }
  if (mode != cmNormal) Trace("Skype answers " + std::string(kModeNames[mode]) + ": " + command);
  if (mode == cmWithheld) {
    // Taken, and nothing more: the phone rightly waits out its time for
    // it, and the 5 s to idle count from then.
    if (!finish) Did("commands withheld");
    lastWithheld_ = Since();
    return 1;
  }
  const uint64_t now = world_->now();
  uint64_t delay = 0;
  const uint32_t roll = skypeRandom_.Below(100);
  bool inside = false;
  if (mode == cmSlow) {
    delay = slowMs_;
    Did("answers slow (0.1 to 6 s)");
  } else if (roll < kInsideTheSend && answersDueBy_ <= now && sendDepth_ == 0) {
    inside = true;
    Did("answers inside the send");
  } else if (roll < 70) {
    Did("answers at the next round");
  } else if (roll < 95) {
    delay = 1 + skypeRandom_.Below(100);
    Did("answers within 0.1 s");
  } else {
    delay = 100 + skypeRandom_.Below(900);
    Did("answers within 1 s");
  }
  std::vector<uint8_t> block(bytes.begin(), bytes.end());
  if (w[0] == "CALL") ++placing_;
  if (inside) {
    Answer(to, from, data, block, session_, mode);
    return 1;
  }
  const uint64_t when = std::max(now + delay, answersDueBy_);
  answersDueBy_ = when;
  world_->platform.loop.At(when, [this, to, from, data, block = std::move(block), session = session_, mode] {
    Answer(to, from, data, block, session, mode);
  });
  return 1;
}

// Skype works through a command it took: the client's own answer, or in
// error the one a client gives for a call command it could not carry out
// (nothing changes then). A client started anew or logged out meanwhile
// never answers: it dropped what its session had not carried out.
void Runner::Answer(os::WindowHandle to, os::WindowHandle from, uint64_t data, const std::vector<uint8_t>& block,
                    uint32_t session, uint8_t mode) {
  sim::SkypeModel& skype = world_->skype;
  const std::string command(reinterpret_cast<const char*>(block.data()),
                            std::find(block.begin(), block.end(), uint8_t{0}) - block.begin());
  const std::vector<std::string_view> w = Words(command);
  if (w[0] == "CALL") --placing_;
  if (to != skype.window() || session != session_) return;
  if (mode == cmInError && w.size() == 5 && w[0] == "SET" && w[1] == "CALL" && Decimal(w[2])) {
    const char* error = nullptr;
    if (w[3] == "DTMF") error = "ERROR 22 Call not in progress";
    else if (w[4] == "INPROGRESS") error = "ERROR 24 Cannot answer or resume this call";
    else if (w[4] == "ONHOLD") error = "ERROR 24 Cannot hold this call";
    else if (w[4] == "FINISHED") error = "ERROR 24 Cannot change the status of this call";
    if (error != nullptr) {
      Did("commands answered in error");
      // The phone lets a call go whose finish Skype refused.
      if (w[4] == "FINISHED") LetGo(std::stoi(std::string(w[2])));
      Trace("Skype answers in error: " + command);
      skype.Notify(error);
      return;
    }
  }
  // Skype may have stopped taking texts meanwhile: this one it took.
  const bool takes = skype.takesCommands();
  skype.SetTakesCommands(true);
  Deliver(to, [&] { return bus_.inner->SendCopyData(to, from, data, block); });
  skype.SetTakesCommands(takes);
}

void Runner::Feature(uint8_t h, uint32_t b) {
  sim::Handsets& handsets = world_->handsets;
  const auto p = static_cast<uint8_t>(b >> 8);
  const auto& voicemails = world_->skype.voicemails();
  auto voicemailId = [&](uint32_t pick) -> uint32_t {
    if (voicemails.empty() || pick % 4 == 0) return 999999;
    return static_cast<uint32_t>(voicemails[pick % voicemails.size()].id);
  };
  switch (b % 14) {
    case 0: handsets.Feature(h, {0x9A, 'B'}); break;
    case 1: handsets.Feature(h, {0x9A, 'C', static_cast<uint8_t>(p % 8)}); break;
    case 2: handsets.Feature(h, {0x9A, 'D'}); break;
    case 3: handsets.Feature(h, {0x9A, 'L', 0, 0, 0}); break;
    case 4: handsets.Feature(h, {0x9A, 'L', 0, static_cast<uint8_t>(p % 3), 2}); break;
    case 5: handsets.Feature(h, {0x9A, 'M', 0, static_cast<uint8_t>(p % 3), static_cast<uint8_t>((p >> 2) % 3)}); break;
    case 6: handsets.Feature(h, {0x9A, 'N', static_cast<uint8_t>('2' + p % 8), 'a'}); break;
    case 7: handsets.Feature(h, {0x9A, 'H', 0, 0, 0}); break;
    case 8: {
      const uint32_t id = voicemailId(p);
      const uint8_t action = (p >> 2) % 3 == 0 ? 1 : (p >> 2) % 3 == 1 ? 7 : 8;
      handsets.Feature(h, {0x9A, 'I', 0, 0, static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                           static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), action});
      break;
    }
    case 9: handsets.Feature(h, {0x9A, 'p'}); break;
    case 10: handsets.PollStatus(h, static_cast<uint8_t>(p % 3)); break;
    case 11: handsets.Feature(h, {0x9A, 'O'}); break;
    case 12: handsets.Feature(h, {0x9A, '@'}); break;
    default: handsets.Feature(h, {0x9A, 'A', p}); break;
  }
}

// The handset an event acts on: the a-th of those that can do it, so that
// few events go to waste; any handset when none can.
uint8_t Runner::HandsetFor(const Event& e) const {
  const sim::Handsets& handsets = world_->handsets;
  std::vector<uint8_t> able;
  for (uint8_t h = 1; h <= handsets.count(); ++h) {
    const HandsetMode m = handsets[h].mode;
    const bool offHook = m == HandsetMode::kCalling || m == HandsetMode::kAnswering || m == HandsetMode::kConnected;
    bool can = true;
    switch (e.kind) {
      case evOffHook: case evPlayVoicemail: can = m == HandsetMode::kIdle; break;
      case evTalk: can = m == HandsetMode::kRinging; break;
      case evOnHook: can = offHook; break;
      case evReject: can = m == HandsetMode::kRinging || offHook; break;
      case evDialNumber: case evDialHandle: case evDialNonsense: case evRecall: case evKeys:
        can = m == HandsetMode::kConnected;
        break;
      default: break;
    }
    if (can) able.push_back(h);
  }
  if (able.empty()) return static_cast<uint8_t>(1 + e.a % handsets.count());
  return able[e.a % able.size()];
}

bool Runner::DoHandset(const Event& e) {
  sim::Handsets& handsets = world_->handsets;
  const uint8_t h = HandsetFor(e);
  switch (e.kind) {
    case evOffHook: return handsets.OffHook(h);
    case evTalk: return handsets.PressTalk(h);
    case evOnHook: return handsets.OnHook(h);
    case evReject: return handsets.Reject(h);
    case evDialNumber: return handsets.Dial(h, kNumbers[e.b % 4]);
    case evDialHandle: return handsets.Dial(h, kHandles[e.b % 3]);
    case evDialNonsense: return handsets.Dial(h, kNonsense[e.b % 4]);
    case evRecall: return handsets.Recall(h);
    case evKeys: return handsets.Dial(h, kKeys[e.b % 4]);
    case evFeature:
      if (!handsets.plugged()) return false;
      Feature(h, e.b);
      return true;
    case evPlayVoicemail: {
      const auto& voicemails = world_->skype.voicemails();
      const uint32_t id = voicemails.empty() || e.b % 5 == 0 ? 424242u
                                                             : static_cast<uint32_t>(voicemails[e.b % voicemails.size()].id);
      const auto index = static_cast<uint8_t>(e.b % 3);
      return handsets.OffHookFor(h, {0x9A, 'I', 0, index, static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                                     static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 1});
    }
    default: return false;
  }
}

bool Runner::DoSkype(const Event& e) {
  sim::SkypeModel& skype = world_->skype;
  auto pick = [&](const std::function<bool(const sim::SkypeCall&)>& which) -> int32_t {
    const std::vector<int32_t> ids = LiveCalls(which);
    return ids.empty() ? 0 : ids[e.a % ids.size()];
  };
  switch (e.kind) {
    case evIncomingCall:
      // A handful of calls at once at most, as people call.
      if (!skype.loggedIn() || LiveCalls([](const sim::SkypeCall&) { return true; }).size() >= 5) return false;
      skype.IncomingCall(kCallers[e.b % 5]);
      return true;
    case evCallerHangsUp: {
      const int32_t id = pick([](const sim::SkypeCall&) { return true; });
      if (id == 0) return false;
      skype.RemoteHangUp(id);
      return true;
    }
    case evFarEndAnswers: {
      const int32_t id = pick([](const sim::SkypeCall& c) {
        return !IsIncoming(c) && (c.status == "RINGING" || c.status == "EARLYMEDIA");
      });
      if (id == 0) return false;
      skype.RemoteAnswer(id);
      return true;
    }
    case evFarEndFails: {
      const int32_t id = pick([](const sim::SkypeCall& c) {
        return !IsIncoming(c) && (c.status == "RINGING" || c.status == "EARLYMEDIA");
      });
      if (id == 0) return false;
      skype.SetCallStatus(id, e.b % 2 == 0 ? "FAILED" : "BUSY");
      return true;
    }
    case evAnsweredAtThePc: {
      const int32_t id = pick([](const sim::SkypeCall& c) { return IsIncoming(c) && c.status == "RINGING"; });
      if (id == 0) return false;
      // The client holds the call in progress, if any, as it answers.
      for (int32_t other : LiveCalls([](const sim::SkypeCall& c) { return c.status == "INPROGRESS"; }))
        skype.SetCallStatus(other, "LOCALHOLD");
      skype.SetCallStatus(id, "INPROGRESS");
      // The call is the PC's from now on.
      atThePc_.insert(id);
      return true;
    }
    case evConfirmations: {
      skypeRandom_ = Random((uint64_t{e.a} << 32) | e.b);
      mode_ = static_cast<uint8_t>(e.b % kConfirmationModes);
      modeLeft_ = 1 + e.a % 6;
      slowMs_ = 100 + (e.b >> 3) % 5900;
      if (mode_ == cmRefused) {
        // Skype takes no command at all for a while.
        skype.SetTakesCommands(false);
        world_->platform.loop.At(world_->now() + 200 + (e.b >> 3) % 2800, [this] {
          world_->skype.SetTakesCommands(true);
          if (mode_ == cmRefused) mode_ = cmNormal;
        });
      }
      return true;
    }
    case evLogOut:
      if (!skype.loggedIn()) return false;
      skype.LogOut();
      ++session_;
      return true;
    case evLogIn:
      if (skype.loggedIn()) return false;
      skype.LogIn();
      return true;
    case evVoicemailArrives:
      if (!skype.loggedIn()) return false;
      skype.AddVoicemail(kHandles[e.b % 3], "", 3 + static_cast<int>(e.b % 20));
      return true;
    case evVoicemailGoes: {
      const auto& voicemails = skype.voicemails();
      if (voicemails.empty() || !skype.loggedIn()) return false;
      skype.DeleteVoicemail(voicemails[e.b % voicemails.size()].id);
      return true;
    }
    case evContactStatus:
      if (!skype.loggedIn()) return false;
      skype.SetContactStatus(kHandles[e.b % 2], kStatuses[e.a % 4]);
      return true;
    case evPcPlacesCall: {
      if (!skype.loggedIn() || LiveCalls([](const sim::SkypeCall&) { return true; }).size() >= 5) return false;
      // Not while a number dialled on a handset goes out unnamed: Skype
      // tells both calls alike, and the phone cannot tell whose is whose.
      if (placing_ > 0) return false;
      // The client holds the call in progress, if any, as it places one.
      for (int32_t other : LiveCalls([](const sim::SkypeCall& c) { return c.status == "INPROGRESS"; }))
        skype.SetCallStatus(other, "LOCALHOLD");
      const int32_t id = skype.OutgoingCall(e.b % 2 == 0 ? kNumbers[e.b % 3] : kHandles[e.b % 3]);
      // The call is the PC's.
      if (id != 0) atThePc_.insert(id);
      return id != 0;
    }
    case evPcEndsCall: {
      // A ringing call refused, or one in progress or held ended, at the PC.
      const int32_t id = pick([](const sim::SkypeCall&) { return true; });
      if (id == 0) return false;
      sim::SkypeCall* call = skype.FindCall(id);
      const bool ringingIn = call->status == "RINGING" && IsIncoming(*call);
      const bool notYet = call->status == "UNPLACED" || call->status == "ROUTING" || call->status == "RINGING" ||
                          call->status == "EARLYMEDIA";
      skype.SetCallStatus(id, ringingIn ? "REFUSED" : notYet ? "CANCELLED" : "FINISHED");
      return true;
    }
    case evPcResumesCall: {
      // A held call taken up at the PC: the call in progress, if any, is
      // held first, as the client holds it.
      const int32_t id = pick([](const sim::SkypeCall& c) { return c.status == "LOCALHOLD"; });
      if (id == 0) return false;
      for (int32_t other : LiveCalls([](const sim::SkypeCall& c) { return c.status == "INPROGRESS"; }))
        skype.SetCallStatus(other, "LOCALHOLD");
      skype.SetCallStatus(id, "INPROGRESS");
      atThePc_.insert(id);
      return true;
    }
    case evUserStatus:
      if (!skype.loggedIn()) return false;
      skype.SetUserStatus(kUserStatuses[e.b % 6]);
      return true;
    case evConnStatus:
      if (!skype.loggedIn()) return false;
      skype.SetConnStatus(kConnStatuses[e.b % 4]);
      return true;
    case evCalleeVoicemail: {
      // The callee does not answer: its voicemail greets, then records
      // until someone hangs up, or the recording is sent after 20 s.
      const int32_t id = pick([](const sim::SkypeCall& c) {
        return !IsIncoming(c) && (c.status == "RINGING" || c.status == "EARLYMEDIA");
      });
      if (id == 0) return false;
      skype.SetCallStatus(id, "VM_BUFFERING_GREETING");
      skype.SetCallStatus(id, "VM_PLAYING_GREETING");
      world_->platform.loop.At(world_->now() + 3000 + e.b % 4000, [this, id] {
        sim::SkypeCall* c = world_->skype.FindCall(id);
        if (c == nullptr || c->status != "VM_PLAYING_GREETING") return;
        world_->skype.SetCallStatus(id, "VM_RECORDING");
        world_->platform.loop.At(world_->now() + 20000, [this, id] {
          sim::SkypeCall* r = world_->skype.FindCall(id);
          if (r == nullptr || r->status != "VM_RECORDING") return;
          for (const char* status : {"VM_UPLOADING", "VM_SENT", "FINISHED"}) world_->skype.SetCallStatus(id, status);
        });
      });
      return true;
    }
    case evRemoteHold: {
      // The far end holds a call in progress, or takes it up again.
      const int32_t id = pick([](const sim::SkypeCall& c) { return c.status == "INPROGRESS" || c.status == "REMOTEHOLD"; });
      if (id == 0) return false;
      skype.SetCallStatus(id, skype.FindCall(id)->status == "INPROGRESS" ? "REMOTEHOLD" : "INPROGRESS");
      return true;
    }
    case evEarlyMedia: {
      const int32_t id = pick([](const sim::SkypeCall& c) { return !IsIncoming(c) && c.status == "RINGING"; });
      if (id == 0) return false;
      skype.SetCallStatus(id, "EARLYMEDIA");
      return true;
    }
    case evCallFails: {
      // A call under way breaks off.
      const int32_t id = pick([](const sim::SkypeCall& c) {
        return c.status == "INPROGRESS" || c.status == "LOCALHOLD" || c.status == "REMOTEHOLD";
      });
      if (id == 0) return false;
      skype.SetCallStatus(id, "FAILED");
      return true;
    }
    case evUnsolicitedError: {
      if (skype.client() == 0) return false;
      const char* error = kStrayErrors[e.b % 4];
      // Not one a number may get while a number dialled on a handset goes
      // out unanswered: an error names no command, and no client of the
      // API can tell it from the number's refusal (as for a call placed at
      // the PC then). One that only a call's status gets may come.
      if (placing_ > 0 && !StatusOnlyError(error)) return false;
      skype.Notify(error);
      return true;
    }
    case evClientRestarts:
      // Quit and started again: a new window, the calls gone untold.
      skype.Restart();
      return true;
    default: return false;
  }
}

void Runner::Do(const Event& e) {
  const std::string wait = InnermostWait();
  bool done = false;
  sim::Handsets& handsets = world_->handsets;
  if (e.kind == evUnplug || e.kind == evPlug) {
    done = handsets.plugged() == (e.kind == evUnplug);
    if (e.kind == evUnplug) handsets.Unplug();
    else handsets.Plug();
    if (done)
      for (uint8_t h = 1; h <= handsets.count(); ++h) ModeChanged(h, !wait.empty());
  } else if (e.kind == evRadio) {
    // The next one to three primitives of a kind, from now on.
    world_->station.SetRadio(static_cast<Radio>(1 + e.b % 4), 1 + e.a % 3);
    done = handsets.plugged();
  } else if (e.kind <= evPlayVoicemail) {
    const uint8_t h = HandsetFor(e);
    const HandsetMode before = handsets[h].mode;
    const RudirState& s = Rudir();
    // A number on a line the phone opened for dialling goes out as a call.
    const bool dials = (e.kind == evDialNumber || e.kind == evDialHandle) && before == HandsetMode::kConnected &&
                       s.callState == csDialing && s.engagedHandset == h;
    const int32_t ringing = s.callState == csOffered || s.callState == csAlerting ? s.callId : 0;
    done = DoHandset(e);
    if (handsets[h].mode != before) ModeChanged(h, !wait.empty());
    if (done && dials) dialled_[h] = Since();
    if (done && before == HandsetMode::kRinging && handsets[h].mode == HandsetMode::kAnswering && ringing != 0)
      answered_[h] = {ringing, Since(), std::nullopt};
  } else {
    done = DoSkype(e);
    if (done) Did(kKindNames[e.kind]);
  }
  if (done && !wait.empty()) ++out_.insideWaits[wait];
  // The quiet, if any, starts anew.
  if (done) {
    quietSince_.reset();
    lastEvent_ = Since();
  }
  if (tracing_) Trace(Describe(e) + (done ? "" : "  (nothing to do)") + (wait.empty() ? "" : "  [inside " + wait + "]"));
}

void Runner::Step() {
  ReadLog();
  // A release answer that nothing overtook comes late all the same.
  if (!world_->station.holding()) heldSince_.reset();
  else if (!heldSince_) heldSince_ = Since();
  else if (Since() - *heldSince_ >= kHeldAnswerMs) world_->station.SendHeld();
  for (const sim::Primitive& p : world_->station.received) Fingerprint(sim::Describe(p));
  world_->station.received.clear();
  // (What a handset did not expect is judged as it happens: FromHost.)
  world_->handsets.ClearHistory();
  if (world_->station.undecodable() != 0 || world_->station.droppedSegments() != 0)
    Violate("malformed primitive to the station: a message that does not decode");
  if (tracing_) {
    const std::string state = PhoneState();
    if (state != lastState_) Trace("  " + state);
    lastState_ = state;
  }
  Check();
}

// Everything the phone said to Skype since the last look: checked,
// remembered, and forgotten by Skype, so that nothing grows with the run.
void Runner::ReadLog() {
  sim::SkypeModel& skype = world_->skype;
  // (What the phone told Skype is checked and remembered as it is sent:
  // OnCommand.)
  if (tracing_)
    for (const sim::SkypeLogEntry& entry : skype.log())
      if (entry.kind == sim::SkypeLogEntry::kReply) Trace("  Skype -> phone: " + entry.text);
  skype.ClearLog();
}

void Runner::Check() {
  if (world_ == nullptr || start_ == 0) return;
  ReadLog();
  const RudirState& s = Rudir();
  sim::SkypeModel& skype = world_->skype;
  sim::Handsets& handsets = world_->handsets;
  const uint64_t now = Since();
  if (s.callId != 0) known_.insert(s.callId);
  if (s.secondCallId != 0) known_.insert(s.secondCallId);

  // Nesting and memory stay bounded: the limits are a last guard, and
  // what they turn away is lost to the phone.
  out_.deepestWait = std::max(out_.deepestWait, DeepestWait());
  if (out_.handlersAtWaitLimit != 0)
    Violate("bounded nesting (waits): " + std::to_string(out_.handlersAtWaitLimit) + " handlers ran " +
            std::to_string(kMaxWaitDepth) + " waits deep, where any wait they start ends at once");
  if (out_.sendsTurnedAway != 0)
    Violate("bounded nesting (sends): " + std::to_string(out_.sendsTurnedAway) + " sends turned away " +
            std::to_string(os::kMaxSendDepth) + " sends deep");
  if (world_->platform.timers.count() > 64) Violate("bounded memory: timers pile up");
  // A full event queue turning a text away is the queue's design; what it
  // costs shows in the invariants below.
  out_.refusedPosts = RefusedRudirEvents();

  // Once every call has ended at Skype and every handset is on hook, the
  // phone is idle within 5 s.
  const bool callsEnded = LiveCalls([this](const sim::SkypeCall& c) {
                            const auto let = letGo_.find(c.id);
                            return let == letGo_.end() || let->second != c.status;
                          }).empty();
  const bool onHook = handsets.InMode(HandsetMode::kIdle).size() == handsets.count();
  if (callsEnded && onHook) {
    // It began after the last step or the last event, whichever came later
    // (a step may last long when it runs a wait).
    if (!quietSince_) quietSince_ = std::max({lastStep_, lastEvent_, lastWithheld_});
    if (now - *quietSince_ > kIdleWithinMs && !PhoneIdle())
      Violate("idle within 5 s: every call ended and every handset on hook, but " + PhoneState());
  } else {
    quietSince_.reset();
  }
  lastStep_ = now;

  WatchRinging();
  WatchCalls();

  // No call that Skype still has is forgotten while the phone could still
  // serve it: a call the phone had in hand stays in hand until it ends or
  // the phone ends it.
  for (const sim::SkypeCall& c : skype.calls()) {
    const auto asked = finishAsked_.find(c.id);
    const bool finishing = asked != finishAsked_.end() && now - asked->second <= kGraceMs;
    const bool forgotten = !Ended(c.status) && known_.count(c.id) != 0 && !finishing && letGo_.count(c.id) == 0 &&
                           atThePc_.count(c.id) == 0 &&
                           c.id != s.callId && c.id != s.secondCallId && c.id != s.pcCallId &&
                           s.baseConnected == 1 && s.skypeLink != slNotAttached;
    if (!forgotten) {
      forgottenSince_.erase(c.id);
      continue;
    }
    auto [it, fresh] = forgottenSince_.emplace(c.id, now);
    if (now - it->second > kGraceMs)
      Violate("no forgotten call: Skype has call " + std::to_string(c.id) + " " + c.status + ", but " + PhoneState());
  }
}

// What the users see of their calls: an answered call talks, a dialled
// number calls or fails, and an ended call is let go.
void Runner::WatchCalls() {
  const RudirState& s = Rudir();
  sim::SkypeModel& skype = world_->skype;
  sim::Handsets& handsets = world_->handsets;
  const uint64_t now = Since();
  const bool serving = s.baseConnected == 1 && s.skypeLink != slNotAttached && handsets.plugged() && skype.loggedIn();

  // A call a handset answered is in progress at Skype and connected at
  // the phone within the grace after Skype took the answer, while the
  // handset holds it; unless Skype withheld a confirmation meanwhile.
  for (auto it = answered_.begin(); it != answered_.end();) {
    const uint8_t h = it->first;
    Answered& a = it->second;
    const HandsetMode m = handsets[h].mode;
    const sim::SkypeCall* c = skype.FindCall(a.call);
    const bool moot = !serving || (m != HandsetMode::kAnswering && m != HandsetMode::kConnected) || c == nullptr ||
                      Ended(c->status) || atThePc_.count(a.call) != 0 || lastWithheld_ >= a.at;
    const bool talks = c != nullptr && c->status == "INPROGRESS" && s.callState == csConnected && s.callId == a.call &&
                       s.engagedHandset == h && m == HandsetMode::kConnected;
    if (moot || talks) {
      it = answered_.erase(it);
      continue;
    }
    // (Held meanwhile, at the PC as it places a call, it talks no more.)
    if (c->status != "INPROGRESS") a.inProgressSince.reset();
    else if (!a.inProgressSince) a.inProgressSince = now;
    if (a.inProgressSince && now - *a.inProgressSince > kGraceMs)
      Violate("an answered call talks: handset " + std::to_string(h) + " answered call " + std::to_string(a.call) +
              " at " + std::to_string(a.at / 1000) + " s, in progress at Skype since " +
              std::to_string(*a.inProgressSince / 1000) + " s, but the handset is " + sim::ModeName(m) + ", " +
              PhoneState());
    ++it;
  }

  // A number dialled on a fresh line ends in a call or a "call failed"
  // status while the handset holds the line.
  for (auto it = dialled_.begin(); it != dialled_.end();) {
    const uint8_t h = it->first;
    const bool failed = handsets[h].hasCallStatus && handsets[h].callStatus == sim::CallStatusPair(2, 2);
    const bool calls = s.callState == csRouting || s.callState == csConnected || s.callState == csHeld ||
                       s.callState == csEnded;
    if (!serving || handsets[h].mode != HandsetMode::kConnected || failed || calls) {
      it = dialled_.erase(it);
      continue;
    }
    if (now - it->second > kDialBoundMs)
      Violate("a dialled number calls or fails: dialled on handset " + std::to_string(h) + " at " +
              std::to_string(it->second / 1000) + " s, " + PhoneState());
    ++it;
  }

  // The phone holds no call that Skype has ended, after the grace.
  for (auto it = heldEnded_.begin(); it != heldEnded_.end();) {
    if (it->first == s.callId || it->first == s.secondCallId) ++it;
    else it = heldEnded_.erase(it);
  }
  for (const int32_t id : {s.callId, s.secondCallId}) {
    if (id == 0) continue;
    const sim::SkypeCall* c = skype.FindCall(id);
    if (c != nullptr && !Ended(c->status)) {
      heldEnded_.erase(id);
      continue;
    }
    const uint64_t since = heldEnded_.emplace(id, now).first->second;
    if (now - since > kGraceMs)
      Violate("no ended call held: call " + std::to_string(id) + " is " + (c == nullptr ? "gone" : c->status) +
              " at Skype since " + std::to_string(since / 1000) + " s, " + PhoneState());
  }
}

void Runner::OnHookAll() {
  for (uint8_t h = 1; h <= world_->handsets.count(); ++h)
    if (world_->handsets.OnHook(h)) modeChangedAt_[h] = Since();
}

void Runner::FinalPhase() {
  PhoneWorld& w = *world_;
  Trace("-- the day ends: Skype answers promptly, the base is in, Skype is logged in, every caller hangs up, "
        "every handset goes on hook");
  mode_ = cmNormal;
  w.station.SetRadio(Radio::kClean, 0);
  w.station.SendHeld();
  w.skype.ClearScripts();
  w.skype.SetTakesCommands(true);
  if (!w.handsets.plugged()) {
    w.handsets.Plug();
    for (uint8_t h = 1; h <= w.handsets.count(); ++h) modeChangedAt_[h] = Since();
  }
  if (!w.skype.loggedIn()) w.skype.LogIn();
  RunStep();
  for (int32_t id : LiveCalls([](const sim::SkypeCall&) { return true; })) {
    w.skype.RemoteHangUp(id);
    if (sim::SkypeCall* c = w.skype.FindCall(id); c != nullptr && !Ended(c->status)) w.skype.SetCallStatus(id, "FINISHED");
  }
  OnHookAll();
  quietSince_.reset();
  const uint64_t quiet = Since();
  while (Since() - quiet <= kIdleWithinMs + kStepMs) {
    RunStep();
    // A handset whose line came up meanwhile goes on hook too.
    OnHookAll();
  }
  if (!PhoneIdle()) Violate("idle within 5 s: at the end of the day, " + PhoneState());
  // Let the base settle and the start-up queries run, then a call must
  // ring every handset.
  for (int i = 0; i < 120; ++i) {
    RunStep();
  }
  Trace("-- the next call");
  const int32_t next = w.skype.IncomingCall("+4930999888");
  bool rang = false;
  for (int i = 0; i < 20 && !rang; ++i) {
    RunStep();
    rang = w.AllRinging();
  }
  if (!rang) Violate("the next call rings every handset: it does not, " + PhoneState());
  w.skype.RemoteHangUp(next);
  for (int i = 0; i < 20; ++i) {
    RunStep();
  }
  if (!w.NoneRinging() || !PhoneIdle()) Violate("idle within 5 s: after the caller gave up, " + PhoneState());
}

// One step: 100 ms of the world, then the checks.
void Runner::RunStep() {
  const uint64_t begin = Since();
  stepQuestions_ = 0;
  world_->Run(kStepMs);
  const uint64_t took = Since() - begin;
  out_.longestStepMs = std::max(out_.longestStepMs, took);
  if (took > kStepBoundMs + stepQuestions_ * kAnyReplyMs)
    Violate("bounded step: one step ran " + std::to_string(took / 1000) + " s (from " + std::to_string(begin / 1000) +
            " s on)");
  Step();
}

// The fault, if any, between the phone and its peers.
void Runner::Plant(const std::vector<Event>& events) {
  PhoneWorld& w = *world_;
  const uint64_t last = events.empty() ? 0 : events.back().at;
  switch (fault_) {
    case Fault::kGarblePrimitive:
      w.device->onFeatureReport = [this, report = w.device->onFeatureReport](std::span<const uint8_t> r) {
        if (fault_ != Fault::kGarblePrimitive) return report(r);
        fault_ = Fault::kNone;
        report(r.first(std::min<size_t>(r.size(), 3)));
      };
      break;
    case Fault::kLateRingRelease:
    case Fault::kWaitInsideItself:
      // A handler that waits: once for 9 s, or every 10 ms for 200 ms, so
      // that it runs again inside its own wait, from 2 s to 4 s.
      w.platform.loop.At(w.now() + 2000, [this] {
        const bool once = fault_ == Fault::kLateRingRelease;
        auto id = std::make_shared<os::TimerId>(0);
        *id = os::timers().Start(once ? 1 : 10, [id, once] {
          if (once) os::timers().Kill(*id);
          WaitUntil("planted", once ? 9000 : 200, [] { return false; });
        });
        if (!once) world_->platform.loop.At(world_->now() + 2000, [id] { os::timers().Kill(*id); });
      });
      break;
    case Fault::kEchoingPeer: {
      // A peer that answers a message by sending it back inside the send.
      const uint32_t echo = os::windows().Register("kt-sim-echo");
      auto self = std::make_shared<os::WindowHandle>(0);
      *self = os::windows().Create([self, echo](const os::Message& m) -> uint64_t {
        return m.id == echo ? os::windows().Send(*self, echo, 0, 0) + 1 : 0;
      });
      w.platform.loop.At(w.now() + 2000, [self, echo] { os::windows().Send(*self, echo, 0, 0); });
      break;
    }
    case Fault::kHoldTheLoop: {
      // A handler that holds the loop for 70 s, a second before the last
      // event is due.
      auto id = std::make_shared<os::TimerId>(0);
      *id = os::timers().Start(static_cast<uint32_t>(last > 1000 ? last - 1000 : 1), [this, id] {
        os::timers().Kill(*id);
        world_->platform.clock.Advance(70000);
      });
      break;
    }
    default: break;
  }
}

Outcome Runner::Play(const std::vector<Event>& events) {
  world_ = std::make_unique<PhoneWorld>();
  PhoneWorld& w = *world_;
  bus_.inner = &w.platform.windows;
  clockwork_.inner = &w.platform.timers;
  w.platform.services.windows = &bus_;
  w.platform.services.timers = &clockwork_;
  w.station.onPrimitive = [this, handsets = w.station.onPrimitive](const sim::Primitive& p) { FromHost(handsets, p); };
  if (const std::string failed = w.Start(); !failed.empty()) {
    out_.violations.push_back({0, "start-up: " + failed});
    return out_;
  }
  start_ = w.now();
  if (tracing_) {
    w.dropFromStation = [this](const sim::Primitive& p) {
      Trace("  station -> phone: " + sim::Describe(p));
      return false;
    };
  }
  Plant(events);
  for (const Event& e : events) w.platform.loop.At(start_ + e.at, [this, e] {
    ++played_;
    Do(e);
  });
  // An event due while a send held the loop runs late: the day ends only
  // after the last one has run.
  const uint64_t end = events.empty() ? 0 : events.back().at;
  while (Since() <= end || (played_ < events.size() && Since() <= end + kUnplayedAfterMs)) RunStep();
  if (played_ < events.size())
    Violate("every event plays: " + std::to_string(events.size() - played_) + " of " + std::to_string(events.size()) +
            " still unplayed " + std::to_string(kUnplayedAfterMs / 1000) + " s after the last was due");
  FinalPhase();
  for (size_t r = 1; r < static_cast<size_t>(Radio::kRadios); ++r)
    if (const uint64_t n = w.station.acted(static_cast<Radio>(r)); n != 0) out_.radio[kRadioNames[r]] = n;
  // The tick's phase is the library's and outlives this world: end right
  // after a tick, so that every run starts from the same phase.
  const uint16_t countdown = Handset().idleCheckCountdown;
  w.RunUntil([countdown] { return Handset().idleCheckCountdown != countdown; }, 1000);
  world_.reset();
  return std::move(out_);
}

}  // namespace

std::string Describe(const Event& e) {
  std::string text = e.kind < kEventKinds ? kKindNames[e.kind] : "?";
  char detail[96] = "";
  const unsigned h = e.a;  // the h-th handset of those that can
  switch (e.kind) {
    case evOffHook: case evTalk: case evOnHook: case evReject: case evRecall:
      std::snprintf(detail, sizeof detail, " (#%u)", h);
      break;
    case evDialNumber: std::snprintf(detail, sizeof detail, " (#%u): %s", h, kNumbers[e.b % 4]); break;
    case evDialHandle: std::snprintf(detail, sizeof detail, " (#%u): %s", h, kHandles[e.b % 3]); break;
    case evDialNonsense: std::snprintf(detail, sizeof detail, " (#%u): %s", h, kNonsense[e.b % 4]); break;
    case evKeys: std::snprintf(detail, sizeof detail, " (#%u): %s", h, kKeys[e.b % 4]); break;
    case evFeature: {
      static const char* const kRequests[] = {"B status", "C set status", "D version", "L open list", "L page",
                                              "M details", "N search", "H voicemails", "I voicemail action",
                                              "p end call", "P poll", "O idle screen", "@ setting", "A setting"};
      std::snprintf(detail, sizeof detail, " (#%u): %s (%u)", h, kRequests[e.b % 14], e.b >> 8);
      break;
    }
    case evPlayVoicemail: std::snprintf(detail, sizeof detail, " (#%u): %u", h, e.b); break;
    case evIncomingCall: std::snprintf(detail, sizeof detail, " from %s", kCallers[e.b % 5]); break;
    case evCallerHangsUp: case evFarEndAnswers: case evFarEndFails: case evAnsweredAtThePc: case evPcEndsCall:
    case evPcResumesCall: case evCalleeVoicemail: case evRemoteHold: case evEarlyMedia: case evCallFails:
      std::snprintf(detail, sizeof detail, " (call #%u of the live ones)", e.a);
      break;
    case evPcPlacesCall:
      std::snprintf(detail, sizeof detail, " to %s", e.b % 2 == 0 ? kNumbers[e.b % 3] : kHandles[e.b % 3]);
      break;
    case evUserStatus: std::snprintf(detail, sizeof detail, ": %s", kUserStatuses[e.b % 6]); break;
    case evConnStatus: std::snprintf(detail, sizeof detail, ": %s", kConnStatuses[e.b % 4]); break;
    case evUnsolicitedError: std::snprintf(detail, sizeof detail, ": %s", kStrayErrors[e.b % 4]); break;
    case evConfirmations:
      std::snprintf(detail, sizeof detail, ": %s for %u commands (%u ms)", kModeNames[e.b % kConfirmationModes],
                    1 + e.a % 6, 100 + (e.b >> 3) % 5900);
      break;
    case evRadio:
      std::snprintf(detail, sizeof detail, ": %s, %u times", kRadioNames[1 + e.b % 4], 1 + e.a % 3);
      break;
    default: break;
  }
  return text + detail;
}

std::vector<Event> EventsOf(uint64_t seed, const Options& options) {
  Random random(seed);
  uint32_t total = 0;
  for (uint8_t w : kWeights) total += w;
  std::vector<Event> events;
  uint64_t at = 0;
  for (int i = 0; i < options.events; ++i) {
    // Now and then right after the last one (inside what it started),
    // mostly within a second or so, sometimes after a pause.
    const uint32_t shape = random.Below(100);
    at += shape < 35 ? random.Below(60) : shape < 70 ? 60 + random.Below(1440) : 1500 + random.Below(3500);
    uint32_t roll = random.Below(total);
    uint8_t kind = 0;
    while (roll >= kWeights[kind]) roll -= kWeights[kind++];
    Event e;
    e.at = at;
    e.kind = kind;
    e.a = random.Below(1u << 16);
    e.b = random.Below(1u << 24);
    events.push_back(e);
  }
  return events;
}

Outcome Play(const std::vector<Event>& events, bool trace, Fault fault) { return Runner(trace, fault).Play(events); }

const char* FaultName(Fault fault) {
  static const char* const kNames[] = {
      "none",           "drop-ring-release", "late-ring-release", "drop-ring-requests", "swallow-finish",
      "deaf-to-call-ends", "connect-wrong-handset", "garble-command", "garble-primitive", "wait-inside-itself",
      "echoing-peer",   "hold-the-loop",     "swallow-dial",      "deaf-to-in-progress",
  };
  static_assert(std::size(kNames) == static_cast<size_t>(Fault::kFaults));
  return static_cast<size_t>(fault) < std::size(kNames) ? kNames[static_cast<size_t>(fault)] : "?";
}

std::vector<Event> Shorten(std::vector<Event> events, const std::function<bool(const std::vector<Event>&)>& fails) {
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (size_t i = events.size(); i-- > 0;) {
      std::vector<Event> fewer = events;
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
      if (fails(fewer)) {
        events = std::move(fewer);
        dropped = true;
      }
    }
  }
  return events;
}

const std::vector<std::string>& Invariants() {
  static const std::vector<std::string> kInvariants = {
      "idle within 5 s: once every call has ended at Skype (or was let go on a finish Skype refused) and every "
      "handset is on hook",
      "the next call rings every handset: at the end of every run",
      "no stray ringing: a handset rings only for a call that rings or waits (held) at Skype (6 s grace, timed per "
      "handset from when it first rang so, inside waits too)",
      "an answered call talks: in progress at Skype and connected at the phone on the answering handset within 6 s "
      "of Skype taking the answer",
      "a dialled number calls or fails: a number dialled on a fresh line ends in a call or a \"call failed\" status "
      "within 10 s",
      "no ended call held: the phone holds no call that Skype has ended for longer than 6 s",
      "bounded hold: no handler holds the loop itself (its own waits, the handlers inside them apart) longer than 10 s "
      "and 8 s for each question it asks Skype in a wait for any reply",
      "no forgotten call: a call the phone had in hand stays in hand until it ends or the phone ends it (6 s grace; "
      "a finish exempts it only while Skype may still confirm it)",
      "bounded nesting (waits / sends): no handler runs at the wait limit, no send is turned away at the send limit",
      "bounded step: no step runs longer than 30 s and 8 s for each question asked in it",
      "every event plays: none is left unplayed 60 s after the last was due",
      "bounded memory: timers stay bounded",
      "unexpected primitive to the station: only within 250 ms after the handset's user changed its mode (or after the phone came out of the waits it was in then)",
      "malformed text to Skype / primitive to the station: every one is well formed",
  };
  return kInvariants;
}

}  // namespace kt_sim
