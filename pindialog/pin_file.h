// The PIN file named by QZR_PIN_FILE: the way to give a PIN where nobody can type it
// (scripts, services, test runs without a terminal or desktop).
#pragma once

#include <cstdint>
#include <cstdio>

// The environment variable that names the file.
extern const char kPinFileVariable[];

// Reads the first line of a freshly opened `file`, without its line end, straight into
// pin[0 .. capacity). The stream is switched to unbuffered first so that no copy of the
// PIN stays behind in the C library's buffer. Returns 0, or ERROR_INVALID_DATA for an
// empty line, a line longer than `capacity` or a read error; on failure the buffer is
// wiped and the length is 0.
uint32_t ReadPinLine(std::FILE* file, char* pin, uint32_t capacity, uint32_t* length);
