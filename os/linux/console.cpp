// The console of the linux backend: standard input read when the loop says
// it is readable (one read per notice, so a terminal or a pipe never blocks
// the loop), and the stop signals turned into a byte on a pipe that the
// loop watches (the handler itself does nothing else).
#include "os/console.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <iterator>
#include <string>

namespace os {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t g_signalPipe = -1;

void OnSignal(int) {
  const int saved = errno;
  const int fd = g_signalPipe;
  if (fd >= 0) {
    const char byte = 1;
    (void)!write(fd, &byte, 1);
  }
  errno = saved;
}

class LinuxConsole final : public Console {
 public:
  ~LinuxConsole() override {
    if (handlers_) {
      for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
      g_signalPipe = -1;
    }
    delete input_;
    delete stops_;
    for (int fd : pipe_)
      if (fd >= 0) close(fd);
  }

  void Start() override {
    if (started_) return;
    started_ = true;
    if (pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) == 0) {
      g_signalPipe = pipe_[1];
      stops_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read);
      QObject::connect(stops_, &QSocketNotifier::activated, [this] { Stopped(); });
      struct sigaction action {};
      action.sa_handler = OnSignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &previous_[i]);
      handlers_ = true;
    }
    if (fcntl(0, F_GETFD) < 0) {
      // No standard input at all: it has ended before it began.
      QTimer::singleShot(0, &guard_, [this] { Ended(); });
      return;
    }
    input_ = new QSocketNotifier(0, QSocketNotifier::Read);
    QObject::connect(input_, &QSocketNotifier::activated, [this] { Read(); });
  }

 private:
  void Read() {
    char chunk[4096];
    const ssize_t n = read(0, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) return Ended();
    for (ssize_t i = 0; i < n; ++i) {
      const char c = chunk[i];
      if (c == '\n') {
        Deliver();
      } else if (partial_.size() < kMaxLine) {
        partial_ += c;
      }
    }
  }

  void Deliver() {
    std::string line;
    line.swap(partial_);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (onLine) onLine(line);
  }

  void Ended() {
    if (ended_) return;
    ended_ = true;
    if (input_ != nullptr) input_->setEnabled(false);
    if (!partial_.empty()) Deliver();
    if (onEnd) onEnd();
  }

  void Stopped() {
    char bytes[16];
    while (read(pipe_[0], bytes, sizeof bytes) > 0) {
    }
    if (onStop) onStop();
  }

  QObject guard_;  // ends work still posted for this console with it
  bool started_ = false;
  bool handlers_ = false;
  bool ended_ = false;
  int pipe_[2] = {-1, -1};
  struct sigaction previous_[std::size(kSignals)] {};
  QSocketNotifier* input_ = nullptr;
  QSocketNotifier* stops_ = nullptr;
  std::string partial_;
};

}  // namespace

std::unique_ptr<Console> OpenConsole() { return std::make_unique<LinuxConsole>(); }

}  // namespace os
