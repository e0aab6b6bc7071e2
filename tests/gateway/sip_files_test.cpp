// baresip's files as the gateway reads and writes them, and the parts of
// SIP addresses it names parties by.
#include <gtest/gtest.h>

#include <string>

#include "gateway/sip_files.h"

namespace {

using gateway::SipUri;

// One row of the address table: the text given to ParseSipUri, whether it is accepted, and the
// user, host and handle expected; rejected rows carry empty strings that are never compared.
struct UriCase {
  const char* text;
  bool parses;
  const char* user;
  const char* host;
  const char* handle;  // how the API names the party
};

class Uris : public ::testing::TestWithParam<UriCase> {};

// The text goes into the failure message so a failing row names itself; a rejected row ends the
// test there, so what the SipUri holds after a failed parse is never checked.
TEST_P(Uris, Parts) {
  SipUri uri;
  ASSERT_EQ(gateway::ParseSipUri(GetParam().text, uri), GetParam().parses) << GetParam().text;
  if (!GetParam().parses) return;
  EXPECT_EQ(uri.user, GetParam().user);
  EXPECT_EQ(uri.host, GetParam().host);
  EXPECT_EQ(gateway::HandleOf(uri), GetParam().handle);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Uris,
    ::testing::Values(UriCase{"sip:alice@127.0.0.1", true, "alice", "127.0.0.1", "alice@127.0.0.1"},
                      UriCase{"<sip:bob@example.net:5080;transport=tcp>", true, "bob", "example.net:5080",
                              "bob@example.net:5080"},
                      UriCase{"SIPS:carol@[2001:db8::1]:5061", true, "carol", "[2001:db8::1]:5061",
                              "carol@[2001:db8::1]:5061"},
                      UriCase{"sip:+44-1865-555-0101@gw.example.net;user=phone", true, "+44-1865-555-0101",
                              "gw.example.net", "+4418655550101"},
                      UriCase{"sip:5551234@example.net", true, "5551234", "example.net", "5551234"},
                      UriCase{"sip:example.net", true, "", "example.net", "example.net"},
                      UriCase{"sip:12@example.net", true, "12", "example.net", "12@example.net"},
                      UriCase{"tel:+15551234", false, "", "", ""},
                      UriCase{"sip:alice@", false, "", "", ""},
                      UriCase{"sip:al ice@example.net", false, "", "", ""},
                      UriCase{"sip:a\"b@example.net", false, "", "", ""},
                      UriCase{"sip:alice@exa mple.net", false, "", "", ""},
                      UriCase{"<sip:alice@example.net", false, "", "", ""}));

// One row for IsTelephoneNumber: the user part, whether it counts as a number, and the digits it
// should write out.
struct NumberCase {
  const char* user;
  bool number;
  const char* digits;
};

class Numbers : public ::testing::TestWithParam<NumberCase> {};

// digits starts as "unchanged", so a rejected user also proves the out parameter is left alone.
TEST_P(Numbers, Read) {
  std::string digits = "unchanged";
  EXPECT_EQ(gateway::IsTelephoneNumber(GetParam().user, digits), GetParam().number) << GetParam().user;
  EXPECT_EQ(digits, GetParam().number ? GetParam().digits : "unchanged");
}

// Parentheses, '-' and '.' are stripped ("+1(555)123-45.67" gives "+15551234567") but a space
// rejects; a ';' parameter is cut off ("555;phone-context=+1" gives "555"); three digits pass and
// two fail; '+' is allowed only first; '*' rejects.
INSTANTIATE_TEST_SUITE_P(Cases, Numbers,
                         ::testing::Values(NumberCase{"5551234", true, "5551234"},
                                           NumberCase{"+1 (555) 123", false, ""},
                                           NumberCase{"+1(555)123-45.67", true, "+15551234567"},
                                           NumberCase{"555;phone-context=+1", true, "555"},
                                           NumberCase{"55", false, ""}, NumberCase{"+", false, ""},
                                           NumberCase{"1+555", false, ""}, NumberCase{"alice", false, ""},
                                           NumberCase{"*97", false, ""}, NumberCase{"", false, ""}));

// The template has no account line; in the second text the comment and blank lines are skipped,
// only the first account line is read, the key REGINT matches regint=0 regardless of case, and aor
// drops the display name and URI parameters.
TEST(Accounts, FirstAccountLineCounts) {
  gateway::SipAccount account;
  EXPECT_FALSE(gateway::ReadAccount(gateway::kAccountsTemplate, account));
  ASSERT_TRUE(gateway::ReadAccount("# mine\n\n\"Phone\" <sip:phone@sip.example.net;transport=udp>;auth_pass=x;"
                                   "REGINT=0;answermode=manual\n<sip:second@example.org>\n",
                                   account));
  EXPECT_EQ(account.aor, "sip:phone@sip.example.net");
  EXPECT_EQ(account.uri.host, "sip.example.net");
  EXPECT_FALSE(account.registers);
  EXPECT_EQ(account.answerMode, "manual");
  // Reading into the same SipAccount again clears answerMode when the new line lacks it, so no
  // field survives from an earlier read.
  ASSERT_TRUE(gateway::ReadAccount("<sip:phone@sip.example.net>;regint=600", account));
  EXPECT_TRUE(account.registers);
  EXPECT_EQ(account.answerMode, "");
  ASSERT_TRUE(gateway::ReadAccount("<sip:phone@sip.example.net>", account));
  EXPECT_TRUE(account.registers);  // baresip registers unless told not to
  // Neither a non-SIP address nor an unclosed one is an account, so the whole text yields none.
  EXPECT_FALSE(gateway::ReadAccount("<mailto:phone@example.net>\n<sip:broken\n", account));
}

// Of seven non-comment lines five become contacts: one without an address and one with a mailto
// address are dropped; names may be quoted or bare, a bare URI is taken, and a leading tab, a
// space before ';' and a CRLF ending are tolerated.
TEST(Contacts, LinesAndNames) {
  const auto contacts = gateway::ReadContacts(
      "# the book\n"
      "\"Alice Liddell\" <sip:alice@127.0.0.1>\n"
      "Bob Builder <sip:bob@example.net:5080>;presence=p2p\n"
      "<sip:5551234@gw.example.net;user=phone>\n"
      "sip:carol@example.org\n"
      "\"No address\"\n"
      "\"Wrong\" <mailto:x@example.net>\n"
      "\t\"Dave\" <sip:dave@example.net> ;presence=none\r\n");
  ASSERT_EQ(contacts.size(), 5u);
  EXPECT_EQ(contacts[0].name, "Alice Liddell");
  EXPECT_EQ(contacts[0].address, "sip:alice@127.0.0.1");
  EXPECT_FALSE(contacts[0].presence);
  EXPECT_EQ(contacts[1].name, "Bob Builder");
  EXPECT_TRUE(contacts[1].presence);
  // address keeps the user=phone parameter, yet the handle of its parsed uri is just the digits.
  EXPECT_EQ(contacts[2].name, "");
  EXPECT_EQ(contacts[2].address, "sip:5551234@gw.example.net;user=phone");
  EXPECT_EQ(gateway::HandleOf(contacts[2].uri), "5551234");
  EXPECT_EQ(contacts[3].address, "sip:carol@example.org");
  // presence=p2p turns presence on; presence=none leaves it off, as does no parameter.
  EXPECT_EQ(contacts[4].name, "Dave");
  EXPECT_FALSE(contacts[4].presence);
}

// name labels the generated test; fresh and old are the new and old message counts expected.
struct SummaryCase {
  const char* name;
  std::string body;
  bool read;
  bool waiting;
  const char* account;
  int fresh;
  int old;
};

class Summaries : public ::testing::TestWithParam<SummaryCase> {};

// All fields are compared even when reading fails, so NoSummary shows the Voice-Message counts
// taken although the result is false.
TEST_P(Summaries, Read) {
  gateway::MessageSummary s;
  ASSERT_EQ(gateway::ReadMessageSummary(GetParam().body, s), GetParam().read);
  EXPECT_EQ(s.waiting, GetParam().waiting);
  EXPECT_EQ(s.account, GetParam().account);
  EXPECT_EQ(s.newMessages, GetParam().fresh);
  EXPECT_EQ(s.oldMessages, GetParam().old);
}

// Header names match in any case; "2/8 (0/0)" gives 2 new and 8 old, with the bracketed part
// ignored; counts that are not numbers or are negative become 0, and a huge count is capped at
// 9999; without Messages-Waiting the body is not a summary.
INSTANTIATE_TEST_SUITE_P(
    Cases, Summaries,
    ::testing::Values(
        // As baresip's mwi module tells a provider's notice.
        SummaryCase{"Recorded",
                    "Messages-Waiting: yes\r\nMessage-Account: sip:*97@127.0.0.1:25090\r\nVoice-Message: 2/8 (0/0)\r\n",
                    true, true, "sip:*97@127.0.0.1:25090", 2, 8},
        SummaryCase{"NoneWaiting", "messages-waiting: no\nvoice-message: 0/3", true, false, "", 0, 3},
        SummaryCase{"NotANumber", "Messages-Waiting: yes\nVoice-Message: x/y", true, true, "", 0, 0},
        SummaryCase{"Negative", "Messages-Waiting: yes\nVoice-Message: -2/1", true, true, "", 0, 0},
        SummaryCase{"Huge", "Messages-Waiting: yes\nVoice-Message: 99999999999999999999/1", true, true, "", 9999,
                    1},
        SummaryCase{"NoSummary", "Voice-Message: 2/8", false, false, "", 2, 8},
        SummaryCase{"Nothing", "", false, false, "", 0, 0}),
    [](const ::testing::TestParamInfo<SummaryCase>& p) { return std::string(p.param.name); });

TEST(Config, ListensWhereToldAndLoadsTheModulesTheGatewayNeeds) {
  gateway::BaresipSettings s;
  s.ctrlPort = 4444;
  std::string config = gateway::BaresipConfig(s);
  EXPECT_EQ(config.find("sip_listen"), std::string::npos);
  EXPECT_NE(config.find("ctrl_tcp_listen\t\t127.0.0.1:4444\n"), std::string::npos);
  for (const char* module : {"menu.so", "ctrl_tcp.so", "contact.so", "mwi.so"})
    EXPECT_NE(config.find(module), std::string::npos) << module;
  // The gateway gives baresip its account: baresip reads none by itself.
  EXPECT_EQ(config.find("account.so"), std::string::npos);
  s.listen = "127.0.0.1:15060";
  s.ctrlPort = 14444;
  s.audioSource = "ausine,440";
  config = gateway::BaresipConfig(s);
  EXPECT_NE(config.find("sip_listen\t\t127.0.0.1:15060\n"), std::string::npos);
  EXPECT_NE(config.find("net_interface\t\t127.0.0.1\n"), std::string::npos);
  EXPECT_NE(config.find("ausrc_srate\t\t48000\n"), std::string::npos);
  EXPECT_NE(config.find("ctrl_tcp_listen\t\t127.0.0.1:14444\n"), std::string::npos);
}

// baresip offers the codecs in the order their modules load: Opus where
// the far end has it, then G.722, then G.711.
TEST(Config, CodecsLoadBestFirstAndEncryptionAndNatModulesAreThere) {
  gateway::BaresipSettings s;
  std::string config = gateway::BaresipConfig(s);
  // Whole module lines are searched, so one name cannot match inside another.
  const size_t opus = config.find("module\t\t\topus.so\n");
  const size_t g722 = config.find("module\t\t\tg722.so\n");
  const size_t g711 = config.find("module\t\t\tg711.so\n");
  ASSERT_NE(opus, std::string::npos);
  EXPECT_LT(opus, g722);
  EXPECT_LT(g722, g711);
  // A missing module's position is npos, the largest size_t, so the two EXPECT_LT checks would
  // still pass with g711 absent; this check covers that case.
  EXPECT_NE(g711, std::string::npos);
  for (const char* module : {"srtp.so", "stun.so", "turn.so", "ice.so"})
    EXPECT_NE(config.find(std::string("\t") + module + "\n"), std::string::npos) << module;
  // dtls_srtp only where the account asks: it slows every start.
  EXPECT_EQ(config.find("dtls_srtp.so"), std::string::npos);
  EXPECT_EQ(config.find("sip_cafile"), std::string::npos);
  // A CA file adds sip_cafile, and dtlsSrtp adds the dtls_srtp module that default settings leave
  // out.
  s.caFile = "/home/alice/provider-ca.pem";
  s.dtlsSrtp = true;
  config = gateway::BaresipConfig(s);
  EXPECT_NE(config.find("sip_cafile\t\t/home/alice/provider-ca.pem\n"), std::string::npos);
  EXPECT_NE(config.find("\tdtls_srtp.so\n"), std::string::npos);
  gateway::SipAccount account;
  // The mediaenc parameter of the account line lands in mediaEnc.
  ASSERT_TRUE(gateway::ReadAccount("<sip:a@example.net;transport=tls>;mediaenc=dtls_srtp;answermode=manual", account));
  EXPECT_EQ(account.mediaEnc, "dtls_srtp");
}

// A value with a line break would add a line of its own to baresip's
// configuration (a module to load, say).
TEST(Config, ControlCharactersInValuesAreFound) {
  struct Case {
    std::string value;
    bool control;
  };
  // A tab counts as a control character here, as do carriage return, escape, DEL and an embedded
  // NUL, the last built with an explicit length of 3 because a plain literal would end at it;
  // non-ASCII bytes and the empty string do not count.
  for (const Case& c : {Case{"alsa,default", false}, Case{"alsa,USB Audio Device, USB Audio", false},
                        Case{"caf\xC3\xA9,\xE2\x82\xAC", false}, Case{"", false},
                        Case{"alsa,default\nmodule_app\t/tmp/evil.so", true}, Case{"x\r", true},
                        Case{"\x1b[2J", true}, Case{std::string("a\0b", 3), true}, Case{"del\x7f", true},
                        Case{"tab\there", true}})
    EXPECT_EQ(gateway::HasControlCharacter(c.value), c.control) << c.value;
}

// Only a part of each explanation is checked; 401 and 407 share one text, a 408 and a timed-out
// connection name the host passed in, and an unknown or empty reason falls back to a general one.
TEST(Registration, ReasonsAreExplained) {
  struct Case {
    const char* reason;
    const char* part;
  };
  for (const Case& c : {Case{"401 Unauthorized", "wrong user name or password"},
                        Case{"407 Proxy Authentication Required", "wrong user name or password"},
                        Case{"403 Forbidden", "refuses this account"},
                        Case{"404 Not Found", "does not know this account"},
                        Case{"408 Request Timeout", "no answer from sip.example.com"},
                        Case{"Connection timed out", "no answer from sip.example.com"},
                        Case{"Network is unreachable", "cannot reach sip.example.com"},
                        Case{"No such file or directory", "cannot reach sip.example.com"},
                        Case{"503 Service Unavailable", "the provider refused the registration"},
                        Case{"Protocol error", "the registration failed"}, Case{"", "the registration failed"}})
    EXPECT_NE(gateway::ExplainRegistration(c.reason, "sip.example.com").find(c.part), std::string::npos) << c.reason;
}

// line holds the first account line as written; CountAccounts counts two, skipping the comment and
// the line that is no account but counting the indented one with trailing spaces.
TEST(Accounts, TheFirstIsReadAndAllAreCounted) {
  const char* file =
      "# mine\n"
      "<sip:alice@sip.example.com>;auth_pass=s3cret;answermode=manual\n"
      "not an account\n"
      "  <sip:bob@other.example.org>;answermode=manual  \n";
  gateway::SipAccount account;
  ASSERT_TRUE(gateway::ReadAccount(file, account));
  EXPECT_EQ(account.line, "<sip:alice@sip.example.com>;auth_pass=s3cret;answermode=manual");
  EXPECT_EQ(gateway::CountAccounts(file), 2u);
  EXPECT_EQ(gateway::CountAccounts("# none\n"), 0u);
}

}  // namespace
