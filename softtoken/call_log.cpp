/*
 * Gathers one call's arguments and outcome in a record through chained setters, then keeps the
 * records in a bounded queue read by index. Parameter, data and template bytes are copied as they
 * are noted, since the caller's memory need not outlast the call. Fill later builds an entry whose
 * pointers lead to those copies. CCallLog guards the queue with one mutex and drops the oldest
 * records beyond kCapacity.
 */
#include "softtoken/call_log.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qzr::softtoken {

CCallRecord::CCallRecord(const char* function) : function_(function) {}

CCallRecord& CCallRecord::Slot(CK_SLOT_ID slot) {
  entry_.slotID = slot;
  return *this;
}

CCallRecord& CCallRecord::Session(CK_SESSION_HANDLE session) {
  entry_.session = session;
  return *this;
}

CCallRecord& CCallRecord::Object(CK_OBJECT_HANDLE object) {
  entry_.object = object;
  return *this;
}

CCallRecord& CCallRecord::Object2(CK_OBJECT_HANDLE object) {
  entry_.object2 = object;
  return *this;
}

CCallRecord& CCallRecord::Flags(CK_FLAGS flags) {
  entry_.flags = flags;
  return *this;
}

// The lowest bit stands for the first pointer: for given, null, null the result is 2 + 4 = 6. Bits
// are only added, and each call starts again at the lowest.
CCallRecord& CCallRecord::Nulls(std::initializer_list<const void*> pointers) {
  CK_ULONG bit = 1;
  for (const void* pointer : pointers) {
    if (!pointer) entry_.nullArguments |= bit;
    bit <<= 1;
  }
  return *this;
}

CCallRecord& CCallRecord::Mechanism(const CK_MECHANISM* mechanism) {
  if (!mechanism) return *this;
  entry_.hasMechanism = CK_TRUE;
  entry_.mechanism = mechanism->mechanism;
  entry_.mechanismParameterLen = mechanism->ulParameterLen;
  // The length above is recorded as the caller gave it, while a null parameter yields no bytes
  // whatever that length says.
  parameter_ = MakeBytes(mechanism->pParameter,
                         mechanism->pParameter ? mechanism->ulParameterLen : 0);
  // Length and mechanism must both match before the parameter is read as a structure; with a
  // shorter one the memcpy would run past the caller's bytes.
  if (mechanism->pParameter && mechanism->ulParameterLen == sizeof(CK_RSA_PKCS_OAEP_PARAMS) &&
      mechanism->mechanism == CKM_RSA_PKCS_OAEP) {
    entry_.hasOaepParameters = CK_TRUE;
    std::memcpy(&entry_.oaep, mechanism->pParameter, sizeof(entry_.oaep));
    // The structure only points at the label, so its bytes are copied too; Fill puts this copy in
    // place of the caller's pointer.
    label_ = MakeBytes(entry_.oaep.pSourceData, entry_.oaep.ulSourceDataLen);
  }
  if (mechanism->pParameter && mechanism->ulParameterLen == sizeof(CK_RSA_PKCS_PSS_PARAMS) &&
      mechanism->mechanism == CKM_RSA_PKCS_PSS) {
    entry_.hasPssParameters = CK_TRUE;
    std::memcpy(&entry_.pss, mechanism->pParameter, sizeof(entry_.pss));
  }
  return *this;
}

// Reads the values at once, so it suits templates the caller has already filled in; for buffers
// still to be written there is TemplateShape.
std::vector<CCallRecord::Attribute> CCallRecord::CopyTemplate(const CK_ATTRIBUTE* attributes,
                                                              CK_ULONG count) {
  std::vector<Attribute> copy;
  if (!attributes) return copy;
  for (CK_ULONG i = 0; i < count; ++i) {
    Attribute a{};
    a.fields.type = attributes[i].type;
    a.fields.valueLen = attributes[i].ulValueLen;
    a.fields.valueLenIn = attributes[i].ulValueLen;
    a.fields.valueGiven = attributes[i].pValue ? CK_TRUE : CK_FALSE;
    a.hasValue = attributes[i].pValue != nullptr;
    if (a.hasValue) a.value = MakeBytes(attributes[i].pValue, attributes[i].ulValueLen);
    copy.push_back(std::move(a));
  }
  return copy;
}

CCallRecord& CCallRecord::Template(const CK_ATTRIBUTE* attributes, CK_ULONG count,
                                   bool second) {
  (second ? attributes2_ : attributes_) = CopyTemplate(attributes, count);
  return *this;
}

// Notes types, lengths and whether a buffer was given, but not the contents, which the call has
// yet to write. TemplateOutput relies on this having run: it pairs entries by position and takes
// the room from valueLenIn.
CCallRecord& CCallRecord::TemplateShape(const CK_ATTRIBUTE* attributes, CK_ULONG count) {
  attributes_.clear();
  for (CK_ULONG i = 0; attributes && i < count; ++i) {
    Attribute a{};
    a.fields.type = attributes[i].type;
    a.fields.valueLen = attributes[i].ulValueLen;
    a.fields.valueLenIn = attributes[i].ulValueLen;
    a.fields.valueGiven = attributes[i].pValue ? CK_TRUE : CK_FALSE;
    a.hasValue = false;
    attributes_.push_back(std::move(a));
  }
  return *this;
}

// With 16 bytes of room and a reported length of 20, valueLen becomes 20 and 16 bytes are copied.
// A null buffer or CK_UNAVAILABLE_INFORMATION records the length without a value.
CCallRecord& CCallRecord::TemplateOutput(const CK_ATTRIBUTE* attributes, CK_ULONG count) {
  if (!attributes) return *this;
  for (CK_ULONG i = 0; i < count && i < attributes_.size(); ++i) {
    Attribute& a = attributes_[i];
    a.fields.valueLen = attributes[i].ulValueLen;
    bool written = attributes[i].pValue && attributes[i].ulValueLen != CK_UNAVAILABLE_INFORMATION;
    a.hasValue = written;
    // No more than the caller's room: a length reported falsely names bytes that are not there.
    const CK_ULONG copied = std::min(attributes[i].ulValueLen, a.fields.valueLenIn);
    a.value = written ? MakeBytes(attributes[i].pValue, copied) : SecureBytes();
  }
  return *this;
}

// Length and address are recorded in any case, the PIN's bytes only when keepPin asks for them.
// pinArgument is the caller's own address, not a copy, and may lead nowhere after the call.
CCallRecord& CCallRecord::Login(CK_USER_TYPE userType, const CK_UTF8CHAR* pin,
                                CK_ULONG pinLen, bool keepPin) {
  entry_.userType = userType;
  entry_.pinLen = pinLen;
  entry_.pinArgument = pin;
  hasPin_ = keepPin && pin != nullptr;
  pin_ = hasPin_ ? MakeBytes(pin, pinLen) : SecureBytes();
  return *this;
}

CCallRecord& CCallRecord::TokenPresent(CK_BBOOL present) {
  entry_.tokenPresent = present;
  return *this;
}

CCallRecord& CCallRecord::CountIn(const CK_ULONG* count) {
  if (count) entry_.countIn = *count;
  return *this;
}

CCallRecord& CCallRecord::CountIn(CK_ULONG count) {
  entry_.countIn = count;
  return *this;
}

CCallRecord& CCallRecord::CountOut(const CK_ULONG* count) {
  if (count) entry_.countOut = *count;
  return *this;
}

CCallRecord& CCallRecord::Data(const CK_BYTE* data, CK_ULONG size) {
  entry_.dataLen = size;
  data_ = MakeBytes(data, data ? size : 0);
  return *this;
}

CCallRecord& CCallRecord::OutputIn(const CK_ULONG* size) {
  if (size) entry_.outputLenIn = *size;
  return *this;
}

CCallRecord& CCallRecord::OutputOut(const CK_ULONG* size) {
  if (size) entry_.outputLenOut = *size;
  return *this;
}

CCallRecord& CCallRecord::MutexCallbacks(CK_ULONG count) {
  entry_.mutexCallbacks = count;
  return *this;
}

CCallRecord& CCallRecord::Result(CK_RV result) {
  entry_.result = result;
  return *this;
}

void CCallRecord::View(const std::vector<Attribute>& source,
                       std::vector<QZR_LOG_ATTRIBUTE>* view) {
  view->clear();
  for (const Attribute& a : source) {
    QZR_LOG_ATTRIBUTE fields = a.fields;
    fields.value = a.hasValue ? a.value.data() : nullptr;
    view->push_back(fields);
  }
}

// Const, yet it rebuilds view_ and view2_, so two calls on one record must not overlap; CCallLog
// runs it under its lock. The template pointers last only until the next Fill of this record or
// its removal.
void CCallRecord::Fill(QZR_LOG_ENTRY* entry) const {
  *entry = entry_;
  entry->function = function_.c_str();
  entry->mechanismParameter = parameter_.empty() ? nullptr : parameter_.data();
  if (entry->hasOaepParameters) {
    entry->oaep.pSourceData = label_.empty() ? nullptr : const_cast<uint8_t*>(label_.data());
  }
  entry->data = data_.empty() ? nullptr : data_.data();
  // An empty PIN still reads as given: a pointer of its own, not null.
  static const CK_BYTE kNoBytes[1] = {0};
  entry->pin = !hasPin_ ? nullptr : pin_.empty() ? kNoBytes : pin_.data();
  View(attributes_, &view_);
  View(attributes2_, &view2_);
  entry->attributes = view_.empty() ? nullptr : view_.data();
  entry->attributeCount = static_cast<CK_ULONG>(view_.size());
  entry->attributes2 = view2_.empty() ? nullptr : view2_.data();
  entry->attribute2Count = static_cast<CK_ULONG>(view2_.size());
}

void CCallLog::Append(CCallRecord record) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(std::move(record));
  while (records_.size() > kCapacity) records_.pop_front();
}

CK_ULONG CCallLog::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<CK_ULONG>(records_.size());
}

// Index 0 is the oldest record kept; an Append to a full log moves the others down by one. The log
// may change between Count and Get, so the index is tested under this lock.
bool CCallLog::Get(CK_ULONG index, QZR_LOG_ENTRY* entry) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= records_.size()) return false;
  records_[index].Fill(entry);
  return true;
}

void CCallLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

}  // namespace qzr::softtoken
