#include "encoding/secure_buffer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "encoding/secure_buffer_internal.h"

// The count is atomic because key pair fields are copied from several CNG threads at once;
// it must still fit the 4 bytes of the block header.
struct SecureBufferBlock {
  explicit SecureBufferBlock(uint32_t blockCapacity) : references(1), capacity(blockCapacity) {}

  std::atomic<int32_t> references;
  uint32_t capacity;
};

namespace {

static_assert(sizeof(std::atomic<int32_t>) == 4 && std::atomic<int32_t>::is_always_lock_free,
              "the reference count is one lock-free 32-bit word");

// Header, storage, then 3 bytes that no operation uses.
constexpr size_t kHeaderBytes = 8;
constexpr size_t kTrailingBytes = 3;

// The largest multiple of 16 whose allocation still fits 32 bits; larger requests are
// answered like an exhausted heap.
constexpr uint32_t kMaxCapacity = 0xFFFFFFE0u;

constexpr uint8_t kWipeByte = 0xAA;

// Read-only on purpose: nothing may write here, and a write that slips through faults.
alignas(8) const uint8_t kSharedEmptyValue[8] = {};

std::atomic<SecureBufferFreeObserver> g_freeObserver{nullptr};

uint8_t* SharedEmptyValue() {
  return const_cast<uint8_t*>(kSharedEmptyValue);
}

uint32_t Round16(uint32_t count) {
  return (count + 15u) & ~15u;
}

}  // namespace

void SetSecureBufferFreeObserver(SecureBufferFreeObserver observer) {
  g_freeObserver.store(observer, std::memory_order_relaxed);
}

static_assert(sizeof(SecureBufferBlock) == kHeaderBytes, "8-byte block header");

namespace {

uint8_t* StorageOf(SecureBufferBlock* block) {
  return reinterpret_cast<uint8_t*>(block) + kHeaderBytes;
}

// Null when the heap is exhausted or the request cannot be represented.
SecureBufferBlock* NewBlock(uint32_t count) {
  if (count > kMaxCapacity) {
    return nullptr;
  }
  const uint32_t capacity = Round16(count);
  void* memory = std::malloc(kHeaderBytes + capacity + kTrailingBytes);
  if (memory == nullptr) {
    return nullptr;
  }
  return new (memory) SecureBufferBlock(capacity);
}

// Called through a volatile pointer, so the compiler cannot know it is memset and may not
// drop the wipe of memory that is about to be freed; memset itself fills a whole block at
// a time, where volatile byte stores cost a few instructions each.
void* (*volatile const g_wipe)(void*, int, size_t) = std::memset;

void WipeAndFree(SecureBufferBlock* block) {
  g_wipe(StorageOf(block), kWipeByte, block->capacity);
  if (SecureBufferFreeObserver observer = g_freeObserver.load(std::memory_order_relaxed)) {
    observer(StorageOf(block), block->capacity);
  }
  block->~SecureBufferBlock();
  std::free(block);
}

}  // namespace

CSecureBuffer::CSecureBuffer() : m_block(nullptr), m_data(SharedEmptyValue()), m_length(0) {}

CSecureBuffer::CSecureBuffer(const void* bytes, uint32_t count) : CSecureBuffer() {
  if (Alloc(count)) {
    if (count != 0) {
      std::memmove(m_data, bytes, count);
    }
    m_length = count;
  }
}

namespace {

// A text too long for a buffer asks for more than any block holds, so it fails like an
// exhausted heap instead of being cut.
uint32_t TextLength(const char* text) {
  const size_t length = text == nullptr ? 0 : std::strlen(text);
  return length > kMaxCapacity ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
}

}  // namespace

CSecureBuffer::CSecureBuffer(const char* text) : CSecureBuffer(text, TextLength(text)) {}

CSecureBuffer::CSecureBuffer(const CSecureBuffer& other) : CSecureBuffer() {
  Share(other);
}

CSecureBuffer& CSecureBuffer::operator=(const CSecureBuffer& other) {
  Share(other);
  return *this;
}

CSecureBuffer::~CSecureBuffer() {
  Release();
  // Volatile so that the marks of a destroyed buffer survive dead-store elimination: a
  // use after destruction then finds a null block and an absurd length, not stale data.
  SecureBufferBlock* volatile& block = m_block;
  uint8_t* volatile& data = m_data;
  volatile uint32_t& length = m_length;
  block = nullptr;
  data = nullptr;
  length = 0xAAAAAAAAu;
}

bool CSecureBuffer::IsPrivate() const {
  return m_block != nullptr && m_block->references.load(std::memory_order_acquire) <= 1;
}

void CSecureBuffer::Release() {
  SecureBufferBlock* block = m_block;
  if (block == nullptr) {
    return;
  }
  m_block = nullptr;
  m_length = 0;
  m_data = SharedEmptyValue();
  if (block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    WipeAndFree(block);
  }
}

void CSecureBuffer::Share(const CSecureBuffer& other) {
  if (m_block != other.m_block) {
    Release();
    m_block = other.m_block;
    if (m_block != nullptr) {
      m_block->references.fetch_add(1, std::memory_order_relaxed);
    }
  }
  // Also for the same block: assigning a sub-range only moves the view.
  m_data = other.m_data;
  m_length = other.m_length;
}

bool CSecureBuffer::Alloc(uint32_t count) {
  const bool keepBlock =
      count <= kMaxCapacity && IsPrivate() && m_block->capacity == Round16(count);
  if (!keepBlock) {
    // The contents are discarded, so the old block can go (wiped) before the new one comes.
    Release();
    m_block = NewBlock(count);
    if (m_block == nullptr) {
      return false;
    }
  }
  m_data = StorageOf(m_block);
  m_length = 0;
  return true;
}

// A block whose size changes is replaced by a new allocation rather than passed to
// realloc: realloc may move it and hand the old storage back to the heap unwiped.
bool CSecureBuffer::Realloc(uint32_t count) {
  const uint32_t kept = m_length < count ? m_length : count;
  const bool keepBlock =
      count <= kMaxCapacity && IsPrivate() && m_block->capacity == Round16(count);
  if (keepBlock) {
    if (m_data != StorageOf(m_block)) {
      std::memmove(StorageOf(m_block), m_data, kept);
    }
  } else {
    SecureBufferBlock* fresh = NewBlock(count);
    if (fresh == nullptr) {
      Release();
      return false;
    }
    if (kept != 0) {
      std::memcpy(StorageOf(fresh), m_data, kept);
    }
    // The old block stays held until its bytes are copied: another holder may let go of
    // it on another thread in the meantime.
    Release();
    m_block = fresh;
  }
  m_data = StorageOf(m_block);
  m_length = kept;
  return true;
}

uint8_t* CSecureBuffer::SetLength(uint32_t count) {
  if (!Realloc(count)) {
    return nullptr;
  }
  m_length = count;
  return m_data;
}

CSecureBuffer& CSecureBuffer::Fill(uint32_t count, uint8_t value) {
  if (uint8_t* bytes = SetLength(count)) {
    std::memset(bytes, value, count);
  }
  return *this;
}

char* CSecureBuffer::CStr() {
  if (m_length >= kMaxCapacity || !Realloc(m_length + 1)) {
    Release();
    return nullptr;
  }
  m_data[m_length] = 0;
  return reinterpret_cast<char*>(m_data);
}

CSecureBuffer& CSecureBuffer::Append(const CSecureBuffer& other) {
  const uint32_t added = other.m_length;
  if (added == 0) {
    return *this;
  }
  const uint32_t before = m_length;
  if (added > kMaxCapacity - before || !Realloc(before + added)) {
    Release();
    return *this;
  }
  // When other is this buffer, Realloc has moved its data along with ours.
  std::memmove(m_data + before, other.m_data, added);
  m_length = before + added;
  return *this;
}

CSecureBuffer CSecureBuffer::Mid(uint32_t offset, uint32_t count) const {
  CSecureBuffer part;
  if (offset >= m_length) {
    return part;
  }
  const uint32_t rest = m_length - offset;
  part.Share(*this);
  part.m_data = m_data + offset;
  // Also covers the count 0xFFFFFFFF that asks for the rest.
  part.m_length = count > rest ? rest : count;
  return part;
}

CSecureBuffer Concat(const CSecureBuffer& first, const CSecureBuffer& second) {
  CSecureBuffer joined;
  if (second.m_length > kMaxCapacity - first.m_length ||
      !joined.Alloc(first.m_length + second.m_length)) {
    return joined;
  }
  if (first.m_length != 0) {
    std::memcpy(joined.m_data, first.m_data, first.m_length);
  }
  if (second.m_length != 0) {
    std::memcpy(joined.m_data + first.m_length, second.m_data, second.m_length);
  }
  joined.m_length = first.m_length + second.m_length;
  return joined;
}

CSecureBuffer FromByte(uint8_t value) {
  CSecureBuffer single;
  if (uint8_t* bytes = single.SetLength(1)) {
    bytes[0] = value;
  }
  return single;
}

const void* CSecureBufferInspector::Block(const CSecureBuffer& buffer) {
  return buffer.m_block;
}

const uint8_t* CSecureBufferInspector::Storage(const CSecureBuffer& buffer) {
  return buffer.m_block == nullptr ? nullptr : StorageOf(buffer.m_block);
}

uint32_t CSecureBufferInspector::Capacity(const CSecureBuffer& buffer) {
  return buffer.m_block == nullptr ? 0 : buffer.m_block->capacity;
}

int32_t CSecureBufferInspector::ReferenceCount(const CSecureBuffer& buffer) {
  return buffer.m_block == nullptr ? 0
                                   : buffer.m_block->references.load(std::memory_order_acquire);
}

const uint8_t* CSecureBufferInspector::SharedEmptyValue() {
  return kSharedEmptyValue;
}
