// Finding the Skype client among the running processes, and starting it
// from the command line the settings name when it does not run. The
// settings may also name the client's image (another program that speaks
// the Skype API, such as kt6100-sip); without that it is "skype".
#pragma once

#include <cstddef>
#include <string_view>

// The client's image name, and where its command line is kept.
inline constexpr std::string_view kSkypeImage = "skype";
inline constexpr std::string_view kSkypeKey = "software\\skype\\rudir";
inline constexpr std::string_view kSkypePathValue = "skypepath";
inline constexpr std::string_view kSkypeImageValue = "skypeimage";

enum ProcessSearchResult : int {
  psNotRunning = 0,
  psRunning = 1,
  psNoStatusListing = 605,  // the listing is missing or incomplete, or the ids cannot be read
  psNoVersion = 606,
  psUnknownPlatform = 607,
  psBadName = 632,  // empty, or longer than os::kMaxImageName
};

enum LocateResult : int {
  lcRunning = 0,  // running, or started
  lcNoKey = 1,
  lcNoValue = 2,
};

// At most this many processes are looked at.
inline constexpr size_t kMaxProcessIds = 1000;

// Whether a process of that image name runs; names compare without regard
// to letter case. One of ProcessSearchResult.
int FindProcess(std::string_view image);

// Makes sure the client runs: a search for its image that finds it, or
// fails, counts as running; otherwise the client's command line is
// started, without waiting for it. One of LocateResult.
int LocateSkypeClient();
