// The identifier and length octets at the start of one DER element, for the readers that
// walk keys and certificates element by element.
#pragma once

#include <cstddef>
#include <cstdint>

struct DerHeader {
  uint8_t tag = 0;
  size_t headerLength = 0;    // identifier and length octets
  size_t contentsLength = 0;  // what follows them
};

// False unless an element starts at `data` and lies wholly inside its `size` bytes:
// single-octet tags only, definite lengths of at most four octets.
bool ReadDerHeader(const uint8_t* data, size_t size, DerHeader& header);
