/*
 * FakeBaresip plays baresip's end of the fake control connection. Serve drains what the gateway
 * wrote to the latest peer, splits it into netstrings, logs each command and answers it through
 * Respond; Respond and CallEvent build JSON and hand it to Send, which writes it back as one
 * netstring. Kt6100 is a window on the fake window system: it broadcasts a discover message, keeps
 * the handle that attaches with status 0, and collects the texts that handle sends it by
 * copy-data. Run alternates the fake event loop with Serve, so each command the gateway sends is
 * answered before the test moves on.
 */
#include "tests/gateway/gateway_fixture.h"

#include <fstream>
#include <sstream>
#include <utility>

#include "gateway/ctrl_protocol.h"
#include "os/platform.h"

namespace gw_test {

// Only the most recent connection is read. With none, it returns false, which also ends Run's
// serving loop.
bool FakeBaresip::Serve() {
  os::fake::FakeTcp::Peer* peer = tcp_.last();
  if (peer == nullptr) return false;
  buffer_ += peer->Take();
  bool any = false;
  gateway::NetstringReader reader;
  // The buffer holds whole netstrings only: the gateway writes them whole.
  const std::string bytes = std::exchange(buffer_, "");
  // onRead fires once per call that found bytes, before any of their commands is handled.
  if (!bytes.empty() && onRead) onRead();
  reader.Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
              [&](std::string_view message) {
                gateway::JsonObject json;
                EXPECT_TRUE(json.Parse(message)) << message;
                const Command c{json.String("command"), json.String("params"), json.String("token")};
                EXPECT_FALSE(c.token.empty()) << message;
                log.push_back(c);
                any = true;
                // An onCommand that returns true has handled the command itself, so the default
                // answers below are skipped; the command is still logged.
                if (onCommand && onCommand(c)) return;
                // With answering off, commands queue in `unanswered`, oldest first, and get no
                // reply.
                if (!answering) {
                  unanswered.push_back(c);
                  return;
                }
                // callfind always answers ok: true. Only the data text tells a known Call-ID
                // ("setting current call: <id>") from an unknown one ("call not found (id=<id>)").
                if (c.command == "callfind") {
                  Respond(c.token, true,
                          calls.count(c.params) != 0 ? "setting current call: " + c.params + "\n"
                                                     : "call not found (id=" + c.params + ")\n");
                } else if (c.command == "callstat") {
                  Respond(c.token, true, callstat);
                } else {
                  Respond(c.token, true, "");
                }
              });
  // True when at least one command was read, so Run keeps stepping until the gateway goes quiet.
  return any;
}

void FakeBaresip::Send(const std::string& json) {
  // With no connected peer the message is dropped.
  if (os::fake::FakeTcp::Peer* peer = tcp_.last()) peer->Send(gateway::Netstring(json));
}

void FakeBaresip::Respond(const std::string& token, bool ok, const std::string& data) {
  // data and token pass through JsonString, so quotes and control bytes in them are escaped.
  Send(std::string("{\"response\":true,\"ok\":") + (ok ? "true" : "false") + ",\"data\":" + gateway::JsonString(data) +
       ",\"token\":" + gateway::JsonString(token) + "}");
}

void FakeBaresip::CallEvent(const std::string& type, const std::string& id, const std::string& direction,
                            const std::string& peerUri, const std::string& peerName, const std::string& param) {
  // The fields go out as event, type, class, a fixed account, direction and peeruri, then
  // peerdisplayname if given, then id, then param if given. An empty optional argument leaves its
  // field out.
  std::string json = "{\"event\":true,\"type\":" + gateway::JsonString(type) +
                     ",\"class\":\"call\",\"accountaor\":\"sip:phone@127.0.0.1\",\"direction\":" +
                     gateway::JsonString(direction) + ",\"peeruri\":" + gateway::JsonString(peerUri);
  if (!peerName.empty()) json += ",\"peerdisplayname\":" + gateway::JsonString(peerName);
  json += ",\"id\":" + gateway::JsonString(id);
  if (!param.empty()) json += ",\"param\":" + gateway::JsonString(param);
  Send(json + "}");
}

std::vector<std::string> FakeBaresip::Texts() const {
  std::vector<std::string> out;
  // A space and the params are added only when params is non-empty, so "hangup" stays bare while
  // "dial x" keeps its argument.
  for (const Command& c : log) out.push_back(c.params.empty() ? c.command : c.command + " " + c.params);
  return out;
}

Kt6100::Kt6100() {
  os::WindowMessages& windows = os::windows();
  // Both message ids are registered before the window is created, because its handler compares
  // against them.
  discover_ = windows.Register("SkypeControlAPIDiscover");
  attach_ = windows.Register("SkypeControlAPIAttach");
  window_ = windows.Create([this](const os::Message& m) -> uint64_t {
    if (m.id == attach_) {
      // Only attach status 0 stores wparam as the server handle. Any other status is kept in
      // attachStatus alone, and `skype` keeps its earlier value.
      if (m.lparam == 0) skype = m.wparam;
      attachStatus = m.lparam;
      return 1;
    }
    // Copy-data is taken only from the attached handle. The text is cut at the first NUL, since
    // Command sends the terminator too.
    if (m.id == os::kWmCopyData && m.copy != nullptr && m.wparam == skype && skype != 0) {
      std::string text(reinterpret_cast<const char*>(m.copy->bytes.data()), m.copy->bytes.size());
      texts.push_back(text.substr(0, text.find('\0')));
      return 1;
    }
    return 0;
  });
}

Kt6100::~Kt6100() {
  // The window is destroyed only while the platform is still installed.
  if (os::Installed()) os::windows().Destroy(window_);
}

bool Kt6100::Attach() {
  // Attach returns true only if a successful attach has been recorded by the time Send returns.
  os::windows().Send(os::kBroadcast, discover_, window_, 0);
  return skype != 0;
}

uint64_t Kt6100::Command(const std::string& text) {
  // text.size() + 1 bytes are sent, so the terminating NUL goes along with the text.
  return os::windows().SendCopyData(skype, window_, 0,
                                    {reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1});
}

std::vector<std::string> Kt6100::Take() {
  std::vector<std::string> out;
  // The swap leaves `texts` empty for the next batch.
  out.swap(texts);
  return out;
}

void Run(os::fake::FakePlatform& platform, FakeBaresip& baresip, uint64_t ms) {
  // Time advances in 2 ms steps, so Run(20) counts ten steps. After each step, another 2 ms runs
  // for as long as Serve finds commands, so answers get delivered; those extra steps are not
  // counted against ms.
  for (uint64_t done = 0; done < ms; done += 2) {
    platform.loop.RunFor(2);
    while (baresip.Serve()) platform.loop.RunFor(2);
  }
}

std::string ReadFileText(const std::string& path) {
  // A file that cannot be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace gw_test
