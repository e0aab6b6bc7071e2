/*
 * Reads and writes the text that the gateway and baresip share: the account line, the address
 * book, baresip's generated configuration and message-waiting bodies. Files are cut into lines by
 * Lines and trimmed, lines starting with '#' skipped; SplitAddress picks out each line's address,
 * ParseSipUri checks it and splits it into user and host, and Parameter takes ";name=value"
 * settings from what follows. Parsing works on string_views into the caller's text and copies only
 * what it keeps. HandleOf turns a URI into a short handle, a bare number when the user part is
 * one.
 */
#include "gateway/sip_files.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace gateway {
namespace {

// The cast to unsigned char keeps bytes above 0x7F from reaching isspace as negative values.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Only s is lowered, so prefix must be given in lower case: "SIP:x" starts with "sip:", but
// nothing starts with "SIP:".
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// A final newline gives no empty last line; "a\n\nb" gives three lines, the middle one empty. A
// "\r" stays on its line until the caller's Trim.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A line's address: what stands inside <...>, or the line's first word
// when it has no brackets; and what follows it (its parameters).
bool SplitAddress(std::string_view line, std::string_view& before, std::string_view& address,
                  std::string_view& after) {
  // Example without brackets: "sip:a@b;regint=0" gives the address "sip:a@b" and after
  // ";regint=0".
  const size_t open = line.find('<');
  if (open == std::string_view::npos) {
    const size_t end = line.find_first_of(" \t;");
    before = {};
    address = line.substr(0, end);
    after = end == std::string_view::npos ? std::string_view{} : line.substr(end);
    return !address.empty();
  }
  const size_t close = line.find('>', open);
  // A '<' without a later '>' makes the line no address at all.
  if (close == std::string_view::npos) return false;
  before = line.substr(0, open);
  address = line.substr(open + 1, close - open - 1);
  after = line.substr(close + 1);
  return true;
}

// The value of ";name=value" among parameters, and whether it is there.
bool Parameter(std::string_view params, std::string_view name, std::string& value) {
  // Each pass skips to the next ';', so text before the first one is never a parameter. Example:
  // ";auth_pass=x;regint=0" asked for "regint" passes "auth_pass=x" and gives "0".
  while (!params.empty()) {
    const size_t semi = params.find(';');
    if (semi == std::string_view::npos) return false;
    params.remove_prefix(semi + 1);
    const size_t end = params.find(';');
    const std::string_view one = Trim(params.substr(0, end));
    const size_t equals = one.find('=');
    const std::string_view key = Trim(one.substr(0, equals));
    // Equal sizes and a prefix match together make a case-blind comparison; name must be lower
    // case.
    if (key.size() == name.size() && StartsWithNoCase(key, name)) {
      // A parameter without '=' is found, with an empty value.
      value = equals == std::string_view::npos ? "" : std::string(Trim(one.substr(equals + 1)));
      return true;
    }
  }
  return false;
}

bool Printable(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>') return false;
  return true;
}

}  // namespace

bool ParseSipUri(std::string_view text, SipUri& uri) {
  text = Trim(text);
  if (!text.empty() && text.front() == '<') {
    const size_t close = text.find('>');
    if (close == std::string_view::npos) return false;
    text = text.substr(1, close - 1);
  }
  // The scheme is matched case-blind; any other scheme is refused.
  if (StartsWithNoCase(text, "sip:")) text.remove_prefix(4);
  else if (StartsWithNoCase(text, "sips:")) text.remove_prefix(5);
  else return false;
  // URI parameters and headers are cut off before the split at '@'.
  text = text.substr(0, text.find_first_of(";?"));
  // The last '@' splits user from host, so an '@' inside the user part stays with the user.
  const size_t at = text.rfind('@');
  std::string_view user = at == std::string_view::npos ? std::string_view{} : text.substr(0, at);
  std::string_view host = at == std::string_view::npos ? text : text.substr(at + 1);
  if (host.empty() || !Printable(user) || !Printable(host) || host.find('@') != std::string_view::npos) return false;
  // Letters, digits, '.', '-', ':' and brackets only, so a port or an IPv6 literal stays in the
  // host.
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']')
      return false;
  uri.user = std::string(user);
  uri.host = std::string(host);
  return true;
}

// A leading '+' and the digits are kept, '-', '.' and brackets dropped, anything else refuses.
// Example: "+1-555-0100" gives "+15550100"; "12", "1 555" and "alice" are refused, the first for
// having under three digits.
bool IsTelephoneNumber(std::string_view user, std::string& number) {
  user = user.substr(0, user.find(';'));
  std::string digits;
  size_t i = 0;
  if (!user.empty() && user[0] == '+') {
    digits += '+';
    i = 1;
  }
  size_t count = 0;
  for (; i < user.size(); ++i) {
    const char c = user[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      ++count;
    } else if (c != '-' && c != '.' && c != '(' && c != ')') {
      return false;
    }
  }
  if (count < 3) return false;
  number = digits;
  return true;
}

std::string HandleOf(const SipUri& uri) {
  std::string number;
  if (IsTelephoneNumber(uri.user, number)) return number;
  return uri.user.empty() ? uri.host : uri.user + "@" + uri.host;
}

bool ReadAccount(std::string_view accountsFile, SipAccount& account) {
  // The first line that yields a SIP URI is the account; later lines are never read.
  for (std::string_view line : Lines(accountsFile)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    std::string_view before, address, after;
    if (!SplitAddress(line, before, address, after)) continue;
    SipUri uri;
    if (!ParseSipUri(address, uri)) continue;
    // Reset first, so no field of an earlier call remains.
    account = SipAccount{};
    account.line = std::string(line);
    // The address of record is the address without its own ";" parameters.
    account.aor = std::string(address.substr(0, address.find(';')));
    account.uri = uri;
    std::string value;
    // Any nonzero regint counts as registering: "regint=0" gives false, while an absent regint
    // leaves the default.
    if (Parameter(after, "regint", value)) account.registers = std::atoi(value.c_str()) != 0;
    if (Parameter(after, "answermode", value)) account.answerMode = value;
    if (Parameter(after, "mediaenc", value)) account.mediaEnc = value;
    return true;
  }
  return false;
}

size_t CountAccounts(std::string_view accountsFile) {
  size_t count = 0;
  for (std::string_view line : Lines(accountsFile)) {
    SipAccount account;
    // Each line is passed alone, so it counts when it alone makes an account.
    if (ReadAccount(line, account)) ++count;
  }
  return count;
}

std::string ExplainRegistration(std::string_view reason, std::string_view host) {
  const std::string h(host);
  const auto has = [&](std::string_view part) { return reason.find(part) != std::string_view::npos; };
  // Status codes are tested as prefixes, and in this order: 408 is told apart before the general
  // 4xx to 6xx case below.
  if (reason.rfind("401", 0) == 0 || reason.rfind("407", 0) == 0)
    return "wrong user name or password: check auth_user and auth_pass in accounts";
  if (reason.rfind("403", 0) == 0)
    return "the provider refuses this account: check the user name, the password and that the account is active";
  if (reason.rfind("404", 0) == 0) return "the provider does not know this account: check the address in accounts";
  if (reason.rfind("408", 0) == 0 || has("timed out"))
    return "no answer from " + h + ": check the domain (and port) in accounts and the network";
  // Reasons without a status code are recognised by words of the network error's text.
  if (has("unreachable") || has("No such file") || has("not known") || has("No address") ||
      has("Destination address") || has("Connection refused"))
    return "cannot reach " + h + " (its name does not resolve, or nothing answers there): check the domain in "
           "accounts and the network";
  // Example: "486 Busy Here" reaches this line and gives "the provider refused the registration".
  if (!reason.empty() && reason[0] >= '4' && reason[0] <= '6') return "the provider refused the registration";
  return "the registration failed";
}

std::vector<SipContact> ReadContacts(std::string_view contactsFile) {
  std::vector<SipContact> contacts;
  for (std::string_view line : Lines(contactsFile)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    std::string_view before, address, after;
    if (!SplitAddress(line, before, address, after)) continue;
    SipContact contact;
    if (!ParseSipUri(address, contact.uri)) continue;
    contact.address = std::string(address);
    before = Trim(before);
    if (before.size() >= 2 && before.front() == '"' && before.back() == '"') before = before.substr(1, before.size() - 2);
    contact.name = std::string(Trim(before));
    std::string value;
    // Only a value of exactly "p2p" turns presence on, case counting.
    contact.presence = Parameter(after, "presence", value) && value == "p2p";
    contacts.push_back(std::move(contact));
  }
  return contacts;
}

// Tab counts as a control character too.
bool HasControlCharacter(std::string_view value) {
  return std::any_of(value.begin(), value.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// baresip reads no "accounts" (no account module): the gateway gives it the
// first account over the control port once it listens there, so that the
// registration's outcome reaches the gateway, and the other lines stay out.
std::string BaresipConfig(const BaresipSettings& s) {
  std::string c =
      "# Written by kt6100-sip each time it starts baresip: changes here are lost.\n"
      "# The account is in \"accounts\", the address book in \"contacts\".\n"
      "poll_method\t\tepoll\n";
  if (!s.listen.empty()) {
    c += "sip_listen\t\t" + s.listen + "\n";
    // Calls then come and go on that address only, not on another
    // interface of the machine.
    const std::string address = s.listen.substr(0, s.listen.rfind(':'));
    if (address != "0.0.0.0" && address != "[::]") c += "net_interface\t\t" + address + "\n";
  }
  // The authorities that a TLS server of the account must be signed by.
  if (!s.caFile.empty()) c += "sip_cafile\t\t" + s.caFile + "\n";
  c += "call_local_timeout\t120\n"
       "call_max_calls\t\t4\n"
       "audio_path\t\t/usr/share/baresip\n"
       "audio_source\t\t" + s.audioSource + "\n"
       "audio_player\t\t" + s.audioPlayer + "\n"
       "audio_alert\t\t" + s.audioPlayer + "\n";
  // The sine source takes 48 kHz stereo only.
  if (s.audioSource.rfind("ausine", 0) == 0) c += "ausrc_srate\t\t48000\nausrc_channels\t\t2\n";
  c += "audio_level\t\tno\n"
       "rtcp_mux\t\tno\n"
       "module_path\t\t/usr/lib/baresip/modules\n"
       // Codecs are offered in the order they are loaded: the best first.
       "module\t\t\topus.so\n"
       "module\t\t\tg722.so\n"
       "module\t\t\tg711.so\n"
       // Media encryption and NAT traversal, for accounts that ask
       // (mediaenc=srtp, srtp-mand; medianat=stun, turn, ice).
       "module\t\t\tsrtp.so\n"
       "module\t\t\tstun.so\n"
       "module\t\t\tturn.so\n"
       "module\t\t\tice.so\n";
  // dtls_srtp makes a key at each start, which takes a good part of a
  // second: only for an account that asks for it.
  if (s.dtlsSrtp) c += "module\t\t\tdtls_srtp.so\n";
  c += "module\t\t\talsa.so\n"
       "module\t\t\tausine.so\n"
       "module\t\t\taubridge.so\n"
       "module\t\t\taufile.so\n"
       "module\t\t\tcontact.so\n"
       "module_app\t\tmenu.so\n"
       "module_app\t\tctrl_tcp.so\n"
       "module_app\t\tmwi.so\n"
       "module_app\t\tpresence.so\n"
       "ctrl_tcp_listen\t\t127.0.0.1:" + std::to_string(s.ctrlPort) + "\n"
       "menu_bell\t\tno\n"
       "statmode_default\toff\n";
  return c;
}

const char* const kAccountsTemplate =
    "# kt6100-sip: your SIP account, in baresip's form, on one line. For example\n"
    "#   <sip:alice@sip.example.com>;auth_pass=secret;answermode=manual\n"
    "# (answermode must stay manual: the handsets answer). Without a line here\n"
    "# the phone shows you offline.\n";

const char* const kContactsTemplate =
    "# kt6100-sip: the address book the handsets browse, one contact a line:\n"
    "#   \"Alice Liddell\" <sip:alice@example.com>\n"
    "#   \"Pizza Place\" <sip:5551234@sip.example.com>\n"
    "# Add ;presence=p2p to a line to see whether that contact is online.\n";

// True only when a Messages-Waiting line was read; the counts and account may stay empty. Example:
// "Voice-Message: 2/8 (0/0)" gives 2 new and 8 old messages, each kept under 10000.
bool ReadMessageSummary(std::string_view body, MessageSummary& summary) {
  summary = MessageSummary{};
  bool any = false;
  for (std::string_view line : Lines(body)) {
    line = Trim(line);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (name.size() == 16 && StartsWithNoCase(name, "messages-waiting")) {
      summary.waiting = StartsWithNoCase(value, "yes");
      any = true;
    } else if (name.size() == 15 && StartsWithNoCase(name, "message-account")) {
      summary.account = std::string(value);
    } else if (name.size() == 13 && StartsWithNoCase(name, "voice-message")) {
      // "new/old" and, in brackets, the urgent ones among them.
      const std::string text(value);
      char* end = nullptr;
      const long fresh = std::strtol(text.c_str(), &end, 10);
      // A value without a number before '/' leaves the line out, and earlier counts stand.
      if (end == text.c_str() || *end != '/') continue;
      const char* old = end + 1;
      const long seen = std::strtol(old, &end, 10);
      if (end == old || fresh < 0 || seen < 0) continue;
      summary.newMessages = static_cast<int>(std::min(fresh, 9999L));
      summary.oldMessages = static_cast<int>(std::min(seen, 9999L));
    }
  }
  return any;
}

}  // namespace gateway
