// What tests may see of CSecureBuffer's storage. Not for provider code.
#pragma once

#include <cstdint>

#include "encoding/secure_buffer.h"

// Called with a block's storage after it has been overwritten and just before the block
// is freed, so a test can see what the heap gets back. Null (the default) observes nothing.
using SecureBufferFreeObserver = void (*)(const uint8_t* storage, uint32_t capacity);
void SetSecureBufferFreeObserver(SecureBufferFreeObserver observer);

struct CSecureBufferInspector {
  // Null for a buffer without a block.
  static const void* Block(const CSecureBuffer& buffer);
  static const uint8_t* Storage(const CSecureBuffer& buffer);
  static uint32_t Capacity(const CSecureBuffer& buffer);
  static int32_t ReferenceCount(const CSecureBuffer& buffer);
  static const uint8_t* SharedEmptyValue();
};
