/*
 * Runs winmsg_peer as a child process and reads its output lines, always waiting through PumpUntil
 * so this process keeps dispatching its own loop meanwhile.
 */
#include "support.h"

#include <cstdio>

#include "os/loop.h"
#include "os/platform.h"

namespace kt::test {

Peer::Peer(const QStringList& args, const QProcessEnvironment& env) {
  process_.setProcessEnvironment(env);
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(QStringLiteral(WINMSG_PEER_PATH), args);
  // The start is not checked here; a peer that failed to start just reads as not running.
  process_.waitForStarted(5000);
}

Peer::~Peer() { End(); }

std::string Peer::ReadLine(int ms) {
  PumpUntil([this] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; }, ms);
  // A peer that ends without printing a line also gives an empty string.
  if (!process_.canReadLine()) return {};
  return process_.readLine().trimmed().toStdString();
}

os::WindowHandle Peer::Window() {
  unsigned long long window = 0;
  const std::string line = ReadLine();
  // Only a first line of the form "window <hex>" gives a handle; any other line gives 0.
  if (std::sscanf(line.c_str(), "window %llx", &window) != 1) return 0;
  return window;
}

void Peer::End() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.kill();
  process_.waitForFinished(5000);
}

int Peer::Finish(int ms) {
  if (!PumpUntil([this] { return process_.state() == QProcess::NotRunning; }, ms)) return -1;
  // Gives -1 both on a timeout and on a crash, so a real exit code of -1 cannot be told apart.
  return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

}  // namespace kt::test
