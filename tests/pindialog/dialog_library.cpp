/*
 * Loads the PIN-dialog library, looks up its two exports and gives the tests one shared result,
 * plus helpers that build requests, fetch the newest prompt record and inspect the guarded buffer.
 * A load that fails part way leaves the members it did not reach null. LastPrompt dereferences
 * control, so callers must have checked that pointer first.
 */
#include "dialog_library.h"

#include <gtest/gtest.h>

namespace {

template <typename Function>
Function Export(HMODULE module, const char* name) {
  // The step through void (*)() avoids the compiler warning about casting between unrelated
  // function types.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

DialogLibrary Load() {
  DialogLibrary library;
  library.module = LoadLibraryW(QZR_W("qzrdlgs1.dll"));
  if (!library.module) return library;
  auto getList = Export<DLG_GET_FUNCTION_LIST>(library.module, "DLG_GetFunctionList");
  auto getControl = Export<DLG_GET_TEST_CONTROL>(library.module, "DLG_GetTestControl");
  if (getList) library.list = getList();
  if (getControl && getControl(&library.control) != 0) library.control = nullptr;
  return library;
}

}  // namespace

const DialogLibrary& TheDialogLibrary() {
  static const DialogLibrary library = Load();
  return library;
}

DLG_PROMPT_RECORD DialogLibrary::LastPrompt() const {
  DLG_PROMPT_RECORD record{};
  uint32_t count = 0;
  EXPECT_EQ(control->GetPromptCount(&count), 0u);
  EXPECT_GT(count, 0u);
  if (count > 0) {
    EXPECT_EQ(control->GetPrompt(count - 1, &record), 0u);
  }
  return record;
}

DLG_PIN_REQUEST MakeRequest(const char* label, uint32_t minimum, uint32_t maximum,
                            uint8_t triesNotLow, uint8_t finalTry, uint8_t firstPrompt) {
  DLG_PIN_REQUEST request{};
  request.label = label;
  request.minPinLength = minimum;
  request.maxPinLength = maximum;
  request.triesNotLow = triesNotLow;
  request.finalTry = finalTry;
  request.firstPrompt = firstPrompt;
  return request;
}

bool GuardedPinBuffer::GuardsIntact() const {
  for (size_t i = 0; i < kGuardSize; ++i) {
    // Both guard blocks are checked in one pass: i = 0 compares bytes 0 and 48 (16 + 32 + 0), the
    // first of each block.
    if (m_bytes[i] != kGuard || m_bytes[kGuardSize + DLG_PIN_BUFFER_SIZE + i] != kGuard) {
      return false;
    }
  }
  return true;
}

bool GuardedPinBuffer::HoldsNoPin(uint32_t size) const {
  for (size_t i = kGuardSize; i < kGuardSize + size; ++i) {
    if (m_bytes[i] != 0 && m_bytes[i] != kGuard) return false;
  }
  return true;
}
