// The channel to the Skype client: discovery and attach by registered
// window messages, then command and notification texts in copy-data blocks.
#pragma once

#include <cstdint>
#include <string>

#include "os/windows.h"

enum AttachStatus : uint8_t {
  asNeverDiscovered = 0,
  asDiscovering = 1,  // also after a log-out
  asPending = 2,      // the user is being asked
  asNotAvailable = 3,
  asRefused = 4,
  asAttached = 5,
};

struct SkypeLinkState {
  uint32_t attachMessage = 0;    // "SkypeControlAPIAttach"; 0 = not registered
  uint32_t discoverMessage = 0;  // "SkypeControlAPIDiscover"; 0 = not registered
  os::WindowHandle skypeWindow = 0;
  os::WindowHandle ownWindow = 0;
  uint8_t attachStatus = asNeverDiscovered;
  // The most recent text from Skype; empty once a command is sent.
  bool received = false;
  std::string lastReceived;
};

// The one link record.
SkypeLinkState& SkypeLink();

// Registers the two messages if needed and broadcasts the discovery with
// `ownWindow` as reply window. Returns the new attachStatus (1), or 0 when
// the messages could not be registered.
uint8_t SkypeDiscover(os::WindowHandle ownWindow);

// Forgets the registered message ids, so that the next discovery registers
// them again (start-up does this).
void SkypeForgetMessages();

// Sends one command text. 0 when it was handed to Skype (or, refused by
// Skype, a re-discovery was broadcast instead), 1 when nothing was sent.
int SkypeSend(const char* command);

// Commands handed to Skype so far (counting on, never reset).
uint32_t SkypeSends();
// Commands Skype did not take so far (counting on, never reset).
uint32_t SkypeRefusals();
// Whether Skype took the last command sent (false too when none went).
bool SkypeTookLast();

// Sends a command and waits up to about 8 s for the first text from Skype.
// Returns SkypeSend's non-zero result, else 0 (answer or time-out alike).
int SkypeSendAndWait(const char* command);

// The main window's filter: copy-data texts, power notices and the attach
// message. 0 = not for this filter.
uint64_t SkypeWindowHook(const os::Message& message);

// The idle screen soon (1 s) and its 20-minute period restarted.
void IdleDisplayRefresh();

// The two one-shot timers of the link: at most one of each pending.
void StartStartupTimer(uint32_t ms);
void StartRediscoverTimer(uint32_t ms);

// Fresh state for the whole module (pending timers killed).
void ResetSkypeTransport();
