// The test control interface of the PIN-dialog library, reached through the extra export
// "DLG_GetTestControl". Tests script the prompt's answers and read back what the library
// was asked, so that no terminal or dialog is ever needed in a test run.
//
// Every function returns 0 or a Win32 error code: ERROR_INVALID_PARAMETER for a null
// pointer or an unusable value, ERROR_NO_MORE_ITEMS for an index past the last record,
// ERROR_NOT_ENOUGH_MEMORY.
#pragma once

#include "pindialog/pin_dialog_abi.h"

#define DLG_TEST_CONTROL_VERSION 1u

// Labels are kept up to this size with their zero byte; longer ones are cut.
#define DLG_RECORD_LABEL_SIZE 128u

// One call of the PIN prompt.
typedef struct DLG_PROMPT_RECORD {
  char label[DLG_RECORD_LABEL_SIZE];
  uint32_t minPinLength;
  uint32_t maxPinLength;
  uint8_t triesNotLow;  // the request's bytes 12 to 14 as they came
  uint8_t finalTry;
  uint8_t firstPrompt;
  HWND parentWindow;      // the window that slot 42 gave this prompt, or null
  uint32_t bufferLength;  // the descriptor's length on entry
  uint32_t status;        // what the prompt returned
  uint32_t pinLength;     // the descriptor's length on return
} DLG_PROMPT_RECORD;

// One call of slot 42, with its three arguments.
typedef struct DLG_PARENT_WINDOW_CALL {
  uint32_t reserved;
  HWND window;
  uint32_t kind;
} DLG_PARENT_WINDOW_CALL;

// One PIN-locked notice.
typedef struct DLG_NOTICE_RECORD {
  char label[DLG_RECORD_LABEL_SIZE];
} DLG_NOTICE_RECORD;

typedef struct DLG_TEST_CONTROL {
  uint32_t version;  // DLG_TEST_CONTROL_VERSION
  // Answers for the next prompts, taken in order before anyone is asked: a PIN (cut to
  // the caller's buffer), or a cancel with a non-zero status.
  uint32_t(QZR_DLG_CALL* QueuePin)(const char* pin);
  uint32_t(QZR_DLG_CALL* QueueCancel)(uint32_t status);
  // Headless (non-zero): nothing is ever shown; a prompt without a scripted answer
  // returns DLG_STATUS_CANCELLED and notices are only recorded.
  uint32_t(QZR_DLG_CALL* SetHeadless)(uint32_t headless);
  uint32_t(QZR_DLG_CALL* GetPromptCount)(uint32_t* count);
  uint32_t(QZR_DLG_CALL* GetPrompt)(uint32_t index, DLG_PROMPT_RECORD* record);
  uint32_t(QZR_DLG_CALL* GetParentWindowCallCount)(uint32_t* count);
  uint32_t(QZR_DLG_CALL* GetParentWindowCall)(uint32_t index, DLG_PARENT_WINDOW_CALL* call);
  uint32_t(QZR_DLG_CALL* GetNoticeCount)(uint32_t* count);
  uint32_t(QZR_DLG_CALL* GetNotice)(uint32_t index, DLG_NOTICE_RECORD* record);
  // Drops the scripted answers that are left and every record; headless stays as set.
  uint32_t(QZR_DLG_CALL* Clear)(void);
} DLG_TEST_CONTROL;

// The export "DLG_GetTestControl".
typedef uint32_t(QZR_DLG_CALL* DLG_GET_TEST_CONTROL)(const DLG_TEST_CONTROL** control);
