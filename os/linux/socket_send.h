// Writing to a non-blocking stream socket from a queue of unsent bytes,
// for the services that own a connection (loopback links, virtual devices).
#pragma once

#include <cstdint>
#include <vector>

namespace os::lnx {

// Sends as much of `out` as the socket takes now, without waiting, and
// removes what was sent. False when the peer has gone (the rest is kept).
bool SendQueued(int fd, std::vector<uint8_t>& out);

}  // namespace os::lnx
