// What reaches the gateway from baresip's control port: any bytes, in any
// pieces, mixed with kt6100's commands, through the control port's client
// and the SIP account behind the Skype API on the fake platform. Neither
// may crash or hang; every text kt6100 gets stays one line of printable
// bytes, and everything written to baresip stays a netstring of a JSON
// command whose params and token are strings.
//
// Input: records [tag][n][n bytes]. Tag % 4: 0 and 1 add the bytes to the
// stream from baresip, 2 sends them to the Skype server as kt6100's
// command, 3 lets a second pass (time runs on; a lost connection is made
// again).
#include <cstddef>
#include <cstdint>
#include <string>

#include "gateway/ctrl_client.h"
#include "gateway/ctrl_protocol.h"
#include "gateway/sip_files.h"
#include "gateway/sip_phone.h"
#include "os/fake/fake.h"
#include "os/fake/tcp.h"
#include "os/platform.h"

namespace {

constexpr uint16_t kPort = 4444;
constexpr int kMaxRecords = 128;

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

// kt6100's window: attaches, sends commands, checks what it gets.
class Client {
 public:
  Client() {
    auto& w = os::windows();
    discover_ = w.Register("SkypeControlAPIDiscover");
    attach_ = w.Register("SkypeControlAPIAttach");
    window_ = w.Create([this](const os::Message& m) -> uint64_t {
      if (m.id == attach_ && m.lparam == 0) skype_ = m.wparam;
      if (m.id == os::kWmCopyData && m.copy != nullptr) {
        Check(m.copy->bytes.size() <= 4096);
        const auto& b = m.copy->bytes;
        // The text and its terminating zero, nothing else.
        Check(!b.empty() && b.back() == 0);
        for (size_t i = 0; i + 1 < b.size(); ++i) Check(b[i] >= 0x20 && b[i] != 0x7F);
      }
      return 1;
    });
    w.Send(os::kBroadcast, discover_, window_, 0);
  }
  void Command(const std::string& text) {
    if (skype_ != 0)
      os::windows().SendCopyData(skype_, window_, 0, {reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1});
  }

 private:
  os::WindowHandle window_ = 0, skype_ = 0;
  uint32_t discover_ = 0, attach_ = 0;
};

// Everything the gateway wrote must read back as commands.
void CheckWritten(os::fake::FakeTcp& tcp) {
  for (const auto& peer : tcp.peers) {
    const std::string bytes = peer->Take();
    gateway::NetstringReader reader;
    Check(reader.Feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, [](std::string_view m) {
      gateway::JsonObject json;
      Check(json.Parse(m));
      Check(!json.String("command").empty());
      Check(!json.String("token").empty());
      const auto params = json.members().find("params");
      Check(params == json.members().end() || params->second.kind == gateway::JsonValue::kString);
    }));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  os::fake::FakePlatform platform;
  os::fake::FakeTcp tcp(platform);
  platform.services.tcp = &tcp;
  tcp.listening.insert(kPort);

  gateway::CtrlClient ctrl(kPort);
  gateway::PhoneOptions options;
  options.mailbox = "*97";
  options.alsaDevice = [](const std::string& name, bool) { return name.size() % 2 == 0 ? "hw:0" : ""; };
  gateway::SipPhone phone(ctrl, options);
  gateway::SipAccount account;
  gateway::ReadAccount("<sip:phone@example.net>;regint=600", account);
  phone.SetAccount(&account, gateway::ReadContacts("\"Alice\" <sip:alice@example.net>;presence=p2p\n"
                                                   "\"Pizza\" <sip:5551234@example.net>\n"));
  ctrl.onUp = [&] { phone.BaresipUp(); };
  ctrl.onDown = [&] { phone.BaresipDown(); };
  ctrl.onEvent = [&](const gateway::CtrlEvent& e) { phone.OnEvent(e); };
  ctrl.Connect();
  platform.loop.RunFor(5);
  Client kt6100;
  platform.loop.RunFor(5);

  size_t at = 0;
  for (int records = 0; records < kMaxRecords && size - at >= 2; ++records) {
    const uint8_t tag = data[at];
    const size_t n = std::min<size_t>(data[at + 1], size - at - 2);
    const std::string bytes(reinterpret_cast<const char*>(data + at + 2), n);
    at += 2 + n;
    switch (tag % 4) {
      case 0:
      case 1:
        if (tcp.last() != nullptr) tcp.last()->Send(bytes);
        break;
      case 2: {
        // kt6100 sends one line of printable text; what the server echoes
        // of it is kt6100's own.
        std::string line = bytes;
        for (char& c : line)
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
        kt6100.Command(line);
        break;
      }
      case 3:
        platform.loop.RunFor(1000u * (1 + n % 8));
        if (!ctrl.up()) ctrl.Connect();
        break;
    }
    platform.loop.RunFor(3);
    CheckWritten(tcp);
  }
  return 0;
}
