/*
 * Loads the token module into this process, takes its control table and uses that to make a slot
 * with a token whose files live in a given folder. The constructor either ends with a loaded
 * module and a usable table or throws, so the other methods use both members unchecked. Creating a
 * token takes three calls in a fixed order: store folder, slot, token.
 */
#include "tools/ksptool/demo_token.h"

#include <cstdio>

#include "platform/utf16.h"
#include "tools/ksptool/host_system.h"
#include "tools/ksptool/status_text.h"
#include "tools/ksptool/tool_failure.h"

namespace {

void CheckRv(const std::string& what, CK_RV rv) {
  if (rv == CKR_OK) return;
  char hex[24];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(rv));
  FailInternal("the software token refused " + what + " (CK_RV " + hex + ")");
}

}  // namespace

const char CDemoToken::kModuleName[] = "qzrpkcs1.dll";

CDemoToken::CDemoToken() {
  m_module = LoadLibraryW(qzr_text::Utf8ToUtf16Lenient(kModuleName).c_str());
  if (!m_module) FailWithStatus("loading the software token \"qzrpkcs1.dll\"", GetLastError(), kExitLibrary);
  FARPROC entry = GetProcAddress(m_module, "QZR_GetControlInterface");
  QZR_GetControlInterfaceFunction getControl = reinterpret_cast<QZR_GetControlInterfaceFunction>(
      reinterpret_cast<void (*)()>(entry));
  if (!getControl || getControl(&m_control) != CKR_OK || !m_control ||
      m_control->version < QZR_CONTROL_VERSION) {
    // A constructor that throws gets no destructor call, so the module has to be released here.
    FreeLibrary(m_module);
    throw CToolFailure(kExitLibrary,
                       "the module \"qzrpkcs1.dll\" is not the software token (no control interface)");
  }
}

CDemoToken::~CDemoToken() { FreeLibrary(m_module); }

std::string CDemoToken::ModulePath() const {
  WCHAR buffer[1024] = {};
  const DWORD length = GetModuleFileNameW(m_module, buffer, 1024);
  // A length equal to the buffer size means the path was cut; the bare module name is returned
  // rather than a truncated path.
  if (length == 0 || length >= 1024) return kModuleName;
  return host_system::DisplayPath(qzr_text::Utf16ToUtf8(WString(buffer, length)));
}

void CDemoToken::CreateToken(const std::string& folder, CK_SLOT_ID slot, const std::string& label,
                             const std::string& pin) {
  CheckRv("its store folder", m_control->SetStoreDirectory(folder.c_str()));
  CheckRv("a new slot", m_control->AddSlot(slot, "Korvane demo slot"));
  QZR_TOKEN_CONFIG config{};
  // The configuration borrows the caller's label and PIN memory, which stays valid for the length
  // of this call.
  config.label = label.c_str();
  if (pin.empty()) {
    config.flags = CKF_PROTECTED_AUTHENTICATION_PATH;
  } else {
    config.userPin = reinterpret_cast<const CK_UTF8CHAR*>(pin.data());
    config.userPinLen = static_cast<CK_ULONG>(pin.size());
  }
  CheckRv("the new token", m_control->InitToken(slot, &config));
}
