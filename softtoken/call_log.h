// The log of PKCS #11 calls with their key arguments, read by tests through the control
// interface. A PIN is recorded only while a test has asked for it, in storage that is
// overwritten when the record goes.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "softtoken/control.h"
#include "softtoken/secure_bytes.h"

namespace qzr::softtoken {

class CCallRecord {
 public:
  explicit CCallRecord(const char* function);

  CCallRecord& Slot(CK_SLOT_ID slot);
  CCallRecord& Session(CK_SESSION_HANDLE session);
  CCallRecord& Object(CK_OBJECT_HANDLE object);
  CCallRecord& Object2(CK_OBJECT_HANDLE object);
  CCallRecord& Flags(CK_FLAGS flags);
  // Bit i set for each null pointer argument i.
  CCallRecord& Nulls(std::initializer_list<const void*> pointers);
  CCallRecord& Mechanism(const CK_MECHANISM* mechanism);
  CCallRecord& Template(const CK_ATTRIBUTE* attributes, CK_ULONG count, bool second = false);
  // C_GetAttributeValue before the call: types and lengths, the buffers being outputs.
  CCallRecord& TemplateShape(const CK_ATTRIBUTE* attributes, CK_ULONG count);
  // C_GetAttributeValue: what the call wrote back into the template.
  CCallRecord& TemplateOutput(const CK_ATTRIBUTE* attributes, CK_ULONG count);
  // The PIN bytes are copied only with keepPin.
  CCallRecord& Login(CK_USER_TYPE userType, const CK_UTF8CHAR* pin, CK_ULONG pinLen,
                     bool keepPin);
  CCallRecord& TokenPresent(CK_BBOOL present);
  CCallRecord& CountIn(const CK_ULONG* count);
  CCallRecord& CountIn(CK_ULONG count);
  CCallRecord& CountOut(const CK_ULONG* count);
  CCallRecord& Data(const CK_BYTE* data, CK_ULONG size);
  CCallRecord& OutputIn(const CK_ULONG* size);
  CCallRecord& OutputOut(const CK_ULONG* size);
  CCallRecord& MutexCallbacks(CK_ULONG count);
  CCallRecord& Result(CK_RV result);

  const char* Function() const { return function_.c_str(); }
  CK_RV ResultCode() const { return entry_.result; }
  // The C view; its pointers point into this record.
  void Fill(QZR_LOG_ENTRY* entry) const;

 private:
  struct Attribute {
    QZR_LOG_ATTRIBUTE fields;
    SecureBytes value;
    bool hasValue;
  };
  static std::vector<Attribute> CopyTemplate(const CK_ATTRIBUTE* attributes, CK_ULONG count);
  static void View(const std::vector<Attribute>& source, std::vector<QZR_LOG_ATTRIBUTE>* view);

  std::string function_;
  QZR_LOG_ENTRY entry_{};
  SecureBytes parameter_;
  SecureBytes label_;
  SecureBytes data_;
  SecureBytes pin_;
  bool hasPin_ = false;
  std::vector<Attribute> attributes_;
  std::vector<Attribute> attributes2_;
  mutable std::vector<QZR_LOG_ATTRIBUTE> view_;
  mutable std::vector<QZR_LOG_ATTRIBUTE> view2_;
};

class CCallLog {
 public:
  // The oldest records make room beyond this many, so a long-running process stays small.
  static constexpr size_t kCapacity = 20000;

  void Append(CCallRecord record);
  CK_ULONG Count() const;
  bool Get(CK_ULONG index, QZR_LOG_ENTRY* entry) const;
  void Clear();
  void SetPinLogging(bool on) { pinLogging_ = on; }
  bool PinLogging() const { return pinLogging_; }

 private:
  std::atomic<bool> pinLogging_{false};
  mutable std::mutex mutex_;
  std::deque<CCallRecord> records_;
};

}  // namespace qzr::softtoken
