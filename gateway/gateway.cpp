#include "gateway/gateway.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace gateway {
namespace {

std::string CommandLine(const Settings& s) {
  std::string line = QuoteWord(s.program) + " -f " + QuoteWord(s.folder);
  // An address of the IPv4 family keeps baresip to that family.
  const std::string& listen = s.baresip.listen;
  if (!listen.empty() && listen.find('[') == std::string::npos && listen.find('.') != std::string::npos)
    line += " -4";
  return line;
}

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return true;
}

bool WriteFile(const std::string& path, const std::string& text, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

// Short enough for the log.
std::string Shorter(const std::string& text) {
  constexpr size_t kMax = 400;
  std::string out = text.size() > kMax ? text.substr(0, kMax) + "..." : text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return out;
}

}  // namespace

std::string DefaultFolder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
    return std::string(xdg) + "/kt6100-sip";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.config/kt6100-sip";
}

Gateway::Gateway(Settings settings, Launcher& launcher, std::function<void(const std::string&)> print)
    : settings_(std::move(settings)),
      print_(std::move(print)),
      ctrl_(settings_.baresip.ctrlPort),
      phone_(ctrl_, settings_.phone),
      baresip_(ctrl_, launcher, CommandLine(settings_), [this](std::string& error) {
        // The first start uses what Start prepared.
        return std::exchange(prepared_, false) || Prepare(error);
      }) {
  ctrl_.onEvent = [this](const CtrlEvent& event) { phone_.OnEvent(event); };
  ctrl_.onTraffic = [this](bool sent, const std::string& json) {
    const std::string head = sent ? "sip> " : "sip< ";
    // The media events (SDP, RTP) and the heartbeat say nothing the log needs.
    if ((!sent && json.find("\"class\":\"other\"") != std::string::npos) ||
        json.find("\"token\":\"ping") != std::string::npos)
      return Trace(head + json);
    Print(head + Shorter(json), head + json);
  };
  baresip_.onUp = [this] { phone_.BaresipUp(); };
  baresip_.onDown = [this] { phone_.BaresipDown(); };
  baresip_.onNotice = [this](const std::string& line) { Print("= " + line); };
  phone_.onNotice = [this](const std::string& line) { Print("= " + line); };
  server().OnLog(
      [this](const skype_server::LogEntry& e) {
        switch (e.kind) {
          case skype_server::LogEntry::kCommand: Print("<- " + Shorter(e.text), "<- " + e.text); break;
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
  if (print_) print_(line);
  Trace(whole.empty() ? line : whole);
}

void Gateway::Trace(const std::string& line) {
  if (!trace_) return;
  // One line each: a raw line end would start another.
  std::string one = line;
  for (char& c : one)
    if (c == '\n' || c == '\r') c = ' ';
  *trace_ << one << '\n';
  trace_->flush();
}

bool Gateway::Start(std::string& error) {
  if (!settings_.trace.empty()) {
    trace_ = std::make_unique<std::ofstream>(settings_.trace, std::ios::trunc);
    if (!*trace_) {
      error = "cannot write " + settings_.trace;
      return false;
    }
  }
  if (!Prepare(error)) return false;
  prepared_ = true;
  baresip_.Start();
  server().AnnounceAvailable();
  return true;
}

void Gateway::Stop() {
  baresip_.Stop();
  phone_.BaresipDown();
}

bool Gateway::Prepare(std::string& error) {
  namespace fs = std::filesystem;
  const std::string& dir = settings_.folder;
  std::error_code ec;
  const bool made = fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) {
    error = "cannot make the folder " + dir;
    return false;
  }
  // The account's password lives here: a folder made here is the user's alone.
  if (made) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (!WriteFile(dir + "/config", BaresipConfig(settings_.baresip), error)) return false;
  std::string accounts, contacts;
  if (!ReadFile(dir + "/accounts", accounts)) {
    accounts = kAccountsTemplate;
    if (!WriteFile(dir + "/accounts", accounts, error)) return false;
    Print("= wrote " + dir + "/accounts: put your SIP account there");
  }
  if (!ReadFile(dir + "/contacts", contacts)) {
    contacts = kContactsTemplate;
    if (!WriteFile(dir + "/contacts", contacts, error)) return false;
  }
  SipAccount account;
  const bool hasAccount = ReadAccount(accounts, account);
  if (!hasAccount) Print("= no SIP account in " + dir + "/accounts: the phone shows offline");
  else if (!account.answerMode.empty() && account.answerMode != "manual")
    Print("= the account answers by itself (answermode=" + account.answerMode +
          "): the handsets will not ring; set answermode=manual");
  phone_.SetAccount(hasAccount ? &account : nullptr, ReadContacts(contacts));
  return true;
}

}  // namespace gateway
