// The key storage function table over fuzzed calls, with no token behind it: the entry
// checks, the handle checks and the provider object take whatever a caller may pass.
#include <cstdint>

#include "key_storage_program.h"
#include "provider/exports.h"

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
