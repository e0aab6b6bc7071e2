/*
 * Plays the Skype client's side of the control API on a window of its own. It answers discovery
 * broadcasts with attach statuses chosen by attachMode_, then takes command texts in copy-data
 * blocks, only from the attached client and only while logged in. It answers them from its own
 * account model of statuses, contacts, voicemails and calls. Scripted answers and silencing by
 * command prefix take precedence over the built-in answers, and a "#tag" on a command is echoed on
 * its first reply. The account methods change the model and push notification texts to the client,
 * call and playback actions go to the Backend, and every exchange is logged.
 */
#include "skype_server/skype_server.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>

#include "os/clock.h"
#include "os/platform.h"

namespace skype_server {
namespace {

// PROTOCOL requests are held to 1..8; for example, PROTOCOL 12 is answered with PROTOCOL 8 and
// PROTOCOL 0 with PROTOCOL 1.
constexpr int kHighestProtocol = 8;

// The first word and the rest after one space.
std::pair<std::string, std::string> SplitWord(const std::string& text) {
  // Only the first space splits, so "USER bob FULLNAME Bob Smith" gives "USER" and "bob FULLNAME
  // Bob Smith". Without a space, the whole text is the word and the rest is empty.
  const size_t space = text.find(' ');
  if (space == std::string::npos) return {text, ""};
  return {text.substr(0, space), text.substr(space + 1)};
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Takes 1 to 10 plain decimal digits, with no sign, up to INT32_MAX. "2147483648" passes the
// length check but fails the range check, while "-1" and "" fail outright. Leading zeros are
// allowed, so "007" reads as 7.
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

// The only words SET USERSTATUS accepts; any other word is answered with error 28.
constexpr std::string_view kUserStatuses[] = {"ONLINE", "OFFLINE", "AWAY", "NA", "DND", "INVISIBLE", "SKYPEME"};

// User properties the account knows, with the value of a contact that
// never set them.
const std::map<std::string, std::string>& ProfileDefaults() {
  // Built once on first use. Properties listed here are answered for any handle, and a contact's
  // own entry in properties overrides the default. Properties not listed here are refused with
  // error 10.
  static const std::map<std::string, std::string> defaults{
      {"RUDIR_HOME", ""}, {"RUDIR_OFFICE", ""}, {"RUDIR_MOBILE", ""}, {"BIRTHDAY", "0"},
      {"SEX", "UNKNOWN"}, {"LANGUAGE", ""},     {"COUNTRY", ""},      {"PROVINCE", ""},
      {"CITY", ""},       {"HOMEPAGE", ""},     {"ABOUT", ""},        {"TIMEZONE", "0"},
      {"HASCALLEQUIPMENT", "TRUE"}, {"ISAUTHORIZED", "TRUE"}, {"ISBLOCKED", "FALSE"},
  };
  return defaults;
}

}  // namespace

// A call in one of these statuses is over: ACTIVECALLS leaves it out, LogOut leaves its status
// alone, and SET CALL STATUS refuses to change it.
bool Ended(const std::string& status) {
  return status == "FINISHED" || status == "MISSED" || status == "REFUSED" || status == "CANCELLED" ||
         status == "FAILED" || status == "BUSY";
}

bool Incoming(const Call& call) { return StartsWith(call.type, "INCOMING"); }

// A ringing incoming call ends as REFUSED. A call still unplaced, routing or ringing outward ends
// as CANCELLED, and any other call ends as FINISHED.
std::string EndStatus(const Call& call) {
  if (call.status == "RINGING" && Incoming(call)) return "REFUSED";
  if (call.status == "UNPLACED" || call.status == "ROUTING" || call.status == "RINGING") return "CANCELLED";
  return "FINISHED";
}

// A registration that returns 0 leaves that message id at 0, which Proc then never matches.
Server::Server(Backend& backend) : backend_(backend) {
  os::WindowMessages& windows = os::windows();
  discoverMessage_ = windows.Register("SkypeControlAPIDiscover");
  attachMessage_ = windows.Register("SkypeControlAPIAttach");
  window_ = windows.Create([this](const os::Message& message) { return Proc(message); });
}

Server::~Server() {
  // With no platform installed, the timers and the window are left as they are.
  if (!os::Installed()) return;
  // Fired timers have already taken themselves out of timers_, so only pending ones are killed
  // here.
  for (os::TimerId id : timers_) os::timers().Kill(id);
  os::windows().Destroy(window_);
}

// ---- window and attachment ----

uint64_t Server::Proc(const os::Message& message) {
  if (message.id == os::kWmCopyData) {
    if (message.copy == nullptr) return 0;
    const auto& bytes = message.copy->bytes;
    // The block normally ends in its terminating zero; take the text up to
    // the first zero either way.
    std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Cuts at the first zero, so trailing or embedded zeros end the text there. A block with no
    // zero is taken whole.
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    // wparam names the sender window, which OnCommandText checks against the attached client.
    return OnCommandText(message.wparam, text);
  }
  if (discoverMessage_ != 0 && message.id == discoverMessage_) {
    OnDiscover(message.wparam);
    return 1;
  }
  return 0;  // our own API-available broadcast, and anything else
}

void Server::OnDiscover(os::WindowHandle from) {
  Log(LogEntry::kDiscover, std::to_string(from));
  // Broadcasts from no window or from this window itself are ignored. While logged out, every
  // other discoverer hears NOT AVAILABLE whatever the mode.
  if (from == 0 || from == window_) return;
  if (!loggedIn_) return SendAttach(from, kAttachNotAvailable);
  // The two pending modes answer PENDING at once and the final status after authorisationDelayMs_.
  // kSilent answers nothing at all.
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

void Server::SendAttach(os::WindowHandle to, uint64_t status) {
  // client_ follows the last attach sent. SUCCESS makes `to` the client, and any other status sent
  // to the current client detaches it, so its later commands are refused.
  if (status == kAttachSuccess) client_ = to;
  else if (to == client_) client_ = 0;
  Log(LogEntry::kAttach, std::to_string(status));
  os::windows().Send(to, attachMessage_, window_, status);
}

void Server::AttachLater(os::WindowHandle to, uint64_t status) {
  // The delayed answer is dropped if the account logged out meanwhile. `this` is captured, and the
  // destructor kills timers still pending.
  After(authorisationDelayMs_, [this, to, status] {
    if (loggedIn_) SendAttach(to, status);
  });
}

void Server::AnnounceAvailable() {
  Log(LogEntry::kAttach, std::to_string(kAttachApiAvailable));
  os::windows().Send(os::kBroadcast, attachMessage_, window_, kAttachApiAvailable);
}

void Server::After(uint32_t ms, std::function<void()> work) {
  // The id is shared with the callback because it is known only after Start returns. The callback
  // kills its own timer so it runs once, and removes the id from timers_ before the work, which
  // may start further timers.
  auto id = std::make_shared<os::TimerId>(0);
  *id = os::timers().Start(ms, [this, id, work = std::move(work)] {
    os::timers().Kill(*id);
    timers_.erase(std::remove(timers_.begin(), timers_.end(), *id), timers_.end());
    work();
  });
  // A Start that returned 0 is not recorded.
  if (*id != 0) timers_.push_back(*id);
}

void Server::Send(const std::string& text) {
  // Nothing goes out while no client is attached, and a pending tag then stays for the next text
  // that is sent.
  if (client_ == 0) return;
  // The first text that answers a tagged command carries its tag.
  const std::string sent = tagPending_ ? tag_ + text : text;
  tagPending_ = false;
  Log(LogEntry::kReply, sent);
  // Skype's texts carry their terminating zero.
  const auto* bytes = reinterpret_cast<const uint8_t*>(sent.c_str());
  // The size counts the terminating zero, so "PONG" goes as five bytes.
  os::windows().SendCopyData(client_, window_, 0, {bytes, sent.size() + 1});
}

void Server::Log(LogEntry::Kind kind, const std::string& text) {
  // onLog_ sees every entry, while log_ keeps entries only while keepLog_ is set.
  const LogEntry entry{kind, text, os::clock().TickCount()};
  if (onLog_) onLog_(entry);
  if (keepLog_) log_.push_back(entry);
}

// ---- commands ----

uint64_t Server::OnCommandText(os::WindowHandle from, const std::string& text) {
  // Refused texts are logged but get no answer, and the 0 returned tells the sender's SendCopyData
  // that the block was not taken.
  if (from == 0 || from != client_ || !loggedIn_ || !takesCommands_) {
    Log(LogEntry::kRefused, text);
    return 0;
  }
  Log(LogEntry::kCommand, text);

  // "#tag command": the answer carries the same tag. A command may arrive
  // while another is answered: each keeps its own tag.
  const std::string outerTag = std::exchange(tag_, "");
  const bool outerPending = std::exchange(tagPending_, false);
  std::string command = text;
  // The tag is the first word, with its '#' and one space after it. "#a" alone gives the tag "#a "
  // and an empty command, which gets the tagged "ERROR 2 Unknown command".
  if (!command.empty() && command[0] == '#') {
    auto [first, rest] = SplitWord(command);
    tag_ = first + " ";
    tagPending_ = true;
    command = rest;
  }

  bool silent = false;
  const std::vector<std::string>* scripted = nullptr;
  // Prefixes match the command after its tag. Any matching silenced prefix suppresses the whole
  // answer, and of several matching scripted answers the last one in iteration order wins.
  for (const auto& [prefix, on] : silent_)
    if (on && StartsWith(command, prefix)) silent = true;
  for (const auto& [prefix, answer] : answers_)
    if (StartsWith(command, prefix)) scripted = &answer;
  if (!silent) {
    // A scripted answer replaces the built-in one entirely; an empty script sends nothing.
    const std::vector<std::string> texts = scripted != nullptr ? *scripted : Answer(command);
    for (const std::string& t : texts) Send(t);
  }
  tag_ = outerTag;
  tagPending_ = outerPending;
  // The hook gets the text as received, tag included, after the answer has gone out.
  if (onCommand_) onCommand_(text);
  return 1;
}

// An empty backend result means success, with nothing sent here; otherwise the result text is the
// whole reply.
std::vector<std::string> Server::Done(const std::string& error) {
  if (error.empty()) return {};
  return {error};
}

std::vector<std::string> Server::Answer(const std::string& command) {
  const auto [word, rest] = SplitWord(command);
  // Any non-empty name is accepted.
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
  if (word == "CALL") {
    if (rest.empty()) return {"ERROR 4 Empty target not allowed"};
    // Everything after "CALL " goes to the backend unparsed as the target.
    return Done(backend_.PlaceCall(rest));
  }
  // Every voicemail goes; only the command is confirmed.
  if (word == "CLEAR" && rest == "VOICEMAILHISTORY") {
    voicemails_.clear();
    return {"CLEAR VOICEMAILHISTORY"};
  }
  return {"ERROR 2 Unknown command"};
}

std::vector<std::string> Server::AnswerGet(const std::string& what) {
  const auto [object, rest] = SplitWord(what);
  // Whole-text queries are matched first. Only then is the text read as "<object> <target>
  // <property>"; for example, "USER bob FULLNAME" gives USER, bob and FULLNAME.
  if (what == "USERSTATUS") return {"USERSTATUS " + userStatus_};
  if (what == "CONNSTATUS") return {"CONNSTATUS " + connStatus_};
  if (what == "CURRENTUSERHANDLE") return {"CURRENTUSERHANDLE " + currentUser_};
  if (what == "SKYPEVERSION") return {"SKYPEVERSION " + version_};
  if (what == "RINGER") return {"RINGER " + ringer_};
  if (what == "AUDIO_IN") return {"AUDIO_IN " + audioIn_};
  if (what == "AUDIO_OUT") return {"AUDIO_OUT " + audioOut_};
  if (what == "AUTOAWAY") return {std::string("AUTOAWAY ") + (autoAway_ ? "ON" : "OFF")};
  // The property is everything after the target, so a property containing spaces stays whole and
  // matches nothing.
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

std::vector<std::string> Server::AnswerGetUser(const std::string& handle, const std::string& property) {
  // A handle not among the contacts is still answered, with empty names, ONLINESTATUS UNKNOWN,
  // BUDDYSTATUS 1 and the profile defaults.
  if (handle.empty()) return {"ERROR 8 Invalid user handle"};
  const Contact* contact = FindContact(handle);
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

std::vector<std::string> Server::AnswerGetVoicemail(int32_t id, const std::string& property) {
  // The dereference relies on AnswerGet having checked that the id exists.
  const Voicemail& vm = *FindVoicemail(id);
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

std::vector<std::string> Server::AnswerGetCall(int32_t id, const std::string& property) {
  // The dereference relies on AnswerGet having checked that the id exists.
  const Call& call = *FindCall(id);
  std::string value;
  if (property == "TYPE") value = call.type;
  else if (property == "STATUS") value = call.status;
  else if (property == "PARTNER_HANDLE") value = call.partnerHandle;
  else if (property == "PARTNER_DISPNAME") value = call.partnerDispname;
  else if (property == "PSTN_NUMBER") value = call.pstnNumber;
  else if (property == "FAILUREREASON") value = call.failureReason;
  else if (property == "SUBJECT") value = "";
  else return {"ERROR 10 Invalid property"};
  return {"CALL " + std::to_string(id) + " " + property + " " + value};
}

std::vector<std::string> Server::AnswerSet(const std::string& what) {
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
  if (object == "AUDIO_IN" || object == "AUDIO_OUT") {
    (object == "AUDIO_IN" ? audioIn_ : audioOut_) = rest;
    backend_.AudioDevice(object == "AUDIO_IN", rest);
    return {object + " " + rest};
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

std::vector<std::string> Server::AnswerSetCall(int32_t id, const std::string& property, const std::string& value) {
  // A copy: the backend may change the list of calls.
  const Call call = *FindCall(id);
  const std::string head = "CALL " + std::to_string(id) + " ";
  if (property == "DTMF") {
    // Exactly one of the twelve keypad characters is accepted, and only while the call is
    // INPROGRESS.
    if (value.size() != 1 || std::string_view("0123456789*#").find(value[0]) == std::string_view::npos)
      return {"ERROR 21 Invalid DTMF code"};
    if (call.status != "INPROGRESS") return {"ERROR 22 Call not in progress"};
    if (const std::string error = backend_.SendDtmf(call, value[0]); !error.empty()) return {error};
    // The call is looked up again, since the backend may have removed it, and the key is appended
    // only to a call that still exists.
    if (Call* now = FindCall(id)) now->dtmf += value;
    return {head + "DTMF " + value};
  }
  if (property != "STATUS") return {"ERROR 10 Invalid property"};
  // An ended call refuses every status change, FINISHED included.
  if (Ended(call.status)) return {"ERROR 24 Cannot change status of a finished call"};
  if (value == "INPROGRESS") {
    // INPROGRESS either answers a ringing incoming call or resumes one on hold. A ringing outgoing
    // call, for example, is refused.
    const bool answers = call.status == "RINGING" && Incoming(call);
    const bool resumes = call.status == "LOCALHOLD" || call.status == "ONHOLD";
    if (!answers && !resumes) return {"ERROR 24 Cannot answer or resume this call"};
    return Done(answers ? backend_.AnswerCall(call) : backend_.ResumeCall(call));
  }
  if (value == "ONHOLD") {
    // Holding a call already on local hold repeats its status instead of failing.
    if (call.status == "LOCALHOLD") return {head + "STATUS LOCALHOLD"};
    if (call.status != "INPROGRESS") return {"ERROR 24 Cannot hold this call"};
    return Done(backend_.HoldCall(call));
  }
  // FINISHED is passed to the backend from any status not yet ended.
  if (value == "FINISHED") return Done(backend_.FinishCall(call));
  return {"ERROR 24 Invalid call status"};
}

std::vector<std::string> Server::AnswerAlter(const std::string& what) {
  const auto [object, rest] = SplitWord(what);
  const auto [target, action] = SplitWord(rest);
  int32_t id = 0;
  if (object != "VOICEMAIL") return {"ERROR 2 Unknown command"};
  if (!ParseId(target, id) || FindVoicemail(id) == nullptr) return {"ERROR 7 Invalid voicemail id"};
  // The reply repeats the target as written, so "ALTER VOICEMAIL 007 DELETE" is confirmed with
  // 007, not 7.
  const std::string reply = "ALTER VOICEMAIL " + target + " " + action;
  const std::string head = "VOICEMAIL " + target + " STATUS ";
  // A copy, because the backend calls below may change the voicemail list.
  const Voicemail vm = *FindVoicemail(id);
  if (action == "STARTPLAYBACK" || action == "STOPPLAYBACK") {
    // The confirmation is sent directly, so it takes the tag. A backend error, if any, follows as
    // a second, untagged text.
    Send(reply);
    return Done(action == "STARTPLAYBACK" ? backend_.StartPlayback(vm) : backend_.StopPlayback(vm));
  }
  if (StartsWith(action, "DTMF ")) {
    const std::string key = action.substr(5);
    if (key.size() != 1 || std::string_view("0123456789*#").find(key[0]) == std::string_view::npos)
      return {"ERROR 21 Invalid DTMF code"};
    if (const std::string error = backend_.SendVoicemailDtmf(vm, key[0]); !error.empty()) return {error};
    return {reply};
  }
  // The confirmation and the status notice form one answer, so only the confirmation carries the
  // tag.
  if (action == "SETUNPLAYED") {
    FindVoicemail(id)->status = "UNPLAYED";
    return {reply, head + "UNPLAYED"};
  }
  if (action == "DELETE") {
    std::erase_if(voicemails_, [id](const Voicemail& v) { return v.id == id; });
    // The entry is removed at once, even though the notice says DELETING.
    return {reply, head + "DELETING"};
  }
  return {"ERROR 1 Invalid voicemail action"};
}

std::vector<std::string> Server::AnswerSearch(const std::string& what) {
  auto join = [](const std::vector<std::string>& items) {
    std::string out;
    // Items are joined by ", ", as in "USERS alice, bob"; with no items the answer ends in a bare
    // space, as in "USERS ".
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
  };
  std::vector<std::string> items;
  if (what == "FRIENDS") {
    for (const Contact& c : contacts_)
      if (c.buddyStatus >= 2) items.push_back(c.handle);
    return {"USERS " + join(items)};
  }
  if (what == "VOICEMAILS") {
    for (const Voicemail& v : voicemails_) items.push_back(std::to_string(v.id));
    return {"VOICEMAILS " + join(items)};
  }
  if (what == "ACTIVECALLS" || what == "CALLS") {
    // CALLS lists every call, while ACTIVECALLS lists only the calls not ended.
    for (const Call& c : calls_)
      if (what == "CALLS" || !Ended(c.status)) items.push_back(std::to_string(c.id));
    return {"CALLS " + join(items)};
  }
  return {"ERROR 3 SEARCH: unknown WHAT"};
}

// ---- the account ----

void Server::SetUserStatus(const std::string& word) {
  // Unlike SET USERSTATUS, any word is taken here without checking.
  userStatus_ = word;
  Send("USERSTATUS " + word);
}

void Server::SetConnStatus(const std::string& word) {
  connStatus_ = word;
  Send("CONNSTATUS " + word);
}

void Server::LogOut() {
  // Both notices go out before client_ is cleared, since Send drops every text once no client is
  // attached.
  Send("CONNSTATUS LOGGEDOUT");
  Send("USERSTATUS LOGGEDOUT");
  loggedIn_ = false;
  connStatus_ = "LOGGEDOUT";
  userStatus_ = "LOGGEDOUT";
  client_ = 0;
  // Open calls become FINISHED without any notice being sent.
  for (Call& call : calls_)
    if (!Ended(call.status)) call.status = "FINISHED";
}

void Server::LogIn() {
  loggedIn_ = true;
  connStatus_ = "ONLINE";
  userStatus_ = "ONLINE";
  // Logging in only broadcasts availability; the client must discover and attach again, since
  // LogOut cleared client_.
  AnnounceAvailable();
}

// ---- contacts ----

Contact* Server::FindContact(const std::string& handle) {
  for (Contact& c : contacts_)
    if (c.handle == handle) return &c;
  return nullptr;
}

Contact& Server::AddContact(const std::string& handle, const std::string& fullName, const std::string& onlineStatus) {
  // An existing contact is updated in place, with each change announced. An empty name keeps the
  // old one.
  if (FindContact(handle) != nullptr) {
    if (!fullName.empty()) SetContactFullName(handle, fullName);
    if (FindContact(handle)->onlineStatus != onlineStatus) SetContactStatus(handle, onlineStatus);
    return *FindContact(handle);
  }
  // A new contact comes with its name and status; the program hears of it
  // (and may ask about it) once it is complete.
  Contact contact;
  contact.handle = handle;
  contact.fullName = fullName;
  contact.onlineStatus = onlineStatus;
  contacts_.push_back(contact);
  Send("USER " + handle + " BUDDYSTATUS 3");
  if (!fullName.empty()) Send("USER " + handle + " FULLNAME " + fullName);
  // OFFLINE is not announced; other statuses are.
  if (onlineStatus != "OFFLINE") Send("USER " + handle + " ONLINESTATUS " + onlineStatus);
  return *FindContact(handle);
}

void Server::RemoveContact(const std::string& handle) {
  if (FindContact(handle) == nullptr) return;
  std::erase_if(contacts_, [&handle](const Contact& c) { return c.handle == handle; });
  // Removal is announced as BUDDYSTATUS 1, the same value GET USER gives for any handle not in the
  // list.
  Send("USER " + handle + " BUDDYSTATUS 1");
}

void Server::SetContactStatus(const std::string& handle, const std::string& word) {
  Contact* contact = FindContact(handle);
  if (contact == nullptr) return;
  contact->onlineStatus = word;
  Send("USER " + handle + " ONLINESTATUS " + word);
}

void Server::SetContactFullName(const std::string& handle, const std::string& name) {
  Contact* contact = FindContact(handle);
  if (contact == nullptr) return;
  contact->fullName = name;
  Send("USER " + handle + " FULLNAME " + name);
}

void Server::SetContactDisplayName(const std::string& handle, const std::string& name) {
  Contact* contact = FindContact(handle);
  if (contact == nullptr) return;
  contact->displayName = name;
  Send("USER " + handle + " DISPLAYNAME " + name);
}

void Server::SetContactProperty(const std::string& handle, const std::string& property, const std::string& value) {
  // Nothing is sent. GET USER answers the value only for properties that ProfileDefaults lists.
  if (Contact* contact = FindContact(handle)) contact->properties[property] = value;
}

// ---- voicemails ----

Voicemail* Server::FindVoicemail(int32_t id) {
  for (Voicemail& v : voicemails_)
    if (v.id == id) return &v;
  return nullptr;
}

int32_t Server::AddVoicemail(const std::string& partnerHandle, const std::string& partnerDispname, int duration,
                             const std::string& status) {
  Voicemail vm;
  vm.id = NextId();
  vm.partnerHandle = partnerHandle;
  vm.partnerDispname = partnerDispname;
  vm.duration = duration;
  vm.status = status;
  // Stamped in Unix seconds at the moment it is added.
  vm.timestamp = os::clock().UnixNow();
  voicemails_.push_back(vm);
  const std::string head = "VOICEMAIL " + std::to_string(vm.id) + " ";
  Send(head + "TYPE INCOMING");
  Send(head + "STATUS " + status);
  return vm.id;
}

void Server::SetVoicemailStatus(int32_t id, const std::string& word) {
  Voicemail* vm = FindVoicemail(id);
  if (vm == nullptr) return;
  vm->status = word;
  Send("VOICEMAIL " + std::to_string(id) + " STATUS " + word);
}

void Server::DeleteVoicemail(int32_t id) {
  if (FindVoicemail(id) == nullptr) return;
  std::erase_if(voicemails_, [id](const Voicemail& v) { return v.id == id; });
  Send("VOICEMAIL " + std::to_string(id) + " STATUS DELETING");
}

// ---- calls ----

Call* Server::FindCall(int32_t id) {
  for (Call& c : calls_)
    if (c.id == id) return &c;
  return nullptr;
}

int32_t Server::AddCall(Call call) {
  // Any id already on the given call is replaced, and unlike AddVoicemail no notice is sent.
  call.id = NextId();
  calls_.push_back(std::move(call));
  return calls_.back().id;
}

void Server::SetCallStatus(int32_t id, const std::string& word) {
  Call* call = FindCall(id);
  if (call == nullptr) return;
  call->status = word;
  Send("CALL " + std::to_string(id) + " STATUS " + word);
}

// ---- scripting and log ----

void Server::ClearScripts() {
  // The log, keepLog_ and onLog_ are kept.
  silent_.clear();
  answers_.clear();
  onCommand_ = nullptr;
}

std::vector<std::string> Server::Commands() const {
  std::vector<std::string> out;
  // Read from log_, so the result is empty unless keepLog_ was set while the commands arrived.
  for (const LogEntry& e : log_)
    if (e.kind == LogEntry::kCommand) out.push_back(e.text);
  return out;
}

std::vector<std::string> Server::Sent() const {
  std::vector<std::string> out;
  for (const LogEntry& e : log_)
    if (e.kind == LogEntry::kReply) out.push_back(e.text);
  return out;
}

}  // namespace skype_server
