// A seeded, deterministic simulation of the whole phone: the real program
// logic and eni_base.so in one process on the fake platform, the handsets
// and the Skype client as peers, driven by random users (off and on hook,
// talk, dial, recall, keys, feature requests, voicemail), a random Skype
// (calls coming in, callers giving up, every command answered after its
// own delay, in order, or withheld, in error or refused, log-out and
// log-in, voicemail arriving, a client started again in a new window), the
// user at the PC (placing, refusing, ending and resuming calls, changing
// the status) and the base unplugged and plugged in again, all at random
// moments of virtual time, so that they also happen inside every wait of
// the phone. Invariants are
// checked every step; a run that breaks one can be replayed exactly and
// shortened to the events it needs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kt_sim {

enum EventKind : uint8_t {
  // The user, on handset 1 + a % 2.
  evOffHook,
  evTalk,
  evOnHook,
  evReject,
  evDialNumber,
  evDialHandle,
  evDialNonsense,
  evRecall,
  evKeys,
  evFeature,
  evPlayVoicemail,
  // Skype and the people on the other end.
  evIncomingCall,
  evCallerHangsUp,
  evFarEndAnswers,
  evFarEndFails,
  evAnsweredAtThePc,
  evConfirmations,
  evLogOut,
  evLogIn,
  evVoicemailArrives,
  evVoicemailGoes,
  evContactStatus,
  // The user at the PC, and Skype by itself.
  evPcPlacesCall,
  evPcEndsCall,
  evPcResumesCall,
  evUserStatus,
  evConnStatus,
  evCalleeVoicemail,
  evRemoteHold,
  evEarlyMedia,
  evCallFails,
  evUnsolicitedError,
  evClientRestarts,
  // The base station on USB.
  evUnplug,
  evPlug,
  // The radio between the handsets and the station.
  evRadio,
  kEventKinds,
};

// One happening of a run: its kind and choices (a, b), read against the
// state of the world when it happens, so that a run without some of its
// events still makes sense.
struct Event {
  uint64_t at = 0;  // virtual ms after the phone came up
  uint8_t kind = 0;
  uint32_t a = 0;
  uint32_t b = 0;
  bool operator==(const Event&) const = default;
};

std::string Describe(const Event& event);

struct Options {
  uint64_t lengthMs = 90000;  // of the random part of a run
  int events = 70;            // in that time
};

// The events of a seed.
std::vector<Event> EventsOf(uint64_t seed, const Options& options = {});

// Faults the harness can plant between the phone and its peers, to show
// that the checker reports each; a campaign plants none. They act on what
// the phone sends or is sent, never inside the phone.
enum class Fault : uint8_t {
  kNone,
  kDropRingRelease,       // the release of a ringing handset never reaches it
  kLateRingRelease,       // it reaches it 7 s late, while a 9 s wait runs
  kDropRingRequests,      // no ring request reaches the handsets
  kSwallowFinish,         // Skype takes "SET CALL n STATUS FINISHED" and does nothing
  kDeafToCallEnds,        // Skype's texts that a call finished never reach the phone
  kConnectWrongHandset,   // the line goes up on the other handset
  kGarbleCommand,         // a text to Skype gets a control character
  kGarblePrimitive,       // a report to the station is cut short
  kWaitInsideItself,      // a handler that waits runs again inside its wait, without end
  kEchoingPeer,           // a peer answers a text with one sent back inside the send
  kHoldTheLoop,           // a handler holds the loop for 70 s before the last event
  kSwallowDial,           // Skype takes "CALL <number>" and does nothing
  kDeafToInProgress,      // Skype's texts that a call is in progress never reach the phone
  kFaults,
};

const char* FaultName(Fault fault);

struct Violation {
  uint64_t at = 0;  // virtual ms after the phone came up
  std::string what;
};

struct Outcome {
  std::vector<Violation> violations;
  // What happened, one line each, when asked for.
  std::vector<std::string> trace;
  // Of everything the phone told Skype and the station, and when: equal
  // for equal runs.
  uint64_t fingerprint = 0;
  // What the radio did to the station's primitives, by what it did: how
  // often it acted.
  std::map<std::string, uint64_t> radio;
  // Events that happened inside a wait of the phone, by the wait's name.
  std::map<std::string, uint64_t> insideWaits;
  int deepestWait = 0;
  // What Skype and the people at the PC did, by name: each kind of event
  // that found something to act on, and how Skype answered the commands.
  std::map<std::string, uint64_t> skypeDid;
  // What each limit turned away: texts a full event queue refused, sends
  // refused at the send limit, and handlers run at the wait limit (any
  // wait one of them starts ends at once, as if its time had run out).
  uint32_t refusedPosts = 0;
  uint32_t sendsTurnedAway = 0;
  uint32_t handlersAtWaitLimit = 0;
  // The longest step, in virtual ms (a step runs 100 ms, longer when a
  // wait or a send holds it).
  uint64_t longestStepMs = 0;
  // The longest a handler held the loop itself (in its own waits), in
  // virtual ms.
  uint64_t longestHoldMs = 0;
  bool failed() const { return !violations.empty(); }
};

// Plays the events in a fresh world, with a fault planted or none, and
// checks the invariants.
Outcome Play(const std::vector<Event>& events, bool trace = false, Fault fault = Fault::kNone);

// Drops events one at a time while `fails` still holds for the rest, pass
// after pass until no single event can go; the events that are left.
std::vector<Event> Shorten(std::vector<Event> events, const std::function<bool(const std::vector<Event>&)>& fails);

// The invariants as one-line texts, for the report of a campaign.
const std::vector<std::string>& Invariants();

}  // namespace kt_sim
