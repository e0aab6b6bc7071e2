#include "sim/skype_model.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "os/clock.h"
#include "os/platform.h"

namespace sim {
namespace {

constexpr int kHighestProtocol = 8;

// The first word and the rest after one space.
std::pair<std::string, std::string> SplitWord(const std::string& text) {
  const size_t space = text.find(' ');
  if (space == std::string::npos) return {text, ""};
  return {text.substr(0, space), text.substr(space + 1)};
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool IsNumberTarget(const std::string& target) {
  return !target.empty() && (target[0] == '+' || (target[0] >= '0' && target[0] <= '9'));
}

bool ValidNumber(const std::string& target) {
  size_t i = target[0] == '+' ? 1 : 0;
  if (target.size() - i < 3 || target.size() > 32) return false;
  for (; i < target.size(); ++i)
    if (target[i] < '0' || target[i] > '9') return false;
  return true;
}

// Skype names: 6 to 32 characters, a letter first, then letters, digits
// and . , - _ (the "live:" form included).
bool ValidHandle(const std::string& handle) {
  if (handle.size() < 6 || handle.size() > 32) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(handle[0])) return false;
  for (char c : handle)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != ',' && c != '-' && c != '_' && c != ':')
      return false;
  return true;
}

bool ParseId(const std::string& text, int32_t& id) {
  if (text.empty() || text.size() > 10) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > INT32_MAX) return false;
  id = static_cast<int32_t>(value);
  return true;
}

bool Ended(const std::string& status) {
  return status == "FINISHED" || status == "MISSED" || status == "REFUSED" || status == "CANCELLED" ||
         status == "FAILED" || status == "BUSY";
}

bool Incoming(const SkypeCall& call) { return StartsWith(call.type, "INCOMING"); }

constexpr std::string_view kUserStatuses[] = {"ONLINE", "OFFLINE", "AWAY", "NA", "DND", "INVISIBLE", "SKYPEME"};

// User properties the model knows, with the value of a contact that never
// set them.
const std::map<std::string, std::string>& ProfileDefaults() {
  static const std::map<std::string, std::string> defaults{
      {"RUDIR_HOME", ""}, {"RUDIR_OFFICE", ""}, {"RUDIR_MOBILE", ""}, {"BIRTHDAY", "0"},
      {"SEX", "UNKNOWN"}, {"LANGUAGE", ""},     {"COUNTRY", ""},      {"PROVINCE", ""},
      {"CITY", ""},       {"HOMEPAGE", ""},     {"ABOUT", ""},        {"TIMEZONE", "0"},
      {"HASCALLEQUIPMENT", "TRUE"}, {"ISAUTHORIZED", "TRUE"}, {"ISBLOCKED", "FALSE"},
  };
  return defaults;
}

}  // namespace

SkypeModel::SkypeModel() {
  os::WindowMessages& windows = os::windows();
  discoverMessage_ = windows.Register("SkypeControlAPIDiscover");
  attachMessage_ = windows.Register("SkypeControlAPIAttach");
  window_ = windows.Create([this](const os::Message& message) { return Proc(message); });
}

SkypeModel::~SkypeModel() {
  if (!os::Installed()) return;
  for (os::TimerId id : timers_) os::timers().Kill(id);
  os::windows().Destroy(window_);
}

// ---- window and attachment ----

uint64_t SkypeModel::Proc(const os::Message& message) {
  if (message.id == os::kWmCopyData) {
    if (message.copy == nullptr) return 0;
    const auto& bytes = message.copy->bytes;
    // The block normally ends in its terminating zero; take the text up to
    // the first zero either way.
    std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    return OnCommandText(message.wparam, text);
  }
  if (discoverMessage_ != 0 && message.id == discoverMessage_) {
    OnDiscover(message.wparam);
    return 1;
  }
  return 0;  // our own API-available broadcast, and anything else
}

void SkypeModel::OnDiscover(os::WindowHandle from) {
  Log(SkypeLogEntry::kDiscover, std::to_string(from));
  if (from == 0 || from == window_) return;
  if (!loggedIn_) return SendAttach(from, kAttachNotAvailable);
  switch (attachMode_) {
    case AttachMode::kSuccess: return SendAttach(from, kAttachSuccess);
    case AttachMode::kPendingThenSuccess:
      SendAttach(from, kAttachPending);
      return AttachLater(from, kAttachSuccess);
    case AttachMode::kPendingThenRefused:
      SendAttach(from, kAttachPending);
      return AttachLater(from, kAttachRefused);
    case AttachMode::kRefused: return SendAttach(from, kAttachRefused);
    case AttachMode::kNotAvailable: return SendAttach(from, kAttachNotAvailable);
    case AttachMode::kSilent: return;
  }
}

void SkypeModel::SendAttach(os::WindowHandle to, uint64_t status) {
  if (status == kAttachSuccess) client_ = to;
  else if (to == client_) client_ = 0;
  Log(SkypeLogEntry::kAttach, std::to_string(status));
  os::windows().Send(to, attachMessage_, window_, status);
}

void SkypeModel::AttachLater(os::WindowHandle to, uint64_t status) {
  StartTimer(authorisationDelayMs_, [this, to, status] {
    if (loggedIn_) SendAttach(to, status);
  });
}

void SkypeModel::StartTimer(uint32_t ms, std::function<void()> work) {
  auto id = std::make_shared<os::TimerId>(0);
  *id = os::timers().Start(ms, [this, id, work = std::move(work)] {
    os::timers().Kill(*id);
    timers_.erase(std::remove(timers_.begin(), timers_.end(), *id), timers_.end());
    work();
  });
  if (*id != 0) timers_.push_back(*id);
}

void SkypeModel::Send(const std::string& text) {
  if (client_ == 0) return;
  Log(SkypeLogEntry::kReply, text);
  // Skype's texts carry their terminating zero.
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
  os::windows().SendCopyData(client_, window_, 0, {bytes, text.size() + 1});
}

void SkypeModel::Log(SkypeLogEntry::Kind kind, const std::string& text) {
  log_.push_back({kind, text, os::clock().TickCount()});
}

void SkypeModel::Notify(const std::string& text) { Send(text); }

// ---- commands ----

uint64_t SkypeModel::OnCommandText(os::WindowHandle from, const std::string& text) {
  if (from == 0 || from != client_ || !loggedIn_ || !takesCommands_) {
    Log(SkypeLogEntry::kRefused, text);
    return 0;
  }
  Log(SkypeLogEntry::kCommand, text);

  // "#tag command": the answer carries the same tag.
  std::string tag;
  std::string command = text;
  if (!command.empty() && command[0] == '#') {
    auto [first, rest] = SplitWord(command);
    tag = first + " ";
    command = rest;
  }

  std::vector<std::string> texts;
  bool silent = false;
  bool scripted = false;
  for (const auto& [prefix, on] : silent_)
    if (on && StartsWith(command, prefix)) silent = true;
  for (const auto& [prefix, answer] : answers_)
    if (StartsWith(command, prefix)) {
      texts = answer;
      scripted = true;
    }
  if (!silent) {
    if (!scripted) texts = Answer(command);
    for (size_t i = 0; i < texts.size(); ++i) Send(i == 0 ? tag + texts[i] : texts[i]);
  }
  if (onCommand_) onCommand_(text);
  return 1;
}

std::vector<std::string> SkypeModel::Answer(const std::string& command) {
  const auto [word, rest] = SplitWord(command);
  if (word == "NAME") return {rest.empty() ? "ERROR 1 Invalid NAME" : "OK"};
  if (word == "PROTOCOL") {
    int32_t wanted = 0;
    if (!ParseId(rest, wanted)) return {"ERROR 1 Invalid protocol"};
    protocol_ = std::clamp<int32_t>(wanted, 1, kHighestProtocol);
    return {"PROTOCOL " + std::to_string(protocol_)};
  }
  if (word == "PING") return {"PONG"};
  if (word == "GET") return AnswerGet(rest);
  if (word == "SET") return AnswerSet(rest);
  if (word == "ALTER") return AnswerAlter(rest);
  if (word == "SEARCH") return AnswerSearch(rest);
  if (word == "CALL") return PlaceCall(rest);
  // Every voicemail goes; only the command is confirmed.
  if (word == "CLEAR" && rest == "VOICEMAILHISTORY") {
    voicemails_.clear();
    return {"CLEAR VOICEMAILHISTORY"};
  }
  return {"ERROR 2 Unknown command"};
}

std::vector<std::string> SkypeModel::AnswerGet(const std::string& what) {
  const auto [object, rest] = SplitWord(what);
  if (what == "USERSTATUS") return {"USERSTATUS " + userStatus_};
  if (what == "CONNSTATUS") return {"CONNSTATUS " + connStatus_};
  if (what == "CURRENTUSERHANDLE") return {"CURRENTUSERHANDLE " + currentUser_};
  if (what == "SKYPEVERSION") return {"SKYPEVERSION " + version_};
  if (what == "RINGER") return {"RINGER " + ringer_};
  if (what == "AUDIO_IN") return {"AUDIO_IN " + audioIn_};
  if (what == "AUDIO_OUT") return {"AUDIO_OUT " + audioOut_};
  if (what == "AUTOAWAY") return {std::string("AUTOAWAY ") + (autoAway_ ? "ON" : "OFF")};
  const auto [target, property] = SplitWord(rest);
  if (object == "USER") return AnswerGetUser(target, property);
  int32_t id = 0;
  if (object == "VOICEMAIL") {
    if (!ParseId(target, id) || FindVoicemail(id) == nullptr) return {"ERROR 7 Invalid voicemail id"};
    return AnswerGetVoicemail(id, property);
  }
  if (object == "CALL") {
    if (!ParseId(target, id) || FindCall(id) == nullptr) return {"ERROR 11 Invalid call id"};
    return AnswerGetCall(id, property);
  }
  return {"ERROR 7 GET: invalid WHAT"};
}

std::vector<std::string> SkypeModel::AnswerGetUser(const std::string& handle, const std::string& property) {
  if (handle.empty()) return {"ERROR 8 Invalid user handle"};
  const SkypeContact* contact = FindContact(handle);
  std::string value;
  if (property == "HANDLE") {
    value = handle;
  } else if (property == "FULLNAME") {
    value = contact != nullptr ? contact->fullName : "";
  } else if (property == "DISPLAYNAME") {
    value = contact != nullptr ? contact->displayName : "";
  } else if (property == "ONLINESTATUS") {
    value = contact != nullptr ? contact->onlineStatus : "UNKNOWN";
  } else if (property == "BUDDYSTATUS") {
    value = std::to_string(contact != nullptr ? contact->buddyStatus : 1);
  } else if (auto known = ProfileDefaults().find(property); known != ProfileDefaults().end()) {
    value = known->second;
    if (contact != nullptr)
      if (auto set = contact->properties.find(property); set != contact->properties.end()) value = set->second;
  } else {
    return {"ERROR 10 Invalid property"};
  }
  return {"USER " + handle + " " + property + " " + value};
}

std::vector<std::string> SkypeModel::AnswerGetVoicemail(int32_t id, const std::string& property) {
  const SkypeVoicemail& vm = *FindVoicemail(id);
  std::string value;
  if (property == "TYPE") value = vm.type;
  else if (property == "STATUS") value = vm.status;
  else if (property == "PARTNER_HANDLE") value = vm.partnerHandle;
  else if (property == "PARTNER_DISPNAME") value = vm.partnerDispname;
  else if (property == "TIMESTAMP") value = std::to_string(vm.timestamp);
  else if (property == "DURATION") value = std::to_string(vm.duration);
  else if (property == "ALLOWED_DURATION") value = "600";
  else if (property == "FAILUREREASON") value = "UNKNOWN";
  else if (property == "SUBJECT") value = "";
  else return {"ERROR 10 Invalid property"};
  return {"VOICEMAIL " + std::to_string(id) + " " + property + " " + value};
}

std::vector<std::string> SkypeModel::AnswerGetCall(int32_t id, const std::string& property) {
  const SkypeCall& call = *FindCall(id);
  std::string value;
  if (property == "TYPE") value = call.type;
  else if (property == "STATUS") value = call.status;
  else if (property == "PARTNER_HANDLE") value = call.partnerHandle;
  else if (property == "PARTNER_DISPNAME") value = call.partnerDispname;
  else if (property == "PSTN_NUMBER") value = call.pstnNumber;
  else if (property == "FAILUREREASON") value = "0";
  else if (property == "SUBJECT") value = "";
  else return {"ERROR 10 Invalid property"};
  return {"CALL " + std::to_string(id) + " " + property + " " + value};
}

std::vector<std::string> SkypeModel::AnswerSet(const std::string& what) {
  const auto [object, rest] = SplitWord(what);
  if (object == "USERSTATUS") {
    if (std::find(std::begin(kUserStatuses), std::end(kUserStatuses), rest) == std::end(kUserStatuses))
      return {"ERROR 28 Unknown userstatus"};
    userStatus_ = rest;
    return {"USERSTATUS " + rest};
  }
  if (object == "AUTOAWAY") {
    if (rest != "ON" && rest != "OFF") return {"ERROR 1 Invalid AUTOAWAY value"};
    autoAway_ = rest == "ON";
    return {"AUTOAWAY " + rest};
  }
  // "SET RINGER" without a device names none: Skype rings on its default.
  if (object == "RINGER") {
    ringer_ = rest;
    return {"RINGER " + rest};
  }
  if (object == "AUDIO_IN") {
    audioIn_ = rest;
    return {"AUDIO_IN " + rest};
  }
  if (object == "AUDIO_OUT") {
    audioOut_ = rest;
    return {"AUDIO_OUT " + rest};
  }
  if (object == "CALL") {
    const auto [target, setting] = SplitWord(rest);
    const auto [property, value] = SplitWord(setting);
    int32_t id = 0;
    if (!ParseId(target, id) || FindCall(id) == nullptr) return {"ERROR 71 Invalid call id"};
    return AnswerSetCall(id, property, value);
  }
  return {"ERROR 2 Unknown command"};
}

std::vector<std::string> SkypeModel::AnswerSetCall(int32_t id, const std::string& property, const std::string& value) {
  SkypeCall& call = *FindCall(id);
  const std::string head = "CALL " + std::to_string(id) + " ";
  if (property == "DTMF") {
    if (value.size() != 1 || std::string_view("0123456789*#").find(value[0]) == std::string_view::npos)
      return {"ERROR 21 Invalid DTMF code"};
    if (call.status != "INPROGRESS") return {"ERROR 22 Call not in progress"};
    call.dtmf += value;
    return {head + "DTMF " + value};
  }
  if (property != "STATUS") return {"ERROR 10 Invalid property"};
  if (Ended(call.status)) return {"ERROR 24 Cannot change status of a finished call"};
  if (value == "INPROGRESS") {
    const bool answers = call.status == "RINGING" && Incoming(call);
    const bool resumes = call.status == "LOCALHOLD" || call.status == "ONHOLD";
    if (!answers && !resumes) return {"ERROR 24 Cannot answer or resume this call"};
    call.status = "INPROGRESS";
    return {head + "STATUS INPROGRESS"};
  }
  if (value == "ONHOLD") {
    if (call.status == "LOCALHOLD") return {head + "STATUS LOCALHOLD"};
    if (call.status != "INPROGRESS") return {"ERROR 24 Cannot hold this call"};
    call.status = "LOCALHOLD";
    return {head + "STATUS ONHOLD", head + "STATUS LOCALHOLD"};
  }
  if (value == "FINISHED") {
    if (call.status == "RINGING" && Incoming(call)) call.status = "REFUSED";
    else if (call.status == "UNPLACED" || call.status == "ROUTING" || call.status == "RINGING") call.status = "CANCELLED";
    else call.status = "FINISHED";
    return {head + "STATUS " + call.status};
  }
  return {"ERROR 24 Invalid call status"};
}

std::vector<std::string> SkypeModel::AnswerAlter(const std::string& what) {
  const auto [object, rest] = SplitWord(what);
  const auto [target, action] = SplitWord(rest);
  int32_t id = 0;
  if (object != "VOICEMAIL") return {"ERROR 2 Unknown command"};
  if (!ParseId(target, id) || FindVoicemail(id) == nullptr) return {"ERROR 7 Invalid voicemail id"};
  const std::string reply = "ALTER VOICEMAIL " + target + " " + action;
  const std::string head = "VOICEMAIL " + target + " STATUS ";
  SkypeVoicemail& vm = *FindVoicemail(id);
  if (action == "STARTPLAYBACK") {
    vm.status = "PLAYING";
    StartTimer(static_cast<uint32_t>(std::max(vm.duration, 1)) * 1000, [this, id] {
      if (SkypeVoicemail* v = FindVoicemail(id); v != nullptr && v->status == "PLAYING") SetVoicemailStatus(id, "PLAYED");
    });
    return {reply, head + "PLAYING"};
  }
  if (action == "STOPPLAYBACK") {
    if (vm.status != "PLAYING") return {reply};
    vm.status = "PLAYED";
    return {reply, head + "PLAYED"};
  }
  if (action == "SETUNPLAYED") {
    vm.status = "UNPLAYED";
    return {reply, head + "UNPLAYED"};
  }
  if (action == "DELETE") {
    voicemails_.erase(std::remove_if(voicemails_.begin(), voicemails_.end(),
                                     [id](const SkypeVoicemail& v) { return v.id == id; }),
                      voicemails_.end());
    return {reply, head + "DELETING"};
  }
  return {"ERROR 1 Invalid voicemail action"};
}

std::vector<std::string> SkypeModel::AnswerSearch(const std::string& what) {
  auto join = [](const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
  };
  std::vector<std::string> items;
  if (what == "FRIENDS") {
    for (const SkypeContact& c : contacts_)
      if (c.buddyStatus >= 2) items.push_back(c.handle);
    return {"USERS " + join(items)};
  }
  if (what == "VOICEMAILS") {
    for (const SkypeVoicemail& v : voicemails_) items.push_back(std::to_string(v.id));
    return {"VOICEMAILS " + join(items)};
  }
  if (what == "ACTIVECALLS" || what == "CALLS") {
    for (const SkypeCall& c : calls_)
      if (what == "CALLS" || !Ended(c.status)) items.push_back(std::to_string(c.id));
    return {"CALLS " + join(items)};
  }
  return {"ERROR 3 SEARCH: unknown WHAT"};
}

std::vector<std::string> SkypeModel::PlaceCall(const std::string& target) {
  if (target.empty()) return {"ERROR 4 Empty target not allowed"};
  const bool number = IsNumberTarget(target);
  if (number ? !ValidNumber(target) : !ValidHandle(target)) return {"ERROR 38 Invalid target"};
  SkypeCall call;
  call.id = NextId();
  call.type = number ? "OUTGOING_PSTN" : "OUTGOING_P2P";
  call.status = "ROUTING";
  call.partnerHandle = target;
  call.partnerDispname = number ? "" : CallPartnerName(target);
  if (number) call.pstnNumber = target;
  calls_.push_back(call);
  lastPlaced_ = call.id;
  const std::string head = "CALL " + std::to_string(call.id) + " STATUS ";
  // Skype reports the call as it goes out: not placed yet, routed, ringing.
  calls_.back().status = "RINGING";
  return {head + "UNPLACED", head + "ROUTING", head + "RINGING"};
}

// ---- the account ----

void SkypeModel::SetUserStatus(const std::string& word) {
  userStatus_ = word;
  Send("USERSTATUS " + word);
}

void SkypeModel::SetConnStatus(const std::string& word) {
  connStatus_ = word;
  Send("CONNSTATUS " + word);
}

void SkypeModel::LogOut() {
  Send("CONNSTATUS LOGGEDOUT");
  Send("USERSTATUS LOGGEDOUT");
  loggedIn_ = false;
  connStatus_ = "LOGGEDOUT";
  userStatus_ = "LOGGEDOUT";
  client_ = 0;
  for (SkypeCall& call : calls_)
    if (!Ended(call.status)) call.status = "FINISHED";
}

void SkypeModel::LogIn() {
  loggedIn_ = true;
  connStatus_ = "ONLINE";
  userStatus_ = "ONLINE";
  Log(SkypeLogEntry::kAttach, std::to_string(kAttachApiAvailable));
  os::windows().Send(os::kBroadcast, attachMessage_, window_, kAttachApiAvailable);
}

// ---- contacts ----

SkypeContact* SkypeModel::FindContact(const std::string& handle) {
  for (SkypeContact& c : contacts_)
    if (c.handle == handle) return &c;
  return nullptr;
}

SkypeContact& SkypeModel::AddContact(const std::string& handle, const std::string& fullName,
                                     const std::string& onlineStatus) {
  if (FindContact(handle) != nullptr) {
    if (!fullName.empty()) SetContactFullName(handle, fullName);
    if (FindContact(handle)->onlineStatus != onlineStatus) SetContactStatus(handle, onlineStatus);
    return *FindContact(handle);
  }
  // A new contact comes with its name and status; the program hears of it
  // (and may ask about it) once it is complete.
  SkypeContact contact;
  contact.handle = handle;
  contact.fullName = fullName;
  contact.onlineStatus = onlineStatus;
  contacts_.push_back(contact);
  Send("USER " + handle + " BUDDYSTATUS 3");
  if (!fullName.empty()) Send("USER " + handle + " FULLNAME " + fullName);
  if (onlineStatus != "OFFLINE") Send("USER " + handle + " ONLINESTATUS " + onlineStatus);
  return *FindContact(handle);
}

void SkypeModel::RemoveContact(const std::string& handle) {
  if (FindContact(handle) == nullptr) return;
  contacts_.erase(std::remove_if(contacts_.begin(), contacts_.end(),
                                 [&handle](const SkypeContact& c) { return c.handle == handle; }),
                  contacts_.end());
  Send("USER " + handle + " BUDDYSTATUS 1");
}

void SkypeModel::SetContactStatus(const std::string& handle, const std::string& word) {
  SkypeContact* contact = FindContact(handle);
  if (contact == nullptr) return;
  contact->onlineStatus = word;
  Send("USER " + handle + " ONLINESTATUS " + word);
}

void SkypeModel::SetContactFullName(const std::string& handle, const std::string& name) {
  SkypeContact* contact = FindContact(handle);
  if (contact == nullptr) return;
  contact->fullName = name;
  Send("USER " + handle + " FULLNAME " + name);
}

void SkypeModel::SetContactDisplayName(const std::string& handle, const std::string& name) {
  SkypeContact* contact = FindContact(handle);
  if (contact == nullptr) return;
  contact->displayName = name;
  Send("USER " + handle + " DISPLAYNAME " + name);
}

void SkypeModel::SetContactProperty(const std::string& handle, const std::string& property,
                                    const std::string& value) {
  if (SkypeContact* contact = FindContact(handle)) contact->properties[property] = value;
}

std::string SkypeModel::CallPartnerName(const std::string& handle) const {
  for (const SkypeContact& c : contacts_)
    if (c.handle == handle) return c.fullName;
  return "";
}

// ---- voicemails ----

SkypeVoicemail* SkypeModel::FindVoicemail(int32_t id) {
  for (SkypeVoicemail& v : voicemails_)
    if (v.id == id) return &v;
  return nullptr;
}

int32_t SkypeModel::AddVoicemail(const std::string& partnerHandle, const std::string& partnerDispname,
                                 int duration, const std::string& status) {
  SkypeVoicemail vm;
  vm.id = NextId();
  vm.partnerHandle = partnerHandle;
  vm.partnerDispname = partnerDispname;
  vm.duration = duration;
  vm.status = status;
  vm.timestamp = os::clock().UnixNow();
  voicemails_.push_back(vm);
  const std::string head = "VOICEMAIL " + std::to_string(vm.id) + " ";
  Send(head + "TYPE INCOMING");
  Send(head + "STATUS " + status);
  return vm.id;
}

void SkypeModel::SetVoicemailStatus(int32_t id, const std::string& word) {
  SkypeVoicemail* vm = FindVoicemail(id);
  if (vm == nullptr) return;
  vm->status = word;
  Send("VOICEMAIL " + std::to_string(id) + " STATUS " + word);
}

void SkypeModel::DeleteVoicemail(int32_t id) {
  if (FindVoicemail(id) == nullptr) return;
  voicemails_.erase(std::remove_if(voicemails_.begin(), voicemails_.end(),
                                   [id](const SkypeVoicemail& v) { return v.id == id; }),
                    voicemails_.end());
  Send("VOICEMAIL " + std::to_string(id) + " STATUS DELETING");
}

// ---- calls ----

SkypeCall* SkypeModel::FindCall(int32_t id) {
  for (SkypeCall& c : calls_)
    if (c.id == id) return &c;
  return nullptr;
}

int32_t SkypeModel::IncomingCall(const std::string& from, const std::string& dispname) {
  SkypeCall call;
  call.id = NextId();
  const bool number = IsNumberTarget(from);
  call.type = number ? "INCOMING_PSTN" : "INCOMING_P2P";
  call.status = "RINGING";
  call.partnerHandle = from;
  call.partnerDispname = !dispname.empty() || number ? dispname : CallPartnerName(from);
  if (number) call.pstnNumber = from;
  calls_.push_back(call);
  Send("CALL " + std::to_string(call.id) + " STATUS RINGING");
  return call.id;
}

void SkypeModel::RemoteHangUp(int32_t id) {
  SkypeCall* call = FindCall(id);
  if (call == nullptr || Ended(call->status)) return;
  if (call->status == "RINGING") SetCallStatus(id, Incoming(*call) ? "MISSED" : "REFUSED");
  else SetCallStatus(id, "FINISHED");
}

void SkypeModel::SetCallStatus(int32_t id, const std::string& word) {
  SkypeCall* call = FindCall(id);
  if (call == nullptr) return;
  call->status = word;
  Send("CALL " + std::to_string(id) + " STATUS " + word);
}

// ---- scripting and log ----

void SkypeModel::SetSilentFor(const std::string& prefix, bool silent) { silent_[prefix] = silent; }

void SkypeModel::SetAnswerFor(const std::string& prefix, std::vector<std::string> texts) {
  answers_[prefix] = std::move(texts);
}

void SkypeModel::ClearScripts() {
  silent_.clear();
  answers_.clear();
  onCommand_ = nullptr;
}

std::vector<std::string> SkypeModel::Commands() const {
  std::vector<std::string> out;
  for (const SkypeLogEntry& e : log_)
    if (e.kind == SkypeLogEntry::kCommand) out.push_back(e.text);
  return out;
}

std::vector<std::string> SkypeModel::Sent() const {
  std::vector<std::string> out;
  for (const SkypeLogEntry& e : log_)
    if (e.kind == SkypeLogEntry::kReply) out.push_back(e.text);
  return out;
}

}  // namespace sim
