// The linux HID backend with virtual devices that this test serves on Unix
// sockets in a private directory: found by usage, reports each way, removal
// and return; then the whole driver over such a device. Real time, bounded.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "eni_base/driver.h"
#include "os/fake/fake.h"
#include "os/linux/hid.h"
#include "recorder.h"
#include "sim/base_station.h"

namespace eni_test {
namespace {

using namespace std::chrono_literals;

// One virtual device: listens at `path`, greets each connection with its
// descriptor, sends input to all of them, keeps the feature reports it gets.
class TestDevice {
 public:
  TestDevice(std::string path, std::vector<uint8_t> descriptor)
      : path_(std::move(path)), descriptor_(std::move(descriptor)) {}
  ~TestDevice() { Stop(); }

  void Start() {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << strerror(errno);
    ASSERT_EQ(listen(listener_, 8), 0);
    stop_ = false;
    thread_ = std::thread([this] { Serve(); });
  }

  // Removal: every connection closed, the socket gone.
  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    std::lock_guard lock(mutex_);
    for (int fd : connections_) close(fd);
    connections_.clear();
    close(listener_);
    unlink(path_.c_str());
  }

  void SendInput(std::span<const uint8_t> report) {
    std::vector<uint8_t> m{2, static_cast<uint8_t>(report.size()), static_cast<uint8_t>(report.size() >> 8)};
    m.insert(m.end(), report.begin(), report.end());
    std::lock_guard lock(mutex_);
    for (int fd : connections_) (void)!send(fd, m.data(), m.size(), MSG_NOSIGNAL);
  }

  // Connections served now (the host's probes close theirs once answered),
  // and all ever taken.
  size_t Connections() {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }
  size_t Accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  // Opens the device on `hid` and waits until the device serves that
  // connection alone, so that input sent now reaches it.
  os::HidHandle OpenOn(os::lnx::LinuxHid& hid, const std::string& path);

  std::vector<std::vector<uint8_t>> Features() {
    std::lock_guard lock(mutex_);
    return features_;
  }

 private:
  void Serve() {
    std::vector<std::vector<uint8_t>> pending;  // per connection, bytes not yet a whole message
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      {
        std::lock_guard lock(mutex_);
        for (int fd : connections_) fds.push_back({fd, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 10) <= 0) continue;
      std::lock_guard lock(mutex_);
      if (fds[0].revents & POLLIN) {
        const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          std::vector<uint8_t> m{1, static_cast<uint8_t>(descriptor_.size()), 0};
          m.insert(m.end(), descriptor_.begin(), descriptor_.end());
          (void)!send(c, m.data(), m.size(), MSG_NOSIGNAL);
          connections_.push_back(c);
          ++accepted_;
          pending.emplace_back();
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        const auto it = std::find(connections_.begin(), connections_.end(), fds[i].fd);
        const size_t k = static_cast<size_t>(it - connections_.begin());
        uint8_t buf[256];
        const ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0) {  // the host closed this connection
          close(fds[i].fd);
          connections_.erase(it);
          pending.erase(pending.begin() + static_cast<ptrdiff_t>(k));
          continue;
        }
        auto& p = pending[k];
        p.insert(p.end(), buf, buf + n);
        while (p.size() >= 3 && p.size() >= 3u + (p[1] | (p[2] << 8))) {
          const size_t len = p[1] | (p[2] << 8);
          if (p[0] == 3) features_.emplace_back(p.begin() + 3, p.begin() + 3 + static_cast<ptrdiff_t>(len));
          p.erase(p.begin(), p.begin() + 3 + static_cast<ptrdiff_t>(len));
        }
      }
    }
  }

  std::string path_;
  std::vector<uint8_t> descriptor_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> connections_;
  size_t accepted_ = 0;
  std::vector<std::vector<uint8_t>> features_;
};

// Waits in real time, at most two seconds, for `done`.
template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

os::HidHandle TestDevice::OpenOn(os::lnx::LinuxHid& hid, const std::string& path) {
  const size_t before = Accepted();
  const os::HidHandle h = hid.Open(path);
  if (h != 0 && !Eventually([&] { return Accepted() > before && Connections() == 1; })) return 0;
  return h;
}

class VirtualHid : public ::testing::Test {
 protected:
  // A new device may take a moment to answer a busy machine; the list is
  // asked again until it shows.
  bool Lists(uint16_t page, uint16_t usage, const std::vector<std::string>& paths) {
    return Eventually([&] { return hid_.Enumerate(page, usage) == paths; });
  }
  void SetUp() override {
    char tmpl[] = "/tmp/kt6100-vhid-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("KT6100_VHID_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KT6100_VHID_DIR");
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  static std::vector<uint8_t> StationDescriptor() {
    auto d = sim::BaseStation::ReportDescriptor();
    return {d.begin(), d.end()};
  }

  std::string dir_;
  // No real hidraw devices in this test.
  os::lnx::LinuxHid hid_{"/nonexistent-sysfs", "/dev"};
};

TEST_F(VirtualHid, FoundByUsageMessagesBothWaysRemovalAndReturn) {
  // A keyboard without report ids beside the station.
  TestDevice keyboard(Path("a-keyboard"), Bytes("05 01 09 06 A1 01 75 08 95 07 81 02 C0"));
  TestDevice station(Path("station"), StationDescriptor());
  keyboard.Start();
  station.Start();

  EXPECT_TRUE(Lists(0x0B, 0x01, {Path("station")}));
  EXPECT_TRUE(Lists(0x01, 0x06, {Path("a-keyboard")}));

  // Opening waits for nothing: the device takes the connection meanwhile.
  const os::HidHandle h = station.OpenOn(hid_, Path("station"));
  ASSERT_NE(h, 0u);
  os::HidCapabilities caps;
  ASSERT_TRUE(hid_.Capabilities(h, caps));
  EXPECT_EQ(caps.inputReportLength, 8);
  EXPECT_EQ(caps.outputReportLength, 0);
  EXPECT_EQ(caps.featureReportLength, 8);

  const auto alertCfm = Bytes("04 82 12 03 00 00 00 00");
  ASSERT_TRUE(hid_.SendFeatureReport(h, alertCfm));
  ASSERT_TRUE(Eventually([&] { return !station.Features().empty(); }));
  EXPECT_EQ(station.Features().front(), alertCfm);

  station.SendInput(Bytes("04 82 11 05 00 00 00 00"));
  station.SendInput(Bytes("04 82 11 06"));  // short: zero-filled to the report length
  std::vector<uint8_t> buffer(32 * 8);
  size_t got = 0;
  ASSERT_TRUE(Eventually([&] {
    const os::HidRead r = hid_.ReadInput(h, std::span(buffer).subspan(got));
    if (r.status == os::HidReadStatus::kReports) got += r.bytes;
    return got >= 16;
  }));
  buffer.resize(got);
  EXPECT_EQ(Hex(buffer), "04 82 11 05 00 00 00 00 04 82 11 06 00 00 00 00");

  // An unnumbered device's reports get the id byte 0 in front.
  const os::HidHandle k = keyboard.OpenOn(hid_, Path("a-keyboard"));
  ASSERT_NE(k, 0u);
  keyboard.SendInput(Bytes("01 02 03 04 05 06 07"));
  std::vector<uint8_t> key(8);
  ASSERT_TRUE(Eventually([&] { return hid_.ReadInput(k, key).status == os::HidReadStatus::kReports; }));
  EXPECT_EQ(Hex(key), "00 01 02 03 04 05 06 07");

  station.Stop();
  ASSERT_TRUE(Eventually([&] { return hid_.ReadInput(h, buffer).status == os::HidReadStatus::kRemoved; }));
  EXPECT_FALSE(hid_.SendFeatureReport(h, alertCfm));
  EXPECT_EQ(hid_.Enumerate(0x0B, 0x01), std::vector<std::string>{});
  hid_.Close(h);

  station.Start();
  EXPECT_TRUE(Lists(0x0B, 0x01, {Path("station")}));
  const os::HidHandle again = station.OpenOn(hid_, Path("station"));
  ASSERT_NE(again, 0u);
  station.SendInput(Bytes("04 82 11 07 00 00 00 00"));
  std::vector<uint8_t> one(8);
  ASSERT_TRUE(Eventually([&] { return hid_.ReadInput(again, one).status == os::HidReadStatus::kReports; }));
  EXPECT_EQ(Hex(one), "04 82 11 07 00 00 00 00");
  hid_.Close(again);
  hid_.Close(k);
}

// A listening socket that never answers: a hung device, or a program that
// is no device at all.
class SilentSocket {
 public:
  explicit SilentSocket(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0;
  }
  ~SilentSocket() {
    for (int c : accepted_) close(c);
    close(fd_);
  }
  bool ok() const { return ok_; }
  // Wakes up: answers the connections already waiting with a descriptor.
  void Answer(std::span<const uint8_t> descriptor) {
    for (int c; (c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
      std::vector<uint8_t> m{1, static_cast<uint8_t>(descriptor.size()), 0};
      m.insert(m.end(), descriptor.begin(), descriptor.end());
      (void)!send(c, m.data(), m.size(), MSG_NOSIGNAL);
      accepted_.push_back(c);
    }
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::vector<int> accepted_;
};

TEST_F(VirtualHid, SilentSocketsAreNotWaitedForAndCountOnceTheyAnswer) {
  TestDevice station(Path("station"), StationDescriptor());
  station.Start();
  std::vector<std::unique_ptr<SilentSocket>> silent;
  for (int i = 0; i < 20; ++i) {
    silent.push_back(std::make_unique<SilentSocket>(Path(("silent-" + std::to_string(i)).c_str())));
    ASSERT_TRUE(silent.back()->ok());
  }
  auto timedEnumerate = [&](int64_t& ms) {
    const auto start = std::chrono::steady_clock::now();
    auto paths = hid_.Enumerate(0x0B, 0x01);
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return paths;
  };
  // New sockets share one short grace; after that a silent one costs nothing.
  int64_t first = 0;
  timedEnumerate(first);
  EXPECT_LT(first, 1000);
  ASSERT_TRUE(Lists(0x0B, 0x01, {Path("station")}));
  for (int i = 0; i < 5; ++i) {
    int64_t again = 0;
    EXPECT_EQ(timedEnumerate(again), std::vector<std::string>{Path("station")});
    EXPECT_LT(again, 100);
  }
  // One wakes up as a station: the connection asked earlier gets the answer.
  silent[7]->Answer(StationDescriptor());
  int64_t woken = 0;
  EXPECT_EQ(timedEnumerate(woken), (std::vector<std::string>{Path("silent-7"), Path("station")}));
  const os::HidHandle h = hid_.Open(Path("silent-7"));
  EXPECT_NE(h, 0u);  // opened without waiting for its second answer
  hid_.Close(h);
}

TEST_F(VirtualHid, EveryTopLevelCollectionIsADeviceOfItsOwn) {
  // A keyboard collection first (report 1), the station's second (report 4).
  const auto combo = Bytes(
      "05 01 09 06 A1 01 85 01 75 08 95 07 81 02 C0 "
      "05 0B 09 01 A1 01 85 04 06 00 FF 15 00 26 FF 00 75 08 95 07 09 01 81 02 09 02 B1 02 C0");
  TestDevice device(Path("combo"), combo);
  device.Start();
  EXPECT_TRUE(Lists(0x0B, 0x01, {Path("combo#1")}));
  EXPECT_TRUE(Lists(0x01, 0x06, {Path("combo")}));

  const os::HidHandle h = device.OpenOn(hid_, Path("combo#1"));
  ASSERT_NE(h, 0u);
  os::HidCapabilities caps;
  ASSERT_TRUE(hid_.Capabilities(h, caps));
  EXPECT_EQ(caps.usagePage, 0x0B);
  EXPECT_EQ(caps.inputReportLength, 8);
  EXPECT_EQ(caps.featureReportLength, 8);
  // Only the station collection's reports come through its handle.
  device.SendInput(Bytes("01 61 62 63 64 65 66 67"));
  device.SendInput(Bytes("04 82 11 05 00 00 00 00"));
  std::vector<uint8_t> buffer(32 * 8);
  size_t got = 0;
  ASSERT_TRUE(Eventually([&] {
    const os::HidRead r = hid_.ReadInput(h, std::span(buffer).subspan(got));
    if (r.status == os::HidReadStatus::kReports) got += r.bytes;
    return got >= 8;
  }));
  buffer.resize(got);
  EXPECT_EQ(Hex(buffer), "04 82 11 05 00 00 00 00");
  hid_.Close(h);

  // A hidraw device is listed the same way, from its descriptor in sysfs.
  const std::string sysfs = dir_ + "/sysfs";
  std::filesystem::create_directories(sysfs + "/hidraw3/device");
  std::ofstream(sysfs + "/hidraw3/device/report_descriptor", std::ios::binary)
      .write(reinterpret_cast<const char*>(combo.data()), static_cast<std::streamsize>(combo.size()));
  unsetenv("KT6100_VHID_DIR");
  os::lnx::LinuxHid raw(sysfs, "/dev");
  EXPECT_EQ(raw.Enumerate(0x0B, 0x01), std::vector<std::string>{"/dev/hidraw3#1"});
}

TEST_F(VirtualHid, ADirectoryOthersCanWriteToIsNotUsed) {
  TestDevice station(Path("station"), StationDescriptor());
  station.Start();
  ASSERT_TRUE(Lists(0x0B, 0x01, {Path("station")}));
  chmod(dir_.c_str(), 0777);
  EXPECT_TRUE(hid_.Enumerate(0x0B, 0x01).empty());
  chmod(dir_.c_str(), 0700);
}

TEST_F(VirtualHid, TheDriverOverAVirtualStation) {
  TestDevice device(Path("station"), StationDescriptor());
  device.Start();
  os::fake::FakePlatform platform;  // virtual time for the driver, a real socket for the station
  platform.services.hid = &hid_;
  Recorder rec;
  rec.recordTicks = false;
  const EniCallbackTable table = Recorder::Table();
  eni::Driver driver;
  ASSERT_TRUE(Eventually([&] { return driver.Init(&table) == 1; }));
  auto runUntil = [&](size_t events) {
    return Eventually([&] {
      platform.loop.RunFor(10);
      return rec.events.size() >= events;
    });
  };

  driver.InfoInd(1, 'C', Bytes("09 D0 D1 D2 D3 D4 D5 D6 D7 D8").data());
  ASSERT_TRUE(Eventually([&] { return device.Features().size() == 3; }));
  sim::Reassembler reassembler;
  std::vector<uint8_t> message;
  for (const auto& f : device.Features()) reassembler.Feed(f, message);
  EXPECT_EQ(Hex(message), "33 01 43 09 D0 D1 D2 D3 D4 D5 D6 D7 D8");

  for (const auto& r : sim::Segment(Bytes("31 02 43 03 61 62 63"), 4)) device.SendInput(r);
  ASSERT_TRUE(runUntil(2));
  EXPECT_EQ(rec.events[1], "INFO_req(2,43,[03 61 62 63])");

  device.Stop();
  ASSERT_TRUE(runUntil(3));
  device.Start();
  ASSERT_TRUE(runUntil(4));
  for (int i = 0; i < 20; ++i) platform.loop.RunFor(10);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"Ready", "INFO_req(2,43,[03 61 62 63])", "INFO_req(0,52,[01 01])",
                                                  "INFO_req(0,52,[01 00])"}));
}

}  // namespace
}  // namespace eni_test
