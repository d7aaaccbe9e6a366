// The key storage function table over fuzzed calls, with no token behind it: the entry
// checks, the handle checks and the provider object take whatever a caller may pass.
#include <cstdint>

#include "key_storage_program.h"
#include "platform/win32.h"
#include "provider/exports.h"

// The provider loads the configured token module (the software token beside the target,
// with no slots) at each attach and unloads it at each detach. Under libFuzzer an unloaded
// instrumented library takes its coverage counters with it while the fuzzer still reads
// them: a reference held here for the whole run keeps the module mapped.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const HMODULE resident = LoadLibraryW(QZR_W("qzrpkcs1.dll"));
  (void)resident;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each input starts from a freshly attached library, as a test does.
  DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table = nullptr;
  QZR_FUZZ_CHECK(GetKeyStorageInterface(QZR_W("Korvane Key Storage Provider"), &table, 0) ==
                 STATUS_SUCCESS);
  {
    CFuzzInput input(data, size);
    CKeyStorageProgram program(table, {QZR_W("key"), QZR_W("Key"), QZR_W("")});
    program.Run(input, 64);
  }
  DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  return 0;
}
