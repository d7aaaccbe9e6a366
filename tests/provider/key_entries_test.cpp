// The argument checks of the key entries, in their order. What lies behind the checks
// needs a key pair on a token; these cases stop before that.
#include <cstring>

#include "provider_test_support.h"

namespace {

using KeyEntries = ProviderTest;

// Rows that break two rules fix the order of the checks. "null algorithm" also passes 0x100, which
// by itself gives NTE_BAD_FLAGS in the next row, so NTE_INVALID_PARAMETER proves that pointers
// come before flags. "flags before algorithm" pairs DSA with 0x1 in the same way. Reordering the
// checks in the provider changes the status of such rows.
TEST_F(KeyEntries, CreatePersistedKeyChecksInOrder) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  // A marker that no successful call is expected to leave behind. All rows share the variable, so
  // a write by one failing row shows up at once.
  NCRYPT_KEY_HANDLE key = 0x77;
  const struct {
    const char* what;
    NCRYPT_KEY_HANDLE* out;
    const WCHAR* algorithm;
    const WCHAR* name;
    DWORD flags;
    SECURITY_STATUS expected;
  } cases[] = {
      {"null out pointer", nullptr, QZR_W("RSA"), QZR_W("k"), 0, NTE_INVALID_PARAMETER},
      {"null algorithm", &key, nullptr, QZR_W("k"), 0x100, NTE_INVALID_PARAMETER},
      {"unknown flag", &key, QZR_W("RSA"), QZR_W("k"), 0x100, NTE_BAD_FLAGS},
      {"machine key flag", &key, QZR_W("RSA"), QZR_W("k"), NCRYPT_MACHINE_KEY_FLAG, NTE_BAD_FLAGS},
      {"flags before algorithm", &key, QZR_W("DSA"), QZR_W("k"), 0x1, NTE_BAD_FLAGS},
      {"lower-case algorithm", &key, QZR_W("rsa"), QZR_W("k"), 0, NTE_NOT_SUPPORTED},
      {"other algorithm", &key, QZR_W("ECDH_P256"), QZR_W("k"), 0, NTE_NOT_SUPPORTED},
      {"curve not named", &key, QZR_W("ECDSA"), QZR_W("k"), 0, NTE_NOT_SUPPORTED},
      {"lower-case curve", &key, QZR_W("ecdsa_p256"), QZR_W("k"), 0, NTE_NOT_SUPPORTED},
      {"other curve", &key, QZR_W("ECDSA_P192"), QZR_W("k"), 0, NTE_NOT_SUPPORTED},
      {"ephemeral key", &key, QZR_W("RSA"), nullptr, 0, NTE_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(table_->CreatePersistedKey(provider, c.out, c.algorithm, c.name, 0, c.flags),
              c.expected);
    EXPECT_EQ(key, 0x77u) << "no handle is given out on failure";
  }
}

// Neither pass finalizes its key, and both use the name "new" without asking to overwrite. The
// second pass therefore also expects that a key created and freed without FinalizeKey does not
// occupy its name.
TEST_F(KeyEntries, CreatePersistedKeyGivesANewKeyForAFreeName) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  for (DWORD flags : {DWORD{0}, DWORD{NCRYPT_SILENT_FLAG}}) {
    NCRYPT_KEY_HANDLE key = 0;
    ASSERT_EQ(table_->CreatePersistedKey(provider, &key, QZR_W("RSA"), QZR_W("new"), 2, flags),
              ERROR_SUCCESS);
    // The handle is used as an address, and the object behind it must begin with these four tag
    // bytes. The ASSERT before it matters: after a failed call key would still be 0 and this read
    // would go through a null pointer.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(key), "Qz4k", 4), 0);
    EXPECT_EQ(table_->FreeKey(provider, key), ERROR_SUCCESS);
  }
}

// The last call sets every flag bit and still expects NTE_BAD_KEYSET. OpenKey thus must not refuse
// unknown flags ahead of the lookup, unlike CreatePersistedKey, which answers 0x100 with
// NTE_BAD_FLAGS.
TEST_F(KeyEntries, OpenKeyChecksAndWritesNoHandleOnFailure) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  NCRYPT_KEY_HANDLE key = 0x77;
  EXPECT_EQ(table_->OpenKey(provider, nullptr, QZR_W("k"), 0, 0), NTE_INVALID_PARAMETER);
  EXPECT_EQ(table_->OpenKey(provider, &key, nullptr, 0, 0), NTE_INVALID_PARAMETER);
  // No token holds a key of that name.
  EXPECT_EQ(table_->OpenKey(provider, &key, QZR_W("nowhere"), 0, 0xFFFFFFFF), NTE_BAD_KEYSET);
  EXPECT_EQ(key, 0x77u);
}

// The accepted bits are 0x8, 0x40 and 0x200, alone or together: 0x248 is 0x200 + 0x40 + 0x8. The
// refused values are single bits outside that mask, among them 0x80 and 0x400, the direct
// neighbours of accepted ones.
TEST_F(KeyEntries, FinalizeKeyFlags) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  const NCRYPT_KEY_HANDLE key = CreateKey(provider);
  for (DWORD flags : {0x1u, 0x2u, 0x80u, 0x400u, 0x80000000u}) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(table_->FinalizeKey(provider, key, flags), NTE_BAD_FLAGS);
  }
  // Accepted flags get past the check to the generation itself.
  for (DWORD flags : {0x0u, 0x8u, 0x40u, 0x200u, 0x248u}) {
    SCOPED_TRACE(flags);
    // The outcome of the generation depends on a token, so no exact status can be expected here.
    // The test only rules out the two answers that would mean the call stopped at its checks.
    const SECURITY_STATUS status = table_->FinalizeKey(provider, key, flags);
    EXPECT_NE(status, NTE_BAD_FLAGS);
    // One key serves both loops, so its handle has to stay valid through five refused calls and
    // through each earlier attempt of this loop.
    EXPECT_NE(status, NTE_INVALID_HANDLE);
  }
}

// Each call repairs the fault that the call before it was refused for. The first has both a null
// result pointer and the bad flag 0x80, and the pointer wins. With the pointer in place, the same
// flag is what gets refused.
TEST_F(KeyEntries, SignHashChecksInOrder) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  const NCRYPT_KEY_HANDLE key = CreateKey(provider);
  BYTE hash[32] = {};
  BYTE signature[256] = {};
  DWORD size = 0x55;
  EXPECT_EQ(table_->SignHash(provider, key, nullptr, hash, 32, signature, 256, nullptr, 0x80),
            NTE_INVALID_PARAMETER);
  EXPECT_EQ(table_->SignHash(provider, key, nullptr, hash, 32, signature, 256, &size, 0x80),
            NTE_BAD_FLAGS);
  EXPECT_EQ(table_->SignHash(provider, key, nullptr, hash, 32, signature, 256, &size, 0x10),
            NTE_BAD_FLAGS);
  // A refused call leaves the caller's size alone. GetKeyProperty behaves differently and sets it
  // to 0 on failure.
  EXPECT_EQ(size, 0x55u);
}

// The first three calls each carry the bad flag 0x80 next to one bad argument: a null input, an
// input length of 0, a null result pointer. NTE_INVALID_PARAMETER for each shows that all three
// are checked before the flags.
TEST_F(KeyEntries, DecryptChecksInOrder) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  const NCRYPT_KEY_HANDLE key = CreateKey(provider);
  // The same array is passed as input and output. That is harmless here, since each call is
  // expected to stop before any data is processed.
  BYTE input[256] = {};
  DWORD size = 0x55;
  EXPECT_EQ(table_->Decrypt(provider, key, nullptr, 256, nullptr, input, 256, &size, 0x80),
            NTE_INVALID_PARAMETER);
  EXPECT_EQ(table_->Decrypt(provider, key, input, 0, nullptr, input, 256, &size, 0x80),
            NTE_INVALID_PARAMETER);
  EXPECT_EQ(table_->Decrypt(provider, key, input, 256, nullptr, input, 256, nullptr, 0x80),
            NTE_INVALID_PARAMETER);
  EXPECT_EQ(table_->Decrypt(provider, key, input, 256, nullptr, input, 256, &size, 0x80),
            NTE_BAD_FLAGS);
  EXPECT_EQ(table_->Decrypt(provider, key, input, 256, nullptr, input, 256, &size, 0x30),
            NTE_BAD_FLAGS);
  EXPECT_EQ(size, 0x55u);
}

TEST_F(KeyEntries, ExportKeyChecksInOrder) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  const NCRYPT_KEY_HANDLE key = CreateKey(provider);
  // A live handle, so that the rows using it are refused for naming an export key at all and not
  // for naming a bad one.
  const NCRYPT_KEY_HANDLE other = CreateKey(provider, QZR_W("other"));
  BYTE blob[512];
  DWORD size = 0x55;
  // Two kinds of refusal must stay apart. Private and envelope blob types are recognised and get
  // NTE_NOT_SUPPORTED; a type that is unknown, null or in the wrong case gets
  // NTE_INVALID_PARAMETER. In "legacy and silent" the type "x" is unknown too, yet the answer is
  // NTE_NOT_SUPPORTED, so the legacy flag is judged before the blob type.
  const struct {
    const char* what;
    NCRYPT_KEY_HANDLE exportKey;
    const WCHAR* blobType;
    DWORD* result;
    DWORD flags;
    SECURITY_STATUS expected;
  } cases[] = {
      {"null result length", other, QZR_W("x"), nullptr, 0x1, NTE_INVALID_PARAMETER},
      {"export key before flags", other, QZR_W("PUBLICBLOB"), &size, 0x1, NTE_NOT_SUPPORTED},
      {"unknown flag", 0, QZR_W("PUBLICBLOB"), &size, 0x1, NTE_BAD_FLAGS},
      {"legacy export", 0, QZR_W("PUBLICBLOB"), &size, NCRYPT_EXPORT_LEGACY_FLAG,
       NTE_NOT_SUPPORTED},
      {"legacy and silent", 0, QZR_W("x"), &size, 0x840, NTE_NOT_SUPPORTED},
      {"private blob", 0, QZR_W("PRIVATEBLOB"), &size, 0, NTE_NOT_SUPPORTED},
      {"RSA private blob", 0, QZR_W("RSAPRIVATEBLOB"), &size, 0, NTE_NOT_SUPPORTED},
      {"full private blob", 0, QZR_W("RSAFULLPRIVATEBLOB"), &size, 0, NTE_NOT_SUPPORTED},
      {"PKCS #7 envelope", 0, QZR_W("PKCS7_ENVELOPE"), &size, 0, NTE_NOT_SUPPORTED},
      {"PKCS #8", 0, QZR_W("PKCS8_PRIVATEKEY"), &size, 0, NTE_NOT_SUPPORTED},
      {"lower-case public blob", 0, QZR_W("rsapublicblob"), &size, 0, NTE_INVALID_PARAMETER},
      {"unknown blob", 0, QZR_W("CAPIPUBLICBLOB"), &size, 0, NTE_INVALID_PARAMETER},
      {"null blob type", 0, nullptr, &size, 0, NTE_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(table_->ExportKey(provider, key, c.exportKey, c.blobType, nullptr, blob, sizeof blob,
                                c.result, c.flags),
              c.expected);
    EXPECT_EQ(size, 0x55u) << "the result length is not written on these failures";
  }
  // Both public blob types get past the checks to the key itself.
  for (const WCHAR* type : {QZR_W("PUBLICBLOB"), QZR_W("RSAPUBLICBLOB")}) {
    // The key was never finalized, so the export itself may still fail. Only the two statuses that
    // the type checks give are excluded.
    const SECURITY_STATUS status =
        table_->ExportKey(provider, key, 0, type, nullptr, blob, sizeof blob, &size, 0x40);
    EXPECT_NE(status, NTE_INVALID_PARAMETER);
    EXPECT_NE(status, NTE_NOT_SUPPORTED);
  }
}

TEST_F(KeyEntries, KeyPropertyNameAndPointerChecks) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  const NCRYPT_KEY_HANDLE key = CreateKey(provider);
  // One character over the limit; the name of 64 at the end of the test is the longest that
  // passes.
  const WString tooLong = TextOfLength(65);
  DWORD value = 1024;
  DWORD size = 0x55;
  EXPECT_EQ(table_->GetKeyProperty(provider, key, nullptr, nullptr, 0, &size, 0),
            NTE_INVALID_PARAMETER);
  EXPECT_EQ(size, 0u) << "the result size is 0 when the call fails before the lookup";
  EXPECT_EQ(table_->GetKeyProperty(provider, key, tooLong.c_str(), nullptr, 0, &size, 0),
            NTE_INVALID_PARAMETER);
  EXPECT_EQ(table_->GetKeyProperty(provider, key, QZR_W("Name"), nullptr, 0, nullptr, 0),
            NTE_INVALID_PARAMETER);
  // The earlier calls left size at 0. Without a fresh marker the check after the next call would
  // pass even if nothing was written.
  size = 0x55;
  // The key handle is good and only the provider is 0, which is enough for NTE_INVALID_HANDLE. The
  // size is cleared even on this path.
  EXPECT_EQ(table_->GetKeyProperty(0, key, QZR_W("Name"), nullptr, 0, &size, 0),
            NTE_INVALID_HANDLE);
  EXPECT_EQ(size, 0u);

  EXPECT_EQ(table_->SetKeyProperty(provider, key, nullptr, reinterpret_cast<PBYTE>(&value), 4, 0),
            NTE_INVALID_PARAMETER);
  EXPECT_EQ(
      table_->SetKeyProperty(provider, key, tooLong.c_str(), reinterpret_cast<PBYTE>(&value), 4, 0),
      NTE_INVALID_PARAMETER);
  // A length of 4 does not excuse the null input pointer, even for a property name within the
  // limit.
  EXPECT_EQ(table_->SetKeyProperty(provider, key, QZR_W("Length"), nullptr, 4, 0),
            NTE_INVALID_PARAMETER);
  // 64 characters pass the length check and reach the key's own table.
  const WString longest = TextOfLength(64);
  EXPECT_NE(table_->GetKeyProperty(provider, key, longest.c_str(), nullptr, 0, &size, 0),
            NTE_INVALID_PARAMETER);
}

}  // namespace
