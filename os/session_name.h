// A well-known name on the session's message bus, held for the life of
// the process: how a program that must run once per session tells that
// another copy already runs there.
#pragma once

#include <string_view>

namespace os {

enum class SessionName {
  kOwned,      // this process holds the name now
  kTaken,      // another process holds it
  kNoSession,  // there is no session bus to hold it on
};

// Needs the linux backend installed.
SessionName ClaimSessionName(std::string_view name);

// Whether the session's message bus is still there: false once its daemon
// has ended (the session is over).
bool SessionBusConnected();

}  // namespace os
