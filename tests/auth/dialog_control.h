// The test control table of the real PIN-dialog library qzrdlgs1, which the provider
// loads by its file name: scripted answers in headless mode, and what it was asked.
#pragma once

#include <string>
#include <vector>

#include "pindialog/pin_dialog_control.h"

// Null when the library or its control export cannot be found.
const DLG_TEST_CONTROL* DialogControl();

std::vector<DLG_PROMPT_RECORD> RecordedPrompts();
std::vector<DLG_PARENT_WINDOW_CALL> RecordedParentWindowCalls();
std::vector<std::string> RecordedNotices();
