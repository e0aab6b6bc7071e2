// A desktop notification server of the test's own: it owns
// org.freedesktop.Notifications on the session bus (on a connection of its
// own, so that calls from this process go through the bus like anyone's)
// and records every notice, answering at once or when told.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <string>
#include <vector>

namespace kt_app_test {

class NotificationServer final : public QDBusVirtualObject {
 public:
  struct Notice {
    uint32_t id = 0;
    QString app;
    QString summary;
    QString body;
    QVariantMap hints;
    int timeout = 0;
    bool open = true;
  };

  NotificationServer();
  ~NotificationServer() override;

  // Takes the name; false when the bus or the name is not to be had.
  bool Start();
  // Holds back the answers to Notify until Answer() (true), or answers at once.
  void HoldAnswers(bool hold) { hold_ = hold; }
  void Answer();

  const std::vector<Notice>& notices() const { return notices_; }
  // The notices up now.
  std::vector<Notice> Open() const;
  // "notify 3 replaces 0: Incoming call|Alice", "close 3", in order.
  const std::vector<std::string>& log() const { return log_; }

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  QDBusConnection bus_;
  bool hold_ = false;
  std::vector<std::pair<QDBusMessage, uint32_t>> held_;
  std::vector<Notice> notices_;
  std::vector<std::string> log_;
  uint32_t next_ = 1;
};

}  // namespace kt_app_test
