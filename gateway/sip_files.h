// baresip's own files as the gateway reads and writes them: the user's
// account (the first line of "accounts"), the address book ("contacts"),
// and the configuration that the gateway writes anew for each start.
// Pure text work; the files themselves are read and written by the
// caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gateway {

// A SIP address: sip:user@host[:port][;parameters].
struct SipUri {
  std::string user;
  std::string host;  // with the port, if one is given
};

// False for anything but a sip: or sips: address with a host. Angle
// brackets around it and parameters after it are allowed.
bool ParseSipUri(std::string_view text, SipUri& uri);

// Whether a user part is a telephone number: an optional "+", then
// digits and the visual separators - . ( ), at least three digits. The
// number without separators in `number`.
bool IsTelephoneNumber(std::string_view user, std::string& number);

// How the API names a SIP party: a telephone number as the number,
// anyone else as user@host.
std::string HandleOf(const SipUri& uri);

struct SipAccount {
  std::string line;     // the account's line as written, for baresip
  std::string aor;      // the address of record, "sip:..."
  SipUri uri;
  bool registers = true;  // regint is not 0: a registrar tells whether the account is online
  std::string answerMode;
  std::string mediaEnc;  // mediaenc=: srtp, srtp-mand, dtls_srtp, ...
};

// The account of the first line that holds one; false when none does.
bool ReadAccount(std::string_view accountsFile, SipAccount& account);
// How many lines hold an account.
size_t CountAccounts(std::string_view accountsFile);

// What a registration refused (baresip's REGISTER_FAIL: a SIP status such
// as "401 Unauthorized", or a system error such as "Connection timed out")
// means for the user, with what to check; `host` is the account's domain.
std::string ExplainRegistration(std::string_view reason, std::string_view host);

struct SipContact {
  std::string name;  // the display name, may be empty
  std::string address;  // "sip:..." as written inside the angle brackets
  SipUri uri;
  bool presence = false;  // ";presence=p2p": baresip asks for its status
};

// Every line that names a contact; other lines are skipped.
std::vector<SipContact> ReadContacts(std::string_view contactsFile);

// Whether a value holds a control character (a line break, a tab, an
// escape, DEL): one line of baresip's configuration would become two.
bool HasControlCharacter(std::string_view value);

struct BaresipSettings {
  std::string listen;        // sip_listen address:port; empty: baresip's own choice
  uint16_t ctrlPort = 0;     // ctrl_tcp on 127.0.0.1
  std::string audioSource = "alsa,default";
  std::string audioPlayer = "alsa,default";
  std::string caFile;        // sip_cafile: certificates of authorities for TLS; empty: none
  bool dtlsSrtp = false;     // load dtls_srtp (it makes a key at each start: slow)
};

// The configuration file the gateway starts baresip with.
std::string BaresipConfig(const BaresipSettings& settings);

// What a new configuration folder gets when the files are missing.
extern const char* const kAccountsTemplate;
extern const char* const kContactsTemplate;

// A message-waiting notice (RFC 3842 body): whether messages wait, the
// mailbox's address, and the voice messages new and old.
struct MessageSummary {
  bool waiting = false;
  std::string account;
  int newMessages = 0;
  int oldMessages = 0;
};
bool ReadMessageSummary(std::string_view body, MessageSummary& summary);

}  // namespace gateway
