// The guard of baresip's control port, preloaded into the baresip that
// kt6100-sip starts. baresip 1.0's control port takes any program of the
// machine, with no password, and one new client drops the one before; its
// commands dial out, and insmod loads any library into baresip. So here,
// inside baresip, a connection to the control port is taken only when the
// socket at its far end belongs to the gateway that started this baresip;
// any other is closed at once and baresip never sees it.
//
// The gateway tells, in the environment: KT6100_CTRL_PORT (the control
// port) and KT6100_CTRL_PID (its own process). baresip also ends with the
// gateway: it is told SIGTERM when the gateway goes (and it unregisters on
// its way out), and it does not run at all when the gateway went already.
//
// And SIP over TLS: baresip 1.0 encrypts but takes any server certificate,
// so anyone in the path could stand in for the provider. Here each TLS
// connection that baresip opens must show a certificate that the system's
// authorities, or those of sip_cafile, sign, for the account's domain
// (KT6100_TLS_HOST, where the gateway tells one); else the handshake fails.
// DTLS, which carries the media's keys, checks fingerprints of its own.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "gateway/guard/proc_sockets.h"

namespace {

using AcceptFn = int (*)(int, sockaddr*, socklen_t*);
using Accept4Fn = int (*)(int, sockaddr*, socklen_t*, int);

// Set once, before baresip's main runs; read only afterwards.
uint16_t gPort = 0;    // the control port, host order; 0: no guard asked for
pid_t gGateway = 0;    // the only process whose connections are taken
const char* gTlsHost = nullptr;  // the name a TLS server's certificate must bear

// OpenSSL's, as baresip has it loaded; opaque here.
struct Ssl;
struct SslCtx;
using SslConnectFn = int (*)(Ssl*);

bool Number(const char* text, long max, long& value) {
  if (text == nullptr || *text == 0) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && *end == 0 && value > 0 && value <= max;
}

__attribute__((constructor)) void Arm() {
  long port = 0, pid = 0;
  const bool asked = Number(std::getenv("KT6100_CTRL_PORT"), 65535, port);
  const bool parent = Number(std::getenv("KT6100_CTRL_PID"), 0x7fffffff, pid);
  if (!asked && !parent) return;
  if (!asked || !parent) {
    // Half a guard is none: refuse to run unguarded.
    _exit(125);
  }
  gPort = static_cast<uint16_t>(port);
  gGateway = static_cast<pid_t>(pid);
  gTlsHost = std::getenv("KT6100_TLS_HOST");
  if (gTlsHost != nullptr && *gTlsHost == 0) gTlsHost = nullptr;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The gateway may have gone before the line above: then nobody would tell.
  if (getppid() != gGateway) _exit(125);
}

// Whether an accepted connection may stay: not one of the control port, or
// one whose far end is the gateway's socket.
bool Admitted(int fd) {
  if (gPort == 0) return true;
  sockaddr_in local{}, peer{};
  socklen_t localSize = sizeof local, peerSize = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0) return false;
  if (local.sin_family != AF_INET) {
    // Not on the IPv4 control port (baresip's SIP over TCP may be IPv6).
    return true;
  }
  if (ntohs(local.sin_port) != gPort) return true;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 || peer.sin_family != AF_INET) return false;
  // The far end's socket: its own end is our peer, its far end is us.
  const uint64_t inode =
      gateway::guard::TcpSocketInode(peer.sin_addr.s_addr, peer.sin_port, local.sin_addr.s_addr, local.sin_port);
  return gateway::guard::HoldsSocket(gGateway, inode);
}

int Refuse(int fd) {
  close(fd);
  // As if the connection had gone before it was taken: baresip waits for
  // the next.
  errno = EAGAIN;
  return -1;
}

template <typename Fn>
Fn Find(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

// Before a TLS client's handshake: the server's certificate must verify,
// and bear the account's name. False when that cannot be asked of OpenSSL.
bool RequireCertificate(Ssl* ssl) {
  static const auto inBefore = Find<int (*)(const Ssl*)>("SSL_in_before");
  static const auto isDtls = Find<int (*)(const Ssl*)>("SSL_is_dtls");
  static const auto context = Find<SslCtx* (*)(const Ssl*)>("SSL_get_SSL_CTX");
  static const auto systemAuthorities = Find<int (*)(SslCtx*)>("SSL_CTX_set_default_verify_paths");
  static const auto setVerify = Find<void (*)(Ssl*, int, void*)>("SSL_set_verify");
  static const auto setHost = Find<int (*)(Ssl*, const char*)>("SSL_set1_host");
  if (inBefore == nullptr || isDtls == nullptr || context == nullptr || systemAuthorities == nullptr ||
      setVerify == nullptr || setHost == nullptr)
    return false;
  // Called again for each step of a handshake under way, and for DTLS.
  if (inBefore(ssl) == 0 || isDtls(ssl) != 0) return true;
  // The system's authorities join sip_cafile's, once for each context.
  static SslCtx* withSystem = nullptr;
  SslCtx* ctx = context(ssl);
  if (ctx != withSystem && systemAuthorities(ctx) == 1) withSystem = ctx;
  constexpr int kVerifyPeer = 0x01;
  // No callback: OpenSSL's own verdict stands (baresip's takes everything).
  setVerify(ssl, kVerifyPeer, nullptr);
  return gTlsHost == nullptr || setHost(ssl, gTlsHost) == 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int SSL_connect(Ssl* ssl) {
  static const SslConnectFn next = reinterpret_cast<SslConnectFn>(dlsym(RTLD_NEXT, "SSL_connect"));
  if (next == nullptr) return -1;
  // Unguarded (not the gateway's baresip): as OpenSSL does.
  if (gPort != 0 && !RequireCertificate(ssl)) return -1;
  return next(ssl);
}

extern "C" __attribute__((visibility("default"))) int accept(int fd, sockaddr* address, socklen_t* size) {
  static const AcceptFn next = reinterpret_cast<AcceptFn>(dlsym(RTLD_NEXT, "accept"));
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const int client = next(fd, address, size);
  if (client < 0 || Admitted(client)) return client;
  return Refuse(client);
}

extern "C" __attribute__((visibility("default"))) int accept4(int fd, sockaddr* address, socklen_t* size, int flags) {
  static const Accept4Fn next = reinterpret_cast<Accept4Fn>(dlsym(RTLD_NEXT, "accept4"));
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const int client = next(fd, address, size, flags);
  if (client < 0 || Admitted(client)) return client;
  return Refuse(client);
}
