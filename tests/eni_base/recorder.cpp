/*
 * Turns the driver's callbacks into short texts stamped with the clock's tick count, and converts
 * between bytes and spaced hex. The table made by Table forwards every call to g_current, the
 * newest Recorder constructed, so a Recorder must exist before the driver calls through the table.
 * Some callbacks then run a test hook, which lets a test act from inside the driver's call.
 */
#include "recorder.h"

#include <algorithm>
#include <cstdio>

#include "os/clock.h"
#include "os/fake/fake.h"
#include "os/platform.h"

namespace eni_test {
namespace {

// Set by each Recorder's constructor, and cleared by its destructor only if no newer one replaced
// it.
Recorder* g_current = nullptr;

// A data field prints as its length byte plus that many bytes, so a length byte of 2 prints three
// bytes; a null field prints null.
std::string Field(const uint8_t* data) { return data == nullptr ? "null" : "[" + Hex(data, data[0] + 1u) + "]"; }

// Formats one number; 16 bytes hold any unsigned value in decimal or as two-digit hex.
std::string Num(unsigned v, const char* format = "%u") {
  char b[16];
  std::snprintf(b, sizeof b, format, v);
  return b;
}

}  // namespace

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (i ? " " : "") + Num(bytes[i], "%02X");
  return s;
}

std::string Hex(const std::vector<uint8_t>& bytes) { return Hex(bytes.data(), bytes.size()); }

std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  unsigned v;
  int used;
  const char* p = hex.c_str();
  // %2x takes at most two hex digits after any spaces and %n gives how many characters that used,
  // so the scan moves on byte by byte and stops at the end or at the first non-hex character.
  while (std::sscanf(p, "%2x%n", &v, &used) == 1) {
    out.push_back(static_cast<uint8_t>(v));
    p += used;
  }
  return out;
}

Recorder::Recorder() { g_current = this; }
Recorder::~Recorder() {
  if (g_current == this) g_current = nullptr;
}

void Recorder::Add(std::string what) {
  events.push_back(std::move(what));
  // The fake clock's virtual time; the tick count elsewhere.
  times.push_back(os::Installed() ? os::clock().TickCount() : 0);
}

std::vector<std::string> Recorder::Messages() const {
  std::vector<std::string> out;
  // Ticks are left out so messages compare the same whether or not recordTicks is set.
  for (const auto& e : events)
    if (e != "Tick") out.push_back(e);
  return out;
}

EniCallbackTable Recorder::Table() {
  EniCallbackTable t{};
  t.ENI_ALERT_req = [](uint8_t h) {
    g_current->Add("ALERT_req(" + Num(h) + ")");
    if (g_current->onAlert) g_current->onAlert(h);
  };
  t.ENI_SETUP_req = [](uint8_t h, const uint8_t* d) { g_current->Add("SETUP_req(" + Num(h) + "," + Field(d) + ")"); };
  t.ENI_SETUP_res = [](uint8_t h) { g_current->Add("SETUP_res(" + Num(h) + ")"); };
  t.ENI_INFO_req = [](uint8_t h, uint8_t type, const uint8_t* d) {
    g_current->Add("INFO_req(" + Num(h) + "," + Num(type, "%02X") + "," + Field(d) + ")");
    if (g_current->onInfoReq) g_current->onInfoReq(h, type, d);
  };
  t.ENI_INFO_res = [](uint8_t h, uint8_t type, const uint8_t* d) {
    g_current->Add("INFO_res(" + Num(h) + "," + Num(type, "%02X") + "," + Field(d) + ")");
  };
  t.ENI_CONNECT_res = [](uint8_t h) { g_current->Add("CONNECT_res(" + Num(h) + ")"); };
  t.ENI_RELEASE_req = [](uint8_t h, uint8_t cause) {
    g_current->Add("RELEASE_req(" + Num(h) + "," + Num(cause) + ")");
  };
  t.ENI_RELEASE_res = [](uint8_t h) { g_current->Add("RELEASE_res(" + Num(h) + ")"); };
  t.ENI_Ready = [] { g_current->Add("Ready"); };
  t.ENI_Tick = [] {
    Recorder& r = *g_current;
    ++r.ticks;
    // tickDepth counts ticks running inside one another; deepestTick keeps the highest count seen,
    // so a test can check that a tick never began inside another.
    r.deepestTick = std::max(r.deepestTick, ++r.tickDepth);
    if (r.recordTicks) r.Add("Tick");
    if (r.onTick) r.onTick();
    --r.tickDepth;
  };
  t.ENI_TimerExpiry = [](uint8_t id) {
    Recorder& r = *g_current;
    // Same depth bookkeeping for expiries, to show that an expiry never began inside another.
    r.deepestExpiry = std::max(r.deepestExpiry, ++r.expiryDepth);
    r.Add("Expiry(" + Num(id) + ")");
    if (r.onExpiry) r.onExpiry(id);
    --r.expiryDepth;
  };
  return t;
}

}  // namespace eni_test
