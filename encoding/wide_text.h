// Comparisons of the zero-terminated 16-bit texts that CNG passes: exact, unit by unit,
// with no case folding or normalisation.
#pragma once

#include <cstddef>

#include "platform/win32.h"

inline bool SameText(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == 0) return true;
  }
}

// Reads at most limit + 1 units, so an unterminated or huge text costs no more than that.
inline bool IsLongerThan(const WCHAR* text, size_t limit) {
  for (size_t i = 0; i <= limit; ++i) {
    if (text[i] == 0) return false;
  }
  return true;
}
