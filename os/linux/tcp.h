// Loopback connections on Linux: non-blocking sockets watched by socket
// notifiers on the loop's thread.
#pragma once

#include "os/tcp.h"

namespace os::lnx {

class LinuxTcp final : public Tcp {
 public:
  std::unique_ptr<TcpConnection> ConnectLoopback(uint16_t port) override;
};

}  // namespace os::lnx
