// The gateway as a whole on the fake platform, where it meets the user's
// machine: what its log shows and hides, the rights on the account's files,
// whether baresip can be run; and the /proc look-ups its guard rests on,
// against real sockets of this process.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gateway/baresip.h"
#include "gateway/gateway.h"
#include "gateway/guard/proc_sockets.h"
#include "os/fake/notifications.h"
#include "tests/gateway/gateway_fixture.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Starts no process. Start only marks the control port as listening on the fake TCP and counts the
// call, Stop unmarks it, FreePort always hands out kCtrlPort, and Holds reports the listening set.
class Launcher final : public gateway::Launcher {
 public:
  explicit Launcher(os::fake::FakeTcp& tcp) : tcp_(tcp) {}
  bool Start(const std::string&, uint16_t, std::function<void()>) override {
    ++starts;
    tcp_.listening.insert(gw_test::kCtrlPort);
    return true;
  }
  void Stop() override { tcp_.listening.erase(gw_test::kCtrlPort); }
  uint16_t FreePort() override { return gw_test::kCtrlPort; }
  bool Holds(uint16_t port) override { return tcp_.listening.count(port) != 0; }
  int starts = 0;

 private:
  os::fake::FakeTcp& tcp_;
};

// Only the permission bits are kept. A failed stat gives 0, which matches none of the modes the
// tests expect.
unsigned Mode(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777u) : 0u;
}

class GatewayTest : public ::testing::Test {
 protected:
  // The fake TCP and notifications are wired into the platform before the gateway exists. The
  // folder name carries the process id and test name, so runs and tests do not share files, and it
  // is cleared first to drop leftovers.
  GatewayTest() {
    platform.services.tcp = &tcp;
    platform.services.notifications = &notices;
    folder = fs::temp_directory_path() /
             ("kt6100-sip-gateway-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    settings.folder = (folder / "sip").string();
    settings.trace = (folder / "trace").string();
    // Any program that can be run: the launcher starts none.
    settings.program = "/bin/sh";
    // Every ALSA device lookup returns an empty name.
    settings.phone.alsaDevice = [](const std::string&, bool) { return std::string(); };
    settings.phone.version = "kt6100-sip test";
  }
  ~GatewayTest() override { fs::remove_all(folder); }

  // The folder gets its mode before the files are written. The modes used (0700, 0755) still let
  // the owner create files in it.
  void WriteAccount(unsigned folderMode, unsigned fileMode) {
    fs::create_directories(settings.folder);
    fs::permissions(settings.folder, static_cast<fs::perms>(folderMode), fs::perm_options::replace);
    std::ofstream(settings.folder + "/accounts")
        << "<sip:phone@example.net>;regint=0;auth_pass=secret;answermode=manual\n";
    std::ofstream(settings.folder + "/contacts") << "\"Alice Liddell\" <sip:alice@example.net>\n";
    fs::permissions(settings.folder + "/accounts", static_cast<fs::perms>(fileMode), fs::perm_options::replace);
    fs::permissions(settings.folder + "/contacts", static_cast<fs::perms>(fileMode), fs::perm_options::replace);
  }

  // The gateway gets 500 ms of fake time before kt6100 attaches. Texts sent on attaching are taken
  // and dropped, so later Take calls see only replies to later commands.
  void Begin() {
    gate = std::make_unique<gateway::Gateway>(settings, launcher, [this](const std::string& line) {
      printed.push_back(line);
    });
    std::string error;
    ASSERT_TRUE(gate->Start(error)) << error;
    Run(500);
    ASSERT_TRUE(kt.Attach());
    Run();
    kt.Take();
  }

  void Run(uint64_t ms = 20) { gw_test::Run(platform, baresip, ms); }

  Strings Command(const std::string& text) {
    kt.Command(text);
    Run();
    return kt.Take();
  }

  // Counts lines that contain `part`, not how many times it occurs.
  size_t Printed(const std::string& part) const {
    return static_cast<size_t>(std::count_if(printed.begin(), printed.end(), [&](const std::string& line) {
      return line.find(part) != std::string::npos;
    }));
  }

  // Each later member is built from an earlier one, and destruction runs in reverse, so `platform`
  // outlives everything that uses it.
  os::fake::FakePlatform platform;
  os::fake::FakeTcp tcp{platform};
  os::fake::FakeNotifications notices;
  gw_test::FakeBaresip baresip{tcp};
  Launcher launcher{tcp};
  gateway::Settings settings;
  fs::path folder;
  std::unique_ptr<gateway::Gateway> gate;
  gw_test::Kt6100 kt;
  Strings printed;
};

// A PIN typed in a call, and the number called, would land in the journal.
TEST_F(GatewayTest, DialledNumbersAndKeypadTonesAreMaskedOnOutputButNotInTheTrace) {
  WriteAccount(0700, 0600);
  Begin();
  constexpr char kId[] = "b50d418c03a6161a";
  const std::string uri = "sip:5551234@example.net";
  baresip.callstat = "\n===== Call debug (OUTGOING) =====\n local_uri:  <sip:phone@example.net>\n peer_uri:   <" +
                     uri + ">\n af=AF_INET id=" + kId + "\n direction: Outgoing\n";
  baresip.calls.insert(kId);
  // The first reply text starts with "CALL " and the call number runs from index 5 to the next
  // space; a reply "CALL 12 ..." gives "12".
  const Strings placed = Command("CALL 5551234");
  ASSERT_FALSE(placed.empty());
  const std::string call = placed[0].substr(5, placed[0].find(' ', 5) - 5);
  // The last argument is the event's param, here the peer URI.
  baresip.CallEvent("CALL_ESTABLISHED", kId, "outgoing", uri, "", uri);
  Run(200);
  kt.Take();
  ASSERT_EQ(Command("SET CALL " + call + " DTMF 7"), Strings{"CALL " + call + " DTMF 7"});
  baresip.CallEvent("CALL_DTMF_START", kId, "outgoing", uri, "", "9");
  Run();

  // No printed line may carry the dialled digits, the key typed, or the JSON fields that hold
  // them; at least one line shows the key as "DTMF *". The trace file must hold all of them in
  // clear.
  ASSERT_GT(Printed("<- CALL "), 0u);
  for (const std::string& line : printed) {
    for (const char* secret : {"5551234", "DTMF 7", R"("params":"7")", R"("param":"9")"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
  EXPECT_GT(Printed("DTMF *"), 0u);
  const std::string trace = gw_test::ReadFileText(settings.trace);
  for (const char* clear : {"<- CALL 5551234", "sip:5551234@example.net", "DTMF 7", R"("params":"7")",
                            R"("param":"9")"})
    EXPECT_NE(trace.find(clear), std::string::npos) << clear;
  // An incoming caller's number is no secret of the user's.
  baresip.CallEvent("CALL_INCOMING", "1-2@x", "incoming", "sip:5550100@example.net", "", "");
  Run();
  EXPECT_GT(Printed("5550100"), 0u);
}

// The mailbox's PIN too: typed while a voicemail plays.
TEST_F(GatewayTest, KeysForTheMailboxAreMaskedOnOutputButNotInTheTrace) {
  WriteAccount(0700, 0600);
  Begin();
  // The mailbox event is sent raw, and the gateway's first text announces the voicemail.
  baresip.Send(R"({"event":true,"type":"MWI_NOTIFY","class":"mwi","param":"Messages-Waiting: yes\r\nMessage-Account: sip:*97@example.net\r\n"})");
  Run();
  const Strings told = kt.Take();
  ASSERT_FALSE(told.empty());
  // The voicemail number starts after the 10 characters of "VOICEMAIL " and runs to the next
  // space.
  const std::string vm = told[0].substr(10, told[0].find(' ', 10) - 10);
  baresip.callstat = " id=feed04 (OUTGOING)";
  baresip.calls.insert("feed04");
  Command("ALTER VOICEMAIL " + vm + " STARTPLAYBACK");
  baresip.CallEvent("CALL_ESTABLISHED", "feed04", "outgoing", "sip:*97@example.net");
  Run();
  kt.Take();
  // Clearing the printed lines here makes the counts below cover only the DTMF command.
  printed.clear();
  ASSERT_EQ(Command("ALTER VOICEMAIL " + vm + " DTMF 3"), Strings{"ALTER VOICEMAIL " + vm + " DTMF 3"});

  // Exactly two masked lines are expected, and only one line carries the masked params.
  EXPECT_EQ(Printed("ALTER VOICEMAIL " + vm + " DTMF *"), 2u) << "the command and its answer";
  EXPECT_EQ(Printed(R"("params":"*")"), 1u);
  for (const std::string& line : printed)
    for (const char* secret : {"DTMF 3", R"("params":"3")"}) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  const std::string trace = gw_test::ReadFileText(settings.trace);
  for (const char* clear : {"DTMF 3", R"("params":"3")"}) EXPECT_NE(trace.find(clear), std::string::npos) << clear;
}

TEST_F(GatewayTest, TheAccountsFolderAndFilesAreMadePrivateAndThatIsSaidOnce) {
  // Four items start open to others: the folder, accounts, contacts and the old trace. That
  // matches the four "was open to others" lines expected.
  WriteAccount(0755, 0644);
  std::ofstream(settings.trace) << "an old trace\n";
  fs::permissions(settings.trace, static_cast<fs::perms>(0644), fs::perm_options::replace);
  Begin();
  EXPECT_EQ(Mode(settings.folder), 0700u);
  for (const char* file : {"accounts", "contacts", "config"}) EXPECT_EQ(Mode(settings.folder + "/" + file), 0600u) << file;
  EXPECT_EQ(Mode(settings.trace), 0600u);
  EXPECT_EQ(Printed("was open to others"), 4u);
  // baresip started again: all is right already, and nothing is said.
  launcher.Stop();
  for (auto& peer : tcp.peers) peer->Close();
  Run(3000);
  EXPECT_EQ(launcher.starts, 2);
  EXPECT_EQ(Printed("was open to others"), 4u);
}

TEST_F(GatewayTest, FilesMadeNewAreTheUsersAlone) {
  // No account is written, yet accounts, contacts and config must exist afterwards with mode 0600,
  // in a 0700 folder, with no warning.
  Begin();
  EXPECT_EQ(Mode(settings.folder), 0700u);
  for (const char* file : {"accounts", "contacts", "config"}) EXPECT_EQ(Mode(settings.folder + "/" + file), 0600u) << file;
  EXPECT_EQ(Mode(settings.trace), 0600u);
  EXPECT_EQ(Printed("was open to others"), 0u);
}

TEST_F(GatewayTest, ABaresipThatCannotRunIsSaidWhyOnceAndNotStarted) {
  // A program path that does not exist. Even two minutes of fake time bring no start, one printed
  // reason, one install hint and one desktop notice.
  settings.program = (folder / "no-baresip-here").string();
  Begin();
  Run(120000);
  EXPECT_EQ(launcher.starts, 0);
  EXPECT_EQ(Printed("does not exist"), 1u);
  EXPECT_EQ(Printed("apt-get install baresip-core"), 1u);
  ASSERT_EQ(notices.notices().size(), 1u);
  EXPECT_NE(notices.notices()[0].body.find("apt-get install baresip-core"), std::string::npos);
  EXPECT_TRUE(gate->baresip().failed());
}

// The reason reaches the user once per change: on standard output and as a
// desktop notice.
TEST_F(GatewayTest, ARefusedRegistrationIsToldWithItsReasonAtEachChange) {
  fs::create_directories(settings.folder);
  // Unlike WriteAccount, the folder and file keep whatever modes they are created with.
  std::ofstream(settings.folder + "/accounts")
      << "<sip:alice@sip.example.com>;auth_pass=s3cret;answermode=manual\n";
  Begin();
  // Sends one register event for the account and runs the loop so the gateway reacts.
  const auto event = [this](const std::string& type, const std::string& param) {
    baresip.Send(R"({"event":true,"type":")" + type +
                 R"(","class":"register","accountaor":"sip:alice@sip.example.com","param":")" + param + R"("})");
    Run();
  };
  // The same refusal three times, then a new reason, then two successes must give exactly three
  // lines, one per change. The filter keeps lines that mention registering but do not start with
  // "sip".
  for (int i = 0; i < 3; ++i) event("REGISTER_FAIL", "401 Unauthorized");
  event("REGISTER_FAIL", "Connection timed out");
  event("REGISTER_OK", "200 OK");
  event("REGISTER_OK", "200 OK");
  Strings told;
  for (const std::string& line : printed)
    if (line.find("regist") != std::string::npos && line.rfind("sip", 0) != 0) told.push_back(line);
  EXPECT_EQ(told, (Strings{"= registration at sip.example.com refused: 401 Unauthorized: wrong user name or "
                           "password: check auth_user and auth_pass in accounts",
                           "= registration at sip.example.com refused: Connection timed out: no answer from "
                           "sip.example.com: check the domain (and port) in accounts and the network",
                           "= registered at sip.example.com again"}));
  Strings shown;
  for (const auto& n : notices.notices()) shown.push_back(n.summary + "|" + n.body);
  EXPECT_EQ(shown.size(), 3u);
  EXPECT_NE(shown[0].find("401 Unauthorized: wrong user name or password"), std::string::npos);
}

// baresip gets the first account only, over its control port, and the
// password shows nowhere.
TEST_F(GatewayTest, OfSeveralAccountsTheFirstIsUsedAndTheOthersAreSaidToBeIgnoredOnce) {
  fs::create_directories(settings.folder);
  // A comment line and a blank line come before the first account; uanew must get exactly the
  // first account's line.
  std::ofstream(settings.folder + "/accounts")
      << "# mine\n<sip:alice@sip.example.com>;auth_pass=s3cret;answermode=manual\n\n"
         "<sip:bob@other.example.org>;auth_pass=other;answermode=manual\n";
  Begin();
  Strings uanew;
  for (const auto& c : baresip.log)
    if (c.command == "uanew") uanew.push_back(c.params);
  EXPECT_EQ(uanew, Strings{"<sip:alice@sip.example.com>;auth_pass=s3cret;answermode=manual"});
  EXPECT_EQ(Printed("holds 2 accounts: the first, sip:alice@sip.example.com, is used; the others are ignored"), 1u);
  // baresip started again: given the account again, and nothing said again.
  launcher.Stop();
  for (auto& peer : tcp.peers) peer->Close();
  Run(3000);
  // After the restart uanew is sent a second time, but the note about ignored accounts is not
  // repeated. The password reaches baresip only in the logged command, never on output or in the
  // trace.
  EXPECT_EQ(std::count_if(baresip.log.begin(), baresip.log.end(), [](const auto& c) { return c.command == "uanew"; }),
            2);
  EXPECT_EQ(Printed("the others are ignored"), 1u);
  EXPECT_EQ(Printed("s3cret"), 0u);
  EXPECT_EQ(gw_test::ReadFileText(settings.trace).find("s3cret"), std::string::npos);
}

// ---- finding baresip ----

struct RunnableCase {
  const char* name;
  const char* program;  // in the test's folder; "@" stands for it
  const char* path;     // PATH, "@" for the folder
  bool runnable;
  const char* why;      // part of the reason
};

class Runnable : public ::testing::TestWithParam<RunnableCase> {};

TEST_P(Runnable, SaysWhyNot) {
  // A folder shared by the cases of one process holds an executable script named baresip and a
  // readable, non-executable file named plain.
  const fs::path dir = fs::temp_directory_path() / ("kt6100-sip-runnable-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "baresip") << "#!/bin/sh\n";
  fs::permissions(dir / "baresip", static_cast<fs::perms>(0755), fs::perm_options::replace);
  std::ofstream(dir / "plain") << "text\n";
  fs::permissions(dir / "plain", static_cast<fs::perms>(0644), fs::perm_options::replace);
  // Every "@" is replaced by the folder path.
  const auto expand = [&](std::string text) {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@'))
      text.replace(at, 1, dir.string());
    return text;
  };
  // PATH is saved and put back right after Runnable returns, before any check, so later tests see
  // the original value.
  const char* old = std::getenv("PATH");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("PATH", expand(GetParam().path).c_str(), 1);
  std::string why;
  const bool runnable = gateway::Runnable(expand(GetParam().program), why);
  ::setenv("PATH", saved.c_str(), 1);
  fs::remove_all(dir);
  EXPECT_EQ(runnable, GetParam().runnable) << why;
  // An empty `why` matches any reason, because find("") returns 0.
  EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
}

// A program named by path is checked as given, so an empty PATH does not matter. A bare name is
// searched in PATH, where a missing folder is passed over. A folder or a file without the execute
// bit is refused as unable to run.
INSTANTIATE_TEST_SUITE_P(
    Cases, Runnable,
    ::testing::Values(RunnableCase{"FoundInPath", "baresip", "/nonexistent:@", true, ""},
                      RunnableCase{"NotInPath", "baresip", "/nonexistent", false,
                                   "not installed (not found in PATH): install it with: sudo apt-get install "
                                   "baresip-core"},
                      RunnableCase{"InPathButNotExecutable", "plain", "@", false, "plain cannot be run"},
                      RunnableCase{"NamedAndThere", "@/baresip", "", true, ""},
                      RunnableCase{"NamedAndMissing", "@/gone", "", false, "gone does not exist"},
                      RunnableCase{"NamedFolder", "@", "", false, "cannot be run"},
                      RunnableCase{"NamedNotExecutable", "@/plain", "", false, "plain cannot be run"}),
    [](const ::testing::TestParamInfo<RunnableCase>& p) { return std::string(p.param.name); });

// ---- the sockets behind the guard ----

class Socket {
 public:
  // SOCK_CLOEXEC keeps the descriptor out of any process started by exec.
  Socket() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  // Reads this socket's own address, or its peer's when `peer` is set. On failure the address
  // stays zeroed.
  sockaddr_in Address(bool peer = false) const {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    if (peer) ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &size);
    else ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return a;
  }
  // The inode from fstat identifies the socket, or 0 if fstat fails.
  uint64_t Inode() const {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
  }
  int fd;
};

TEST(ProcSockets, TellWhoHoldsTheListenerAndEachEndOfAConnection) {
  const uint16_t port = gateway::guard::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  Socket listener;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.fd, 4), 0);
  // ListeningInode must map the port to the listener's inode, and HoldsSocket must find that inode
  // among this process's descriptors.
  EXPECT_EQ(gateway::guard::ListeningInode(port), listener.Inode());
  EXPECT_TRUE(gateway::guard::HoldsSocket(::getpid(), listener.Inode()));

  Socket client;
  ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  Socket server;
  server.fd = ::accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(server.fd, 0);
  // Seen from the server: its peer's socket is the client's.
  const sockaddr_in local = server.Address(), peer = server.Address(true);
  // The first address pair names the wanted socket's own end. Giving the server's peer end as
  // "own" therefore finds the client's socket, and swapping the pairs finds the server's.
  EXPECT_EQ(gateway::guard::TcpSocketInode(peer.sin_addr.s_addr, peer.sin_port, local.sin_addr.s_addr, local.sin_port),
            client.Inode());
  EXPECT_EQ(gateway::guard::TcpSocketInode(local.sin_addr.s_addr, local.sin_port, peer.sin_addr.s_addr, peer.sin_port),
            server.Inode());
  // A process that does not hold it, and one that does not exist.
  EXPECT_FALSE(gateway::guard::HoldsSocket(::getppid(), client.Inode()));
  EXPECT_FALSE(gateway::guard::HoldsSocket(0, client.Inode()));
  // A neighbouring port (port - 1, or 2 when port is 1) must not report the listener's inode.
  EXPECT_EQ(gateway::guard::ListeningInode(static_cast<uint16_t>(port == 1 ? 2 : port - 1)) == listener.Inode(), false);
}

}  // namespace
