#include "skype/commands.h"

#include <cstdio>

#include "os/loop.h"
#include "os/platform.h"
#include "skype/transport.h"

int StartupQueries() { return 1; }

int CallCommand(uint8_t action, int32_t callId) {
  const char* format = nullptr;
  switch (action) {
    case caAnswer: format = "SET CALL %ld STATUS INPROGRESS"; break;
    case caFinish: format = "SET CALL %ld STATUS FINISHED"; break;
    case caHold: format = "SET CALL %ld STATUS ONHOLD"; break;
    default: return 255;
  }
  char command[128];
  std::snprintf(command, sizeof command, format, static_cast<long>(callId));
  return SkypeSend(command) == 0 ? 0 : 1;
}

void PlaceCall(uint8_t, const uint8_t*) {}

int QueryCallType(int32_t callId) {
  char command[128];
  std::snprintf(command, sizeof command, "GET CALL %d TYPE", static_cast<int>(callId));
  return SkypeSend(command);
}

void PumpFor(int n) {
  for (int i = 0; i < n; ++i) {
    os::loop().Sleep(10);
    os::loop().PumpOnce();
  }
}
