// The key operations that run on a token's session: signing, decryption, the certificate
// search of public key export, and key pair generation.
#include "cryptoki/cryptoki_session.h"

#include <cstring>

#include "cryptoki/attribute_value.h"
#include "cryptoki/certificate_search.h"
#include "cryptoki/check_ck_rv.h"
#include "cryptoki/cryptoki_call.h"
#include "cryptoki/cryptoki_key_pair.h"
#include "cryptoki/token_profile.h"
#include "platform/cng.h"
#include "sys/mutex_lock.h"

namespace {

// No RSA key is this large; a token that claims to need more is not believed.
constexpr CK_ULONG kMaxScratchLength = 0x10000;

// The module's input parameters are not const; it never writes through them.
CK_BYTE_PTR Bytes(const CSecureBuffer& buffer) { return const_cast<uint8_t*>(buffer.GetData()); }

// PKCS #11 keeps a signing or decryption operation active after CKR_BUFFER_TOO_SMALL, and
// the session's next operation would then be refused. Completing it into room of the
// key's size (or the size the token asked for) ends it; the result is wiped unseen.
void CompleteIntoScratch(CCryptokiSession::SingleStepFunction CK_FUNCTION_LIST::*entry,
                         CK_SESSION_HANDLE session, const CSecureBuffer& input,
                         CK_ULONG reportedLength, uint32_t keyBytes) {
  CK_ULONG length = keyBytes;
  if (reportedLength > length && reportedLength <= kMaxScratchLength) length = reportedLength;
  if (length == 0) return;
  CSecureBuffer scratch;
  uint8_t* room = scratch.SetLength(static_cast<uint32_t>(length));
  if (room == nullptr) return;
  CallCryptoki(entry, session, Bytes(input), static_cast<CK_ULONG>(input.GetLength()), room,
               &length);
}

}  // namespace

CTokenResult CCryptokiSession::RunSingleStep(SingleStepInit CK_FUNCTION_LIST::*init,
                                             SingleStepFunction CK_FUNCTION_LIST::*step,
                                             CK_OBJECT_HANDLE privateKey,
                                             CK_MECHANISM* mechanism, const CSecureBuffer& input,
                                             CSecureBuffer& output, uint32_t keyBytes) {
  const CK_ULONG room = output.GetLength();
  CK_ULONG length = room;
  if (!m_loggedIn) return CKR_USER_NOT_LOGGED_IN;
  CMutexLock lock(m_mutex);
  const CK_SESSION_HANDLE session = m_handle;
  // Made private before the token writes into it, as the buffer's contract asks.
  CK_BYTE_PTR result = output.SetLength(static_cast<uint32_t>(room));
  if (result == nullptr && room != 0) return CKR_HOST_MEMORY;
  // A token that reports more than it wrote, within the room, hands back zeros, never
  // what the heap held before.
  if (room != 0) std::memset(result, 0, room);
  CK_RV rv = CallCryptoki(init, session, mechanism, privateKey);
  if (rv != CKR_OK) return rv;
  rv = CallCryptoki(step, session, Bytes(input), static_cast<CK_ULONG>(input.GetLength()),
                    result, &length);
  if (rv == CKR_OK && length > room) {
    // Success with more than the room offered: the bytes beyond it were never written,
    // and what the token did write cannot be told from them.
    output = CSecureBuffer();
    return CTokenResult::Found(CTokenResult::Finding::kFaultyAnswer);
  }
  if (rv == CKR_OK) {
    output.SetLength(static_cast<uint32_t>(length));
  } else if (rv == CKR_BUFFER_TOO_SMALL) {
    CompleteIntoScratch(step, session, input, length, keyBytes);
  }
  return rv;
}

CTokenResult CCryptokiSession::Sign(CK_OBJECT_HANDLE privateKey, CK_MECHANISM* mechanism,
                             const CSecureBuffer& data, CSecureBuffer& signature,
                             uint32_t keyBytes) {
  const CTokenResult rv = RunSingleStep(&CK_FUNCTION_LIST::C_SignInit, &CK_FUNCTION_LIST::C_Sign,
                                 privateKey, mechanism, data, signature, keyBytes);
  // An RSA signature is exactly as long as the modulus; of a key whose length could not
  // be read, at least it is not empty.
  const bool rightLength = keyBytes != 0 ? signature.GetLength() == keyBytes
                                         : signature.GetLength() != 0;
  if (rv == CKR_OK && !rightLength) {
    signature = CSecureBuffer();
    return CTokenResult::Found(CTokenResult::Finding::kFaultyAnswer);
  }
  return rv;
}

CTokenResult CCryptokiSession::DecryptData(CK_OBJECT_HANDLE privateKey,
                                           CK_MECHANISM* mechanism, const CSecureBuffer& input,
                                           CSecureBuffer& output, uint32_t keyBytes) {
  return RunSingleStep(&CK_FUNCTION_LIST::C_DecryptInit, &CK_FUNCTION_LIST::C_Decrypt,
                       privateKey, mechanism, input, output, keyBytes);
}

CK_ULONG CCryptokiSession::GetDecryptLength(CK_OBJECT_HANDLE privateKey, CK_MECHANISM* mechanism,
                                            const CSecureBuffer& input) {
  if (!m_loggedIn) return 0;
  // Held to the end, so nothing else starts on the session between the length query and
  // the end of the operation.
  CMutexLock lock(m_mutex);
  const CK_SESSION_HANDLE session = m_handle;
  if (CallCryptoki(&CK_FUNCTION_LIST::C_DecryptInit, session, mechanism, privateKey) != CKR_OK) {
    return 0;
  }
  CK_ULONG length = 0;
  // A failed query ends the operation by itself.
  if (CallCryptoki(&CK_FUNCTION_LIST::C_Decrypt, session, Bytes(input),
                   static_cast<CK_ULONG>(input.GetLength()), static_cast<CK_BYTE_PTR>(nullptr),
                   &length) != CKR_OK) {
    return 0;
  }
  CK_ULONG lastPartLength = 0;
  if (CallCryptoki(&CK_FUNCTION_LIST::C_DecryptFinal, session, static_cast<CK_BYTE_PTR>(nullptr),
                   &lastPartLength) != CKR_OK) {
    // A module that keeps single-part decryption apart from multi-part (as PKCS #11 has
    // it) refuses C_DecryptFinal here and keeps the operation active; decrypting into
    // room of the announced length ends it.
    CompleteIntoScratch(&CK_FUNCTION_LIST::C_Decrypt, session, input, length, 0);
  }
  return length;
}

CK_RV CCryptokiSession::FindCertificateValue(const CSecureBuffer& identifier,
                                             CSecureBuffer& certificate) {
  const CK_SESSION_HANDLE session = m_handle;
  CK_OBJECT_HANDLE object = 0;
  const CK_RV rv = FindCertificate(session, identifier, &object);
  if (rv != CKR_OK) return rv;
  return ReadAttributeValue(session, object, CKA_VALUE, certificate);
}

CK_RV CCryptokiSession::GenerateKeyPair(const WString& name,
                                        const CKeyGenerationRequest& request,
                                        CK_OBJECT_HANDLE* newPublicKey,
                                        CK_OBJECT_HANDLE* newPrivateKey) {
  CK_OBJECT_HANDLE publicKey = 0;
  CK_OBJECT_HANDLE privateKey = 0;
  const CK_RV rv =
      m_profile.GenerateKeyPair(m_handle.load(), name, request, &publicKey, &privateKey);
  if (rv == CKR_OK) {
    *newPublicKey = publicKey;
    *newPrivateKey = privateKey;
  }
  return rv;
}
