// The library's entry: the function list and the three functions it points to.
#include <algorithm>
#include <array>

#include "pindialog/pin_dialog_abi.h"
#include "pindialog/pin_dialog_script.h"
#include "pindialog/user_prompt.h"
#include "pindialog/wipe.h"

namespace {

// Slot 42 names the window for the prompt that follows on the same thread. Kept per
// thread, since two logins on two threads may each prompt at once, and used by one prompt
// only, so a window that has gone since never owns a later dialog.
thread_local HWND t_parentWindow = nullptr;

HWND TakeParentWindow() {
  const HWND window = t_parentWindow;
  t_parentWindow = nullptr;
  return window;
}

uint32_t AskForPin(const DLG_PIN_REQUEST& request, HWND owner, char* pin, uint32_t capacity,
                   uint32_t* length) {
  uint32_t status;
  if (CPinDialogScript::Instance().Answer(pin, capacity, length, &status)) return status;
  return PromptUserForPin(request, owner, pin, capacity, length);
}

void RecordPrompt(const DLG_PIN_REQUEST& request, HWND owner, uint32_t bufferLength,
                  uint32_t status, uint32_t pinLength) {
  DLG_PROMPT_RECORD record{};
  CopyRecordLabel(record.label, request.label);
  record.minPinLength = request.minPinLength;
  record.maxPinLength = request.maxPinLength;
  record.triesNotLow = request.triesNotLow;
  record.finalTry = request.finalTry;
  record.firstPrompt = request.firstPrompt;
  record.parentWindow = owner;
  record.bufferLength = bufferLength;
  record.status = status;
  record.pinLength = pinLength;
  try {
    CPinDialogScript::Instance().RecordPrompt(record);
  } catch (...) {
    // A record that cannot be kept must not turn a PIN the user typed into a failure.
  }
}

uint32_t QZR_DLG_CALL PromptPin(const DLG_PIN_REQUEST* request, DLG_PIN_BUFFER* buffer) {
  if (!buffer) return ERROR_INVALID_PARAMETER;
  const uint32_t bufferLength = buffer->length;
  const uint32_t capacity = std::min(bufferLength, DLG_PIN_BUFFER_SIZE);
  buffer->length = 0;
  if (!request || !buffer->pin) return ERROR_INVALID_PARAMETER;

  const HWND owner = TakeParentWindow();
  uint32_t written = 0;
  uint32_t status = ERROR_INSUFFICIENT_BUFFER;
  try {
    if (capacity > 0) status = AskForPin(*request, owner, buffer->pin, capacity, &written);
  } catch (...) {
    status = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (status != 0) {
    WipeBytes(buffer->pin, capacity);
    written = 0;
  }
  buffer->length = written;
  RecordPrompt(*request, owner, bufferLength, status, written);
  return status;
}

void QZR_DLG_CALL ShowPinLocked(const char* label) {
  if (!label) label = "";
  try {
    CPinDialogScript& script = CPinDialogScript::Instance();
    script.RecordNotice(label);
    if (!script.IsHeadless()) ShowPinLockedToUser(label);
  } catch (...) {
    // The notice has no result to report a failure in.
  }
}

void QZR_DLG_CALL SetParentWindow(uint32_t reserved, HWND window, uint32_t kind) {
  t_parentWindow = window;
  try {
    CPinDialogScript::Instance().RecordParentWindowCall({reserved, window, kind});
  } catch (...) {
    // Only the record is lost; the window is set.
  }
}

template <typename Function>
DLG_WORD Word(Function function) {
  return reinterpret_cast<DLG_WORD>(function);
}

std::array<DLG_WORD, DLG_LIST_LENGTH> BuildFunctionList() {
  std::array<DLG_WORD, DLG_LIST_LENGTH> list{};
  list[DLG_SLOT_VERSION] = DLG_LIST_VERSION;
  list[DLG_SLOT_PROMPT_PIN] = Word(static_cast<DLG_PROMPT_PIN>(&PromptPin));
  list[DLG_SLOT_SHOW_PIN_LOCKED] = Word(static_cast<DLG_SHOW_PIN_LOCKED>(&ShowPinLocked));
  list[DLG_SLOT_SET_PARENT_WINDOW] =
      Word(static_cast<DLG_SET_PARENT_WINDOW>(&SetParentWindow));
  return list;
}

}  // namespace

extern "C" QZR_EXPORT const DLG_WORD* QZR_DLG_CALL DLG_GetFunctionList(void) {
  static const std::array<DLG_WORD, DLG_LIST_LENGTH> list = BuildFunctionList();
  return list.data();
}
