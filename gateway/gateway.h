// kt6100-sip: a Skype client as far as kt6100 can tell, whose calls are
// SIP calls carried by baresip. It owns the Skype API window on the
// session bus (skype_server), the SIP account behind it (SipPhone), and
// baresip as its child on the loopback control port (Baresip).
//
// baresip's files live in the gateway's configuration folder: the user's
// account in "accounts" and the address book in "contacts", both kept as
// the user wrote them, and "config", written anew at each start. The
// account's password is in there: the folder is the user's alone (0700),
// its files and the trace too (0600), checked at every start.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gateway/baresip.h"
#include "gateway/ctrl_client.h"
#include "gateway/sip_files.h"
#include "gateway/sip_phone.h"

namespace gateway {

struct Settings {
  std::string folder;            // the configuration folder
  std::string trace;             // a file that gets the whole log, unshortened; empty: none
  std::string program = "baresip";
  BaresipSettings baresip;  // its ctrlPort 0: a free port chosen at each start
  PhoneOptions phone;
};

// The file in the folder that gets baresip's own output.
inline constexpr char kBaresipOutput[] = "baresip.log";

// $XDG_CONFIG_HOME/kt6100-sip, else ~/.config/kt6100-sip.
std::string DefaultFolder();

class Gateway {
 public:
  // `print` takes every line of the log: the Skype texts ("<- " taken,
  // "-> " sent), baresip's traffic ("sip> ", "sip< ") and what the
  // gateway does ("= ").
  Gateway(Settings settings, Launcher& launcher, std::function<void(const std::string&)> print);
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Makes the folder and its files, starts baresip and tells the session
  // that the API is available. False, with the reason, when the folder
  // cannot be made. A baresip that cannot start (not installed) is said
  // so, and the gateway runs on without it.
  bool Start(std::string& error);
  // Every call ends, baresip quits.
  void Stop();

  skype_server::Server& server() { return phone_.server(); }
  SipPhone& phone() { return phone_; }
  Baresip& baresip() { return baresip_; }

 private:
  Baresip::Prepared Prepare(std::string& error);
  // Takes group and other users' rights off a file or folder, and says so.
  void MakePrivate(const std::string& path, bool folder);
  // A line for the log, and its whole text for the trace. Dialled numbers
  // and keypad tones are masked in the line; the trace has them.
  void Print(const std::string& line, const std::string& whole = "");
  void Trace(const std::string& line);
  // The line as standard output may show it.
  std::string Masked(std::string line);
  void Remember(const std::string& skypeCommand);
  // baresip is up: it gets the account, then the phone goes on.
  void BaresipUp();
  // A registration's outcome: its reason told at each change.
  void Registration(const CtrlEvent& event);

  Settings settings_;
  Launcher& launcher_;
  std::function<void(const std::string&)> print_;
  std::unique_ptr<std::ofstream> trace_;
  bool prepared_ = false;
  std::string failure_;  // why baresip cannot start, found by Start
  std::string account_;  // the account's line for baresip; empty: none
  std::string domain_;   // the account's registrar
  std::string accountsNote_;  // what was said of the accounts file
  std::string refused_;  // the reason of the registration refused last; empty: none
  // What was dialled lately, hidden on standard output.
  std::vector<std::string> dialled_;
  CtrlClient ctrl_;
  SipPhone phone_;
  Baresip baresip_;
};

}  // namespace gateway
