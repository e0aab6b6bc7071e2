// The fixed conversations with Skype, against the Skype model on the fake
// bus, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rudir/bridge.h"
#include "rudir/rudir.h"
#include "skype/commands.h"
#include "skype/contacts.h"
#include "skype/status.h"
#include "skype/transport.h"
#include "skype/voicemails.h"
#include "tests/skype/skype_fixture.h"

using kt_test::SkypeClientTest;

namespace {

using Strings = std::vector<std::string>;

Strings VoicemailQueries(int32_t id) {
  const std::string head = "GET VOICEMAIL " + std::to_string(id) + " ";
  return {head + "STATUS", head + "TIMESTAMP", head + "DURATION", head + "PARTNER_HANDLE", head + "PARTNER_DISPNAME"};
}

Strings UserQueries(const Strings& handles) {
  Strings out;
  for (const char* property : {" ONLINESTATUS", " DISPLAYNAME", " FULLNAME"})
    for (const std::string& h : handles) out.push_back("GET USER " + h + property);
  return out;
}

Strings Join(std::initializer_list<Strings> parts) {
  Strings out;
  for (const Strings& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

uint32_t TickOf(const sim::SkypeModel& model, const std::string& command) {
  for (const sim::SkypeLogEntry& e : model.log())
    if (e.kind == sim::SkypeLogEntry::kCommand && e.text == command) return e.tick;
  ADD_FAILURE() << "never sent: " << command;
  return 0;
}

class StartupTest : public SkypeClientTest {
 protected:
  StartupTest() {
    model.SetRinger("USB Audio Device");
    model.AddContact("alice", "Alice Liddell", "ONLINE");
    model.AddContact("bob", "Bob Builder", "OFFLINE");
    model.AddContact("+15551234", "", "SKYPEOUT");
    firstVoicemail = model.AddVoicemail("carol", "Carol", 30, "UNPLAYED");
    secondVoicemail = model.AddVoicemail("+4930123", "", 12, "PLAYED");
  }
  int32_t firstVoicemail = 0;
  int32_t secondVoicemail = 0;
};

TEST_F(StartupTest, AttachRunsTheQueriesInOrder) {
  Rudir().skypeLink = slNotAttached;
  SkypeDiscover(MainWindow());
  ASSERT_EQ(SkypeLink().attachStatus, asAttached);
  const uint32_t attachedAt = platform.clock.TickCount();
  platform.loop.RunFor(5000);

  // The list as it stood after the list reply: SkypeOut first, then the
  // two still offline; the status replies re-order the live list meanwhile.
  const Strings listOrder = {"+15551234", "alice", "bob"};
  EXPECT_EQ(model.Commands(),
            Join({{"NAME Tarnidesk", "PROTOCOL 2", "GET RINGER", "SET RINGER", "GET CONNSTATUS", "GET USERSTATUS",
                   "SEARCH VOICEMAILS"},
                  VoicemailQueries(firstVoicemail),
                  VoicemailQueries(secondVoicemail),
                  {"SEARCH FRIENDS"},
                  UserQueries(listOrder),
                  {"SET AUTOAWAY OFF", "GET SKYPEVERSION", "SET AUDIO_IN Korvale KT6100",
                   "SET AUDIO_OUT Korvale KT6100"}}));
  // Skype answers inside each send, so only the two pauses take time.
  EXPECT_EQ(TickOf(model, "NAME Tarnidesk") - attachedAt, 500u);
  EXPECT_EQ(TickOf(model, "SEARCH FRIENDS") - attachedAt, 1500u);
  EXPECT_EQ(TickOf(model, "SET AUTOAWAY OFF") - attachedAt, 2000u);

  // What the answers filled in.
  EXPECT_EQ(ContactOrder(), (Strings{"alice", "+15551234", "bob"}));
  EXPECT_STREQ(Contacts().head->fullName, "Alice Liddell");
  EXPECT_EQ(SkypeStatus().userStatus, osOnline);
  EXPECT_EQ(SkypeStatus().connStatus, cnOnline);
  EXPECT_STREQ(SkypeStatus().version, "2.5.0.130");
  ASSERT_EQ(Voicemails().count, 2);
  EXPECT_EQ(Voicemails().unplayedCount, 1);
  const VoicemailEntry* vm = VoicemailFind(firstVoicemail);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->partnerHandle, "carol");
  EXPECT_EQ(vm->partnerName, "Carol");
  EXPECT_EQ(vm->duration, 30);
  EXPECT_NE(vm->timestamp, 0u);
  EXPECT_EQ(Awaited().voicemailsAwaited, 2);
  EXPECT_EQ(Awaited().friendsAwaited, 2);
  EXPECT_EQ(view.statusTexts.back(), "KT6100 Base not connected");  // the timer refreshed it afterwards
}

// A new account has no contacts yet: Skype's empty list is an answer, and
// the rest of the start-up (auto-away, version, the base's audio) still runs.
TEST_F(StartupTest, AnEmptyContactListEndsNoStartUp) {
  for (const char* handle : {"alice", "bob", "+15551234"}) model.RemoveContact(handle);
  Connect();
  const uint32_t started = platform.clock.TickCount();
  StartupQueries();
  const Strings commands = model.Commands();
  for (const char* command : {"SET AUTOAWAY OFF", "GET SKYPEVERSION", "SET AUDIO_IN Korvale KT6100"})
    EXPECT_EQ(std::count(commands.begin(), commands.end(), command), 1) << command;
  EXPECT_EQ(Contacts().count, 0);
  EXPECT_EQ(Awaited().friendsAwaited, 2);
  // No wait runs out for a list that came: only the pauses take time.
  EXPECT_LT(platform.clock.TickCount() - started, 4000u);
}

TEST_F(StartupTest, AutoAwayFollowsTheMenuItem) {
  Connect();
  SetAutoAwayOffChecked(false);
  EXPECT_EQ(StartupQueries(), 0);
  const Strings commands = model.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "SET AUTOAWAY ON"), 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "SET AUTOAWAY OFF"), 0);
}

TEST_F(StartupTest, NothingGoesOutWhileUnattached) {
  EXPECT_EQ(StartupQueries(), 1);
  EXPECT_TRUE(model.Commands().empty());
  EXPECT_EQ(platform.clock.now(), 0u);
}

TEST_F(StartupTest, ALogOutMidwayEndsTheSequence) {
  Connect();
  model.OnCommand([this](const std::string& command) {
    if (command == "SEARCH VOICEMAILS") model.LogOut();
  });
  EXPECT_EQ(StartupQueries(), 1);
  EXPECT_EQ(model.Commands(), (Strings{"NAME Tarnidesk", "PROTOCOL 2", "GET RINGER", "SET RINGER",
                                       "GET CONNSTATUS", "GET USERSTATUS", "SEARCH VOICEMAILS"}));
  EXPECT_EQ(Awaited().friendsAwaited, 0);
  EXPECT_EQ(Voicemails().count, 0);
}

TEST_F(StartupTest, AVoicemailDeletedMidwayLeavesTheOthersQueried) {
  Connect();
  model.OnCommand([this](const std::string& command) {
    if (command == VoicemailQueries(firstVoicemail)[1]) model.DeleteVoicemail(firstVoicemail);
  });
  EXPECT_EQ(StartupQueries(), 0);
  const Strings commands = model.Commands();
  const Strings second = VoicemailQueries(secondVoicemail);
  const auto at = std::search(commands.begin(), commands.end(), second.begin(), second.end());
  EXPECT_NE(at, commands.end());
  EXPECT_EQ(VoicemailFind(firstVoicemail), nullptr);
  EXPECT_NE(VoicemailFind(secondVoicemail), nullptr);
  TakeEvents();  // Skype's errors about the deleted one
}

TEST_F(SkypeClientTest, WithoutListsBothWaitsRunOutAndTheSequenceStops) {
  model.SetSilentFor("SEARCH FRIENDS");
  Connect();
  const uint64_t start = platform.clock.now();
  EXPECT_EQ(StartupQueries(), 1);
  // 4 s for the voicemails, 1 s of pause, 4 s for the contacts.
  EXPECT_EQ(platform.clock.now() - start, 9000u);
  EXPECT_EQ(model.Commands().back(), "SEARCH FRIENDS");
  EXPECT_EQ(Awaited().voicemailsAwaited, 1);
  EXPECT_EQ(Awaited().friendsAwaited, 1);
}

// An account with neither: the empty voicemail reply is no list (its wait
// runs out), the empty contact list is one, and the sequence goes on.
TEST_F(SkypeClientTest, AnEmptyAccountRunsTheWholeSequence) {
  Connect();
  const uint64_t start = platform.clock.now();
  EXPECT_EQ(StartupQueries(), 0);
  // 4 s for the voicemails, then the two pauses.
  EXPECT_EQ(platform.clock.now() - start, 5500u);
  EXPECT_EQ(model.Commands().back(), "SET AUDIO_OUT Korvale KT6100");
  EXPECT_EQ(Awaited().voicemailsAwaited, 1);
  EXPECT_EQ(Awaited().friendsAwaited, 2);
}

TEST_F(SkypeClientTest, HandlesAreAskedForWhole) {
  const std::string longHandle(120, 'k');
  model.AddContact(longHandle);
  Connect();
  EXPECT_EQ(StartupQueries(), 0);
  const Strings commands = model.Commands();
  for (const std::string& query : UserQueries({longHandle}))
    EXPECT_EQ(std::count(commands.begin(), commands.end(), query), 1) << query;
}

// ---- call commands ----

class CallCommandTest : public SkypeClientTest {
 protected:
  CallCommandTest() {
    Connect();
    call = model.IncomingCall("alice");
    TakeEvents();  // the ring, for the bridge
    model.ClearLog();
  }
  int32_t call = 0;
};

TEST_F(CallCommandTest, ConfirmedCommands) {
  EXPECT_EQ(CallCommand(caAnswer, call), 0);
  EXPECT_EQ(model.FindCall(call)->status, "INPROGRESS");
  EXPECT_EQ(CallCommand(caHold, call), 0);
  EXPECT_EQ(model.FindCall(call)->status, "LOCALHOLD");
  EXPECT_EQ(CallCommand(caAnswer, call), 0);
  EXPECT_EQ(CallCommand(caFinish, call), 0);
  EXPECT_EQ(model.FindCall(call)->status, "FINISHED");

  const std::string id = std::to_string(call);
  EXPECT_EQ(model.Commands(), (Strings{"SET CALL " + id + " STATUS INPROGRESS", "SET CALL " + id + " STATUS ONHOLD",
                                       "SET CALL " + id + " STATUS INPROGRESS", "SET CALL " + id + " STATUS FINISHED"}));
  // The confirmations were used up by the waits; nothing took time.
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_EQ(platform.clock.now(), 0u);
  EXPECT_FALSE(CallConfirmationAwaited());
}

TEST_F(CallCommandTest, RejectingARingingCall) {
  EXPECT_EQ(CallCommand(caFinish, call), 0);
  EXPECT_EQ(model.FindCall(call)->status, "REFUSED");
}

TEST_F(CallCommandTest, SkypesErrorIsReported) {
  EXPECT_EQ(CallCommand(caHold, call), 2);  // a ringing call cannot be held
  EXPECT_EQ(CallCommand(caFinish, 4242), 2);
  EXPECT_FALSE(CallConfirmationAwaited());
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(CallCommandTest, NoConfirmationWithinFourSeconds) {
  model.SetSilentFor("SET CALL");
  // Meanwhile another call comes in: its text goes on to the bridge.
  platform.loop.At(1000, [this] { model.IncomingCall("eve"); });
  EXPECT_EQ(CallCommand(caAnswer, call), 1);
  EXPECT_EQ(platform.clock.now(), 4000u);
  EXPECT_FALSE(CallConfirmationAwaited());
  EXPECT_EQ(TakeEvents().size(), 1u);
  // The confirmation that comes late is no news for the bridge.
  model.SetCallStatus(call, "INPROGRESS");
  EXPECT_TRUE(TakeEvents().empty());
  model.SetCallStatus(call, "INPROGRESS");
  EXPECT_EQ(TakeEvents().size(), 1u);
}

TEST_F(CallCommandTest, NestedCommandsAwaitTheirOwnConfirmations) {
  const int32_t other = model.IncomingCall("eve");
  TakeEvents();
  ASSERT_EQ(CallCommand(caAnswer, call), 0);
  model.SetSilentFor("SET CALL " + std::to_string(call));
  // Inside the hold's wait, another call is finished: its confirmation
  // ends its own wait at once, and the hold still waits for its own.
  int inner = -1;
  uint64_t innerEnded = 0;
  platform.loop.At(500, [&] {
    inner = CallCommand(caFinish, other);
    innerEnded = platform.clock.now();
  });
  platform.loop.At(1000, [this] { model.SetCallStatus(call, "LOCALHOLD"); });
  EXPECT_EQ(CallCommand(caHold, call), 0);
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(innerEnded, 500u);
  EXPECT_EQ(platform.clock.now(), 1000u);
  EXPECT_EQ(model.FindCall(other)->status, "REFUSED");
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(CallCommandTest, ErrorGoesToTheCommandBeingSent) {
  model.SetSilentFor("SET CALL " + std::to_string(call));
  int inner = -1;
  // A hold of a ringing call is refused inside its own send; the outer
  // command still waits.
  const int32_t other = model.IncomingCall("eve");
  TakeEvents();
  platform.loop.At(200, [&] { inner = CallCommand(caHold, other); });
  EXPECT_EQ(CallCommand(caAnswer, call), 1);
  EXPECT_EQ(inner, 2);
}

TEST_F(CallCommandTest, ALateErrorAnswersTheOldestCommandStillUnanswered) {
  ASSERT_EQ(CallCommand(caAnswer, call), 0);
  model.SetSilentFor("SET CALL");
  // Skype is slow: the first hold gets no answer in time...
  EXPECT_EQ(CallCommand(caHold, call), 1);
  // ...and its error comes while the next command waits: that one waits on
  // and takes its own confirmation.
  platform.loop.At(platform.clock.now() + 500, [this] { model.Notify("ERROR 24 Cannot hold this call"); });
  platform.loop.At(platform.clock.now() + 1000,
                   [this] { model.Notify("CALL " + std::to_string(call) + " STATUS INPROGRESS"); });
  const uint64_t start = platform.clock.now();
  EXPECT_EQ(CallCommand(caAnswer, call), 0);
  EXPECT_EQ(platform.clock.now() - start, 1000u);
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(CallCommandTest, AWaitEndsWhenTheCallInHandChanges) {
  model.SetSilentFor("SET CALL");
  Rudir().callState = csAlerting;
  Rudir().callId = call;
  const CallInHand hand = TakeCallInHand();
  platform.loop.At(300, [] { Rudir().callState = csIdle; });
  EXPECT_EQ(CallCommand(caAnswer, call, &hand), 1);
  EXPECT_EQ(platform.clock.now(), 300u);
}

TEST_F(SkypeClientTest, WaitsNestOnlySoDeep) {
  int deepest = 0;
  std::function<void()> nest = [&] {
    deepest = std::max(deepest, WaitDepth());
    platform.loop.At(platform.clock.now() + 10, nest);
    WaitUntil("nest", 1000, [] { return false; });
  };
  platform.loop.At(10, nest);
  EXPECT_EQ(WaitUntil("outer", 200, [] { return false; }), 1);
  EXPECT_EQ(deepest, kMaxWaitDepth);
  EXPECT_EQ(DeepestWait(), kMaxWaitDepth);
  EXPECT_EQ(WaitDepth(), 0);
}

TEST_F(CallCommandTest, NotSentStillWaits) {
  Rudir().skypeLink = slNotAttached;
  EXPECT_EQ(CallCommand(caFinish, call), 1);
  EXPECT_EQ(platform.clock.now(), 4000u);
  EXPECT_TRUE(model.Commands().empty());
}

TEST_F(CallCommandTest, UnknownActionSendsNothing) {
  EXPECT_EQ(CallCommand(3, call), 255);
  EXPECT_EQ(CallCommand(255, call), 255);
  EXPECT_TRUE(model.Commands().empty());
  EXPECT_FALSE(CallConfirmationAwaited());
}

// ---- placing and identifying calls ----

TEST_F(SkypeClientTest, PlaceCallSendsTheTargetWhole) {
  Connect();
  auto place = [](const std::string& target) {
    PlaceCall(static_cast<uint8_t>(target.size()), reinterpret_cast<const uint8_t*>(target.data()));
  };
  place("5551234");
  const std::string longTarget(200, 'w');
  place(longTarget);
  place(std::string("alice\0bob", 9));  // cannot go whole: not at all
  PlaceCall(3, nullptr);
  place("");
  EXPECT_EQ(model.Commands(), (Strings{"CALL 5551234", "CALL " + longTarget, "CALL "}));
  EXPECT_EQ(model.FindCall(model.lastPlacedCall())->pstnNumber, "5551234");
  TakeEvents();

  SkypeLink().attachStatus = asRefused;
  model.ClearLog();
  place("5551234");
  EXPECT_TRUE(model.Commands().empty());
}

TEST_F(SkypeClientTest, QueryCallTypeStartsTheIdentification) {
  Connect();
  const int32_t call = model.IncomingCall("alice");
  TakeEvents();
  model.ClearLog();
  CallerId().flags = ciStamped;
  CallerId().numberLength = 3;
  std::strcpy(CallerId().number, "123");

  EXPECT_EQ(QueryCallType(call), 0);
  EXPECT_EQ(Rudir().identifyCallId, call);
  EXPECT_EQ(CallerId().flags, 0);
  EXPECT_EQ(CallerId().numberLength, 0);
  EXPECT_STREQ(CallerId().number, "");
  EXPECT_EQ(model.Commands(), Strings{"GET CALL " + std::to_string(call) + " TYPE"});
  EXPECT_EQ(TakeEvents(), Strings{"18 " + std::to_string(call) + " TYPE INCOMING_P2P"});

  Rudir().skypeLink = slNotAttached;
  EXPECT_EQ(QueryCallType(call), 1);
}

}  // namespace
