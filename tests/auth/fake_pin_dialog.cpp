/*
 * Answers as a PIN-dialog library from one global record, which the test reaches through
 * FakeDlg_GetState. The functions in the handed-out list count their calls and copy their
 * arguments into that record. The version and the refusal to give a list are read when the list is
 * fetched, so the test sets them before that.
 */
#include "fake_pin_dialog.h"

#include <algorithm>
#include <cstring>

namespace {

FAKE_DLG_STATE MakeInitialState() {
  FAKE_DLG_STATE state{};
  state.version = DLG_LIST_VERSION;
  return state;
}

FAKE_DLG_STATE g_state = MakeInitialState();

void CopyLabel(char* to, const char* label) {
  // A null label is stored as empty text, and one of 128 bytes or more is cut to 127 and
  // terminated.
  std::strncpy(to, label ? label : "", FAKE_DLG_LABEL_SIZE - 1);
  to[FAKE_DLG_LABEL_SIZE - 1] = 0;
}

uint32_t QZR_DLG_CALL PromptPin(const DLG_PIN_REQUEST* request, DLG_PIN_BUFFER* buffer) {
  ++g_state.promptCount;
  std::memcpy(g_state.request, request, sizeof(DLG_PIN_REQUEST));
  CopyLabel(g_state.requestLabel, request->label);
  g_state.bufferLengthOnEntry = buffer->length;
  // Only the bytes copied are limited; reportedLength goes back unchanged, so it can claim more
  // than was written.
  const uint32_t written = std::min(g_state.pinWritten, buffer->length);
  std::memcpy(buffer->pin, g_state.pin, std::min<uint32_t>(written, DLG_PIN_BUFFER_SIZE));
  buffer->length = g_state.reportedLength;
  return g_state.promptStatus;
}

void QZR_DLG_CALL ShowPinLocked(const char* label) {
  ++g_state.noticeCount;
  CopyLabel(g_state.noticeLabel, label);
}

void QZR_DLG_CALL SetParentWindow(uint32_t reserved, HWND window, uint32_t kind) {
  ++g_state.parentWindowCalls;
  g_state.parentWindowReserved = reserved;
  g_state.parentWindow = window;
  g_state.parentWindowKind = kind;
}

}  // namespace

extern "C" QZR_EXPORT const DLG_WORD* QZR_DLG_CALL DLG_GetFunctionList(void) {
  // Slot 42 is filled whatever the version says, so a caller that uses it on an older
  // list is seen doing so.
  static DLG_WORD list[DLG_LIST_LENGTH] = {};
  if (g_state.handOutNoList) return nullptr;
  list[DLG_SLOT_VERSION] = g_state.version;
  list[DLG_SLOT_PROMPT_PIN] = reinterpret_cast<DLG_WORD>(&PromptPin);
  list[DLG_SLOT_SHOW_PIN_LOCKED] = reinterpret_cast<DLG_WORD>(&ShowPinLocked);
  list[DLG_SLOT_SET_PARENT_WINDOW] = reinterpret_cast<DLG_WORD>(&SetParentWindow);
  return list;
}

extern "C" QZR_EXPORT FAKE_DLG_STATE* QZR_DLG_CALL FakeDlg_GetState(void) {
  return &g_state;
}
