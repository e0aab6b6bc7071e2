// Stream connections to a port of this machine's loopback address: how a
// program drives a local service through its control port. Nothing here
// reaches another address.
//
// Everything happens on the loop's thread and is told through callbacks,
// never from inside the call that caused it: connecting, the bytes that
// arrive, the end of the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace os {

class TcpConnection {
 public:
  virtual ~TcpConnection() = default;

  // Queues bytes for the peer, sent in order as the peer takes them. False
  // when the connection is not open, or when more than kMaxUnsent bytes
  // would wait: a peer that stops reading is cut off (onClosed follows).
  virtual bool Write(std::span<const uint8_t> bytes) = 0;
  // Ends the connection at once; no callback comes afterwards.
  virtual void Close() = 0;
  // Connected and not yet closed.
  virtual bool open() const = 0;

  // Set these before returning to the loop.
  std::function<void()> onConnected;
  // Bytes as they come, in pieces of any size; valid during the call.
  std::function<void(std::span<const uint8_t> bytes)> onData;
  // Connecting failed, the peer closed, or the connection broke. Once.
  std::function<void()> onClosed;

  static constexpr size_t kMaxUnsent = 1024 * 1024;
};

class Tcp {
 public:
  virtual ~Tcp() = default;

  // Starts connecting to 127.0.0.1:port. Null only when no connection can
  // be made at all; a port where nobody listens gives onClosed.
  virtual std::unique_ptr<TcpConnection> ConnectLoopback(uint16_t port) = 0;
};

}  // namespace os
