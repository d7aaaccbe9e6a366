/*
 * Holds one queue of scripted answers and three logs for the whole process, each touched only
 * under the same mutex. A prompt calls Answer first, which uses up the front of the queue; its
 * outcome is logged separately afterwards. Readers fetch records by index and get copies, so no
 * reference into a vector is used after the lock is released.
 */
#include "pindialog/pin_dialog_script.h"

#include <algorithm>
#include <cstring>

#include "pindialog/wipe.h"

namespace {

template <typename Record>
bool CopyOut(const std::vector<Record>& records, uint32_t index, Record* out) {
  // An index equal to the size is already past the end; *out is then left untouched.
  if (index >= records.size()) return false;
  *out = records[index];
  return true;
}

}  // namespace

void CopyRecordLabel(char (&field)[DLG_RECORD_LABEL_SIZE], const char* label) {
  std::memset(field, 0, sizeof(field));
  // With a 128-byte field at most 127 bytes are copied, so the last zero from the memset stays as
  // the terminator. A null label leaves the field all zero.
  for (size_t i = 0; label && label[i] && i + 1 < sizeof(field); ++i) field[i] = label[i];
}

// A cancel passes a null text with size 0, which gives an empty range and so an empty pin.
CPinDialogScript::ScriptedAnswer::ScriptedAnswer(const char* text, size_t size,
                                                 uint32_t answerStatus)
    : pin(text, text + size), status(answerStatus) {}

// Runs when Answer pops the entry and when Clear empties the queue. A moved-from entry has an
// empty vector, so there is nothing left in it to wipe.
CPinDialogScript::ScriptedAnswer::~ScriptedAnswer() { WipeBytes(pin.data(), pin.size()); }

CPinDialogScript& CPinDialogScript::Instance() {
  // Never destroyed: a provider may still call in while the process exits.
  static CPinDialogScript* script = new CPinDialogScript;
  return *script;
}

void CPinDialogScript::QueuePin(const char* pin) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answers.emplace_back(pin, std::strlen(pin), 0);
}

void CPinDialogScript::QueueCancel(uint32_t status) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answers.emplace_back(nullptr, 0, status);
}

void CPinDialogScript::RecordPrompt(const DLG_PROMPT_RECORD& record) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_prompts.push_back(record);
}

void CPinDialogScript::RecordParentWindowCall(const DLG_PARENT_WINDOW_CALL& call) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_parentWindowCalls.push_back(call);
}

void CPinDialogScript::RecordNotice(const char* label) {
  DLG_NOTICE_RECORD record;
  CopyRecordLabel(record.label, label);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_notices.push_back(record);
}

void CPinDialogScript::SetHeadless(bool headless) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_headless = headless;
}

bool CPinDialogScript::IsHeadless() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_headless;
}

bool CPinDialogScript::Answer(char* pin, uint32_t capacity, uint32_t* length,
                              uint32_t* status) {
  std::lock_guard<std::mutex> lock(m_mutex);
  *length = 0;
  // The headless flag matters only once the queue is empty: a queued answer is used in either
  // mode. On false the caller goes on to ask the user and ignores the status set here.
  if (m_answers.empty()) {
    *status = DLG_STATUS_CANCELLED;
    return m_headless;
  }
  // This refers into the queue itself, so everything needed must be copied out before pop_front
  // destroys the entry.
  const ScriptedAnswer& answer = m_answers.front();
  *status = answer.status;
  // A PIN longer than the buffer is cut, not refused: "123456" with capacity 4 gives "1234" and
  // length 4. A cancel leaves the length at 0 and the buffer unwritten.
  if (answer.status == 0) {
    *length = static_cast<uint32_t>(std::min<size_t>(answer.pin.size(), capacity));
    std::memcpy(pin, answer.pin.data(), *length);
  }
  m_answers.pop_front();
  return true;
}

// The lock is released on return, so a Clear on another thread can make an index below this count
// invalid; GetPrompt then returns false.
uint32_t CPinDialogScript::PromptCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<uint32_t>(m_prompts.size());
}

bool CPinDialogScript::GetPrompt(uint32_t index, DLG_PROMPT_RECORD* record) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return CopyOut(m_prompts, index, record);
}

uint32_t CPinDialogScript::ParentWindowCallCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<uint32_t>(m_parentWindowCalls.size());
}

bool CPinDialogScript::GetParentWindowCall(uint32_t index,
                                           DLG_PARENT_WINDOW_CALL* call) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return CopyOut(m_parentWindowCalls, index, call);
}

uint32_t CPinDialogScript::NoticeCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<uint32_t>(m_notices.size());
}

bool CPinDialogScript::GetNotice(uint32_t index, DLG_NOTICE_RECORD* record) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return CopyOut(m_notices, index, record);
}

void CPinDialogScript::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answers.clear();
  m_prompts.clear();
  m_parentWindowCalls.clear();
  m_notices.clear();
}
