// The certificate that a token holds for a key: the one with the key's CKA_ID.
#pragma once

#include "cryptoki/pkcs11_types.h"
#include "encoding/secure_buffer.h"

// CKR_OK with the handle when one was found; no certificate is CKR_FUNCTION_FAILED.
CK_RV FindCertificate(CK_SESSION_HANDLE session, const CSecureBuffer& identifier,
                      CK_OBJECT_HANDLE* certificate);
