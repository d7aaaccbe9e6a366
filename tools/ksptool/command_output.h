// Where a command's result goes: the --out file, a default file, or the output stream.
#pragma once

#include <ostream>
#include <string>

#include "tools/ksptool/bytes.h"
#include "tools/ksptool/command_line.h"

// To --out when given, else to `defaultPath` when not empty, else (the bytes themselves)
// to `out`. A file written is reported on `out` as "<what>: N bytes written to PATH".
void WriteCommandOutput(std::ostream& out, const CCommandLine& line, const std::string& what,
                        const Bytes& bytes, const std::string& defaultPath = std::string());
