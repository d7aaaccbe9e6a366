// A client whose own teardown runs after the module's statics are gone, as a provider
// library that closes its sessions while the process exits: every call must come back
// with a status, never touch the destroyed module.
#include <cstdio>
#include <cstdlib>

#include "cryptoki/pkcs11_types.h"

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

namespace {

CK_FUNCTION_LIST* g_functions = nullptr;
CK_SESSION_HANDLE g_session = 0;

void CloseWhileExiting() {
  const CK_RV closed = g_functions->C_CloseSession(g_session);
  const CK_RV finalized = g_functions->C_Finalize(nullptr);
  const bool ok =
      closed == CKR_CRYPTOKI_NOT_INITIALIZED && finalized == CKR_CRYPTOKI_NOT_INITIALIZED;
  std::printf("after the module's statics: C_CloseSession 0x%lx, C_Finalize 0x%lx\n",
              static_cast<unsigned long>(closed), static_cast<unsigned long>(finalized));
  std::fflush(stdout);
  std::_Exit(ok ? 0 : 1);
}

}  // namespace

int main() {
  // Registered before the module makes its statics, so it runs after they are destroyed.
  std::atexit(CloseWhileExiting);
  if (C_GetFunctionList(&g_functions) != CKR_OK) return 2;
  if (g_functions->C_Initialize(nullptr) != CKR_OK) return 3;
  CK_ULONG count = 0;
  if (g_functions->C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK) return 4;
  return 0;
}
