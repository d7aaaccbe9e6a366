// What asking for a PIN came to: a PIN entered and protected, or why there is none. The
// PIN-dialog library, the system and our own wrapper each answer in numbers of their own
// (the prompt's status, a Windows error of the credential protection, no dialog to ask
// with), and none of them is a PKCS #11 result or a CNG status. A class rather than a
// number, so that none passes for one of those: it is made only through the named
// constructors below, and turns into no number by itself.
#pragma once

#include <cstdint>

class CPinDialogResult {
 public:
  enum class Outcome : uint8_t {
    kPinEntered,   // a PIN was typed and protected
    kNotEntered,   // the prompt answered a status of its own (cancelled, failed)
    kSystemError,  // memory ran out, or the credential protection failed
    kNoDialog,     // no library or no prompt to ask with
  };

  static CPinDialogResult PinEntered() { return CPinDialogResult(Outcome::kPinEntered, 0); }
  // The prompt's own answer: 0 is a PIN entered, anything else the prompt's refusal.
  static CPinDialogResult OfPrompt(uint32_t status) {
    return status == 0 ? PinEntered() : CPinDialogResult(Outcome::kNotEntered, status);
  }
  static CPinDialogResult SystemError(uint32_t error) {
    return CPinDialogResult(Outcome::kSystemError, error);
  }
  static CPinDialogResult NoDialog() { return CPinDialogResult(Outcome::kNoDialog, 0); }

  bool IsPinEntered() const { return m_outcome == Outcome::kPinEntered; }
  Outcome GetOutcome() const { return m_outcome; }
  // The prompt's status or the system's error; 0 for the other outcomes.
  uint32_t GetCode() const { return m_code; }

  bool operator==(const CPinDialogResult& other) const {
    return m_outcome == other.m_outcome && m_code == other.m_code;
  }
  bool operator!=(const CPinDialogResult& other) const { return !(*this == other); }

 private:
  CPinDialogResult(Outcome outcome, uint32_t code) : m_outcome(outcome), m_code(code) {}

  Outcome m_outcome;
  uint32_t m_code;
};
