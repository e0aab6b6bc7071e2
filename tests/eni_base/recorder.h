// Records the driver's callbacks as short texts ("ALERT_req(5)",
// "INFO_req(0,52,[01 01])") with the virtual time of each, and lets a test
// act inside a callback.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "eni_base/eni_base.h"

namespace eni_test {

std::string Hex(const uint8_t* bytes, size_t n);
std::string Hex(const std::vector<uint8_t>& bytes);
// "04 82 12" -> bytes.
std::vector<uint8_t> Bytes(const std::string& hex);

class Recorder {
 public:
  Recorder();
  ~Recorder();

  // The table that reaches this recorder (the newest one made).
  static EniCallbackTable Table();

  std::vector<std::string> events;
  std::vector<uint64_t> times;  // virtual milliseconds of each event
  // Each runs after its event is recorded.
  std::function<void(uint8_t, uint8_t, const uint8_t*)> onInfoReq;
  std::function<void(uint8_t)> onAlert;
  std::function<void()> onTick;
  std::function<void(uint8_t)> onExpiry;
  bool recordTicks = true;

  int ticks = 0;
  int tickDepth = 0, deepestTick = 0;
  int expiryDepth = 0, deepestExpiry = 0;

  void Add(std::string what);
  // Events other than ticks.
  std::vector<std::string> Messages() const;
};

}  // namespace eni_test
