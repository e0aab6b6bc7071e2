// Arbitrary payloads for the keypad and for the callbacks that carry a data
// field (call request, info request of any type, info response), in a phone
// state chosen by the input, on the fake platform. The base-station library
// is a binding that checks every primitive the phone sends: each data field
// is read whole and must fit in one message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "handset/binding.h"
#include "handset/events.h"
#include "handset/handset.h"
#include "handset/requests.h"
#include "os/fake/fake.h"
#include "rudir/bridge.h"
#include "rudir/rudir.h"
#include "skype/commands.h"
#include "skype/status.h"
#include "skype/transport.h"

namespace {

volatile uint32_t g_sink = 0;

// Reads a data field to its end and checks that it fits in one message.
void CheckField(int infoType, const uint8_t* data) {
  if (data == nullptr) return;
  uint32_t sum = 0;
  for (unsigned i = 0; i <= data[0]; ++i) sum += data[i];
  g_sink = g_sink + sum;
  const unsigned message = 2u + (infoType != 0 ? 1u : 0u) + 1u + data[0];
  if (message > ENI_MAX_MESSAGE_BYTES) std::abort();
}

BaseBinding CheckingBinding() {
  BaseBinding b{};
  b.alertCfm = [](int) {};
  b.setupCfm = [](int) {};
  b.setupInd = [](int, const uint8_t* d) { CheckField(0, d); };
  b.connectInd = [](int) {};
  b.infoCfm = [](int, int t, const uint8_t* d) { CheckField(t, d); };
  b.infoInd = [](int, int t, const uint8_t* d) { CheckField(t, d); };
  b.releaseCfm = [](int) {};
  b.releaseInd = [](int, int) {};
  b.timer = [](int, int) -> uint8_t { return 0; };
  return b;
}

// A Skype client that takes every command and answers at once: call-status
// changes are confirmed, anything else gets a plain text.
struct Harness {
  os::fake::FakePlatform platform;
  os::WindowHandle main = 0;
  os::WindowHandle skype = 0;

  Harness() {
    main = platform.windows.Create([](const os::Message& m) { return SkypeWindowHook(m); });
    skype = platform.windows.Create([this](const os::Message& m) -> uint64_t {
      if (m.id != os::kWmCopyData || m.copy == nullptr) return 0;
      std::string command(reinterpret_cast<const char*>(m.copy->bytes.data()), m.copy->bytes.size());
      command.resize(command.find('\0') == std::string::npos ? command.size() : command.find('\0'));
      const std::string reply = command.rfind("SET CALL ", 0) == 0 ? command.substr(4) : "USERSTATUS ONLINE";
      const auto* bytes = reinterpret_cast<const uint8_t*>(reply.c_str());
      platform.windows.SendCopyData(main, skype, 0, {bytes, reply.size() + 1});
      return 1;
    });
  }

  // A fresh phone in the state the selector bytes name.
  void Fresh(const uint8_t* s) {
    static const uint8_t kCallStates[] = {csIdle, csDialing, csNumberSent, csRouting, csConnected,
                                          csOffered, csAlerting, csHeld, csEnded};
    static const uint8_t kSecondStates[] = {scNone, scInProgress, scWaiting, scHeld};
    ResetSkypeTransport();
    ResetRudirModule();
    ResetHandsetBinding();
    Handset() = HandsetState{};
    ResetSkypeClient();
    CallerId() = CallerIdentity{};
    BoundBase() = CheckingBinding();
    OnReady();
    RudirState& r = Rudir();
    r.callState = kCallStates[s[0] % sizeof kCallStates];
    r.secondState = kSecondStates[(s[0] >> 4) % sizeof kSecondStates];
    r.voicemailState = static_cast<uint8_t>(s[1] % 5);
    r.engagedHandset = static_cast<uint8_t>((s[1] >> 3) % 3);
    r.rudirFlags = static_cast<uint8_t>(rfBaseLibraryUp | (s[2] & (rfCallRequestAccepted | rfSettling |
                                                                  rfReachedVoicemail | rfHungUpBeforeId)));
    r.baseConnected = (s[2] & 1) != 0 ? 1 : 0;
    r.callId = (s[2] & 2) != 0 ? 10 : 0;
    r.secondCallId = (s[2] & 0x80) != 0 ? 11 : 0;
    r.identifyCallId = r.callId;
    const bool attached = (s[1] & 0x80) == 0;
    r.skypeLink = attached ? slAttached : slNotAttached;
    SkypeLinkState& link = SkypeLink();
    link.ownWindow = main;
    link.skypeWindow = attached ? skype : 0;
    link.attachStatus = attached ? asAttached : asDiscovering;
    SkypeStatus().userStatus = (s[1] & 0x40) != 0 ? osOffline : osOnline;
    SkypeStatus().connStatus = cnOnline;
    Awaited() = AwaitFlags{};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness;
  // [handler][handset][info type][3 state bytes][payload...]
  if (size < 6) return 0;
  harness->Fresh(data + 3);
  const uint8_t handler = data[0];
  const uint8_t handset = data[1];
  const uint8_t infoType = data[2];
  const size_t n = size - 6 > 255 ? 255 : size - 6;
  // Exactly the block the length byte announces, so that reading past it
  // is caught.
  std::vector<uint8_t> block(n + 1);
  block[0] = static_cast<uint8_t>(n);
  for (size_t i = 0; i < n; ++i) block[i + 1] = data[6 + i];
  const uint8_t* payload = (handler & 0x80) != 0 ? nullptr : block.data();
  switch (handler % 5) {
    case 0: HandleKeypadInfo(handset, payload); break;
    case 1: OnSetupReq(handset, payload); break;
    case 2: OnInfoReq(handset, infoType, payload); break;
    case 3: OnInfoRes(handset, infoType, payload); break;
    default: HandleFeatureRequest(handset, payload); break;
  }
  // What the handlers queued is dispatched on the following ticks.
  for (int i = 0; i < 3; ++i) OnTick();
  return 0;
}
