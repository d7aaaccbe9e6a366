/*
 * Finds the test control table of the PIN-dialog library once and copies what the library recorded
 * into vectors. The three recording functions pair a count entry with a get-by-index entry of the
 * table. They use the table without a null check, so a test first makes sure that DialogControl()
 * gave one.
 */
#include "dialog_control.h"

#include <gtest/gtest.h>

namespace {

const DLG_TEST_CONTROL* LoadControl() {
  // The same module the provider's wrapper loads; this reference is never given back.
  HMODULE module = LoadLibraryW(QZR_W("qzrdlgs1.dll"));
  if (!module) return nullptr;
  auto getControl = reinterpret_cast<DLG_GET_TEST_CONTROL>(
      reinterpret_cast<void*>(GetProcAddress(module, "DLG_GetTestControl")));
  const DLG_TEST_CONTROL* control = nullptr;
  if (!getControl || getControl(&control) != 0) return nullptr;
  return control;
}

template <typename Record>
std::vector<Record> Records(uint32_t(QZR_DLG_CALL* count)(uint32_t*),
                            uint32_t(QZR_DLG_CALL* get)(uint32_t, Record*)) {
  std::vector<Record> records;
  // Starts at 0, so a count call that fails without writing gives an empty vector next to the
  // reported failure.
  uint32_t n = 0;
  EXPECT_EQ(count(&n), 0u);
  for (uint32_t i = 0; i < n; ++i) {
    Record record{};
    EXPECT_EQ(get(i, &record), 0u);
    records.push_back(record);
  }
  return records;
}

}  // namespace

const DLG_TEST_CONTROL* DialogControl() {
  // Loaded on the first call only; a failed load is remembered as null and not tried again.
  static const DLG_TEST_CONTROL* const control = LoadControl();
  return control;
}

std::vector<DLG_PROMPT_RECORD> RecordedPrompts() {
  return Records(DialogControl()->GetPromptCount, DialogControl()->GetPrompt);
}

std::vector<DLG_PARENT_WINDOW_CALL> RecordedParentWindowCalls() {
  return Records(DialogControl()->GetParentWindowCallCount,
                 DialogControl()->GetParentWindowCall);
}

std::vector<std::string> RecordedNotices() {
  std::vector<std::string> labels;
  for (const DLG_NOTICE_RECORD& notice :
       Records(DialogControl()->GetNoticeCount, DialogControl()->GetNotice)) {
    labels.push_back(notice.label);
  }
  return labels;
}
