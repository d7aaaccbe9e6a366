// The PIN lengths a user may type for a request.
#pragma once

#include <cstdint>

#include "pindialog/pin_dialog_abi.h"

struct PinLengthRange {
  uint32_t minimum;
  uint32_t maximum;
};

// The token's limits held inside 1 .. capacity: a token that gives no maximum, or limits
// the buffer cannot meet, still leaves a length that can be typed, and an empty entry is
// never taken for a PIN.
PinLengthRange AcceptedPinLengths(const DLG_PIN_REQUEST& request, uint32_t capacity);
