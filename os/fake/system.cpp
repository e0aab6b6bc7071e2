/*
 * Returns the settable version and grants one instance lock at a time, refusing names held
 * elsewhere.
 */
#include "os/fake/system.h"

namespace os::fake {

bool FakeSystem::Version(SystemVersion& result) {
  if (!versionReadable) return false;
  result = version;
  return true;
}

bool FakeSystem::AcquireInstanceLock(std::string_view name) {
  if (name.empty() || !held.empty() || heldElsewhere.count(std::string(name)) != 0) return false;
  held = name;
  return true;
}

}  // namespace os::fake
