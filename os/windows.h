// Window messages between processes of one session: registered messages by
// name, synchronous sends, broadcasts and copy-data blocks. A send waits for
// its result and, while it waits, dispatches the messages sent to this
// process's own windows (and nothing else), so a peer can call back before
// the send returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace os {

// Unique on the session: (pid << 32) | n.
using WindowHandle = uint64_t;

inline constexpr WindowHandle kBroadcast = 0xFFFF;
inline constexpr uint32_t kWmCopyData = 74;
inline constexpr uint32_t kWmPowerBroadcast = 536;

// Failures of every kind (a window that is gone, a process that is not on
// the session, a peer that does not answer within kSendTimeoutMs, nesting
// deeper than kMaxSendDepth) give the result 0.
inline constexpr uint32_t kSendTimeoutMs = 5000;
inline constexpr int kMaxSendDepth = 32;

// Copy-data blocks larger than this are refused without being copied.
inline constexpr size_t kMaxCopyDataBytes = 64 * 1024;

// The copy-data part of a kWmCopyData message: the data word and the block
// exactly as sent (no terminating zero is implied). Valid during dispatch only.
struct CopyData {
  uint64_t data = 0;
  std::span<const uint8_t> bytes;
};

// A registered message names in wparam the window it comes from, or 0 for
// none; from another process, one that names a window its sender does not
// own is dropped (a send of it gives 0), as is such a copy-data block.
struct Message {
  uint32_t id = 0;       // a registered message id, or kWmCopyData, ...
  uint64_t wparam = 0;   // the sender's window (0: none), or the event of a power notice
  uint64_t lparam = 0;
  const CopyData* copy = nullptr;  // set for kWmCopyData only
};

// A window procedure; its result goes back to the sender.
using WindowProc = std::function<uint64_t(const Message&)>;

class WindowMessages {
 public:
  virtual ~WindowMessages() = default;

  // The process-local id of a message registered by name; the same name
  // always gives the same id. 0 on failure.
  virtual uint32_t Register(std::string_view name) = 0;

  // Makes a top-level window of this process. 0 on failure.
  virtual WindowHandle Create(WindowProc proc) = 0;
  virtual void Destroy(WindowHandle window) = 0;

  // Sends a registered message and waits for its result. To kBroadcast it
  // reaches every top-level window of every process and returns 1 once sent.
  virtual uint64_t Send(WindowHandle to, uint32_t message, uint64_t wparam, uint64_t lparam) = 0;

  // Sends a copy-data block from one of this process's windows and waits for
  // the result.
  virtual uint64_t SendCopyData(WindowHandle to, WindowHandle from, uint64_t data,
                                std::span<const uint8_t> bytes) = 0;
};

}  // namespace os
