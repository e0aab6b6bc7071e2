/*
 * Implements the scripted account behind the Skype server: the far-end and user actions (calls
 * coming in or going out, remote hang-up) and the Backend overrides the server calls when the
 * attached program answers, holds, finishes or places a call or plays a voicemail. Every change
 * goes through server_, whose SetCallStatus and SetVoicemailStatus store a status and tell it.
 * HoldCall and OutgoingCall instead store one status and send several notifications themselves, so
 * the program sees the in-between steps. Restart builds a fresh server_ from the saved settings_
 * and carries the account over, keeping ids from being given twice.
 */
#include "sim/skype_model.h"

#include <algorithm>

namespace sim {
namespace {

// An empty target is not a number, so it goes down the handle path.
bool IsNumberTarget(const std::string& target) {
  return !target.empty() && (target[0] == '+' || (target[0] >= '0' && target[0] <= '9'));
}

// Needs a non-empty target, because target[0] is read unchecked; it is only reached after
// IsNumberTarget. "+15551234" skips the '+' and checks 8 digits; "+12" has only 2 digits and
// fails.
bool ValidNumber(const std::string& target) {
  size_t i = target[0] == '+' ? 1 : 0;
  // size() - i cannot wrap: a size of 1 with a '+' gives 0, which is below 3. The 32 limit counts
  // the '+'.
  if (target.size() - i < 3 || target.size() > 32) return false;
  for (; i < target.size(); ++i)
    if (target[i] < '0' || target[i] > '9') return false;
  return true;
}

// Skype names: 6 to 32 characters, a letter first, then letters, digits
// and . , - _ (the "live:" form included).
bool ValidHandle(const std::string& handle) {
  // The length is checked before handle[0] is read, so an empty handle is never indexed.
  if (handle.size() < 6 || handle.size() > 32) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(handle[0])) return false;
  for (char c : handle)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != ',' && c != '-' && c != '_' && c != ':')
      return false;
  return true;
}

}  // namespace

// Linear search; the first contact with this handle gives its full name, and a handle with no
// contact gives "".
std::string SkypeModel::CallPartnerName(const std::string& handle) const {
  for (const SkypeContact& c : server_->contacts())
    if (c.handle == handle) return c.fullName;
  return "";
}

// The new server is built while the old one still exists, so the old account can be copied from
// it; the old one is destroyed only at the end.
void SkypeModel::Restart() {
  std::unique_ptr<skype_server::Server> old = std::move(server_);
  server_ = std::make_unique<skype_server::Server>(static_cast<skype_server::Backend&>(*this));
  skype_server::Server& now = *server_;
  // Nobody is attached to the new window yet: nothing below is told.
  now.SetAttachMode(settings_.attachMode);
  now.SetAuthorisationDelay(settings_.authorisationDelayMs);
  now.SetTakesCommands(settings_.takesCommands);
  now.SetCurrentUser(settings_.currentUser);
  now.SetVersion(settings_.version);
  now.SetRinger(settings_.ringer);
  for (const auto& [prefix, silent] : settings_.silent) now.SetSilentFor(prefix, silent);
  for (const auto& [prefix, texts] : settings_.answers) now.SetAnswerFor(prefix, texts);
  now.OnCommand(settings_.onCommand);
  // Statuses come from the old server rather than from settings_, since SetUserStatus and
  // SetConnStatus do not record them there.
  now.SetUserStatus(old->userStatus());
  now.SetConnStatus(old->connStatus());
  if (!old->loggedIn()) now.LogOut();
  // AddContact makes the entry; the assignment then copies every field of the old contact over it.
  for (const SkypeContact& c : old->contacts()) now.AddContact(c.handle) = c;
  // Starting from lastBurnt_ keeps ids used up by earlier restarts used up, even when their calls
  // or voicemails are gone.
  int32_t highest = lastBurnt_;
  for (const SkypeCall& c : old->calls()) highest = std::max(highest, c.id);
  for (const SkypeVoicemail& v : old->voicemails()) highest = std::max(highest, v.id);
  // Ids run on from the old client's: a voicemail made and dropped takes one.
  do {
    lastBurnt_ = now.AddVoicemail("");
    now.DeleteVoicemail(lastBurnt_);
  } while (lastBurnt_ < highest);
  // Each old voicemail takes a fresh id, and the struct copy then brings over all its old fields,
  // its id among them.
  for (const SkypeVoicemail& v : old->voicemails()) {
    const int32_t id = now.AddVoicemail(v.partnerHandle);
    *now.FindVoicemail(id) = v;
  }
  old.reset();
  // Announcing comes last, after the old window is gone and the account is complete; a logged-out
  // client stays silent.
  if (now.loggedIn()) now.AnnounceAvailable();
}

// ---- the far end ----

int32_t SkypeModel::IncomingCall(const std::string& from, const std::string& dispname) {
  // The call's type comes from the first character of from. A dispname that was given wins; a
  // handle without one falls back to the contact's full name; a number without one stays "".
  SkypeCall call;
  const bool number = IsNumberTarget(from);
  call.type = number ? "INCOMING_PSTN" : "INCOMING_P2P";
  call.partnerHandle = from;
  call.partnerDispname = !dispname.empty() || number ? dispname : CallPartnerName(from);
  if (number) call.pstnNumber = from;
  // The call is added first and RINGING is set after, so the ringing status is told as a change.
  const int32_t id = server_->AddCall(call);
  server_->SetCallStatus(id, "RINGING");
  return id;
}

// Unknown or already ended calls are left alone. A ringing incoming call becomes MISSED, a ringing
// outgoing one REFUSED, and any other becomes FINISHED, each one told.
void SkypeModel::RemoteHangUp(int32_t id) {
  const SkypeCall* call = server_->FindCall(id);
  if (call == nullptr || skype_server::Ended(call->status)) return;
  if (call->status == "RINGING") SetCallStatus(id, skype_server::Incoming(*call) ? "MISSED" : "REFUSED");
  else SetCallStatus(id, "FINISHED");
}

// ---- what the program asks: done at once ----

// One call talks at a time: a call answered or resumed holds the one in
// progress first, as the client does.
std::string SkypeModel::AnswerCall(const SkypeCall& call) {
  // The others are held before this one goes INPROGRESS, so at no point are two calls in progress.
  HoldOthers(call.id);
  server_->SetCallStatus(call.id, "INPROGRESS");
  return "";
}

std::string SkypeModel::ResumeCall(const SkypeCall& call) {
  HoldOthers(call.id);
  server_->SetCallStatus(call.id, "INPROGRESS");
  return "";
}

// Ids are gathered first and their statuses set after the loop, so the loop never runs over calls
// while they are being changed.
void SkypeModel::HoldOthers(int32_t id) {
  std::vector<int32_t> talking;
  for (const SkypeCall& c : server_->calls())
    if (c.id != id && c.status == "INPROGRESS") talking.push_back(c.id);
  for (int32_t other : talking) server_->SetCallStatus(other, "LOCALHOLD");
}

std::string SkypeModel::HoldCall(const SkypeCall& call) {
  const std::string head = "CALL " + std::to_string(call.id) + " STATUS ";
  // The status is stored without SetCallStatus, so the two words below are the only notifications:
  // the program sees ONHOLD, then LOCALHOLD.
  server_->FindCall(call.id)->status = "LOCALHOLD";
  server_->Notify(head + "ONHOLD");
  server_->Notify(head + "LOCALHOLD");
  return "";
}

std::string SkypeModel::FinishCall(const SkypeCall& call) {
  server_->SetCallStatus(call.id, skype_server::EndStatus(call));
  return "";
}

// A rejected target returns 0 before any call exists, so nothing is told. "+15551234" becomes
// OUTGOING_PSTN with no display name, while "bob" fails ValidHandle as shorter than 6.
int32_t SkypeModel::OutgoingCall(const std::string& target) {
  const bool number = IsNumberTarget(target);
  if (number ? !ValidNumber(target) : !ValidHandle(target)) return 0;
  SkypeCall call;
  call.type = number ? "OUTGOING_PSTN" : "OUTGOING_P2P";
  // Skype reports the call as it goes out: not placed yet, routed, ringing.
  call.status = "RINGING";
  call.partnerHandle = target;
  call.partnerDispname = number ? "" : CallPartnerName(target);
  if (number) call.pstnNumber = target;
  const int32_t id = server_->AddCall(call);
  const std::string head = "CALL " + std::to_string(id) + " STATUS ";
  server_->Notify(head + "UNPLACED");
  server_->Notify(head + "ROUTING");
  server_->Notify(head + "RINGING");
  return id;
}

// lastPlaced_ changes only when the call was placed; a rejected target gets the error reply
// instead.
std::string SkypeModel::PlaceCall(const std::string& target) {
  const int32_t id = OutgoingCall(target);
  if (id == 0) return "ERROR 38 Invalid target";
  lastPlaced_ = id;
  return "";
}

std::string SkypeModel::StartPlayback(const SkypeVoicemail& voicemail) {
  const int32_t id = voicemail.id;
  server_->SetVoicemailStatus(id, "PLAYING");
  // The timer runs for the length in seconds times 1000, with at least 1 s, so a 0-second
  // voicemail still ends after 1000 ms. The callback looks the id up again because the voicemail
  // may have been deleted or stopped by then; only one still PLAYING becomes PLAYED.
  server_->After(static_cast<uint32_t>(std::max(voicemail.duration, 1)) * 1000, [this, id] {
    if (const SkypeVoicemail* v = server_->FindVoicemail(id); v != nullptr && v->status == "PLAYING")
      server_->SetVoicemailStatus(id, "PLAYED");
  });
  return "";
}

std::string SkypeModel::SendVoicemailDtmf(const SkypeVoicemail& voicemail, char tone) {
  // The status tested is the one on the voicemail passed in; the tone is added to the stored
  // voicemail.
  if (voicemail.status != "PLAYING") return "ERROR 22 Voicemail not playing";
  if (SkypeVoicemail* v = server_->FindVoicemail(voicemail.id)) v->dtmf += tone;
  return "";
}

std::string SkypeModel::StopPlayback(const SkypeVoicemail& voicemail) {
  // A voicemail that is not playing is left as it is and still gets an empty reply.
  if (voicemail.status == "PLAYING") server_->SetVoicemailStatus(voicemail.id, "PLAYED");
  return "";
}

}  // namespace sim
