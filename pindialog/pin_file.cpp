/*
 * Collects the first line of a stream byte by byte, and wipes what it collected if the line is
 * refused.
 */
#include "pindialog/pin_file.h"

#include "pindialog/wipe.h"
#include "platform/win32.h"

const char kPinFileVariable[] = "QZR_PIN_FILE";

uint32_t ReadPinLine(std::FILE* file, char* pin, uint32_t capacity, uint32_t* length) {
  *length = 0;
  std::setvbuf(file, nullptr, _IONBF, 0);
  uint32_t count = 0;
  for (;;) {
    const int c = std::fgetc(file);
    // End of file also ends the line, so a final newline is optional; stopping at '\r' keeps it
    // out of a PIN from a CRLF file.
    if (c == EOF || c == '\n' || c == '\r') {
      if (std::ferror(file) || count == 0) break;
      *length = count;
      return 0;
    }
    // Checked after the line end, so with capacity 4 "1234" passes and "12345" fails.
    if (count == capacity) break;
    pin[count++] = static_cast<char>(c);
  }
  WipeBytes(pin, count);
  return ERROR_INVALID_DATA;
}
