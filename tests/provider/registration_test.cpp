// Registration with CNG. On Linux the record lands in the registry stand-in, where these
// tests read it back. Wine's BCryptRegisterProvider reports success and keeps nothing, so
// under Wine only the results of the two exports can be checked.
#include <cstring>
#include <vector>

#include "library_files.h"
#include "platform/posix/testing.h"
#include "provider_test_support.h"
#include "scoped_registry.h"

namespace {

// Relative to HKEY_LOCAL_MACHINE; the tests append the subkeys they look into.
const WString kRecord = QZR_W(
    "SYSTEM\\CurrentControlSet\\Control\\Cryptography\\Providers\\Korvane Key Storage Provider");

bool ReadValue(const WString& key, const WString& name, DWORD* type, std::vector<BYTE>* data) {
  return qzr_testing::GetRegistryValue(key, name, *type, *data) == ERROR_SUCCESS;
}

// The zero-separated texts of a REG_SZ or REG_MULTI_SZ value.
std::vector<WString> ReadTexts(const WString& key, const WString& name, DWORD expectedType) {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  // An unreadable value gives one marker text, so the comparison in the test fails visibly instead
  // of matching an empty list.
  if (!ReadValue(key, name, &type, &data)) return {QZR_W("<missing>")};
  EXPECT_EQ(type, expectedType);
  std::vector<WString> texts;
  WString current;
  // Two bytes make one character, and the bound i + 1 leaves out a lone last byte. The characters
  // a, b, 0, c, 0, 0 give "ab" and "c": the second closing zero finds no text gathered and adds
  // nothing.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    WCHAR c;
    std::memcpy(&c, &data[i], 2);
    if (c != 0) {
      current.push_back(c);
    } else if (!current.empty()) {
      texts.push_back(current);
      current.clear();
    }
  }
  // A last text without its closing zero is not in the list, so a match also shows that the value
  // was stored terminated.
  return texts;
}

bool KeyExists(const WString& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(handle);
  return true;
}

// Each test attaches the library under a chosen module, runs the exported functions and, where the
// record is kept, reads it back. TearDown removes the record again, so that one test's
// registration does not reach the next.
class Registration : public ProviderTest {
 protected:
  // For tests that read the record back.
  static bool RecordIsKept() { return !RunningUnderWine(); }

  void TearDown() override {
    // Unregistering comes first, while the module is still loaded. It needs no check whether the
    // test registered, since the call succeeds without a record too.
    DllUnregisterServer();
    if (module_ != nullptr) FreeLibrary(module_);
    ProviderTest::TearDown();
  }

  // The library's DllMain is given the module handle of `path`, as the loader would.
  void AttachAs(const std::filesystem::path& path) {
    // The module stays loaded in module_, because Reattach passes the same handle again.
    module_ = LoadLibraryW(WidePath(path).c_str());
    ASSERT_NE(module_, nullptr) << path;
    ASSERT_EQ(DllMain(module_, DLL_PROCESS_ATTACH, nullptr), TRUE);
  }

  // A fresh attach, as in a new process: the configuration is read again.
  void Reattach() {
    // Needs an earlier AttachAs, whose handle serves both calls.
    ASSERT_EQ(DllMain(module_, DLL_PROCESS_DETACH, nullptr), TRUE);
    ASSERT_EQ(DllMain(module_, DLL_PROCESS_ATTACH, nullptr), TRUE);
  }

  // Null until AttachAs. A test that frees the module itself must set this back to null, or
  // TearDown would free it again.
  HMODULE module_ = nullptr;
};

TEST_F(Registration, RecordNamesImageAliasesAndKeyStorageInterface) {
  if (!RecordIsKept()) {
    GTEST_SKIP() << "Wine's BCryptRegisterProvider keeps no registration to read back";
  }
  AttachAs(ProviderLibraryPath());
  ASSERT_EQ(DllRegisterServer(), S_OK);

  // The image is stored as a bare file name, without its folder.
  EXPECT_EQ(ReadTexts(kRecord + QZR_W("\\UM"), QZR_W("Image"), REG_SZ),
            std::vector<WString>{WidePath(ProviderLibraryPath().filename())});
  EXPECT_EQ(ReadTexts(kRecord, QZR_W("Aliases"), REG_MULTI_SZ),
            (std::vector<WString>{QZR_W("Korvane CSP Version 1.0"),
                                  QZR_W("Korvane RSA and AES CSP Version 1.0")}));
  const WString keyStorage = kRecord + QZR_W("\\UM\\00010001");
  EXPECT_EQ(ReadTexts(keyStorage, QZR_W("Functions"), REG_MULTI_SZ),
            std::vector<WString>{QZR_W("KEY_STORAGE")});
  DWORD type = REG_NONE;
  std::vector<BYTE> flags;
  ASSERT_TRUE(ReadValue(keyStorage, QZR_W("Flags"), &type, &flags));
  EXPECT_EQ(type, REG_DWORD);
  // A DWORD is stored with its low byte first, so these bytes are the number 1.
  EXPECT_EQ(flags, (std::vector<BYTE>{1, 0, 0, 0}));
  EXPECT_FALSE(KeyExists(kRecord + QZR_W("\\KM"))) << "no kernel-mode image";
}

// The image name has to follow the module that was attached, not a fixed text; a copy under
// another name tells the two apart.
TEST_F(Registration, RenamedLibraryRegistersUnderItsNewName) {
  if (!RecordIsKept()) {
    GTEST_SKIP() << "Wine's BCryptRegisterProvider keeps no registration to read back";
  }
  // The copy keeps the platform's form of a library name, judged by the extension of the built
  // one.
  CLibraryCopy copy(ProviderLibraryPath().extension().string() == ".dll" ? "renamed_ksp.dll"
                                                                         : "librenamed_ksp.so");
  AttachAs(copy.Path());
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(ReadTexts(kRecord + QZR_W("\\UM"), QZR_W("Image"), REG_SZ),
            std::vector<WString>{WidePath(copy.Path().filename())});
  // The copy object ends with the test body, before TearDown runs, so the module has to let go of
  // the file here.
  DllUnregisterServer();
  FreeLibrary(module_);
  module_ = nullptr;
}

TEST_F(Registration, RebrandedProductRegistersItsOwnCspNames) {
  if (!RecordIsKept()) {
    GTEST_SKIP() << "Wine's BCryptRegisterProvider keeps no registration to read back";
  }
  CScopedRegistry registry;
  // Set before AttachAs, because the attach reads the configuration.
  registry.SetDword(kProductKey, QZR_W("Rebrand"), 1);
  registry.SetString(kProductKey, QZR_W("ProductName"), QZR_W("Acme"));
  AttachAs(ProviderLibraryPath());
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(ReadTexts(kRecord, QZR_W("Aliases"), REG_MULTI_SZ),
            (std::vector<WString>{QZR_W("Acme Cryptographic Service Provider"),
                                  QZR_W("Acme RSA and AES Cryptographic Service Provider")}));
}

TEST_F(Registration, RegisteringAgainReplacesTheWholeRecord) {
  if (!RecordIsKept()) {
    GTEST_SKIP() << "Wine's BCryptRegisterProvider keeps no registration to read back";
  }
  AttachAs(ProviderLibraryPath());
  ASSERT_EQ(DllRegisterServer(), S_OK);
  // Something an older registration could have left behind.
  CScopedRegistry leftovers;
  // Written after the first registration, when the parent keys exist already, so only this last
  // level counts as created by the test. The library does not write this subkey, so its absence
  // later shows that the old record was removed and not just written over.
  leftovers.SetDword(kRecord + QZR_W("\\UM\\00000002"), QZR_W("Flags"), 0);

  CScopedRegistry registry;
  registry.SetDword(kProductKey, QZR_W("Rebrand"), 1);
  registry.SetString(kProductKey, QZR_W("ProductName"), QZR_W("Newco"));
  // The first attach read the configuration without the new product name, so registering again
  // without this would keep the old aliases.
  Reattach();
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(ReadTexts(kRecord, QZR_W("Aliases"), REG_MULTI_SZ),
            (std::vector<WString>{QZR_W("Newco Cryptographic Service Provider"),
                                  QZR_W("Newco RSA and AES Cryptographic Service Provider")}));
  EXPECT_FALSE(KeyExists(kRecord + QZR_W("\\UM\\00000002")));
  EXPECT_TRUE(KeyExists(kRecord + QZR_W("\\UM\\00010001")));
}

// Walks through the states in order: no record, registered, registered over an existing record,
// removed, and removed once more. Under Wine just the results are compared.
TEST_F(Registration, UnregisteringSucceedsWhetherOrNotRegistered) {
  EXPECT_EQ(DllUnregisterServer(), S_OK);
  AttachAs(ProviderLibraryPath());
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(DllRegisterServer(), S_OK) << "registering again replaces";
  if (RecordIsKept()) {
    ASSERT_TRUE(KeyExists(kRecord));
  }
  EXPECT_EQ(DllUnregisterServer(), S_OK);
  if (RecordIsKept()) {
    EXPECT_FALSE(KeyExists(kRecord));
  }
  EXPECT_EQ(DllUnregisterServer(), S_OK);
}

// A registration that cannot be stored fails with the status of the store, unchanged.
TEST_F(Registration, FailureOfTheRegistrationIsReturned) {
  if (!RecordIsKept()) {
    GTEST_SKIP() << "Wine's BCryptRegisterProvider keeps no registration to read back";
  }
  CScratchFolder folder;
  // A folder where the registry file should be: it can be neither read nor replaced.
  const std::string setting = "QZR_REGISTRY=" + folder.Path().string();
  // putenv keeps the pointer and makes no copy, so the text must outlive the test; a local string
  // would leave the environment pointing at freed memory. The assignment stands apart from the
  // declaration because a static is initialized only once, and a repeated run needs its new
  // folder.
  static std::string environment;
  environment = setting;
  putenv(&environment[0]);
  AttachAs(ProviderLibraryPath());
  const HRESULT result = DllRegisterServer();
  static char clear[] = "QZR_REGISTRY=";
  putenv(clear);
  // A failing HRESULT has its top bit set, which makes it negative.
  EXPECT_LT(result, 0);
  EXPECT_FALSE(KeyExists(kRecord)) << "a change that could not be saved is undone";
}

}  // namespace
