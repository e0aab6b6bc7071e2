// Handset pages and searches over large contact lists: what one request
// costs the program, the primitives handed to the library included.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "handset/binding.h"
#include "handset/requests.h"
#include "os/fake/fake.h"
#include "rudir/rudir.h"
#include "skype/commands.h"
#include "skype/contacts.h"
#include "skype/status.h"
#include "skype/transport.h"

namespace {

uint64_t g_messages = 0;
uint64_t g_bytes = 0;

void Count(int, int, const uint8_t* data) {
  ++g_messages;
  g_bytes += data[0] + 1u;
}

// `count` contacts named by initial and number; a third of them offline.
// No contact starts with 'x' or 'y', so a search from 'w' ends at 'z'.
struct Phone {
  os::fake::FakePlatform platform;
  explicit Phone(int count) {
    ResetSkypeClient();
    ResetRudirModule();
    ResetHandsetBinding();
    BaseBinding binding{};
    binding.infoInd = Count;
    BoundBase() = binding;
    // Skype counts as attached but takes no commands: the snapshot is
    // taken by the request itself.
    SkypeLink().attachStatus = asAttached;
    SkypeStatus().userStatus = osOnline;
    static const char kInitials[] = "abcdefghijklmnopqrstuvz";
    for (int i = 0; i < count; ++i) {
      char handle[32];
      char name[24];
      const char initial = kInitials[i % (sizeof kInitials - 1)];
      std::snprintf(handle, sizeof handle, "%c.user%05d", initial, i);
      std::snprintf(name, sizeof name, "%c%c Name %05d", initial - 32, 'a' + i % 26, i);
      ContactAdd(handle, static_cast<uint8_t>(i % 3 == 0 ? osOffline : osOnline));
      ContactSetDisplayName(handle, name);
    }
    SnapshotTake();
  }
  ~Phone() { ResetSkypeClient(); }
};

void Ask(std::initializer_list<uint8_t> bytes) {
  uint8_t payload[16];
  payload[0] = static_cast<uint8_t>(bytes.size() + 1);
  payload[1] = kFeatureMarker;
  std::memcpy(payload + 2, bytes.begin(), bytes.size());
  HandleFeatureRequest(1, payload);
}

void Report(benchmark::State& state, uint64_t messages, uint64_t bytes) {
  state.counters["messages"] = benchmark::Counter(static_cast<double>(messages) / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The handset opens the list: a fresh snapshot, then the first two entries.
void BM_ContactListOpen(benchmark::State& state) {
  Phone phone(static_cast<int>(state.range(0)));
  g_messages = g_bytes = 0;
  for (auto _ : state) Ask({'L', 0, 0, 0});
  Report(state, g_messages, g_bytes);
}
BENCHMARK(BM_ContactListOpen)->Arg(500);

// Every entry of a 500-contact list, in the two pages of 250 a count byte allows.
void BM_ContactListAllEntries(benchmark::State& state) {
  Phone phone(static_cast<int>(state.range(0)));
  g_messages = g_bytes = 0;
  for (auto _ : state) {
    Ask({'L', 0, 0, 250});
    Ask({'L', 0, 250, 250});
  }
  Report(state, g_messages, g_bytes);
  state.SetItemsProcessed(static_cast<int64_t>(g_messages));
}
BENCHMARK(BM_ContactListAllEntries)->Arg(500);

// A page of 10 at the end of the list: the walk to its start.
void BM_ContactListLastPage(benchmark::State& state) {
  Phone phone(static_cast<int>(state.range(0)));
  const auto start = static_cast<uint16_t>(state.range(0) - 10);
  g_messages = g_bytes = 0;
  for (auto _ : state) Ask({'L', static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start), 10});
  Report(state, g_messages, g_bytes);
}
BENCHMARK(BM_ContactListLastPage)->Arg(500)->Arg(10000);

// Key 5 pressed on an empty search line: 'j' matches in the middle.
void BM_KeypadSearchFirstLetter(benchmark::State& state) {
  Phone phone(static_cast<int>(state.range(0)));
  g_messages = g_bytes = 0;
  for (auto _ : state) Ask({'N', '5', 0});
  Report(state, g_messages, g_bytes);
}
BENCHMARK(BM_KeypadSearchFirstLetter)->Arg(10000);

// Key 9 pressed again on 'w': x and y find nothing, z matches: three walks.
void BM_KeypadSearchWorstCase(benchmark::State& state) {
  Phone phone(static_cast<int>(state.range(0)));
  g_messages = g_bytes = 0;
  for (auto _ : state) Ask({'N', '9', 'w'});
  Report(state, g_messages, g_bytes);
}
BENCHMARK(BM_KeypadSearchWorstCase)->Arg(10000);

// No contact under the key at all.
void BM_KeypadSearchNoMatch(benchmark::State& state) {
  Phone phone(static_cast<int>(state.range(0)));
  g_messages = g_bytes = 0;
  for (auto _ : state) Ask({'N', '9', 'z'});
  Report(state, g_messages, g_bytes);
}
BENCHMARK(BM_KeypadSearchNoMatch)->Arg(10000);

}  // namespace
