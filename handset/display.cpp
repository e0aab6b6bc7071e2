/*
 * Builds the handsets' idle-screen and caller-identity feature messages from the local clock and
 * shared state, and sends them with SendFeature. The caller's time is stamped only once per call,
 * and SendCallerIdentity sends nothing until that stamp is present.
 */
#include "handset/display.h"

#include <cstring>

#include "handset/binding.h"
#include "handset/handset.h"
#include "handset/requests.h"
#include "os/clock.h"
#include "os/platform.h"
#include "rudir/bridge.h"
#include "rudir/rudir.h"
#include "skype/voicemails.h"

namespace {

// Packs the two lowest decimal digits into one byte with the tens in the high nibble: 37 gives
// 0x37, and 137 gives 0x37 too.
uint8_t Bcd(unsigned value) { return static_cast<uint8_t>((value / 10 % 10) << 4 | value % 10); }

}  // namespace

void SendIdleDisplayUpdate(uint8_t address) {
  if (Rudir().baseConnected == 0) return;
  const os::CalendarTime local = os::LocalNow();
  // Five bytes in order: hour, minute, handset setting, status, and a flag that is 1 while any
  // voicemail is unplayed.
  const uint8_t bytes[5] = {
      static_cast<uint8_t>(local.hour),
      static_cast<uint8_t>(local.minute),
      Handset().handsetSetting,
      ReportedStatus(),
      static_cast<uint8_t>(Voicemails().unplayedCount != 0 ? 1 : 0),
  };
  SendFeature(address, fcIdleDisplay, bytes, sizeof bytes);
}

void StampCallerTime() {
  CallerIdentity& id = CallerId();
  // An existing stamp is kept, so later calls do not move the time of the call.
  if (id.flags & ciStamped) return;
  const os::CalendarTime local = os::LocalNow();
  id.stamp[0] = Bcd(local.month);
  id.stamp[1] = Bcd(local.day);
  id.stamp[2] = Bcd(local.hour);
  id.stamp[3] = Bcd(local.minute);
  id.flags |= ciStamped;
}

void SendCallerIdentity() {
  const CallerIdentity& id = CallerId();
  // stamp[0] holds the month in BCD, which is never 0 for a real month, so a zero there means no
  // usable stamp.
  if (!(id.flags & ciStamped) || id.stamp[0] == 0) return;
  // The lengths are clamped so that the copies always fit the buffer, which is sized for the
  // maximums.
  const uint8_t a = id.numberLength <= kMaxCallerNumber ? id.numberLength : kMaxCallerNumber;
  const uint8_t b = id.nameLength <= kMaxCallerName ? id.nameLength : kMaxCallerName;
  // [flags][4][month day hour minute][a][number][b][name]
  uint8_t bytes[1 + 1 + 4 + 1 + kMaxCallerNumber + 1 + kMaxCallerName];
  uint8_t count = 0;
  bytes[count++] = id.flags;
  bytes[count++] = 4;
  std::memcpy(bytes + count, id.stamp, 4);
  count += 4;
  bytes[count++] = a;
  std::memcpy(bytes + count, id.number, a);
  count += a;
  bytes[count++] = b;
  std::memcpy(bytes + count, id.name, b);
  count += b;
  SendFeature(kAllHandsets, fcCallerIdentity, bytes, count);
  // Clearing identifyCallId ends the identification, so this call's identity is not sent again
  // through this path.
  Rudir().identifyCallId = 0;
}
