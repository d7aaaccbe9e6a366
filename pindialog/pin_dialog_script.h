// The scripted answers and the records behind the test control interface. Process-wide,
// since a test scripts from one thread what a provider may ask on another.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "pindialog/pin_dialog_control.h"

class CPinDialogScript {
 public:
  static CPinDialogScript& Instance();

  CPinDialogScript(const CPinDialogScript&) = delete;
  CPinDialogScript& operator=(const CPinDialogScript&) = delete;

  // These may throw std::bad_alloc.
  void QueuePin(const char* pin);
  void QueueCancel(uint32_t status);
  void RecordPrompt(const DLG_PROMPT_RECORD& record);
  void RecordParentWindowCall(const DLG_PARENT_WINDOW_CALL& call);
  void RecordNotice(const char* label);

  void SetHeadless(bool headless);
  bool IsHeadless() const;

  // Answers a prompt without asking anyone: the next scripted answer, or in headless
  // mode DLG_STATUS_CANCELLED when none is left. False when the user must be asked.
  bool Answer(char* pin, uint32_t capacity, uint32_t* length, uint32_t* status);

  uint32_t PromptCount() const;
  bool GetPrompt(uint32_t index, DLG_PROMPT_RECORD* record) const;
  uint32_t ParentWindowCallCount() const;
  bool GetParentWindowCall(uint32_t index, DLG_PARENT_WINDOW_CALL* call) const;
  uint32_t NoticeCount() const;
  bool GetNotice(uint32_t index, DLG_NOTICE_RECORD* record) const;

  void Clear();

 private:
  // A scripted PIN is a PIN copy like any other: wiped when it is used or dropped.
  struct ScriptedAnswer {
    ScriptedAnswer(const char* text, size_t size, uint32_t answerStatus);
    ScriptedAnswer(ScriptedAnswer&&) = default;
    ScriptedAnswer& operator=(ScriptedAnswer&&) = default;
    ~ScriptedAnswer();
    std::vector<char> pin;
    uint32_t status;
  };

  CPinDialogScript() = default;

  mutable std::mutex m_mutex;
  bool m_headless = false;
  std::deque<ScriptedAnswer> m_answers;
  std::vector<DLG_PROMPT_RECORD> m_prompts;
  std::vector<DLG_PARENT_WINDOW_CALL> m_parentWindowCalls;
  std::vector<DLG_NOTICE_RECORD> m_notices;
};

// Copies a label into a record's field, cut to fit and always zero-terminated.
void CopyRecordLabel(char (&field)[DLG_RECORD_LABEL_SIZE], const char* label);
