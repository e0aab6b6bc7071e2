#include "os/fake/fake_ui.h"

namespace os::fake {

MessageAnswer FakeUi::ShowMessage(std::string_view text, std::string_view caption, MessageStyle style,
                                  bool owned) {
  messages_.push_back(ShownMessage{std::string(text), std::string(caption), style, owned});
  if (!answers_.empty()) {
    const MessageAnswer answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  return style == MessageStyle::kYesNo ? MessageAnswer::kYes : MessageAnswer::kOk;
}

}  // namespace os::fake
