// kt6100-sip: a Skype client as far as kt6100 can tell, whose calls are
// SIP calls carried by baresip. It owns the Skype API window on the
// session bus (skype_server), the SIP account behind it (SipPhone), and
// baresip as its child on the loopback control port (Baresip).
//
// baresip's files live in the gateway's configuration folder: the user's
// account in "accounts" and the address book in "contacts", both kept as
// the user wrote them, and "config", written anew at each start.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "gateway/baresip.h"
#include "gateway/ctrl_client.h"
#include "gateway/sip_files.h"
#include "gateway/sip_phone.h"

namespace gateway {

struct Settings {
  std::string folder;            // the configuration folder
  std::string trace;             // a file that gets the whole log, unshortened; empty: none
  std::string program = "baresip";
  BaresipSettings baresip;
  PhoneOptions phone;
};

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
  // cannot be made.
  bool Start(std::string& error);
  // Every call ends, baresip quits.
  void Stop();

  skype_server::Server& server() { return phone_.server(); }
  SipPhone& phone() { return phone_; }
  Baresip& baresip() { return baresip_; }

 private:
  bool Prepare(std::string& error);
  // A line for the log, and its whole text for the trace.
  void Print(const std::string& line, const std::string& whole = "");
  void Trace(const std::string& line);

  Settings settings_;
  std::function<void(const std::string&)> print_;
  std::unique_ptr<std::ofstream> trace_;
  bool prepared_ = false;
  CtrlClient ctrl_;
  SipPhone phone_;
  Baresip baresip_;
};

}  // namespace gateway
