// The provider as the CNG router loads it (the built libqzrcng.so and its function table),
// driving the built software token, set up once per process for every benchmark that
// goes through the provider:
//
//   slots 1 to 4   lookup tokens, 128 listed keys each; the last key of slot 4 is the
//                  worst case of a search by name
//   slots 5 and 6  one signing key each (2048 bits, PKCS #1), logged in; slot 6 lists no
//                  CKM_RSA_PKCS_PSS, so its PSS signatures are encoded by the provider and
//                  signed with CKM_RSA_X_509
//   slot 7         certificate-only keys (no public key object) for the export
//   slot 8         one ECDSA signing key on P-256, logged in
//
// The benchmark program reaches the same module instance that the provider loaded, so a
// direct PKCS #11 call uses the very session and key object that the provider uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cryptoki/pkcs11_types.h"
#include "platform/cng.h"
#include "softtoken/control.h"

class CProviderFixture {
 public:
  static constexpr int kSigningTokens = 2;
  static constexpr uint32_t kSignatureBytes = 256;
  static constexpr int kFreshExportKeys = 100;

  struct Signer {
    NCRYPT_KEY_HANDLE key = 0;
    // What the provider's own C_SignInit named: its session and the private key object.
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
  };

  // What a benchmark needs; each part is set up and checked on its own, so one that fails
  // leaves the others measurable.
  enum Part { kProvider, kSigning, kExport, kEcdsaSigning, kPartCount };

  // Made on the first call; later calls return the same fixture (or its errors).
  static CProviderFixture& Instance();

  // Empty when the part (and the provider under it) was set up and checked; else what
  // went wrong.
  const std::string& Error(Part part) const;

  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* Table() const { return m_table; }
  NCRYPT_PROV_HANDLE Provider() const { return m_provider; }
  CK_FUNCTION_LIST* Token() const { return m_token; }
  const QZR_CONTROL_INTERFACE* Control() const { return m_control; }

  const Signer& SigningKey(int token) const { return m_signers[token]; }
  const Signer& EcdsaSigningKey() const { return m_ecdsaSigner; }
  // SHA-256 of "abc", alone and in its DigestInfo, as a direct C_Sign is given it.
  const std::vector<uint8_t>& Hash() const { return m_hash; }
  const std::vector<uint8_t>& DigestInfo() const { return m_digestInfo; }
  // A PKCS #1 v1.5 ciphertext for the key of slot 5.
  const std::vector<uint8_t>& Ciphertext() const { return m_ciphertext; }
  const std::vector<uint8_t>& Plaintext() const { return m_plaintext; }

  const WString& LastLookupKeyName() const { return m_lastLookupKeyName; }
  // A certificate-only key whose certificate the provider has already read.
  NCRYPT_KEY_HANDLE ExportedKey() const { return m_exportedKey; }
  // The next certificate-only key not exported yet; false when all have been used.
  bool NextFreshExportKeyName(WString* name);

  // Between benchmarks: the token's call log would otherwise grow with every call.
  void ClearTokenLog() const;

 private:
  CProviderFixture();
  bool SetUpProvider();
  bool SetUpTokens();
  bool LoadLibraries();
  bool OpenSigningKeys();
  bool SetUpEcdsaToken();
  bool OpenEcdsaSigningKey();
  bool CheckExport();
  bool Fail(Part part, const std::string& what);
  void FreeHandles();

  std::string m_errors[kPartCount];
  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* m_table = nullptr;
  NCRYPT_PROV_HANDLE m_provider = 0;
  CK_FUNCTION_LIST* m_token = nullptr;
  const QZR_CONTROL_INTERFACE* m_control = nullptr;
  Signer m_signers[kSigningTokens];
  Signer m_ecdsaSigner;
  std::vector<uint8_t> m_hash;
  std::vector<uint8_t> m_digestInfo;
  std::vector<uint8_t> m_ciphertext;
  std::vector<uint8_t> m_plaintext;
  WString m_lastLookupKeyName;
  NCRYPT_KEY_HANDLE m_exportedKey = 0;
  int m_freshExportKeysUsed = 0;
  HMODULE m_providerModule = nullptr;

  static void UnloadProvider();
};

// "sign-a" as the provider's wide text.
WString Wide(const std::string& text);
