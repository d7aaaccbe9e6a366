/*
 * Sends a command's result either to a file, followed by a one-line report, or raw to the stream
 * with no report, so that piped bytes stay exact.
 */
#include "tools/ksptool/command_output.h"

#include "tools/ksptool/file_io.h"

void WriteCommandOutput(std::ostream& out, const CCommandLine& line, const std::string& what,
                        const Bytes& bytes, const std::string& defaultPath) {
  const std::string path = line.Value("out", defaultPath);
  if (path.empty()) {
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    return;
  }
  WriteFileBytes(path, bytes);
  out << what << ": " << bytes.size() << " bytes written to " << path << "\n";
}
