// The platform-independent half of the heap watch: the secrets, the table of blocks
// allocated during the watch, and the findings, all in static storage behind a spin lock
// (the lock must not allocate, since the heap's own entry points take it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "secrets/heap_watch.h"

namespace heap_watch {

// Cheap enough to ask on every allocation.
bool Watching();

// Called by the platform's heap hooks while Watching().
void Allocated(void* block, size_t size);
// The block is about to be released; usableSize is what the heap says it holds, used
// when the watch did not see the block allocated.
void Releasing(void* block, size_t usableSize);
// Realloc is about to run on the block: the index of a secret it holds, or -1. A secret
// is a finding if realloc then moves the block.
int SecretIn(void* block, size_t usableSize);
void Reallocated(void* oldBlock, size_t oldUsableSize, int secret, void* newBlock,
                 size_t newSize);

}  // namespace heap_watch
