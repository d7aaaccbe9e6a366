#include "tools/ksptool/host_system.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace host_system {

void UseBinaryStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool SetEnvironment(const std::string& name, const std::string& value) {
  // The C runtime keeps its own copy of the environment for getenv (the software token
  // reads it); the PIN dialog reads the process's block. Both must change.
  const std::string assignment = name + "=" + value;
  return _putenv(assignment.c_str()) == 0 &&
         SetEnvironmentVariableA(name.c_str(), value.c_str()) != FALSE;
}

std::string GetEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::string(value) : std::string();
}

// The PIN dialog of Windows is a window, never a terminal prompt; where no window can be
// shown (a service, Wine without a display) only the PIN file works, so the demo always
// gives the PIN that way here.
bool HasControllingTerminal() { return false; }

bool IsWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string DisplayPath(const std::string& modulePath) { return modulePath; }

bool WritePrivateFile(const std::string& path, const std::string& contents) {
  // The demo's folder lies in the user's own temporary folder, which only that user
  // and the administrators may read.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                       std::fclose);
  if (!file) return false;
  return std::fwrite(contents.data(), 1, contents.size(), file.get()) == contents.size() &&
         std::fflush(file.get()) == 0;
}

// Other programs (the OpenSSL command line) are not run from the Windows build: the
// checks it would make are done with libgcrypt inside ksptool.
ProgramRun RunProgram(const std::vector<std::string>&) { return ProgramRun(); }

long StartProgram(const std::vector<std::string>&, const std::string&) { return 0; }

bool FinishProgram(long, int) { return false; }

std::string DescribeRegistry(std::string* problem) {
  problem->clear();
  return "HKEY_LOCAL_MACHINE of this machine's registry";
}

bool UsePrivateRegistry(const std::string&) { return false; }

namespace {

std::wstring Wide(const std::string& utf8) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(length, L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &text[0], length);
  return text;
}

std::string ErrorText(const char* what) {
  char text[64];
  std::snprintf(text, sizeof text, " failed with error 0x%08lX", GetLastError());
  return what + std::string(text);
}

}  // namespace

bool HasUserCertificateStore() { return true; }

bool LinkCertificateToKey(const std::vector<unsigned char>& certificate, const std::string& keyName,
                          const std::string& providerName, std::string* problem) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                   CERT_SYSTEM_STORE_CURRENT_USER, L"My");
  if (store == nullptr) {
    *problem = ErrorText("opening the current user's \"My\" store");
    return false;
  }
  PCCERT_CONTEXT added = nullptr;
  bool linked = false;
  if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                        certificate.data(), static_cast<DWORD>(certificate.size()),
                                        CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
    *problem = ErrorText("adding the certificate to the store");
  } else {
    // A key of a key storage provider: provider type 0 and the CNG key spec.
    std::wstring container = Wide(keyName);
    std::wstring provider = Wide(providerName);
    CRYPT_KEY_PROV_INFO info = {};
    info.pwszContainerName = &container[0];
    info.pwszProvName = &provider[0];
    info.dwProvType = 0;
    info.dwKeySpec = CERT_NCRYPT_KEY_SPEC;
    linked = CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info) != FALSE;
    if (!linked) *problem = ErrorText("setting CERT_KEY_PROV_INFO_PROP_ID");
    CertFreeCertificateContext(added);
  }
  CertCloseStore(store, 0);
  return linked;
}

}  // namespace host_system
