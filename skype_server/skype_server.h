// The Skype client's side of its Desktop API, as another program sees it:
// a window on the session's window messages that answers the discovery
// broadcast with the attach message, takes protocol-2 command texts in
// copy-data blocks and answers each with copy-data texts sent back to the
// caller before its own call returns, and sends notifications by itself
// when the account changes.
//
// The server keeps the account as the API shows it (statuses, contacts,
// voicemails, calls) and answers every question about it. What a command
// asks to be done (answer, hold or end a call, place one, play a
// voicemail, ...) goes to its Backend, which carries it out and tells the
// outcome through the server's setters, at once or when it happens: a
// scripted account in skype-sim and the tests, SIP calls in kt6100-sip.
//
// Every change made through the setters is told to an attached program,
// as Skype would tell it; changes made before anyone attached are simply
// the account's state. Every text exchanged is kept in a log.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "os/timers.h"
#include "os/windows.h"

namespace skype_server {

// How the server answers a discovery.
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

struct Contact {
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

struct Voicemail {
  int32_t id = 0;
  std::string type = "INCOMING";
  std::string status = "UNPLAYED";
  std::string partnerHandle;
  std::string partnerDispname;
  int64_t timestamp = 0;
  int duration = 0;  // seconds
  std::string dtmf;  // for a scripted account: the tones that reached whatever plays it
};

struct Call {
  int32_t id = 0;
  std::string type;  // INCOMING_P2P, INCOMING_PSTN, OUTGOING_P2P, OUTGOING_PSTN
  std::string status;
  std::string partnerHandle;
  std::string partnerDispname;
  std::string pstnNumber;
  std::string failureReason = "0";
  std::string dtmf;  // every tone the program sent, in order
};

struct LogEntry {
  enum Kind : uint8_t {
    kDiscover,  // a discovery broadcast; text = the reply window in decimal
    kAttach,    // an attach message sent; text = its status in decimal
    kCommand,   // a command text from the attached program
    kReply,     // a text the server sent (answer or notification)
    kRefused,   // a command text from a window that is not attached
  };
  Kind kind;
  std::string text;
  uint32_t tick = 0;  // os::clock()'s tick count when it happened
};

// Call statuses after which nothing more happens to a call.
bool Ended(const std::string& status);
bool Incoming(const Call& call);
// The status a call ends with when this side ends it: a ringing incoming
// call is refused, one that is not answered yet is cancelled, any other
// is finished.
std::string EndStatus(const Call& call);

// What the commands ask of the account. Each returns an empty text when
// the request is carried out or under way (the backend tells the outcome
// through the server, at once or later), or the ERROR text that answers
// the command. The server has checked the call's or voicemail's state
// first, as the Skype client does.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string AnswerCall(const Call& call) = 0;  // ringing, incoming
  virtual std::string ResumeCall(const Call& call) = 0;  // held here
  virtual std::string HoldCall(const Call& call) = 0;    // in progress
  virtual std::string FinishCall(const Call& call) = 0;  // not ended
  // One tone into a call in progress; "" once it is sent.
  virtual std::string SendDtmf(const Call& call, char tone) = 0;
  // "CALL target": a number or a name. The backend makes the call with
  // AddCall and tells its statuses.
  virtual std::string PlaceCall(const std::string& target) = 0;
  virtual std::string StartPlayback(const Voicemail& voicemail) = 0;
  virtual std::string StopPlayback(const Voicemail& voicemail) = 0;
  // One tone (0-9, *, #) for whatever plays the voicemail: a mailbox that
  // asks for a PIN. "ALTER VOICEMAIL <id> DTMF <key>" is this server's
  // own: a Skype client answers it with an error. "" once it is sent.
  virtual std::string SendVoicemailDtmf(const Voicemail& voicemail, char tone) = 0;
  // The user's choice of sound device (input or output) for calls.
  virtual void AudioDevice(bool input, const std::string& name) = 0;
};

class Server {
 public:
  // Makes the API window on os::windows(); the platform must be installed
  // and outlive the server, the backend outlive it too.
  explicit Server(Backend& backend);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  os::WindowHandle window() const { return window_; }
  // The attached program's window; 0 while none is attached.
  os::WindowHandle client() const { return client_; }
  bool loggedIn() const { return loggedIn_; }

  // ---- attachment ----
  void SetAttachMode(AttachMode mode) { attachMode_ = mode; }
  void SetAuthorisationDelay(uint32_t ms) { authorisationDelayMs_ = ms; }
  // Whether command texts are taken (copy-data result 1) or refused (0).
  void SetTakesCommands(bool takes) { takesCommands_ = takes; }
  // Tells every window that the API is available, as a client does once
  // it has started: programs that looked for it discover it again.
  void AnnounceAvailable();

  // ---- the account ----
  void SetCurrentUser(const std::string& handle) { currentUser_ = handle; }
  void SetVersion(const std::string& version) { version_ = version; }
  void SetRinger(const std::string& device) { ringer_ = device; }
  void SetUserStatus(const std::string& word);  // notifies USERSTATUS
  void SetConnStatus(const std::string& word);  // notifies CONNSTATUS
  const std::string& userStatus() const { return userStatus_; }
  const std::string& connStatus() const { return connStatus_; }
  const std::string& audioIn() const { return audioIn_; }
  const std::string& audioOut() const { return audioOut_; }
  // The user logs out: LOGGEDOUT is told and the program detached; a
  // discovery is then answered "not available".
  void LogOut();
  // The user logs in again: the API becomes available again.
  void LogIn();

  // ---- contacts ----
  // Adds (or, for a handle present, updates) a contact; notifies the
  // buddy status, then the name and status that are set. The reference
  // holds until the next contact is added or removed.
  Contact& AddContact(const std::string& handle, const std::string& fullName = "",
                      const std::string& onlineStatus = "OFFLINE");
  // The contact leaves the list (buddy status 1).
  void RemoveContact(const std::string& handle);
  void SetContactStatus(const std::string& handle, const std::string& word);
  void SetContactFullName(const std::string& handle, const std::string& name);
  void SetContactDisplayName(const std::string& handle, const std::string& name);
  // Profile properties are not notified; the program asks for them.
  void SetContactProperty(const std::string& handle, const std::string& property, const std::string& value);
  Contact* FindContact(const std::string& handle);
  const std::vector<Contact>& contacts() const { return contacts_; }

  // ---- voicemails ----
  // A voicemail left while the program runs: TYPE INCOMING, then its status.
  int32_t AddVoicemail(const std::string& partnerHandle, const std::string& partnerDispname = "",
                       int duration = 10, const std::string& status = "UNPLAYED");
  void SetVoicemailStatus(int32_t id, const std::string& word);
  void DeleteVoicemail(int32_t id);  // STATUS DELETING, then gone
  Voicemail* FindVoicemail(int32_t id);
  const std::vector<Voicemail>& voicemails() const { return voicemails_; }

  // ---- calls ----
  // Takes a call into the account with a new id, which it returns; nothing
  // is told until its status is set.
  int32_t AddCall(Call call);
  // Any status word, notified.
  void SetCallStatus(int32_t id, const std::string& word);
  Call* FindCall(int32_t id);
  const std::vector<Call>& calls() const { return calls_; }

  // ---- scripting ----
  // Sends any text to the attached program, as a notification.
  void Notify(const std::string& text) { Send(text); }
  // Commands beginning with `prefix` are taken but not answered.
  void SetSilentFor(const std::string& prefix, bool silent = true) { silent_[prefix] = silent; }
  // Commands beginning with `prefix` get exactly these texts instead of
  // the account's own answer.
  void SetAnswerFor(const std::string& prefix, std::vector<std::string> texts) { answers_[prefix] = std::move(texts); }
  void ClearScripts();
  // Runs after each command has been answered (the command text given).
  void OnCommand(std::function<void(const std::string&)> hook) { onCommand_ = std::move(hook); }
  // Runs `work` once, `ms` from now, unless the server goes first.
  void After(uint32_t ms, std::function<void()> work);

  // ---- the log ----
  const std::vector<LogEntry>& log() const { return log_; }
  // The command texts received, in order.
  std::vector<std::string> Commands() const;
  // The texts sent, in order.
  std::vector<std::string> Sent() const;
  void ClearLog() { log_.clear(); }
  // Told each entry as it is logged; with `keep` false the log itself
  // stays empty (a program that runs for days prints instead).
  void OnLog(std::function<void(const LogEntry&)> hook, bool keep = true) {
    onLog_ = std::move(hook);
    keepLog_ = keep;
  }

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
  std::vector<std::string> Done(const std::string& error);
  void Send(const std::string& text);
  void Log(LogEntry::Kind kind, const std::string& text);
  int32_t NextId() { return nextId_++; }

  Backend& backend_;
  os::WindowHandle window_ = 0;
  os::WindowHandle client_ = 0;
  uint32_t discoverMessage_ = 0;
  uint32_t attachMessage_ = 0;
  AttachMode attachMode_ = AttachMode::kSuccess;
  uint32_t authorisationDelayMs_ = 1000;
  bool takesCommands_ = true;
  bool loggedIn_ = true;
  int protocol_ = 1;
  // While a command is answered: the tag its first answer carries, and
  // whether that answer was sent yet.
  std::string tag_;
  bool tagPending_ = false;

  std::string currentUser_ = "kt6100.user";
  std::string version_ = "2.5.0.130";
  std::string ringer_ = "Speakers";
  std::string audioIn_ = "Microphone";
  std::string audioOut_ = "Speakers";
  std::string userStatus_ = "ONLINE";
  std::string connStatus_ = "ONLINE";
  bool autoAway_ = true;

  std::vector<Contact> contacts_;
  std::vector<Voicemail> voicemails_;
  std::vector<Call> calls_;
  int32_t nextId_ = 1001;

  std::map<std::string, bool> silent_;
  std::map<std::string, std::vector<std::string>> answers_;
  std::function<void(const std::string&)> onCommand_;
  std::function<void(const LogEntry&)> onLog_;
  bool keepLog_ = true;
  std::vector<LogEntry> log_;
  std::vector<os::TimerId> timers_;
};

}  // namespace skype_server
