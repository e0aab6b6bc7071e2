// The handsets' menus on top of the handset model: the contact list paged
// a few entries at a time, the search by keypad letter, a contact's three
// details pages, the voicemail list with playing and deleting, the user's
// status and the Skype version. Each menu action sends the feature request
// a handset sends, runs the world until the reply is shown, and keeps what
// the handset would display, so that a test reads "handset 2 opens the
// contact list and presses 5 twice" as
//   menus.OpenContacts(2); menus.PressKey(2, '5'); menus.PressKey(2, '5');
// Written from the feature message formats only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "sim/handsets.h"

namespace sim {

// A contact list entry ('L' or 'N') as shown.
struct ContactLine {
  uint16_t index = 0;
  uint16_t count = 0;  // entries in the list the program pages through
  std::string name;    // display or full name, at most 14; may be empty
  std::string handle;
  uint8_t status = 0;
  // What the handset shows: the name, else the handle.
  const std::string& shown() const { return name.empty() ? handle : name; }
  bool operator==(const ContactLine&) const = default;
};

struct VoicemailLine {
  uint16_t index = 0;
  uint16_t count = 0;
  int32_t id = 0;
  bool unplayed = false;
  std::string name;
  bool operator==(const VoicemailLine&) const = default;
};

// The three details pages of one contact.
struct ContactDetails {
  bool profile = false, numbers = false, place = false;  // which pages came
  uint16_t index = 0;
  std::string handle;
  std::string language;
  std::string birthday;  // "1975-03-21", or "" when there is none
  uint8_t sex = 0;       // 1 male, 2 female
  uint8_t status = 0;
  std::string home, office, mobile;  // unpacked dial characters
  std::string placeText;
  uint8_t hour = 255, minute = 255;  // the contact's local time; 255 unknown
};

// A voicemail detail or result message ('I').
struct VoicemailShown {
  uint16_t index = 0;
  int32_t id = 0;
  uint8_t action = 0;
  uint8_t result = 0;  // 0 done or found, 1 not found
  bool hasDetails = false;
  uint8_t month = 0, day = 0, hour = 0, minute = 0;
  uint16_t duration = 0;
  std::string partner;
};

enum class MenuScreen : uint8_t {
  kNone,
  kContacts,    // a page of the list or a search result
  kDetails,
  kVoicemails,
  kVoicemail,   // one voicemail's details, or playing it
  kStatus,
  kVersion,
  kSetting,
};

struct MenuState {
  MenuScreen screen = MenuScreen::kNone;
  std::vector<ContactLine> contacts;  // the lines of the last page or search
  size_t selected = 0;                // into `contacts`
  bool emptyList = false;             // the program said the list is empty
  bool noMatch = false;               // the last search found nothing
  ContactDetails details;
  std::vector<VoicemailLine> voicemails;
  bool noVoicemails = false;
  VoicemailShown voicemail;
  bool playbackEnded = false;
  bool notAvailable = false;  // the last request was answered "not available"
  uint8_t status = 0;
  std::string version;
  uint8_t setting = 0;
  // Feature messages that did not decode.
  std::vector<std::string> anomalies;
};

class HandsetMenus {
 public:
  // Runs the world until `done` holds or `ms` of virtual time have passed.
  using Runner = std::function<bool(const std::function<bool()>& done, uint64_t ms)>;

  HandsetMenus(Handsets& handsets, Runner run);

  // ---- contacts ----
  // Opens the list from its start (the program takes a fresh snapshot).
  bool OpenContacts(uint8_t h);
  // The next `count` entries after the last one shown (0: the program's
  // default of two).
  bool NextContacts(uint8_t h, uint8_t count = 0);
  // A key of the keypad on the list: searches from the letter of the
  // selected entry, so repeated presses walk through the key's letters.
  bool PressKey(uint8_t h, char key);
  // Moves the selection to the shown line with this list index.
  bool Select(uint8_t h, uint16_t index);
  // Opens the selected contact's details (page 0), then page 1 and page 2.
  bool OpenDetails(uint8_t h);
  bool DetailsPage(uint8_t h, uint8_t page);

  // ---- voicemails ----
  bool OpenVoicemails(uint8_t h);
  bool NextVoicemails(uint8_t h, uint8_t count = 0);
  // Details, delete and play name a shown voicemail by its list index.
  bool VoicemailDetails(uint8_t h, uint16_t index);
  bool DeleteVoicemail(uint8_t h, uint16_t index);
  bool ClearVoicemailHistory(uint8_t h);
  // Takes the line to hear the voicemail; true once the handset shows its
  // details (or that it is missing). The line stays up until OnHook.
  bool PlayVoicemail(uint8_t h, uint16_t index);
  // The same for a voicemail the handset names itself.
  bool PlayVoicemailById(uint8_t h, uint16_t index, int32_t id);

  // ---- status, version, setting ----
  bool ReadStatus(uint8_t h);
  bool SetStatus(uint8_t h, uint8_t code);
  bool ReadVersion(uint8_t h);
  bool ReadSetting(uint8_t h);
  bool WriteSetting(uint8_t h, uint8_t value);

  // Reads what the handsets were sent since the last look.
  void Update();
  const MenuState& State(uint8_t h);
  // The selected contact line; null when none is shown.
  const ContactLine* Selected(uint8_t h);
  // The menu's lines as the handset shows them.
  std::string MenuText(uint8_t h);

 private:
  struct Pending {
    uint8_t code = 0;
    bool answered = false;
  };
  MenuState& At(uint8_t h) { return menus_[h]; }
  // Sends [0x9A][code][bytes] and runs until the reply to it is shown.
  bool Ask(uint8_t h, uint8_t code, const std::vector<uint8_t>& bytes, uint64_t ms = 10000);
  bool Await(uint8_t h, uint8_t code, uint64_t ms);
  void Read(uint8_t h, std::span<const uint8_t> message);
  void ReadEntry(uint8_t h, std::span<const uint8_t> m);
  void ReadDetails(uint8_t h, std::span<const uint8_t> m);
  void ReadVoicemailLine(uint8_t h, std::span<const uint8_t> m);
  void ReadVoicemail(uint8_t h, std::span<const uint8_t> m);
  void Anomaly(uint8_t h, const std::string& what) { At(h).anomalies.push_back(what); }

  Handsets& handsets_;
  Runner run_;
  std::map<uint8_t, MenuState> menus_;
  std::map<uint8_t, size_t> seen_;  // feature messages already read, per handset
  std::map<uint8_t, Pending> pending_;
  // A new page replaces the lines shown; the replies of one request add up.
  std::map<uint8_t, bool> freshPage_;
  std::map<uint8_t, uint16_t> pageFirst_;
};

}  // namespace sim
