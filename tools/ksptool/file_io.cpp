/*
 * Moves whole files through C stdio in binary mode, so that Windows does not translate line ends.
 * The handle's deleter closes the file on the way out.
 */
#include "tools/ksptool/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/ksptool/tool_failure.h"

namespace {

typedef std::unique_ptr<std::FILE, int (*)(std::FILE*)> FileHandle;

std::string Reason() { return std::strerror(errno); }

}  // namespace

Bytes ReadFileBytes(const std::string& path) {
  FileHandle file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) FailFile("cannot read \"" + path + "\": " + Reason());
  Bytes bytes;
  unsigned char buffer[16384];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  // fread returns 0 at the end of the file and on an error alike; only ferror tells a complete
  // read from a broken one.
  if (std::ferror(file.get())) FailFile("cannot read \"" + path + "\": " + Reason());
  return bytes;
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  FileHandle file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) FailFile("cannot write \"" + path + "\": " + Reason());
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  // fwrite may have done no more than fill stdio's buffer. Flushing here brings out an error such
  // as a full disk while it can still be reported.
  if (!written || std::fflush(file.get()) != 0) FailFile("cannot write \"" + path + "\": " + Reason());
}

void WriteFileText(const std::string& path, const std::string& text) { WriteFileBytes(path, BytesOf(text)); }
