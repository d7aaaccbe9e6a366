/*
 * Settles the maximum first and then caps the minimum by it, so the range is never inverted.
 */
#include "pindialog/pin_length_range.h"

#include <algorithm>

PinLengthRange AcceptedPinLengths(const DLG_PIN_REQUEST& request, uint32_t capacity) {
  PinLengthRange range;
  range.maximum = request.maxPinLength == 0 ? capacity : std::min(request.maxPinLength, capacity);
  range.maximum = std::max<uint32_t>(range.maximum, 1);
  // With capacity 32, limits 4 and 0 give 4 to 32; limits 40 and 8 give 8 to 8.
  range.minimum = std::min(std::max<uint32_t>(request.minPinLength, 1), range.maximum);
  return range;
}
