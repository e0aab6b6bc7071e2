// bench_probe: measures programs from outside, for tools/bench. Every
// figure is printed as one line "<what> <name>=<value> ...".
//
//   bench_probe idle SECONDS PID...
//       CPU (percent of one core), wake-ups per second (voluntary context
//       switches of all threads) and resident memory of each process over
//       SECONDS.
//   bench_probe run COUNT PROGRAM [ARG...]
//       starts PROGRAM COUNT times, one after the other: wall time from
//       start to end (median and least) and the largest peak RSS.
//   bench_probe latency CALLS PROGRAM [ARG...]
//       plays the Skype client (on the session bus) and the base station
//       with two handsets (a virtual device in $KT6100_VHID_DIR), starts
//       PROGRAM (kt6100) and, once it has attached and found the station,
//       takes CALLS incoming calls on handset 1: the time from the handset's
//       answer (its CONNECT_res leaves the station) to the program's
//       SET AUDIO_IN reaching Skype, and from the hang-up (RELEASE_req) to
//       SET CALL n STATUS FINISHED.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "os/linux_backend.h"
#include "os/loop.h"
#include "os/platform.h"
#include "os/processes.h"
#include "os/timers.h"
#include "os/vhid_device.h"
#include "os/windows.h"
#include "sim/base_station.h"
#include "sim/handsets.h"
#include "sim/skype_model.h"

// Measures other programs from outside and prints each figure as one text line. The idle mode
// reads each thread's CPU time and voluntary switch count under /proc twice, SECONDS apart, and
// turns the per-thread differences into rates. The run mode forks and execs the program once per
// repetition and takes the peak RSS from wait4. The latency mode installs a platform whose window
// messages pass through Watched, then spawns the program. It stamps the time when the simulated
// station sends CONNECT_res or RELEASE_req, and again when the matching Skype command text
// arrives; every wait drives the shared event loop through RunUntil.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Fractional milliseconds, so 1500 microseconds gives 1.5.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int Usage() {
  std::fputs(
      "usage: bench_probe idle SECONDS PID...\n"
      "       bench_probe run COUNT PROGRAM [ARG...]\n"
      "       bench_probe latency CALLS PROGRAM [ARG...]\n",
      stderr);
  // Exit code 2 marks bad arguments, apart from 1 for a measurement that failed.
  return 2;
}

bool Positive(const char* text, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  // Only a whole decimal number above zero passes: "10s" fails because end points at 's', "" fails
  // because nothing was parsed, and "0" fails the sign test.
  return end != text && *end == '\0' && value > 0;
}

// ---- idle ----

struct TaskTimes {
  // Keyed by the thread's directory name under task; first is nanoseconds on the CPU, second is
  // voluntary context switches, both counted since the thread began.
  std::map<std::string, std::pair<uint64_t, uint64_t>> tasks;  // per thread: cpu ns, switches
};

// A file that cannot be opened yields an empty string, which the callers parse as 0.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

uint64_t StatusField(const std::string& status, const char* field) {
  const size_t at = status.find(field);
  // Parses the number after the first occurrence of the label; strtoull skips the blanks, so
  // "VmRSS:\t  2048 kB" gives 2048. A missing label gives 0.
  return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + std::strlen(field), nullptr, 10);
}

// Per thread, so that a thread that comes or goes in between is counted
// for the part it was seen.
bool Sample(long pid, TaskTimes& usage) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = opendir(dir.c_str());
  if (tasks == nullptr) return false;
  while (const dirent* entry = readdir(tasks)) {
    // Skips the "." and ".." entries.
    if (entry->d_name[0] == '.') continue;
    const std::string task = dir + "/" + entry->d_name;
    // The first number in schedstat is the thread's time on the CPU in nanoseconds.
    const uint64_t ns = std::strtoull(ReadFile(task + "/schedstat").c_str(), nullptr, 10);
    const uint64_t switches = StatusField(ReadFile(task + "/status"), "voluntary_ctxt_switches:");
    usage.tasks[entry->d_name] = {ns, switches};
  }
  closedir(tasks);
  return true;
}

double RssMb(long pid) {
  // VmRSS is in kB, so 2048 gives 2.0 MB; it is read once, at the end of the window.
  return static_cast<double>(StatusField(ReadFile("/proc/" + std::to_string(pid) + "/status"), "VmRSS:")) / 1024.0;
}

int Idle(int argc, char** argv) {
  long seconds = 0;
  if (argc < 4 || !Positive(argv[2], seconds)) return Usage();
  std::vector<long> pids;
  for (int i = 3; i < argc; ++i) {
    long pid = 0;
    if (!Positive(argv[i], pid)) return Usage();
    pids.push_back(pid);
  }
  std::vector<TaskTimes> before(pids.size()), after(pids.size());
  for (size_t i = 0; i < pids.size(); ++i)
    if (!Sample(pids[i], before[i])) return std::fprintf(stderr, "bench_probe: no process %ld\n", pids[i]), 1;
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // The elapsed time is measured rather than taken from SECONDS, because the sleep can run over.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  for (size_t i = 0; i < pids.size(); ++i) {
    if (!Sample(pids[i], after[i])) return std::fprintf(stderr, "bench_probe: process %ld ended\n", pids[i]), 1;
    uint64_t ns = 0;
    uint64_t switches = 0;
    for (const auto& [task, end] : after[i].tasks) {
      const auto begun = before[i].tasks.find(task);
      // A thread that was not there at the start counts from zero.
      const std::pair<uint64_t, uint64_t> base = begun == before[i].tasks.end() ? std::pair<uint64_t, uint64_t>{0, 0}
                                                                                 : begun->second;
      // The min clamps the difference at zero, so a counter lower than its base cannot wrap the
      // unsigned sum.
      ns += end.first - std::min(end.first, base.first);
      switches += end.second - std::min(end.second, base.second);
    }
    // For example, 2.5e9 ns over 10 s elapsed gives 25.000 percent of one core.
    std::printf("idle pid=%ld cpu_percent=%.3f wakeups_per_s=%.1f rss_mb=%.1f\n", pids[i],
                static_cast<double>(ns) / 1e9 / elapsed * 100.0, static_cast<double>(switches) / elapsed,
                RssMb(pids[i]));
  }
  return 0;
}

// ---- run ----

int Run(int argc, char** argv) {
  long count = 0;
  if (argc < 4 || !Positive(argv[2], count)) return Usage();
  std::vector<double> ms;
  long rssKb = 0;
  for (long i = 0; i < count; ++i) {
    const auto start = Clock::now();
    // The clock starts before the fork, so the fork and the exec are part of the time.
    const pid_t pid = fork();
    if (pid < 0) return std::perror("bench_probe: fork"), 1;
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      // The child's output goes to /dev/null, so its printing costs little and stays out of the
      // figure lines.
      if (null >= 0) dup2(null, 1), dup2(null, 2);
      execvp(argv[3], argv + 3);
      // Exit 127 reports a failed exec; the check below treats it, like any death by signal, as a
      // program that did not run and stops the whole measurement.
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return std::perror("bench_probe: wait"), 1;
    ms.push_back(Ms(Clock::now() - start));
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127)
      return std::fprintf(stderr, "bench_probe: %s did not run (status %d)\n", argv[3], status), 1;
    // On Linux, ru_maxrss is in kB; the largest over all runs is kept.
    rssKb = std::max(rssKb, usage.ru_maxrss);
  }
  std::sort(ms.begin(), ms.end());
  const char* slash = std::strrchr(argv[3], '/');
  // At index size/2 the median is the upper middle for even counts: with 4 runs it is the third
  // fastest.
  std::printf("run program=%s ms_median=%.2f ms_least=%.2f rss_mb=%.1f\n", slash ? slash + 1 : argv[3],
              ms[ms.size() / 2], ms.front(), static_cast<double>(rssKb) / 1024.0);
  return 0;
}

// ---- latency ----

// The session's window messages with an eye on what reaches our windows:
// the moment a copy-data text arrives, before the model handles it.
class Watched final : public os::WindowMessages {
 public:
  explicit Watched(os::WindowMessages& real) : real_(real) {}
  std::function<void(std::string_view text)> onText;

  uint32_t Register(std::string_view name) override { return real_.Register(name); }
  os::WindowHandle Create(os::WindowProc proc) override {
    // The wrapper sees the text before the model's procedure handles it, so the timestamp does not
    // include the model's work.
    return real_.Create([this, proc = std::move(proc)](const os::Message& message) {
      if (message.id == os::kWmCopyData && message.copy != nullptr && onText) {
        std::string_view text(reinterpret_cast<const char*>(message.copy->bytes.data()), message.copy->bytes.size());
        // The text ends at its first zero byte, if the block carries one.
        if (const size_t zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
        onText(text);
      }
      return proc(message);
    });
  }
  void Destroy(os::WindowHandle window) override { real_.Destroy(window); }
  uint64_t Send(os::WindowHandle to, uint32_t message, uint64_t wparam, uint64_t lparam) override {
    return real_.Send(to, message, wparam, lparam);
  }
  uint64_t SendCopyData(os::WindowHandle to, os::WindowHandle from, uint64_t data,
                        std::span<const uint8_t> bytes) override {
    return real_.SendCopyData(to, from, data, bytes);
  }

 private:
  os::WindowMessages& real_;
};

// Runs the loop until `done` holds or `ms` pass; false on time-out.
bool RunUntil(const std::function<bool()>& done, uint32_t ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  // When the condition already holds, no timer is started and the loop is not run.
  bool result = done();
  if (result) return true;
  // The condition is polled every 2 ms, which bounds the resolution of the measured latencies; the
  // timer also quits the loop once the deadline passes.
  const os::TimerId check = os::timers().Start(2, [&] {
    result = done();
    if (result || Clock::now() >= end) os::loop().Quit(0);
  });
  os::loop().Run();
  // The timer is killed after Run returns, because its callback refers to result and end, which
  // live on this stack.
  os::timers().Kill(check);
  return result;
}

void Pause(uint32_t ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  // The extra 100 ms only backs up the deadline; normally the condition ends the wait.
  RunUntil([end] { return Clock::now() >= end; }, ms + 100);
}

// Takes the vector by value, so the sort leaves the caller's order alone; with 3 samples the
// median is the middle one.
std::string Figures(std::vector<double> ms) {
  if (ms.empty()) return "none";
  std::sort(ms.begin(), ms.end());
  char text[128];
  std::snprintf(text, sizeof text, "ms_least=%.2f ms_median=%.2f ms_most=%.2f n=%zu", ms.front(), ms[ms.size() / 2],
                ms.back(), ms.size());
  return text;
}

int Latency(int argc, char** argv, os::LinuxBackend& backend) {
  long calls = 0;
  if (argc < 4 || !Positive(argv[2], calls)) return Usage();

  Watched watched(*backend.services.windows);
  // The installed platform is a copy of the backend's services with only the window messages
  // swapped for Watched; the backend's services are put back after the simulation objects are
  // destroyed.
  os::Platform platform = backend.services;
  platform.windows = &watched;
  os::Install(&platform);

  // Stays 1 when the station cannot be plugged in.
  int code = 1;
  {
    sim::SkypeModel skype;
    // A start-up runs to its end (SET AUTOAWAY) only with contacts.
    skype.AddContact("echo123", "Echo Sound Test Service", "ONLINE");
    skype.AddContact("alice.walker", "Alice Walker", "AWAY");
    sim::BaseStation station;
    sim::Handsets handsets(station, 2);
    const auto descriptor = sim::BaseStation::ReportDescriptor();
    const std::unique_ptr<os::VirtualHidDevice> device =
        os::MakeVirtualHidDevice("bench-base", std::vector<uint8_t>(descriptor.begin(), descriptor.end()));
    device->onFeature = [&station](std::span<const uint8_t> report) { station.FromHost(report); };

    std::optional<Clock::time_point> answered, hungUp;
    std::vector<double> answer, hangUp;
    sim::Reassembler outgoing;
    // Each report the station sends is reassembled only to spot the message type at its start, and
    // it is still forwarded to the device whole.
    station.toHost = [&](std::span<const uint8_t> report) {
      std::vector<uint8_t> message;
      if (outgoing.Feed(report, message) && !message.empty()) {
        if (message[0] == sim::kConnectRes) answered = Clock::now();
        if (message[0] == sim::kReleaseReq) hungUp = Clock::now();
      }
      device->SendInput(report);
    };
    watched.onText = [&](std::string_view text) {
      const auto now = Clock::now();
      // Only the first SET AUDIO_IN after an answer counts; the reset makes any later one ignored.
      if (answered && text.starts_with("SET AUDIO_IN")) {
        answer.push_back(Ms(now - *answered));
        answered.reset();
      }
      if (hungUp && text.starts_with("SET CALL ") && text.ends_with(" STATUS FINISHED")) {
        hangUp.push_back(Ms(now - *hungUp));
        hungUp.reset();
      }
    };

    std::string error;
    if (!device->Plug(error)) {
      std::fprintf(stderr, "bench_probe: cannot plug the station in: %s\n", error.c_str());
    } else {
      std::string line;
      // Each argument is wrapped in single quotes and joined with spaces, so "./kt6100 -v" becomes
      // "'./kt6100' '-v'".
      for (int i = 3; i < argc; ++i) line += (i > 3 ? " '" : "'") + std::string(argv[i]) + "'";
      bool ended = false;
      // The exit callback sets ended, and every wait below also ends on it, so a program that dies
      // fails fast rather than at a time-out.
      const os::ProcessId program = os::processes().Spawn(line, [&ended](os::ProcessId, int) { ended = true; });
      // Prints what the simulation has seen so far, which helps tell which side stalled.
      const auto fail = [&](const char* why) {
        std::fprintf(stderr, "bench_probe: %s%s; Skype %s, %zu commands, handset 1 %s\n", why,
                     ended ? " (the program ended)" : "", skype.client() != 0 ? "attached" : "not attached",
                     skype.Commands().size(), sim::ModeName(handsets[1].mode));
        return 1;
      };
      const auto has = [&skype](const char* prefix) {
        for (const std::string& command : skype.Commands())
          if (command.starts_with(prefix)) return true;
        return false;
      };
      auto run = [&]() -> int {
        if (program == 0) return fail("cannot start the program");
        // Attached, started up (its last start-up command) and the station found.
        if (!RunUntil([&] { return ended || (skype.client() != 0 && has("SET AUTOAWAY") && handsets[1].hasIdle); },
                      30000) ||
            ended)
          return fail("the program did not attach and find the station within 30 s");
        Pause(1000);
        for (long call = 0; call < calls; ++call) {
          const int32_t id = skype.IncomingCall("+15550100", "Bench Caller");
          if (!RunUntil([&] { return ended || handsets[1].mode == sim::HandsetMode::kRinging; }, 10000) || ended)
            return fail("the handsets did not ring");
          Pause(300);  // the caller's identity reaches the handsets
          // Clears any earlier stamp, so the next CONNECT_res starts this call's measurement.
          answered.reset();
          if (!handsets.PressTalk(1)) return fail("handset 1 cannot answer");
          if (!RunUntil([&] {
                const sim::SkypeCall* c = skype.FindCall(id);
                return ended || (c != nullptr && c->status == "INPROGRESS" &&
                                 handsets[1].mode == sim::HandsetMode::kConnected);
              }, 10000) || ended)
            return fail("the answer did not reach Skype");
          Pause(200);
          hungUp.reset();
          if (!handsets.OnHook(1)) return fail("handset 1 cannot hang up");
          if (!RunUntil([&] {
                const sim::SkypeCall* c = skype.FindCall(id);
                return ended || (c != nullptr && c->status == "FINISHED" && handsets[1].mode == sim::HandsetMode::kIdle);
              }, 10000) || ended)
            return fail("the hang-up did not reach Skype");
          Pause(300);
        }
        return 0;
      };
      code = run();
      // The figures are printed even after a failure, covering the calls that completed, or
      // "none".
      std::printf("latency path=answer_to_audio_in %s\n", Figures(answer).c_str());
      std::printf("latency path=hangup_to_finished %s\n", Figures(hangUp).c_str());
      if (program != 0 && !ended) {
        kill(static_cast<pid_t>(program), SIGTERM);
        // SIGTERM first, then up to 5 s for the exit callback, then SIGKILL.
        if (!RunUntil([&ended] { return ended; }, 5000)) kill(static_cast<pid_t>(program), SIGKILL);
      }
    }
    // The device is unplugged whether or not the program ran.
    device->Unplug();
  }
  os::Install(&backend.services);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string_view mode = argv[1];
  if (mode == "idle") return Idle(argc, argv);
  if (mode == "run") return Run(argc, argv);
  if (mode == "latency") {
    // Qt is given only the program name, so the probe's own arguments never reach its parser.
    int qtArgc = 1;
    os::LinuxBackend backend(qtArgc, argv, false);
    return Latency(argc, argv, backend);
  }
  return Usage();
}
