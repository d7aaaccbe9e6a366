// One life of the token layer in a fresh process, for scripts/bench: the first key lookup
// (the provider library loaded, the configuration read, the module loaded and
// initialised, the first pass over the tokens, the lookup), the teardown when the last
// provider handle is freed, and the FreeLibrary after it; or the same first use made
// straight on the token (module load, C_Initialize, slot list, session, key search) and
// its end (C_CloseSession, C_Finalize, module unload). Prints one line of milliseconds.
//
//   ksp_lifetime setup FOLDER    a token with one key, kept in FOLDER; the configuration
//                                in the registry (QZR_REGISTRY on Linux) names the token
//   ksp_lifetime provider        QZR_SOFTTOKEN_DIR=FOLDER: "first_lookup teardown unload"
//   ksp_lifetime direct          QZR_SOFTTOKEN_DIR=FOLDER: "first_use end"
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cryptoki/pkcs11_types.h"
#include "platform/cng.h"
#include "platform/posix/testing.h"
#include "provider/module_name_scrambler.h"
#include "softtoken/control.h"

namespace {

using Clock = std::chrono::steady_clock;

// Setup stores the token library's scrambled name under this key, as the binary value "Provider".
const WCHAR kModuleKey[] =
    QZR_W("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Korvane CSP Version 1.0");
// One name in three places: Setup gives it to the key as its container name, the provider run
// opens the key by it, and the direct run searches for it. They have to stay the same.
const char kKeyName[] = "lifetime";

// Fractions are kept: 1500 microseconds give 1.5.
double Milliseconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Widens char by char without decoding, which is right for ASCII text only.
WString Wide(const std::string& text) { return WString(text.begin(), text.end()); }

// The cast goes through void (*)() because GCC's cast-function-type warning accepts that type as a
// match for any function. A name that is not found stays null, so callers test the result before
// calling it.
template <typename Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Errors go to stderr, which leaves stdout to the line of timings. The result serves as the exit
// status.
int Fail(const char* what) {
  std::fprintf(stderr, "ksp_lifetime: %s\n", what);
  return 1;
}

int Setup(const char* folder) {
  const HMODULE token = LoadLibraryW(Wide(QZR_TOKEN_LIBRARY).c_str());
  const auto getControl =
      token ? Export<QZR_GetControlInterfaceFunction>(token, "QZR_GetControlInterface") : nullptr;
  const QZR_CONTROL_INTERFACE* control = nullptr;
  if (!getControl || getControl(&control) != CKR_OK) return Fail("no software token");
  // A file that cannot be opened leaves der empty, which is checked below before the token is
  // touched.
  std::ifstream in(std::string(QZR_TEST_DATA_DIR) + "/rsa2048_a.der", std::ios::binary);
  const std::vector<uint8_t> der((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  QZR_TOKEN_CONFIG config = {};
  config.label = "lifetime";
  config.flags = CKF_PROTECTED_AUTHENTICATION_PATH;
  // The struct holds pointers into der and kKeyName, so der must live until ImportRsaKey has
  // returned. The id is two bytes, without the terminator.
  QZR_RSA_KEY_IMPORT import = {};
  import.key = der.data();
  import.keyLen = static_cast<CK_ULONG>(der.size());
  import.id = reinterpret_cast<const CK_BYTE*>("id");
  import.idLen = 2;
  import.containerName = kKeyName;
  import.listed = CK_TRUE;
  import.sign = CK_TRUE;
  import.withPublicKey = CK_TRUE;
  // The order matters: the slot is added before a token is initialised in it, and the token exists
  // before the key is imported. The first failure stops the chain.
  if (der.empty() || control->Reset() != CKR_OK || control->SetStoreDirectory(folder) != CKR_OK ||
      control->AddSlot(1, "lifetime reader") != CKR_OK ||
      control->InitToken(1, &config) != CKR_OK ||
      control->ImportRsaKey(1, &import, nullptr, nullptr) != CKR_OK) {
    return Fail("the token could not be made");
  }
  // Written last, so the configuration is not changed by a run that failed to make the token.
  std::vector<uint8_t> scrambled;
  if (!ScrambleModuleName(Wide(QZR_TOKEN_LIBRARY), &scrambled) ||
      qzr_testing::SetRegistryBinary(kModuleKey, QZR_W("Provider"),
                                     std::vector<BYTE>(scrambled.begin(), scrambled.end())) !=
          ERROR_SUCCESS) {
    return Fail("the configuration could not be written");
  }
  return 0;
}

int ThroughTheProvider() {
  typedef NTSTATUS(WINAPI * GetInterface)(LPCWSTR, NCRYPT_KEY_STORAGE_FUNCTION_TABLE**, DWORD);
  // Converted before the clock starts, so that the first lookup does not include it.
  const WString name = Wide(kKeyName);
  const Clock::time_point start = Clock::now();
  const HMODULE library = LoadLibraryW(Wide(QZR_PROVIDER_LIBRARY).c_str());
  const auto getInterface = library ? Export<GetInterface>(library, "GetKeyStorageInterface") : nullptr;
  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table = nullptr;
  NCRYPT_PROV_HANDLE provider = 0;
  NCRYPT_KEY_HANDLE key = 0;
  // Each step needs what the one before it filled in: the function, then the table, then the
  // provider handle. The || chain stops at the first non-zero status, so nothing is called through
  // a null pointer left by a failed step.
  if (!getInterface || getInterface(QZR_W("Korvane Key Storage Provider"), &table, 0) != 0 ||
      table->OpenProvider(&provider, QZR_W("Korvane Key Storage Provider"), 0) != 0 ||
      table->OpenKey(provider, &key, name.c_str(), 0, 0) != 0) {
    return Fail("the key was not found through the provider");
  }
  const Clock::time_point found = Clock::now();
  // The key goes before the provider it was opened on. Both calls go through the table obtained
  // from the library, so they must come before FreeLibrary.
  table->FreeKey(provider, key);
  table->FreeProvider(provider);
  const Clock::time_point tornDown = Clock::now();
  FreeLibrary(library);
  const Clock::time_point unloaded = Clock::now();
  // Neighbouring intervals share a clock reading, so nothing falls between them: readings at 0,
  // 12, 15 and 16 ms print "12.000 3.000 1.000". Printing comes after the last reading and is not
  // timed.
  std::printf("%.3f %.3f %.3f\n", Milliseconds(start, found), Milliseconds(found, tornDown),
              Milliseconds(tornDown, unloaded));
  return 0;
}

int StraightOnTheToken() {
  const Clock::time_point start = Clock::now();
  const HMODULE token = LoadLibraryW(Wide(QZR_TOKEN_LIBRARY).c_str());
  const auto getList = token ? Export<CK_C_GetFunctionList>(token, "C_GetFunctionList") : nullptr;
  CK_FUNCTION_LIST* p11 = nullptr;
  CK_C_INITIALIZE_ARGS args = {};
  // With no mutex callbacks given, this flag lets the module use the operating system's own locks.
  args.flags = CKF_OS_LOCKING_OK;
  CK_SLOT_ID slot = 0;
  // On the way in this is the room in slot, on the way out the number of slots. Two slots with a
  // token fail as too many for the buffer; none succeeds with count 0, which the check below
  // catches.
  CK_ULONG count = 1;
  CK_SESSION_HANDLE session = 0;
  CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
  // Both attributes must match. The name's length leaves out the terminator.
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &privateKey, sizeof privateKey},
                           {CKA_CONTAINER_NAME, const_cast<char*>(kKeyName), std::strlen(kKeyName)}};
  CK_OBJECT_HANDLE object = 0;
  CK_ULONG found = 0;
  // The search asks for one handle at most, so found is 0 or 1, and 1 means at least one key
  // matched. C_FindObjectsFinal closes the search and is part of the timed first use.
  if (!getList || getList(&p11) != CKR_OK || p11->C_Initialize(&args) != CKR_OK ||
      p11->C_GetSlotList(CK_TRUE, &slot, &count) != CKR_OK || count != 1 ||
      p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) !=
          CKR_OK ||
      p11->C_FindObjectsInit(session, search, 2) != CKR_OK ||
      p11->C_FindObjects(session, &object, 1, &found) != CKR_OK ||
      p11->C_FindObjectsFinal(session) != CKR_OK || found != 1) {
    return Fail("the key was not found on the token");
  }
  const Clock::time_point used = Clock::now();
  // The reverse of the setup: session, module, library. p11 comes from the library and cannot be
  // used once that is unloaded.
  p11->C_CloseSession(session);
  p11->C_Finalize(nullptr);
  FreeLibrary(token);
  const Clock::time_point ended = Clock::now();
  std::printf("%.3f %.3f\n", Milliseconds(start, used), Milliseconds(used, ended));
  return 0;
}

}  // namespace

// argc is compared first, so argv[1] and argv[2] are read only when they exist. The exit status is
// 0 for success, 1 for a failed run and 2 for wrong usage.
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "setup") == 0) return Setup(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "provider") == 0) return ThroughTheProvider();
  if (argc == 2 && std::strcmp(argv[1], "direct") == 0) return StraightOnTheToken();
  std::fprintf(stderr, "usage: ksp_lifetime setup FOLDER | provider | direct\n");
  return 2;
}
