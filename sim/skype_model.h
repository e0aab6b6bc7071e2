// A Skype client as its Desktop API shows it to another program: an
// account with contacts, voicemails and calls, behind a window on the
// session's window messages. It answers the discovery broadcast with the
// attach message, takes protocol-2 command texts in copy-data blocks and
// answers each with copy-data texts sent back to the caller before its own
// call returns, as the real client does; it also sends notifications by
// itself when the account changes (a call comes in, a contact goes online,
// a voicemail arrives, the user logs out).
//
// Every change made through the methods below is told to an attached
// program, as Skype would tell it; changes made before anyone attached are
// simply the account's state. Every text exchanged is kept in a log.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "os/timers.h"
#include "os/windows.h"

namespace sim {

// How the model answers a discovery.
enum class AttachMode : uint8_t {
  kSuccess,             // allowed at once
  kPendingThenSuccess,  // the user is asked, then allows (after the authorisation delay)
  kPendingThenRefused,  // the user is asked, then refuses
  kRefused,
  kNotAvailable,
  kSilent,  // no answer at all
};

// Attach statuses on the wire.
inline constexpr uint64_t kAttachSuccess = 0;
inline constexpr uint64_t kAttachPending = 1;
inline constexpr uint64_t kAttachRefused = 2;
inline constexpr uint64_t kAttachNotAvailable = 3;
inline constexpr uint64_t kAttachApiAvailable = 0x8001;

struct SkypeContact {
  std::string handle;
  std::string fullName;
  std::string displayName;  // the name the user gave the contact; usually empty
  std::string onlineStatus = "OFFLINE";
  int buddyStatus = 3;  // 1 not a contact, 2 awaiting authorisation, 3 contact
  // Profile properties by their API names: RUDIR_HOME, RUDIR_OFFICE,
  // RUDIR_MOBILE, BIRTHDAY (YYYYMMDD), SEX (MALE, FEMALE, UNKNOWN),
  // LANGUAGE, COUNTRY, PROVINCE, CITY, TIMEZONE (seconds from UTC), ...
  std::map<std::string, std::string> properties;
};

struct SkypeVoicemail {
  int32_t id = 0;
  std::string type = "INCOMING";
  std::string status = "UNPLAYED";
  std::string partnerHandle;
  std::string partnerDispname;
  int64_t timestamp = 0;
  int duration = 0;  // seconds
};

struct SkypeCall {
  int32_t id = 0;
  std::string type;  // INCOMING_P2P, INCOMING_PSTN, OUTGOING_P2P, OUTGOING_PSTN
  std::string status;
  std::string partnerHandle;
  std::string partnerDispname;
  std::string pstnNumber;
  std::string dtmf;  // every tone the program sent, in order
};

struct SkypeLogEntry {
  enum Kind : uint8_t {
    kDiscover,      // a discovery broadcast; text = the reply window in decimal
    kAttach,        // an attach message sent; text = its status in decimal
    kCommand,       // a command text from the attached program
    kReply,         // a text the model sent (answer or notification)
    kRefused,       // a command text from a window that is not attached
  };
  Kind kind;
  std::string text;
  uint32_t tick = 0;  // os::clock()'s tick count when it happened
};

class SkypeModel {
 public:
  // Makes the model's API window on os::windows(); the platform must be
  // installed and outlive the model.
  SkypeModel();
  ~SkypeModel();
  SkypeModel(const SkypeModel&) = delete;
  SkypeModel& operator=(const SkypeModel&) = delete;

  os::WindowHandle window() const { return window_; }
  // The attached program's window; 0 while none is attached.
  os::WindowHandle client() const { return client_; }
  bool loggedIn() const { return loggedIn_; }

  // ---- attachment ----
  void SetAttachMode(AttachMode mode) { attachMode_ = mode; }
  void SetAuthorisationDelay(uint32_t ms) { authorisationDelayMs_ = ms; }
  // Whether command texts are taken (copy-data result 1) or refused (0).
  void SetTakesCommands(bool takes) { takesCommands_ = takes; }

  // ---- the account ----
  void SetCurrentUser(const std::string& handle) { currentUser_ = handle; }
  void SetVersion(const std::string& version) { version_ = version; }
  void SetRinger(const std::string& device) { ringer_ = device; }
  void SetUserStatus(const std::string& word);  // notifies USERSTATUS
  void SetConnStatus(const std::string& word);  // notifies CONNSTATUS
  // The user logs out: LOGGEDOUT is told and the program detached; a
  // discovery is then answered "not available".
  void LogOut();
  // The user logs in again: the API-available attach message goes to every
  // window, and discoveries are answered again.
  void LogIn();

  // ---- contacts ----
  // Adds (or, for a handle present, updates) a contact; notifies the
  // buddy status, then the name and status that are set. The reference
  // holds until the next contact is added or removed.
  SkypeContact& AddContact(const std::string& handle, const std::string& fullName = "",
                           const std::string& onlineStatus = "OFFLINE");
  // The contact leaves the list (buddy status 1).
  void RemoveContact(const std::string& handle);
  void SetContactStatus(const std::string& handle, const std::string& word);
  void SetContactFullName(const std::string& handle, const std::string& name);
  void SetContactDisplayName(const std::string& handle, const std::string& name);
  // Profile properties are not notified; the program asks for them.
  void SetContactProperty(const std::string& handle, const std::string& property, const std::string& value);
  SkypeContact* FindContact(const std::string& handle);
  const std::vector<SkypeContact>& contacts() const { return contacts_; }

  // ---- voicemails ----
  // A voicemail left while the program runs: TYPE INCOMING, then its status.
  int32_t AddVoicemail(const std::string& partnerHandle, const std::string& partnerDispname = "",
                       int duration = 10, const std::string& status = "UNPLAYED");
  void SetVoicemailStatus(int32_t id, const std::string& word);
  void DeleteVoicemail(int32_t id);  // STATUS DELETING, then gone
  SkypeVoicemail* FindVoicemail(int32_t id);
  const std::vector<SkypeVoicemail>& voicemails() const { return voicemails_; }

  // ---- calls ----
  // A call comes in from a handle, or from a number ("+" or a digit first).
  int32_t IncomingCall(const std::string& from, const std::string& dispname = "");
  // The far end answers, holds, resumes or ends a call.
  void RemoteAnswer(int32_t id) { SetCallStatus(id, "INPROGRESS"); }
  void RemoteHold(int32_t id) { SetCallStatus(id, "REMOTEHOLD"); }
  void RemoteHangUp(int32_t id);
  // Any status word, notified.
  void SetCallStatus(int32_t id, const std::string& word);
  SkypeCall* FindCall(int32_t id);
  const std::vector<SkypeCall>& calls() const { return calls_; }
  // The call most recently placed by the program; 0 when none.
  int32_t lastPlacedCall() const { return lastPlaced_; }

  // ---- scripting ----
  // Sends any text to the attached program, as a notification.
  void Notify(const std::string& text);
  // Commands beginning with `prefix` are taken but not answered.
  void SetSilentFor(const std::string& prefix, bool silent = true);
  // Commands beginning with `prefix` get exactly these texts instead of
  // the model's own answer.
  void SetAnswerFor(const std::string& prefix, std::vector<std::string> texts);
  void ClearScripts();
  // Runs after each command has been answered (the command text given).
  void OnCommand(std::function<void(const std::string&)> hook) { onCommand_ = std::move(hook); }

  // ---- the log ----
  const std::vector<SkypeLogEntry>& log() const { return log_; }
  // The command texts received, in order.
  std::vector<std::string> Commands() const;
  // The texts sent, in order.
  std::vector<std::string> Sent() const;
  void ClearLog() { log_.clear(); }

 private:
  uint64_t Proc(const os::Message& message);
  void OnDiscover(os::WindowHandle from);
  void SendAttach(os::WindowHandle to, uint64_t status);
  void AttachLater(os::WindowHandle to, uint64_t status);
  uint64_t OnCommandText(os::WindowHandle from, const std::string& text);
  std::vector<std::string> Answer(const std::string& command);
  std::vector<std::string> AnswerGet(const std::string& what);
  std::vector<std::string> AnswerSet(const std::string& what);
  std::vector<std::string> AnswerAlter(const std::string& what);
  std::vector<std::string> AnswerSearch(const std::string& what);
  std::vector<std::string> AnswerGetUser(const std::string& handle, const std::string& property);
  std::vector<std::string> AnswerGetVoicemail(int32_t id, const std::string& property);
  std::vector<std::string> AnswerGetCall(int32_t id, const std::string& property);
  std::vector<std::string> AnswerSetCall(int32_t id, const std::string& property, const std::string& value);
  std::vector<std::string> PlaceCall(const std::string& target);
  void Send(const std::string& text);
  void Log(SkypeLogEntry::Kind kind, const std::string& text);
  void StartTimer(uint32_t ms, std::function<void()> work);
  int32_t NextId() { return nextId_++; }
  std::string CallPartnerName(const std::string& handle) const;

  os::WindowHandle window_ = 0;
  os::WindowHandle client_ = 0;
  uint32_t discoverMessage_ = 0;
  uint32_t attachMessage_ = 0;
  AttachMode attachMode_ = AttachMode::kSuccess;
  uint32_t authorisationDelayMs_ = 1000;
  bool takesCommands_ = true;
  bool loggedIn_ = true;
  int protocol_ = 1;

  std::string currentUser_ = "kt6100.user";
  std::string version_ = "2.5.0.130";
  std::string ringer_ = "Speakers";
  std::string audioIn_ = "Microphone";
  std::string audioOut_ = "Speakers";
  std::string userStatus_ = "ONLINE";
  std::string connStatus_ = "ONLINE";
  bool autoAway_ = true;

  std::vector<SkypeContact> contacts_;
  std::vector<SkypeVoicemail> voicemails_;
  std::vector<SkypeCall> calls_;
  int32_t nextId_ = 1001;
  int32_t lastPlaced_ = 0;

  std::map<std::string, bool> silent_;
  std::map<std::string, std::vector<std::string>> answers_;
  std::function<void(const std::string&)> onCommand_;
  std::vector<SkypeLogEntry> log_;
  std::vector<os::TimerId> timers_;
};

}  // namespace sim
