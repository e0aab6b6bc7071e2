// Settable system facts for tests, and an instance lock that other
// (imagined) processes can hold.
#pragma once

#include <set>
#include <string>

#include "os/system.h"

namespace os::fake {

class FakeSystem : public System {
 public:
  bool versionReadable = true;
  SystemVersion version{5, 0, kPlatformNt};
  // Locks held by other processes of the machine.
  std::set<std::string> heldElsewhere;
  // The lock this process holds; empty for none.
  std::string held;

  bool Version(SystemVersion& result) override;
  bool AcquireInstanceLock(std::string_view name) override;
  void ReleaseInstanceLock() override { held.clear(); }
};

}  // namespace os::fake
