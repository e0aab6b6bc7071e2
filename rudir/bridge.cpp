#include "rudir/bridge.h"

// The call bridge is filled in with the calls on the handsets.
void HandleRecall() {}
void HandleCallNotification(const char* /*text*/) {}
void HandleErrorNotification(const char* /*text*/) {}
