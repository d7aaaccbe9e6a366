// The built library as a CNG client meets it: loaded, its exports looked up by name, its
// tables used, unloaded.
#include "library_files.h"
#include "platform/posix/testing.h"
#include "provider_test_support.h"

namespace {

const char* const kExports[] = {"DllMain", "GetKeyStorageInterface", "GetHashInterface",
                                "DllRegisterServer", "DllUnregisterServer"};

class LoadedLibrary : public ::testing::Test {
 protected:
  // Google Test runs this even after a fatal assertion or a skip. The null check covers a test
  // that was skipped before it called Load.
  void TearDown() override {
    if (module_ != nullptr) {
      EXPECT_TRUE(FreeLibrary(module_));
    }
  }

  void Load(const std::filesystem::path& path) {
    module_ = LoadLibraryW(WidePath(path).c_str());
    ASSERT_NE(module_, nullptr) << path;
  }

  template <typename Function>
  Function Export(const char* name) {
    // GetProcAddress returns a generic function pointer. The step through void (*)() keeps GCC
    // from warning about a cast between unlike function types. A missing export stays null through
    // both casts, so callers test the result before using it.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
  }

  HMODULE module_ = nullptr;
};

TEST_F(LoadedLibrary, ExportsItsFiveEntryPointsByName) {
  Load(ProviderLibraryPath());
  for (const char* name : kExports) EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;
}

TEST_F(LoadedLibrary, TablesWorkThroughTheExports) {
  Load(ProviderLibraryPath());
  // These types must match the exports exactly, calling convention included: a looked-up address
  // carries no type, and the compiler cannot notice a mismatch.
  typedef NTSTATUS(WINAPI * GetKeyStorageInterfaceFn)(LPCWSTR, NCRYPT_KEY_STORAGE_FUNCTION_TABLE**,
                                                      DWORD);
  typedef NTSTATUS(WINAPI * GetHashInterfaceFn)(LPCWSTR, LPCWSTR, BCRYPT_HASH_FUNCTION_TABLE**,
                                                ULONG);
  auto getKeyStorage = Export<GetKeyStorageInterfaceFn>("GetKeyStorageInterface");
  auto getHash = Export<GetHashInterfaceFn>("GetHashInterface");
  ASSERT_NE(getKeyStorage, nullptr);
  ASSERT_NE(getHash, nullptr);

  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table = nullptr;
  ASSERT_EQ(getKeyStorage(QZR_W("Korvane Key Storage Provider"), &table, 0), STATUS_SUCCESS);
  NCRYPT_PROV_HANDLE provider = 0;
  ASSERT_EQ(table->OpenProvider(&provider, QZR_W("Korvane Key Storage Provider"), 0),
            ERROR_SUCCESS);
  DWORD implType = 0;
  DWORD size = 0;
  EXPECT_EQ(table->GetProviderProperty(provider, QZR_W("Impl Type"),
                                       reinterpret_cast<PBYTE>(&implType), 4, &size, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(implType, 0x19u);
  // The functions in the table live in the loaded module, so handles have to be given back in the
  // test body. After TearDown has unloaded the library, the table points to code that is gone.
  EXPECT_EQ(table->FreeProvider(provider), ERROR_SUCCESS);

  BCRYPT_HASH_FUNCTION_TABLE* hash = nullptr;
  ASSERT_EQ(getHash(QZR_W("Korvane Key Storage Provider"), QZR_W("MD0"), &hash, 0), STATUS_SUCCESS);
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  ASSERT_EQ(hash->OpenAlgorithmProvider(&algorithm, QZR_W("MD0"), 0), STATUS_SUCCESS);
  EXPECT_EQ(hash->CloseAlgorithmProvider(algorithm, 0), STATUS_SUCCESS);
}

// The library's own DllMain ran when it was loaded and kept its module handle: what it
// registers is its own file name. It has a registry of its own, so the record is read
// back from the file that both registries share.
TEST_F(LoadedLibrary, RegistersItsOwnFileNameWhenLoaded) {
  if (RunningUnderWine()) {
    GTEST_SKIP() << "Wine's BCryptRegisterProvider keeps no registration to read back";
  }
  CScratchFolder folder;
  // putenv keeps the pointer it is given and does not copy the text, so the storage has to outlive
  // the test. That is why this string and the array at the end are static.
  static std::string setting;
  setting = "QZR_REGISTRY=" + (folder.Path() / "registry.reg").string();
  // Set before the reset and before Load, so that the test's registry and the library's both work
  // on the file in the scratch folder.
  putenv(&setting[0]);
  ASSERT_TRUE(qzr_testing::ResetRegistry());

  Load(ProviderLibraryPath());
  typedef HRESULT(WINAPI * RegisterFn)();
  auto registerServer = Export<RegisterFn>("DllRegisterServer");
  ASSERT_NE(registerServer, nullptr);
  EXPECT_EQ(registerServer(), S_OK);

  // The library wrote through its own registry. Without reading the shared file again, this side
  // would not see the new value.
  ASSERT_TRUE(qzr_testing::ReloadRegistry());
  DWORD type = REG_NONE;
  std::vector<BYTE> image;
  EXPECT_EQ(qzr_testing::GetRegistryValue(QZR_W("SYSTEM\\CurrentControlSet\\Control\\Cryptography\\"
                                                "Providers\\Korvane Key Storage Provider\\UM"),
                                          QZR_W("Image"), type, image),
            ERROR_SUCCESS);
  const WString expected = WidePath(ProviderLibraryPath().filename());
  // The stored text counts its terminating zero. A file name of 12 characters is stored as 26
  // bytes, which gives 13 characters here, hence the added zero. Only the file name is expected,
  // without its folder.
  EXPECT_EQ(WString(reinterpret_cast<const WCHAR*>(image.data()), image.size() / 2),
            expected + WString(1, 0));

  // The setting must not go on naming a file in the scratch folder, which is deleted when the test
  // ends.
  static char clear[] = "QZR_REGISTRY=";
  putenv(clear);
  qzr_testing::ResetRegistry();
}

}  // namespace
