/*
 * Looks up a certificate object on the token by its CKA_ID, running the PKCS #11 search sequence
 * of init, find and final within one call.
 */
#include "cryptoki/certificate_search.h"

#include "cryptoki/cryptoki_call.h"
#include "cryptoki/module_answers.h"

CK_RV FindCertificate(CK_SESSION_HANDLE session, const CSecureBuffer& identifier,
                      CK_OBJECT_HANDLE* certificate) {
  CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
  CK_BBOOL onToken = CK_TRUE;
  CK_ATTRIBUTE search[] = {
      {CKA_CLASS, &certificateClass, sizeof(certificateClass)},
      {CKA_TOKEN, &onToken, sizeof(onToken)},
      {CKA_ID, const_cast<uint8_t*>(identifier.GetData()), identifier.GetLength()},
  };
  CK_RV rv = CallCryptoki(&CK_FUNCTION_LIST::C_FindObjectsInit, session, search,
                          static_cast<CK_ULONG>(3));
  if (rv != CKR_OK) return rv;
  CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
  CK_ULONG count = 0;
  // Room for one handle is enough: if several certificates share the identifier, the first one the
  // module returns is taken.
  rv = CallCryptoki(&CK_FUNCTION_LIST::C_FindObjects, session, &found, static_cast<CK_ULONG>(1),
                    &count);
  if (rv == CKR_OK) {
    if (FoundObjects(&found, 1, count).empty()) {
      rv = CKR_FUNCTION_FAILED;
    } else {
      *certificate = found;
    }
  }
  // A session can have only one active search, so this runs after a failed find too; otherwise the
  // next C_FindObjectsInit would be refused. Its result is dropped so that rv keeps the outcome of
  // the search.
  CallCryptoki(&CK_FUNCTION_LIST::C_FindObjectsFinal, session);
  return rv;
}
