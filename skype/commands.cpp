#include "skype/commands.h"

#include <string>
#include <string_view>
#include <vector>

#include "os/loop.h"
#include "os/platform.h"
#include "os/windows.h"
#include "rudir/bridge.h"
#include "rudir/presentation.h"
#include "rudir/rudir.h"
#include "skype/contacts.h"
#include "skype/status.h"
#include "skype/transport.h"
#include "skype/voicemails.h"

namespace {

constexpr int kReplyRounds = 400;  // about 4 s of 10 ms sleeps

bool g_autoAwayOffChecked = true;

std::string Numbered(std::string_view head, int32_t id, std::string_view tail) {
  std::string command(head);
  command += std::to_string(id);
  command += tail;
  return command;
}

template <typename Done>
int WaitFor(Done done) {
  for (int round = 0; round < kReplyRounds; ++round) {
    if (done()) return 0;
    PumpFor(1);
  }
  return 1;
}

}  // namespace

void PumpFor(int n) {
  for (int i = 0; i < n; ++i) {
    os::loop().Sleep(10);
    os::loop().PumpOnce();
  }
}

int WaitUntilArrived(const uint8_t& flag) {
  return WaitFor([&flag] { return flag == 2; });
}

int WaitWhileAwaited(const uint8_t& flag) {
  return WaitFor([&flag] { return flag != 1; });
}

int StartupQueries() {
  for (const char* command : {"NAME Tarnidesk", "PROTOCOL 2", "GET RINGER", "GET CONNSTATUS", "GET USERSTATUS"})
    if (SkypeSend(command) != 0) return 1;

  AwaitFlags& awaited = Awaited();
  awaited.voicemailsAwaited = 1;
  if (SkypeSend("SEARCH VOICEMAILS") != 0) {
    awaited.voicemailsAwaited = 0;
    return 1;
  }
  WaitUntilArrived(awaited.voicemailsAwaited);

  // Notifications may remove voicemails while their queries go out: work
  // on the ids as they stand now.
  std::vector<int32_t> ids;
  for (const VoicemailEntry* p = Voicemails().head; p != nullptr; p = p->next) ids.push_back(p->id);
  for (int32_t id : ids)
    for (const char* property : {" STATUS", " TIMESTAMP", " DURATION", " PARTNER_HANDLE", " PARTNER_DISPNAME"})
      if (SkypeSend(Numbered("GET VOICEMAIL ", id, property).c_str()) != 0) return 1;

  PumpFor(100);

  awaited.friendsAwaited = 1;
  if (SkypeSend("SEARCH FRIENDS") != 0) {
    awaited.friendsAwaited = 0;
    return 1;
  }
  WaitUntilArrived(awaited.friendsAwaited);
  if (Contacts().count == 0) return 1;

  // The parser re-orders the live list while the queries go out.
  std::vector<std::string> handles;
  for (const ContactEntry* p = Contacts().head; p != nullptr; p = p->next) handles.push_back(p->handle);
  int result = 0;
  for (const char* property : {" ONLINESTATUS", " DISPLAYNAME", " FULLNAME"}) {
    for (const std::string& handle : handles) {
      if (handle.empty()) continue;
      if (SendWholeCommand("GET USER " + handle + property) != 0) {
        result = 1;
        break;
      }
    }
    if (result != 0) break;
  }
  handles.clear();

  PumpFor(50);
  SkypeSend(AutoAwayOffChecked() ? "SET AUTOAWAY OFF" : "SET AUTOAWAY ON");
  SkypeSend("GET SKYPEVERSION");
  ApplyAudioDevices();
  return result;
}

int CallCommand(uint8_t action, int32_t callId) {
  AwaitFlags& awaited = Awaited();
  const char* status = nullptr;
  uint8_t* flag = nullptr;
  switch (action) {
    case caAnswer: status = " STATUS INPROGRESS"; flag = &awaited.answerAwaited; break;
    case caFinish: status = " STATUS FINISHED"; flag = &awaited.finishAwaited; break;
    case caHold: status = " STATUS ONHOLD"; flag = &awaited.holdAwaited; break;
    default: return 255;
  }
  awaited.pendingCallId = callId;
  *flag = 1;
  SkypeSend(Numbered("SET CALL ", callId, status).c_str());
  if (WaitWhileAwaited(*flag) != 0) {
    *flag = 0;
    return 1;
  }
  const uint8_t outcome = *flag;
  *flag = 0;
  return outcome;
}

void PlaceCall(uint8_t length, const uint8_t* target) {
  if (SkypeLink().attachStatus != asAttached) return;
  if (length > 0 && target == nullptr) return;
  const std::string_view bytes(reinterpret_cast<const char*>(target), length);
  if (bytes.find('\0') != std::string_view::npos) return;
  SendWholeCommand("CALL " + std::string(bytes));
}

int QueryCallType(int32_t callId) {
  Rudir().identifyCallId = callId;
  CallerId() = CallerIdentity{};
  return SkypeSend(Numbered("GET CALL ", callId, " TYPE").c_str());
}

int SendWholeCommand(const std::string& command) {
  // The channel carries the terminating zero too.
  if (command.size() >= os::kMaxCopyDataBytes) return 0;
  return SkypeSend(command.c_str());
}

void SetAutoAwayOffChecked(bool checked) { g_autoAwayOffChecked = checked; }
bool AutoAwayOffChecked() { return g_autoAwayOffChecked; }

void ResetSkypeClient() {
  ResetSkypeStatus();
  ResetContactStore();
  ResetVoicemails();
  g_autoAwayOffChecked = true;
}
