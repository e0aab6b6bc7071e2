// kt6100: the phone program.
#include "app/program.h"
#include "os/linux_backend.h"

int main(int argc, char** argv) {
  os::LinuxBackend backend(argc, argv, true);
  return ProgramEntry();
}
