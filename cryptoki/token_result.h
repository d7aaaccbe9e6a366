// What a token operation came to, as the key side gets it: the module's PKCS #11 result,
// or a finding of the token layer's own that no PKCS #11 result names (no key pair of
// that name, say). A class rather than a number, so that nothing else passes for one: it
// is made from a CK_RV or a finding only, any other integer (a CNG status above all) is
// refused by the compiler, and it becomes a CNG status only through the one translation
// (TranslateTokenResult, cryptoki/check_ck_rv.h).
#pragma once

#include <cstdint>

#include "cryptoki/pkcs11_types.h"

class CTokenResult {
 public:
  enum class Finding : uint8_t {
    kNone,          // the PKCS #11 result says it all
    kNoKeyPair,     // no key pair of that name the operation could use
    kNotPermitted,  // the key pair may not be used so
    kNameTaken,     // a key pair of that name is there or is being generated
    kNoCertificate, // the token holds no certificate for the key pair
    kBadPadding,    // padding information that no mechanism can be made of
    kFaultyAnswer,  // the module claimed success with a result that cannot be right
    kSilent,        // the user would have to be asked, and the call is silent
    kPinRequired,   // the login: a PIN would have to be typed, and the call is silent
  };

  // Implicit: a CK_RV is a token result as it stands.
  CTokenResult(CK_RV rv) : m_rv(rv) {}  // NOLINT(google-explicit-constructor)
  template <typename Other>
  CTokenResult(Other) = delete;
  static CTokenResult Found(Finding finding) { return CTokenResult(CKR_OK, finding); }

  bool IsOk() const { return m_finding == Finding::kNone && m_rv == CKR_OK; }
  // CKR_OK for a finding.
  CK_RV GetRv() const { return m_rv; }
  Finding GetFinding() const { return m_finding; }

  // Against a PKCS #11 result only; a finding equals none.
  bool operator==(CK_RV rv) const { return m_finding == Finding::kNone && m_rv == rv; }
  bool operator!=(CK_RV rv) const { return !(*this == rv); }
  template <typename Other>
  bool operator==(Other) const = delete;
  template <typename Other>
  bool operator!=(Other) const = delete;
  bool operator==(const CTokenResult& other) const {
    return m_finding == other.m_finding && m_rv == other.m_rv;
  }

 private:
  CTokenResult(CK_RV rv, Finding finding) : m_rv(rv), m_finding(finding) {}

  CK_RV m_rv;
  Finding m_finding = Finding::kNone;
};
