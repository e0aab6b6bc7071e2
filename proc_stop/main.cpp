// proc_stop: ends a running phone program. Takes no arguments, shows
// nothing and always exits with 0; the installer that starts it has no use
// for anything else.
#include "os/linux/processes.h"
#include "os/linux/system.h"
#include "os/platform.h"
#include "proc_stop/stop.h"

int main() {
  os::lnx::LinuxSystem system;
  os::lnx::LinuxProcesses processes;
  os::Platform platform;
  platform.system = &system;
  platform.processes = &processes;
  os::Install(&platform);
  StopPhoneProgram();
  os::Install(nullptr);
  return 0;
}
