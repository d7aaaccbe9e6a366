// The message box's test script. Internal to platform/posix; tests reach it through
// platform/posix/testing.h.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/posix/testing.h"
#include "platform/win32.h"

namespace qzr_posix {

using qzr_testing::ShownMessageBox;

// While scripted, boxes are not put on the terminal: each is recorded and takes the next
// scripted answer; with the answers used up it cannot be shown (0).
class CMessageBoxScript {
 public:
  static CMessageBoxScript& Instance();

  void Script(const std::vector<int>& answers);
  void Reset();
  std::vector<ShownMessageBox> Shown();

  // False when not scripted; otherwise records the box and gives its answer.
  bool Answer(const ShownMessageBox& box, int& answer);

 private:
  std::mutex m_mutex;
  bool m_scripted = false;
  std::deque<int> m_answers;
  std::vector<ShownMessageBox> m_shown;
};

}  // namespace qzr_posix
