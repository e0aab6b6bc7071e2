// Loopback connections for tests: a test plays the service at the other
// end. It says which ports accept, sees what each connection sent, sends
// bytes back and closes from its side. Everything reaches the connection
// through the fake loop at the virtual time it happens, never from inside
// the call that caused it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/fake/fake.h"
#include "os/tcp.h"

namespace os::fake {

class FakeConnection;

class FakeTcp final : public Tcp {
 public:
  explicit FakeTcp(FakePlatform& platform) : platform_(platform) {}

  // The service's side of one connection.
  class Peer {
   public:
    uint16_t port() const { return port_; }
    // Everything the connection wrote and the service has not taken yet.
    std::string received;
    // Takes what was written, as text.
    std::string Take() {
      std::string all;
      all.swap(received);
      return all;
    }
    // The connection is open at both ends.
    bool open() const { return accepted_ && !closed_; }
    void Send(std::string_view bytes);
    void Close();

   private:
    friend class FakeTcp;
    friend class FakeConnection;
    FakeTcp* tcp_ = nullptr;
    FakeConnection* connection_ = nullptr;
    uint16_t port_ = 0;
    bool accepted_ = false;
    bool closed_ = false;
  };

  std::unique_ptr<TcpConnection> ConnectLoopback(uint16_t port) override;

  // Ports where a service listens; connecting elsewhere is refused.
  std::set<uint16_t> listening;
  // Every connection made, oldest first.
  std::vector<std::shared_ptr<Peer>> peers;
  // The newest connection's service side; null before the first.
  Peer* last() { return peers.empty() ? nullptr : peers.back().get(); }
  // Connections that are open now.
  size_t openCount() const;

 private:
  friend class FakeConnection;
  // Work at the current virtual time, after what is already due.
  void Post(std::function<void()> work);
  FakePlatform& platform_;
};

}  // namespace os::fake
