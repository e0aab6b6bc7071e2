#include "eni_base/driver.h"

#include <cstring>

#include "os/clock.h"
#include "os/hid.h"
#include "os/platform.h"

namespace eni {
namespace {

// The HID service counts as loadable when the backend offers it and it
// says it is ready; the loop's timers and clock must be there as well.
bool LoadPlatform() {
  if (!os::Installed()) return false;
  const os::Platform& p = os::Current();
  if (p.hid == nullptr || p.timers == nullptr || p.clock == nullptr) return false;
  return p.hid->Load();
}

}  // namespace

Driver::~Driver() {
  if (driverTimer_ != 0 && os::Installed() && os::Current().timers != nullptr) os::timers().Kill(driverTimer_);
}

int Driver::Init(const EniCallbackTable* table) {
  busy_ = true;
  if (driverTimer_ != 0 && os::Installed() && os::Current().timers != nullptr) os::timers().Kill(driverTimer_);
  driverTimer_ = 0;
  const bool platform = LoadPlatform();
  auto fail = [this] {
    busy_ = false;
    return 0;
  };
  if (!platform || table == nullptr) return fail();
  if (!device_.Find(kStationUsagePage, kStationUsage, kSegmentBytes)) return fail();
  if (!reader_.Init(&device_, device_.GetInputReportLength())) return fail();
  const os::TimerId timer = os::timers().Start(kDriverTimerMs, [this] { Run(); });
  if (timer == 0) return fail();
  driverTimer_ = timer;
  callbacks_ = *table;
  receiver_.Reset();
  timers_.Clear();
  Watch();
  busy_ = false;
  if (callbacks_.ENI_Ready != nullptr) callbacks_.ENI_Ready();
  return 1;
}

void Driver::Send(uint8_t code, uint8_t handset, uint8_t infoType, const uint8_t* data) {
  busy_ = true;
  EncodeMessage(code, handset, infoType, data, [this](const uint8_t* segment) {
    // Looked up per segment: the device may have been reopened meanwhile.
    uint8_t* buffer = device_.GetFeatureBuffer();
    if (buffer == nullptr || device_.GetFeatureReportLength() < kSegmentBytes) return;
    std::memcpy(buffer, segment, kSegmentBytes);
    device_.SendFeatureReport();  // a refused report is not retried
  });
  busy_ = false;
}

void Driver::InfoCfm(uint8_t handset, uint8_t infoType, const uint8_t* data) {
  // The host confirms the link-state report like any other info; the
  // station never sent it, so it never hears of it.
  if (infoType == ENI_INFO_LINK_STATE) return;
  Send(kInfoCfm, handset, infoType, data);
}

void Driver::ReleaseInd(uint8_t handset, uint8_t cause) {
  const uint8_t field[] = {1, cause};
  Send(kReleaseInd, handset, 0, field);
}

void Driver::Codec(uint8_t handset, uint8_t value) {
  const uint8_t field[] = {1, value};
  Send(kCodec, handset, 0, field);
}

void Driver::Facility(uint8_t handset, uint16_t value) {
  const uint8_t field[] = {2, static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
  Send(kFacility, handset, 0, field);
}

uint32_t Driver::Time() { return os::clock().TickCount() / 10; }

uint32_t Driver::Random() { return os::clock().TickCount(); }

void Driver::Watch() {
  const bool was = watched_;
  watched_ = os::hid().WatchInput(device_.GetHandle(), [this] { Run(); });
  // Without notices the body looks for input every 10 ms.
  if (was && !watched_ && runs_ == 0) ArmTimer(kDriverTimerMs);
}

void Driver::ArmTimer(uint32_t ms) {
  if (driverTimer_ != 0) os::timers().Kill(driverTimer_);
  driverTimer_ = os::timers().Start(ms, [this] { Run(); });
}

void Driver::Run() {
  ++runs_;
  // Callbacks may wait, and a wait sees the body run every 10 ms.
  if (runs_ == 1 && watched_) ArmTimer(kDriverTimerMs);
  TimerProc();
  if (--runs_ == 0 && watched_) ArmTimer(timers_.MsToNextWork());
}

void Driver::TimerProc() {
  if (linkLost_) {
    // No reads while the station is gone; look for it every run.
    if (device_.Find(kStationUsagePage, kStationUsage, kSegmentBytes)) {
      // The station found may not be the one the reader was made for: its
      // reports must fit the read buffer, or they are never read.
      if (device_.GetInputReportLength() == reader_.reportLength() ||
          reader_.Init(&device_, device_.GetInputReportLength())) {
        linkLost_ = false;
        Watch();
        receiver_.ReportLinkState(false);
      } else {
        device_.Close();
      }
    }
  } else if (!busy_) {
    PollStation();
  }
  timers_.Account();
}

void Driver::PollStation() {
  busy_ = true;
  int reads = 0;
  for (;;) {
    if (!reader_.buffered() && ++reads > kMaxReadsPerRun) break;
    const int polled = reader_.Poll();
    if (polled == CHIDReport::kReport) {
      uint32_t length = 0;
      const uint8_t* report = reader_.NextReport(length);
      if (report == nullptr) break;
      if (length == kSegmentBytes) receiver_.Take(report);  // other lengths are not segments
      continue;
    }
    if (polled == CHIDReport::kRemoved && !linkLost_) {
      // A nested run may have seen the removal first: one report only.
      linkLost_ = true;
      receiver_.Reset();
      receiver_.ReportLinkState(true);
    }
    break;
  }
  busy_ = false;
}

}  // namespace eni
