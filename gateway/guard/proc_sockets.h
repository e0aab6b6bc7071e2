// Who holds a TCP socket on this machine, as /proc tells: the pieces that
// let the gateway and the guard in its baresip prove that the two ends of
// the control connection are each other's.
//
// Used inside baresip (preloaded) as well as in the gateway, so it keeps to
// the C library: no allocation, no exceptions, nothing that needs
// libstdc++.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace gateway::guard {

// The inode of the IPv4 TCP socket whose own end is local and whose far
// end is remote (addresses and ports in network byte order, as in
// sockaddr_in); 0 when /proc/net/tcp lists none.
uint64_t TcpSocketInode(uint32_t localAddress, uint16_t localPort, uint32_t remoteAddress, uint16_t remotePort);

// The inode of the socket listening on 127.0.0.1:port or 0.0.0.0:port
// (port in host byte order); 0 when none listens.
uint64_t ListeningInode(uint16_t port);

// Whether process `pid` has the socket `inode` among its descriptors.
// False too when its descriptors cannot be read (another user's process).
bool HoldsSocket(pid_t pid, uint64_t inode);

// Whether process `pid` has the file `path` mapped (a library it loaded).
bool MapsFile(pid_t pid, const char* path);

// A port of 127.0.0.1 that nobody uses now (the system's choice); 0 when
// none can be had.
uint16_t FreeLoopbackPort();

// This process's id.
pid_t CurrentProcess();

// The folder of this process's executable, into `out` (size bytes);
// false when it cannot be told or does not fit.
bool ExecutableFolder(char* out, size_t size);

}  // namespace gateway::guard
