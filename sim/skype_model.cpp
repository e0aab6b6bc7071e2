#include "sim/skype_model.h"

#include <algorithm>

namespace sim {
namespace {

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

}  // namespace

std::string SkypeModel::CallPartnerName(const std::string& handle) const {
  for (const SkypeContact& c : server_.contacts())
    if (c.handle == handle) return c.fullName;
  return "";
}

// ---- the far end ----

int32_t SkypeModel::IncomingCall(const std::string& from, const std::string& dispname) {
  SkypeCall call;
  const bool number = IsNumberTarget(from);
  call.type = number ? "INCOMING_PSTN" : "INCOMING_P2P";
  call.partnerHandle = from;
  call.partnerDispname = !dispname.empty() || number ? dispname : CallPartnerName(from);
  if (number) call.pstnNumber = from;
  const int32_t id = server_.AddCall(call);
  server_.SetCallStatus(id, "RINGING");
  return id;
}

void SkypeModel::RemoteHangUp(int32_t id) {
  const SkypeCall* call = server_.FindCall(id);
  if (call == nullptr || skype_server::Ended(call->status)) return;
  if (call->status == "RINGING") SetCallStatus(id, skype_server::Incoming(*call) ? "MISSED" : "REFUSED");
  else SetCallStatus(id, "FINISHED");
}

// ---- what the program asks: done at once ----

std::string SkypeModel::AnswerCall(const SkypeCall& call) {
  server_.SetCallStatus(call.id, "INPROGRESS");
  return "";
}

std::string SkypeModel::ResumeCall(const SkypeCall& call) {
  server_.SetCallStatus(call.id, "INPROGRESS");
  return "";
}

std::string SkypeModel::HoldCall(const SkypeCall& call) {
  const std::string head = "CALL " + std::to_string(call.id) + " STATUS ";
  server_.FindCall(call.id)->status = "LOCALHOLD";
  server_.Notify(head + "ONHOLD");
  server_.Notify(head + "LOCALHOLD");
  return "";
}

std::string SkypeModel::FinishCall(const SkypeCall& call) {
  server_.SetCallStatus(call.id, skype_server::EndStatus(call));
  return "";
}

std::string SkypeModel::PlaceCall(const std::string& target) {
  const bool number = IsNumberTarget(target);
  if (number ? !ValidNumber(target) : !ValidHandle(target)) return "ERROR 38 Invalid target";
  SkypeCall call;
  call.type = number ? "OUTGOING_PSTN" : "OUTGOING_P2P";
  // Skype reports the call as it goes out: not placed yet, routed, ringing.
  call.status = "RINGING";
  call.partnerHandle = target;
  call.partnerDispname = number ? "" : CallPartnerName(target);
  if (number) call.pstnNumber = target;
  const int32_t id = server_.AddCall(call);
  lastPlaced_ = id;
  const std::string head = "CALL " + std::to_string(id) + " STATUS ";
  server_.Notify(head + "UNPLACED");
  server_.Notify(head + "ROUTING");
  server_.Notify(head + "RINGING");
  return "";
}

std::string SkypeModel::StartPlayback(const SkypeVoicemail& voicemail) {
  const int32_t id = voicemail.id;
  server_.SetVoicemailStatus(id, "PLAYING");
  server_.After(static_cast<uint32_t>(std::max(voicemail.duration, 1)) * 1000, [this, id] {
    if (const SkypeVoicemail* v = server_.FindVoicemail(id); v != nullptr && v->status == "PLAYING")
      server_.SetVoicemailStatus(id, "PLAYED");
  });
  return "";
}

std::string SkypeModel::SendVoicemailDtmf(const SkypeVoicemail& voicemail, char tone) {
  if (voicemail.status != "PLAYING") return "ERROR 22 Voicemail not playing";
  if (SkypeVoicemail* v = server_.FindVoicemail(voicemail.id)) v->dtmf += tone;
  return "";
}

std::string SkypeModel::StopPlayback(const SkypeVoicemail& voicemail) {
  if (voicemail.status == "PLAYING") server_.SetVoicemailStatus(voicemail.id, "PLAYED");
  return "";
}

}  // namespace sim
