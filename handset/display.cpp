#include "handset/display.h"

#include "rudir/rudir.h"

// Filled in with the handsets' idle screen.
void SendIdleDisplayUpdate(uint8_t /*address*/) {
  if (Rudir().baseConnected == 0) return;
}
