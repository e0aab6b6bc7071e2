/*
 * Loopback TCP connections driven by two socket notifiers: the write notifier reports the end of
 * the non-blocking connect, then the read notifier delivers data through onData and the write
 * notifier flushes queued bytes. Every failure goes through Shut, which closes the socket and
 * drops unsent bytes, and Tell, which calls onClosed once. Since any callback may destroy the
 * connection, the shared alive_ flag lets code still on the stack see that, and depth_ defers
 * deleting notifiers until their signal returns.
 */
#include "os/linux/tcp.h"

#include "os/linux/socket_send.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <vector>

namespace os::lnx {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

class Connection final : public TcpConnection {
 public:
  // The constructor never reports failure itself: a failed socket or connect reaches onClosed from
  // the loop, after the caller has set its callbacks.
  explicit Connection(uint16_t port) { Start(port); }
  ~Connection() override {
    *alive_ = false;
    Shut();
  }

  bool Write(std::span<const uint8_t> bytes) override {
    if (!connected_) return false;
    // Past kMaxUnsent queued bytes the connection is treated as broken instead of growing without
    // bound.
    if (out_.size() + bytes.size() > kMaxUnsent) {
      Fail();
      return false;
    }
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    Flush();
    return true;
  }

  void Close() override { Shut(); }
  bool open() const override { return connected_; }

 private:
  void Start(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return Later([this] { Closed(); });
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (result != 0 && errno != EINPROGRESS) return Later([this] { Closed(); });
    reader_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
    // Reading starts only once Writable has confirmed the connect.
    reader_->setEnabled(false);
    QObject::connect(reader_, &QSocketNotifier::activated, [this] { Slot([this] { Read(); }); });
    writer_ = new QSocketNotifier(fd_, QSocketNotifier::Write);
    QObject::connect(writer_, &QSocketNotifier::activated, [this] { Slot([this] { Writable(); }); });
    // Even a connection made at once is told from the loop.
    if (result == 0) writer_->setEnabled(true);
  }

  // Work for the loop, dropped if this connection goes first.
  template <typename F>
  void Later(F work) {
    // guard_ is the context, so destroying the connection destroys guard_ and cancels pending
    // work.
    QTimer::singleShot(0, &guard_, work);
  }

  void Writable() {
    if (!connected_) {
      int error = 0;
      socklen_t length = sizeof error;
      // SO_ERROR holds the outcome of the non-blocking connect; a refused connect closes here.
      if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return Closed();
      connected_ = true;
      reader_->setEnabled(true);
      writer_->setEnabled(false);
      // If onConnected destroyed this connection, no member may be touched.
      if (!Call(onConnected)) return;
    }
    Flush();
  }

  void Read() {
    std::vector<uint8_t> chunk(kReadChunk);
    const ssize_t n = recv(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT);
    // A spurious wake-up is ignored; zero bytes means the peer shut down.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) return Closed();
    if (onData) onData(std::span<const uint8_t>(chunk.data(), static_cast<size_t>(n)));
  }

  void Flush() {
    if (fd_ < 0) return;
    if (!SendQueued(fd_, out_)) return Fail();
    // The write notifier is on only while bytes wait, so the loop is not woken for an idle
    // writable socket.
    if (writer_ != nullptr) writer_->setEnabled(!out_.empty());
  }

  // A broken connection is told from the loop, not from inside Write.
  void Fail() {
    Shut();
    Later([this] { Tell(); });
  }

  void Closed() {
    Shut();
    Tell();
  }

  void Tell() {
    // Fail and Closed may both run; onClosed is still called at most once.
    if (told_) return;
    told_ = true;
    Call(onClosed);
  }

  // A notifier's work, which may close or destroy this connection (its
  // notifiers then go once the signal has returned).
  template <typename F>
  void Slot(F body) {
    const std::shared_ptr<bool> alive = alive_;
    ++depth_;
    body();
    // depth_ belongs to a destroyed object when alive is false, so it is left alone.
    if (*alive) --depth_;
  }

  // Runs a callback that may destroy this connection; false when it did.
  bool Call(const std::function<void()>& callback) {
    if (!callback) return true;
    const std::shared_ptr<bool> alive = alive_;
    callback();
    return *alive;
  }

  void Shut() {
    connected_ = false;
    Dispose(reader_);
    Dispose(writer_);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    out_.clear();
  }

  // A notifier whose signal is running goes once it has returned.
  void Dispose(QSocketNotifier*& notifier) {
    if (notifier == nullptr) return;
    notifier->setEnabled(false);
    QObject::disconnect(notifier, nullptr, nullptr, nullptr);
    // Inside a slot the notifier may be the one emitting, so deletion waits for the loop.
    if (depth_ > 0) notifier->deleteLater();
    else delete notifier;
    notifier = nullptr;
  }

  QObject guard_;
  // Shared so that Slot and Call hold a copy that outlives this object and reads false after
  // destruction.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int fd_ = -1;
  bool connected_ = false;
  bool told_ = false;
  int depth_ = 0;
  QSocketNotifier* reader_ = nullptr;
  QSocketNotifier* writer_ = nullptr;
  std::vector<uint8_t> out_;
};

}  // namespace

std::unique_ptr<TcpConnection> LinuxTcp::ConnectLoopback(uint16_t port) { return std::make_unique<Connection>(port); }

}  // namespace os::lnx
