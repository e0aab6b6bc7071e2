// A Skype client as its Desktop API shows it to another program: an
// account with contacts, voicemails and calls, behind a window on the
// session's window messages. The API's side (attach, commands, answers,
// notifications) is the Skype server of skype_server/; this model is the
// scripted account behind it: what the program asks is done at once (a
// call is answered, held, placed, a voicemail played for its length), and
// the methods below play the far end and the user at the client.
//
// Every change made through the methods below is told to an attached
// program, as Skype would tell it; changes made before anyone attached are
// simply the account's state. Every text exchanged is kept in a log.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os/windows.h"
#include "skype_server/skype_server.h"

namespace sim {

using skype_server::AttachMode;
using skype_server::kAttachApiAvailable;
using skype_server::kAttachNotAvailable;
using skype_server::kAttachPending;
using skype_server::kAttachRefused;
using skype_server::kAttachSuccess;
using SkypeContact = skype_server::Contact;
using SkypeVoicemail = skype_server::Voicemail;
using SkypeCall = skype_server::Call;
using SkypeLogEntry = skype_server::LogEntry;

class SkypeModel : private skype_server::Backend {
 public:
  // Makes the model's API window on os::windows(); the platform must be
  // installed and outlive the model.
  SkypeModel() : server_(std::make_unique<skype_server::Server>(static_cast<skype_server::Backend&>(*this))) {}
  ~SkypeModel() override = default;
  SkypeModel(const SkypeModel&) = delete;
  SkypeModel& operator=(const SkypeModel&) = delete;

  os::WindowHandle window() const { return server_->window(); }
  // The attached program's window; 0 while none is attached.
  os::WindowHandle client() const { return server_->client(); }
  bool loggedIn() const { return server_->loggedIn(); }

  // ---- attachment ----
  void SetAttachMode(AttachMode mode) { server_->SetAttachMode(settings_.attachMode = mode); }
  void SetAuthorisationDelay(uint32_t ms) { server_->SetAuthorisationDelay(settings_.authorisationDelayMs = ms); }
  // Whether command texts are taken (copy-data result 1) or refused (0).
  void SetTakesCommands(bool takes) { server_->SetTakesCommands(settings_.takesCommands = takes); }
  bool takesCommands() const { return settings_.takesCommands; }

  // ---- the account ----
  void SetCurrentUser(const std::string& handle) { server_->SetCurrentUser(settings_.currentUser = handle); }
  void SetVersion(const std::string& version) { server_->SetVersion(settings_.version = version); }
  void SetRinger(const std::string& device) { server_->SetRinger(settings_.ringer = device); }
  void SetUserStatus(const std::string& word) { server_->SetUserStatus(word); }  // notifies USERSTATUS
  void SetConnStatus(const std::string& word) { server_->SetConnStatus(word); }  // notifies CONNSTATUS
  // The user logs out: LOGGEDOUT is told and the program detached; a
  // discovery is then answered "not available".
  void LogOut() { server_->LogOut(); }
  // The user logs in again: the API-available attach message goes to every
  // window, and discoveries are answered again.
  void LogIn() { server_->LogIn(); }
  // The client is quit and started again: its API window goes and a new
  // one tells every window that the API is available. The account stays
  // (user, statuses, contacts, voicemails); its calls went with the old
  // client, untold. Ids are not given twice.
  void Restart();

  // ---- contacts ----
  // Adds (or, for a handle present, updates) a contact; notifies the
  // buddy status, then the name and status that are set. The reference
  // holds until the next contact is added or removed.
  SkypeContact& AddContact(const std::string& handle, const std::string& fullName = "",
                           const std::string& onlineStatus = "OFFLINE") {
    return server_->AddContact(handle, fullName, onlineStatus);
  }
  // The contact leaves the list (buddy status 1).
  void RemoveContact(const std::string& handle) { server_->RemoveContact(handle); }
  void SetContactStatus(const std::string& handle, const std::string& word) { server_->SetContactStatus(handle, word); }
  void SetContactFullName(const std::string& handle, const std::string& name) {
    server_->SetContactFullName(handle, name);
  }
  void SetContactDisplayName(const std::string& handle, const std::string& name) {
    server_->SetContactDisplayName(handle, name);
  }
  // Profile properties are not notified; the program asks for them.
  void SetContactProperty(const std::string& handle, const std::string& property, const std::string& value) {
    server_->SetContactProperty(handle, property, value);
  }
  SkypeContact* FindContact(const std::string& handle) { return server_->FindContact(handle); }
  const std::vector<SkypeContact>& contacts() const { return server_->contacts(); }

  // ---- voicemails ----
  // A voicemail left while the program runs: TYPE INCOMING, then its status.
  int32_t AddVoicemail(const std::string& partnerHandle, const std::string& partnerDispname = "",
                       int duration = 10, const std::string& status = "UNPLAYED") {
    return server_->AddVoicemail(partnerHandle, partnerDispname, duration, status);
  }
  void SetVoicemailStatus(int32_t id, const std::string& word) { server_->SetVoicemailStatus(id, word); }
  void DeleteVoicemail(int32_t id) { server_->DeleteVoicemail(id); }  // STATUS DELETING, then gone
  SkypeVoicemail* FindVoicemail(int32_t id) { return server_->FindVoicemail(id); }
  const std::vector<SkypeVoicemail>& voicemails() const { return server_->voicemails(); }

  // ---- calls ----
  // A call comes in from a handle, or from a number ("+" or a digit first).
  int32_t IncomingCall(const std::string& from, const std::string& dispname = "");
  // The user places a call at the client: its id, 0 for a target the
  // client turns away (nothing is told then).
  int32_t OutgoingCall(const std::string& target);
  // The far end answers, holds, resumes or ends a call.
  void RemoteAnswer(int32_t id) { SetCallStatus(id, "INPROGRESS"); }
  void RemoteHold(int32_t id) { SetCallStatus(id, "REMOTEHOLD"); }
  void RemoteHangUp(int32_t id);
  // Any status word, notified.
  void SetCallStatus(int32_t id, const std::string& word) { server_->SetCallStatus(id, word); }
  SkypeCall* FindCall(int32_t id) { return server_->FindCall(id); }
  const std::vector<SkypeCall>& calls() const { return server_->calls(); }
  // The call most recently placed by the program; 0 when none.
  int32_t lastPlacedCall() const { return lastPlaced_; }

  // ---- scripting ----
  // Sends any text to the attached program, as a notification.
  void Notify(const std::string& text) { server_->Notify(text); }
  // Commands beginning with `prefix` are taken but not answered.
  void SetSilentFor(const std::string& prefix, bool silent = true) {
    server_->SetSilentFor(prefix, settings_.silent[prefix] = silent);
  }
  // Commands beginning with `prefix` get exactly these texts instead of
  // the model's own answer.
  void SetAnswerFor(const std::string& prefix, std::vector<std::string> texts) {
    server_->SetAnswerFor(prefix, settings_.answers[prefix] = std::move(texts));
  }
  void ClearScripts() {
    server_->ClearScripts();
    settings_.silent.clear();
    settings_.answers.clear();
    settings_.onCommand = nullptr;
  }
  // Runs after each command has been answered (the command text given).
  void OnCommand(std::function<void(const std::string&)> hook) { server_->OnCommand(settings_.onCommand = std::move(hook)); }

  // ---- the log ----
  const std::vector<SkypeLogEntry>& log() const { return server_->log(); }
  // The command texts received, in order.
  std::vector<std::string> Commands() const { return server_->Commands(); }
  // The texts sent, in order.
  std::vector<std::string> Sent() const { return server_->Sent(); }
  void ClearLog() { server_->ClearLog(); }

 private:
  // The account's part of the commands.
  std::string AnswerCall(const SkypeCall& call) override;
  std::string ResumeCall(const SkypeCall& call) override;
  std::string HoldCall(const SkypeCall& call) override;
  std::string FinishCall(const SkypeCall& call) override;
  std::string SendDtmf(const SkypeCall&, char) override { return ""; }
  std::string PlaceCall(const std::string& target) override;
  std::string StartPlayback(const SkypeVoicemail& voicemail) override;
  std::string StopPlayback(const SkypeVoicemail& voicemail) override;
  // Only a voicemail that plays takes tones; they are kept with it.
  std::string SendVoicemailDtmf(const SkypeVoicemail& voicemail, char tone) override;
  void AudioDevice(bool, const std::string&) override {}

  void HoldOthers(int32_t id);
  std::string CallPartnerName(const std::string& handle) const;

  std::unique_ptr<skype_server::Server> server_;
  // What was set on the client, for the one started again.
  struct Settings {
    AttachMode attachMode = AttachMode::kSuccess;
    uint32_t authorisationDelayMs = 1000;
    bool takesCommands = true;
    std::string currentUser = "kt6100.user";
    std::string version = "2.5.0.130";
    std::string ringer = "Speakers";
    std::map<std::string, bool> silent;
    std::map<std::string, std::vector<std::string>> answers;
    std::function<void(const std::string&)> onCommand;
  } settings_;
  int32_t lastPlaced_ = 0;
  int32_t lastBurnt_ = 0;  // the highest id a client started again has used up
};

}  // namespace sim
