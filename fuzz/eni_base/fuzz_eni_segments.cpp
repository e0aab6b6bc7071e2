// The driver's segment receiver fed any reports, checked against the
// station model's own reassembly: whatever the receiver delivers must be a
// message the format puts together from those reports, and its data field
// must lie within the shared receive buffer.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "eni_base/frames.h"
#include "sim/base_station.h"

namespace {

struct Delivery {
  uint8_t code = 0, handset = 0;
  std::vector<uint8_t> tail;  // what the callback got beyond code and handset
  bool any = false;
};

Delivery g_got;
const uint8_t* g_shared = nullptr;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Field(const uint8_t* d) {
  Check(d == g_shared);
  Check(d[0] <= ENI_MAX_RECEIVED_DATA);
  g_got.tail.insert(g_got.tail.end(), d, d + d[0] + 1);
}

void Got(uint8_t code, uint8_t h) {
  Check(!g_got.any);  // one message per report at most
  g_got.any = true;
  g_got.code = code;
  g_got.handset = h;
}

EniCallbackTable Table() {
  EniCallbackTable t{};
  t.ENI_ALERT_req = [](uint8_t h) { Got(0x11, h); };
  t.ENI_SETUP_req = [](uint8_t h, const uint8_t* d) { Got(0x21, h), Field(d); };
  t.ENI_SETUP_res = [](uint8_t h) { Got(0x24, h); };
  t.ENI_INFO_req = [](uint8_t h, uint8_t type, const uint8_t* d) { Got(0x31, h), g_got.tail.push_back(type), Field(d); };
  t.ENI_INFO_res = [](uint8_t h, uint8_t type, const uint8_t* d) { Got(0x34, h), g_got.tail.push_back(type), Field(d); };
  t.ENI_CONNECT_res = [](uint8_t h) { Got(0x44, h); };
  t.ENI_RELEASE_req = [](uint8_t h, uint8_t cause) { Got(0x51, h), g_got.tail.push_back(cause); };
  t.ENI_RELEASE_res = [](uint8_t h) { Got(0x54, h); };
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const EniCallbackTable table = Table();
  eni::SegmentReceiver receiver(table);
  g_shared = receiver.sharedBuffer();
  sim::Reassembler model;
  for (size_t at = 0; at + eni::kSegmentBytes <= size; at += eni::kSegmentBytes) {
    g_got = Delivery{};
    receiver.Take(data + at);
    std::vector<uint8_t> message;
    const bool whole = model.Feed({data + at, eni::kSegmentBytes}, message);
    if (!g_got.any) continue;
    // Delivered: the model completed the same message on this report, and
    // the callback's arguments are its bytes.
    Check(whole);
    Check(message.size() >= 2 && message[0] == g_got.code && message[1] == g_got.handset);
    if (g_got.code == 0x51) {  // the cause is the byte after the field's length byte
      Check(message.size() >= 4 && message[2] != 0 && message[3] == g_got.tail.at(0));
      continue;
    }
    const size_t rest = message.size() - 2;
    const bool emptyField = g_got.tail.size() == rest + 1 && g_got.tail.back() == 0;  // no data field sent
    Check(g_got.tail.size() <= rest || emptyField);
    const size_t compare = std::min(rest, g_got.tail.size());
    Check(compare == 0 || std::memcmp(g_got.tail.data(), message.data() + 2, compare) == 0);
  }
  return 0;
}
