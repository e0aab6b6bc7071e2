// The built library as the phone program uses it: loaded by path, every
// export bound by name, driven against the simulated station.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "os/fake/fake.h"
#include "os/fake/hid.h"
#include "recorder.h"
#include "sim/base_station.h"

namespace eni_test {
namespace {

struct Bound {
  ENI_Init_fn init;
  ENI_Handset_fn alertCfm, setupCfm, connectInd, releaseCfm, audio, antenna;
  ENI_HandsetData_fn setupInd;
  ENI_HandsetTypeData_fn infoCfm, infoInd;
  ENI_HandsetValue_fn releaseInd, codec, facility;
  ENI_Timer_fn timer;
  ENI_Clock_fn time, random;
};

template <typename F>
void BindOne(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  EXPECT_NE(slot, nullptr) << name;
}

TEST(EniBaseLibrary, LoadedByNameAgainstTheSimulatedStation) {
  void* library = dlopen(ENI_BASE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  Bound b{};
  BindOne(library, "ENI_Init", b.init);
  BindOne(library, "ENI_ALERT_cfm", b.alertCfm);
  BindOne(library, "ENI_SETUP_cfm", b.setupCfm);
  BindOne(library, "ENI_SETUP_ind", b.setupInd);
  BindOne(library, "ENI_CONNECT_ind", b.connectInd);
  BindOne(library, "ENI_INFO_cfm", b.infoCfm);
  BindOne(library, "ENI_INFO_ind", b.infoInd);
  BindOne(library, "ENI_RELEASE_cfm", b.releaseCfm);
  BindOne(library, "ENI_RELEASE_ind", b.releaseInd);
  BindOne(library, "ENI_Codec", b.codec);
  BindOne(library, "ENI_Audio", b.audio);
  BindOne(library, "ENI_Antenna", b.antenna);
  BindOne(library, "ENI_Time", b.time);
  BindOne(library, "ENI_Timer", b.timer);
  BindOne(library, "ENI_Random", b.random);
  BindOne(library, "ENI_Facility", b.facility);
  ASSERT_FALSE(HasFailure());

  os::fake::FakePlatform platform;
  os::fake::FakeHid hid;
  platform.services.hid = &hid;
  Recorder rec;
  rec.recordTicks = false;
  const EniCallbackTable table = Recorder::Table();
  EXPECT_EQ(b.init(&table), 0);  // no station yet

  sim::BaseStation station;
  ASSERT_NE(sim::Attach(station, hid), nullptr);
  ASSERT_EQ(b.init(&table), 1);
  EXPECT_EQ(rec.events, std::vector<std::string>{"Ready"});

  // The host answers an alert at once from its callback, as the phone does.
  rec.onAlert = [&](uint8_t h) { b.alertCfm(h); };
  station.Alert(2);
  station.InfoRequest(2, 'C', {0x9A, 'P', 0});
  station.ReleaseRequest(2, 0x10);
  platform.loop.RunFor(20);
  EXPECT_EQ(rec.events,
            (std::vector<std::string>{"Ready", "ALERT_req(2)", "INFO_req(2,43,[03 9A 50 00])", "RELEASE_req(2,16)"}));

  const uint8_t ring[] = {1, 0x80};
  const uint8_t name[] = {3, 'A', 'b', 'c'};
  b.setupInd(0, ring);
  b.infoInd(255, 'C', name);
  b.infoCfm(0, ENI_INFO_LINK_STATE, nullptr);  // never reaches the station
  b.releaseInd(0x103, 0x10);                   // only the low byte is the handset
  b.facility(1, 0x1234);
  std::vector<std::string> got;
  for (const auto& p : station.received) got.push_back(sim::Describe(p));
  EXPECT_EQ(got, (std::vector<std::string>{"ALERT_cfm(2)", "SETUP_ind(0, [80])", "INFO_ind(255, type 0x43, [41 62 63])",
                                           "RELEASE_ind(3, [10])", "Facility(1, [34 12])"}));

  // A host timer through the export: 3 tenths, expiring 310 ms later.
  rec.events.clear();
  rec.times.clear();
  const uint32_t started = platform.clock.TickCount();
  EXPECT_EQ(b.timer(0x10D, 3), 0);  // id 13
  EXPECT_EQ(b.timer(13, ENI_TIMER_QUERY), 1);
  platform.loop.RunFor(400);
  ASSERT_EQ(rec.events, std::vector<std::string>{"Expiry(13)"});
  EXPECT_EQ(rec.times[0] - started, 310u);
  EXPECT_EQ(b.time(), platform.clock.TickCount() / 10);
  EXPECT_EQ(b.random(), platform.clock.TickCount());
  // The library stays loaded, as the phone program keeps it.
}

}  // namespace
}  // namespace eni_test
