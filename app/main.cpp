// kt6100: the phone program.
#include "app/program.h"
#include "os/linux_widgets.h"

int main(int argc, char** argv) {
  os::LinuxWidgets backend(argc, argv);
  return ProgramEntry();
}
