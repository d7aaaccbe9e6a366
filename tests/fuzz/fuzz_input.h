// Reading a fuzz input as a stream of choices. Past the end every read gives zeros, so
// any input, the empty one included, is a complete program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// A broken invariant is a crash for the fuzzer and a failure for the corpus replay.
#define QZR_FUZZ_CHECK(condition)                                                       \
  do {                                                                                  \
    if (!(condition)) {                                                                 \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

class CFuzzInput {
 public:
  CFuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  bool AtEnd() const { return m_offset >= m_size; }
  size_t Remaining() const { return AtEnd() ? 0 : m_size - m_offset; }

  uint8_t Byte() { return AtEnd() ? 0 : m_data[m_offset++]; }
  bool Bool() { return (Byte() & 1) != 0; }
  uint32_t Word() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
    return value;
  }
  // 0 .. count - 1.
  uint32_t Pick(uint32_t count) { return count == 0 ? 0 : Byte() % count; }
  // A length up to `most`, small ones likelier, so both edges get explored.
  uint32_t Length(uint32_t most) {
    const uint8_t kind = Byte();
    uint32_t value;
    if (kind < 0xC0) {
      value = kind & 0x3F;
    } else {
      value = Word();
    }
    return most == 0 ? 0 : value % (most + 1);
  }
  std::vector<uint8_t> Bytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) b = Byte();
    return bytes;
  }
  // The rest of the input.
  std::vector<uint8_t> Rest() {
    std::vector<uint8_t> bytes(m_data + (AtEnd() ? m_size : m_offset), m_data + m_size);
    m_offset = m_size;
    return bytes;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_offset = 0;
};
