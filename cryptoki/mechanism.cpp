#include "cryptoki/mechanism.h"

#include <cstring>

#include "encoding/wide_text.h"

namespace {

// CNG's OAEP and PSS mask with MGF1 over their hash itself, so the mask generation
// function has to follow the hash for the token to produce or accept the same blocks.
const RsaPaddingHash kRsaPaddingHashes[] = {
    {QZR_W("SHA1"), CKM_SHA_1, CKG_MGF1_SHA1, 20},
    {QZR_W("SHA256"), CKM_SHA256, CKG_MGF1_SHA256, 32},
    {QZR_W("SHA384"), CKM_SHA384, CKG_MGF1_SHA384, 48},
    {QZR_W("SHA512"), CKM_SHA512, CKG_MGF1_SHA512, 64},
};

// For OAEP a name outside the table, and no name at all, mean SHA-1.
const RsaPaddingHash& FindOaepHash(const WCHAR* name) {
  const RsaPaddingHash* found = FindRsaPaddingHash(name);
  return found != nullptr ? *found : kRsaPaddingHashes[0];
}

}  // namespace

const RsaPaddingHash* FindRsaPaddingHash(const WCHAR* name) {
  if (name == nullptr) return nullptr;
  for (const RsaPaddingHash& entry : kRsaPaddingHashes) {
    if (SameText(name, entry.name)) return &entry;
  }
  return nullptr;
}

CMechanism::CMechanism() {
  std::memset(&m_mechanism, 0, sizeof m_mechanism);
  std::memset(&m_oaep, 0, sizeof m_oaep);
  std::memset(&m_pss, 0, sizeof m_pss);
  m_mechanism.mechanism = CKM_RSA_PKCS;
}

CMechanism::~CMechanism() = default;

CTokenResult CMechanism::BuildRsa(const void* paddingInfo, DWORD flags) {
  m_mechanism.pParameter = nullptr;
  m_mechanism.ulParameterLen = 0;
  if (flags & BCRYPT_PAD_PKCS1) {
    m_mechanism.mechanism = CKM_RSA_PKCS;
  } else if (flags & BCRYPT_PAD_PSS) {
    // The token takes its PSS parameters from its own defaults.
    m_mechanism.mechanism = CKM_RSA_PKCS_PSS;
  } else if (flags & BCRYPT_PAD_OAEP) {
    if (paddingInfo == nullptr) return CTokenResult::Found(CTokenResult::Finding::kBadPadding);
    BuildOaep(*static_cast<const BCRYPT_OAEP_PADDING_INFO*>(paddingInfo));
  } else if (flags & BCRYPT_PAD_NONE) {
    m_mechanism.mechanism = CKM_RSA_X_509;
  } else {
    m_mechanism.mechanism = CKM_RSA_PKCS;
  }
  return CKR_OK;
}

CTokenResult CMechanism::BuildEcdsa(DWORD flags) {
  if (flags & (BCRYPT_PAD_PKCS1 | BCRYPT_PAD_OAEP | BCRYPT_PAD_PSS)) {
    return CTokenResult::Found(CTokenResult::Finding::kBadPadding);
  }
  m_mechanism.mechanism = CKM_ECDSA;
  m_mechanism.pParameter = nullptr;
  m_mechanism.ulParameterLen = 0;
  return CKR_OK;
}

CTokenResult CMechanism::AttachPssParameters(const BCRYPT_PSS_PADDING_INFO& padding) {
  if (m_mechanism.mechanism != CKM_RSA_PKCS_PSS) return CKR_OK;
  const RsaPaddingHash* hash = FindRsaPaddingHash(padding.pszAlgId);
  if (hash == nullptr) return CTokenResult::Found(CTokenResult::Finding::kBadPadding);
  m_pss.hashAlg = hash->hash;
  m_pss.mgf = hash->mgf;
  m_pss.sLen = padding.cbSalt;
  // The block as the platform's PKCS #11 lays it out: its own CK_ULONG and alignment.
  m_mechanism.pParameter = &m_pss;
  m_mechanism.ulParameterLen = sizeof m_pss;
  return CKR_OK;
}

void CMechanism::BuildOaep(const BCRYPT_OAEP_PADDING_INFO& padding) {
  const RsaPaddingHash& hash = FindOaepHash(padding.pszAlgId);
  m_oaep.hashAlg = hash.hash;
  m_oaep.mgf = hash.mgf;
  // Source type 0 rather than CKZ_DATA_SPECIFIED: the value the maker's module is sent.
  m_oaep.source = 0;
  m_oaep.pSourceData = padding.pbLabel;
  m_oaep.ulSourceDataLen = padding.cbLabel;
  m_mechanism.mechanism = CKM_RSA_PKCS_OAEP;
  m_mechanism.pParameter = &m_oaep;
  m_mechanism.ulParameterLen = sizeof m_oaep;
}
