/*
 * Runs the gateway: prepares the configuration folder and its files, starts baresip through
 * Baresip, and logs everything that passes. The constructor wires the control client's events into
 * registration reports and the phone, and sends its traffic and the server's log entries through
 * Print. Print masks passwords, dialled numbers and keypad tones for the print callback, and hides
 * only passwords in the trace file. Start opens the trace and runs Prepare once, leaving the
 * outcome in prepared_ or failure_. The first call of Baresip's preparation callback then uses
 * that outcome instead of preparing again; later calls run Prepare afresh.
 */
#include "gateway/gateway.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "os/notifications.h"
#include "os/platform.h"

namespace gateway {
namespace {

std::string CommandLine(const Settings& s) {
  // The program and the folder are quoted with QuoteWord, and the folder is passed with -f.
  std::string line = QuoteWord(s.program) + " -f " + QuoteWord(s.folder);
  // An address of the IPv4 family keeps baresip to that family.
  const std::string& listen = s.baresip.listen;
  if (!listen.empty() && listen.find('[') == std::string::npos && listen.find('.') != std::string::npos)
    line += " -4";
  return line;
}

// A host of a SIP address without its port, as a certificate names it.
std::string HostName(const std::string& host) {
  // "[2001:db8::1]:5061" gives "2001:db8::1" and "host:5061" gives "host"; a '[' without ']' gives
  // an empty name.
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    return close == std::string::npos ? std::string() : host.substr(1, close - 1);
  }
  return host.substr(0, host.find(':'));
}

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  // Fails only when the file cannot be opened; an empty file reads as empty text.
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return true;
}

// Written for the user alone: the rights go before the text.
bool WriteFile(const std::string& path, const std::string& text, std::string& error) {
  // Opening the stream creates the file, so its rights are set before any text goes in; an error
  // from setting the rights is ignored.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  out << text;
  out.close();
  // A failure to write or to flush shows only after close.
  if (!out) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

// A desktop notice, where the desktop shows them.
void Notify(const std::string& summary, const std::string& body) {
  // Only when the OS layer is installed and offers notifications.
  if (os::Installed() && os::Current().notifications != nullptr)
    os::notifications().Show(summary, body, os::NoticeKind::kMessage);
}

// Short enough for the log.
std::string Shorter(const std::string& text) {
  constexpr size_t kMax = 400;
  // Cut to 400 bytes plus "...", with control bytes turned into spaces so that one entry stays one
  // line.
  std::string out = text.size() > kMax ? text.substr(0, kMax) + "..." : text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return out;
}

// Hides the string value of "key" in a JSON text.
void MaskJsonValue(std::string& json, std::string_view key) {
  // Matches only a string value written with no space around the colon, such as "params":"...".
  const std::string head = "\"" + std::string(key) + "\":\"";
  for (size_t at = json.find(head); at != std::string::npos; at = json.find(head, at + 1)) {
    size_t i = at + head.size();
    for (; i < json.size() && json[i] != '"'; ++i) {
      // An escaped character is masked together with its backslash, so an escaped quote does not
      // end the value early.
      if (json[i] == '\\' && i + 1 < json.size()) json[i++] = '*';
      json[i] = '*';
    }
  }
}

// The account's password, as it goes to baresip with the account.
std::string HidePassword(std::string line) {
  constexpr std::string_view kKey = "auth_pass=";
  // The password runs until ';', a quote, a backslash, a space, a tab or '>'; for example
  // "auth_pass=secret;x" becomes "auth_pass=******;x".
  for (size_t at = line.find(kKey); at != std::string::npos; at = line.find(kKey, at + 1))
    for (size_t i = at + kKey.size(); i < line.size() && std::string_view(";\"\\ \t>").find(line[i]) == std::string_view::npos; ++i)
      line[i] = '*';
  return line;
}

// Telephone keys typed in a call: PINs, card numbers.
void MaskTones(std::string& line) {
  // The API's "DTMF <key>".
  for (size_t at = line.find("DTMF "); at != std::string::npos; at = line.find("DTMF ", at + 1))
    for (size_t i = at + 5; i < line.size() && line[i] != ' '; ++i) line[i] = '*';
  // baresip's sndcode, and the far end's keys.
  if (line.find("\"sndcode\"") != std::string::npos) MaskJsonValue(line, "params");
  // Events reporting the far end's keys carry them in "param".
  if (line.find("\"CALL_DTMF_") != std::string::npos) MaskJsonValue(line, "param");
}

// dialled_ keeps at most this many entries, dropping the oldest first.
constexpr size_t kMaxDialled = 16;

}  // namespace

std::string DefaultFolder() {
  // XDG_CONFIG_HOME is used only when it is an absolute path; without HOME the folder falls back
  // to ./.config/kt6100-sip.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
    return std::string(xdg) + "/kt6100-sip";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.config/kt6100-sip";
}

Gateway::Gateway(Settings settings, Launcher& launcher, std::function<void(const std::string&)> print)
    : settings_(std::move(settings)),
      launcher_(launcher),
      print_(std::move(print)),
      ctrl_(settings_.baresip.ctrlPort),
      phone_(ctrl_, settings_.phone),
      baresip_(ctrl_, launcher, CommandLine(settings_), [this](std::string& error) {
        // The first start uses what Start prepared, or found.
        if (std::exchange(prepared_, false)) return Baresip::Prepared::kReady;
        // failure_ is emptied on use, so only the first start reports the failure that Start
        // found; later starts try Prepare again.
        if (!failure_.empty()) {
          error = std::exchange(failure_, {});
          return Baresip::Prepared::kNever;
        }
        return Prepare(error);
      }) {
  ctrl_.onEvent = [this](const CtrlEvent& event) {
    // Registration events go to the phone too, after being reported.
    if (event.klass == "register") Registration(event);
    phone_.OnEvent(event);
  };
  ctrl_.onTraffic = [this](bool sent, const std::string& json) {
    const std::string head = sent ? "sip> " : "sip< ";
    // The media events (SDP, RTP) and the heartbeat say nothing the log needs.
    if ((!sent && json.find("\"class\":\"other\"") != std::string::npos) ||
        json.find("\"token\":\"ping") != std::string::npos)
      return Trace(head + json);
    Print(head + Shorter(json), head + json);
  };
  baresip_.onUp = [this] { BaresipUp(); };
  baresip_.onDown = [this] { phone_.BaresipDown(); };
  baresip_.onNotice = [this](const std::string& line) { Print("= " + line); };
  phone_.onNotice = [this](const std::string& line) { Print("= " + line); };
  server().OnLog(
      [this](const skype_server::LogEntry& e) {
        switch (e.kind) {
          case skype_server::LogEntry::kCommand:
            // Remembered before printing, so the number in a CALL is masked in its own log line.
            Remember(e.text);
            Print("<- " + Shorter(e.text), "<- " + e.text);
            break;
          case skype_server::LogEntry::kReply: Print("-> " + Shorter(e.text), "-> " + e.text); break;
          case skype_server::LogEntry::kRefused: Print("<- " + Shorter(e.text) + "   [not taken]"); break;
          case skype_server::LogEntry::kDiscover: Print("<- [discover]"); break;
          case skype_server::LogEntry::kAttach: Print("-> [attach " + e.text + "]"); break;
        }
      },
      false);
}

Gateway::~Gateway() = default;

void Gateway::Print(const std::string& line, const std::string& whole) {
  // The print callback gets the line with the password hidden and the numbers and tones masked;
  // the trace gets the whole text with only the password hidden.
  if (print_) print_(Masked(HidePassword(line)));
  Trace(HidePassword(whole.empty() ? line : whole));
}

void Gateway::BaresipUp() {
  if (!account_.empty()) {
    // Sent as part of baresip's setup; a response lost with the connection is not reported.
    ctrl_.SendSetUp({{"uanew", account_, [this](const CtrlResponse& r) {
                        if (!r.ok && !r.lost) Print("= baresip did not take the account: " + Shorter(r.data));
                      }}});
  }
  phone_.BaresipUp();
}

void Gateway::Registration(const CtrlEvent& event) {
  if (event.type == "REGISTER_FAIL") {
    // A repeated failure with the same reason is not reported again.
    if (event.param == refused_) return;
    refused_ = event.param.empty() ? "no reason given" : event.param;
    const std::string why = ExplainRegistration(refused_, domain_);
    Print("= registration at " + domain_ + " refused: " + Shorter(refused_) + ": " + why);
    Notify("SIP registration failed", refused_ + ": " + why);
  } else if (event.type == "REGISTER_OK") {
    // A success is reported only after a failure, as a recovery.
    if (refused_.empty()) return;
    refused_.clear();
    Print("= registered at " + domain_ + " again");
    Notify("SIP registration", "registered at " + domain_ + " again");
  }
}

void Gateway::Remember(const std::string& command) {
  // "CALL <targets>" places a call: to numbers or names, comma-separated.
  // The numbers are hidden from then on.
  if (command.rfind("CALL ", 0) != 0) return;
  const std::string targets = command.substr(5);
  // A target list containing a space is not taken as a call, and nothing is remembered.
  if (targets.empty() || targets.find(' ') != std::string::npos) return;
  size_t start = 0;
  // The <= also visits an empty piece after a trailing comma, which is then skipped.
  while (start <= targets.size()) {
    const size_t comma = std::min(targets.find(',', start), targets.size());
    const std::string target = targets.substr(start, comma - start);
    std::string number;
    if (!IsTelephoneNumber(target, number)) number.clear();
    // For a target that IsTelephoneNumber accepts, both the target as typed and the number it
    // gives are hidden; other targets hide nothing.
    for (const std::string& hidden : {number.empty() ? number : target, number}) {
      if (hidden.empty() || std::find(dialled_.begin(), dialled_.end(), hidden) != dialled_.end()) continue;
      dialled_.push_back(hidden);
      if (dialled_.size() > kMaxDialled) dialled_.erase(dialled_.begin());
    }
    start = comma + 1;
  }
}

std::string Gateway::Masked(std::string line) {
  MaskTones(line);
  for (const std::string& hidden : dialled_)
    for (size_t at = line.find(hidden); at != std::string::npos; at = line.find(hidden, at + hidden.size()))
      line.replace(at, hidden.size(), std::string(hidden.size(), '*'));
  return line;
}

void Gateway::Trace(const std::string& line) {
  if (!trace_) return;
  // One line each: a raw line end would start another.
  std::string one = line;
  for (char& c : one)
    if (c == '\n' || c == '\r') c = ' ';
  *trace_ << one << '\n';
  // Flushed at every line, so the trace is current even if the process stops abruptly.
  trace_->flush();
}

bool Gateway::Start(std::string& error) {
  if (!settings_.trace.empty()) {
    // Numbers and tones go in there in clear: it is the user's alone.
    std::error_code ec;
    // Checked before the stream creates the file, so that only a file that already existed is
    // reported by MakePrivate.
    const bool existed = std::filesystem::exists(settings_.trace, ec);
    trace_ = std::make_unique<std::ofstream>(settings_.trace, std::ios::trunc);
    if (!*trace_) {
      error = "cannot write " + settings_.trace;
      return false;
    }
    // A device or a pipe named as the trace keeps its rights.
    if (std::filesystem::is_regular_file(settings_.trace, ec)) {
      if (existed) MakePrivate(settings_.trace, false);
      // A new file gets 0600 as well.
      std::filesystem::permissions(settings_.trace,
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::replace, ec);
    }
  }
  switch (Prepare(error)) {
    case Baresip::Prepared::kReady: prepared_ = true; break;
    // Only a folder that cannot be made stops the start; a program that cannot run is handed to
    // Baresip's first start through failure_.
    case Baresip::Prepared::kLater: return false;
    case Baresip::Prepared::kNever: failure_ = error; break;
  }
  baresip_.Start();
  server().AnnounceAvailable();
  return true;
}

void Gateway::Stop() {
  baresip_.Stop();
  // The phone is told directly; Stop does not rely on onDown to do it.
  phone_.BaresipDown();
}

void Gateway::MakePrivate(const std::string& path, bool folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::perms now = fs::status(path, ec).permissions();
  if (ec || now == fs::perms::unknown) return;
  const fs::perms others = fs::perms::group_all | fs::perms::others_all;
  // Nothing is done, or said, when group and others have no rights already.
  if ((now & others) == fs::perms::none) return;
  // A folder becomes 0700; a file keeps its owner bits plus read and write, so 0644 becomes 0600
  // and 0755 becomes 0700.
  const fs::perms mine = folder ? fs::perms::owner_all : (now & fs::perms::owner_all) | fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(path, mine, fs::perm_options::replace, ec);
  char modes[32];
  std::snprintf(modes, sizeof modes, "%03o, now %03o", static_cast<unsigned>(now) & 0777u,
                static_cast<unsigned>(mine) & 0777u);
  Print("= " + path + " was open to others (mode " + modes + (ec ? " failed: " + ec.message() : std::string()) +
        "): the account's password is the user's alone");
}

Baresip::Prepared Gateway::Prepare(std::string& error) {
  namespace fs = std::filesystem;
  const std::string& dir = settings_.folder;
  std::error_code ec;
  // A folder created just now gets 0700 below; one that already existed is only tightened.
  const bool made = fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) {
    error = "cannot make the folder " + dir;
    return Baresip::Prepared::kLater;
  }
  // The account's password lives here: the folder is the user's alone.
  if (made) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  else MakePrivate(dir, true);
  std::string accounts, contacts;
  if (!ReadFile(dir + "/accounts", accounts)) {
    accounts = kAccountsTemplate;
    // A missing accounts file is written from the template, and the user is told to fill it in.
    if (!WriteFile(dir + "/accounts", accounts, error)) return Baresip::Prepared::kLater;
    Print("= wrote " + dir + "/accounts: put your SIP account there");
  } else {
    MakePrivate(dir + "/accounts", false);
  }
  if (!ReadFile(dir + "/contacts", contacts)) {
    contacts = kContactsTemplate;
    if (!WriteFile(dir + "/contacts", contacts, error)) return Baresip::Prepared::kLater;
  } else {
    MakePrivate(dir + "/contacts", false);
  }
  SipAccount account;
  const bool hasAccount = ReadAccount(accounts, account);
  account_ = hasAccount ? account.line : std::string();
  domain_ = hasAccount ? account.uri.host : std::string();
  // One account serves the handsets: the first.
  const size_t count = CountAccounts(accounts);
  const std::string note = count > 1 ? "= " + dir + "/accounts holds " + std::to_string(count) +
                                           " accounts: the first, " + account.aor + ", is used; the others are ignored"
                                     : std::string();
  // Printed only when the note changes, so repeated starts do not repeat it.
  if (!note.empty() && note != accountsNote_) Print(note);
  accountsNote_ = note;
  if (!hasAccount) Print("= no SIP account in " + dir + "/accounts: the phone shows offline");
  else if (!account.answerMode.empty() && account.answerMode != "manual")
    Print("= the account answers by itself (answermode=" + account.answerMode +
          "): the handsets will not ring; set answermode=manual");
  phone_.SetAccount(hasAccount ? &account : nullptr, ReadContacts(contacts));
  // Set first: the handsets browse the book even while baresip cannot run.
  if (!Runnable(settings_.program, error)) {
    Notify("kt6100-sip cannot start baresip", error);
    return Baresip::Prepared::kNever;
  }
  // A port of its own at each start, unless one was named.
  const uint16_t port = settings_.baresip.ctrlPort != 0 ? settings_.baresip.ctrlPort : launcher_.FreePort();
  if (port == 0) {
    error = "no free port on 127.0.0.1 for baresip's control";
    return Baresip::Prepared::kLater;
  }
  ctrl_.SetPort(port);
  BaresipSettings baresip = settings_.baresip;
  baresip.ctrlPort = port;
  // DTLS-SRTP is switched on only for an account whose media encryption names it.
  baresip.dtlsSrtp = hasAccount && account.mediaEnc == "dtls_srtp";
  // The provider's TLS certificate must name the account's domain.
  launcher_.SetTlsHost(hasAccount ? HostName(account.uri.host) : std::string());
  // config is rewritten at each preparation from the settings with the chosen port.
  if (!WriteFile(dir + "/config", BaresipConfig(baresip), error)) return Baresip::Prepared::kLater;
  // baresip's own output, anew for each run (it names numbers and tones).
  if (!WriteFile(dir + "/" + kBaresipOutput, "", error)) return Baresip::Prepared::kLater;
  return Baresip::Prepared::kReady;
}

}  // namespace gateway
