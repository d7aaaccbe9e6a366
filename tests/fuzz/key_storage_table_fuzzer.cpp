// The key storage function table over fuzzed calls, with no token behind it: the entry
// checks, the handle checks and the provider object take whatever a caller may pass.
#include <cstdint>

#include "key_storage_program.h"
#include "platform/win32.h"
#include "provider/exports.h"

// The provider loads the configured token module (the software token beside the target,
// with no slots) when a key is first looked for and unloads it when the last provider
// handle is freed. Under libFuzzer an unloaded
// instrumented library takes its coverage counters with it while the fuzzer still reads
// them: a reference held here for the whole run keeps the module mapped.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const HMODULE resident = LoadLibraryW(QZR_W("qzrpkcs1.dll"));
  (void)resident;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each input starts from a fresh token layer: the program frees every provider handle
  // it opened, and the last one takes the token layer with it.
  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table = nullptr;
  QZR_FUZZ_CHECK(GetKeyStorageInterface(QZR_W("Korvane Key Storage Provider"), &table, 0) ==
                 STATUS_SUCCESS);
  {
    CFuzzInput input(data, size);
    CKeyStorageProgram program(table, {QZR_W("key"), QZR_W("Key"), QZR_W("")});
    program.Run(input, 64);
  }
  return 0;
}
