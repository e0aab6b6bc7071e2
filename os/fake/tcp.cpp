/*
 * Pairs each FakeConnection, the program's end, with a Peer, the test's end, through shared Peer
 * state. Every event toward the connection goes to the fake loop through the connection's Post.
 * Its shared alive flag drops that work once the connection is destroyed. The connection's own
 * Close sets told_, so onClosed fires only for a close from the peer's side, a refusal or an
 * overflow.
 */
#include "os/fake/tcp.h"

#include <utility>

namespace os::fake {

class FakeConnection final : public TcpConnection {
 public:
  FakeConnection(FakeTcp& tcp, std::shared_ptr<FakeTcp::Peer> peer) : tcp_(tcp), peer_(std::move(peer)) {
    peer_->connection_ = this;
  }
  ~FakeConnection() override {
    *alive_ = false;
    Close();
  }

  bool Write(std::span<const uint8_t> bytes) override {
    if (!connected_ || peer_->closed_) return false;
    if (peer_->received.size() + bytes.size() > kMaxUnsent) {
      // The service stopped reading: the connection is cut off.
      Drop();
      // told_ is still false here, so the posted Tell reaches onClosed later, outside this call.
      Post([this] { Tell(); });
      return false;
    }
    peer_->received.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  }

  void Close() override {
    Drop();
    told_ = true;
  }

  bool open() const override { return connected_; }

  void Connected() {
    connected_ = true;
    if (onConnected) onConnected();
  }
  void Data(const std::string& bytes) {
    if (!connected_ || !onData) return;
    onData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  // The service closed, or refused the connection.
  void Tell() {
    connected_ = false;
    if (told_) return;
    told_ = true;
    if (onClosed) onClosed();
  }

  // Work for later, dropped when this connection is gone by then.
  void Post(std::function<void()> work) {
    tcp_.Post([alive = alive_, work = std::move(work)] {
      if (*alive) work();
    });
  }

 private:
  void Drop() {
    connected_ = false;
    peer_->closed_ = true;
    peer_->connection_ = nullptr;
  }

  FakeTcp& tcp_;
  std::shared_ptr<FakeTcp::Peer> peer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool connected_ = false;
  bool told_ = false;
};

void FakeTcp::Post(std::function<void()> work) { platform_.loop.At(platform_.clock.now(), std::move(work)); }

std::unique_ptr<TcpConnection> FakeTcp::ConnectLoopback(uint16_t port) {
  auto peer = std::make_shared<Peer>();
  peer->tcp_ = this;
  peer->port_ = port;
  peers.push_back(peer);
  auto connection = std::make_unique<FakeConnection>(*this, peer);
  FakeConnection* raw = connection.get();
  // A listening port is accepted at once and connects at the next loop turn. Any other port is
  // refused, which the connection learns as onClosed with no onConnected before it.
  if (listening.count(port) != 0) {
    peer->accepted_ = true;
    raw->Post([raw] { raw->Connected(); });
  } else {
    peer->closed_ = true;
    raw->Post([raw] { raw->Tell(); });
  }
  return connection;
}

size_t FakeTcp::openCount() const {
  size_t n = 0;
  for (const auto& peer : peers) n += peer->open() ? 1 : 0;
  return n;
}

void FakeTcp::Peer::Send(std::string_view bytes) {
  if (!open() || connection_ == nullptr) return;
  FakeConnection* connection = connection_;
  // The bytes are copied because the caller's view may be gone by the time the work runs.
  connection->Post([connection, copy = std::string(bytes)] { connection->Data(copy); });
}

void FakeTcp::Peer::Close() {
  if (closed_) return;
  closed_ = true;
  if (connection_ == nullptr) return;
  FakeConnection* connection = connection_;
  // Cleared at once so this peer no longer points at the connection. The connection learns of the
  // close only from the posted Tell.
  connection_ = nullptr;
  connection->Post([connection] { connection->Tell(); });
}

}  // namespace os::fake
