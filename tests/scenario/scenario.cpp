/*
 * Runs the whole phone program inside one test process on the fake platform. The PhoneWorld
 * constructor wires the fake UI, HID and library services together. It sits between the station
 * and the host, holding each message's reports until the message is whole so a test filter can
 * drop it, and it sets a fixed clock and Skype contacts. Start brings the program up in its
 * start-up order and waits in virtual time until audio is routed and every handset is idle. The
 * destructor and FreshProgram return every module to its start state, so the next world in the
 * same process begins the same. ScenarioTest adds call steps that press handset buttons or script
 * the Skype model, then wait for the expected modes and statuses.
 */
#include "tests/scenario/scenario.h"

#include <algorithm>

#include "handset/binding.h"
#include "handset/display.h"
#include "handset/handset.h"
#include "os/clock.h"
#include "os/linux/libraries.h"
#include "rudir/bridge.h"
#include "rudir/presentation.h"
#include "rudir/rudir.h"
#include "skype/commands.h"
#include "skype/transport.h"

namespace kt_scenario {
namespace {

// Every module of the phone program back to its state at process start.
void FreshProgram() {
  ResetSkypeTransport();
  ResetRudirModule();
  ResetHandsetBinding();
  ::Handset() = HandsetState{};
  ResetSkypeClient();
  CallerId() = CallerIdentity{};
  SetShellView(nullptr);
  SetSystemFlavour(0);
}

}  // namespace

PhoneWorld::PhoneWorld() {
  platform.services.ui = &ui;
  platform.services.hid = &hid;
  libraries.directory = os::lnx::ExecutableDirectory();
  platform.services.libraries = &libraries;
  device = sim::Attach(station, hid);
  // The station sends each message's reports back to back: hold them until
  // the message is whole, then pass or drop it.
  station.toHost = [this, toDevice = station.toHost](std::span<const uint8_t> report) {
    // A new message discards any reports still held from a message that never completed.
    if (report.size() > 1 && (report[1] & 0x80)) toHostReports_.clear();  // a message starts
    sim::Report copy{};
    // Reports longer than sim::Report are cut short, and shorter ones leave the rest of copy at
    // zero from its {} initialisation.
    std::copy_n(report.begin(), std::min(report.size(), copy.size()), copy.begin());
    toHostReports_.push_back(copy);
    std::vector<uint8_t> message;
    // Feed returns false until the message is complete, so the report stays held and nothing is
    // forwarded yet.
    if (!toHostMessage_.Feed(report, message)) return;
    sim::Primitive p;
    // Only a message that decodes can be dropped; with no filter or a failed decode, it passes.
    const bool drop = dropFromStation && sim::DecodeFromStation(message, p) && dropFromStation(p);
    std::vector<sim::Report> reports;
    // Swapping empties the held list whether the message is dropped or passed, so the next message
    // starts clean.
    reports.swap(toHostReports_);
    if (drop) return;
    // toDevice is the station's original toHost, captured before it was replaced, so passed
    // reports take their usual path.
    for (const sim::Report& r : reports) toDevice(r);
  };
  handsets.onPlug = [this](bool plugged) {
    if (plugged) device->Plug();
    else device->Unplug();
  };
  // A December morning, an hour east of UTC.
  platform.clock.SetZoneOffsetMinutes(60);
  SetLocalTime(2026, 12, 9, 8, 30, 0);
  skype.SetCurrentUser("kt6100.user");
  skype.AddContact("alice.smith", "Alice Smithson", "ONLINE");
  skype.AddContact("bob.jones", "Bob Jones", "AWAY");
  FreshProgram();
}

PhoneWorld::~PhoneWorld() {
  // The library stays loaded for the next test: stop its timer here, while
  // this test's platform is installed, and leave the station present.
  if (!handsets.plugged()) {
    handsets.Plug();
    // Running 20 ms lets the replug reach the program before the library is told to stop.
    Run(20);
  }
  // init is set only once the library has bound.
  if (BoundBase().init != nullptr) BoundBase().init(nullptr);
  FreshProgram();
  // The window goes last, after the modules no longer refer to it.
  if (mainWindow != 0) os::windows().Destroy(mainWindow);
}

void ScenarioTest::TearDown() {
  EXPECT_EQ(handsets.Anomalies(), Lines{}) << "what the handsets did not expect";
  EXPECT_EQ(station.undecodable(), 0u);
  EXPECT_EQ(station.droppedSegments(), 0u);
}

void PhoneWorld::SetLocalTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                                uint16_t second) {
  os::CalendarTime local;
  local.year = year;
  local.month = month;
  local.day = day;
  local.hour = hour;
  local.minute = minute;
  local.second = second;
  os::CalendarTime probe;
  // With the 60-minute offset, epoch 0 reads 01:00 local, so offset is 3600. A local 08:30 then
  // becomes a Unix time of 07:30 UTC.
  platform.clock.UnixToLocal(0, probe);  // the zone's offset from UTC, in seconds
  const int64_t offset = os::CalendarToUnix(probe);
  platform.clock.SetUnixNow(os::CalendarToUnix(local) - offset);
}

std::string PhoneWorld::Start() {
  SetShellView(&view);
  SetSystemFlavour(0);
  mainWindow = os::windows().Create([](const os::Message& m) { return SkypeWindowHook(m); });
  RudirState& s = Rudir();
  s.skypeLink = slStarting;
  s.skypeLink = slNotAttached;
  s.baseConnected = 0;
  os::loop().Sleep(500);
  bound = BindBaseLibrary();
  if (bound) {
    s.rudirFlags |= rfBaseLibraryUp;
    s.baseConnected = 1;
  } else {
    // The cast is needed because ~ promotes the flag to int, and the mask must fit the uint8_t
    // field.
    s.rudirFlags &= static_cast<uint8_t>(~rfBaseLibraryUp);
    s.baseConnected = 0;
  }
  os::loop().Sleep(500);
  SkypeForgetMessages();
  SkypeDiscover(mainWindow);
  os::loop().Sleep(500);
  SendIdleDisplayUpdate(0);
  // Without a bound library no station answers, so the wait below would only time out.
  if (!bound) return "eni_base did not bind or found no station";
  // The start-up queries run 500 ms after the attachment and end by
  // routing the audio; the idle screen follows a second after Skype's
  // status is known.
  if (!RunUntil([this] { return Received("SET AUDIO_OUT Korvale KT6100"); }, 10000))
    return "the start-up queries did not route the audio";
  Run(2000);
  // The extra two seconds cover the idle screen, which follows a second after Skype's status is
  // known.
  if (SkypeLink().attachStatus != asAttached || Rudir().skypeLink != slAttached) return "Skype is not attached";
  if (Rudir().callState != csIdle) return "the phone is not idle";
  for (uint8_t h = 1; h <= kHandsets; ++h)
    if (Mode(h) != HandsetMode::kIdle || !handsets[h].hasIdle) return "a handset is not idle";
  // The logs are cleared so that a test sees only what happens after start-up.
  handsets.ClearHistory();
  station.received.clear();
  ForgetSkype();
  view.statusTexts.clear();
  view.icons.clear();
  view.dialog.clear();
  return "";
}

bool PhoneWorld::AllRinging() const {
  for (uint8_t h = 1; h <= kHandsets; ++h)
    if (Mode(h) != HandsetMode::kRinging) return false;
  return true;
}

bool PhoneWorld::NoneRinging() const { return handsets.InMode(HandsetMode::kRinging).empty(); }

Lines PhoneWorld::CommandsStarting(const std::string& prefix) const {
  Lines out;
  for (const std::string& c : skype.Commands())
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  return out;
}

bool PhoneWorld::Received(const std::string& command) const {
  const Lines all = skype.Commands();
  return std::find(all.begin(), all.end(), command) != all.end();
}

std::string PhoneWorld::CallStatus(int32_t id) {
  const sim::SkypeCall* call = skype.FindCall(id);
  return call == nullptr ? "(no call)" : call->status;
}

int32_t ScenarioTest::RingIn(const std::string& from, const std::string& dispname) {
  const int32_t id = skype.IncomingCall(from, dispname);
  // RunUntil uses its default 10000 ms, and only handset 1's caller display is checked.
  EXPECT_TRUE(RunUntil([this] { return !handsets.InMode(HandsetMode::kRinging).empty() && handsets[1].hasIdentity; }))
      << "the handsets did not ring with the caller shown";
  return id;
}

void ScenarioTest::Answer(uint8_t h, int32_t call) {
  ASSERT_TRUE(handsets.PressTalk(h));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(call) == "INPROGRESS" && Mode(h) == HandsetMode::kConnected; }));
}

void ScenarioTest::TakeLine(uint8_t h) {
  ASSERT_TRUE(handsets.OffHook(h));
  ASSERT_TRUE(RunUntil([&] { return Mode(h) == HandsetMode::kConnected && handsets[h].hasCallStatus; }));
  ASSERT_EQ(handsets[h].callStatus, sim::CallStatusPair(1, 0)) << "dial tone";
}

int32_t ScenarioTest::DialOut(uint8_t h, const std::string& keys) {
  const int32_t before = skype.lastPlacedCall();
  EXPECT_TRUE(handsets.Dial(h, keys));
  // Skype's answers naming the call are all taken from the queue.
  RunUntil([&] { return skype.lastPlacedCall() != before && Rudir().callState == csRouting && QueuedRudirEvents() == 0; },
           2000);
  // Returns 0 when Skype placed no call during the wait.
  return skype.lastPlacedCall() != before ? skype.lastPlacedCall() : 0;
}

void ScenarioTest::ExpectTheNextCallRings(const std::function<bool()>& idle) {
  // Clearing scripts and history means earlier scripted answers cannot shape this call.
  skype.ClearScripts();
  handsets.ClearHistory();
  const int32_t next = skype.IncomingCall("+4930999888");
  EXPECT_TRUE(RunUntil([this] { return AllRinging(); }, 1000)) << "the next call does not ring";
  EXPECT_EQ(CallStatus(next), "RINGING");
  skype.RemoteHangUp(next);
  // The caller's idle predicate decides what counts as idle after the remote hang-up.
  EXPECT_TRUE(RunUntil([&] { return NoneRinging() && idle(); }, 1000));
}

}  // namespace kt_scenario
