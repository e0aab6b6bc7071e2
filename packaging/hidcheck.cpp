// kt6100-hidcheck NAME: exits 0 when the hidraw node NAME (for example
// "hidraw3") is a KT6100 base station, that is a device with a top-level
// collection of the telephony page's phone usage. udev runs it to give the
// logged-in user access to the station's node and to nothing else.
#include <cstdio>
#include <string>
#include <string_view>

#include "os/hid.h"
#include "os/linux/hid.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kt6100-hidcheck hidrawN\n");
    return 2;
  }
  const std::string_view name(argv[1]);
  if (name.empty() || name.find('/') != std::string_view::npos) return 1;
  os::lnx::LinuxHid hid;
  if (!hid.Load()) return 1;
  for (const std::string& path : hid.Enumerate(0x0B, 0x01)) {
    const size_t slash = path.rfind('/');
    std::string_view node = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    node = node.substr(0, node.find('#'));  // the station may be any collection of the node
    if (node == name) return 0;
  }
  return 1;
}
