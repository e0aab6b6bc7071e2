/*
 * Moves bytes from the front of a queue into a non-blocking socket: MSG_DONTWAIT never waits even
 * on a blocking descriptor, and MSG_NOSIGNAL turns a vanished peer into an error instead of
 * SIGPIPE.
 */
#include "os/linux/socket_send.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstddef>

namespace os::lnx {

bool SendQueued(int fd, std::vector<uint8_t>& out) {
  size_t sent = 0;
  bool alive = true;
  while (sent < out.size()) {
    const ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      // A zero return or any other error means the peer has gone.
      alive = false;
      break;
    }
  }
  // Bytes sent before an error are removed too.
  out.erase(out.begin(), out.begin() + static_cast<ptrdiff_t>(sent));
  return alive;
}

}  // namespace os::lnx
