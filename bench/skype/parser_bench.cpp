// The parser on texts Skype sends all the time, beside a plain copy of the
// same bytes; a whole contact list loaded the way start-up loads it, and
// the texts of contacts beyond a full list.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "rudir/rudir.h"
#include "skype/charset.h"
#include "skype/commands.h"
#include "skype/contacts.h"
#include "skype/parser.h"
#include "skype/voicemails.h"

namespace {

const char* const kTexts[] = {
    "USER user00042 ONLINESTATUS AWAY",
    "USER user00042 DISPLAYNAME Zo\xC3\xAB Zimmermann",
    "USERSTATUS ONLINE",
    "VOICEMAIL 1004 DURATION 37",
    "CALL 1207 STATUS INPROGRESS",
};
const char* const kNames[] = {"ContactStatus", "ContactName", "OwnStatus", "VoicemailDuration", "CallEvent"};

// A contact list of typical size, and a voicemail to talk about.
void Typical() {
  ResetSkypeClient();
  ResetRudirModule();
  Rudir().rudirFlags |= rfBaseLibraryUp;
  std::string users = "USERS ";
  for (int i = 0; i < 200; ++i) users += (i == 0 ? "user" : ", user") + std::to_string(100000 + i).substr(1);
  SkypeParse(users.c_str());
  VoicemailAdd(1004, true);
}

void BM_SkypeParse(benchmark::State& state) {
  Typical();
  const char* text = kTexts[state.range(0)];
  const bool event = std::strncmp(text, "CALL ", 5) == 0;
  for (auto _ : state) {
    SkypeParse(text);
    if (event) {
      // The call text became an event: hand it back as the tick would.
      RudirEvent current;
      TakeRudirEvent(current);
      FreeTextEvent(current.payload);
    }
    // The contact's status and name alternate, so each text is a change.
    if (state.range(0) == 0) SkypeParse("USER user00042 ONLINESTATUS ONLINE");
    if (state.range(0) == 1) SkypeParse("USER user00042 DISPLAYNAME ");
    if (state.range(0) == 2) SkypeParse("USERSTATUS AWAY");
  }
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::strlen(text)));
  ResetSkypeClient();
  ResetRudirModule();
}
BENCHMARK(BM_SkypeParse)->DenseRange(0, 4);

void BM_CopySameBytes(benchmark::State& state) {
  const char* text = kTexts[state.range(0)];
  const size_t length = std::strlen(text) + 1;
  char copy[128];
  for (auto _ : state) {
    benchmark::DoNotOptimize(text);
    std::memcpy(copy, text, length);
    benchmark::ClobberMemory();
  }
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (length - 1)));
}
BENCHMARK(BM_CopySameBytes)->DenseRange(0, 4);

// The texts that load contacts from..to-1: the list reply, then each
// contact's status, display name and full name, in the order start-up
// asks for them. Handles are scrambled so that they do not arrive in key
// order.
struct ContactTexts {
  std::string users = "USERS ";
  std::vector<std::string> replies;
};

ContactTexts ContactsFrom(int from, int to) {
  ContactTexts texts;
  const char* statuses[] = {"ONLINE", "OFFLINE", "AWAY", "OFFLINE", "DND", "OFFLINE"};
  auto handle = [](int i) { return "u" + std::to_string((i * 7919) % 100003); };
  for (int i = from; i < to; ++i) texts.users += (i == from ? "" : ", ") + handle(i);
  for (const char* property : {"ONLINESTATUS", "DISPLAYNAME", "FULLNAME"})
    for (int i = from; i < to; ++i) {
      std::string value = std::string(property) == "ONLINESTATUS" ? statuses[i % 6]
                          : std::string(property) == "FULLNAME"   ? "Full Name " + std::to_string(i)
                          : i % 3 == 0                            ? "Nick " + std::to_string(to - i)
                                                                  : "";
      texts.replies.push_back("USER " + handle(i) + " " + property + " " + value);
    }
  return texts;
}

void Parse(const ContactTexts& texts) {
  SkypeParse(texts.users.c_str());
  for (const std::string& reply : texts.replies) SkypeParse(reply.c_str());
}

// A whole contact list loaded into an empty store; kMaxContacts (65,534)
// is the full list.
void BM_LoadContacts(benchmark::State& state) {
  const ContactTexts texts = ContactsFrom(0, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ResetSkypeClient();
    Parse(texts);
    benchmark::DoNotOptimize(Contacts().count);
  }
  state.counters["contacts"] = Contacts().count;
  state.SetItemsProcessed(state.iterations() * state.range(0));
  ResetSkypeClient();
}
BENCHMARK(BM_LoadContacts)->Arg(100)->Arg(1000)->Arg(10000)->Arg(kMaxContacts)->Unit(benchmark::kMillisecond);

// The overflow on its own: with the list full, the texts of the contacts
// beyond it (of 100,000 offered), which the store turns away.
void BM_ContactsBeyondTheFullList(benchmark::State& state) {
  ResetSkypeClient();
  Parse(ContactsFrom(0, kMaxContacts));
  const ContactTexts beyond = ContactsFrom(kMaxContacts, kMaxContacts + static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Parse(beyond);
    benchmark::DoNotOptimize(Contacts().count);
  }
  state.counters["contacts"] = Contacts().count;
  state.SetItemsProcessed(state.iterations() * state.range(0));
  ResetSkypeClient();
}
BENCHMARK(BM_ContactsBeyondTheFullList)->Arg(100000 - kMaxContacts)->Unit(benchmark::kMillisecond);

// The voicemail list reply of start-up, every voicemail known: each one
// goes to the end of the list. The time per voicemail stays flat as the
// list grows when an append costs the same at any length.
void BM_LoadVoicemails(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string reply = "VOICEMAILS ";
  for (int i = 0; i < n; ++i) reply += (i == 0 ? "" : ", ") + std::to_string(1000 + (i * 7919) % 100003);
  for (auto _ : state) {
    ResetSkypeClient();
    SkypeParse(reply.c_str());
    benchmark::DoNotOptimize(Voicemails().count);
  }
  state.counters["voicemails"] = Voicemails().count;
  state.SetItemsProcessed(state.iterations() * n);
  ResetSkypeClient();
}
BENCHMARK(BM_LoadVoicemails)->Arg(100)->Arg(kMaxVoicemails)->Unit(benchmark::kMillisecond);

void BM_ToHandsetCharset(benchmark::State& state) {
  const char* name = "Zo\xC3\xAB \xC3\x85sa \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2 \xCE\xB1\xCE\xB2";
  char out[33];
  for (auto _ : state) {
    std::memset(out, 0, sizeof out);
    benchmark::DoNotOptimize(ToHandsetCharset(name, out, 32));
  }
}
BENCHMARK(BM_ToHandsetCharset);

}  // namespace
