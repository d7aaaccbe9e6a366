// Overwriting of buffers that held a PIN.
#pragma once

#include <cstddef>

// The stores go through a volatile pointer, so the compiler cannot drop them as dead
// writes to memory that is about to be released.
inline void WipeBytes(void* data, size_t size) {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}
