// Everything the process writes to its standard output and standard error between Start
// and Stop, at the level of the descriptors, so that writes of any module and any
// library (printf, std::cerr, write) are caught alike.
#pragma once

#include <string>

class COutputCapture {
 public:
  COutputCapture() = default;
  ~COutputCapture();
  COutputCapture(const COutputCapture&) = delete;
  COutputCapture& operator=(const COutputCapture&) = delete;

  // False when the descriptors could not be redirected.
  bool Start();
  // What was written meanwhile; the descriptors are as before.
  std::string Stop();

 private:
  int m_savedOutput = -1;
  int m_savedError = -1;
  std::string m_path;
};
