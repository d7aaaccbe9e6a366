#include "auth/pin_dialog_library.h"

#include <algorithm>
#include <new>
#include <string>
#include <type_traits>

#include "auth/pin_buffer.h"
#include "encoding/text_converters.h"
#include "platform/cng.h"
#include "platform/module_search.h"

namespace {

const WCHAR kLibraryName[] = QZR_W("qzrdlgs1.dll");
const char kFunctionListExport[] = "DLG_GetFunctionList";
// Slot 42's arguments around the window; their meaning is the library's own.
constexpr uint32_t kParentWindowReserved = 0;
constexpr uint32_t kParentWindowKind = 4;
constexpr uint8_t kProtectedTextOverwrite = 0x33;

// A credential protection that failed without saying why must not read as success.
CPinDialogResult LastErrorOfFailure() {
  const DWORD error = GetLastError();
  return CPinDialogResult::SystemError(error != 0 ? error
                                                  : static_cast<uint32_t>(ERROR_INVALID_DATA));
}

CPinDialogResult OutOfMemory() {
  return CPinDialogResult::SystemError(ERROR_NOT_ENOUGH_MEMORY);
}

// Protects `length` bytes as the current user into the text CredProtectA makes, whose
// length is the count CredProtectA reports, with a zero byte kept behind it.
CPinDialogResult ProtectCredential(char* clear, uint32_t length,
                                   CSecureBuffer& protectedText) {
  DWORD count = 0;
  // Only asks for the size; the call fails for want of room, which says nothing.
  CredProtectA(TRUE, clear, length, nullptr, &count, nullptr);
  if (!protectedText.SetLength(count)) return OutOfMemory();
  char* text = protectedText.CStr();
  if (!text) return OutOfMemory();
  CRED_PROTECTION_TYPE protection = CredUnprotected;
  if (!CredProtectA(TRUE, clear, length, text, &count, &protection)) {
    return LastErrorOfFailure();
  }
  // The count of the call that wrote the text; never more than the room it was given.
  if (count < protectedText.GetLength() && !protectedText.SetLength(count)) {
    return OutOfMemory();
  }
  return CPinDialogResult::PinEntered();
}

}  // namespace

const CPinDialogLibrary& CPinDialogLibrary::Instance() {
  // Made under the guard of a function-local static: the first callers of several
  // threads wait for one construction, so the library is loaded exactly once. Trivially
  // destroyed, so never destroyed at all; and not on the heap, so that an unloaded provider
  // library leaves no block behind.
  static_assert(std::is_trivially_destructible<CPinDialogLibrary>::value, "never destroyed");
  static const CPinDialogLibrary instance(kLibraryName);
  return instance;
}

CPinDialogLibrary::CPinDialogLibrary(LPCWSTR moduleName) {
  m_module = LoadMakerModule(moduleName);
  if (!m_module) return;
  const DLG_GET_FUNCTION_LIST getFunctionList = reinterpret_cast<DLG_GET_FUNCTION_LIST>(
      reinterpret_cast<void*>(GetProcAddress(m_module, kFunctionListExport)));
  if (getFunctionList) m_functionList = getFunctionList();
}

template <typename Function>
Function CPinDialogLibrary::Slot(uint32_t slot) const {
  return reinterpret_cast<Function>(m_functionList[slot]);
}

CPinDialogResult CPinDialogLibrary::GetPin(HWND window, const WString& label,
                                           CSecureBuffer& protectedPin,
                                           uint32_t minPinLength, uint32_t maxPinLength,
                                           uint32_t promptFlags) const {
  protectedPin = CSecureBuffer();
  CPinBuffer pin;
  CSecureBuffer protectedText;
  CPinDialogResult result = CPinDialogResult::NoDialog();
  try {
    result = PromptAndProtect(window, label, minPinLength, maxPinLength, promptFlags, pin,
                              protectedText);
  } catch (const std::bad_alloc&) {
    result = OutOfMemory();
  }
  if (result.IsPinEntered()) protectedPin = protectedText;
  // The caller holds its own copy now; this one is spoilt before it is released.
  if (protectedText.GetLength() > 0) {
    protectedText.Fill(protectedText.GetLength(), kProtectedTextOverwrite);
  }
  pin.Wipe();
  return result;
}

CPinDialogResult CPinDialogLibrary::PromptAndProtect(HWND window, const WString& label,
                                                     uint32_t minPinLength,
                                                     uint32_t maxPinLength,
                                                     uint32_t promptFlags, CPinBuffer& pin,
                                                     CSecureBuffer& protectedText) const {
  if (!IsLoaded()) return CPinDialogResult::NoDialog();
  if (m_functionList[DLG_SLOT_VERSION] >= DLG_LIST_VERSION && window != nullptr) {
    SetParentWindow(window);
  }
  std::string utf8Label;
  Utf16ToUtf8(utf8Label, label);
  DLG_PIN_REQUEST request{};
  request.label = utf8Label.c_str();
  request.minPinLength = minPinLength;
  request.maxPinLength = maxPinLength;
  request.triesNotLow = (promptFlags & kPinCountLow) ? 0 : 1;
  request.finalTry = (promptFlags & kPinFinalTry) ? 1 : 0;
  request.firstPrompt = (promptFlags & kFirstPrompt) ? 1 : 0;
  const CPinDialogResult prompted = Prompt(request, pin);
  if (!prompted.IsPinEntered()) return prompted;
  return ProtectCredential(pin.GetPin(), pin.GetPinLength(), protectedText);
}

void CPinDialogLibrary::SetParentWindow(HWND window) const {
  const DLG_SET_PARENT_WINDOW setParentWindow =
      Slot<DLG_SET_PARENT_WINDOW>(DLG_SLOT_SET_PARENT_WINDOW);
  if (setParentWindow) setParentWindow(kParentWindowReserved, window, kParentWindowKind);
}

CPinDialogResult CPinDialogLibrary::Prompt(const DLG_PIN_REQUEST& request,
                                           CPinBuffer& pin) const {
  const DLG_PROMPT_PIN prompt = Slot<DLG_PROMPT_PIN>(DLG_SLOT_PROMPT_PIN);
  // A list without a prompt can ask nobody, like no library at all.
  if (!prompt) return CPinDialogResult::NoDialog();
  return CPinDialogResult::OfPrompt(prompt(&request, pin.Descriptor()));
}

void CPinDialogLibrary::ShowPinLocked(const char* label) const {
  if (!IsLoaded()) return;
  const DLG_SHOW_PIN_LOCKED showPinLocked =
      Slot<DLG_SHOW_PIN_LOCKED>(DLG_SLOT_SHOW_PIN_LOCKED);
  if (showPinLocked) showPinLocked(label);
}
