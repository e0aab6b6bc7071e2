// Skype's texts are untrusted: any bytes, split into texts at each newline,
// go through the parser one after the other with the Skype model attached
// (so the commands the parser sends are answered inside the sends, as
// Skype does). Afterwards the lists must still hold together.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "handset/handset.h"
#include "os/fake/fake.h"
#include "rudir/rudir.h"
#include "sim/skype_model.h"
#include "skype/commands.h"
#include "skype/contacts.h"
#include "skype/parser.h"
#include "skype/status.h"
#include "skype/transport.h"
#include "skype/voicemails.h"

namespace {

struct World {
  os::fake::FakePlatform platform;
  sim::SkypeModel model;
  os::WindowHandle window = 0;
  World() {
    window = platform.windows.Create([](const os::Message& m) { return SkypeWindowHook(m); });
  }
};

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

template <size_t N>
bool Terminated(const char (&field)[N]) {
  return field[N - 1] == 0;
}

void CheckState() {
  uint32_t n = 0;
  const ContactEntry* prev = nullptr;
  for (const ContactEntry* p = Contacts().head; p != nullptr; prev = p, p = p->next, ++n) {
    Check(p->prev == prev);
    Check(Terminated(p->displayName) && Terminated(p->fullName));
  }
  Check(n == Contacts().count && n <= kMaxContacts);
  n = 0;
  for (const ContactEntry* p = Snapshot().head; p != nullptr; p = p->next) ++n;
  Check(n == Snapshot().count);

  uint32_t count = 0;
  int32_t unplayed = 0;
  for (const VoicemailEntry* p = Voicemails().head; p != nullptr; p = p->next, ++count) {
    unplayed += p->unplayed;
    Check(!p->partnerName || p->partnerName->size() <= 32);
  }
  Check(count == Voicemails().count && unplayed == Voicemails().unplayedCount);

  const UserProfile& u = Profile();
  Check(Terminated(u.handle) && Terminated(u.rudirHome) && Terminated(u.rudirOffice) && Terminated(u.rudirMobile) &&
        Terminated(u.language) && Terminated(u.country) && Terminated(u.province) && Terminated(u.city));
  Check(u.sex <= 2 && u.birthday[4] == 0);
  Check(Terminated(SkypeStatus().version) && Terminated(SkypeStatus().currentUserHandle));
  Check(SkypeStatus().userStatus <= osSkypeOut && SkypeStatus().connStatus <= cnLoggedOut);

  // Every queued text fits its counted form.
  for (;;) {
    RudirEvent event;
    TakeRudirEvent(event);
    if (event.code == 0) break;
    Check(event.code == evSkypeCall || event.code == evSkypeError);
    Check(event.payload != nullptr);
    const size_t length = std::strlen(TextEventText(event.payload));
    Check(length <= kMaxTextEventLength && event.payload[0] == length + 1);
    FreeTextEvent(event.payload);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World;
  ResetSkypeClient();
  ResetRudirModule();
  Handset() = HandsetState{};
  Rudir().rudirFlags |= rfBaseLibraryUp;
  std::strcpy(Profile().handle, "carol");
  if (SkypeLink().skypeWindow == 0) {
    Rudir().skypeLink = slAttached;
    SkypeDiscover(world->window);
  }
  world->model.ClearLog();

  const char* bytes = reinterpret_cast<const char*>(data);
  size_t start = 0;
  while (start <= size) {
    const void* end = std::memchr(bytes + start, '\n', size - start);
    const size_t length = end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - (bytes + start)) : size - start;
    const std::string text(bytes + start, length);  // stops at any zero inside, as the link's copy does
    SkypeParse(text.c_str());
    start += length + 1;
  }

  CheckState();
  return 0;
}
