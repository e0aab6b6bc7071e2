/*
 * Keeps the one caller identity record; clearing restores every field's default.
 */
#include "rudir/caller_identity.h"

namespace {
CallerIdentity g;
}

CallerIdentity& CallerId() { return g; }

void ClearCallerIdentity() { g = CallerIdentity{}; }
