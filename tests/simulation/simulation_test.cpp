// The simulation itself: runs replay exactly, and shortening keeps what a
// failure needs.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/simulation/simulation.h"

namespace {

using kt_sim::Event;

TEST(Simulation, ASeedReplaysExactly) {
  const std::vector<Event> events = kt_sim::EventsOf(7);
  ASSERT_EQ(events, kt_sim::EventsOf(7));
  EXPECT_NE(events, kt_sim::EventsOf(8));
  const kt_sim::Outcome first = kt_sim::Play(events);
  const kt_sim::Outcome again = kt_sim::Play(events, true);
  EXPECT_EQ(first.fingerprint, again.fingerprint);
  EXPECT_FALSE(again.trace.empty());
  EXPECT_FALSE(first.failed()) << first.violations.front().what;
}

TEST(Simulation, ShorteningKeepsTheEventsAFailureNeeds) {
  // A made-up failure: two incoming calls and a log-out, in that order.
  const std::vector<Event> events = kt_sim::EventsOf(11, {.events = 200});
  auto fails = [](const std::vector<Event>& e) {
    auto calls = std::count_if(e.begin(), e.end(), [](const Event& x) { return x.kind == kt_sim::evIncomingCall; });
    auto logout = std::find_if(e.begin(), e.end(), [](const Event& x) { return x.kind == kt_sim::evLogOut; });
    return calls >= 2 && logout != e.end() &&
           std::count_if(e.begin(), logout, [](const Event& x) { return x.kind == kt_sim::evIncomingCall; }) >= 2;
  };
  ASSERT_TRUE(fails(events));
  const std::vector<Event> fewer = kt_sim::Shorten(events, fails);
  ASSERT_EQ(fewer.size(), 3u);
  EXPECT_EQ(fewer[0].kind, kt_sim::evIncomingCall);
  EXPECT_EQ(fewer[1].kind, kt_sim::evIncomingCall);
  EXPECT_EQ(fewer[2].kind, kt_sim::evLogOut);
}

// Runs the campaigns found breaking an invariant, shortened to the events
// they need (simulate prints them so), that no scenario road reproduces as
// exactly.
TEST(Simulation, RunsThatOnceBrokeAnInvariantKeepThemNow) {
  struct Found {
    const char* what;
    std::vector<Event> events;
  };
  const Found found[] = {
      {"a handset off hook again across a quick replug: the phone dialling, the handset idle",
       {{58989, kt_sim::evTalk, 26415, 3335328},
        {65758, kt_sim::evUnplug, 1508, 797391},
        {65795, kt_sim::evPlug, 53740, 1096941},
        {65800, kt_sim::evTalk, 37967, 116413}}},
  };
  for (const Found& f : found) {
    const kt_sim::Outcome outcome = kt_sim::Play(f.events);
    EXPECT_FALSE(outcome.failed()) << f.what << ": " << outcome.violations.front().what;
  }
}

}  // namespace
