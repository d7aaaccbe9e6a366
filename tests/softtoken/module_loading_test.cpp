// The module as the provider reaches it: loaded by file name, its two exports found by
// name.
#include "platform/win32.h"
#include "tests/softtoken/token_fixture.h"

namespace qzr::softtoken::testing {
namespace {

// A looked-up address as the function it is; void (*)() is the neutral step between
// function pointer types.
template <typename Function>
Function As(FARPROC address) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

TEST(ModuleLoading, ExportsAreFoundByNameInTheLoadedModule) {
  HMODULE module = LoadLibraryW(QZR_W("qzrpkcs1.dll"));
  ASSERT_NE(module, nullptr);
  auto getFunctionList = As<CK_C_GetFunctionList>(GetProcAddress(module, "C_GetFunctionList"));
  auto getControl = As<QZR_GetControlInterfaceFunction>(
      GetProcAddress(module, "QZR_GetControlInterface"));
  ASSERT_NE(getFunctionList, nullptr);
  ASSERT_NE(getControl, nullptr);
  CK_FUNCTION_LIST* loaded = nullptr;
  CK_FUNCTION_LIST* linked = nullptr;
  ASSERT_EQ(getFunctionList(&loaded), CKR_OK);
  ASSERT_EQ(C_GetFunctionList(&linked), CKR_OK);
  // One module in the process: what a test sets up is what the provider sees.
  EXPECT_EQ(loaded, linked);
  const QZR_CONTROL_INTERFACE* control = nullptr;
  ASSERT_EQ(getControl(&control), CKR_OK);
  EXPECT_EQ(control->version, QZR_CONTROL_VERSION);
  EXPECT_NE(GetProcAddress(module, "C_Initialize"), nullptr);
  EXPECT_EQ(GetProcAddress(module, "C_NoSuchFunction"), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
}  // namespace qzr::softtoken::testing
