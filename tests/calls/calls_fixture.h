// A phone with the base present and Skype attached, idle after the
// library's ready report.
#pragma once

#include <string>
#include <vector>

#include "handset/events.h"
#include "rudir/bridge.h"
#include "rudir/rudir.h"
#include "skype/status.h"
#include "tests/support/phone_fixture.h"

namespace kt_test {

using Lines = std::vector<std::string>;

class CallsTest : public PhoneTest {
 protected:
  CallsTest() {
    AttachSkype();
    OnReady();
    Rudir().baseConnected = 1;
    Rudir().rudirFlags |= rfBaseLibraryUp;
    CallerId() = CallerIdentity{};
    SkypeStatus().connStatus = cnOnline;
    SkypeStatus().userStatus = osOnline;
    Clear();
  }
  void Clear() {
    EniCalls().clear();
    skype.commands.clear();
  }
  void Notify(const std::string& text) { HandleCallNotification(text.c_str()); }
  // Runs the 100 ms ticks that drain the queue.
  void Tick(int times = 1) {
    for (int i = 0; i < times; ++i) OnTick();
  }
  static std::vector<uint8_t> Payload(std::vector<uint8_t> bytes) {
    bytes.insert(bytes.begin(), static_cast<uint8_t>(bytes.size()));
    return bytes;
  }
};

}  // namespace kt_test
