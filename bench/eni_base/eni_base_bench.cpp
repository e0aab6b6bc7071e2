// Encoding and decoding a long INFO message beside a plain copy of the same
// bytes, and one 10 ms step of the host timers with 100 running.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "eni_base/frames.h"
#include "eni_base/host_timers.h"
#include "os/fake/fake.h"
#include "sim/base_station.h"

namespace {

// INFO_ind with the largest data field a message holds: 252 bytes, 42 segments.
std::vector<uint8_t> LongField() {
  std::vector<uint8_t> field(249);
  field[0] = 248;
  for (size_t i = 1; i < field.size(); ++i) field[i] = static_cast<uint8_t>(i);
  return field;
}

void BM_EncodeLongInfo(benchmark::State& state) {
  const auto field = LongField();
  uint8_t out[42 * 8];
  for (auto _ : state) {
    size_t at = 0;
    eni::EncodeMessage(0x33, 1, 0x43, field.data(), [&](const uint8_t* s) {
      std::memcpy(out + at, s, 8);
      at += 8;
    });
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 252);
}
BENCHMARK(BM_EncodeLongInfo);

void BM_MemcpyLongInfo(benchmark::State& state) {
  std::vector<uint8_t> message{0x33, 1, 0x43};
  const auto field = LongField();
  message.insert(message.end(), field.begin(), field.end());
  uint8_t out[252];
  for (auto _ : state) {
    std::memcpy(out, message.data(), message.size());
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 252);
}
BENCHMARK(BM_MemcpyLongInfo);

// The longest INFO the host can be given: a 63-byte data field, 67 bytes in
// 12 segments.
std::vector<uint8_t> LongInfoReq() {
  std::vector<uint8_t> m{0x31, 2, 0x43, 63};
  for (uint8_t i = 0; i < 63; ++i) m.push_back(i);
  return m;
}

int g_delivered = 0;

void BM_DecodeLongInfo(benchmark::State& state) {
  const auto message = LongInfoReq();
  const auto segments = sim::Segment(message, 4);
  EniCallbackTable table{};
  table.ENI_INFO_req = [](uint8_t, uint8_t, const uint8_t* d) { g_delivered += d[0]; };
  eni::SegmentReceiver receiver(table);
  for (auto _ : state) {
    for (const auto& s : segments) receiver.Take(s.data());
    benchmark::DoNotOptimize(g_delivered);
  }
  if (g_delivered == 0) state.SkipWithError("nothing delivered");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
}
BENCHMARK(BM_DecodeLongInfo);

void BM_MemcpyLongInfoReq(benchmark::State& state) {
  const auto message = LongInfoReq();
  uint8_t out[67];
  for (auto _ : state) {
    std::memcpy(out, message.data(), message.size());
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
}
BENCHMARK(BM_MemcpyLongInfoReq);

void BM_TimerStep100(benchmark::State& state) {
  os::fake::FakePlatform platform;
  EniCallbackTable table{};
  table.ENI_Tick = [] {};
  table.ENI_TimerExpiry = [](uint8_t) {};
  eni::HostTimers timers(table);
  timers.Account();  // starts the step clock
  auto arm = [&] {
    for (int id = 0; id < 100; ++id) timers.Set(static_cast<uint8_t>(id), ENI_TIMER_MAX);
  };
  arm();
  int64_t steps = 0;
  for (auto _ : state) {
    platform.clock.Advance(10);
    timers.Account();
    if (++steps % 500000 == 0) arm();  // long before the first would expire
  }
  if (timers.size() != 100) state.SkipWithError("a timer expired");
}
BENCHMARK(BM_TimerStep100);

}  // namespace
