#include "os/linux/fd_watcher.h"

#include <QObject>
#include <QSocketNotifier>
#include <utility>

namespace os::lnx {

struct QtFdWatcher::Impl {
  // Parent of the notifiers: one dropped inside its own callback is deleted
  // later by the loop, or with this object if the loop never runs again.
  QObject owner;
  std::map<int, QSocketNotifier*> notifiers;
};

QtFdWatcher::QtFdWatcher() : impl_(std::make_unique<Impl>()) {}

QtFdWatcher::~QtFdWatcher() = default;

void QtFdWatcher::Watch(int fd, std::function<void()> readable) {
  Unwatch(fd);
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &impl_->owner);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [proc = std::move(readable)] { proc(); });
  impl_->notifiers.emplace(fd, notifier);
}

void QtFdWatcher::Unwatch(int fd) {
  const auto it = impl_->notifiers.find(fd);
  if (it == impl_->notifiers.end()) return;
  QSocketNotifier* notifier = it->second;
  impl_->notifiers.erase(it);
  // The notifier may be the one whose callback runs now.
  notifier->setEnabled(false);
  notifier->disconnect();
  notifier->deleteLater();
}

}  // namespace os::lnx
