// The export "DLG_GetTestControl" and the functions of its table: thin, status-returning
// doors to CPinDialogScript that let nothing escape.
#include "pindialog/pin_dialog_control.h"
#include "pindialog/pin_dialog_script.h"

namespace {

// Turns whatever the action throws into a status, because an exception must not cross the C
// interface. Used for the two calls that add to the queue and so may run out of memory.
template <typename Action>
uint32_t Guarded(Action action) {
  try {
    return action();
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

uint32_t QZR_DLG_CALL QueuePin(const char* pin) {
  // Checked here because CPinDialogScript::QueuePin calls strlen on the pointer at once. The text
  // is copied into the queue, so the caller may release its string after the call.
  if (!pin) return ERROR_INVALID_PARAMETER;
  return Guarded([pin] {
    CPinDialogScript::Instance().QueuePin(pin);
    return 0u;
  });
}

uint32_t QZR_DLG_CALL QueueCancel(uint32_t status) {
  // Status 0 would claim a PIN without giving one.
  if (status == 0) return ERROR_INVALID_PARAMETER;
  return Guarded([status] {
    CPinDialogScript::Instance().QueueCancel(status);
    return 0u;
  });
}

uint32_t QZR_DLG_CALL SetHeadless(uint32_t headless) {
  CPinDialogScript::Instance().SetHeadless(headless != 0);
  return 0;
}

// Shared by the three count functions, which differ only in the member function they pass.
uint32_t Count(uint32_t* count, uint32_t (CPinDialogScript::*counter)() const) {
  if (!count) return ERROR_INVALID_PARAMETER;
  *count = (CPinDialogScript::Instance().*counter)();
  return 0;
}

// Record is deduced from both the output pointer and the getter, so pairing a getter with the
// wrong record type does not compile.
template <typename Record>
uint32_t Get(uint32_t index, Record* record,
             bool (CPinDialogScript::*getter)(uint32_t, Record*) const) {
  if (!record) return ERROR_INVALID_PARAMETER;
  // With two records, indexes 0 and 1 succeed and 2 gives ERROR_NO_MORE_ITEMS, so a caller can
  // also loop until that code without asking for the count.
  return (CPinDialogScript::Instance().*getter)(index, record) ? 0 : ERROR_NO_MORE_ITEMS;
}

uint32_t QZR_DLG_CALL GetPromptCount(uint32_t* count) {
  return Count(count, &CPinDialogScript::PromptCount);
}

uint32_t QZR_DLG_CALL GetPrompt(uint32_t index, DLG_PROMPT_RECORD* record) {
  return Get(index, record, &CPinDialogScript::GetPrompt);
}

uint32_t QZR_DLG_CALL GetParentWindowCallCount(uint32_t* count) {
  return Count(count, &CPinDialogScript::ParentWindowCallCount);
}

uint32_t QZR_DLG_CALL GetParentWindowCall(uint32_t index, DLG_PARENT_WINDOW_CALL* call) {
  return Get(index, call, &CPinDialogScript::GetParentWindowCall);
}

uint32_t QZR_DLG_CALL GetNoticeCount(uint32_t* count) {
  return Count(count, &CPinDialogScript::NoticeCount);
}

uint32_t QZR_DLG_CALL GetNotice(uint32_t index, DLG_NOTICE_RECORD* record) {
  return Get(index, record, &CPinDialogScript::GetNotice);
}

uint32_t QZR_DLG_CALL Clear() {
  CPinDialogScript::Instance().Clear();
  return 0;
}

// The initialisers are matched to the fields of DLG_TEST_CONTROL by position, so both orders must
// change together. The three count functions have the same type, and swapping two of them would
// still compile.
const DLG_TEST_CONTROL kTestControl = {
    DLG_TEST_CONTROL_VERSION, QueuePin,       QueueCancel,
    SetHeadless,              GetPromptCount, GetPrompt,
    GetParentWindowCallCount, GetParentWindowCall, GetNoticeCount,
    GetNotice,                Clear,
};

}  // namespace

// Hands out a pointer to the library's one constant table, which the caller must not free and may
// use only while the library is loaded.
extern "C" QZR_EXPORT uint32_t QZR_DLG_CALL DLG_GetTestControl(const DLG_TEST_CONTROL** control) {
  if (!control) return ERROR_INVALID_PARAMETER;
  *control = &kTestControl;
  return 0;
}
