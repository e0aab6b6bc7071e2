/*
 * Implements the recording user interface. Each Ui call appends a line to the log and updates
 * per-form state in forms_, keyed by ids handed out from 1 upward. Message boxes and popup menus
 * first record what was shown, then run the test's hook, then take the next scripted answer or
 * choice from its queue. The user's side (Find, Click, RequestClose, TrayMouse) looks windows up
 * by name and calls the handlers the program registered. Destroyed forms stay in the map, but At
 * and Find skip them, so a stale id does nothing.
 */
#include "os/fake/fake_ui.h"

#include <utility>

namespace os::fake {

MessageAnswer FakeUi::ShowMessage(std::string_view text, std::string_view caption, MessageStyle style,
                                  bool owned) {
  messages_.push_back(ShownMessage{std::string(text), std::string(caption), style, owned});
  log_.push_back("message " + std::string(caption) + ": " + std::string(text));
  if (onMessage) {
    // Copied because a nested ShowMessage from the handler may grow messages_ and leave a
    // reference to its last element dangling.
    const ShownMessage shown = messages_.back();  // the handler may show another box
    onMessage(shown);
  }
  // Scripted answers are used first in, first out; when none is left, a Yes/No box gets kYes and
  // every other style gets kOk.
  if (!answers_.empty()) {
    const MessageAnswer answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  return style == MessageStyle::kYesNo ? MessageAnswer::kYes : MessageAnswer::kOk;
}

FormId FakeUi::CreateForm(const FormLayout& layout, FormEvents events) {
  // Ids start at 1 so that 0 can mean none in Find; forms_[id] default-constructs a Form that is
  // not yet visible.
  const FormId id = nextForm_++;
  Form& form = forms_[id];
  form.layout = layout;
  form.events = std::move(events);
  // The caption is stored under the empty component name and each component starts with its layout
  // text; SetText only changes names seeded here.
  form.texts[""] = layout.caption;
  for (const ComponentSpec& c : layout.components) form.texts[c.name] = c.text;
  log_.push_back("create " + layout.name);
  return id;
}

void FakeUi::DestroyForm(FormId id) {
  Form* form = At(id);
  if (form == nullptr) return;
  log_.push_back("destroy " + form->layout.name);
  // The entry is kept and marked rather than erased, so At treats the id as missing from now on.
  form->destroyed = true;
  form->visible = false;
}

void FakeUi::SetText(FormId id, std::string_view component, std::string_view text) {
  Form* form = At(id);
  if (form == nullptr) return;
  auto it = form->texts.find(component);
  // An unknown component is ignored, with no log line and no history.
  if (it == form->texts.end()) return;
  it->second = std::string(text);
  // History records every value in order, including one equal to the current text.
  form->history[std::string(component)].emplace_back(text);
  log_.push_back("text " + form->layout.name + "." + std::string(component) + "=" + std::string(text));
}

void FakeUi::Repaint(FormId id, std::string_view component) {
  Form* form = At(id);
  if (form == nullptr) return;
  ++form->repaints;
  // The component only appears in the log; repaints counts per form, whatever component was named.
  log_.push_back("repaint " + form->layout.name + (component.empty() ? "" : "." + std::string(component)));
}

void FakeUi::Show(FormId id) {
  Form* form = At(id);
  if (form == nullptr) return;
  form->visible = true;
  log_.push_back("show " + form->layout.name);
}

void FakeUi::Hide(FormId id) {
  Form* form = At(id);
  if (form == nullptr) return;
  form->visible = false;
  log_.push_back("hide " + form->layout.name);
}

bool FakeUi::IsVisible(FormId id) {
  const Form* form = At(id);
  return form != nullptr && form->visible;
}

void FakeUi::BringToFront(FormId id) {
  if (At(id) != nullptr) log_.push_back("front " + NameOf(id));
}

void FakeUi::SetForeground(FormId id) {
  if (At(id) != nullptr) log_.push_back("foreground " + NameOf(id));
}

bool FakeUi::TrayAdd(int image, std::string_view tip, TrayCallback callback) {
  // Only one icon at a time: adding while one is shown, or with an image outside 0..kTrayImages-1,
  // fails and records nothing.
  if (trayShown_ || image < 0 || image >= kTrayImages) return false;
  trayShown_ = true;
  trayImage_ = image;
  // The tip is cut to its first 127 characters, so a 200-character tip keeps 127 and a short one
  // is kept whole.
  trayTip_ = std::string(tip.substr(0, 127));
  trayImages_.push_back(image);
  trayCallback_ = std::move(callback);
  log_.push_back("tray add " + std::to_string(image) + " " + trayTip_);
  return true;
}

bool FakeUi::TrayModify(int image) {
  // Modifying needs the icon from TrayAdd; each accepted image is appended to trayImages_ after
  // the one TrayAdd put there.
  if (!trayShown_ || image < 0 || image >= kTrayImages) return false;
  trayImage_ = image;
  trayImages_.push_back(image);
  log_.push_back("tray modify " + std::to_string(image));
  return true;
}

bool FakeUi::TrayRemove() {
  if (!trayShown_) return false;
  trayShown_ = false;
  // Dropping the callback makes TrayMouse return false until the next TrayAdd; trayImage_ keeps
  // its last value.
  trayCallback_ = nullptr;
  log_.push_back("tray remove");
  return true;
}

int FakeUi::PopupMenu(const std::vector<MenuItem>& items, ScreenPoint at) {
  popups_.push_back(Popup{items, at});
  log_.push_back("popup " + std::to_string(items.size()) + " @" + std::to_string(at.x) + "," +
                 std::to_string(at.y));
  if (onPopup) {
    // Copied for the same reason as in ShowMessage: the hook may open another popup.
    const Popup shown = popups_.back();
    onPopup(shown);
  }
  int choice = -1;
  if (!choices_.empty()) {
    choice = choices_.front();
    choices_.pop_front();
  }
  // A scripted choice outside the items, such as 5 for a 3-item menu, gives -1, as do -1 itself
  // and an empty script.
  return choice >= 0 && static_cast<size_t>(choice) < items.size() ? choice : -1;
}

FormId FakeUi::Find(std::string_view name) const {
  // Searched from the highest id down, so a window re-created under the same name wins over an
  // older one still alive.
  for (auto it = forms_.rbegin(); it != forms_.rend(); ++it)
    if (!it->second.destroyed && it->second.layout.name == name) return it->first;
  return 0;
}

FakeUi::Form* FakeUi::Get(std::string_view name) { return At(Find(name)); }

bool FakeUi::Visible(std::string_view name) const {
  const FormId id = Find(name);
  // at cannot throw here, because Find only returns ids present in the map.
  return id != 0 && forms_.at(id).visible;
}

std::string FakeUi::Text(std::string_view name, std::string_view component) const {
  const FormId id = Find(name);
  if (id == 0) return {};
  const auto& texts = forms_.at(id).texts;
  auto it = texts.find(component);
  return it == texts.end() ? std::string() : it->second;
}

bool FakeUi::RequestClose(std::string_view name) {
  const FormId id = Find(name);
  if (id == 0) return false;
  log_.push_back("close request " + std::string(name));
  // The handler may destroy or re-make windows: copy what is needed first.
  const auto handler = forms_.at(id).events.closeRequest;
  // A handler returning false vetoes the close and nothing changes; with no handler the window is
  // hidden, not destroyed.
  if (handler && !handler()) return false;
  // If the handler destroyed the form, Hide finds it destroyed and does nothing, and the call
  // still returns true.
  Hide(id);
  return true;
}

void FakeUi::Click(std::string_view name, std::string_view component) {
  const FormId id = Find(name);
  if (id == 0) return;
  log_.push_back("click " + std::string(name) + "." + std::string(component));
  const auto handler = forms_.at(id).events.click;
  if (handler) handler(component);
}

bool FakeUi::TrayMouse(uint32_t mouseMessage) {
  if (!trayShown_ || !trayCallback_) return false;
  // Copied so the callback can call TrayRemove or TrayAdd, which replace trayCallback_, while it
  // is running.
  const TrayCallback callback = trayCallback_;
  callback(mouseMessage);
  return true;
}

FakeUi::Form* FakeUi::At(FormId id) {
  auto it = forms_.find(id);
  return it == forms_.end() || it->second.destroyed ? nullptr : &it->second;
}

// Unlike At, this does not skip destroyed forms; callers check At first.
std::string FakeUi::NameOf(FormId id) const {
  auto it = forms_.find(id);
  return it == forms_.end() ? std::string() : it->second.layout.name;
}

}  // namespace os::fake
