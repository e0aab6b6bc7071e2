// The SIP account behind the Skype API: the backend of the Skype server
// that carries kt6100's calls, tones, sound devices and voicemail over
// baresip's control port, and tells kt6100 what baresip reports.
//
// - Calls: each baresip call (named by its SIP Call-ID) has a small Skype
//   call number. An incoming call rings as INCOMING_PSTN when the caller's
//   user part is a telephone number, else as INCOMING_P2P with the caller's
//   address and display name; a contact of the address book shows as that
//   contact. The statuses follow baresip's events.
// - baresip acts on its "current call": every command for a call first
//   makes that call current (callfind), and one such pair runs at a time,
//   so that nothing comes between them.
// - A held call becomes live only when kt6100 resumes it. baresip resumes
//   a held call by itself whenever another call closes; a call hung up
//   from here goes in one piece with a re-INVITE for each held call ahead
//   of it and a hold behind it, so that baresip's resume only waits behind
//   that re-INVITE and is overtaken by the hold: nothing but holds reach
//   the wire. A close baresip tells by itself (the far end hung up, a
//   call failed) is followed by a hold of every held call at once.
// - Contacts from the address book, numbers as SkypeOut entries, with the
//   presence baresip learns; the connection status from the account's
//   registration; DND turns incoming calls away as busy.
// - Message waiting shows as one voicemail (unplayed while new messages
//   wait); playing it calls the mailbox, and the keys kt6100 sends for
//   that voicemail go to the mailbox as tones (its PIN, its menu).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gateway/ctrl_client.h"
#include "gateway/sip_files.h"
#include "skype_server/skype_server.h"

namespace gateway {

struct PhoneOptions {
  // The mailbox to call for voicemail; empty: the one message waiting names.
  std::string mailbox;
  // The ALSA device (as baresip's alsa driver takes it) of a sound device
  // name kt6100 chose; empty when there is none of that name.
  std::function<std::string(const std::string& name, bool input)> alsaDevice;
  // How often the contacts' presence is read while baresip runs.
  uint32_t presenceEveryMs = 20000;
  std::string version = "kt6100-sip";
};

class SipPhone : private skype_server::Backend {
 public:
  SipPhone(CtrlClient& ctrl, PhoneOptions options);
  ~SipPhone() override;
  SipPhone(const SipPhone&) = delete;
  SipPhone& operator=(const SipPhone&) = delete;

  skype_server::Server& server() { return server_; }

  // The account and address book as baresip's files give them; no
  // account: nothing can be called and the phone shows offline.
  void SetAccount(const SipAccount* account, const std::vector<SipContact>& contacts);

  // baresip's control port is up; baresip has gone (every call it had
  // has ended).
  void BaresipUp();
  void BaresipDown();
  void OnEvent(const CtrlEvent& event);

  // What happens that the log should show.
  std::function<void(const std::string& line)> onNotice;

 private:
  struct SipCall {
    int32_t skypeId = 0;    // 0: the voicemail box, no Skype call
    std::string sipId;      // empty until baresip names an outgoing call
    std::string address;    // what was dialled, for an outgoing call
    bool incoming = false;
    bool established = false;
    bool answering = false;     // this side asked baresip to answer it
    bool finishing = false;     // this side asked for the end
    // On hold by kt6100 (or by baresip answering another call), and not
    // resumed by kt6100 since: it stays held, whatever baresip does.
    bool held = false;
    // Hung up from here with the held calls shielded: its close needs no
    // hold behind it.
    bool shielded = false;
    std::string endStatus;      // the status it ends with then
    int32_t voicemailId = 0;    // the voicemail played on this call
  };

  // ---- the API's requests ----
  std::string AnswerCall(const skype_server::Call& call) override;
  std::string ResumeCall(const skype_server::Call& call) override;
  std::string HoldCall(const skype_server::Call& call) override;
  std::string FinishCall(const skype_server::Call& call) override;
  std::string SendDtmf(const skype_server::Call& call, char tone) override;
  std::string PlaceCall(const std::string& target) override;
  std::string StartPlayback(const skype_server::Voicemail& voicemail) override;
  std::string StopPlayback(const skype_server::Voicemail& voicemail) override;
  std::string SendVoicemailDtmf(const skype_server::Voicemail& voicemail, char tone) override;
  void AudioDevice(bool input, const std::string& name) override;

  // ---- baresip's events ----
  void Incoming(const CtrlEvent& event);
  void Ringing(SipCall& call);
  void Established(SipCall& call);
  void Closed(const std::string& sipId, const std::string& reason);
  void End(SipCall call, const std::string& status, const std::string& reason);
  void Registration(const std::string& type);
  void MessageWaiting(const std::string& body);
  void Presence(const std::string& listing);

  // ---- commands to baresip ----
  // One job at a time touches baresip's current call; `finish` ends it.
  using Job = std::function<void(std::function<void()> finish)>;
  void Queue(Job job);
  void RunNext();
  // A command for one call: made current first, then the command.
  void ForCall(const std::string& sipId, const std::string& command, const std::string& params,
               std::function<void(const CtrlResponse&)> done = {});
  void Dial(const std::string& address, int32_t skypeId, int32_t voicemailId);
  void Dialled(const std::string& address, const CtrlResponse& callstat);
  void Hangup(SipCall& call);
  // Hangs up the call of `sipId` with every other held call shielded
  // from baresip's resume; `done` gets the hangup's answer.
  void HangupHolding(const std::string& sipId, std::function<void(const CtrlResponse&)> done);
  // Puts back on hold, at baresip, every call held here.
  void Rehold();
  // baresip's calls as it lists them at (re)connection: a call that rang
  // while nobody listened is offered, any other the phone does not know
  // is ended.
  void Reconcile();
  void Inspect(const std::string& line);
  void Found(const std::string& callstat);
  void ApplyAudio(bool in, bool out);
  void Notice(const std::string& line);

  // The address to call for a target the handset sent; empty when it
  // cannot be one.
  std::string AddressFor(const std::string& target) const;
  // The contact's handle for an address, or empty.
  std::string ContactFor(const SipUri& uri) const;

  SipCall* BySip(const std::string& sipId);
  SipCall* BySkype(int32_t skypeId);
  SipCall* Undialled(const std::string& address);

  CtrlClient& ctrl_;
  const PhoneOptions options_;
  skype_server::Server server_;
  bool hasAccount_ = false;
  SipAccount account_;
  std::vector<SipContact> contacts_;
  bool up_ = false;

  std::vector<SipCall> calls_;
  std::deque<Job> jobs_;
  bool jobRunning_ = false;
  // Each job's finish works once, and not for a job of an earlier run.
  uint64_t jobGeneration_ = 0;

  std::string audioIn_, audioOut_;  // ALSA devices chosen, applied at each start
  std::string mailbox_;             // from message waiting
  int32_t voicemailId_ = 0;         // the mailbox's voicemail entry
  os::TimerId presenceTimer_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace gateway
