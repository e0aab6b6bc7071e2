/*
 * Tells from /proc which TCP socket joins two IPv4 endpoints or listens on a loopback port, and
 * whether a process holds that socket or maps a file. FindInode scans /proc/net/tcp with ParseLine
 * and returns the inode of the first entry that a caller's predicate takes; TcpSocketInode and
 * ListeningInode differ only in that predicate. HoldsSocket then looks for the inode among a
 * process's descriptor links, so callers ask for the inode first and its holder second, and a 0
 * from the first step makes the second false.
 */
#include "gateway/guard/proc_sockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace gateway::guard {
namespace {

// One line of /proc/net/tcp: "sl: LOCAL:PORT REMOTE:PORT ST ... UID TIMEOUT
// INODE". Addresses are the network-order words printed in hex, ports are
// in host order.
struct TcpLine {
  // Compared as read with sin_addr.s_addr: both hold the same network-order word, so addresses are
  // never swapped, unlike ports.
  unsigned localAddress = 0;
  unsigned localPort = 0;
  unsigned remoteAddress = 0;
  unsigned remotePort = 0;
  unsigned state = 0;
  unsigned long long inode = 0;
};

bool ParseLine(const char* line, TcpLine& out) {
  // A line counts only when all six fields convert; the starred conversions step over the queues,
  // timer, retransmits, uid and timeout that stand between the state and the inode.
  return std::sscanf(line, " %*u: %8x:%4x %8x:%4x %2x %*x:%*x %*x:%*x %*x %*u %*u %llu", &out.localAddress,
                     &out.localPort, &out.remoteAddress, &out.remotePort, &out.state, &out.inode) == 6;
}

constexpr unsigned kListen = 0x0A;

// The inode of the first socket of /proc/net/tcp that `match` takes.
template <typename Match>
uint64_t FindInode(Match match) {
  // The "e" mode opens with close-on-exec, so the descriptor does not pass into programs this
  // process starts.
  FILE* file = std::fopen("/proc/net/tcp", "re");
  // An unreadable file gives 0, the same as no match.
  if (file == nullptr) return 0;
  char line[512];
  uint64_t inode = 0;
  // The first line names the columns.
  bool first = true;
  // A matching entry whose inode column is 0 does not end the scan, so a later entry may still be
  // taken.
  while (inode == 0 && std::fgets(line, sizeof line, file) != nullptr) {
    if (first) {
      first = false;
      continue;
    }
    TcpLine entry;
    if (ParseLine(line, entry) && match(entry)) inode = entry.inode;
  }
  std::fclose(file);
  return inode;
}

}  // namespace

uint64_t TcpSocketInode(uint32_t localAddress, uint16_t localPort, uint32_t remoteAddress, uint16_t remotePort) {
  // Ports come in network order and /proc prints host order: port 5555 held as bytes 0x15 0xB3 is
  // swapped to 5555, which /proc shows as 15B3.
  const unsigned lport = ntohs(localPort), rport = ntohs(remotePort);
  return FindInode([&](const TcpLine& e) {
    return e.state != kListen && e.localAddress == localAddress && e.localPort == lport &&
           e.remoteAddress == remoteAddress && e.remotePort == rport;
  });
}

uint64_t ListeningInode(uint16_t port) {
  const uint32_t loopback = htonl(INADDR_LOOPBACK), any = htonl(INADDR_ANY);
  return FindInode([&](const TcpLine& e) {
    // Here the port is already in host order.
    return e.state == kListen && e.localPort == port && (e.localAddress == loopback || e.localAddress == any);
  });
}

bool HoldsSocket(pid_t pid, uint64_t inode) {
  // A failed lookup gives inode 0, which never counts as held.
  if (pid <= 0 || inode == 0) return false;
  char folder[64];
  std::snprintf(folder, sizeof folder, "/proc/%d/fd", static_cast<int>(pid));
  DIR* dir = opendir(folder);
  if (dir == nullptr) return false;
  char want[48];
  // A descriptor that is a socket links to "socket:[inode]".
  std::snprintf(want, sizeof want, "socket:[%llu]", static_cast<unsigned long long>(inode));
  bool found = false;
  while (!found) {
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    if (entry->d_name[0] == '.') continue;
    char target[64];
    // readlinkat writes no terminator, hence one byte kept free; a descriptor closed since readdir
    // gives -1 and is skipped.
    const ssize_t n = readlinkat(dirfd(dir), entry->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    found = std::strcmp(target, want) == 0;
  }
  closedir(dir);
  return found;
}

bool MapsFile(pid_t pid, const char* path) {
  if (pid <= 0 || path == nullptr || *path == 0) return false;
  char name[64];
  std::snprintf(name, sizeof name, "/proc/%d/maps", static_cast<int>(pid));
  FILE* file = std::fopen(name, "re");
  if (file == nullptr) return false;
  char line[PATH_MAX + 256];
  const size_t length = std::strlen(path);
  bool found = false;
  while (!found && std::fgets(line, sizeof line, file) != nullptr) {
    // The file's name ends the line.
    size_t end = std::strlen(line);
    if (end > 0 && line[end - 1] == '\n') line[--end] = 0;
    // Example: "/usr/lib/x.so" matches a line ending " /usr/lib/x.so" but not one ending
    // "/opt/usr/lib/x.so", whose character before the match is '/'.
    found = end >= length && std::strcmp(line + end - length, path) == 0 &&
            (end == length || line[end - length - 1] == ' ');
  }
  std::fclose(file);
  return found;
}

uint16_t FreeLoopbackPort() {
  // Binding to port 0 lets the kernel choose; getsockname then reads back its choice.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

pid_t CurrentProcess() { return getpid(); }

bool ExecutableFolder(char* out, size_t size) {
  char target[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = 0;
  char* slash = std::strrchr(target, '/');
  if (slash == nullptr) return false;
  *slash = 0;
  // The size counts the terminator: "/usr/bin" needs 9 bytes.
  if (std::strlen(target) + 1 > size) return false;
  std::memcpy(out, target, std::strlen(target) + 1);
  return true;
}

}  // namespace gateway::guard
