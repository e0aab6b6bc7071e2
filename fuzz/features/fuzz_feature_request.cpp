// A handset's feature requests are untrusted: any bytes, cut into data
// fields [n][n bytes] each in a block of exactly that size, go through
// HandleFeatureRequest with the Skype model attached (so the commands sent
// are answered inside the sends, as Skype does). Every reply must go back
// to the asking handset as a whole feature message, and the stores must
// still hold together afterwards.
//
// Input: one byte of setting, then the requests.
//   bit 0 Skype not attached, bit 1 user offline, bit 2 Skype 1.x,
//   bits 3-4 contacts (none, one, twelve, twelve with long handles),
//   bit 5 voicemails, bits 6-7 the handset (1..4).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "handset/binding.h"
#include "handset/handset.h"
#include "handset/requests.h"
#include "os/fake/fake.h"
#include "rudir/rudir.h"
#include "sim/skype_model.h"
#include "skype/commands.h"
#include "skype/contacts.h"
#include "skype/status.h"
#include "skype/transport.h"
#include "skype/voicemails.h"

namespace {

constexpr int kMaxRequests = 16;

uint8_t g_handset = 0;
uint8_t g_code = 0;
volatile uint32_t g_sink = 0;

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

template <size_t N>
bool Terminated(const char (&field)[N]) {
  return field[N - 1] == 0;
}

// Every byte the length promises is read, so a short block shows.
void OnInfo(int handset, int infoType, const uint8_t* data) {
  Check(data != nullptr && data[0] >= 2);
  uint32_t sum = 0;
  for (unsigned i = 0; i <= data[0]; ++i) sum += data[i];
  g_sink = g_sink + sum;
  Check(handset == g_handset && infoType == kInfoFeature && data[1] == kFeatureMarker);
  Check(data[2] == g_code || data[2] == fcNotAvailable);
}

struct World {
  os::fake::FakePlatform platform;
  sim::SkypeModel model;
  os::WindowHandle window = 0;
  World() {
    window = platform.windows.Create([](const os::Message& m) { return SkypeWindowHook(m); });
  }
};

void Populate(uint8_t setting) {
  static const char* const kNames[] = {"Adam", "amy", "Bert", "carol", "Dora", "eve",
                                       "Pete", "quinn", "Sam", "tina", "_zed", "Zoë"};
  const unsigned contacts = (setting >> 3) & 3;
  const size_t count = contacts == 0 ? 0 : contacts == 1 ? 1 : 12;
  for (size_t i = 0; i < count; ++i) {
    std::string handle = std::string(kNames[i]) + ".h";
    if (contacts == 3) handle += std::string(40, static_cast<char>('a' + i));
    ContactAdd(handle.c_str(), static_cast<uint8_t>(i % 8));
    ContactSetDisplayName(handle.c_str(), kNames[i]);
    if (i % 3 == 0) ContactSetFullName(handle.c_str(), "A rather long full name here");
  }
  SnapshotTake();
  if (setting & 0x20)
    for (int32_t id : {101, 102, -3}) {
      VoicemailAdd(id, id != 101);
      VoicemailSetPartnerHandle(id, "caller.h");
      VoicemailSetTimestamp(id, static_cast<uint32_t>(id) * 1000003u);
    }
}

void CheckState() {
  uint32_t n = 0;
  const ContactEntry* prev = nullptr;
  for (const ContactEntry* p = Snapshot().head; p != nullptr; prev = p, p = p->next, ++n) Check(p->prev == prev);
  Check(n == Snapshot().count);
  const UserProfile& u = Profile();
  Check(Terminated(u.handle) && Terminated(u.rudirHome) && Terminated(u.rudirOffice) && Terminated(u.rudirMobile) &&
        Terminated(u.language) && Terminated(u.country) && Terminated(u.province) && Terminated(u.city));
  // No request leaves the snapshot command awaited.
  Check(Awaited().snapshotAwaited == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World;
  if (size == 0) return 0;
  const uint8_t setting = data[0];

  ResetSkypeTransport();
  ResetRudirModule();
  ResetSkypeClient();
  ResetHandsetBinding();
  Handset() = HandsetState{};
  BaseBinding binding{};
  binding.infoInd = OnInfo;
  BoundBase() = binding;
  world->model.SetVersion(setting & 0x04 ? "1.4.0.84" : "2.5.0.130");
  RudirState& rudir = Rudir();
  rudir.rudirFlags |= rfBaseLibraryUp;
  rudir.baseConnected = 1;
  rudir.skypeLink = slAttached;
  SkypeDiscover(world->window);
  if (setting & 0x01) SkypeLink().attachStatus = asDiscovering;
  SkypeStatus().connStatus = cnOnline;
  SkypeStatus().userStatus = setting & 0x02 ? osOffline : osOnline;
  std::strcpy(SkypeStatus().version, setting & 0x04 ? "1.4.0.84" : "2.5.0.130");
  Populate(setting);
  world->model.ClearLog();
  g_handset = static_cast<uint8_t>(1 + (setting >> 6));

  size_t at = 1;
  for (int r = 0; r < kMaxRequests && at < size; ++r) {
    const size_t n = std::min<size_t>(data[at], size - at - 1);
    auto* block = static_cast<uint8_t*>(std::malloc(n + 1));
    block[0] = static_cast<uint8_t>(n);
    std::memcpy(block + 1, data + at + 1, n);
    g_code = n >= 2 ? block[2] : 0;
    HandleFeatureRequest(g_handset, block);
    std::free(block);
    at += n + 1;
    CheckState();
  }
  ResetEventQueue();
  return 0;
}
