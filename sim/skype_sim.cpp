/*
 * Parses the simulator's command lines and runs them against a SkypeModel, printing what happened.
 * ParseSkypeCommand looks the first word up in kEntries, checks the argument count, then validates
 * each argument and puts it into the fixed shape that Execute indexes by position. Execute turns
 * each kind into model calls and reports with a "= " line, or a "! " line when the target does not
 * exist. Run prints the model's log before and after each command, so the traffic with the
 * attached program appears in order around the echoed "> " line. Load runs a batch of such lines
 * with quiet_ set, and kWait hands its delay back to the ScriptQueue as a step.
 */
#include "sim/skype_sim.h"

#include <cstdio>
#include <limits>

#include "os/loop.h"
#include "os/platform.h"

namespace sim {
namespace {

using K = SkypeCommand::Kind;

using Entry = CommandEntry<K>;

// Each entry pairs a form (name, usage, help text and two counts that match each usage's fewest
// and most words) with the kind Execute runs. Both "access" and "refuse-access" map to kAccess;
// only the second can arrive with no argument.
constexpr Entry kEntries[] = {
    {{"help", "", "this list", 0, 0}, K::kHelp},
    {{"quit", "", "end skype-sim", 0, 0}, K::kQuit},
    {{"wait", "SECONDS", "run the next command that much later", 1, 1}, K::kWait},
    {{"hang", "SECONDS", "stop answering anything for a while, as a client that hangs", 1, 1}, K::kHang},
    {{"show", "", "the account: contacts, voicemails, calls", 0, 0}, K::kShow},
    {{"user", "HANDLE", "the logged-in user's Skype name", 1, 1}, K::kUser},
    {{"version", "TEXT", "the client's version", 1, 1}, K::kVersion},
    {{"userstatus", "WORD", "the user's own status: ONLINE, AWAY, NA, DND, INVISIBLE, OFFLINE, ...", 1, 1},
     K::kUserStatus},
    {{"connstatus", "WORD", "the connection status: ONLINE, CONNECTING, PAUSING, OFFLINE, ...", 1, 1},
     K::kConnStatus},
    {{"logout", "", "the user logs out (the program is detached)", 0, 0}, K::kLogout},
    {{"login", "", "the user logs in again (the API is available again)", 0, 0}, K::kLogin},
    {{"access", "MODE", "how discoveries are answered: allow, refuse, ask-allow, ask-refuse, unavailable, silent", 1,
      1},
     K::kAccess},
    {{"refuse-access", "", "the same as: access refuse", 0, 0}, K::kAccess},
    {{"contact", "HANDLE [\"NAME\"] [STATUS]", "add a contact, or change its name and status", 1, 3}, K::kContact},
    {{"remove", "HANDLE", "the contact leaves the list", 1, 1}, K::kRemove},
    {{"status", "HANDLE STATUS", "a contact's online status: ONLINE, AWAY, NA, DND, OFFLINE, ...", 2, 2},
     K::kStatus},
    {{"displayname", "HANDLE \"NAME\"", "the name the user gave a contact", 2, 2}, K::kDisplayName},
    {{"property", "HANDLE NAME \"VALUE\"",
      "a profile property: RUDIR_HOME, RUDIR_OFFICE, RUDIR_MOBILE, BIRTHDAY, SEX, LANGUAGE, CITY, ...", 3, 3},
     K::kProperty},
    {{"voicemail", "FROM [SECONDS] [STATUS]", "a voicemail arrives (unplayed unless STATUS says)", 1, 3},
     K::kVoicemail},
    {{"voicemail-status", "ID STATUS", "a voicemail's status: UNPLAYED, PLAYED, ...", 2, 2}, K::kVoicemailStatus},
    {{"delete-voicemail", "ID", "a voicemail is deleted", 1, 1}, K::kDeleteVoicemail},
    {{"call-in", "FROM [\"NAME\"]", "a call comes in from a Skype name or a number (+15551234)", 1, 2}, K::kCallIn},
    {{"answer", "[ID]", "the far end answers a call (the latest call that is up)", 0, 1}, K::kAnswer},
    {{"hold", "[ID]", "the far end holds a call", 0, 1}, K::kHold},
    {{"end-call", "[ID]", "the far end hangs up", 0, 1}, K::kEndCall},
    {{"call-status", "ID WORD", "any status word for a call, told to the program", 2, 2}, K::kCallStatus},
    {{"notify", "\"TEXT\"", "send any text to the attached program", 1, 1}, K::kNotify},
    {{"ignore", "\"PREFIX\" [off]", "take the commands that begin with PREFIX without answering them", 1, 2},
     K::kIgnore},
};


// Kept in upper case; IsOnlineStatus upper-cases the word before comparing.
constexpr const char* kOnlineStatuses[] = {"ONLINE", "OFFLINE", "AWAY", "NA", "DND", "INVISIBLE", "SKYPEME", "SKYPEOUT"};

// Used both ways: the parser turns an access word into a mode, and ModeWord turns the current mode
// back into its word for printing.
constexpr struct {
  const char* word;
  AttachMode mode;
} kModes[] = {
    {"allow", AttachMode::kSuccess},
    {"refuse", AttachMode::kRefused},
    {"ask-allow", AttachMode::kPendingThenSuccess},
    {"ask-refuse", AttachMode::kPendingThenRefused},
    {"unavailable", AttachMode::kNotAvailable},
    {"silent", AttachMode::kSilent},
};

// A mode that has no word in kModes prints as "?".
const char* ModeWord(AttachMode mode) {
  for (const auto& m : kModes)
    if (m.mode == mode) return m.word;
  return "?";
}

// Case-insensitive, so "away" and "Away" both match AWAY.
bool IsOnlineStatus(const std::string& word) {
  const std::string upper = Upper(word);
  for (const char* s : kOnlineStatuses)
    if (upper == s) return true;
  return false;
}

// Skype names and numbers as the account holds them: one word, no list
// separator, printable.
bool ValidHandle(const std::string& handle) {
  // Looser than a client-side Skype name check, so numbers such as "+15551234" pass. Anything up
  // to 128 bytes passes unless it has a comma, a blank, a quote, a control byte or DEL; bytes from
  // 0x80 up pass.
  if (handle.empty() || handle.size() > 128) return false;
  for (char c : handle)
    if (c == ',' || c == ' ' || c == '"' || static_cast<unsigned char>(c) < 0x21 || c == 0x7F) return false;
  return true;
}

// A status word of the API: letters and underscores, taken in upper case.
bool StatusWord(const std::string& word, std::string& upper) {
  // upper is written only on success, so it may be the same string as word, as the parser passes
  // it.
  if (word.empty() || word.size() > 32) return false;
  for (char c : word)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return false;
  upper = Upper(word);
  return true;
}

// The range starts at 1, so 0 is never a parsed id; elsewhere 0 means that no id was given.
bool Id(const std::string& text, int32_t& id) {
  int64_t value = 0;
  if (!ParseInt(text, 1, std::numeric_limits<int32_t>::max(), value)) return false;
  id = static_cast<int32_t>(value);
  return true;
}

// 24 bytes hold "0x", up to 16 hex digits and the terminator.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// Names the attach status text as it is logged; any other text gives "?".
const char* AttachName(const std::string& status) {
  if (status == "0") return "SUCCESS";
  if (status == "1") return "PENDING_AUTHORIZATION";
  if (status == "2") return "REFUSED";
  if (status == "3") return "NOT_AVAILABLE";
  if (status == "32769") return "API_AVAILABLE";
  return "?";
}

// CallFor uses this to skip calls that are over when no id is given.
bool Ended(const std::string& status) {
  return status == "FINISHED" || status == "MISSED" || status == "REFUSED" || status == "CANCELLED" ||
         status == "FAILED" || status == "BUSY";
}

}  // namespace

// The forms are built once, on the first call, and the span points into that static vector.
std::span<const CommandForm> SkypeCommands() {
  static const std::vector<CommandForm> forms = FormsOf(kEntries);
  return forms;
}

// out is written only on kCommand, and error only on kError. args holds the words after the
// command name.
ParseResult ParseSkypeCommand(std::string_view line, SkypeCommand& out, std::string& error) {
  std::vector<std::string> words;
  if (!SplitWords(line, words, error)) return ParseResult::kError;
  if (words.empty()) return ParseResult::kEmpty;
  const Entry* entry = FindEntry(kEntries, words[0]);
  if (entry == nullptr) {
    error = "unknown command '" + Printable(words[0]) + "' (help lists them)";
    return ParseResult::kError;
  }
  const CommandForm& form = entry->form;
  std::vector<std::string> args(words.begin() + 1, words.end());
  if (!CheckUsage(form, "", args.size(), error)) return ParseResult::kError;
  SkypeCommand c;
  c.kind = entry->kind;
  auto fail = [&](const std::string& why) {
    error = why;
    return ParseResult::kError;
  };
  auto handle = [&](size_t i) { return ValidHandle(args[i]); };
  switch (c.kind) {
    case K::kWait:
    case K::kHang:
      if (!ParseSeconds(args[0], c.ms)) return fail("SECONDS is a number of seconds, as 2 or 0.5");
      break;
    case K::kUser:
      if (!handle(0)) return fail("not a Skype name: '" + Printable(args[0]) + "'");
      break;
    case K::kUserStatus:
    case K::kConnStatus:
      // The same string is both input and output, so the status word is upper-cased in place.
      if (!StatusWord(args[0], args[0])) return fail("a status is one word, as AWAY");
      break;
    case K::kAccess:
      // Only "refuse-access" reaches here with no arguments, since "access" needs one.
      if (args.empty()) {
        c.mode = AttachMode::kRefused;
        break;
      }
      {
        bool known = false;
        // Mode words are distinct, so at most one entry matches even though the loop does not stop
        // at it.
        for (const auto& m : kModes)
          if (args[0] == m.word) {
            c.mode = m.mode;
            known = true;
          }
        if (!known) return fail("MODE is one of allow, refuse, ask-allow, ask-refuse, unavailable, silent");
      }
      break;
    // Leaves exactly three args: handle, name and status. "contact bob.builder away" gives name ""
    // and status AWAY; "contact bob.builder \"Bob B\"" gives status OFFLINE.
    case K::kContact: {
      if (!handle(0)) return fail("not a Skype name: '" + Printable(args[0]) + "'");
      // HANDLE STATUS, HANDLE NAME, or HANDLE NAME STATUS.
      std::string name, status = "OFFLINE";
      if (args.size() == 3) {
        name = args[1];
        if (!IsOnlineStatus(args[2])) return fail("not an online status: '" + Printable(args[2]) + "'");
        status = Upper(args[2]);
      } else if (args.size() == 2) {
        // With two arguments, a word that is an online status is taken as the status, never as the
        // name.
        if (IsOnlineStatus(args[1])) status = Upper(args[1]);
        else name = args[1];
      }
      args.resize(1);
      args.push_back(name);
      args.push_back(status);
      break;
    }
    case K::kRemove:
    case K::kDisplayName:
      if (!handle(0)) return fail("not a Skype name: '" + Printable(args[0]) + "'");
      break;
    case K::kStatus:
      if (!handle(0)) return fail("not a Skype name: '" + Printable(args[0]) + "'");
      if (!IsOnlineStatus(args[1])) return fail("not an online status: '" + Printable(args[1]) + "'");
      args[1] = Upper(args[1]);
      break;
    case K::kProperty:
      if (!handle(0)) return fail("not a Skype name: '" + Printable(args[0]) + "'");
      // Only the property name is upper-cased; the value is kept as typed.
      if (!StatusWord(args[1], args[1])) return fail("a property name is one word, as CITY");
      break;
    // args become the sender and the status, and the seconds go to c.duration. "voicemail
    // bob.builder 42 played" gives 42 and PLAYED; "voicemail alice.liddell" gives 10 and UNPLAYED.
    case K::kVoicemail: {
      if (!handle(0)) return fail("not a Skype name or number: '" + Printable(args[0]) + "'");
      int64_t seconds = 10;
      if (args.size() >= 2 && !ParseInt(args[1], 0, 3600, seconds)) return fail("SECONDS is 0 to 3600");
      c.duration = static_cast<int>(seconds);
      std::string status = "UNPLAYED";
      if (args.size() == 3 && !StatusWord(args[2], status)) return fail("a status is one word, as PLAYED");
      args.resize(1);
      args.push_back(status);
      break;
    }
    // args[0] keeps the id's text, which Execute echoes back.
    case K::kVoicemailStatus:
      if (!Id(args[0], c.id)) return fail("ID is a voicemail's number");
      if (!StatusWord(args[1], args[1])) return fail("a status is one word, as PLAYED");
      break;
    case K::kDeleteVoicemail:
      if (!Id(args[0], c.id)) return fail("ID is a voicemail's number");
      break;
    case K::kCallIn:
      if (!handle(0)) return fail("not a Skype name or number: '" + Printable(args[0]) + "'");
      break;
    // With no id, c.id stays 0, and CallFor then picks the latest call that is up.
    case K::kAnswer:
    case K::kHold:
    case K::kEndCall:
      if (!args.empty() && !Id(args[0], c.id)) return fail("ID is a call's number");
      break;
    case K::kCallStatus:
      if (!Id(args[0], c.id)) return fail("ID is a call's number");
      if (!StatusWord(args[1], args[1])) return fail("a status is one word, as FINISHED");
      break;
    case K::kNotify:
      // A quoted "" arrives as an empty word, so the argument count alone does not catch it.
      if (args[0].empty()) return fail("nothing to send");
      break;
    case K::kIgnore:
      if (args[0].empty()) return fail("an empty prefix would take every command");
      // "off" is the only second word taken; without it the prefix is silenced.
      if (args.size() == 2 && args[1] != "off") return fail("usage: ignore \"PREFIX\" [off]");
      break;
    // These need no checks beyond the count; version takes any text.
    case K::kHelp:
    case K::kQuit:
    case K::kShow:
    case K::kVersion:
    case K::kLogout:
    case K::kLogin:
      break;
  }
  c.args = std::move(args);
  out = std::move(c);
  return ParseResult::kCommand;
}

// Each line is an ordinary command, parsed and run just as a typed one would be.
std::span<const char* const> DefaultAccount() {
  static constexpr const char* kLines[] = {
      "user kt6100.user",
      "contact alice.liddell \"Alice Liddell\" online",
      "property alice.liddell RUDIR_HOME \"+44 1865 555 0101\"",
      "property alice.liddell RUDIR_MOBILE \"+44 7700 900123\"",
      "property alice.liddell BIRTHDAY 19750321",
      "property alice.liddell SEX FEMALE",
      "property alice.liddell LANGUAGE English",
      "property alice.liddell CITY Oxford",
      "property alice.liddell COUNTRY \"United Kingdom\"",
      "property alice.liddell TIMEZONE 3600",
      "contact bob.builder \"Bob the Builder\" away",
      "contact carol.danvers \"Carol Danvers\" offline",
      "contact dave.bowman \"Dave Bowman\" dnd",
      "contact +15551234 \"Pizza Place\" skypeout",
      "voicemail bob.builder 42 played",
      "voicemail alice.liddell 12",
  };
  return kLines;
}

// Stops at the first line that fails, with the lines before it already run, and names that line in
// error. quiet_ is cleared on both ways out. The step from Execute is dropped, so a wait line
// gives no delay here.
bool SkypeSim::Load(std::span<const char* const> lines, std::string& error) {
  quiet_ = true;
  for (const char* line : lines) {
    SkypeCommand command;
    std::string why;
    const ParseResult r = ParseSkypeCommand(line, command, why);
    if (r == ParseResult::kError) {
      quiet_ = false;
      error = std::string(line) + ": " + why;
      return false;
    }
    if (r == ParseResult::kCommand) Execute(command);
  }
  quiet_ = false;
  return true;
}

// A line that fails to parse is printed with "! " and nothing runs; empty and failed lines both
// return a default step.
ScriptQueue::Step SkypeSim::Run(const std::string& line) {
  SkypeCommand command;
  std::string error;
  switch (ParseSkypeCommand(line, command, error)) {
    case ParseResult::kEmpty: return {};
    case ParseResult::kError:
      out_("! " + Printable(line) + ": " + error);
      return {};
    case ParseResult::kCommand: break;
  }
  PrintLog();  // what came before the command is printed before it
  out_("> " + line);
  const ScriptQueue::Step step = Execute(command);
  PrintLog();
  return step;
}

// A nonzero id is looked up as it is and may name an ended call or none. Zero scans from the
// newest call: with calls 1 FINISHED, 2 RINGING and 3 MISSED, it returns call 2. The call is found
// again through FindCall to get a pointer that can change it.
SkypeCall* SkypeSim::CallFor(int32_t id) {
  if (id != 0) return model_.FindCall(id);
  const auto& calls = model_.calls();
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (!Ended(it->status)) return model_.FindCall(it->id);
  return nullptr;
}

// Most kinds return the default step. Quit returns a step carrying true, and wait returns one
// carrying its delay.
ScriptQueue::Step SkypeSim::Execute(const SkypeCommand& c) {
  const auto& a = c.args;
  switch (c.kind) {
    case K::kHelp:
      Say("= commands (words in capitals are yours; \"quote\" texts with blanks; a line beginning with # is a comment):");
      for (const std::string& line : HelpLines(SkypeCommands())) Say("=" + line);
      break;
    case K::kQuit:
      Say("= bye");
      os::loop().Quit(0);
      return {0, true};
    case K::kWait:
      return {c.ms, false};
    case K::kHang:
      Say("= not answering for " + std::to_string(c.ms) + " ms");
      // The log so far is printed before the sleep, so it shows up before the hang.
      PrintLog();
      // A hung client: nothing of this process runs, the bus keeps what comes.
      os::loop().Sleep(c.ms);
      Say("= answering again");
      break;
    case K::kShow:
      Show();
      break;
    case K::kUser:
      model_.SetCurrentUser(a[0]);
      Say("= user " + a[0]);
      break;
    case K::kVersion:
      model_.SetVersion(a[0]);
      Say("= version " + a[0]);
      break;
    case K::kUserStatus:
      model_.SetUserStatus(a[0]);
      Say("= user status " + a[0]);
      break;
    case K::kConnStatus:
      model_.SetConnStatus(a[0]);
      Say("= connection status " + a[0]);
      break;
    case K::kLogout:
      if (!model_.loggedIn()) {
        Say("! already logged out");
        break;
      }
      model_.LogOut();
      Say("= logged out");
      break;
    case K::kLogin:
      if (model_.loggedIn()) {
        Say("! already logged in");
        break;
      }
      model_.LogIn();
      Say("= logged in; the API is available again");
      break;
    case K::kAccess:
      // mode_ keeps the mode for Show, since the model offers no getter for it.
      mode_ = c.mode;
      model_.SetAttachMode(c.mode);
      Say(std::string("= discoveries answered: ") + ModeWord(c.mode));
      break;
    case K::kContact: {
      // Whether the contact existed is checked before AddContact, to print "added" or "changed";
      // the contact is then found again to print what it now holds.
      const bool known = model_.FindContact(a[0]) != nullptr;
      model_.AddContact(a[0], a[1], a[2]);
      const SkypeContact* contact = model_.FindContact(a[0]);
      Say("= contact " + a[0] + (known ? " changed: \"" : " added: \"") + contact->fullName + "\" " +
          contact->onlineStatus);
      break;
    }
    case K::kRemove:
      // Each of these looks the contact up first, so a handle that is not a contact gets a "! "
      // line and the model is not called.
      if (model_.FindContact(a[0]) == nullptr) {
        Say("! no contact " + a[0]);
        break;
      }
      model_.RemoveContact(a[0]);
      Say("= contact " + a[0] + " removed");
      break;
    case K::kStatus:
      if (model_.FindContact(a[0]) == nullptr) {
        Say("! no contact " + a[0]);
        break;
      }
      model_.SetContactStatus(a[0], a[1]);
      Say("= " + a[0] + " is " + a[1]);
      break;
    case K::kDisplayName:
      if (model_.FindContact(a[0]) == nullptr) {
        Say("! no contact " + a[0]);
        break;
      }
      model_.SetContactDisplayName(a[0], a[1]);
      Say("= " + a[0] + " shown as \"" + a[1] + "\"");
      break;
    case K::kProperty:
      if (model_.FindContact(a[0]) == nullptr) {
        Say("! no contact " + a[0]);
        break;
      }
      model_.SetContactProperty(a[0], a[1], a[2]);
      Say("= " + a[0] + " " + a[1] + " " + a[2]);
      break;
    case K::kVoicemail: {
      const SkypeContact* from = model_.FindContact(a[0]);
      // The display name comes from the sender's contact when there is one, otherwise it is "".
      const int32_t id = model_.AddVoicemail(a[0], from != nullptr ? from->fullName : "", c.duration, a[1]);
      Say("= voicemail " + std::to_string(id) + " from " + a[0] + ", " + std::to_string(c.duration) + " s, " + a[1]);
      break;
    }
    case K::kVoicemailStatus:
      if (model_.FindVoicemail(c.id) == nullptr) {
        Say("! no voicemail " + std::to_string(c.id));
        break;
      }
      model_.SetVoicemailStatus(c.id, a[1]);
      Say("= voicemail " + a[0] + " " + a[1]);
      break;
    case K::kDeleteVoicemail:
      if (model_.FindVoicemail(c.id) == nullptr) {
        Say("! no voicemail " + std::to_string(c.id));
        break;
      }
      model_.DeleteVoicemail(c.id);
      Say("= voicemail " + a[0] + " deleted");
      break;
    case K::kCallIn: {
      // call-in has one or two arguments, so the name is optional.
      const int32_t id = model_.IncomingCall(a[0], a.size() > 1 ? a[1] : "");
      Say("= call " + std::to_string(id) + " from " + a[0] + " is ringing");
      break;
    }
    case K::kAnswer:
    case K::kHold:
    case K::kEndCall: {
      SkypeCall* call = CallFor(c.id);
      if (call == nullptr) {
        Say(c.id != 0 ? "! no call " + std::to_string(c.id) : "! no call is up");
        break;
      }
      const int32_t id = call->id;
      if (c.kind == K::kAnswer) model_.RemoteAnswer(id);
      else if (c.kind == K::kHold) model_.RemoteHold(id);
      else model_.RemoteHangUp(id);
      // The call is found again after the change to print its new status, or "gone" when it is no
      // longer there.
      const SkypeCall* now = model_.FindCall(id);
      Say("= call " + std::to_string(id) + " " + (now != nullptr ? now->status : "gone"));
      break;
    }
    case K::kCallStatus:
      if (model_.FindCall(c.id) == nullptr) {
        Say("! no call " + std::to_string(c.id));
        break;
      }
      model_.SetCallStatus(c.id, a[1]);
      Say("= call " + a[0] + " " + a[1]);
      break;
    case K::kNotify:
      // client() is 0 while no program is attached, and then nothing is sent.
      if (model_.client() == 0) {
        Say("! no program is attached");
        break;
      }
      model_.Notify(a[0]);
      break;
    case K::kIgnore: {
      // Without "off" the prefix is silenced, and with it answered again.
      const bool on = a.size() < 2;
      model_.SetSilentFor(a[0], on);
      Say("= commands beginning \"" + a[0] + (on ? "\" are not answered" : "\" are answered again"));
      break;
    }
  }
  return {};
}

// "<-" marks what came from the program and "->" what went to it. A discover entry's text is read
// as a window number, staying 0 if it does not parse. The log is cleared afterwards, so each entry
// is printed once.
void SkypeSim::PrintLog() {
  for (const SkypeLogEntry& e : model_.log()) {
    switch (e.kind) {
      case SkypeLogEntry::kDiscover: {
        int64_t window = 0;
        ParseInt(e.text, 0, std::numeric_limits<int64_t>::max(), window);
        out_("<- [discover from " + Hex(static_cast<uint64_t>(window)) + "]");
        break;
      }
      case SkypeLogEntry::kAttach: out_("-> [attach " + e.text + " " + AttachName(e.text) + "]"); break;
      case SkypeLogEntry::kCommand: out_("<- " + Printable(e.text)); break;
      case SkypeLogEntry::kReply: out_("-> " + Printable(e.text)); break;
      case SkypeLogEntry::kRefused: out_("<- " + Printable(e.text) + "   [not taken]"); break;
    }
  }
  model_.ClearLog();
}

// One summary line comes first, then the contacts, voicemails and calls in the model's order, with
// tones only where some were sent.
void SkypeSim::Show() {
  std::string state = model_.loggedIn() ? "logged in" : "logged out";
  state += model_.client() != 0 ? ", attached to " + Hex(model_.client()) : ", no program attached";
  out_("= window " + Hex(model_.window()) + ", " + state + ", discoveries answered: " + ModeWord(mode_));
  for (const SkypeContact& c : model_.contacts())
    out_("= contact " + c.handle + " \"" + c.fullName + "\" " + c.onlineStatus);
  for (const SkypeVoicemail& v : model_.voicemails())
    out_("= voicemail " + std::to_string(v.id) + " from " + v.partnerHandle + ", " + std::to_string(v.duration) +
         " s, " + v.status + (v.dtmf.empty() ? "" : ", tones " + v.dtmf));
  for (const SkypeCall& c : model_.calls())
    out_("= call " + std::to_string(c.id) + " " + c.type + " " + c.partnerHandle + " " + c.status +
         (c.dtmf.empty() ? "" : ", tones " + c.dtmf));
}

}  // namespace sim
