// The simulation itself: runs replay exactly, and shortening keeps what a
// failure needs.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/simulation/simulation.h"

namespace {

using kt_sim::Event;

// EventsOf must be a pure function of its seed: the same seed gives an equal list and another seed
// a different one. Playing the list again with a trace must end on the same fingerprint, so
// recording the trace leaves the run unchanged.
TEST(Simulation, ASeedReplaysExactly) {
  const std::vector<Event> events = kt_sim::EventsOf(7);
  // This is an ASSERT rather than an EXPECT: if one seed gave two different lists, the replay
  // checks below would compare unrelated runs, so the test stops here.
  ASSERT_EQ(events, kt_sim::EventsOf(7));
  EXPECT_NE(events, kt_sim::EventsOf(8));
  const kt_sim::Outcome first = kt_sim::Play(events);
  // The second argument turns on the trace, which is checked below to be non-empty; the run itself
  // should not change, and the equal fingerprints confirm it.
  const kt_sim::Outcome again = kt_sim::Play(events, true);
  EXPECT_EQ(first.fingerprint, again.fingerprint);
  EXPECT_FALSE(again.trace.empty());
  // gtest evaluates a streamed message only when the expectation fails, so front() is reached only
  // when there are violations to read.
  EXPECT_FALSE(first.failed()) << first.violations.front().what;
}

// Shorten gets a long event list and a predicate that says whether a list still fails. It must
// return only the events the failure needs. Here the predicate needs two incoming calls before a
// log-out, so the shortest list is call, call, log-out.
TEST(Simulation, ShorteningKeepsTheEventsAFailureNeeds) {
  // A made-up failure: two incoming calls and a log-out, in that order.
  auto fails = [](const std::vector<Event>& e) {
    // calls counts incoming calls anywhere in the list, and logout is the first log-out. The
    // predicate holds only when at least two calls come before that log-out. For example, [call,
    // logout, call] gives calls = 2 but only one call before the log-out, so it returns false.
    auto calls = std::count_if(e.begin(), e.end(), [](const Event& x) { return x.kind == kt_sim::evIncomingCall; });
    auto logout = std::find_if(e.begin(), e.end(), [](const Event& x) { return x.kind == kt_sim::evLogOut; });
    // calls >= 2 is implied by the count before the log-out. It only skips that second scan when
    // the whole list has too few calls.
    return calls >= 2 && logout != e.end() &&
           std::count_if(e.begin(), logout, [](const Event& x) { return x.kind == kt_sim::evIncomingCall; }) >= 2;
  };
  // The first seed from 11 on whose events show it.
  uint64_t seed = 11;
  while (!fails(kt_sim::EventsOf(seed, {.events = 200}))) ++seed;
  // The list is generated again from the seed that was found, with the same options. This relies
  // on EventsOf being deterministic, as the first test checks.
  const std::vector<Event> events = kt_sim::EventsOf(seed, {.events = 200});
  // Shorten keeps a sub-list for which fails still returns true. The checks below need its result
  // to be exactly the three events the predicate needs, in order.
  const std::vector<Event> fewer = kt_sim::Shorten(events, fails);
  // This ASSERT guards the indexing of fewer[0..2] below.
  ASSERT_EQ(fewer.size(), 3u);
  EXPECT_EQ(fewer[0].kind, kt_sim::evIncomingCall);
  EXPECT_EQ(fewer[1].kind, kt_sim::evIncomingCall);
  EXPECT_EQ(fewer[2].kind, kt_sim::evLogOut);
}

// Every invariant can fail: a fault planted between the phone and its
// peers is reported by the invariant that watches for it, and the same
// run without the fault breaks none.
TEST(Simulation, EachPlantedFaultIsReportedByItsInvariant) {
  using kt_sim::Fault;
  // Each run is a fixed list of events given in rising first field, and several cases below share
  // it. They must stay alive through the loop, because Case holds its run by reference.
  const std::vector<Event> call = {{1000, kt_sim::evIncomingCall, 0, 0},
                                   {3000, kt_sim::evCallerHangsUp, 0, 0},
                                   {15000, kt_sim::evContactStatus, 0, 0}};
  const std::vector<Event> answered = {{1000, kt_sim::evIncomingCall, 0, 0},
                                       {2000, kt_sim::evTalk, 0, 0},
                                       {4000, kt_sim::evOnHook, 0, 0},
                                       {20000, kt_sim::evContactStatus, 0, 0}};
  const std::vector<Event> atThePc = {{1000, kt_sim::evIncomingCall, 0, 0},
                                      {2000, kt_sim::evAnsweredAtThePc, 0, 0},
                                      {4000, kt_sim::evCallerHangsUp, 0, 0},
                                      {20000, kt_sim::evContactStatus, 0, 0}};
  const std::vector<Event> quiet = {{1000, kt_sim::evContactStatus, 0, 0}, {10000, kt_sim::evContactStatus, 1, 1}};
  const std::vector<Event> dialled = {{1000, kt_sim::evOffHook, 0, 0},
                                      {2000, kt_sim::evDialNumber, 0, 0},
                                      {14000, kt_sim::evOnHook, 0, 0},
                                      {20000, kt_sim::evContactStatus, 0, 0}};

  // Case keeps a reference to one of the runs above. The runs are locals of this test declared
  // before cases, so they outlive every use.
  struct Case {
    Fault fault;
    const std::vector<Event>& events;
    // reported is matched as a prefix of a violation's text, not the whole text, so the violation
    // may add details after the invariant's name.
    const char* reported;
  };
  // kHoldTheLoop appears in three rows, one for each invariant it must break. Each row plays its
  // own run, so each of the three reports has to appear when the fault is planted.
  const Case cases[] = {
      {Fault::kDropRingRelease, call, "no stray ringing"},
      // All of it inside one step that a 9 s wait holds.
      {Fault::kLateRingRelease, call, "no stray ringing"},
      {Fault::kDropRingRequests, quiet, "the next call rings every handset"},
      {Fault::kSwallowFinish, answered, "no forgotten call"},
      {Fault::kDeafToCallEnds, atThePc, "idle within 5 s"},
      {Fault::kConnectWrongHandset, answered, "unexpected primitive to the station"},
      {Fault::kGarbleCommand, call, "malformed text to Skype"},
      {Fault::kGarblePrimitive, call, "malformed primitive to the station"},
      {Fault::kWaitInsideItself, quiet, "bounded nesting (waits)"},
      {Fault::kEchoingPeer, quiet, "bounded nesting (sends)"},
      {Fault::kHoldTheLoop, quiet, "every event plays"},
      {Fault::kHoldTheLoop, quiet, "bounded step"},
      {Fault::kHoldTheLoop, quiet, "bounded hold"},
      {Fault::kSwallowDial, dialled, "a dialled number calls or fails"},
  };
  // For each case the run without the fault must report nothing. The same run with the fault
  // planted must report, among any other violations, the one this row names.
  for (const Case& c : cases) {
    // SCOPED_TRACE adds the fault's name to every failure raised in this iteration, so rows that
    // share a run can be told apart.
    SCOPED_TRACE(kt_sim::FaultName(c.fault));
    const kt_sim::Outcome clean = kt_sim::Play(c.events);
    EXPECT_FALSE(clean.failed()) << clean.violations.front().what;
    // The second argument is false, so no trace is kept; the third plants the fault.
    const kt_sim::Outcome planted = kt_sim::Play(c.events, false, c.fault);
    std::string reported;
    // All the violations are gathered, one per line, only to show them if the expected one is
    // missing.
    for (const kt_sim::Violation& v : planted.violations) reported += "\n  " + v.what;
    // rfind starting at position 0 can only match at index 0, so this test means "what begins with
    // c.reported".
    EXPECT_TRUE(std::any_of(planted.violations.begin(), planted.violations.end(),
                            [&c](const kt_sim::Violation& v) { return v.what.rfind(c.reported, 0) == 0; }))
        << "expected \"" << c.reported << "\", got:" << reported;
  }
}

// What the limits turn away is counted: sends refused at the send limit,
// handlers run where no wait can start.
TEST(Simulation, WhatTheNestingLimitsTurnAwayIsCounted) {
  // A run with one contact-status event and no calls, so any send turned away and any handler run
  // at the wait limit comes from the planted fault alone.
  const std::vector<Event> quiet = {{10000, kt_sim::evContactStatus, 0, 0}};
  const kt_sim::Outcome clean = kt_sim::Play(quiet);
  EXPECT_EQ(clean.sendsTurnedAway, 0u);
  EXPECT_EQ(clean.handlersAtWaitLimit, 0u);
  // With kEchoingPeer, exactly one send is refused at the send limit, not zero and not one per
  // echo.
  EXPECT_EQ(kt_sim::Play(quiet, false, kt_sim::Fault::kEchoingPeer).sendsTurnedAway, 1u);
  const kt_sim::Outcome waits = kt_sim::Play(quiet, false, kt_sim::Fault::kWaitInsideItself);
  // Here only "some" is required: at least one handler ran at the wait limit. The recorded deepest
  // nesting must also be exactly 6.
  EXPECT_GT(waits.handlersAtWaitLimit, 0u);
  EXPECT_EQ(waits.deepestWait, 6);
}

// Runs the campaigns found breaking an invariant, shortened to the events
// they need (simulate prints them so), that no scenario road reproduces as
// exactly.
TEST(Simulation, RunsThatOnceBrokeAnInvariantKeepThemNow) {
  // Found pairs an event list with its description. The description is printed only when that
  // list's replay reports a violation.
  struct Found {
    const char* what;
    std::vector<Event> events;
  };
  // Each list was found breaking an invariant and shortened to the events it needs. Every one must
  // now play with no violation.
  const Found found[] = {
      {"a handset off hook again across a quick replug: the phone dialling, the handset idle",
       {{58989, kt_sim::evTalk, 26415, 3335328},
        {65758, kt_sim::evUnplug, 1508, 797391},
        {65795, kt_sim::evPlug, 53740, 1096941},
        {65800, kt_sim::evTalk, 37967, 116413}}},
      {"two recalls and the call's end queued behind holds and resumes that Skype never confirms: idle after 7.6 s",
       {{16402, kt_sim::evTalk, 27288, 5103753},
        {20684, kt_sim::evDialNumber, 4521, 5488647},
        {22090, kt_sim::evFarEndAnswers, 32332, 15497042},
        {30077, kt_sim::evConfirmations, 14175, 1478502},
        {33470, kt_sim::evRecall, 9514, 2239876},
        {33486, kt_sim::evRecall, 61510, 10954615},
        {33494, kt_sim::evCallerHangsUp, 1099, 14507833},
        {34012, kt_sim::evUnplug, 46845, 2370759},
        {43010, kt_sim::evCallerHangsUp, 36837, 16001775}}},
      {"the same with a waiting call",
       {{53861, kt_sim::evIncomingCall, 35124, 4479330},
        {59349, kt_sim::evOffHook, 40243, 8281037},
        {64710, kt_sim::evIncomingCall, 59575, 3487871},
        {64710, kt_sim::evConfirmations, 52178, 13915912},
        {67932, kt_sim::evRecall, 4279, 14075124},
        {67999, kt_sim::evCallerHangsUp, 48408, 12704181},
        {70406, kt_sim::evUnplug, 51067, 12274453},
        {70416, kt_sim::evCallerHangsUp, 41435, 9884801}}},
      {"a voicemail's error taken for the refusal of a call dialled meanwhile, later taken for a PC call",
       {{13714, kt_sim::evTalk, 25877, 12707282},
        {31103, kt_sim::evFeature, 22504, 5748856},
        {31142, kt_sim::evDialHandle, 8345, 14936492},
        {31161, kt_sim::evFarEndAnswers, 45509, 3267230},
        {31430, kt_sim::evOnHook, 23928, 10094470},
        {33775, kt_sim::evUnplug, 54610, 7396767},
        {67913, kt_sim::evPlug, 34924, 874207},
        {74175, kt_sim::evFeature, 65444, 2848346}}},
      {"the base lost and back while a call rang and a handset was still engaged from the call before: the "
       "ring went on after the phone let the call go",
       {{92156, kt_sim::evIncomingCall, 41012, 9914659},
        {100309, kt_sim::evCallerHangsUp, 18043, 6260398},
        {100315, kt_sim::evTalk, 65478, 10829188},
        {100365, kt_sim::evIncomingCall, 11940, 3307265},
        {100384, kt_sim::evUnplug, 48035, 872459},
        {100439, kt_sim::evTalk, 24060, 6549206}}},
      {"another handset's end-call request while a number went out: the number's call, named later, was taken "
       "for a waiting call and then lost on a recall",
       {{9254, kt_sim::evIncomingCall, 56839, 9914237},
        {13392, kt_sim::evOffHook, 45433, 7264093},
        {15706, kt_sim::evRecall, 2657, 3115123},
        {21004, kt_sim::evFeature, 6872, 5509527},
        {21019, kt_sim::evDialNumber, 29291, 11873887},
        {21156, kt_sim::evFarEndAnswers, 7191, 3332574},
        {21207, kt_sim::evTalk, 38289, 5469497},
        {22511, kt_sim::evRecall, 47116, 4560024},
        {28980, kt_sim::evDialNumber, 54433, 12702369}}},
      {"the held call taken at the PC while a number went out was taken for the number's call going in "
       "progress; the number's call, named later, was then lost on a recall",
       {{230597, kt_sim::evConfirmations, 21819, 4565363},
        {237137, kt_sim::evIncomingCall, 49416, 5611224},
        {239072, kt_sim::evOffHook, 5465, 14409802},
        {252969, kt_sim::evRecall, 40300, 14070415},
        {257414, kt_sim::evAnsweredAtThePc, 11283, 4916124},
        {257463, kt_sim::evRecall, 4314, 1527518},
        {257467, kt_sim::evDialNumber, 59241, 8209223},
        {260439, kt_sim::evFarEndAnswers, 17145, 5792914},
        {267642, kt_sim::evRecall, 39228, 14287043},
        {274585, kt_sim::evTalk, 55268, 10175852}}},
      {"a call that rang while a handset was still engaged from the call before, then missed: the handset was "
       "released and the ring went on",
       {{6181, kt_sim::evConfirmations, 61729, 10318131},
        {16086, kt_sim::evIncomingCall, 7995, 3238105},
        {17814, kt_sim::evTalk, 30975, 3228365},
        {20925, kt_sim::evAnsweredAtThePc, 42300, 7446702},
        {66140, kt_sim::evFeature, 31735, 9043897},
        {66143, kt_sim::evIncomingCall, 56025, 11597977},
        {66143, kt_sim::evCallerHangsUp, 39053, 15679394},
        {66155, kt_sim::evUnplug, 651, 16615484}}},
      {"a call refused on a handset and given up left its ring-again timer running: the next call rang twice",
       {{94301, kt_sim::evIncomingCall, 35348, 15342051},
        {101196, kt_sim::evReject, 22157, 16503682},
        {101240, kt_sim::evCallerHangsUp, 6946, 12651273},
        {105141, kt_sim::evIncomingCall, 15596, 2081795}}},
      {"the late error of a finish, told while the next call's answer waited, was taken for Skype refusing that "
       "answer: the handset was let go and the call, then in progress, taken for the PC's",
       {{11794, kt_sim::evIncomingCall, 55111, 4674687},
        {15216, kt_sim::evTalk, 38879, 10584143},
        {18386, kt_sim::evIncomingCall, 42186, 14451577},
        {24447, kt_sim::evConfirmations, 37051, 9762811},
        {27746, kt_sim::evOnHook, 32996, 15425463},
        {28374, kt_sim::evCallerHangsUp, 32158, 11563913},
        {31276, kt_sim::evOffHook, 20529, 7261063},
        {44885, kt_sim::evUnplug, 24542, 7022285},
        {48063, kt_sim::evPlug, 61689, 12388237},
        {56072, kt_sim::evIncomingCall, 49689, 8807197}}},
      {"the same with the error of a call turned away because another rang",
       {{6187, kt_sim::evConfirmations, 64546, 1007931},
        {16529, kt_sim::evIncomingCall, 43895, 6855723},
        {20018, kt_sim::evIncomingCall, 8122, 12912244},
        {20154, kt_sim::evIncomingCall, 2405, 4905505},
        {20155, kt_sim::evIncomingCall, 49327, 5608417},
        {21853, kt_sim::evCallerHangsUp, 18327, 258740},
        {22183, kt_sim::evTalk, 2087, 9894378},
        {42848, kt_sim::evUnplug, 52610, 7572},
        {77005, kt_sim::evPlug, 33102, 4967395},
        {87338, kt_sim::evFeature, 17101, 5884313}}},
      {"a call placed at the PC during a handset's call was taken for a waiting call, and rang the handsets "
       "once it had failed",
       {{33883, kt_sim::evIncomingCall, 738, 5791584},
        {35497, kt_sim::evTalk, 38975, 10730141},
        {35522, kt_sim::evPcPlacesCall, 32679, 9436530},
        {51576, kt_sim::evFarEndFails, 26568, 15530361}}},
      {"the same, given up at the PC",
       {{46, kt_sim::evIncomingCall, 9492, 2893027},
        {3981, kt_sim::evTalk, 35529, 2926456},
        {4041, kt_sim::evPcPlacesCall, 23814, 1106291},
        {4489, kt_sim::evPcEndsCall, 35287, 12502761}}},
      {"the late error of a finish for a call turned away was taken for Skype refusing the number dialled after "
       "it: the user hung up, and the call rang on at the callee, taken for the PC's",
       {{72966, kt_sim::evConfirmations, 28913, 3059511},
        {74822, kt_sim::evOffHook, 27343, 9017989},
        {76260, kt_sim::evIncomingCall, 14164, 410073},
        {80933, kt_sim::evDialHandle, 25908, 9471804}}},
      {"a number whose line went with the base before Skype named its call was taken for the PC's call and rang "
       "on at the callee",
       {{88758, kt_sim::evTalk, 51967, 11079281},
        {88763, kt_sim::evConfirmations, 57422, 255616},
        {88780, kt_sim::evDialNumber, 52919, 8859860},
        {88874, kt_sim::evUnplug, 49626, 44956}}},
      {"a contact's details page asked of a slow Skype: its ten questions, each waiting for a reply, held the loop "
       "24 s, as they may",
       {{40804, kt_sim::evFeature, 21609, 16132917},
        {84073, kt_sim::evFeature, 30306, 6245237},
        {84127, kt_sim::evConfirmations, 60328, 2539491}}},
      {"the same with a question Skype did not take: its wait ran the full 8 s",
       {{1538, kt_sim::evFeature, 41498, 16235495},
        {13246, kt_sim::evConfirmations, 19373, 4342172},
        {17841, kt_sim::evIncomingCall, 37385, 15238153},
        {30461, kt_sim::evFeature, 51305, 7695483},
        {31030, kt_sim::evConfirmations, 14529, 13550409},
        {37769, kt_sim::evConfirmations, 38072, 2102386}}},
      {"a call placed at the PC while a handset had dial tone, turned away and then refused by its callee "
       "before Skype answered the finish: the finish's late error was taken for Skype refusing the number "
       "dialled after it, and the user's hung-up call rang on as the PC's",
       {{84674, kt_sim::evConfirmations, 34427, 12535786},
        {94045, kt_sim::evTalk, 9138, 5427924},
        {102578, kt_sim::evPcPlacesCall, 24832, 5049097},
        {105953, kt_sim::evDialNumber, 29791, 4801739}}},
      {"a stray error, while a number dialled went out slowly, once came where no client of the API can tell "
       "it from the number's refusal",
       {{70706, kt_sim::evConfirmations, 46685, 11278966},
        {79253, kt_sim::evTalk, 39065, 4677621},
        {100780, kt_sim::evDialHandle, 11011, 489447},
        {100857, kt_sim::evUnsolicitedError, 30955, 15313639}}},
      {"a handle dialled of a slow Skype that then logged out once had its call placed only after the log-in, "
       "in the new session, where no handset was engaged any more",
       {{76113, kt_sim::evConfirmations, 57433, 12448566},
        {91233, kt_sim::evOffHook, 60855, 10589643},
        {91268, kt_sim::evDialHandle, 19550, 2469293},
        {91536, kt_sim::evLogOut, 1774, 196091}}},
  };
  // These runs have no fault and no trace. On failure, the description shows which list broke, and
  // front() is reached only then.
  for (const Found& f : found) {
    const kt_sim::Outcome outcome = kt_sim::Play(f.events);
    EXPECT_FALSE(outcome.failed()) << f.what << ": " << outcome.violations.front().what;
  }
}

}  // namespace
