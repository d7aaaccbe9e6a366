// SoftHSMv2, a PKCS #11 module nobody here wrote, as the provider's module in the
// standard profile: a fresh SOFTHSM2_CONF with its own token folder per test, the first
// token initialised (SoftHSMv2 keeps an uninitialised slot beside every initialised
// one), and keys made with pkcs11-tool. Every program run (ksptool, pkcs11-tool,
// softhsm2-util, openssl) sees the test's configuration.
#pragma once

#include <string>
#include <vector>

#include "tool_test_fixture.h"

// One object of a token as pkcs11-tool lists it.
struct ListedObject {
  std::string kind;   // "Private Key", "Public Key", "Certificate", ...
  std::string label;  // empty: none
  std::string id;     // lower-case hex
  std::string subject;  // of a certificate: its CKA_SUBJECT as pkcs11-tool prints it
  std::string keyType;  // of a key: "RSA", "EC", ...
  // Of an EC public key, in lower-case hex: CKA_EC_POINT (a DER OCTET STRING) and
  // CKA_EC_PARAMS (the named curve's DER OID).
  std::string ecPoint;
  std::string ecParams;
};

class CSoftHsmTest : public CToolTest {
 public:
  static const char kPin[];
  static const char kFirstToken[];

  // The installed module; empty when SoftHSMv2 is missing.
  static std::string ModulePath();

 protected:
  void SetUp() override;

  void InitToken(const std::string& label);
  // pkcs11-tool on the token of that label, logged in with kPin when asked.
  ToolRun Pkcs11Tool(const std::string& token, std::vector<std::string> arguments,
                     bool login = false) const;
  // A 2048-bit key pair made on the token; an empty label gives none.
  void GenerateKey(const std::string& token, const std::string& id, const std::string& label);
  // A fixed key of tests/data written as a private key object, with its certificate when
  // certificateLabel is not null (an empty one: a certificate without a label).
  void WriteKey(const std::string& token, const std::string& dataFile, const std::string& id,
                const std::string& keyLabel, const char* certificateLabel);
  // The public key object of that CKA_ID as pkcs11-tool reads it (DER SubjectPublicKeyInfo),
  // written to `file` in the test folder.
  std::string ReadPublicKey(const std::string& token, const std::string& id, const std::string& file);
  // The slot IDs of the initialised tokens, by label, as pkcs11-tool lists them.
  unsigned long SlotOf(const std::string& token) const;
  // The slots whose token is not initialised.
  std::vector<unsigned long> UninitialisedSlots() const;
  // Every object of the token; private ones too when logged in.
  std::vector<ListedObject> ListObjects(const std::string& token, bool login) const;

  ToolRun OpenSsl(const std::vector<std::string>& arguments) const;
  // Any file, whole; empty when missing.
  static std::string ReadPath(const std::string& path);
};
