// The control interface's export and table. Each entry hands its call to
// CModuleControl and lets nothing escape.
#include <new>

#include "platform/win32.h"
#include "softtoken/control.h"
#include "softtoken/module_control.h"

using qzr::softtoken::CModuleControl;
using qzr::softtoken::CSoftModule;

namespace {

// Runs one entry's body against a CModuleControl made for that call alone and returns the body's
// own result. The entries are called through C function pointers, and a C caller cannot handle an
// exception, so whatever is thrown becomes a return code here.
template <typename Body>
CK_RV Guard(Body body) noexcept {
  // Tested before Instance() is called, so once IsGone() holds, a late call gets its answer
  // without touching the module object.
  if (CSoftModule::IsGone()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  try {
    // Built inside the try, so a throw from Instance() or from the constructor is converted like
    // one from the body.
    CModuleControl control(CSoftModule::Instance());
    return body(control);
  } catch (const std::bad_alloc&) {
    // Handlers are tried in order: this one must stand before the catch-all, or running out of
    // memory would be reported as a general error.
    return CKR_HOST_MEMORY;
  } catch (...) {
    return CKR_GENERAL_ERROR;
  }
}

// This and the entries below have internal linkage; callers reach them through the pointers in
// kControl, so each signature must match its member of QZR_CONTROL_INTERFACE, calling convention
// included.
CK_RV QZR_CK_CALL Reset() {
  return Guard([](CModuleControl& c) { return c.Reset(); });
}
CK_RV QZR_CK_CALL SetStoreDirectory(const char* path) {
  // Capturing by reference is enough here and below because Guard runs the body before it returns.
  // A body kept for later would refer to parameters that no longer exist.
  return Guard([&](CModuleControl& c) { return c.SetStoreDirectory(path); });
}
CK_RV QZR_CK_CALL AddSlot(CK_SLOT_ID slot, const char* description) {
  return Guard([&](CModuleControl& c) { return c.AddSlot(slot, description); });
}
CK_RV QZR_CK_CALL RemoveSlot(CK_SLOT_ID slot) {
  return Guard([&](CModuleControl& c) { return c.RemoveSlot(slot); });
}
CK_RV QZR_CK_CALL InitToken(CK_SLOT_ID slot, const QZR_TOKEN_CONFIG* config) {
  // The pointer goes on as given, null included; the entries check no arguments themselves.
  return Guard([&](CModuleControl& c) { return c.InitToken(slot, config); });
}
CK_RV QZR_CK_CALL RemoveToken(CK_SLOT_ID slot) {
  return Guard([&](CModuleControl& c) { return c.RemoveToken(slot); });
}
CK_RV QZR_CK_CALL InsertToken(CK_SLOT_ID slot) {
  return Guard([&](CModuleControl& c) { return c.InsertToken(slot); });
}
CK_RV QZR_CK_CALL SetTokenLabel(CK_SLOT_ID slot, const char* label) {
  return Guard([&](CModuleControl& c) { return c.SetTokenLabel(slot, label); });
}
CK_RV QZR_CK_CALL SetTokenFlags(CK_SLOT_ID slot, CK_FLAGS flags) {
  return Guard([&](CModuleControl& c) { return c.SetTokenFlags(slot, flags); });
}
CK_RV QZR_CK_CALL SetPinLengths(CK_SLOT_ID slot, CK_ULONG minLen, CK_ULONG maxLen) {
  return Guard([&](CModuleControl& c) { return c.SetPinLengths(slot, minLen, maxLen); });
}
CK_RV QZR_CK_CALL SetUserPin(CK_SLOT_ID slot, const CK_UTF8CHAR* pin, CK_ULONG pinLen) {
  return Guard([&](CModuleControl& c) { return c.SetUserPin(slot, pin, pinLen); });
}
CK_RV QZR_CK_CALL SetPinRetries(CK_SLOT_ID slot, CK_ULONG left, CK_ULONG max) {
  return Guard([&](CModuleControl& c) { return c.SetPinRetries(slot, left, max); });
}
CK_RV QZR_CK_CALL GetPinRetries(CK_SLOT_ID slot, CK_ULONG* left, CK_ULONG* max) {
  // When Guard answers before running the body, neither output is written, so the values count
  // only after CKR_OK.
  return Guard([&](CModuleControl& c) { return c.GetPinRetries(slot, left, max); });
}
CK_RV QZR_CK_CALL SetPadPin(CK_SLOT_ID slot, const CK_UTF8CHAR* pin, CK_ULONG pinLen) {
  return Guard([&](CModuleControl& c) { return c.SetPadPin(slot, pin, pinLen); });
}
CK_RV QZR_CK_CALL SetMechanism(CK_SLOT_ID slot, CK_MECHANISM_TYPE type,
                               const CK_MECHANISM_INFO* info) {
  return Guard([&](CModuleControl& c) { return c.SetMechanism(slot, type, info); });
}
CK_RV QZR_CK_CALL ImportRsaKey(CK_SLOT_ID slot, const QZR_RSA_KEY_IMPORT* import,
                               CK_OBJECT_HANDLE* privateKey, CK_OBJECT_HANDLE* publicKey) {
  return Guard(
      [&](CModuleControl& c) { return c.ImportRsaKey(slot, import, privateKey, publicKey); });
}
CK_RV QZR_CK_CALL ImportObject(CK_SLOT_ID slot, const CK_ATTRIBUTE* attributes,
                               CK_ULONG count, CK_OBJECT_HANDLE* object) {
  return Guard([&](CModuleControl& c) { return c.ImportObject(slot, attributes, count, object); });
}
CK_RV QZR_CK_CALL RemoveObject(CK_SLOT_ID slot, CK_OBJECT_HANDLE object) {
  return Guard([&](CModuleControl& c) { return c.RemoveObject(slot, object); });
}
CK_RV QZR_CK_CALL FailCall(const char* function, CK_ULONG nth, CK_RV result) {
  return Guard([&](CModuleControl& c) { return c.FailCall(function, nth, result); });
}
CK_RV QZR_CK_CALL ClearFailures() {
  return Guard([](CModuleControl& c) { return c.ClearFailures(); });
}
CK_RV QZR_CK_CALL SetInitializeResult(CK_RV result) {
  return Guard([&](CModuleControl& c) { return c.SetInitializeResult(result); });
}
CK_RV QZR_CK_CALL SetSlotEventsSupported(CK_BBOOL supported) {
  return Guard([&](CModuleControl& c) { return c.SetSlotEventsSupported(supported); });
}
CK_ULONG QZR_CK_CALL GetLogCount() {
  // The return type has no room for an error code, so the count starts at 0 and keeps that value
  // when Guard never reaches the assignment. With 5 records the answer is 5; once the module is
  // gone it is 0, the same as for an empty log.
  CK_ULONG count = 0;
  Guard([&](CModuleControl& c) {
    count = c.GetLogCount();
    // Guard returns what its body returns, so the body must yield a result code even though this
    // caller drops it.
    return CKR_OK;
  });
  return count;
}
CK_ULONG QZR_CK_CALL GetPendingFailureCount() {
  // As in GetLogCount, 0 is also the answer when the module could not be asked, not just when no
  // planned failure is left.
  CK_ULONG count = 0;
  Guard([&](CModuleControl& c) {
    count = c.GetPendingFailureCount();
    return CKR_OK;
  });
  return count;
}
CK_RV QZR_CK_CALL GetLogEntry(CK_ULONG index, QZR_LOG_ENTRY* entry) {
  return Guard([&](CModuleControl& c) { return c.GetLogEntry(index, entry); });
}
CK_RV QZR_CK_CALL ClearLog() {
  return Guard([](CModuleControl& c) { return c.ClearLog(); });
}
CK_RV QZR_CK_CALL SetPinLogging(CK_BBOOL on) {
  return Guard([&](CModuleControl& c) { return c.SetPinLogging(on); });
}
CK_RV QZR_CK_CALL ReportFalsely(const char* function, CK_ULONG nth, CK_ATTRIBUTE_TYPE type,
                                CK_ULONG value) {
  return Guard([&](CModuleControl& c) { return c.ReportFalsely(function, nth, type, value); });
}
CK_RV QZR_CK_CALL HoldCall(const char* function, CK_ULONG nth) {
  return Guard([&](CModuleControl& c) { return c.HoldCall(function, nth); });
}
CK_RV QZR_CK_CALL WaitForHeldCall(CK_ULONG timeoutMs) {
  // Guard takes no lock of its own, so it does not keep another thread from entering
  // ReleaseHeldCalls while this call waits.
  return Guard([&](CModuleControl& c) { return c.WaitForHeldCall(timeoutMs); });
}
CK_RV QZR_CK_CALL ReleaseHeldCalls() {
  return Guard([](CModuleControl& c) { return c.ReleaseHeldCalls(); });
}
CK_RV QZR_CK_CALL DelayCall(const char* function, CK_ULONG nth, CK_ULONG milliseconds) {
  return Guard([&](CModuleControl& c) { return c.DelayCall(function, nth, milliseconds); });
}
CK_RV QZR_CK_CALL SetFinalizeJoinsThread(CK_BBOOL on) {
  return Guard([&](CModuleControl& c) { return c.SetFinalizeJoinsThread(on); });
}
CK_RV QZR_CK_CALL SetCallJournal(const char* path) {
  return Guard([&](CModuleControl& c) { return c.SetCallJournal(path); });
}
CK_RV QZR_CK_CALL ImportEcKey(CK_SLOT_ID slot, const QZR_KEY_IMPORT* import,
                              CK_OBJECT_HANDLE* privateKey, CK_OBJECT_HANDLE* publicKey) {
  return Guard(
      [&](CModuleControl& c) { return c.ImportEcKey(slot, import, privateKey, publicKey); });
}

// The initialisers are matched by position, so they must follow the member order of
// QZR_CONTROL_INTERFACE, not the order of the functions above. The compiler notices a swap only
// where the types differ: RemoveSlot, RemoveToken and InsertToken share one type, as do
// ImportRsaKey and ImportEcKey, and would change places silently. A member left out at the end
// would become a null pointer. Adding new members last keeps the offsets that programs built with
// an earlier header rely on.
const QZR_CONTROL_INTERFACE kControl = {
    QZR_CONTROL_VERSION,
    Reset,
    SetStoreDirectory,
    AddSlot,
    RemoveSlot,
    InitToken,
    RemoveToken,
    InsertToken,
    SetTokenLabel,
    SetTokenFlags,
    SetPinLengths,
    SetUserPin,
    SetPinRetries,
    GetPinRetries,
    SetPadPin,
    SetMechanism,
    ImportRsaKey,
    ImportObject,
    RemoveObject,
    FailCall,
    ClearFailures,
    SetInitializeResult,
    SetSlotEventsSupported,
    GetLogCount,
    GetLogEntry,
    ClearLog,
    GetPendingFailureCount,
    SetPinLogging,
    ReportFalsely,
    HoldCall,
    WaitForHeldCall,
    ReleaseHeldCalls,
    DelayCall,
    SetFinalizeJoinsThread,
    SetCallJournal,
    ImportEcKey,
};

}  // namespace

// Hands out the address of the one constant table, which lives as long as the module is loaded and
// is not the caller's to free. It creates no module object and calls nothing that could throw, so
// it needs no Guard.
extern "C" QZR_EXPORT CK_RV QZR_CK_CALL
QZR_GetControlInterface(const QZR_CONTROL_INTERFACE** control) {
  // Refused before the write below, which would otherwise go through a null pointer.
  if (!control) return CKR_ARGUMENTS_BAD;
  *control = &kControl;
  return CKR_OK;
}
