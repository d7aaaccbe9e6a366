// Asking on the controlling terminal; without one, the PIN file.
#include "pindialog/user_prompt.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "pindialog/pin_file.h"
#include "pindialog/pin_length_range.h"
#include "pindialog/posix/terminal.h"
#include "pindialog/prompt_text.h"
#include "pindialog/wipe.h"

namespace {

uint32_t ReadPinFromConfiguredFile(char* pin, uint32_t capacity, uint32_t* length) {
  const char* path = std::getenv(kPinFileVariable);
  // An unset and an empty variable both count as nobody to ask; a named file that cannot be opened
  // is reported as a different error.
  if (!path || !*path) return DLG_STATUS_CANCELLED;
  // The "e" asks for close-on-exec, so a child program does not inherit the open PIN file. The
  // unique_ptr closes the stream on return and skips fclose when fopen gave null.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rbe"), std::fclose);
  if (!file) return ERROR_FILE_NOT_FOUND;
  return ReadPinLine(file.get(), pin, capacity, length);
}

uint32_t AskOnTerminal(CTerminal& terminal, const DLG_PIN_REQUEST& request, char* pin,
                       uint32_t capacity, uint32_t* length) {
  // The maximum never exceeds a capacity of at least 1, so it can serve as the write limit for pin
  // below.
  const PinLengthRange range = AcceptedPinLengths(request, capacity);
  terminal.Write("\n" + PinPromptText(request.label) + "\n");
  const std::string warnings = PinWarningText(request);
  if (!warnings.empty()) terminal.Write(warnings + "\n");
  for (;;) {
    uint32_t typed = 0;
    const bool entered = terminal.ReadSecretLine("PIN: ", pin, range.maximum, &typed);
    // The user's Enter was not echoed, so the cursor is still on the prompt's line.
    terminal.Write("\n");
    if (!entered) return DLG_STATUS_CANCELLED;
    // Only the minimum needs a check, since ReadSecretLine keeps no more than the maximum. With a
    // range of 4 to 8, three characters are wiped, the range is shown and the prompt repeats until
    // the user enters enough or cancels.
    if (typed >= range.minimum) {
      *length = typed;
      return 0;
    }
    WipeBytes(pin, typed);
    terminal.Write(PinLengthText(range) + "\n");
  }
}

}  // namespace

uint32_t PromptUserForPin(const DLG_PIN_REQUEST& request, HWND /*owner*/, char* pin,
                          uint32_t capacity, uint32_t* length) {
  *length = 0;
  CTerminal terminal;
  // The file is only a fallback: while a terminal can be opened, the variable is not read.
  if (!terminal.IsOpen()) return ReadPinFromConfiguredFile(pin, capacity, length);
  return AskOnTerminal(terminal, request, pin, capacity, length);
}

void ShowPinLockedToUser(const char* label) {
  const std::string text = PinLockedText(label) + "\n";
  CTerminal terminal;
  if (terminal.IsOpen()) {
    terminal.Write("\n" + text);
  } else {
    std::fputs(text.c_str(), stderr);
  }
}
