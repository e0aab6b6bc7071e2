// The Skype client on a fresh fake platform: every module reset, the
// base-station library up (so call and error texts are handled), the
// recording base-station binding of the phone fixture, and the Skype model
// on the bus (the phone fixture's scripted client stays silent).
#pragma once

#include <string>
#include <vector>

#include "sim/skype_model.h"
#include "tests/support/phone_fixture.h"

namespace kt_test {

class SkypeClientTest : public PhoneTest {
 protected:
  SkypeClientTest();
  ~SkypeClientTest() override;

  // Attaches the model as after an earlier start-up: no start-up queries.
  void Connect();
  // How often the idle display was asked to refresh soon.
  int IdleRefreshes() const;
  // The handles of the live list, head to tail.
  static std::vector<std::string> ContactOrder();
  // The events waiting in the queue as "18 <text>", "19 <text>", oldest
  // first; the queue is emptied.
  static std::vector<std::string> TakeEvents();

  sim::SkypeModel model;
};

}  // namespace kt_test
