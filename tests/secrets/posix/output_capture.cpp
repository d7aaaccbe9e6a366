/*
 * Points descriptors 1 and 2 at a temporary file, then puts them back and returns what was written
 * in between.
 */
#include "secrets/output_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

COutputCapture::~COutputCapture() { Stop(); }

bool COutputCapture::Start() {
  char path[] = "/tmp/qzr-output-XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) return false;
  m_path = path;
  // Text still buffered was printed before the capture, so it goes to the old output before the
  // descriptors change.
  std::fflush(stdout);
  std::fflush(stderr);
  m_savedOutput = dup(1);
  m_savedError = dup(2);
  const bool redirected = m_savedOutput >= 0 && m_savedError >= 0 && dup2(file, 1) >= 0 &&
                          dup2(file, 2) >= 0;
  close(file);
  return redirected;
}

std::string COutputCapture::Stop() {
  if (m_savedOutput < 0 && m_savedError < 0) return std::string();
  std::fflush(stdout);
  std::fflush(stderr);
  if (m_savedOutput >= 0) dup2(m_savedOutput, 1), close(m_savedOutput);
  if (m_savedError >= 0) dup2(m_savedError, 2), close(m_savedError);
  // With both at -1 a later Stop, such as the destructor's, returns at once.
  m_savedOutput = m_savedError = -1;
  std::ifstream in(m_path, std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(m_path.c_str());
  return written;
}
