// Hostile and careless arguments through the function table, over a token with real keys,
// so that every check is reached and what lies behind it answers too: each flag bit
// alone, names at the length limit, buffers around every size that matters, handles
// that point into live objects, and malformed certificates stored and then exported.
// Every case has the status its entry documents.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <functional>
#include <string>

#include "common/documented_status.h"
#include "common/soft_token_suite.h"

namespace {

// 2048 bits divided by 8: the length of the key's modulus, and so of a signature or a ciphertext.
constexpr DWORD kRsa2048Bytes = 256;
// The size of an exported public key: the 24-byte BCRYPT_RSAKEY_BLOB header, the 3 bytes 01 00 01
// of the exponent and the 256 bytes of the modulus.
constexpr DWORD kBlob2048 = 283;  // 24 + 3 + 256

// The tests call the entries through table_ with the open provider_, both from the base suite, and
// get their key handles from Open for keys on the token and from Create for new ones.
class BadInput : public SoftTokenSuite {
 protected:
  std::vector<SoftKey> Keys() const override {
    // The second key serves the permission check: its private key may not decrypt. The default
    // SoftKey beside it is the 2048-bit one that the tests open as "key".
    SoftKey signOnly;
    signOnly.file = "rsa1024_a";
    signOnly.name = "small";
    signOnly.id = "id-small";
    signOnly.decrypt = false;
    return {SoftKey(), signOnly};
  }

  // A fresh name for every key the test makes.
  WString FreshName() { return QZR_W("fresh") + WideText(std::to_string(++names_)); }

 private:
  // Incremented before use, so the first name is "fresh1". Each test has a fixture object of its
  // own and starts again from 0.
  int names_ = 0;
};

// An entry that checks its flags, called with the given flags and otherwise valid
// arguments, and what the bits it accepts must give.
struct FlagCheck {
  const char* entry;
  // A mask. A bit in it must get past the flag check, but the call may still fail for another
  // reason.
  DWORD accepted;
  // Makes one complete call and releases what it created, since it runs 32 times, once for each
  // bit.
  std::function<SECURITY_STATUS(DWORD flags)> call;
};

// Goes through 6 entries with 32 bits each, 192 calls. The arguments other than the flags are
// valid, so that NTE_BAD_FLAGS can be put down to the flag alone.
TEST_F(BadInput, EveryFlagBitAloneIsRefusedUnlessTheEntryAcceptsIt) {
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  ASSERT_NE(key, 0u);
  const std::vector<FlagCheck> checks = {
      {"CreatePersistedKey", NCRYPT_SILENT_FLAG | NCRYPT_OVERWRITE_KEY_FLAG,
       [&](DWORD flags) {
         NCRYPT_KEY_HANDLE created = 0;
         const SECURITY_STATUS status = table_->CreatePersistedKey(
             provider_, &created, QZR_W("RSA"), FreshName().c_str(), 0, flags);
         // A successful call hands over a key handle, which would stay open if it were not freed
         // here.
         if (status == ERROR_SUCCESS) table_->FreeKey(provider_, created);
         return status;
       }},
      {"FinalizeKey", NCRYPT_NO_KEY_VALIDATION | NCRYPT_SILENT_FLAG |
                          NCRYPT_WRITE_KEY_TO_LEGACY_STORE_FLAG,
       [&](DWORD flags) {
         // A key of its own for every call: a finalized key is refused before its flags.
         return table_->FinalizeKey(provider_, Create(FreshName()), flags);
       }},
      {"SignHash (size query)", 0x4F,
       [&](DWORD flags) {
         BYTE hash[32] = {};
         DWORD size = 0;
         const SECURITY_STATUS status =
             table_->SignHash(provider_, key, nullptr, hash, sizeof hash, nullptr, 0, &size, flags);
         // The size is checked on success only, because an accepted flag may still be refused for
         // another reason, and the output then promises nothing.
         if (status == ERROR_SUCCESS) {
           EXPECT_EQ(size, kRsa2048Bytes);
         }
         return status;
       }},
      {"Decrypt (size query)", 0x4F,
       [&](DWORD flags) {
         // Exactly as long as the key's modulus, because other lengths are refused with
         // NTE_INVALID_PARAMETER, as CiphertextLengthsAroundTheKeySize shows.
         BYTE input[kRsa2048Bytes] = {1};
         DWORD size = 0;
         return table_->Decrypt(provider_, key, input, sizeof input, nullptr, nullptr, 0, &size,
                                flags);
       }},
      {"ExportKey (size query)", NCRYPT_SILENT_FLAG | NCRYPT_EXPORT_LEGACY_FLAG,
       [&](DWORD flags) {
         DWORD size = 0;
         const SECURITY_STATUS status = table_->ExportKey(
             provider_, key, 0, QZR_W("RSAPUBLICBLOB"), nullptr, nullptr, 0, &size, flags);
         // Accepted by the flag check but not carried out: the answer is NTE_NOT_SUPPORTED, which
         // tells it apart from an unknown flag.
         if (flags == NCRYPT_EXPORT_LEGACY_FLAG) {
           EXPECT_EQ(status, NTE_NOT_SUPPORTED);
         }
         if (flags == NCRYPT_SILENT_FLAG) {
           EXPECT_EQ(size, kBlob2048);
         }
         return status;
       }},
      {"EnumAlgorithms", NCRYPT_SILENT_FLAG,
       [&](DWORD flags) {
         DWORD count = 0;
         NCryptAlgorithmName* list = nullptr;
         const SECURITY_STATUS status = table_->EnumAlgorithms(provider_, 0, &count, &list, flags);
         // The list is allocated by the provider and must go back through its own FreeBuffer;
         // after a failure there is none to release.
         if (status == ERROR_SUCCESS) table_->FreeBuffer(list);
         return status;
       }},
  };
  for (const FlagCheck& check : checks) {
    for (int bit = 0; bit < 32; ++bit) {
      // The 1 is a DWORD, so that shifting it to bit 31 stays within an unsigned type.
      const DWORD flag = DWORD{1} << bit;
      SCOPED_TRACE(::testing::Message() << check.entry << " with flag 0x" << std::hex << flag);
      const SECURITY_STATUS status = check.call(flag);
      EXPECT_TRUE(IsDocumentedKeyStorageStatus(status)) << std::hex << status;
      // With a mask of 0x4F, bits 0 to 3 and bit 6 take the first branch, and the other 27 must be
      // refused.
      if (check.accepted & flag) {
        EXPECT_NE(status, NTE_BAD_FLAGS);
        // Guards the test itself: if Create failed and gave 0, FinalizeKey would refuse the
        // handle, and that would otherwise pass as an accepted flag.
        EXPECT_NE(status, NTE_INVALID_HANDLE);
      } else {
        EXPECT_EQ(status, NTE_BAD_FLAGS);
      }
    }
  }
}

// An entry that takes its flags as they are: every bit alone answers as no flag does.
struct UncheckedFlags {
  const char* entry;
  // Entries that return data put the bytes into the answer; the others leave it empty, so
  // comparing it is harmless for them.
  std::function<SECURITY_STATUS(DWORD flags, std::string* answer)> call;
};

TEST_F(BadInput, EntriesThatDoNotCheckFlagsAnswerEveryBitAsNoFlag) {
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  ASSERT_NE(key, 0u);
  // Copies by length and not up to a zero, because the values are binary or wide text and contain
  // zero bytes.
  auto bytes = [](const void* data, DWORD size) {
    return std::string(static_cast<const char*>(data), size);
  };
  const std::vector<UncheckedFlags> entries = {
      {"OpenProvider",
       [&](DWORD flags, std::string*) {
         NCRYPT_PROV_HANDLE other = 0;
         const SECURITY_STATUS status = table_->OpenProvider(&other, QZR_W("other"), flags);
         // Each entry is called 33 times, once without flags and once for each bit, so handles
         // must be closed again.
         if (status == ERROR_SUCCESS) table_->FreeProvider(other);
         return status;
       }},
      {"OpenKey",
       [&](DWORD flags, std::string*) {
         NCRYPT_KEY_HANDLE opened = 0;
         const SECURITY_STATUS status =
             table_->OpenKey(provider_, &opened, QZR_W("key"), 0, flags);
         if (status == ERROR_SUCCESS) table_->FreeKey(provider_, opened);
         return status;
       }},
      {"GetProviderProperty",
       [&](DWORD flags, std::string* answer) {
         BYTE value[64];
         DWORD size = 0;
         const SECURITY_STATUS status = table_->GetProviderProperty(
             provider_, QZR_W("Name"), value, sizeof value, &size, flags);
         *answer = bytes(value, size);
         return status;
       }},
      {"SetProviderProperty",
       [&](DWORD flags, std::string*) {
         // One UTF-16 character, low byte first, without a terminator. Every call stores the same
         // value, so the repetitions cannot influence each other.
         BYTE text[] = {'a', 0};
         return table_->SetProviderProperty(provider_, QZR_W("Use Context"), text, sizeof text,
                                            flags);
       }},
      {"GetKeyProperty",
       [&](DWORD flags, std::string* answer) {
         BYTE value[64];
         DWORD size = 0;
         const SECURITY_STATUS status = table_->GetKeyProperty(
             provider_, key, QZR_W("Length"), value, sizeof value, &size, flags);
         *answer = bytes(value, size);
         return status;
       }},
      {"SetKeyProperty",
       [&](DWORD flags, std::string*) {
         DWORD usage = NCRYPT_ALLOW_SIGNING_FLAG;
         return table_->SetKeyProperty(provider_, key, QZR_W("Key Usage"),
                                       reinterpret_cast<PBYTE>(&usage), sizeof usage, flags);
       }},
  };
  for (const UncheckedFlags& entry : entries) {
    std::string expectedAnswer;
    const SECURITY_STATUS expected = entry.call(0, &expectedAnswer);
    // The baseline has to succeed; if it failed, equal answers would show nothing but the same
    // failure 33 times.
    EXPECT_EQ(expected, ERROR_SUCCESS) << entry.entry;
    for (int bit = 0; bit < 32; ++bit) {
      const DWORD flag = DWORD{1} << bit;
      SCOPED_TRACE(::testing::Message() << entry.entry << " with flag 0x" << std::hex << flag);
      std::string answer;
      EXPECT_EQ(entry.call(flag, &answer), expected);
      EXPECT_EQ(answer, expectedAnswer);
    }
  }
}

TEST_F(BadInput, NamesOfZeroSixtyFourAndSixtyFiveCharacters) {
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  ASSERT_NE(key, 0u);
  // A property name may have 64 characters. Up to there an unknown name, even an empty one, is
  // just not supported; from 65 on the argument itself is invalid.
  const struct {
    size_t length;
    SECURITY_STATUS property;  // a property name of that length, get and set alike
  } lengths[] = {
      {0, NTE_NOT_SUPPORTED},
      {64, NTE_NOT_SUPPORTED},
      {65, NTE_INVALID_PARAMETER},
  };
  for (const auto& c : lengths) {
    SCOPED_TRACE(::testing::Message() << c.length << " characters");
    const WString name = TextOfLength(c.length);
    BYTE value[8] = {};
    // 0x55 is a marker that shows whether a call writes the size. The property getters set it to 0
    // on failure, while ExportKey below leaves it as it was.
    DWORD size = 0x55;
    EXPECT_EQ(table_->GetProviderProperty(provider_, name.c_str(), value, sizeof value, &size, 0),
              c.property);
    EXPECT_EQ(size, 0u) << "nothing found, no size";
    size = 0x55;
    EXPECT_EQ(table_->GetKeyProperty(provider_, key, name.c_str(), value, sizeof value, &size, 0),
              c.property);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(table_->SetProviderProperty(provider_, name.c_str(), value, 4, 0), c.property);
    EXPECT_EQ(table_->SetKeyProperty(provider_, key, name.c_str(), value, 4, 0), c.property);

    // Key names have no length limit: a name no token holds is not found.
    NCRYPT_KEY_HANDLE opened = 0x77;
    // Here 0x77 is the marker: neither a failed open nor a failed create may touch the caller's
    // handle variable.
    EXPECT_EQ(table_->OpenKey(provider_, &opened, name.c_str(), 0, 0), NTE_BAD_KEYSET);
    EXPECT_EQ(opened, 0x77u);
    // Neither blob types nor algorithm names of these lengths are known.
    size = 0x55;
    EXPECT_EQ(table_->ExportKey(provider_, key, 0, name.c_str(), nullptr, nullptr, 0, &size, 0),
              NTE_INVALID_PARAMETER);
    EXPECT_EQ(size, 0x55u);
    EXPECT_EQ(table_->CreatePersistedKey(provider_, &opened, name.c_str(), QZR_W("n"), 0, 0),
              NTE_NOT_SUPPORTED);
    EXPECT_EQ(opened, 0x77u);
  }
}

TEST_F(BadInput, NamesCloseToKnownOnesAreUnknown) {
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  ASSERT_NE(key, 0u);
  // Each name misses a known one by its case, an added blank, a missing last letter or a tab. None
  // may match, so the comparison has to be exact, without trimming, case folding or prefix
  // matching.
  for (const WCHAR* name :
       {QZR_W("name"), QZR_W("Name "), QZR_W(" Name"), QZR_W("NAME"), QZR_W("Lengths "),
        QZR_W("Lengt"), QZR_W("Use context"), QZR_W("SmartCardKeyCertificat"),
        QZR_W("Impl\tType")}) {
    SCOPED_TRACE(::testing::Message() << "property of " << std::char_traits<WCHAR>::length(name)
                                      << " characters");
    DWORD size = 0x55;
    BYTE value[64] = {};
    EXPECT_EQ(table_->GetProviderProperty(provider_, name, value, sizeof value, &size, 0),
              NTE_NOT_SUPPORTED);
    EXPECT_EQ(table_->GetKeyProperty(provider_, key, name, value, sizeof value, &size, 0),
              NTE_NOT_SUPPORTED);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(table_->SetKeyProperty(provider_, key, name, value, 4, 0), NTE_NOT_SUPPORTED);
  }
  // Blob types are compared just as strictly, but the refusal differs: NTE_INVALID_PARAMETER, with
  // the size left untouched.
  for (const WCHAR* blobType : {QZR_W("PUBLICBLOB "), QZR_W("RSAPUBLICBLOB2"), QZR_W("RSA"),
                                QZR_W("BCRYPT_RSAPUBLIC_BLOB"), QZR_W("RsaPublicBlob")}) {
    DWORD size = 0x55;
    EXPECT_EQ(table_->ExportKey(provider_, key, 0, blobType, nullptr, nullptr, 0, &size, 0),
              NTE_INVALID_PARAMETER);
    EXPECT_EQ(size, 0x55u);
  }
}

// Every property that answers, provider and key, read into rooms of 0 and 1 bytes, one
// byte short and one byte more than its size: too small says so with the whole size;
// enough room writes exactly the value and not a byte beyond.
TEST_F(BadInput, OutputRoomAroundTheSizeOfEveryProperty) {
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  // Created but not finalized, to cover the state before a key is made; the table below reads
  // three properties from it.
  const NCRYPT_KEY_HANDLE created = Create(QZR_W("not yet made"));
  ASSERT_NE(key, 0u);
  ASSERT_NE(created, 0u);
  // "Use Context" is among the provider's names read below, so it gets a value first.
  BYTE context[] = {'c', 0, 't', 0};
  ASSERT_EQ(table_->SetProviderProperty(provider_, QZR_W("Use Context"), context, sizeof context,
                                        0),
            ERROR_SUCCESS);
  using Get = std::function<SECURITY_STATUS(const WCHAR*, BYTE*, DWORD, DWORD*)>;
  const Get providerGet = [&](const WCHAR* name, BYTE* out, DWORD room, DWORD* size) {
    return table_->GetProviderProperty(provider_, name, out, room, size, 0);
  };
  // The returned function outlives this call, so it captures the handle by value; a reference to
  // the parameter would dangle.
  auto keyGet = [&](NCRYPT_KEY_HANDLE handle) -> Get {
    return [this, handle](const WCHAR* name, BYTE* out, DWORD room, DWORD* size) {
      return table_->GetKeyProperty(provider_, handle, name, out, room, size, 0);
    };
  };
  const struct {
    const char* owner;
    Get get;
    std::vector<const WCHAR*> names;
  } owners[] = {
      {"provider", providerGet,
       {QZR_W("Impl Type"), QZR_W("Max Name Length"), QZR_W("Name"), QZR_W("Version"),
        QZR_W("Use Context"), QZR_W("Security Descr Support")}},
      {"opened key", keyGet(key),
       {QZR_W("Algorithm Name"), QZR_W("Algorithm Group"), QZR_W("Block Length"),
        QZR_W("Export Policy"), QZR_W("Key Usage"), QZR_W("Key Type"), QZR_W("Length"),
        QZR_W("Lengths"), QZR_W("Name"), QZR_W("Unique Name"), QZR_W("UI Policy")}},
      {"new key", keyGet(created), {QZR_W("Name"), QZR_W("Length"), QZR_W("Export Policy")}},
  };
  for (const auto& owner : owners) {
    for (const WCHAR* name : owner.names) {
      DWORD size = 0;
      // A null pointer makes this a size query, which succeeds. The same room of 0 with a real
      // pointer, tried below, is a buffer that is too small.
      ASSERT_EQ(owner.get(name, nullptr, 0, &size), ERROR_SUCCESS);
      // For a size of 1, the room of one byte would already be enough and size - 1 would repeat
      // the room of 0.
      ASSERT_GT(size, 1u);
      std::vector<BYTE> whole(size);
      ASSERT_EQ(owner.get(name, whole.data(), size, &size), ERROR_SUCCESS);
      // For a 4-byte value such as "Length" the rooms are 0, 1, 3 and 5.
      for (DWORD room : {DWORD{0}, DWORD{1}, size - 1, size + 1}) {
        SCOPED_TRACE(::testing::Message() << owner.owner << " property of size " << size
                                          << " into " << room << " bytes");
        // Eight bytes longer than the value, whatever room is reported to the entry. A write past
        // the room then lands in the vector's own memory and shows as a changed 0xEE.
        std::vector<BYTE> out(size + 8, 0xEE);
        DWORD result = 0x55;
        const SECURITY_STATUS status = owner.get(name, out.data(), room, &result);
        EXPECT_EQ(result, size) << "the whole size, whatever the room";
        if (room < size) {
          EXPECT_EQ(status, NTE_BUFFER_TOO_SMALL);
          EXPECT_EQ(out[0], 0xEE) << "nothing written";
        } else {
          EXPECT_EQ(status, ERROR_SUCCESS);
          EXPECT_EQ(std::memcmp(out.data(), whole.data(), size), 0);
          // With a room of size + 1 this byte lies inside what the entry was allowed to use, and
          // still must not change.
          EXPECT_EQ(out[size], 0xEE) << "not a byte beyond the value";
        }
      }
    }
  }
}

TEST_F(BadInput, InputSizesOfZeroOneOneShortAndOneLong) {
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  ASSERT_NE(key, 0u);
  // Room beyond every value, so a size one too long still reads real memory.
  BYTE input[64] = {};
  BYTE policy[64] = {};
  // Unlike the other values, the UI policy cannot be all zeros here: it carries version 1 for the
  // call with the right size, which must succeed. The copy into 64 bytes leaves real memory behind
  // it for the size that is one too long.
  NCRYPT_UI_POLICY version1 = {};
  version1.dwVersion = 1;
  std::memcpy(policy, &version1, sizeof version1);
  const struct {
    const WCHAR* name;
    BYTE* value;
    DWORD size;
  } properties[] = {
      {QZR_W("Length"), input, 4},
      {QZR_W("Key Usage"), input, 4},
      {QZR_W("Export Policy"), input, 4},
      {QZR_W("HWND Handle"), input, sizeof(HWND)},
      {QZR_W("UI Policy"), policy, sizeof(NCRYPT_UI_POLICY)},
  };
  for (const auto& property : properties) {
    // An HWND of 8 bytes is tried with 0, 1, 7 and 9. A longer value is refused like a shorter
    // one, not cut to fit.
    for (DWORD size : {DWORD{0}, DWORD{1}, property.size - 1, property.size + 1}) {
      SCOPED_TRACE(::testing::Message() << property.size << "-byte property given " << size);
      EXPECT_EQ(table_->SetKeyProperty(provider_, key, property.name, property.value, size, 0),
                NTE_BAD_LEN);
    }
    // The same bytes with the right size are accepted, so the refusals above were due to the size
    // alone.
    EXPECT_EQ(
        table_->SetKeyProperty(provider_, key, property.name, property.value, property.size, 0),
        ERROR_SUCCESS);
  }
  // "Use Context" takes any size; the key's setter stores nothing.
  for (DWORD size : {DWORD{0}, DWORD{1}, DWORD{3}, DWORD{63}}) {
    // 63 still lies inside the 64 bytes of input, and the odd sizes show that whole UTF-16
    // characters are not demanded.
    EXPECT_EQ(table_->SetKeyProperty(provider_, key, QZR_W("Use Context"), input, size, 0),
              ERROR_SUCCESS);
    EXPECT_EQ(table_->SetProviderProperty(provider_, QZR_W("Use Context"), input, size, 0),
              ERROR_SUCCESS);
  }
}

TEST_F(BadInput, CiphertextLengthsAroundTheKeySize) {
  const struct {
    const WCHAR* name;
    DWORD keyBytes;
  } keys[] = {{QZR_W("key"), 256}};
  for (const auto& k : keys) {
    const NCRYPT_KEY_HANDLE key = Open(k.name);
    ASSERT_NE(key, 0u);
    // Twice the key size, so that the longest length tried still reads real memory.
    std::vector<BYTE> input(2 * k.keyBytes, 0x11);
    // For 256 bytes these are 1, 255, 257 and 512. The last is a whole multiple of the key size
    // and is refused too: one call decrypts one block.
    for (DWORD length : {DWORD{1}, k.keyBytes - 1, k.keyBytes + 1, 2 * k.keyBytes}) {
      SCOPED_TRACE(::testing::Message() << length << " bytes for a key of " << k.keyBytes);
      DWORD size = 0x55;
      EXPECT_EQ(table_->Decrypt(provider_, key, input.data(), length, nullptr, nullptr, 0, &size,
                                NCRYPT_PAD_PKCS1_FLAG),
                NTE_INVALID_PARAMETER);
      EXPECT_EQ(size, 0x55u);
    }
  }
  // A key whose private key may not decrypt is refused before its length is looked at.
  const NCRYPT_KEY_HANDLE small = Open(QZR_W("small"));
  ASSERT_NE(small, 0u);
  BYTE input[128] = {};
  DWORD size = 0;
  // A length of 1 is wrong for this key as well, so NTE_PERM shows which check comes first.
  EXPECT_EQ(table_->Decrypt(provider_, small, input, 1, nullptr, nullptr, 0, &size,
                            NCRYPT_PAD_PKCS1_FLAG),
            NTE_PERM);
}

// Handle values that are neither 0 nor wild: the address of a live object moved by a
// few bytes, the addresses inside the function table and on the stack. None is a handle.
TEST_F(BadInput, AddressesNearLiveObjectsAreNoHandles) {
  const NCRYPT_KEY_HANDLE key = Open(QZR_W("key"));
  ASSERT_NE(key, 0u);
  int onTheStack = 0;
  // Some of these point at readable memory and others, such as 1 or all ones, do not. An entry
  // therefore has to recognize its handles without first reading through the value it was given.
  const ULONG_PTR values[] = {
      provider_ + 1,
      provider_ + 4,
      provider_ - 4,
      key + 1,
      key + 8,
      reinterpret_cast<ULONG_PTR>(table_),
      reinterpret_cast<ULONG_PTR>(&onTheStack),
      ~ULONG_PTR{0},
      1,
  };
  for (ULONG_PTR value : values) {
    SCOPED_TRACE(::testing::Message() << "handle " << std::hex << value);
    DWORD size = 0;
    EXPECT_EQ(table_->GetProviderProperty(value, QZR_W("Name"), nullptr, 0, &size, 0),
              NTE_INVALID_HANDLE);
    // The provider handle is the real one, so the refusal can only concern the key handle.
    EXPECT_EQ(table_->GetKeyProperty(provider_, value, QZR_W("Name"), nullptr, 0, &size, 0),
              NTE_INVALID_HANDLE);
    // If a near miss were taken for the real handle, this call or the next would free a live
    // object, and the last check of the test would notice.
    EXPECT_EQ(table_->FreeKey(provider_, value), NTE_INVALID_HANDLE);
    EXPECT_EQ(table_->FreeProvider(value), NTE_INVALID_HANDLE);
    EXPECT_EQ(table_->ExportKey(provider_, value, 0, QZR_W("PUBLICBLOB"), nullptr, nullptr, 0,
                                &size, 0),
              NTE_INVALID_HANDLE);
  }
  // The real ones still work.
  DWORD size = 0;
  EXPECT_EQ(table_->GetKeyProperty(provider_, key, QZR_W("Name"), nullptr, 0, &size, 0),
            ERROR_SUCCESS);
}

// Keys on the token without a public key object, each to be given a broken certificate.
class MalformedCertificates : public SoftTokenSuite {
 protected:
  // One key for each malformed certificate and one more for the good certificate at the end: 19
  // cases need 20 of the 24.
  static constexpr int kKeys = 24;

  std::vector<SoftKey> Keys() const override {
    std::vector<SoftKey> keys;
    for (int i = 0; i < kKeys; ++i) {
      SoftKey key;
      key.file = "rsa2048_b";
      key.name = "k" + std::to_string(i);
      key.id = "id-" + std::to_string(i);
      // Leaves the certificate as the source from which an export can take the public key. All the
      // keys share one key file, the one the good certificate belongs to, and differ in name and
      // id.
      key.withPublicKey = false;
      keys.push_back(key);
    }
    return keys;
  }
};

// The position of `pattern` in `bytes`, or npos.
size_t Find(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& pattern) {
  // Gives the first match if there are several, so a pattern must be long enough to be found at
  // the intended place.
  const auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
  return at == bytes.end() ? std::string::npos : static_cast<size_t>(at - bytes.begin());
}

TEST_F(MalformedCertificates, AreStoredAsGivenAndExportNoPublicKey) {
  const std::vector<uint8_t> good = ReadTestData("rsa2048_b.crt.der");
  ASSERT_GT(good.size(), 300u);
  // The RSAPublicKey inside subjectPublicKey: BIT STRING, no unused bits, SEQUENCE, INTEGER.
  const size_t publicKey = Find(good, {0x03, 0x82, 0x01, 0x0F, 0x00, 0x30, 0x82, 0x01, 0x0A});
  ASSERT_NE(publicKey, std::string::npos);
  // Skips the 4 bytes of the BIT STRING's tag and length and the one byte that counts unused bits.
  const size_t sequence = publicKey + 5;
  const size_t modulus = sequence + 4;
  // Checks the offsets against the exponent. The modulus element has a 4-byte header and 257
  // bytes, a leading zero and 256 of modulus; with the 5 bytes of the exponent that makes 266, the
  // 0x010A in the sequence's header.
  ASSERT_EQ(Find(good, {0x02, 0x03, 0x01, 0x00, 0x01}), modulus + 4 + 257);

  // Overwrites in place and moves nothing, so the length of the whole and the other elements stay
  // right and just the chosen spot is broken.
  auto with = [&](size_t at, std::vector<uint8_t> replacement) {
    std::vector<uint8_t> bytes = good;
    std::copy(replacement.begin(), replacement.end(), bytes.begin() + at);
    return bytes;
  };
  auto cut = [&](size_t length) { return std::vector<uint8_t>(good.begin(), good.begin() + length); };
  // Each row breaks one thing. For example, the modulus with length 0x010B claims 267 bytes in a
  // sequence that holds 266, and the sequence shortened to 0x0010 has 16 bytes for a modulus of
  // 257. The length byte 0x80 is the indefinite form, which DER forbids, and 0x84 turns the next
  // four bytes into the length.
  const struct {
    const char* what;
    std::vector<uint8_t> certificate;
  } cases[] = {
      {"empty", {}},
      {"one byte", {0x30}},
      {"outer header only", cut(4)},
      {"cut inside the to-be-signed part", cut(40)},
      {"cut inside the public key", cut(modulus + 20)},
      // The exponent 02 03 01 00 01 follows the 257 bytes of the modulus element.
      {"cut after the exponent's first byte", cut(modulus + 4 + 257 + 3)},
      {"cut after the exponent's second byte", cut(modulus + 4 + 257 + 4)},
      {"outer SET instead of SEQUENCE", with(0, {0x31})},
      {"indefinite outer length", with(1, {0x80})},
      {"outer length of four octets", with(1, {0x84})},
      {"public key bits a SET", with(sequence, {0x31})},
      {"modulus an OCTET STRING", with(modulus, {0x04})},
      {"public key bits an OCTET STRING", with(publicKey, {0x04})},
      {"modulus longer than its sequence", with(modulus, {0x02, 0x82, 0x01, 0x0B})},
      {"sequence shorter than the modulus", with(sequence, {0x30, 0x82, 0x00, 0x10})},
      {"public key sequence empty", with(sequence, {0x30, 0x00})},
      {"not DER at all", std::vector<uint8_t>(300, 0xA5)},
      {"zero bytes", std::vector<uint8_t>(300, 0x00)},
      {"nested sequences only", {0x30, 0x06, 0x30, 0x04, 0x30, 0x02, 0x30, 0x00}},
  };
  // Keeps the last key free for the good certificate; a table of more than 23 rows needs a larger
  // kKeys.
  ASSERT_LE(std::size(cases), static_cast<size_t>(kKeys - 1));
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case has a key of its own, so no certificate stored earlier can affect its result.
    const NCRYPT_KEY_HANDLE key = Open(WideText("k" + std::to_string(index++)));
    ASSERT_NE(key, 0u);
    // A copy, because the setter takes a pointer to non-const bytes and the table is const.
    std::vector<uint8_t> value = c.certificate;
    // The setter takes any bytes; an empty certificate needs a pointer all the same.
    BYTE none = 0;
    EXPECT_EQ(table_->SetKeyProperty(provider_, key, QZR_W("SmartCardKeyCertificate"),
                                     value.empty() ? &none : value.data(),
                                     static_cast<DWORD>(value.size()), 0),
              ERROR_SUCCESS);
    DWORD size = 0x55;
    EXPECT_EQ(table_->ExportKey(provider_, key, 0, QZR_W("RSAPUBLICBLOB"), nullptr, nullptr, 0,
                                &size, 0),
              NTE_BAD_PUBLIC_KEY);
    EXPECT_EQ(size, 0u) << "a failed size query reports the output length it was given";
    BYTE blob[512];
    size = 0x55;
    // The same failure with a real buffer behaves differently: the size keeps its marker instead
    // of becoming 0.
    EXPECT_EQ(table_->ExportKey(provider_, key, 0, QZR_W("PUBLICBLOB"), nullptr, blob, sizeof blob,
                                &size, 0),
              NTE_BAD_PUBLIC_KEY);
    EXPECT_EQ(size, 0x55u);
  }
  // After all of it the good certificate still gives the key.
  const NCRYPT_KEY_HANDLE key = Open(WideText("k" + std::to_string(index)));
  ASSERT_NE(key, 0u);
  std::vector<uint8_t> value = good;
  ASSERT_EQ(table_->SetKeyProperty(provider_, key, QZR_W("SmartCardKeyCertificate"), value.data(),
                                   static_cast<DWORD>(value.size()), 0),
            ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(
      table_->ExportKey(provider_, key, 0, QZR_W("RSAPUBLICBLOB"), nullptr, nullptr, 0, &size, 0),
      ERROR_SUCCESS);
  // The full size for a key without a public key object shows that the key came from the
  // certificate, so the refusals above were due to the broken bytes.
  EXPECT_EQ(size, kBlob2048);
}

}  // namespace
