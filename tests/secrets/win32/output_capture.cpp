/*
 * Points descriptors 1 and 2 at a temporary file, then puts them back and returns what was written
 * in between.
 */
#include "secrets/output_capture.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <fstream>
#include <iterator>

COutputCapture::~COutputCapture() { Stop(); }

bool COutputCapture::Start() {
  char name[L_tmpnam];
  if (!std::tmpnam(name)) return false;
  m_path = name;
  const int file = _open(m_path.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, 0600);
  if (file < 0) return false;
  std::fflush(stdout);
  std::fflush(stderr);
  m_savedOutput = _dup(1);
  m_savedError = _dup(2);
  // _dup2 returns 0 on success, where the POSIX dup2 returns the new descriptor.
  const bool redirected = m_savedOutput >= 0 && m_savedError >= 0 && _dup2(file, 1) == 0 &&
                          _dup2(file, 2) == 0;
  _close(file);
  return redirected;
}

std::string COutputCapture::Stop() {
  if (m_savedOutput < 0 && m_savedError < 0) return std::string();
  std::fflush(stdout);
  std::fflush(stderr);
  if (m_savedOutput >= 0) _dup2(m_savedOutput, 1), _close(m_savedOutput);
  if (m_savedError >= 0) _dup2(m_savedError, 2), _close(m_savedError);
  m_savedOutput = m_savedError = -1;
  std::string written;
  {
    // The inner scope closes the stream before the file is removed, as Windows does not delete a
    // file the C++ runtime still holds open.
    std::ifstream in(m_path, std::ios::binary);
    written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::remove(m_path.c_str());
  return written;
}
