/*
 * Sets up the Skype-client tests on top of the phone fixture. The constructor resets the client,
 * keeps the base scripted client silent and marks the base library up; the destructor resets the
 * client again. Connect attaches through the real discovery path. The helpers read back the
 * recorded timer calls, the live contact list and the event queue.
 */
#include "tests/skype/skype_fixture.h"

#include <algorithm>

#include "rudir/rudir.h"
#include "skype/commands.h"
#include "skype/contacts.h"
#include "skype/transport.h"

namespace kt_test {

SkypeClientTest::SkypeClientTest() {
  ResetSkypeClient();
  // -1 stops ScriptedSkype from answering discovery, so only the model can attach.
  skype.attachAnswer = -1;
  Rudir().rudirFlags |= rfBaseLibraryUp;
}

SkypeClientTest::~SkypeClientTest() { ResetSkypeClient(); }

void SkypeClientTest::Connect() {
  Rudir().skypeLink = slAttached;
  SkypeDiscover(MainWindow());
  ASSERT_EQ(SkypeLink().attachStatus, asAttached);
  ASSERT_EQ(SkypeLink().skypeWindow, model.window());
}

int SkypeClientTest::IdleRefreshes() const {
  const auto& calls = EniCalls();
  // Only exact "Timer 11 10" lines, as formatted by the recording binding's timer callback, are
  // counted.
  return static_cast<int>(std::count(calls.begin(), calls.end(), "Timer 11 10"));
}

std::vector<std::string> SkypeClientTest::ContactOrder() {
  std::vector<std::string> handles;
  for (const ContactEntry* p = Contacts().head; p != nullptr; p = p->next) handles.push_back(p->handle);
  return handles;
}

std::vector<std::string> SkypeClientTest::TakeEvents() {
  std::vector<std::string> events;
  for (;;) {
    RudirEvent event;
    TakeRudirEvent(event);
    // A zero code means the queue is empty. Each payload is freed once its text has been copied.
    if (event.code == 0) break;
    events.push_back(std::to_string(event.code) + " " + TextEventText(event.payload));
    FreeTextEvent(event.payload);
  }
  return events;
}

}  // namespace kt_test
