/*
 * Holds the table of fixed EC test keys and turns a key file or a bare name into objects on the
 * software token. ImportEcKey repacks its arguments into a single request, from which the module
 * makes the objects, while ImportDsaKey writes out the attribute templates itself and makes one
 * call per object. Requests and templates point into the caller's strings and vectors, so these
 * have to stay alive and unchanged until the call returns.
 */
#include "common/ec_test_key.h"

const std::vector<EcTestKey>& EcTestKeys() {
  // Built on the first call and kept until the program ends, so references to the entries stay
  // good. publicMagic is its four letters read as a little-endian number: "ECS1" is the bytes 45
  // 43 53 31, hence 0x31534345. coordinateBytes is the bit length rounded up to whole bytes: (521
  // + 7) / 8 = 66.
  static const std::vector<EcTestKey> keys = {
      {"ec_p256_a", QZR_W("ECDSA_P256"), 256, 32, 0x31534345,  // "ECS1"
       {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}},
      {"ec_p384_a", QZR_W("ECDSA_P384"), 384, 48, 0x33534345,  // "ECS3"
       {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22}},
      {"ec_p521_a", QZR_W("ECDSA_P521"), 521, 66, 0x35534345,  // "ECS5"
       {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23}},
  };
  return keys;
}

CK_RV ImportEcKey(const QZR_CONTROL_INTERFACE& control, CK_SLOT_ID slot,
                  const std::vector<uint8_t>& keyFile, const EcKeyImport& import,
                  CK_OBJECT_HANDLE* privateKey, CK_OBJECT_HANDLE* publicKey) {
  QZR_KEY_IMPORT request = {};
  request.key = keyFile.data();
  request.keyLen = static_cast<CK_ULONG>(keyFile.size());
  request.id = reinterpret_cast<const CK_BYTE*>(import.id.data());
  request.idLen = static_cast<CK_ULONG>(import.id.size());
  request.containerName = import.containerName;
  request.label = import.label;
  request.listed = CK_TRUE;
  request.sign = import.sign ? CK_TRUE : CK_FALSE;
  request.withPublicKey = import.withPublicKey ? CK_TRUE : CK_FALSE;
  request.privateAttributes = import.privateAttributes.data();
  request.privateAttributeCount = static_cast<CK_ULONG>(import.privateAttributes.size());
  request.publicAttributes = import.publicAttributes.data();
  request.publicAttributeCount = static_cast<CK_ULONG>(import.publicAttributes.size());
  return control.ImportEcKey(slot, &request, privateKey, publicKey);
}

CK_RV ImportDsaKey(const QZR_CONTROL_INTERFACE& control, CK_SLOT_ID slot, const std::string& name,
                   bool withPublicKey) {
  CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
  CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
  CK_KEY_TYPE dsa = CKK_DSA;
  CK_BBOOL yes = CK_TRUE;
  // CK_ATTRIBUTE takes a pointer to non-const data, hence the const_cast. The name goes without
  // its terminating zero, since the length counts its characters alone.
  CK_CHAR* text = reinterpret_cast<CK_CHAR*>(const_cast<char*>(name.data()));
  const CK_ULONG length = static_cast<CK_ULONG>(name.size());
  CK_ATTRIBUTE privateKey[] = {
      {CKA_CLASS, &privateClass, sizeof privateClass},
      {CKA_KEY_TYPE, &dsa, sizeof dsa},
      {CKA_TOKEN, &yes, 1},
      {CKA_PRIVATE, &yes, 1},
      {CKA_SIGN, &yes, 1},
      {CKA_LISTED_KEY, &yes, 1},
      {CKA_ID, text, length},
      {CKA_CONTAINER_NAME, text, length},
      {CKA_LABEL, text, length},
  };
  CK_OBJECT_HANDLE object = 0;
  CK_RV rv = control.ImportObject(slot, privateKey, sizeof privateKey / sizeof *privateKey, &object);
  // If the public key import below fails, its error is returned with the private key object
  // already on the token.
  if (rv != CKR_OK || !withPublicKey) return rv;
  CK_BBOOL no = CK_FALSE;
  // Neither CKA_LISTED_KEY nor CKA_CONTAINER_NAME is given here: the private key alone is listed,
  // and the shared CKA_ID ties the two objects together.
  CK_ATTRIBUTE publicKey[] = {
      {CKA_CLASS, &publicClass, sizeof publicClass},
      {CKA_KEY_TYPE, &dsa, sizeof dsa},
      {CKA_TOKEN, &yes, 1},
      {CKA_PRIVATE, &no, 1},
      {CKA_VERIFY, &yes, 1},
      {CKA_ID, text, length},
      {CKA_LABEL, text, length},
  };
  return control.ImportObject(slot, publicKey, sizeof publicKey / sizeof *publicKey, &object);
}
