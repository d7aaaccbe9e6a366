/*
 * Builds the user-visible texts from the token label, the request's flags and the accepted length
 * range. Texts that quote the label pass it through PrintableLabel first.
 */
#include "pindialog/prompt_text.h"

const char kPinDialogTitle[] = "Token PIN";
const char kPinLockedTitle[] = "Token PIN locked";

std::string PrintableLabel(const char* label) {
  std::string text = label ? label : "";
  for (char& c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test below
    // 0x20, turning accented letters into '?'.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return text;
}

std::string PinPromptText(const char* label) {
  return "Enter the PIN of the token \"" + PrintableLabel(label) + "\".";
}

std::string PinWarningText(const DLG_PIN_REQUEST& request) {
  std::string text;
  // The newline goes before each line but the first, so the text never ends in one and the caller
  // adds its own.
  auto addLine = [&text](const char* line) {
    if (!text.empty()) text += '\n';
    text += line;
  };
  // The first two flags warn when 0, the last when set. The tests are independent: flags 0, 0 and
  // 1 give all three lines.
  if (!request.firstPrompt) addLine("The PIN was not accepted.");
  if (!request.triesNotLow) addLine("Only a few tries are left.");
  if (request.finalTry) addLine("This is the last try: a wrong PIN locks the token.");
  return text;
}

std::string PinLengthText(const PinLengthRange& range) {
  if (range.minimum == range.maximum) {
    return "The PIN has " + std::to_string(range.minimum) + " characters.";
  }
  return "The PIN has " + std::to_string(range.minimum) + " to " +
         std::to_string(range.maximum) + " characters.";
}

std::string PinLockedText(const char* label) {
  return "The PIN of the token \"" + PrintableLabel(label) +
         "\" is locked. The token cannot be used until its PIN is unblocked.";
}
