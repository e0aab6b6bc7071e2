#include "skype/transport.h"

#include <cstring>
#include <string>

#include "handset/binding.h"
#include "os/loop.h"
#include "os/platform.h"
#include "os/power.h"
#include "os/timers.h"
#include "os/ui.h"
#include "rudir/presentation.h"
#include "rudir/rudir.h"
#include "skype/commands.h"
#include "skype/parser.h"

namespace {

constexpr uint64_t kAttachSuccess = 0;
constexpr uint64_t kAttachPending = 1;
constexpr uint64_t kAttachRefused = 2;
constexpr uint64_t kAttachNotAvailable = 3;
constexpr uint64_t kApiAvailable = 0x8001;
constexpr int kAnyReplyRounds = 800;  // about 8 s of 10 ms sleeps

struct TransportModule {
  SkypeLinkState link;
  os::TimerId startupTimer = 0;
  os::TimerId rediscoverTimer = 0;
  uint32_t sends = 0;
  uint32_t refusals = 0;
  bool tookLast = false;
};

TransportModule g;

void ForgetReceived() {
  g.link.received = false;
  g.link.lastReceived.clear();
  g.link.lastReceived.shrink_to_fit();
}

void BroadcastDiscover() {
  os::windows().Send(os::kBroadcast, g.link.discoverMessage, g.link.ownWindow, 0);
}

uint64_t OnCopyData(const os::Message& message) {
  // Texts from any window but Skype's are dropped; so is everything while
  // no Skype window is known.
  if (g.link.skypeWindow == 0 || message.wparam != g.link.skypeWindow || message.copy == nullptr) return 1;
  const auto bytes = message.copy->bytes;
  if (bytes.size() > os::kMaxCopyDataBytes) return 1;
  // The block need not end in a zero: the copy does. The parser gets its
  // own copy, since a command it sends may replace lastReceived meanwhile.
  std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  text.resize(std::strlen(text.c_str()));
  g.link.lastReceived = text;
  g.link.received = true;
  SkypeParse(text.c_str());
  return 1;
}

void OnPower(uint64_t event) {
  if (event == os::kPowerSuspend) {
    ReleaseTheHandsets();
  } else if (event == os::kPowerResumeCritical || event == os::kPowerResumeSuspend) {
    IdleDisplayRefresh();
  }
}

void OnAttach(uint64_t window, uint64_t status) {
  SkypeLinkState& link = g.link;
  switch (status) {
    case kAttachSuccess:
      link.skypeWindow = window;
      link.attachStatus = asAttached;
      if (Rudir().skypeLink == slNotAttached) {
        Rudir().skypeLink = slAttached;
        StartStartupTimer(500);
      }
      break;
    case kAttachPending:
      if (link.attachStatus != asAttached) link.attachStatus = asPending;
      break;
    case kAttachRefused:
      link.attachStatus = asRefused;
      RefreshStatusText();
      os::ui().ShowMessage("Access to SKYPE is rejected, please try again", "KT6100",
                           os::MessageStyle::kOk, true);
      break;
    case kAttachNotAvailable:
      link.attachStatus = asNotAvailable;
      break;
    case kApiAvailable:
      // From a window other than the attached one it is a client started
      // anew, which knows nothing of us: the client we knew is gone, and
      // its calls and lists with it, as when it logs out. Attach to the new
      // one as to any, so that it is named and told the protocol again.
      if (Rudir().skypeLink != slNotAttached && link.skypeWindow != 0 && window != link.skypeWindow)
        LogoutReset();
      if (Rudir().skypeLink == slNotAttached) StartRediscoverTimer(1000);
      break;
    default:
      break;
  }
}

}  // namespace

SkypeLinkState& SkypeLink() { return g.link; }

bool SkypeTookLast() { return g.tookLast; }

uint32_t SkypeSends() { return g.sends; }
uint32_t SkypeRefusals() { return g.refusals; }

void SkypeForgetMessages() {
  g.link.attachMessage = 0;
  g.link.discoverMessage = 0;
}

uint8_t SkypeDiscover(os::WindowHandle ownWindow) {
  SkypeLinkState& link = g.link;
  if (link.attachMessage == 0 && link.discoverMessage == 0) {
    link.attachMessage = os::windows().Register("SkypeControlAPIAttach");
    link.discoverMessage = os::windows().Register("SkypeControlAPIDiscover");
  }
  if (link.attachMessage == 0 || link.discoverMessage == 0) return 0;
  link.skypeWindow = 0;
  link.attachStatus = asDiscovering;
  link.ownWindow = ownWindow;
  BroadcastDiscover();
  return link.attachStatus;
}

int SkypeSend(const char* command) {
  ForgetReceived();
  g.tookLast = false;
  if (command == nullptr || Rudir().skypeLink == slNotAttached || g.link.skypeWindow == 0) return 1;
  const auto* bytes = reinterpret_cast<const uint8_t*>(command);
  const size_t size = std::strlen(command) + 1;  // Skype gets the terminating zero too
  ++g.sends;
  if (os::windows().SendCopyData(g.link.skypeWindow, g.link.ownWindow, 0, {bytes, size}) != 0) {
    g.tookLast = true;
    return 0;
  }
  // Skype did not take it: make it announce itself again. The command is lost.
  ++g.refusals;
  os::loop().Sleep(10);
  BroadcastDiscover();
  return 0;
}

int SkypeSendAndWait(const char* command) {
  ForgetReceived();
  if (const int result = SkypeSend(command); result != 0) return result;
  for (int round = 0; round < kAnyReplyRounds && !g.link.received; ++round) {
    os::loop().Sleep(10);
    os::loop().PumpOnce();
  }
  return 0;
}

uint64_t SkypeWindowHook(const os::Message& message) {
  if (message.id == os::kWmCopyData) return OnCopyData(message);
  if (message.id == os::kWmPowerBroadcast) {
    OnPower(message.wparam);
    return 0;  // the previous window procedure sees power notices too
  }
  if (g.link.attachMessage != 0 && message.id == g.link.attachMessage) {
    OnAttach(message.wparam, message.lparam);
    return 1;
  }
  return 0;
}

void IdleDisplayRefresh() {
  StartHandsetTimer(tmIdleRefreshSoon, 10);
  StartHandsetTimer(tmIdleRefresh, 12000);
}

void StartStartupTimer(uint32_t ms) {
  if (g.startupTimer != 0) return;
  g.startupTimer = os::timers().Start(ms, [] {
    // With the waits nested as deep as they go, the queries could not wait
    // for the lists they ask for: they run once the loop is freer, the
    // timer firing again meanwhile.
    if (WaitDepth() >= kMaxWaitDepth) return;
    os::timers().Kill(g.startupTimer);
    g.startupTimer = 0;
    StartupQueries();
    RefreshStatusText();
  });
}

void StartRediscoverTimer(uint32_t ms) {
  if (g.rediscoverTimer != 0) return;
  g.rediscoverTimer = os::timers().Start(ms, [] {
    os::timers().Kill(g.rediscoverTimer);
    g.rediscoverTimer = 0;
    SkypeDiscover(g.link.ownWindow);
  });
}

void ResetSkypeTransport() {
  if (os::Installed() && os::Current().timers != nullptr) {
    os::timers().Kill(g.startupTimer);
    os::timers().Kill(g.rediscoverTimer);
  }
  g = TransportModule{};
}
