// Helpers of the linux backend's tests: waiting in real time while this
// process keeps dispatching, and peer processes on the session bus.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <functional>
#include <string>

#include "os/windows.h"
#include "tests/os_linux/pump.h"

namespace kt::test {

// A winmsg_peer process; ended (killed) when it goes.
class Peer {
 public:
  explicit Peer(const QStringList& args,
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The next line the peer prints, without its line end; empty when none
  // comes within `ms`.
  std::string ReadLine(int ms = 5000);
  // The window the peer announces first; 0 when it announces none.
  os::WindowHandle Window();
  // Whether the peer still runs, as the loop has last seen.
  bool Running() const { return process_.state() != QProcess::NotRunning; }
  // Ends the peer and waits until it is gone.
  void End();
  // Waits for the peer to end by itself; its exit code, or -1.
  int Finish(int ms = 10000);

 private:
  QProcess process_;
};

}  // namespace kt::test
