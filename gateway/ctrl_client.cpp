/*
 * Keeps one TCP connection to baresip's control port and turns everything the connection reports
 * into items on a queue, which a 1 ms timer drains from the loop. Write frames commands as
 * netstrings with counted tokens and records each in pending_; Handle matches responses back to
 * them, and Check gives the connection up when one waits too long. Disconnect and Lost answer
 * every pending command as lost, and alive_ lets work in progress stop once a callback has
 * destroyed the client.
 */
#include "gateway/ctrl_client.h"

#include <utility>

#include "os/clock.h"
#include "os/platform.h"

namespace gateway {
namespace {

// How often pending commands are compared against kResponseTimeoutMs.
constexpr uint32_t kCheckEveryMs = 1000;

}  // namespace

CtrlClient::~CtrlClient() {
  *alive_ = false;
  if (!os::Installed()) return;
  os::timers().Kill(drainTimer_);
  os::timers().Kill(checkTimer_);
}

void CtrlClient::Connect() {
  if (connection_) return;
  // A new connection starts with an empty frame reader and queue, so nothing left from the
  // previous connection is taken as its own.
  reader_.Reset();
  inbox_.clear();
  connection_ = os::tcp().ConnectLoopback(port_);
  // A failed connect is reported as down through the queue, so onDown never runs inside Connect.
  if (!connection_) return Post({Item::kDown, ""});
  os::TcpConnection* connection = connection_.get();
  connection->onConnected = [this] { Post({Item::kUp, ""}); };
  connection->onData = [this](std::span<const uint8_t> bytes) { Data(bytes); };
  connection->onClosed = [this] { Post({Item::kDown, ""}); };
}

void CtrlClient::Post(Item item) {
  inbox_.push_back(std::move(item));
  // One drain timer serves every item posted before it fires.
  if (drainTimer_ == 0) drainTimer_ = os::timers().Start(1, [this] { Drain(); });
}

void CtrlClient::Disconnect() {
  // Items still queued are dropped, so an up, message or down already posted for this connection
  // is never handled.
  inbox_.clear();
  if (connection_) connection_->Close();
  connection_.reset();
  up_ = false;
  os::timers().Kill(checkTimer_);
  checkTimer_ = 0;
  FailPending();
}

bool CtrlClient::Send(std::vector<CtrlCommand> commands) { return Write(std::move(commands), "k", nextToken_); }

void CtrlClient::Ping() { Write({{"listcalls", "", {}}}, "ping", nextPing_); }

bool CtrlClient::Write(std::vector<CtrlCommand> commands, const std::string& tokenHead, uint64_t& next) {
  if (!up_ || !connection_) return false;
  std::string bytes;
  const uint32_t now = os::clock().TickCount();
  for (CtrlCommand& c : commands) {
    // Each token kind counts on its own, such as k1, k2 for Send and ping1 for Ping; a command is
    // pending from the moment it is written.
    const std::string token = tokenHead + std::to_string(next++);
    const std::string json = CommandJson(c.command, c.params, token);
    if (onTraffic) onTraffic(true, json);
    bytes += Netstring(json);
    pending_[token] = Pending{std::move(c.done), now};
  }
  // A connection that fails the write tells so through onClosed.
  connection_->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return true;
}

void CtrlClient::Data(std::span<const uint8_t> bytes) {
  const bool intact =
      reader_.Feed(bytes, [this](std::string_view message) { Post({Item::kMessage, std::string(message)}); });
  if (!intact) {
    // Nothing after a broken frame can be trusted: the connection goes.
    connection_->Close();
    Post({Item::kDown, ""});
  }
}

void CtrlClient::Drain() {
  // The timer is cleared first, so an item posted while others are handled schedules a new drain.
  os::timers().Kill(drainTimer_);
  drainTimer_ = 0;
  // A callback such as onUp, done or onEvent may destroy the client; this copy outlives it, and
  // the loop stops at once.
  const std::shared_ptr<bool> alive = alive_;
  while (*alive && !inbox_.empty()) {
    Item item = std::move(inbox_.front());
    inbox_.pop_front();
    switch (item.kind) {
      case Item::kUp:
        up_ = true;
        if (checkTimer_ == 0) checkTimer_ = os::timers().Start(kCheckEveryMs, [this] { Check(); });
        if (onUp) onUp();
        break;
      case Item::kMessage: Handle(item.message); break;
      case Item::kDown: return Lost();
    }
  }
}

void CtrlClient::Handle(const std::string& message) {
  if (onTraffic) onTraffic(false, message);
  JsonObject object;
  if (!object.Parse(message)) return;
  if (object.True("response")) {
    // Responses with unknown tokens, such as those of commands already failed as lost, are
    // dropped; done is taken out and erased before it runs, so it may send or disconnect.
    const auto it = pending_.find(object.String("token"));
    if (it == pending_.end()) return;
    const std::function<void(const CtrlResponse&)> done = std::move(it->second.done);
    pending_.erase(it);
    if (done) done(CtrlResponse{object.True("ok"), object.String("data"), false});
    return;
  }
  if (object.True("event") && onEvent) {
    CtrlEvent event;
    event.type = object.String("type");
    event.klass = object.String("class");
    event.id = object.String("id");
    event.direction = object.String("direction");
    event.peerUri = object.String("peeruri");
    event.peerName = object.String("peerdisplayname");
    event.accountAor = object.String("accountaor");
    event.param = object.String("param");
    onEvent(event);
  }
}

void CtrlClient::Lost() {
  Disconnect();
  if (onDown) onDown();
}

void CtrlClient::FailPending() {
  std::map<std::string, Pending> pending;
  // Swapping empties pending_ before any callback runs, so a callback that disconnects again finds
  // nothing left to fail.
  pending.swap(pending_);
  const std::shared_ptr<bool> alive = alive_;
  for (auto& [token, p] : pending) {
    if (p.done) p.done(CtrlResponse{false, "", true});
    if (!*alive) return;
  }
}

void CtrlClient::Check() {
  const uint32_t now = os::clock().TickCount();
  // Example: a command written at tick 1000 and unanswered at a check at tick 6000 has waited 5000
  // ms, which reaches kResponseTimeoutMs, so the connection is given up.
  for (const auto& [token, p] : pending_)
    if (now - p.sentTick >= kResponseTimeoutMs) return Lost();
}

}  // namespace gateway
