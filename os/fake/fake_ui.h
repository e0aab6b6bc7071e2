// A user interface that records what the program shows and answers message
// boxes from a script.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "os/ui.h"

namespace os::fake {

class FakeUi : public Ui {
 public:
  struct ShownMessage {
    std::string text;
    std::string caption;
    MessageStyle style;
    bool owned;
  };

  MessageAnswer ShowMessage(std::string_view text, std::string_view caption, MessageStyle style,
                            bool owned) override;

  // Answers for the coming message boxes, in order; without one a box is
  // answered with OK, or Yes when it asks.
  void Answer(MessageAnswer answer) { answers_.push_back(answer); }
  const std::vector<ShownMessage>& messages() const { return messages_; }

 private:
  std::deque<MessageAnswer> answers_;
  std::vector<ShownMessage> messages_;
};

}  // namespace os::fake
