// How a CNG padding choice becomes the PKCS #11 mechanism that signing and decryption
// hand to the token.
#pragma once

#include <cstdint>

#include "cryptoki/pkcs11_types.h"
#include "cryptoki/token_result.h"
#include "platform/cng.h"

// A hash that RSA padding can name: its CNG name (also the platform's algorithm name), its
// PKCS #11 mechanism and mask generation function, and its digest length.
struct RsaPaddingHash {
  const WCHAR* name;
  CK_MECHANISM_TYPE hash;
  CK_RSA_PKCS_MGF_TYPE mgf;
  uint32_t length;
};

// The hash of exactly that name ("SHA1", "SHA256", "SHA384", "SHA512"), or null.
const RsaPaddingHash* FindRsaPaddingHash(const WCHAR* name);

// A CK_MECHANISM together with the OAEP or PSS parameter block it may point to, so the
// block lives exactly as long as the token call that uses it. Not copied: a copy's
// mechanism would point into the original.
class CMechanism {
 public:
  CMechanism();
  ~CMechanism();
  CMechanism(const CMechanism&) = delete;
  CMechanism& operator=(const CMechanism&) = delete;

  // Fills the mechanism from the padding flags (the first matching one wins: PKCS #1,
  // PSS, OAEP, none; no flag means PKCS #1). Only OAEP reads the padding information, as
  // a BCRYPT_OAEP_PADDING_INFO; the label it names is pointed to, not copied. Returns
  // CKR_OK, or kBadPadding for OAEP without padding information.
  CTokenResult BuildRsa(const void* paddingInfo, DWORD flags);

  // CKM_ECDSA over the hash as given: ECDSA has no padding, so no padding information is
  // read, and a padding flag other than BCRYPT_PAD_NONE is kBadPadding.
  CTokenResult BuildEcdsa(DWORD flags);

  // A signature under CKM_RSA_PKCS_PSS carries its parameter block: the hash named by the
  // padding information, MGF1 of the same hash and the salt length. Returns CKR_OK, or
  // kBadPadding for a name outside FindRsaPaddingHash; changes nothing for
  // another mechanism.
  CTokenResult AttachPssParameters(const BCRYPT_PSS_PADDING_INFO& padding);

  CK_MECHANISM* Get() { return &m_mechanism; }
  const CK_MECHANISM& GetMechanism() const { return m_mechanism; }

 private:
  void BuildOaep(const BCRYPT_OAEP_PADDING_INFO& padding);

  CK_MECHANISM m_mechanism;
  CK_RSA_PKCS_OAEP_PARAMS m_oaep;
  CK_RSA_PKCS_PSS_PARAMS m_pss;
};
