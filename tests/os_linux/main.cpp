// The linux backend's tests run as one program on a private session bus
// (dbus-run-session). That bus stands in for the system bus as well, so the
// tests can play logind's power notices.
#include <gtest/gtest.h>

#include <cstdlib>

#include "os/linux_backend.h"

int main(int argc, char** argv) {
  if (const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS")) setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);
  testing::InitGoogleTest(&argc, argv);
  os::LinuxBackend backend(argc, argv, false);
  return RUN_ALL_TESTS();
}
