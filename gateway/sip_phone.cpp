#include "gateway/sip_phone.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "os/platform.h"

namespace gateway {
namespace {

using skype_server::Call;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A host without its port, in lower case: addresses name one party
// whatever port they were reached on.
std::string BareHost(const std::string& host) {
  std::string h = Lower(host);
  const size_t bracket = h.rfind(']');
  const size_t colon = h.rfind(':');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) h.resize(colon);
  return h;
}

bool SameParty(const SipUri& a, const SipUri& b) { return a.user == b.user && BareHost(a.host) == BareHost(b.host); }

// How a call that was not answered ends, from baresip's reason ("486
// Busy Here", "Connection timed out", ...): its status and, for a
// failure, the API's failure reason.
std::pair<std::string, std::string> Unanswered(const std::string& reason) {
  int code = 0;
  if (reason.size() >= 3 && std::isdigit(static_cast<unsigned char>(reason[0])) &&
      std::isdigit(static_cast<unsigned char>(reason[1])) && std::isdigit(static_cast<unsigned char>(reason[2])))
    code = (reason[0] - '0') * 100 + (reason[1] - '0') * 10 + (reason[2] - '0');
  if (code == 486 || code == 600) return {"BUSY", "1"};
  if (code == 603) return {"REFUSED", "0"};
  if (code == 404 || code == 410 || code == 484 || code == 604) return {"FAILED", "2"};  // no such user
  if (code == 408 || code == 480 || Lower(reason).find("timed out") != std::string::npos)
    return {"FAILED", "3"};                                                           // not reachable
  if (code == 488 || code == 606) return {"FAILED", "6"};                             // no common codec
  return {"FAILED", "1"};
}

// A text from the SIP side as the API carries it: one line (control
// characters become blanks), at most kMaxText bytes, cut between
// characters.
constexpr size_t kMaxText = 128;
std::string Clean(std::string_view text) {
  size_t end = std::min(text.size(), kMaxText);
  // A character the limit splits goes whole.
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out(text.substr(0, end));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

// How the API names a SIP party here.
std::string Handle(const SipUri& uri) { return Clean(HandleOf(uri)); }

// A dial string of the keypad: digits, * and #, maybe a leading +.
bool IsDialString(const std::string& target) {
  if (target.empty()) return false;
  for (size_t i = 0; i < target.size(); ++i) {
    const char c = target[i];
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#' || (c == '+' && i == 0))) return false;
  }
  return true;
}

// Characters a user part may hold as they are; "#" is written escaped.
bool UserPartChars(const std::string& user) {
  for (char c : user)
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view("-_.!~*'()&=+$,;?/%").find(c) == std::string_view::npos)
      return false;
  return !user.empty();
}

std::string EscapeHash(const std::string& user) {
  std::string out;
  for (char c : user) out += c == '#' ? std::string("%23") : std::string(1, c);
  return out;
}

// The line numbers listcalls shows ("[line 2]"), at most kMaxLines.
constexpr size_t kMaxLines = 16;
std::vector<std::string> ListedLines(const std::string& listing) {
  std::vector<std::string> lines;
  for (size_t at = listing.find("[line "); at != std::string::npos && lines.size() < kMaxLines;
       at = listing.find("[line ", at + 1)) {
    const size_t start = at + 6;
    size_t end = start;
    while (end < listing.size() && end - start < 4 && std::isdigit(static_cast<unsigned char>(listing[end]))) ++end;
    if (end > start && end < listing.size() && listing[end] == ']') lines.push_back(listing.substr(start, end - start));
  }
  return lines;
}

// What callstat says of the current call: its state ("INCOMING",
// "ESTABLISHED", ...) and its far end as "Name <sip:...>".
void CallstatState(const std::string& data, std::string& state, std::string& peerUri, std::string& peerName) {
  const size_t open = data.find("Call debug (");
  const size_t close = open == std::string::npos ? open : data.find(')', open);
  if (close != std::string::npos) state = data.substr(open + 12, close - open - 12);
  const size_t peer = data.find("peer_uri:");
  if (peer == std::string::npos) return;
  const size_t end = data.find('\n', peer);
  std::string text = data.substr(peer + 9, end == std::string::npos ? std::string::npos : end - peer - 9);
  const size_t lt = text.find('<');
  const size_t gt = lt == std::string::npos ? lt : text.find('>', lt);
  if (gt == std::string::npos) {
    peerUri = text;
  } else {
    peerUri = text.substr(lt + 1, gt - lt - 1);
    peerName = text.substr(0, lt);
  }
  auto trim = [](std::string& t) {
    const size_t first = t.find_first_not_of(' ');
    const size_t last = t.find_last_not_of(' ');
    t = first == std::string::npos ? "" : t.substr(first, last - first + 1);
  };
  trim(peerUri);
  trim(peerName);
}

// What callstat says of the current call: its Call-ID and direction.
bool CallstatIdentity(const std::string& data, std::string& id, bool& outgoing) {
  const size_t at = data.find(" id=");
  if (at == std::string::npos) return false;
  const size_t start = at + 4;
  const size_t end = data.find_first_of(" \t\r\n", start);
  id = data.substr(start, end == std::string::npos ? std::string::npos : end - start);
  outgoing = data.find("(OUTGOING)") != std::string::npos;
  return !id.empty();
}

// An outgoing call that baresip made but has not sent yet: with NAT
// traversal (medianat) it gathers its addresses first, and the Call-ID
// comes with the INVITE.
bool CallstatGathering(const std::string& data) {
  const size_t at = data.find(" id=");
  return at != std::string::npos && data.find("(OUTGOING)") != std::string::npos &&
         (at + 4 == data.size() || data[at + 4] == '\n' || data[at + 4] == ' ');
}

}  // namespace

SipPhone::SipPhone(CtrlClient& ctrl, PhoneOptions options)
    : ctrl_(ctrl), options_(std::move(options)), server_(*this) {
  server_.SetVersion(options_.version);
  server_.SetConnStatus("CONNECTING");
}

SipPhone::~SipPhone() {
  *alive_ = false;
  if (os::Installed()) os::timers().Kill(presenceTimer_);
}

void SipPhone::Notice(const std::string& line) {
  if (onNotice) onNotice(line);
}

// ---- the account ----

void SipPhone::SetAccount(const SipAccount* account, const std::vector<SipContact>& contacts) {
  hasAccount_ = account != nullptr;
  if (account != nullptr) {
    account_ = *account;
    server_.SetCurrentUser(Handle(account->uri));
  }
  contacts_ = contacts;
  for (const SipContact& c : contacts_) {
    const std::string handle = Handle(c.uri);
    std::string number;
    const bool isNumber = IsTelephoneNumber(c.uri.user, number);
    if (server_.FindContact(handle) != nullptr) continue;
    server_.AddContact(handle, Clean(c.name.empty() ? handle : c.name), isNumber ? "SKYPEOUT" : "OFFLINE");
  }
  if (!hasAccount_ && server_.connStatus() != "OFFLINE") server_.SetConnStatus("OFFLINE");
}

void SipPhone::BaresipUp() {
  up_ = true;
  const std::string status = !hasAccount_ ? "OFFLINE" : account_.registers ? "CONNECTING" : "ONLINE";
  if (server_.connStatus() != status) server_.SetConnStatus(status);
  ApplyAudio(true, true);
  const bool presence = std::any_of(contacts_.begin(), contacts_.end(), [](const SipContact& c) { return c.presence; });
  if (presence && presenceTimer_ == 0) {
    auto ask = [this] {
      if (up_) ctrl_.Send({{"contacts", "", [this](const CtrlResponse& r) {
                              if (r.ok) Presence(r.data);
                            }}});
    };
    ask();
    presenceTimer_ = os::timers().Start(options_.presenceEveryMs, ask);
  }
  // A call may have come while nobody listened to baresip.
  Reconcile();
}

void SipPhone::BaresipDown() {
  up_ = false;
  os::timers().Kill(presenceTimer_);
  presenceTimer_ = 0;
  jobs_.clear();
  jobRunning_ = false;
  ++jobGeneration_;
  // Every call baresip had has gone with it.
  std::vector<SipCall> calls;
  calls.swap(calls_);
  for (SipCall& call : calls) {
    std::string status = "FINISHED";
    if (call.finishing) status = call.endStatus;
    else if (!call.established && !call.answering) status = call.incoming ? "MISSED" : "FAILED";
    End(call, status, "baresip ended");
  }
  const std::string status = hasAccount_ ? "CONNECTING" : "OFFLINE";
  if (server_.connStatus() != status) server_.SetConnStatus(status);
}

// ---- events ----

void SipPhone::OnEvent(const CtrlEvent& e) {
  if (e.klass == "register") return Registration(e.type);
  if (e.klass == "mwi" && e.type == "MWI_NOTIFY") return MessageWaiting(e.param);
  if (e.klass != "call" || e.id.empty()) return;
  if (e.type == "CALL_INCOMING") return Incoming(e);
  SipCall* call = BySip(e.id);
  if (call == nullptr && e.direction == "outgoing") {
    // An outgoing call baresip names before its dial was answered; one
    // ended here meanwhile is hung up now.
    call = Undialled(e.peerUri);
    if (call != nullptr) {
      call->sipId = e.id;
      if (call->finishing && e.type != "CALL_CLOSED") return Hangup(*call);
    }
  }
  if (e.type == "CALL_CLOSED") {
    const bool shielded = call != nullptr && call->shielded;
    if (call != nullptr) Closed(e.id, e.param);
    // baresip resumes a held call on its own as another closes; after a
    // close it did not see coming from here, the held calls are held again.
    if (!shielded) Rehold();
    return;
  }
  if (call == nullptr) return;
  if (e.type == "CALL_RINGING" || e.type == "CALL_PROGRESS") Ringing(*call);
  else if (e.type == "CALL_ESTABLISHED") Established(*call);
}

void SipPhone::Incoming(const CtrlEvent& e) {
  if (BySip(e.id) != nullptr) return;
  if (server_.userStatus() == "DND") {
    // Do not disturb: the caller hears busy, the handsets stay quiet.
    Notice("call from " + e.peerUri + " turned away: do not disturb");
    HangupHolding(e.id, {});
    return;
  }
  // One call rings at a time: baresip 1.0 answers a call by holding the
  // call listed before it first, and a second ringing call there makes the
  // answer fail (neither caller would get an answer). The phone turns a
  // second ringing call away anyway; here it is turned away at once.
  if (std::any_of(calls_.begin(), calls_.end(),
                  [](const SipCall& c) { return c.incoming && !c.established && !c.answering && !c.finishing; })) {
    Notice("call from " + e.peerUri + " turned away: another call is ringing");
    HangupHolding(e.id, {});
    return;
  }
  SipUri uri;
  const bool known = ParseSipUri(e.peerUri, uri);
  Call call;
  std::string number;
  const std::string contact = known ? ContactFor(uri) : "";
  call.partnerDispname = Clean(e.peerName);
  if (call.partnerDispname.empty() && !contact.empty())
    if (const skype_server::Contact* c = server_.FindContact(contact)) call.partnerDispname = c->fullName;
  if (known && IsTelephoneNumber(uri.user, number)) {
    // The handsets show a PSTN call's number only: a number with a name
    // comes as a named party whose handle is the number.
    call.type = call.partnerDispname.empty() ? "INCOMING_PSTN" : "INCOMING_P2P";
    call.pstnNumber = Clean(number);
    call.partnerHandle = call.pstnNumber;
  } else {
    call.type = "INCOMING_P2P";
    call.partnerHandle = !contact.empty() ? contact : known ? Handle(uri) : "";
  }
  SipCall sip;
  sip.skypeId = server_.AddCall(call);
  sip.sipId = e.id;
  sip.incoming = true;
  calls_.push_back(sip);
  server_.SetCallStatus(sip.skypeId, "RINGING");
}

void SipPhone::Ringing(SipCall& call) {
  if (call.skypeId == 0) return;
  const Call* skype = server_.FindCall(call.skypeId);
  if (skype != nullptr && skype->status != "RINGING" && !call.established) server_.SetCallStatus(call.skypeId, "RINGING");
}

void SipPhone::Established(SipCall& call) {
  call.established = true;
  if (call.skypeId == 0) return;
  const int32_t id = call.skypeId;
  const bool accepted = call.incoming;
  // baresip puts the other calls on hold when it answers one.
  if (accepted) {
    std::vector<int32_t> others;
    for (SipCall& c : calls_)
      if (c.skypeId != 0 && c.skypeId != id)
        if (const Call* s = server_.FindCall(c.skypeId); s != nullptr && s->status == "INPROGRESS") {
          c.held = true;
          others.push_back(c.skypeId);
        }
    for (int32_t other : others) server_.SetCallStatus(other, "LOCALHOLD");
  }
  server_.SetCallStatus(id, "INPROGRESS");
}

void SipPhone::Closed(const std::string& sipId, const std::string& reason) {
  const auto it = std::find_if(calls_.begin(), calls_.end(), [&](const SipCall& c) { return c.sipId == sipId; });
  if (it == calls_.end()) return;
  SipCall call = *it;
  calls_.erase(it);
  std::string status = "FINISHED";
  if (call.finishing) status = call.endStatus;
  else if (!call.established) status = call.incoming ? "MISSED" : Unanswered(reason).first;
  End(call, status, reason);
}

void SipPhone::End(SipCall call, const std::string& status, const std::string& reason) {
  if (call.voicemailId != 0) {
    if (server_.FindVoicemail(call.voicemailId) != nullptr)
      server_.SetVoicemailStatus(call.voicemailId, call.established || call.finishing ? "PLAYED" : "FAILED");
    return;
  }
  Call* skype = server_.FindCall(call.skypeId);
  if (skype == nullptr || skype_server::Ended(skype->status)) return;
  const int32_t id = call.skypeId;
  if (status == "FAILED" || status == "BUSY") skype->failureReason = Unanswered(reason).second;
  if (status == "BUSY") {
    // The handsets know a failed call, not a busy one: a busy callee is
    // told as BUSY and then FAILED, so that the handset hears it at once.
    server_.SetCallStatus(id, "BUSY");
    server_.SetCallStatus(id, "FAILED");
    return;
  }
  server_.SetCallStatus(id, status);
}

void SipPhone::Registration(const std::string& type) {
  if (!hasAccount_) return;
  std::string status;
  if (type == "REGISTER_OK") status = "ONLINE";
  else if (type == "REGISTER_FAIL") status = "OFFLINE";
  else if (type == "REGISTERING" && server_.connStatus() != "ONLINE") status = "CONNECTING";
  if (!status.empty() && server_.connStatus() != status) server_.SetConnStatus(status);
}

void SipPhone::MessageWaiting(const std::string& body) {
  MessageSummary summary;
  if (!ReadMessageSummary(body, summary)) return;
  if (!summary.account.empty()) mailbox_ = summary.account;
  const bool any = summary.waiting || summary.newMessages > 0 || summary.oldMessages > 0;
  const std::string status = summary.waiting || summary.newMessages > 0 ? "UNPLAYED" : "PLAYED";
  const skype_server::Voicemail* entry = server_.FindVoicemail(voicemailId_);
  if (entry == nullptr) {
    if (!any) return;
    SipUri box;
    const std::string mailbox = !options_.mailbox.empty() ? options_.mailbox : mailbox_;
    const std::string handle = ParseSipUri(mailbox, box) ? Handle(box) : mailbox.empty() ? "voicemail" : mailbox;
    voicemailId_ = server_.AddVoicemail(Clean(handle), "Voicemail", 0, status);
    return;
  }
  if (entry->status != status && entry->status != "PLAYING") server_.SetVoicemailStatus(voicemailId_, status);
}

void SipPhone::Presence(const std::string& listing) {
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(start, end - start);
    start = end + 1;
    // The listing colours the status: drop the terminal's escapes.
    std::string plain;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\x1b') {
        while (i < line.size() && line[i] != 'm') ++i;
        continue;
      }
      plain += line[i];
    }
    const size_t open = plain.find('<');
    const size_t close = plain.find('>', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos) continue;
    SipUri uri;
    if (!ParseSipUri(plain.substr(open, close - open + 1), uri)) continue;
    const std::string head = plain.substr(0, open);
    std::string word;
    for (const char* w : {"Online", "Busy", "Offline", "Unknown"})
      if (head.find(w) != std::string::npos) {
        word = w;
        break;
      }
    if (word.empty()) continue;
    const std::string status = word == "Online" ? "ONLINE" : word == "Busy" ? "DND" : "OFFLINE";
    for (const SipContact& c : contacts_) {
      if (!c.presence || !SameParty(c.uri, uri)) continue;
      const std::string handle = Handle(c.uri);
      const skype_server::Contact* contact = server_.FindContact(handle);
      if (contact != nullptr && contact->onlineStatus != status) server_.SetContactStatus(handle, status);
    }
  }
}

// ---- the API's requests ----

std::string SipPhone::AnswerCall(const Call& call) {
  SipCall* sip = BySkype(call.id);
  if (sip == nullptr) return "ERROR 24 Cannot answer or resume this call";
  sip->answering = true;
  const std::string sipId = sip->sipId;
  ForCall(sipId, "accept", "", [this, sipId](const CtrlResponse& r) {
    if (!r.ok) Notice("baresip did not answer call " + sipId);
  });
  return "";
}

std::string SipPhone::ResumeCall(const Call& call) {
  SipCall* sip = BySkype(call.id);
  if (sip == nullptr || sip->sipId.empty()) return "ERROR 24 Cannot answer or resume this call";
  sip->held = false;
  // One call talks at a time: another in progress is held first.
  for (SipCall& other : calls_) {
    const Call* s = server_.FindCall(other.skypeId);
    if (other.skypeId == 0 || other.skypeId == call.id || s == nullptr || s->status != "INPROGRESS") continue;
    other.held = true;
    const int32_t otherId = other.skypeId;
    ForCall(other.sipId, "hold", "", [this, otherId](const CtrlResponse& r) {
      if (r.ok && server_.FindCall(otherId) != nullptr) server_.SetCallStatus(otherId, "LOCALHOLD");
    });
  }
  const int32_t id = call.id;
  ForCall(sip->sipId, "resume", "", [this, id](const CtrlResponse& r) {
    const Call* now = server_.FindCall(id);
    if (r.ok && now != nullptr && !skype_server::Ended(now->status)) server_.SetCallStatus(id, "INPROGRESS");
  });
  return "";
}

std::string SipPhone::HoldCall(const Call& call) {
  SipCall* sip = BySkype(call.id);
  if (sip == nullptr || sip->sipId.empty()) return "ERROR 24 Cannot hold this call";
  sip->held = true;
  const int32_t id = call.id;
  ForCall(sip->sipId, "hold", "", [this, id](const CtrlResponse& r) {
    Call* now = server_.FindCall(id);
    if (!r.ok) {
      if (SipCall* failed = BySkype(id)) failed->held = false;
      return;
    }
    if (now == nullptr || skype_server::Ended(now->status)) return;
    now->status = "LOCALHOLD";
    const std::string head = "CALL " + std::to_string(id) + " STATUS ";
    server_.Notify(head + "ONHOLD");
    server_.Notify(head + "LOCALHOLD");
  });
  return "";
}

std::string SipPhone::FinishCall(const Call& call) {
  SipCall* sip = BySkype(call.id);
  if (sip == nullptr) {
    // Nothing of it is left at baresip: it ends here.
    server_.SetCallStatus(call.id, skype_server::EndStatus(call));
    return "";
  }
  sip->finishing = true;
  sip->endStatus = skype_server::EndStatus(call);
  Hangup(*sip);
  return "";
}

std::string SipPhone::SendDtmf(const Call& call, char tone) {
  const SipCall* sip = BySkype(call.id);
  if (sip == nullptr || sip->sipId.empty()) return "ERROR 22 Call not in progress";
  ForCall(sip->sipId, "sndcode", std::string(1, tone));
  return "";
}

std::string SipPhone::PlaceCall(const std::string& target) {
  const std::string address = AddressFor(target);
  if (address.empty()) return "ERROR 38 Invalid target";
  Call call;
  std::string number;
  const bool isNumber = IsDialString(target) || IsTelephoneNumber(target, number);
  call.type = isNumber ? "OUTGOING_PSTN" : "OUTGOING_P2P";
  call.partnerHandle = target;
  if (isNumber) call.pstnNumber = target;
  if (const skype_server::Contact* c = server_.FindContact(target)) call.partnerDispname = c->fullName;
  call.status = "UNPLACED";
  SipCall sip;
  sip.skypeId = server_.AddCall(call);
  sip.address = address;
  server_.SetCallStatus(sip.skypeId, "UNPLACED");
  server_.SetCallStatus(sip.skypeId, "ROUTING");
  if (!up_) {
    // No baresip to carry it (it is starting again).
    sip.sipId.clear();
    End(sip, "FAILED", "");
    return "";
  }
  calls_.push_back(sip);
  Dial(address, sip.skypeId, 0);
  return "";
}

std::string SipPhone::StartPlayback(const skype_server::Voicemail& voicemail) {
  const std::string mailbox = AddressFor(!options_.mailbox.empty() ? options_.mailbox : mailbox_);
  const bool playing = std::any_of(calls_.begin(), calls_.end(), [](const SipCall& c) { return c.voicemailId != 0; });
  if (playing) return "";
  if (mailbox.empty() || !up_) {
    Notice(mailbox.empty() ? "no mailbox to call: message waiting named none, and --mailbox is not given"
                           : "no baresip to call the mailbox with");
    server_.SetVoicemailStatus(voicemail.id, "FAILED");
    return "";
  }
  server_.SetVoicemailStatus(voicemail.id, "PLAYING");
  SipCall sip;
  sip.address = mailbox;
  sip.voicemailId = voicemail.id;
  calls_.push_back(sip);
  Dial(mailbox, 0, voicemail.id);
  return "";
}

std::string SipPhone::StopPlayback(const skype_server::Voicemail& voicemail) {
  for (SipCall& c : calls_)
    if (c.voicemailId == voicemail.id) {
      c.finishing = true;
      Hangup(c);
      break;
    }
  return "";
}

std::string SipPhone::SendVoicemailDtmf(const skype_server::Voicemail& voicemail, char tone) {
  // Only a mailbox that answered hears tones; one still ringing, or being
  // hung up, would not.
  const auto mailbox = std::find_if(calls_.begin(), calls_.end(), [&voicemail](const SipCall& c) {
    return c.voicemailId == voicemail.id && c.established && !c.finishing && !c.sipId.empty();
  });
  if (mailbox == calls_.end()) return "ERROR 22 Mailbox call not in progress";
  ForCall(mailbox->sipId, "sndcode", std::string(1, tone));
  return "";
}

void SipPhone::AudioDevice(bool input, const std::string& name) {
  const std::string device = options_.alsaDevice ? options_.alsaDevice(name, input) : "";
  if (device.empty()) {
    Notice(std::string("no ALSA ") + (input ? "capture" : "playback") + " device named \"" + name +
           "\": the sound stays where it is");
    return;
  }
  (input ? audioIn_ : audioOut_) = "alsa," + device;
  ApplyAudio(input, !input);
}

// ---- commands to baresip ----

void SipPhone::Queue(Job job) {
  jobs_.push_back(std::move(job));
  if (!jobRunning_) RunNext();
}

void SipPhone::RunNext() {
  if (jobs_.empty()) {
    jobRunning_ = false;
    return;
  }
  jobRunning_ = true;
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  auto finished = std::make_shared<bool>(false);
  job([this, alive = alive_, generation = jobGeneration_, finished] {
    if (!*alive || *finished || generation != jobGeneration_) return;
    *finished = true;
    RunNext();
  });
}

void SipPhone::ForCall(const std::string& sipId, const std::string& command, const std::string& params,
                       std::function<void(const CtrlResponse&)> done) {
  Queue([this, sipId, command, params, done](std::function<void()> finish) {
    auto fail = [done, finish](const CtrlResponse& r) {
      if (done) done(CtrlResponse{false, r.data, r.lost});
      finish();
    };
    const bool sent = ctrl_.Send({{"callfind", sipId, [this, command, params, done, finish, fail](const CtrlResponse& r) {
                                     // baresip says ok even when it found no call: then the
                                     // command would go to another one.
                                     if (!r.ok || r.data.rfind("setting current call", 0) != 0) return fail(r);
                                     const bool next = ctrl_.Send({{command, params, [done, finish](const CtrlResponse& r2) {
                                                                      if (done) done(r2);
                                                                      finish();
                                                                    }}});
                                     if (!next) fail(CtrlResponse{false, "", true});
                                   }}});
    if (!sent) fail(CtrlResponse{false, "", true});
  });
}

void SipPhone::Dial(const std::string& address, int32_t skypeId, int32_t voicemailId) {
  Notice("dialling " + address + (voicemailId != 0 ? " (the mailbox)" : " for call " + std::to_string(skypeId)));
  Queue([this, address](std::function<void()> finish) {
    // callstat right behind the dial tells the new call's Call-ID: dial
    // itself does not, and a dial that failed makes no call.
    const bool sent = ctrl_.Send({{"dial", address, {}},
                                  {"callstat", "", [this, address, finish](const CtrlResponse& r) {
                                     Dialled(address, r);
                                     finish();
                                   }}});
    if (!sent) {
      Dialled(address, CtrlResponse{false, "", true});
      finish();
    }
  });
}

void SipPhone::Dialled(const std::string& address, const CtrlResponse& callstat) {
  SipCall* call = Undialled(address);
  if (call == nullptr) return;  // an event named it already
  std::string id;
  bool outgoing = false;
  if (callstat.ok && CallstatIdentity(callstat.data, id, outgoing) && outgoing && BySip(id) == nullptr) {
    call->sipId = id;
    if (call->finishing) Hangup(*call);
    return;
  }
  if (callstat.ok && CallstatGathering(callstat.data)) return;  // its first event names it
  Notice("baresip made no call to " + address);
  const auto it = std::find_if(calls_.begin(), calls_.end(), [call](const SipCall& c) { return &c == call; });
  SipCall gone = *it;
  calls_.erase(it);
  End(gone, "FAILED", "");
}

void SipPhone::Hangup(SipCall& call) {
  if (call.sipId.empty()) return;  // hung up once baresip names it
  const std::string sipId = call.sipId;
  HangupHolding(sipId, [this, sipId](const CtrlResponse& r) {
    // The call's end is normally told before this answer; when it was
    // not, or baresip knew the call no more, it ends now.
    if (r.ok || !r.lost) Closed(sipId, "");
  });
}

void SipPhone::HangupHolding(const std::string& sipId, std::function<void(const CtrlResponse&)> done) {
  Queue([this, sipId, done](std::function<void()> finish) {
    auto fail = [done, finish](const CtrlResponse& r) {
      if (done) done(CtrlResponse{false, r.data, r.lost});
      finish();
    };
    const bool sent = ctrl_.Send({{"callfind", sipId, [this, sipId, done, finish, fail](const CtrlResponse& r) {
      if (!r.ok || r.data.rfind("setting current call", 0) != 0) return fail(r);
      // The held calls as they are now, once the call is found.
      std::vector<std::string> held;
      for (const SipCall& c : calls_)
        if (c.held && c.established && !c.finishing && !c.sipId.empty() && c.sipId != sipId) held.push_back(c.sipId);
      // baresip resumes a held call inside the hangup. A re-INVITE of that
      // call still under way makes the resume wait, and the hold behind
      // the hangup, run before any answer can come, takes its place: the
      // held call's far end hears holds only. baresip runs the piece
      // through before it reads the network again.
      std::vector<CtrlCommand> piece;
      for (const std::string& h : held) {
        piece.push_back({"callfind", h, {}});
        piece.push_back({"reinvite", "", {}});
      }
      // With none held the call found is still the current one.
      if (!held.empty()) piece.push_back({"callfind", sipId, {}});
      piece.push_back({"hangup", "", [done, finish, last = held.empty()](const CtrlResponse& r2) {
                         if (done) done(r2);
                         if (last) finish();
                       }});
      for (size_t i = 0; i < held.size(); ++i) {
        piece.push_back({"callfind", held[i], {}});
        piece.push_back({"hold", "", [finish, last = i + 1 == held.size()](const CtrlResponse&) {
                           if (last) finish();
                         }});
      }
      if (!ctrl_.Send(std::move(piece))) return fail(CtrlResponse{false, "", true});
      if (SipCall* call = BySip(sipId); call != nullptr && !held.empty()) call->shielded = true;
    }}});
    if (!sent) fail(CtrlResponse{false, "", true});
  });
}

void SipPhone::Reconcile() {
  Queue([this](std::function<void()> finish) {
    const bool sent = ctrl_.Send({{"listcalls", "", [this, finish](const CtrlResponse& r) {
                                     if (r.ok)
                                       for (const std::string& line : ListedLines(r.data)) Inspect(line);
                                     finish();
                                   }}});
    if (!sent) finish();
  });
}

void SipPhone::Inspect(const std::string& line) {
  Queue([this, line](std::function<void()> finish) {
    const bool sent = ctrl_.Send({{"line", line, [this, line, finish](const CtrlResponse& r) {
                                     // As callfind, line says ok for a line it does not have.
                                     if (!r.ok || r.data.rfind("setting current call: line " + line, 0) != 0)
                                       return finish();
                                     const bool next = ctrl_.Send({{"callstat", "", [this, finish](const CtrlResponse& r2) {
                                                                      if (r2.ok) Found(r2.data);
                                                                      finish();
                                                                    }}});
                                     if (!next) finish();
                                   }}});
    if (!sent) finish();
  });
}

void SipPhone::Found(const std::string& callstat) {
  std::string id, state;
  bool outgoing = false;
  if (!CallstatIdentity(callstat, id, outgoing) || BySip(id) != nullptr) return;
  CtrlEvent e;
  CallstatState(callstat, state, e.peerUri, e.peerName);
  if (!outgoing && state == "INCOMING") {
    Notice("call from " + e.peerUri + " rang while nobody listened to baresip: it is offered now");
    e.type = "CALL_INCOMING";
    e.klass = "call";
    e.id = id;
    e.direction = "incoming";
    return Incoming(e);
  }
  Notice("baresip has a call the phone does not know (" + id + "): it is ended");
  HangupHolding(id, {});
}

void SipPhone::Rehold() {
  for (const SipCall& c : calls_)
    if (c.held && c.established && !c.finishing && !c.sipId.empty()) ForCall(c.sipId, "hold", "");
}

void SipPhone::ApplyAudio(bool in, bool out) {
  if (!up_) return;
  if (in && !audioIn_.empty()) Queue([this](std::function<void()> finish) {
      if (!ctrl_.Send({{"ausrc", audioIn_, [finish](const CtrlResponse&) { finish(); }}})) finish();
    });
  if (out && !audioOut_.empty()) Queue([this](std::function<void()> finish) {
      if (!ctrl_.Send({{"auplay", audioOut_, [finish](const CtrlResponse&) { finish(); }}})) finish();
    });
}

// ---- lookups ----

std::string SipPhone::AddressFor(const std::string& target) const {
  SipUri uri;
  if (target.empty() || target.size() > 256) return "";
  if (ParseSipUri(target, uri)) return target.front() == '<' ? target.substr(1, target.find('>') - 1) : target;
  for (const SipContact& c : contacts_)
    if (Lower(Handle(c.uri)) == Lower(target)) return c.address;
  if (!hasAccount_) return "";
  std::string number;
  if (IsDialString(target) || IsTelephoneNumber(target, number)) {
    const std::string user = IsDialString(target) ? EscapeHash(target) : number;
    return "sip:" + user + "@" + account_.uri.host;
  }
  const size_t at = target.find('@');
  const std::string address = at != std::string::npos ? "sip:" + target : "sip:" + target + "@" + account_.uri.host;
  if (!UserPartChars(target.substr(0, at)) || !ParseSipUri(address, uri)) return "";
  return address;
}

std::string SipPhone::ContactFor(const SipUri& uri) const {
  for (const SipContact& c : contacts_)
    if (SameParty(c.uri, uri)) return Handle(c.uri);
  return "";
}

SipPhone::SipCall* SipPhone::BySip(const std::string& sipId) {
  if (sipId.empty()) return nullptr;
  for (SipCall& c : calls_)
    if (c.sipId == sipId) return &c;
  return nullptr;
}

SipPhone::SipCall* SipPhone::BySkype(int32_t skypeId) {
  if (skypeId == 0) return nullptr;
  for (SipCall& c : calls_)
    if (c.skypeId == skypeId) return &c;
  return nullptr;
}

SipPhone::SipCall* SipPhone::Undialled(const std::string& address) {
  SipUri wanted;
  if (!ParseSipUri(address, wanted)) return nullptr;
  for (SipCall& c : calls_) {
    SipUri dialled;
    if (!c.incoming && c.sipId.empty() && ParseSipUri(c.address, dialled) && SameParty(dialled, wanted)) return &c;
  }
  return nullptr;
}

}  // namespace gateway
