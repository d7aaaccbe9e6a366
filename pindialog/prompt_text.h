// The texts the prompt and the notice show, in UTF-8, the same on every platform.
#pragma once

#include <string>

#include "pindialog/pin_dialog_abi.h"
#include "pindialog/pin_length_range.h"

// The label comes from the token: control characters become '?', so a label cannot
// move the cursor or recolour the terminal. A null label is the empty text.
std::string PrintableLabel(const char* label);

std::string PinPromptText(const char* label);
// The warnings that apply to this request, one a line, or the empty text.
std::string PinWarningText(const DLG_PIN_REQUEST& request);
std::string PinLengthText(const PinLengthRange& range);
std::string PinLockedText(const char* label);

extern const char kPinDialogTitle[];
extern const char kPinLockedTitle[];
