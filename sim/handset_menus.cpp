/*
 * Drives the handsets' menu screens for tests. Each action builds a feature request of marker,
 * code and argument bytes, hands it to Handsets to send, then runs the world through the Runner
 * until a reply with the same code, or a not-available reply, shows up. Replies are never pushed
 * to this class: Update pulls every feature message a handset has received since the last look,
 * counted per handset in seen_, and Read decodes each one into that handset's MenuState. pending_
 * holds the code being awaited, freshPage_ makes the first reply to a request replace the lines
 * shown, and pageFirst_ keeps the selection on a page's first entry.
 */
#include "sim/handset_menus.h"

#include <algorithm>
#include <cstdio>

namespace sim {
namespace {

// Every menu feature message starts with this byte. Read ignores messages that lack it, and Ask
// and PlayVoicemailById put it first.
constexpr uint8_t kMarker = 0x9A;
// A reply with this code sets notAvailable and also counts as answering whatever request is
// pending, so Await returns false at once instead of waiting out its time.
constexpr uint8_t kNotAvailable = 0x01;
// In a nine-byte 'I' message this byte at index 8 marks the end of playback, where other 'I'
// messages carry an action code.
constexpr uint8_t kPlaybackEnded = 0xF0;
// These are the action bytes that follow the index and id in an 'I' request.
constexpr uint8_t kActionDetails = 0;
constexpr uint8_t kActionPlay = 1;
constexpr uint8_t kActionDelete = 7;
constexpr uint8_t kActionClear = 8;
// A longer handle is cut to its first 127 bytes in a details request.
constexpr size_t kMaxHandleInRequest = 127;
// Page 0 waits for up to ten answers of up to 8 s each.
constexpr uint64_t kProfileMs = 100000;

// Big-endian: bytes 0x01 0x02 give 0x0102 = 258. The caller must already have checked that m holds
// at + 2 bytes, because span indexing does no bounds check.
uint16_t Get16(std::span<const uint8_t> m, size_t at) { return static_cast<uint16_t>(m[at] << 8 | m[at + 1]); }

// Big-endian and signed: 0xFF 0xFF 0xFF 0xFE gives -2. Each byte is widened to uint32_t before
// shifting, so the top byte never shifts into an int's sign bit. Put32 writes the same order.
int32_t Get32(std::span<const uint8_t> m, size_t at) {
  return static_cast<int32_t>(uint32_t{m[at]} << 24 | uint32_t{m[at + 1]} << 16 | uint32_t{m[at + 2]} << 8 | m[at + 3]);
}

// Bytes up to the first zero.
std::string Text(std::span<const uint8_t> bytes) {
  // Stops at the first zero, so a zero-padded fixed-width field yields only its text. A field with
  // no zero yields all of its bytes.
  std::string out;
  for (uint8_t b : bytes) {
    if (b == 0) break;
    out += static_cast<char>(b);
  }
  return out;
}

// Each byte packs two dial characters, high nibble first. Nibble 0xA ends the number, 0xB and 0xC
// map to '#' and '*', and 0xD to 0xF map to '?'. For example, 0x12 0x3A 0xFF gives "123".
std::string Digits(std::span<const uint8_t> packed) {
  static const char kChars[] = "0123456789?#*???";
  std::string out;
  for (uint8_t byte : packed)
    for (uint8_t nibble : {static_cast<uint8_t>(byte >> 4), static_cast<uint8_t>(byte & 0x0F)}) {
      if (nibble == 0xA) return out;
      out += kChars[nibble];
    }
  return out;
}

// The four bytes are printed as hex pairs, so 0x19 0x75 0x03 0x21 becomes "1975-03-21". A first
// byte of 0xFF, or four zero bytes, means no birthday. The span must hold at least four bytes.
std::string Birthday(std::span<const uint8_t> bcd) {
  if (bcd[0] == 0xFF || (bcd[0] | bcd[1] | bcd[2] | bcd[3]) == 0) return "";
  char text[16];
  std::snprintf(text, sizeof text, "%02x%02x-%02x-%02x", bcd[0], bcd[1], bcd[2], bcd[3]);
  return text;
}

// Writes big-endian, matching Get16.
void Put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void Put32(std::vector<uint8_t>& out, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(u >> shift));
}

// Only ASCII capitals are lowered. An empty text gives 0.
char Initial(const std::string& text) {
  if (text.empty()) return 0;
  const char c = text[0];
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

HandsetMenus::HandsetMenus(Handsets& handsets, Runner run) : handsets_(handsets), run_(std::move(run)) {}

// ---- contacts ----

bool HandsetMenus::OpenContacts(uint8_t h) { return Ask(h, 'L', {0, 0, 0}); }

bool HandsetMenus::NextContacts(uint8_t h, uint8_t count) {
  Update();
  const MenuState& m = At(h);
  uint16_t start = 0;
  for (const ContactLine& line : m.contacts) start = std::max<uint16_t>(start, static_cast<uint16_t>(line.index + 1));
  std::vector<uint8_t> bytes;
  Put16(bytes, start);
  bytes.push_back(count);
  return Ask(h, 'L', bytes);
}

// Sends the key together with the lowercased first letter of the selected line, so that a repeated
// press continues from that letter. With no selection the letter byte is 0.
bool HandsetMenus::PressKey(uint8_t h, char key) {
  const ContactLine* selected = Selected(h);
  const char letter = selected != nullptr ? Initial(selected->shown()) : 0;
  return Ask(h, 'N', {static_cast<uint8_t>(key), static_cast<uint8_t>(letter)});
}

// Only moves the local selection and sends nothing. Returns false when no shown line has this
// index.
bool HandsetMenus::Select(uint8_t h, uint16_t index) {
  MenuState& m = At(h);
  for (size_t i = 0; i < m.contacts.size(); ++i)
    if (m.contacts[i].index == index) {
      m.selected = i;
      return true;
    }
  return false;
}

// The page 0 request is index, page 0, then the handle. Pages 1 and 2 are asked for only if page 0
// was answered, and they use details.index from page 0's reply rather than the selected line's
// index.
bool HandsetMenus::OpenDetails(uint8_t h) {
  const ContactLine* selected = Selected(h);
  if (selected == nullptr) return false;
  std::vector<uint8_t> bytes;
  Put16(bytes, selected->index);
  bytes.push_back(0);
  const std::string& handle = selected->handle;
  bytes.insert(bytes.end(), handle.begin(), handle.begin() + static_cast<long>(std::min(handle.size(), kMaxHandleInRequest)));
  if (!Ask(h, 'M', bytes, kProfileMs)) return false;
  return DetailsPage(h, 1) && DetailsPage(h, 2);
}

bool HandsetMenus::DetailsPage(uint8_t h, uint8_t page) {
  std::vector<uint8_t> bytes;
  Put16(bytes, At(h).details.index);
  bytes.push_back(page);
  // Only page 0 gets the long wait; the other pages get 10 s.
  return Ask(h, 'M', bytes, page == 0 ? kProfileMs : 10000);
}

// ---- voicemails ----

bool HandsetMenus::OpenVoicemails(uint8_t h) { return Ask(h, 'H', {0, 0, 0}); }

// Computes the start exactly as NextContacts does.
bool HandsetMenus::NextVoicemails(uint8_t h, uint8_t count) {
  Update();
  uint16_t start = 0;
  for (const VoicemailLine& line : At(h).voicemails)
    start = std::max<uint16_t>(start, static_cast<uint16_t>(line.index + 1));
  std::vector<uint8_t> bytes;
  Put16(bytes, start);
  bytes.push_back(count);
  return Ask(h, 'H', bytes);
}

// The request is index, the shown line's id, then the action. Returns false without sending when
// no shown line has this index.
bool HandsetMenus::VoicemailDetails(uint8_t h, uint16_t index) {
  for (const VoicemailLine& line : At(h).voicemails)
    if (line.index == index) {
      std::vector<uint8_t> bytes;
      Put16(bytes, index);
      Put32(bytes, line.id);
      bytes.push_back(kActionDetails);
      return Ask(h, 'I', bytes);
    }
  return false;
}

bool HandsetMenus::DeleteVoicemail(uint8_t h, uint16_t index) {
  for (const VoicemailLine& line : At(h).voicemails)
    if (line.index == index) {
      std::vector<uint8_t> bytes;
      Put16(bytes, index);
      Put32(bytes, line.id);
      bytes.push_back(kActionDelete);
      return Ask(h, 'I', bytes);
    }
  return false;
}

// Index and id are all zero, followed by the clear action.
bool HandsetMenus::ClearVoicemailHistory(uint8_t h) { return Ask(h, 'I', {0, 0, 0, 0, 0, 0, kActionClear}); }

bool HandsetMenus::PlayVoicemail(uint8_t h, uint16_t index) {
  for (const VoicemailLine& line : At(h).voicemails)
    if (line.index == index) return PlayVoicemailById(h, index, line.id);
  return false;
}

// Unlike Ask, the request rides in the SETUP request through OffHookFor, which takes the line and
// fails unless the handset is idle. pending_ and both flags are reset before sending, so replies
// that arrive during the send count. freshPage_ is left untouched. The end-of-playback message may
// arrive after Await returns.
bool HandsetMenus::PlayVoicemailById(uint8_t h, uint16_t index, int32_t id) {
  Update();
  std::vector<uint8_t> request = {kMarker, 'I'};
  Put16(request, index);
  Put32(request, id);
  request.push_back(kActionPlay);
  pending_[h] = Pending{'I', false};
  At(h).playbackEnded = false;
  At(h).notAvailable = false;
  if (!handsets_.OffHookFor(h, request)) return false;
  return Await(h, 'I', 10000);
}

// ---- status, version, setting ----

bool HandsetMenus::ReadStatus(uint8_t h) { return Ask(h, 'B', {}); }
bool HandsetMenus::SetStatus(uint8_t h, uint8_t code) { return Ask(h, 'C', {code}); }
bool HandsetMenus::ReadVersion(uint8_t h) { return Ask(h, 'D', {}); }
bool HandsetMenus::ReadSetting(uint8_t h) { return Ask(h, '@', {}); }
bool HandsetMenus::WriteSetting(uint8_t h, uint8_t value) { return Ask(h, 'A', {value}); }

// ---- requests and replies ----

bool HandsetMenus::Ask(uint8_t h, uint8_t code, const std::vector<uint8_t>& bytes, uint64_t ms) {
  // Update runs before pending_ is reset, so replies already in the history are read against the
  // old request. Otherwise an earlier reply with the same code could mark this new request
  // answered.
  Update();
  std::vector<uint8_t> message = {kMarker, code};
  message.insert(message.end(), bytes.begin(), bytes.end());
  pending_[h] = Pending{code, false};
  // Makes the first list reply to this request replace the lines shown instead of adding to them.
  freshPage_[h] = true;
  At(h).notAvailable = false;
  // Feature fails when the handset does not exist or the base is unplugged; in that case nothing
  // is awaited.
  if (!handsets_.Feature(h, std::move(message))) return false;
  return Await(h, code, ms);
}

// The Runner calls the predicate as the world runs, and each call pulls new messages. The result
// also requires that the pending code is still this one and that no not-available reply came.
bool HandsetMenus::Await(uint8_t h, uint8_t code, uint64_t ms) {
  // Every reply to a request is sent while the program handles it, so
  // once one is shown the others are too.
  const bool answered = run_(
      [this, h] {
        Update();
        return pending_[h].answered;
      },
      ms);
  // Picks up any messages delivered after the predicate last ran.
  Update();
  return answered && pending_[h].code == code && !At(h).notAvailable;
}

// Handsets are numbered from 1 to count. seen_ indexes into each handset's features history.
void HandsetMenus::Update() {
  for (uint8_t h = 1; h <= handsets_.count(); ++h) {
    const auto& features = handsets_[h].features;
    size_t& seen = seen_[h];
    // Restarting at 0 rereads whatever remains in the history.
    if (features.size() < seen) seen = 0;  // the history was cleared
    for (; seen < features.size(); ++seen) Read(h, features[seen]);
  }
}

// Codes outside the switch return before pending_ is touched, so the idle screen, call status and
// caller identity messages never answer a request.
void HandsetMenus::Read(uint8_t h, std::span<const uint8_t> m) {
  if (m.size() < 2 || m[0] != kMarker) return;
  const uint8_t code = m[1];
  MenuState& s = At(h);
  switch (code) {
    case kNotAvailable:
      s.notAvailable = true;
      break;
    case 'L':
    case 'N':
      ReadEntry(h, m);
      break;
    case 'M':
      ReadDetails(h, m);
      break;
    case 'H':
      ReadVoicemailLine(h, m);
      break;
    case 'I':
      ReadVoicemail(h, m);
      break;
    case 'B':
    case 'C':
      // A wrong-size reply only records an anomaly and does not answer the request, so Await runs
      // until its time is up.
      if (m.size() != 3) return Anomaly(h, "status reply of the wrong size");
      s.status = m[2];
      s.screen = MenuScreen::kStatus;
      break;
    case 'D':
      s.version = Text(m.subspan(2));
      s.screen = MenuScreen::kVersion;
      break;
    case '@':
    case 'A':
      if (m.size() != 3) return Anomaly(h, "setting reply of the wrong size");
      s.setting = m[2];
      s.screen = MenuScreen::kSetting;
      break;
    default:
      return;  // the idle screen, call status and caller identity are not menus
  }
  // A reply answers only the pending code. For example, an 'L' reply does not answer a pending 'N'
  // even though ReadEntry reads both.
  Pending& p = pending_[h];
  if (code == p.code || code == kNotAvailable) p.answered = true;
}

// Handles two special forms. An 'N' message of exactly FF FF means no match and leaves the shown
// lines as they are. An 'L' message of four zero bytes means an empty list. Otherwise the entry
// holds index (2-3), count (4-5), a 14-byte name (6-19), the handle (20 up to the last byte) and
// the status (last byte). At the 21-byte minimum the handle is empty.
void HandsetMenus::ReadEntry(uint8_t h, std::span<const uint8_t> m) {
  MenuState& s = At(h);
  const uint8_t code = m[1];
  if (code == 'N' && m.size() == 4 && m[2] == 0xFF && m[3] == 0xFF) {
    s.noMatch = true;
    s.screen = MenuScreen::kContacts;
    return;
  }
  if (code == 'L' && m.size() == 6 && (m[2] | m[3] | m[4] | m[5]) == 0) {
    s.contacts.clear();
    s.selected = 0;
    s.emptyList = true;
    s.screen = MenuScreen::kContacts;
    return;
  }
  // [index][count][name, 14][handle][status]
  if (m.size() < 21) return Anomaly(h, "list entry too short");
  ContactLine line;
  line.index = Get16(m, 2);
  line.count = Get16(m, 4);
  line.name = Text(m.subspan(6, 14));
  line.handle.assign(m.begin() + 20, m.end() - 1);
  line.status = m.back();
  // Only the first entry after a request clears the lines; the entries that follow add to them.
  if (freshPage_[h]) {
    // The first entry of a page is its start, of a search its match.
    s.contacts.clear();
    freshPage_[h] = false;
    pageFirst_[h] = line.index;
  }
  s.contacts.push_back(line);
  // Sorting keeps the lines in index order whatever order the replies arrive in. The selection is
  // then moved back to the page's first entry; for example, entries 5 then 6 give selected 0.
  std::sort(s.contacts.begin(), s.contacts.end(),
            [](const ContactLine& a, const ContactLine& b) { return a.index < b.index; });
  for (size_t i = 0; i < s.contacts.size(); ++i)
    if (s.contacts[i].index == pageFirst_[h]) s.selected = i;
  s.emptyList = false;
  s.noMatch = false;
  s.screen = MenuScreen::kContacts;
}

// The page number is byte 4, and the screen switches to details even when a page turns out to be
// malformed. Page 0 resets all of the details, so pages 1 and 2 of an earlier contact disappear;
// pages 1 and 2 only add to what is there.
void HandsetMenus::ReadDetails(uint8_t h, std::span<const uint8_t> m) {
  MenuState& s = At(h);
  if (m.size() < 5) return Anomaly(h, "details page too short");
  ContactDetails& d = s.details;
  const uint8_t page = m[4];
  s.screen = MenuScreen::kDetails;
  switch (page) {
    case 0:
      // Layout: index 2-3, handle 5-36, language 37-46, birthday 47-50, sex 51, status 52, which
      // is 53 bytes.
      if (m.size() != 53) return Anomaly(h, "details page 0 of the wrong size");
      d = ContactDetails{};
      d.profile = true;
      d.index = Get16(m, 2);
      d.handle = Text(m.subspan(5, 32));
      d.language = Text(m.subspan(37, 10));
      d.birthday = Birthday(m.subspan(47, 4));
      d.sex = m[51];
      d.status = m[52];
      break;
    case 1:
      // Three packed 10-byte numbers at 5, 15 and 25 end at byte 34.
      if (m.size() != 35) return Anomaly(h, "details page 1 of the wrong size");
      d.numbers = true;
      d.home = Digits(m.subspan(5, 10));
      d.office = Digits(m.subspan(15, 10));
      d.mobile = Digits(m.subspan(25, 10));
      break;
    case 2:
      // A 40-byte place text (5-44) is followed by hour 45 and minute 46.
      if (m.size() != 47) return Anomaly(h, "details page 2 of the wrong size");
      d.place = true;
      d.placeText = Text(m.subspan(5, 40));
      d.hour = m[45];
      d.minute = m[46];
      break;
    default:
      Anomaly(h, "details page that does not exist");
  }
}

// Four zero bytes mean an empty list. Otherwise the entry holds index 2-3, count 4-5, id 6-9,
// unplayed 10 and the name from byte 11 to the end. Unlike contact lines, these lines are kept in
// arrival order and have no selection.
void HandsetMenus::ReadVoicemailLine(uint8_t h, std::span<const uint8_t> m) {
  MenuState& s = At(h);
  s.screen = MenuScreen::kVoicemails;
  if (m.size() == 6 && (m[2] | m[3] | m[4] | m[5]) == 0) {
    s.voicemails.clear();
    s.noVoicemails = true;
    return;
  }
  // [index][count][id][unplayed][name]
  if (m.size() < 11) return Anomaly(h, "voicemail entry too short");
  VoicemailLine line;
  line.index = Get16(m, 2);
  line.count = Get16(m, 4);
  line.id = Get32(m, 6);
  line.unplayed = m[10] != 0;
  line.name.assign(m.begin() + 11, m.end());
  if (freshPage_[h]) {
    s.voicemails.clear();
    freshPage_[h] = false;
  }
  s.voicemails.push_back(line);
  s.noVoicemails = false;
}

void HandsetMenus::ReadVoicemail(uint8_t h, std::span<const uint8_t> m) {
  MenuState& s = At(h);
  // [index][id][action][result][details...], or [index][id][0xF0]
  if (m.size() == 9 && m[8] == kPlaybackEnded) {
    s.playbackEnded = true;
    return;
  }
  if (m.size() < 10) return Anomaly(h, "voicemail message too short");
  VoicemailShown v;
  v.index = Get16(m, 2);
  v.id = Get32(m, 4);
  v.action = m[8];
  v.result = m[9];
  // From 16 bytes on, the message carries month, day, hour and minute at 10-13, the duration at
  // 14-15 and the partner from 16. Exactly 10 bytes means a result only, and 11 to 15 bytes are
  // anomalies.
  if (m.size() >= 16) {
    v.hasDetails = true;
    v.month = m[10];
    v.day = m[11];
    v.hour = m[12];
    v.minute = m[13];
    v.duration = Get16(m, 14);
    v.partner.assign(m.begin() + 16, m.end());
  } else if (m.size() != 10) {
    return Anomaly(h, "voicemail message of the wrong size");
  }
  s.voicemail = v;
  s.screen = MenuScreen::kVoicemail;
}

// ---- what the handset shows ----

const MenuState& HandsetMenus::State(uint8_t h) {
  // Update runs first so the state includes every message delivered so far.
  Update();
  return At(h);
}

const ContactLine* HandsetMenus::Selected(uint8_t h) {
  Update();
  const MenuState& s = At(h);
  // Null when the selection lies outside the shown lines, for example when the list is empty.
  return s.selected < s.contacts.size() ? &s.contacts[s.selected] : nullptr;
}

// Renders the current screen, then appends the not-available line after whatever screen is shown.
// Each line is cut to 127 characters by snprintf.
std::string HandsetMenus::MenuText(uint8_t h) {
  Update();
  const MenuState& s = At(h);
  char line[128];
  std::string text;
  switch (s.screen) {
    case MenuScreen::kNone:
      break;
    case MenuScreen::kContacts:
      if (s.emptyList) text += "No contacts\n";
      for (size_t i = 0; i < s.contacts.size(); ++i) {
        const ContactLine& c = s.contacts[i];
        // Lines count from 1: index 0 of 12 that is selected prints "> 1/12 name  ONLINE".
        std::snprintf(line, sizeof line, "%s%u/%u %s  %s\n", i == s.selected ? "> " : "  ", c.index + 1u, c.count,
                      c.shown().c_str(), StatusName(c.status));
        text += line;
      }
      if (s.noMatch) text += "No match\n";
      break;
    case MenuScreen::kDetails: {
      const ContactDetails& d = s.details;
      if (d.profile) {
        text += d.handle + "  " + StatusName(d.status);
        // Sex 0 prints nothing, 1 and 2 print a word, and any other value prints "?".
        if (d.sex != 0) text += d.sex == 1 ? "  male" : d.sex == 2 ? "  female" : "  ?";
        if (!d.birthday.empty()) text += "  born " + d.birthday;
        if (!d.language.empty()) text += "  " + d.language;
        text += "\n";
      }
      if (d.numbers) text += "Home " + d.home + "  Office " + d.office + "  Mobile " + d.mobile + "\n";
      if (d.place) {
        text += d.placeText;
        // An hour of 255 means the contact's time is unknown, and no time is printed.
        if (d.hour != 255) {
          std::snprintf(line, sizeof line, "  %02u:%02u", d.hour, d.minute);
          text += line;
        }
        text += "\n";
      }
      break;
    }
    case MenuScreen::kVoicemails:
      if (s.noVoicemails) text += "No voicemails\n";
      for (const VoicemailLine& v : s.voicemails) {
        std::snprintf(line, sizeof line, "%u/%u %s%s\n", v.index + 1u, v.count, v.unplayed ? "* " : "",
                      v.name.c_str());
        text += line;
      }
      break;
    case MenuScreen::kVoicemail: {
      const VoicemailShown& v = s.voicemail;
      if (v.hasDetails) {
        std::snprintf(line, sizeof line, "Voicemail from %s  %02u-%02u %02u:%02u  %u s\n", v.partner.c_str(), v.month,
                      v.day, v.hour, v.minute, v.duration);
        text += line;
      } else {
        // Without details the result byte decides the line: 0 is done, anything else is not found.
        text += v.result == 0 ? "Done\n" : "Voicemail not found\n";
      }
      if (s.playbackEnded) text += "Playback ended\n";
      break;
    }
    case MenuScreen::kStatus:
      text += std::string("Status ") + StatusName(s.status) + "\n";
      break;
    case MenuScreen::kVersion:
      text += "Skype " + s.version + "\n";
      break;
    case MenuScreen::kSetting:
      std::snprintf(line, sizeof line, "Setting %u\n", s.setting);
      text += line;
      break;
  }
  if (s.notAvailable) text += "Not available\n";
  return text;
}

}  // namespace sim
