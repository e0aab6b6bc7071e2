// Waiting in real time in the tests of the linux backend, while this
// process's loop keeps dispatching.
#pragma once

#include <functional>

namespace kt::test {

// Pumps the loop until `done` holds or `ms` have passed; whether it held.
bool PumpUntil(const std::function<bool()>& done, int ms = 5000);

}  // namespace kt::test
