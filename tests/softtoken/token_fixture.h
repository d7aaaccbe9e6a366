// A fixture that starts every test from an empty, initialised software token and has
// short helpers for the set-up most tests share.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/soft_token_setup.h"
#include "cryptoki/pkcs11_types.h"
#include "softtoken/control.h"

namespace qzr::softtoken::testing {

using Bytes = std::vector<CK_BYTE>;

extern const char kUserPin[];

Bytes ToBytes(const std::string& text);

// The test's view of one logged call, with its own copies.
struct LoggedCall {
  QZR_LOG_ENTRY entry;
  std::vector<QZR_LOG_ATTRIBUTE> attributes;
  std::vector<Bytes> values;
};

struct ImportedKey {
  CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
};

// A curve the token offers, as callers name it.
struct TestCurve {
  const char* name;       // "P-256"
  const char* toolName;   // pkcs11-tool's and OpenSSL's, "prime256v1"
  Bytes params;           // CKA_EC_PARAMS: the DER of the named curve's OID
  size_t size;            // bytes of a coordinate and of each half of a signature
};

const std::vector<TestCurve>& TestCurves();
// The CKA_EC_POINT of the key in tests/data/NAME.pub.der, a SubjectPublicKeyInfo OpenSSL
// wrote: the point it ends with, in a DER OCTET STRING.
Bytes EcPointOfKeyFile(const std::string& name, const TestCurve& curve);
// GoogleTest shows a curve by its name.
inline void PrintTo(const TestCurve& curve, std::ostream* out) { *out << curve.name; }

class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  CK_FUNCTION_LIST* p11() const { return functions_; }
  const QZR_CONTROL_INTERFACE* control() const { return control_; }

  // A slot with a token whose user PIN is kUserPin.
  void AddToken(CK_SLOT_ID slot, const char* label = "Test token", CK_FLAGS flags = 0);
  // A fixed key of tests/data ("rsa2048_a") with CKA_ID and container name id.
  ImportedKey ImportKey(CK_SLOT_ID slot, const std::string& file, const std::string& id,
                        bool sign = true, bool decrypt = true, bool withPublicKey = true);
  // An EC key pair on the curve made as the provider asks for one: token objects with
  // CKA_ID id, the private key for signing only.
  CK_RV GenerateEcKey(CK_SESSION_HANDLE session, const Bytes& ecParams, const std::string& id,
                      ImportedKey* pair);
  CK_SESSION_HANDLE OpenSession(CK_SLOT_ID slot, bool readWrite = true);
  // C_SignInit and C_Sign into room for 512 bytes; the signature is empty on failure.
  CK_RV SignWith(CK_SESSION_HANDLE session, CK_MECHANISM mechanism, CK_OBJECT_HANDLE key,
                 const Bytes& data, Bytes* signature);
  void Login(CK_SESSION_HANDLE session, const char* pin = kUserPin);

  Bytes ReadAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                      CK_ATTRIBUTE_TYPE type);
  std::vector<CK_OBJECT_HANDLE> Find(CK_SESSION_HANDLE session,
                                     std::vector<CK_ATTRIBUTE> attributes);

  // Calls of one function logged since the last ClearLog, oldest first.
  std::vector<LoggedCall> Logged(const std::string& function);

  CK_FUNCTION_LIST* functions_ = nullptr;
  const QZR_CONTROL_INTERFACE* control_ = nullptr;
};

// The start most tests share: a token in the slot with the fixed key "rsa2048_a" as
// key-a, and a read-write session on it, not logged in.
class KeySessionTest : public TokenTest {
 protected:
  explicit KeySessionTest(CK_SLOT_ID slot) : slot_(slot) {}
  void SetUp() override;

  const CK_SLOT_ID slot_;
  ImportedKey key_;
  CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
};

}  // namespace qzr::softtoken::testing
