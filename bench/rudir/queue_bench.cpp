// Posting and taking events, with and without a text payload.
#include <benchmark/benchmark.h>

#include "rudir/rudir.h"

namespace {

// Each iteration posts one event without a payload and takes it straight back, so the queue never
// holds more than that one event.
void BM_PostTake(benchmark::State& state) {
  ResetRudirModule();
  RudirEvent current;
  for (auto _ : state) {
    PostRudirEvent(evBaseFound, nullptr);
    TakeRudirEvent(current);
    benchmark::DoNotOptimize(current);
  }
}
BENCHMARK(BM_PostTake);

void BM_PostTakeText(benchmark::State& state) {
  ResetRudirModule();
  RudirEvent current;
  const char text[] = "57 STATUS RINGING";
  for (auto _ : state) {
    PostRudirEvent(evSkypeCall, NewTextEvent(text, sizeof text - 1));
    TakeRudirEvent(current);
    // Each text payload goes to FreeTextEvent once it is taken, so the timed cost covers both
    // creating and freeing it.
    FreeTextEvent(current.payload);
    benchmark::DoNotOptimize(current);
  }
}
BENCHMARK(BM_PostTakeText);

void BM_FillAndDrain(benchmark::State& state) {
  ResetRudirModule();
  RudirEvent current;
  for (auto _ : state) {
    for (int i = 0; i < 16; ++i) PostRudirEvent(200, nullptr);
    for (int i = 0; i < 16; ++i) TakeRudirEvent(current);
    benchmark::DoNotOptimize(current);
  }
  // Counting 16 items per iteration reports the rate per event, not per fill-and-drain round.
  state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_FillAndDrain);

}  // namespace
