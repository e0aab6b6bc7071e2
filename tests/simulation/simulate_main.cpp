// simulate: runs seeded simulations of the whole phone and reports what
// breaks an invariant, with the seed and a shortened trace of the run.
//
//   simulate --seeds N [--first S]   N seeds from S (default 1)
//   simulate --seed S                one seed, its whole trace
//   --events K                       events per run (default 70)
//   --plant FAULT                    plants a fault between the phone and its
//                                    peers, to see the checker report it
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "os/windows.h"
#include "skype/commands.h"
#include "tests/simulation/simulation.h"

namespace {

using Clock = std::chrono::steady_clock;

// Prints the flags and every fault name but the one at index 0 (no fault), then exits with status
// 2, so a caller never gets control back from it.
void Usage() {
  std::fprintf(stderr, "usage: simulate [--seeds N] [--first S] [--seed S] [--events K] [--plant FAULT]\nfaults:");
  for (int f = 1; f < static_cast<int>(kt_sim::Fault::kFaults); ++f)
    std::fprintf(stderr, " %s", kt_sim::FaultName(static_cast<kt_sim::Fault>(f)));
  std::fprintf(stderr, "\n");
  std::exit(2);
}

// Matches the name against each plantable fault in turn. An unknown name ends the program in
// Usage, so the return after it only satisfies the compiler.
kt_sim::Fault FaultNamed(const std::string& name) {
  for (int f = 1; f < static_cast<int>(kt_sim::Fault::kFaults); ++f)
    if (name == kt_sim::FaultName(static_cast<kt_sim::Fault>(f))) return static_cast<kt_sim::Fault>(f);
  Usage();
  return kt_sim::Fault::kNone;
}

// Parses a decimal number and accepts it only when the whole text was consumed: "12" gives 12,
// while "" or "12x" leaves end before the terminator and exits through Usage.
uint64_t Number(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') Usage();
  return value;
}

// Takes the text before the first colon as the invariant's kind, for example "bounded step" from
// "bounded step: one step ran 31 s". Text with no colon is kept whole.
std::string KindOf(const std::string& violation) { return violation.substr(0, violation.find(':')); }

void PrintTrace(const std::vector<std::string>& trace) {
  for (const std::string& line : trace) std::printf("    %s\n", line.c_str());
}

// Shortens a failing run to the events it needs to fail the same way, and
// prints it with its trace.
void Report(uint64_t seed, const std::vector<kt_sim::Event>& events, const kt_sim::Outcome& outcome,
            kt_sim::Fault fault) {
  // Reads outcome.violations.front(), so it must be called only with at least one violation; both
  // callers call it only when outcome.failed().
  std::printf("seed %llu breaks an invariant:\n", static_cast<unsigned long long>(seed));
  for (const kt_sim::Violation& v : outcome.violations)
    std::printf("  at %.3f s: %s\n", static_cast<double>(v.at) / 1000.0, v.what.c_str());
  const std::string kind = KindOf(outcome.violations.front().what);
  // A shortened list is kept only while an untraced replay, with the same planted fault, still
  // breaks the invariant kind that failed first. A replay that breaks only some other kind does
  // not count.
  const std::vector<kt_sim::Event> fewer = kt_sim::Shorten(events, [&kind, fault](const std::vector<kt_sim::Event>& e) {
    for (const kt_sim::Violation& v : kt_sim::Play(e, false, fault).violations)
      if (KindOf(v.what) == kind) return true;
    return false;
  });
  std::printf("  shortened from %zu to %zu events; replayed with its trace:\n", events.size(), fewer.size());
  for (const kt_sim::Event& e : fewer)
    std::printf("    %9.3f  %s\n", static_cast<double>(e.at) / 1000.0, kt_sim::Describe(e).c_str());
  // Repeats the kept events with raw millisecond times and numeric kinds, in brace form, so the
  // run can be written down as a list of Event values.
  std::printf("  as events {at, kind, a, b}:");
  for (const kt_sim::Event& e : fewer)
    std::printf(" {%llu, %u, %u, %u},", static_cast<unsigned long long>(e.at), e.kind, e.a, e.b);
  std::printf("\n");
  std::printf("  trace:\n");
  // Only this last replay runs traced, so the trace shown is of the shortened run, not the
  // original one.
  PrintTrace(kt_sim::Play(fewer, true, fault).trace);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seeds = 100;
  uint64_t first = 1;
  bool one = false;
  kt_sim::Options options;
  kt_sim::Fault fault = kt_sim::Fault::kNone;
  // Every flag takes the next argument as its value; a flag given last with no value, or any
  // unknown flag, ends in Usage. A later flag overrides an earlier one.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) Usage();
    const char* value = argv[++i];
    if (arg == "--seeds") seeds = Number(value);
    else if (arg == "--first") first = Number(value);
    else if (arg == "--seed") first = Number(value), seeds = 1, one = true;
    else if (arg == "--events") options.events = static_cast<int>(Number(value));
    else if (arg == "--plant") fault = FaultNamed(value);
    else Usage();
  }

  // One seed is played traced and its whole trace is printed before the shortened report; the exit
  // status is 1 when it failed.
  if (one) {
    const std::vector<kt_sim::Event> events = kt_sim::EventsOf(first, options);
    const kt_sim::Outcome outcome = kt_sim::Play(events, true, fault);
    std::printf("seed %llu, %zu events:\n", static_cast<unsigned long long>(first), events.size());
    PrintTrace(outcome.trace);
    if (outcome.failed()) Report(first, events, outcome, fault);
    else std::printf("no invariant broken\n");
    return outcome.failed() ? 1 : 0;
  }

  // For example, --seeds 100 --first 5 plays seeds 5 to 104, each untraced, with the default of 70
  // events unless --events is given.
  std::printf("simulating seeds %llu to %llu, %d events each; invariants:\n", static_cast<unsigned long long>(first),
              static_cast<unsigned long long>(first + seeds - 1), options.events);
  for (const std::string& invariant : kt_sim::Invariants()) std::printf("  - %s\n", invariant.c_str());
  std::fflush(stdout);
  const Clock::time_point begin = Clock::now();
  Clock::time_point lastNote = begin;
  uint64_t failed = 0;
  uint64_t insideWaits = 0;
  uint64_t refusedPosts = 0;
  uint64_t sendsTurnedAway = 0;
  uint64_t handlersAtWaitLimit = 0;
  uint64_t longestStep = 0;
  uint64_t longestStepSeed = 0;
  uint64_t longestHold = 0;
  uint64_t longestHoldSeed = 0;
  int deepest = 0;
  std::map<std::string, uint64_t> byWait;
  std::map<std::string, uint64_t> byKind;
  std::map<std::string, uint64_t> skypeDid;
  std::map<std::string, uint64_t> byRadio;
  uint64_t runsAtWaitLimit = 0;
  // Each seed builds its own event list and world, so the runs share nothing but these totals.
  for (uint64_t n = 0; n < seeds; ++n) {
    const uint64_t seed = first + n;
    const std::vector<kt_sim::Event> events = kt_sim::EventsOf(seed, options);
    const kt_sim::Outcome outcome = kt_sim::Play(events, false, fault);
    for (const auto& [wait, count] : outcome.insideWaits) {
      byWait[wait] += count;
      insideWaits += count;
    }
    for (const auto& [what, count] : outcome.radio) byRadio[what] += count;
    deepest = std::max(deepest, outcome.deepestWait);
    for (const auto& [what, count] : outcome.skypeDid) skypeDid[what] += count;
    // Counts the runs that ran any handler at the wait limit, while handlersAtWaitLimit below adds
    // up the handlers across all runs.
    if (outcome.handlersAtWaitLimit != 0) ++runsAtWaitLimit;
    refusedPosts += outcome.refusedPosts;
    sendsTurnedAway += outcome.sendsTurnedAway;
    handlersAtWaitLimit += outcome.handlersAtWaitLimit;
    // The strict comparison keeps the first seed that reached the maximum when later seeds only
    // tie it.
    if (outcome.longestStepMs > longestStep) longestStep = outcome.longestStepMs, longestStepSeed = seed;
    if (outcome.longestHoldMs > longestHold) longestHold = outcome.longestHoldMs, longestHoldSeed = seed;
    if (outcome.failed()) {
      ++failed;
      for (const kt_sim::Violation& v : outcome.violations) ++byKind[KindOf(v.what)];
      // The first few are shortened and shown; the rest counted.
      if (failed <= 3) Report(seed, events, outcome, fault);
      else std::printf("seed %llu: %s\n", static_cast<unsigned long long>(seed), outcome.violations.front().what.c_str());
    }
    const Clock::time_point now = Clock::now();
    // The progress note is timed by wall clock, about every 30 s, and gives seeds per second since
    // the start, for example 600 seeds after 60 s as 10 seeds/s.
    if (now - lastNote > std::chrono::seconds(30)) {
      lastNote = now;
      const double s = std::chrono::duration<double>(now - begin).count();
      std::printf("  ... %llu seeds, %.0f seeds/s, %llu failing\n", static_cast<unsigned long long>(n + 1),
                  static_cast<double>(n + 1) / s, static_cast<unsigned long long>(failed));
      std::fflush(stdout);
    }
  }
  const double s = std::chrono::duration<double>(Clock::now() - begin).count();
  std::printf("%llu seeds in %.1f s: %.0f seeds/s; %llu events inside waits of the phone, deepest nesting %d\n",
              static_cast<unsigned long long>(seeds), s, static_cast<double>(seeds) / s,
              static_cast<unsigned long long>(insideWaits), deepest);
  for (const auto& [wait, count] : byWait)
    std::printf("  inside %s: %llu\n", wait.c_str(), static_cast<unsigned long long>(count));
  std::printf("what Skype and the people at the PC did:\n");
  for (const auto& [what, count] : skypeDid)
    std::printf("  %s: %llu\n", what.c_str(), static_cast<unsigned long long>(count));
  std::printf("longest step: %.1f s (seed %llu)\n", static_cast<double>(longestStep) / 1000.0,
              static_cast<unsigned long long>(longestStepSeed));
  std::printf("longest a handler held the loop itself: %.1f s (seed %llu)\n", static_cast<double>(longestHold) / 1000.0,
              static_cast<unsigned long long>(longestHoldSeed));
  // Prints the bus's send limit and the phone's wait limit next to what each turned away, so the
  // totals can be read against them.
  std::printf("turned away by a limit: %llu texts by a full event queue, %llu sends at the send limit (%d deep), "
              "%llu handlers run at the wait limit (%d deep; any wait they start ends at once)\n",
              static_cast<unsigned long long>(refusedPosts), static_cast<unsigned long long>(sendsTurnedAway),
              os::kMaxSendDepth, static_cast<unsigned long long>(handlersAtWaitLimit), kMaxWaitDepth);
  std::printf("runs that reached the wait limit: %llu\n", static_cast<unsigned long long>(runsAtWaitLimit));
  std::printf("what the radio did to the station's primitives:\n");
  for (const auto& [what, count] : byRadio)
    std::printf("  %s: %llu\n", what.c_str(), static_cast<unsigned long long>(count));
  std::printf("violations: %llu seeds failing\n", static_cast<unsigned long long>(failed));
  for (const auto& [kind, count] : byKind)
    std::printf("  %s: %llu\n", kind.c_str(), static_cast<unsigned long long>(count));
  // Exits with 1 if any seed failed, 0 if none did, and 2 from Usage on bad arguments.
  return failed == 0 ? 0 : 1;
}
