// A PIN-dialog library of the tests' own making, for what the real one never does: a
// list of another version, no list at all, a prompt that reports more PIN characters
// than its buffer holds. The test sets the answers and reads what the prompt was handed
// through one state record that the module exports.
#pragma once

#include <cstdint>

#include "pindialog/pin_dialog_abi.h"

#define FAKE_DLG_LABEL_SIZE 128u

typedef struct FAKE_DLG_STATE {
  // Set by the test before the wrapper loads the module.
  uint32_t version;        // slot 0 of the list
  uint32_t handOutNoList;  // non-zero: DLG_GetFunctionList answers null

  // The next prompt's answer: it writes pinWritten bytes of pin (no more than it is
  // offered), leaves reportedLength in the descriptor and returns promptStatus.
  uint32_t promptStatus;
  char pin[DLG_PIN_BUFFER_SIZE];
  uint32_t pinWritten;
  uint32_t reportedLength;

  // What the module was handed.
  uint32_t promptCount;
  unsigned char request[sizeof(DLG_PIN_REQUEST)];  // the last request, byte for byte
  char requestLabel[FAKE_DLG_LABEL_SIZE];          // the text its label pointed to
  uint32_t bufferLengthOnEntry;
  uint32_t parentWindowCalls;
  uint32_t parentWindowReserved;  // arguments of the last slot-42 call
  HWND parentWindow;
  uint32_t parentWindowKind;
  uint32_t noticeCount;
  char noticeLabel[FAKE_DLG_LABEL_SIZE];
} FAKE_DLG_STATE;

// The export "FakeDlg_GetState": the module's one state record.
typedef FAKE_DLG_STATE*(QZR_DLG_CALL* FAKE_DLG_GET_STATE)(void);
