// Power notices of the linux backend: logind's PrepareForSleep on the
// system bus, when there is one.
#pragma once

#include <QObject>

#include "os/power.h"

namespace os::lnx {

class LinuxPower final : public QObject, public Power {
  Q_OBJECT

 public:
  explicit LinuxPower(WindowMessages& windows);
  ~LinuxPower() override;
  void Notify(WindowHandle window) override { window_ = window; }

 private slots:
  void OnPrepareForSleep(bool suspending);

 private:
  WindowMessages& windows_;
  WindowHandle window_ = 0;
  bool watching_ = false;
};

}  // namespace os::lnx
