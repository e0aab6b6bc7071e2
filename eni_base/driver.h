// The driver: the station's transport, its message frames, the link state
// and the host's time service, run from one 10 ms timer of the host's loop.
// The library's exports work on one instance of it.
#pragma once

#include <cstdint>

#include "eni_base/eni_base.h"
#include "eni_base/frames.h"
#include "eni_base/hid_device.h"
#include "eni_base/host_timers.h"
#include "os/timers.h"

namespace eni {

inline constexpr uint16_t kStationUsagePage = 0x0B;  // telephony device
inline constexpr uint16_t kStationUsage = 0x01;
inline constexpr uint32_t kDriverTimerMs = 10;
// Batch reads per timer run; a device that floods the host faster than this
// is read on in the next run rather than holding the thread.
inline constexpr int kMaxReadsPerRun = 16;

class Driver {
 public:
  Driver() = default;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  ~Driver();

  int Init(const EniCallbackTable* table);
  // Sends [code, handset, infoType if not 0, data field if not null].
  void Send(uint8_t code, uint8_t handset, uint8_t infoType, const uint8_t* data);

  // The primitives to the station, one per export.
  void AlertCfm(uint8_t handset) { Send(kAlertCfm, handset, 0, nullptr); }
  void SetupCfm(uint8_t handset) { Send(kSetupCfm, handset, 0, nullptr); }
  void SetupInd(uint8_t handset, const uint8_t* data) { Send(kSetupInd, handset, 0, data); }
  void ConnectInd(uint8_t handset) { Send(kConnectInd, handset, 0, nullptr); }
  void InfoCfm(uint8_t handset, uint8_t infoType, const uint8_t* data);
  void InfoInd(uint8_t handset, uint8_t infoType, const uint8_t* data) { Send(kInfoInd, handset, infoType, data); }
  void ReleaseCfm(uint8_t handset) { Send(kReleaseCfm, handset, 0, nullptr); }
  void ReleaseInd(uint8_t handset, uint8_t cause);
  void Codec(uint8_t handset, uint8_t value);
  void Audio(uint8_t handset) { Send(kAudio, handset, 0, nullptr); }
  void Antenna(uint8_t handset) { Send(kAntenna, handset, 0, nullptr); }
  void Facility(uint8_t handset, uint16_t value);
  uint8_t Timer(uint8_t id, uint16_t count) { return timers_.Set(id, count); }
  uint32_t Time();
  uint32_t Random();

  // The body of every run of the 10 ms timer.
  void TimerProc();
  // One run of the body, from the driver timer or from the station's input.
  // Where the platform tells when the station has input, the driver timer
  // is armed only for the next step that has something to do (a tick or an
  // expiry), and every 10 ms while a run is on the stack, as before.
  void Run();
  // The station's input comes by notice rather than by looking every 10 ms.
  bool watched() const { return watched_; }

  bool linkLost() const { return linkLost_; }
  bool busy() const { return busy_; }
  size_t timerCount() const { return timers_.size(); }
  const CHIDDevice& device() const { return device_; }

 private:
  void PollStation();
  void ArmTimer(uint32_t ms);
  void Watch();

  EniCallbackTable callbacks_{};
  CHIDDevice device_;
  CHIDReport reader_;
  SegmentReceiver receiver_{callbacks_};
  HostTimers timers_{callbacks_};
  os::TimerId driverTimer_ = 0;
  bool busy_ = false;
  bool linkLost_ = false;
  bool watched_ = false;
  int runs_ = 0;  // runs on the stack
};

}  // namespace eni
