/*
 * Simulates the base station for command lines: ParseBaseCommand turns a line into a BaseCommand,
 * and Run executes it on the handset model and then prints what changed. A line starting with a
 * digit addresses a handset; any other line names a global command. Reports pass both ways through
 * the virtual HID device: host feature reports enter the station via FromHost, and station reports
 * leave via ToHost, each optionally traced. Flush runs after each command, host report and handset
 * change. It prints new display text and decodes the feature replies the handsets collected, then
 * clears that history.
 */
#include "sim/base_sim.h"

#include <algorithm>

#include "os/loop.h"
#include "os/platform.h"

namespace sim {
namespace {

using K = BaseCommand::Kind;

// Leads every feature request the simulator builds; ReadFeature ignores any reply that does not
// start with it.
constexpr uint8_t kMarker = 0x9A;
constexpr size_t kMaxKeys = 32;
constexpr size_t kMaxFeatureBytes = 60;  // a data field of the station's requests stays well within a message

using Entry = CommandEntry<K>;

// Commands without a handset number. show is also in the handset table: with a number it shows one
// handset, without one it shows every handset and the base.
constexpr Entry kGlobal[] = {
    {{"help", "", "this list", 0, 0}, K::kHelp},
    {{"quit", "", "end base-sim (the base is unplugged)", 0, 0}, K::kQuit},
    {{"wait", "SECONDS", "run the next command that much later", 1, 1}, K::kWait},
    {{"show", "", "what every handset shows, and the base's state", 0, 0}, K::kShow},
    {{"unplug", "", "unplug the base from USB: every handset loses its line", 0, 0}, K::kUnplug},
    {{"plug", "", "plug the base in again", 0, 0}, K::kPlug},
};

// Commands typed after a handset number, as "2 dial 123"; this table is searched with the second
// word.
constexpr Entry kHandset[] = {
    {{"offhook", "", "take the line (answers a ring)", 0, 0}, K::kOffHook},
    {{"dial", "KEYS", "key digits (or letters of a Skype name) on the open line", 1, 1}, K::kDial},
    {{"talk", "", "the talk key: answer a ring, or take the line", 0, 0}, K::kTalk},
    {{"recall", "", "the recall key: switch between two calls", 0, 0}, K::kRecall},
    {{"onhook", "", "hang up", 0, 0}, K::kOnHook},
    {{"reject", "[CAUSE]", "refuse a ring or drop the line (cause 17, user busy)", 0, 1}, K::kReject},
    {{"contacts", "", "open the contact list at its start", 0, 0}, K::kContacts},
    {{"next", "[COUNT]", "the next entries of the list shown", 0, 1}, K::kNext},
    {{"key", "KEY", "search the contacts by the letters of a key, 2 to 9", 1, 1}, K::kKey},
    {{"voicemails", "", "open the voicemail list", 0, 0}, K::kVoicemails},
    {{"play", "ID [INDEX]", "take the line to hear voicemail ID (its place in the list: INDEX)", 1, 2}, K::kPlay},
    {{"status", "", "read the user's Skype status", 0, 0}, K::kStatus},
    {{"setstatus", "STATUS", "set it: ONLINE, AWAY, NA, DND, INVISIBLE, OFFLINE, SKYPEME, or 0 to 7", 1, 1},
     K::kSetStatus},
    {{"version", "", "read the Skype version", 0, 0}, K::kVersion},
    {{"poll", "", "the status poll", 0, 0}, K::kPoll},
    {{"feature", "HEX...", "any feature request, in hex from its marker: 9A 4C 00 00 00", 1, kMaxFeatureBytes},
     K::kFeature},
    {{"show", "", "what the handset shows", 0, 0}, K::kShow},
};

// A status word's index here is its code, so "setstatus away" and "setstatus 3" both give 3;
// SKYPEOUT, index 7, is accepted as well.
constexpr const char* kStatusWords[] = {"ONLINE", "OFFLINE", "NA", "AWAY", "INVISIBLE", "DND", "SKYPEME", "SKYPEOUT"};

// A number from 0 to 7 is taken as it stands; anything else is matched against kStatusWords after
// Upper, so case does not matter.
bool StatusCode(const std::string& word, uint8_t& code) {
  int64_t n = 0;
  if (ParseInt(word, 0, 7, n)) {
    code = static_cast<uint8_t>(n);
    return true;
  }
  const std::string upper = Upper(word);
  for (uint8_t i = 0; i < std::size(kStatusWords); ++i)
    if (upper == kStatusWords[i]) {
      code = i;
      return true;
    }
  return false;
}

// Each word holds whole bytes, two hex digits each, so "9A4C 00" gives 9A 4C 00. An odd-length
// word, a non-hex digit, no bytes at all or more than kMaxFeatureBytes fails the whole line.
bool HexBytes(const std::vector<std::string>& words, std::vector<uint8_t>& out) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.clear();
  for (const std::string& w : words) {
    if (w.empty() || w.size() % 2 != 0) return false;
    for (size_t i = 0; i < w.size(); i += 2) {
      const int hi = nibble(w[i]), lo = nibble(w[i + 1]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
  }
  return !out.empty() && out.size() <= kMaxFeatureBytes;
}

// Handset texts are 8-bit: shown as the Latin-1 characters they stand for,
// control bytes as '?'.
std::string HandsetText(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
      out += '?';
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Latin-1 bytes 0xA0 to 0xFF become two UTF-8 bytes: 0xE9 gives C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Big-endian: bytes 01 02 at `at` give 258.
uint16_t Get16(std::span<const uint8_t> m, size_t at) { return static_cast<uint16_t>(m[at] << 8 | m[at + 1]); }

// A fixed field: its text up to the first zero.
std::string Field(std::span<const uint8_t> bytes) {
  // With no zero in the field the whole field is kept, since find then returns npos.
  std::string text(bytes.begin(), bytes.end());
  return text.substr(0, text.find('\0'));
}

std::string Num(unsigned n) { return std::to_string(n); }

}  // namespace

std::span<const CommandForm> BaseCommands() {
  // Built once on first use; the returned span refers to the static vector, so it stays valid for
  // the rest of the program.
  static const std::vector<CommandForm> forms = FormsOf(kGlobal);
  return forms;
}
std::span<const CommandForm> HandsetCommands() {
  static const std::vector<CommandForm> forms = FormsOf(kHandset);
  return forms;
}

ParseResult ParseBaseCommand(std::string_view line, uint8_t handsets, BaseCommand& out, std::string& error) {
  std::vector<std::string> words;
  if (!SplitWords(line, words, error)) return ParseResult::kError;
  if (words.empty()) return ParseResult::kEmpty;
  auto fail = [&](const std::string& why) {
    error = why;
    return ParseResult::kError;
  };
  BaseCommand c;
  // A leading digit marks a handset command, so a global command can never be reached by a word
  // starting with a digit.
  const bool numbered = words[0][0] >= '0' && words[0][0] <= '9';
  if (!numbered) {
    const Entry* e = FindEntry(kGlobal, words[0]);
    if (e == nullptr) return fail("unknown command '" + Printable(words[0]) + "' (help lists them)");
    if (!CheckUsage(e->form, "", words.size() - 1, error)) return ParseResult::kError;
    c.kind = e->kind;
    // wait is the only global command whose argument is parsed here; the others carry just their
    // kind.
    if (c.kind == K::kWait && !ParseSeconds(words[1], c.ms))
      return fail("SECONDS is a number of seconds, as 2 or 0.5");
    out = std::move(c);
    return ParseResult::kCommand;
  }

  int64_t h = 0;
  // Handsets are numbered from 1 to the count given by the caller; Run passes the handset model's
  // count.
  if (!ParseInt(words[0], 1, handsets, h))
    return fail("there is no handset " + Printable(words[0]) + " (handsets 1 to " + Num(handsets) + ")");
  c.handset = static_cast<uint8_t>(h);
  if (words.size() < 2) return fail("what does handset " + words[0] + " do? (help lists it)");
  const Entry* e = FindEntry(kHandset, words[1]);
  if (e == nullptr) return fail("a handset cannot '" + Printable(words[1]) + "' (help lists what it can)");
  // The arguments after the command word, checked against the entry's form before any case below
  // reads them.
  const std::vector<std::string> args(words.begin() + 2, words.end());
  if (!CheckUsage(e->form, "N ", args.size(), error)) return ParseResult::kError;
  c.kind = e->kind;
  int64_t n = 0;
  switch (c.kind) {
    case K::kDial:
      if (args[0].size() > kMaxKeys) return fail("at most " + Num(kMaxKeys) + " keys at a time");
      // Printable ASCII without the space, 0x21 to 0x7E, which covers digits, * and # and the
      // letters of a Skype name.
      for (char k : args[0])
        if (static_cast<unsigned char>(k) < 0x21 || static_cast<unsigned char>(k) > 0x7E)
          return fail("keys are digits, * and #, or the letters of a Skype name");
      c.keys = args[0];
      break;
    case K::kReject:
      // Cause 17 unless one is given: "1 reject" gives 17, and "1 reject 21" gives 21.
      c.value = 17;
      if (!args.empty()) {
        if (!ParseInt(args[0], 1, 255, n)) return fail("CAUSE is 1 to 255");
        c.value = static_cast<uint8_t>(n);
      }
      break;
    case K::kNext:
      if (!args.empty()) {
        if (!ParseInt(args[0], 1, 255, n)) return fail("COUNT is 1 to 255");
        c.value = static_cast<uint8_t>(n);
      }
      break;
    case K::kKey:
      if (args[0].size() != 1 || std::string_view("0123456789*#").find(args[0][0]) == std::string_view::npos)
        return fail("KEY is one key of the keypad, as 5");
      // The key's character itself is stored, so "key 5" stores '5', not 5.
      c.value = static_cast<uint8_t>(args[0][0]);
      break;
    case K::kSetStatus:
      if (!StatusCode(args[0], c.value)) return fail("not a status: '" + Printable(args[0]) + "'");
      break;
    case K::kPlay:
      if (!ParseInt(args[0], 1, INT32_MAX, n)) return fail("ID is a voicemail's number, as 7");
      c.id = static_cast<int32_t>(n);
      // INDEX is optional; without it c.index keeps the value it was built with.
      if (args.size() > 1) {
        if (!ParseInt(args[1], 0, 0xFFFF, n)) return fail("INDEX is 0 to 65535");
        c.index = static_cast<uint16_t>(n);
      }
      break;
    case K::kFeature:
      if (!HexBytes(args, c.bytes)) return fail("bytes in hex, as 9A 4C 00 00 00 (at most 60)");
      break;
    default:
      break;
  }
  out = std::move(c);
  return ParseResult::kCommand;
}

// The handset count is clamped to 1..kMaxHandsets, so 0 gives one handset. The handler that the
// handsets put on station_ is moved out and wrapped, so the trace line prints before they act on a
// primitive. Handset changes trigger Flush.
BaseSim::BaseSim(os::VirtualHidDevice& device, uint8_t handsets, Output out, bool trace)
    : device_(device), out_(std::move(out)), trace_(trace),
      handsets_(station_, std::clamp<uint8_t>(handsets, 1, kMaxHandsets)) {
  // The handsets take every primitive; the trace sees each first.
  auto deliver = std::move(station_.onPrimitive);
  station_.onPrimitive = [this, deliver = std::move(deliver)](const Primitive& p) {
    station_.received.clear();  // the handsets keep what matters
    if (trace_) Say("<= " + Describe(p));
    deliver(p);
  };
  station_.toHost = [this](std::span<const uint8_t> report) { ToHost(report); };
  device_.onFeature = [this](std::span<const uint8_t> report) { FromHost(report); };
  handsets_.onChange = [this](uint8_t) { Flush(); };
}

// The report goes to the host first. Only when tracing is it fed to outgoing_, which joins reports
// into messages, so one trace line appears per complete, decodable message rather than per report.
void BaseSim::ToHost(std::span<const uint8_t> report) {
  device_.SendInput(report);
  if (!trace_) return;
  std::vector<uint8_t> message;
  Primitive p;
  if (outgoing_.Feed(report, message) && DecodeFromStation(message, p)) Say("=> " + Describe(p));
}

// The station acts on the host's report, then Flush prints whatever that changed on the handsets.
void BaseSim::FromHost(std::span<const uint8_t> report) {
  station_.FromHost(report);
  Flush();
}

// A bad line is printed with "!" and yields a default step. A good one is echoed with ">" before
// it runs, then Flush prints its effects.
ScriptQueue::Step BaseSim::Run(const std::string& line) {
  BaseCommand command;
  std::string error;
  switch (ParseBaseCommand(line, handsets_.count(), command, error)) {
    case ParseResult::kEmpty: return {};
    case ParseResult::kError:
      Say("! " + Printable(line) + ": " + error);
      return {};
    case ParseResult::kCommand: break;
  }
  Say("> " + line);
  const ScriptQueue::Step step = Execute(command);
  Flush();
  return step;
}

// Marks the menu fresh before asking, so ReadFeature treats the first entry of the reply as the
// new selection; returns false when the handset model has no base to send through.
bool BaseSim::Request(uint8_t h, std::vector<uint8_t> message) {
  menus_[h].fresh = true;
  if (!handsets_.Feature(h, std::move(message))) {
    Say("! handset " + Num(h) + " has no base to ask");
    return false;
  }
  return true;
}

ScriptQueue::Step BaseSim::Execute(const BaseCommand& c) {
  const uint8_t h = c.handset;
  // The mode name is shown only while the base is plugged in; otherwise "no base" explains the
  // refusal.
  auto cannot = [&](const std::string& what) {
    Say("! handset " + Num(h) + " cannot " + what + " now (" +
        (handsets_.plugged() ? ModeName(handsets_[h].mode) : "no base") + ")");
  };
  switch (c.kind) {
    case K::kHelp:
      Say("= commands (N is a handset's number; a line beginning with # is a comment):");
      for (const std::string& line : HelpLines(BaseCommands())) Say("=" + line);
      for (const std::string& line : HelpLines(HandsetCommands(), "N ")) Say("=" + line);
      break;
    case K::kQuit:
      Say("= bye");
      // quit asks the loop to end and returns its own step instead of the default one at the end.
      os::loop().Quit(0);
      return {0, true};
    case K::kWait:
      // The delay in c.ms is handed back for the next command rather than waited out here.
      return {c.ms, false};
    case K::kShow:
      if (h != 0) {
        ShowDisplay(h, true);
        break;
      }
      Say("= base " + std::string(device_.plugged() ? "plugged in at " + device_.path() : "unplugged") + ", " +
          Num(static_cast<unsigned>(device_.hosts())) + " host(s) connected");
      ShowDisplays();
      break;
    case K::kUnplug:
      if (!device_.plugged()) {
        Say("! the base is not plugged in");
        break;
      }
      // The handsets lose their line before the device goes away. plug works the other way round
      // and touches the handsets only once the device has plugged in.
      handsets_.Unplug();
      device_.Unplug();
      Say("= unplugged");
      break;
    case K::kPlug: {
      if (device_.plugged()) {
        Say("! the base is plugged in already");
        break;
      }
      std::string error;
      if (!device_.Plug(error)) {
        Say("! cannot plug in: " + error);
        break;
      }
      handsets_.Plug();
      Say("= plugged in at " + device_.path());
      break;
    }
    case K::kOffHook:
      if (!handsets_.OffHook(h)) cannot("take the line");
      break;
    case K::kDial:
      if (!handsets_.Dial(h, c.keys)) cannot("dial");
      break;
    case K::kTalk:
      if (!handsets_.PressTalk(h)) cannot("take the line");
      break;
    case K::kRecall:
      if (!handsets_.Recall(h)) cannot("recall");
      break;
    case K::kOnHook:
      if (!handsets_.OnHook(h)) cannot("hang up");
      break;
    case K::kReject:
      if (!handsets_.Reject(h, c.value)) cannot("reject");
      break;
    case K::kContacts:
      menus_[h].list = 'L';
      menus_[h].next = 0;
      // Asks for the contact list from index 0, in the same layout next uses: list code, 16-bit
      // start index high byte first, then a count byte.
      Request(h, {kMarker, 'L', 0, 0, 0});
      break;
    case K::kNext: {
      const Menu& menu = menus_[h];
      if (menu.list == 0) {
        Say("! handset " + Num(h) + " shows no list");
        break;
      }
      // Continues after the highest index shown: after entries 0 to 4, menu.next is 5 and the
      // start bytes are 00 05; c.value is the COUNT.
      Request(h, {kMarker, menu.list, static_cast<uint8_t>(menu.next >> 8), static_cast<uint8_t>(menu.next & 0xFF),
                  c.value});
      break;
    }
    case K::kKey:
      menus_[h].list = 'L';
      // Sends the key and the lowercase initial of the selected entry; the reply lists contacts,
      // so the list becomes 'L'.
      Request(h, {kMarker, 'N', c.value, static_cast<uint8_t>(menus_[h].letter)});
      break;
    case K::kVoicemails:
      menus_[h].list = 'H';
      menus_[h].next = 0;
      Request(h, {kMarker, 'H', 0, 0, 0});
      break;
    case K::kPlay: {
      // The call request asks to hear a voicemail when the ring request
      // byte is followed by [0x9A]['I'][index][id, 4 bytes][1].
      const auto id = static_cast<uint32_t>(c.id);
      // The index is two bytes and the id four, high byte first: index 3 and id 7 give 9A 'I' 00
      // 03 00 00 00 07 01.
      const std::vector<uint8_t> request = {kMarker, 'I', static_cast<uint8_t>(c.index >> 8),
                                            static_cast<uint8_t>(c.index), static_cast<uint8_t>(id >> 24),
                                            static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
                                            static_cast<uint8_t>(id), 1};
      if (!handsets_.OffHookFor(h, request)) cannot("take the line");
      break;
    }
    case K::kStatus:
      Request(h, {kMarker, 'B'});
      break;
    case K::kSetStatus:
      Request(h, {kMarker, 'C', c.value});
      break;
    case K::kVersion:
      Request(h, {kMarker, 'D'});
      break;
    case K::kPoll:
      if (!handsets_.PollStatus(h)) Say("! handset " + Num(h) + " has no base to ask");
      break;
    case K::kFeature:
      // The bytes go out as typed, marker included, with no check beyond what HexBytes did.
      Request(h, c.bytes);
      break;
  }
  return {};
}

void BaseSim::Flush() {
  // flushing_ stops a handset change reported while printing from starting a second flush inside
  // this one.
  if (flushing_) return;
  flushing_ = true;
  bool read = false;
  for (uint8_t h = 1; h <= handsets_.count(); ++h) {
    ShowDisplay(h, false);
    const Handset& set = handsets_[h];
    Menu& menu = menus_[h];
    // menu.seen counts the replies already printed, so each one is decoded only once.
    for (; menu.seen < set.features.size(); ++menu.seen) ReadFeature(h, set.features[menu.seen]);
    for (const std::string& a : set.anomalies) Say(Num(h) + ": ! unexpected: " + HandsetText(a));
    read = read || menu.seen != 0 || !set.anomalies.empty() || !set.events.empty();
  }
  // Clearing the history empties the feature lists, so every seen count is reset with it to stay
  // in step with them.
  if (read) {
    // What has been shown is not kept: the histories would grow for as
    // long as the program runs.
    handsets_.ClearHistory();
    for (Menu& m : menus_) m.seen = 0;
  }
  flushing_ = false;
}

void BaseSim::ShowDisplay(uint8_t h, bool always) {
  Menu& menu = menus_[h];
  const std::string text = handsets_.DisplayText(h);
  // Without `always`, unchanged text prints nothing, which keeps the frequent flushes quiet; empty
  // lines are skipped.
  if (!always && text == menu.shown) return;
  menu.shown = text;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) Say(Num(h) + ": " + HandsetText(std::string_view(text).substr(start, end - start)));
    start = end + 1;
  }
}

void BaseSim::ReadFeature(uint8_t h, std::span<const uint8_t> m) {
  // Replies shorter than two bytes, or without the marker, are ignored.
  if (m.size() < 2 || m[0] != kMarker) return;
  Menu& menu = menus_[h];
  const std::string head = Num(h) + ": > ";
  const uint8_t code = m[1];
  auto allZero = [&] { return std::all_of(m.begin() + 2, m.end(), [](uint8_t b) { return b == 0; }); };
  // An empty list answers with six bytes, all zero after the code.
  if ((code == 'L' || code == 'H') && m.size() == 6 && allZero()) {
    Say(head + (code == 'L' ? "the contact list is empty" : "no voicemails"));
    return;
  }
  // FF FF as the index of a key search reply means there was no match.
  if (code == 'N' && m.size() == 4 && m[2] == 0xFF && m[3] == 0xFF) {
    Say(head + "no contact under that key");
    return;
  }
  // At least 21 bytes: 6 of header, 14 of name and the status byte, so the handle may be empty.
  // Index 0 of 12 prints as "1/12", and an empty name shows the handle instead.
  if ((code == 'L' || code == 'N') && m.size() >= 21) {
    // [index][count][name, 14][handle][status]
    const uint16_t index = Get16(m, 2), count = Get16(m, 4);
    const std::string name = Field(m.subspan(6, 14));
    const std::string handle(m.begin() + 20, m.end() - 1);
    Say(head + Num(index + 1u) + "/" + Num(count) + "  " + HandsetText(name.empty() ? handle : name) + "  (" +
        HandsetText(handle) + ")  " + StatusName(m.back()));
    // The first entry of a page is its start, of a search its match: the
    // selected one, whose initial the next key search starts from.
    if (menu.fresh) {
      const std::string& shown = name.empty() ? handle : name;
      // The initial is lowercased for A to Z. next restarts at 0 because a new page or match has
      // begun.
      menu.letter = shown.empty() ? 0 : shown[0];
      if (menu.letter >= 'A' && menu.letter <= 'Z') menu.letter = static_cast<char>(menu.letter - 'A' + 'a');
      menu.next = 0;
      menu.fresh = false;
    }
    menu.list = 'L';
    // next only moves forward, to one past the highest index seen, so the next request starts
    // after the last entry shown.
    menu.next = std::max<uint16_t>(menu.next, static_cast<uint16_t>(index + 1));
    return;
  }
  if (code == 'H' && m.size() >= 11) {
    // [index][count][id, 4][unplayed][name]
    const uint16_t index = Get16(m, 2), count = Get16(m, 4);
    // The id is four bytes, high byte first; a nonzero byte 10 marks the voicemail as new.
    const uint32_t id = static_cast<uint32_t>(m[6]) << 24 | static_cast<uint32_t>(m[7]) << 16 |
                        static_cast<uint32_t>(m[8]) << 8 | m[9];
    Say(head + "voicemail " + Num(index + 1u) + "/" + Num(count) + "  #" + std::to_string(id) + "  " +
        HandsetText(std::string(m.begin() + 11, m.end())) + (m[10] != 0 ? "  new" : ""));
    if (menu.fresh) {
      menu.next = 0;
      menu.fresh = false;
    }
    menu.list = 'H';
    menu.next = std::max<uint16_t>(menu.next, static_cast<uint16_t>(index + 1));
  }
}

}  // namespace sim
