// The device side of virtual HID devices on the linux backend, against
// hosts that this test plays on raw sockets: the descriptor first, input to
// every host, feature reports however they are cut, hosts that misbehave,
// unplugging, and the device directory's rules. Real time, well under a
// second.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "os/linux_backend.h"
#include "os/loop.h"
#include "os/platform.h"
#include "os/vhid_device.h"
#include "tests/os_linux/pump.h"

namespace {

using kt::test::PumpUntil;

using Bytes = std::vector<uint8_t>;

// The descriptor the device is made with; every host must receive exactly these bytes as its first
// message.
const Bytes kDescriptor = {0x05, 0x0B, 0x09, 0x01, 0xA1, 0x01, 0xC0};

// Frames a message as a type byte, then the body length as two bytes with the low byte first, then
// the body. For example, Message(3, {4, 0x83}) is {3, 2, 0, 4, 0x83}.
Bytes Message(uint8_t type, const Bytes& body) {
  Bytes m = {type, static_cast<uint8_t>(body.size()), static_cast<uint8_t>(body.size() >> 8)};
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// A host on a raw connection.
class Host {
 public:
  // The path is copied into sun_path with room for the terminator left by the zeroed address.
  // connected_ holds whether connect returned 0 straight away; the socket is non-blocking so reads
  // never stall the test.
  explicit Host(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Host() { close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL makes a send to a closed device return an error rather than raise SIGPIPE; the
  // whole message must go in one call.
  void Write(const Bytes& bytes) { ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }

  // The next whole message; false when none comes (or the device closed).
  bool Next(uint8_t& type, Bytes& body) {
    // The device runs on this process's loop, so PumpUntil must pump it while the host reads until
    // a whole frame or the device's close has arrived.
    const bool got = PumpUntil([&] {
      Receive();
      return Whole() || closed_;
    });
    // A close in the middle of a frame also gives false, since the frame never became whole.
    if (!got || !Whole()) return false;
    const size_t length = in_[1] | (in_[2] << 8);
    type = in_[0];
    body.assign(in_.begin() + 3, in_.begin() + 3 + static_cast<ptrdiff_t>(length));
    in_.erase(in_.begin(), in_.begin() + 3 + static_cast<ptrdiff_t>(length));
    return true;
  }
  bool Closed() {
    return PumpUntil([&] {
      Receive();
      return closed_;
    });
  }

 private:
  // Whole when the three header bytes and the body length they declare are all buffered; a body of
  // 0 needs only the header.
  bool Whole() const { return in_.size() >= 3 && in_.size() >= 3u + (in_[1] | (in_[2] << 8)); }
  // Reads one chunk at most. On a non-blocking socket with nothing waiting recv returns -1, which
  // leaves the buffer as it is. A return of 0 means the device closed the connection.
  void Receive() {
    uint8_t chunk[4096];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) in_.insert(in_.end(), chunk, chunk + n);
    if (n == 0) closed_ = true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  Bytes in_;
};

// Each test gets a fresh temporary base directory. KT6100_VHID_DIR names a devices directory
// inside it that does not exist yet, so Plug has to create it. features collects every feature
// report the device delivers, in order.
class VirtualDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kt6100-vhid-device-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    dir_ = base_ + "/devices";  // not there yet: the device makes it
    setenv("KT6100_VHID_DIR", dir_.c_str(), 1);
    device_ = os::MakeVirtualHidDevice("station", kDescriptor);
    device_->onFeature = [this](std::span<const uint8_t> r) { features.emplace_back(r.begin(), r.end()); };
  }
  // The device is destroyed before the directory is removed, so it unplugs while its socket file
  // still exists.
  void TearDown() override {
    device_.reset();
    unsetenv("KT6100_VHID_DIR");
    std::filesystem::remove_all(base_);
  }
  void Plug() {
    std::string error;
    ASSERT_TRUE(device_->Plug(error)) << error;
  }
  // Connects a host and takes the descriptor it is greeted with.
  std::unique_ptr<Host> Connect() {
    auto host = std::make_unique<Host>(dir_ + "/station");
    uint8_t type = 0;
    Bytes body;
    EXPECT_TRUE(host->connected());
    EXPECT_TRUE(host->Next(type, body));
    EXPECT_EQ(type, 1);
    EXPECT_EQ(body, kDescriptor);
    return host;
  }

  std::string base_, dir_;
  std::unique_ptr<os::VirtualHidDevice> device_;
  std::vector<Bytes> features;
};

// The devices directory must be 0700 and the socket 0600. Input goes to every host as type 2.
// Feature reports arrive as type 3 and must come out whole and in order, whether one is split over
// two writes or two share a write, the second of them empty.
TEST_F(VirtualDevice, DescriptorFirstInputToEveryHostFeaturesHoweverCut) {
  Plug();
  struct stat st;
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir_ + "/station").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(device_->path(), dir_ + "/station");

  auto a = Connect();
  auto b = Connect();
  // Hosts are accepted on the loop, so the test waits until the device counts both before sending,
  // so that neither host misses the input.
  ASSERT_TRUE(PumpUntil([&] { return device_->hosts() == 2; }));
  const Bytes report = {4, 0x82, 0x11, 1, 0, 0, 0, 0};
  device_->SendInput(report);
  for (Host* h : {a.get(), b.get()}) {
    uint8_t type = 0;
    Bytes body;
    ASSERT_TRUE(h->Next(type, body));
    EXPECT_EQ(type, 2);
    EXPECT_EQ(body, report);
  }

  // One feature report cut after its first byte, then two in one write.
  const Bytes f1 = {4, 0x82, 0x12, 1, 0, 0, 0, 0}, f2 = {4, 0x83}, f3 = {};
  const Bytes m1 = Message(3, f1);
  a->Write({m1.front()});
  // One pump between the writes lets the device read the lone first byte, so it must keep a
  // partial frame until the rest arrives.
  os::loop().PumpOnce();
  a->Write(Bytes(m1.begin() + 1, m1.end()));
  Bytes two = Message(3, f2);
  const Bytes m3 = Message(3, f3);
  two.insert(two.end(), m3.begin(), m3.end());
  b->Write(two);
  ASSERT_TRUE(PumpUntil([&] { return features.size() == 3; }));
  EXPECT_EQ(features, (std::vector<Bytes>{f1, f2, f3}));
}

// Type 2 is input, which only the device sends. A host that sends it is disconnected, while the
// other host still gets input, and no feature is delivered from the bad write.
TEST_F(VirtualDevice, AHostThatSendsAnythingButFeatureReportsIsDropped) {
  Plug();
  auto good = Connect();
  auto bad = Connect();
  bad->Write(Message(2, {1, 2, 3}));
  EXPECT_TRUE(bad->Closed());
  EXPECT_TRUE(PumpUntil([&] { return device_->hosts() == 1; }));
  device_->SendInput(Bytes{4, 1});
  uint8_t type = 0;
  Bytes body;
  ASSERT_TRUE(good->Next(type, body));
  EXPECT_EQ(body, (Bytes{4, 1}));
  EXPECT_TRUE(features.empty());
}

// The host never reads, so its socket fills up. SendInput must then drop the host rather than
// block, which is shown by the count falling to 0 within the 200000 sends and in under 2 seconds.
TEST_F(VirtualDevice, AHostThatStopsReadingIsDroppedNotWaitedFor) {
  Plug();
  auto host = Connect();
  ASSERT_TRUE(PumpUntil([&] { return device_->hosts() == 1; }));
  const Bytes report(8, 0x55);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 200000 && device_->hosts() != 0; ++i) device_->SendInput(report);
  EXPECT_EQ(device_->hosts(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Unplugging closes every host, removes the socket file, and refuses new connections; input sent
// with no host just goes nowhere. A later Plug serves hosts and features again.
TEST_F(VirtualDevice, UnpluggedTheDeviceIsGoneAndComesBack) {
  Plug();
  auto host = Connect();
  device_->Unplug();
  EXPECT_FALSE(device_->plugged());
  EXPECT_TRUE(host->Closed());
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/station"));
  EXPECT_FALSE(Host(dir_ + "/station").connected());
  device_->SendInput(Bytes{4, 1});  // to nobody

  Plug();
  auto again = Connect();
  again->Write(Message(3, {4, 0x90}));
  ASSERT_TRUE(PumpUntil([&] { return features.size() == 1; }));
}

// The callback sends input and unplugs while the first of two feature reports in one write is
// being handled. The device must end unplugged, with no hosts and the host's connection closed.
TEST_F(VirtualDevice, UnpluggedFromInsideItsOwnFeatureCallback) {
  Plug();
  auto host = Connect();
  device_->onFeature = [this](std::span<const uint8_t>) {
    device_->SendInput(Bytes{4, 2});
    device_->Unplug();
  };
  Bytes two = Message(3, {4, 1});
  const Bytes second = Message(3, {4, 2});
  two.insert(two.end(), second.begin(), second.end());
  host->Write(two);
  EXPECT_TRUE(host->Closed());
  EXPECT_FALSE(device_->plugged());
  EXPECT_EQ(device_->hosts(), 0u);
}

// A socket file left with nothing listening is taken over by Plug. A second device of the same
// name is refused while the first listens. A name that is a plain file is refused and the file is
// left in place, and a name containing a path separator is refused.
TEST_F(VirtualDevice, SocketsLeftBehindLiveDevicesAndForeignFiles) {
  // A socket whose device ended without unplugging is taken over.
  std::filesystem::create_directory(dir_);
  chmod(dir_.c_str(), 0700);
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, (dir_ + "/station").c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
  }
  Plug();
  auto host = Connect();

  // A second device of the same name is refused while the first lives.
  auto twin = os::MakeVirtualHidDevice("station", kDescriptor);
  std::string error;
  EXPECT_FALSE(twin->Plug(error));
  EXPECT_NE(error.find("another device"), std::string::npos) << error;

  std::ofstream(dir_ + "/plain-file") << "x";
  auto other = os::MakeVirtualHidDevice("plain-file", kDescriptor);
  EXPECT_FALSE(other->Plug(error));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/plain-file"));
  auto slashed = os::MakeVirtualHidDevice("../station", kDescriptor);
  EXPECT_FALSE(slashed->Plug(error));
}

// A devices directory that others can write to is refused with a reason; once it is 0700 the same
// device plugs.
TEST_F(VirtualDevice, ADirectoryOthersCanWriteToIsRefused) {
  std::filesystem::create_directory(dir_);
  chmod(dir_.c_str(), 0777);
  std::string error;
  EXPECT_FALSE(device_->Plug(error));
  EXPECT_NE(error.find("writable by nobody else"), std::string::npos) << error;
  chmod(dir_.c_str(), 0700);
  EXPECT_TRUE(device_->Plug(error)) << error;
}

}  // namespace

// InitGoogleTest runs first so that gtest's own flags are taken out of argv before the backend
// sees it. The backend lives through every test, which is what os::loop() and the devices run on.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // No session bus is needed: keep the windows to this process.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  os::LinuxBackend backend(argc, argv, false);
  return RUN_ALL_TESTS();
}
