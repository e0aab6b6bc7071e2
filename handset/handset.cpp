/*
 * Holds the single shared handset-link state and reads or sets one bit per handset in a bitmap:
 * byte handset / 8, bit handset % 8.
 */
#include "handset/handset.h"

namespace {
HandsetState g;
}

HandsetState& Handset() { return g; }

bool HandsetBit(const uint8_t (&bits)[256 / 8], uint8_t handset) {
  return (bits[handset / 8] >> (handset % 8)) & 1u;
}

void SetHandsetBit(uint8_t (&bits)[256 / 8], uint8_t handset, bool on) {
  const auto bit = static_cast<uint8_t>(1u << (handset % 8));
  bits[handset / 8] = static_cast<uint8_t>(on ? bits[handset / 8] | bit : bits[handset / 8] & ~bit);
}
