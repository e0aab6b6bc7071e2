#include "handset/handset.h"

namespace {
HandsetState g;
}

HandsetState& Handset() { return g; }
