/*
 * Answers and sets the named properties of a key handle. Reading takes two steps: a lookup turns
 * the name into a KeyProperty and a size in bytes, then a read writes that value into a buffer of
 * that size. Until the handle is finalized, descriptive values come from the handle itself;
 * afterwards they come from the key pair or token, found again by slot and name on each call.
 * Values can therefore change between the two steps, and a key pair that has gone gives
 * NTE_BAD_KEYSET. Writes go by name in a separate chain of comparisons, and some only check the
 * input without keeping it.
 */
#include "keys/key_properties.h"

#include <cstring>

#include "cryptoki/check_ck_rv.h"
#include "cryptoki/cryptoki_key_pair.h"
#include "cryptoki/cryptoki_library.h"
#include "cryptoki/cryptoki_token.h"
#include "encoding/ec_curve.h"
#include "encoding/wide_text.h"
#include "operations/key_operation_support.h"

namespace {

// Algorithm texts for a handle with no key pair yet; once finalized, GetAlgorithmText asks the
// pair instead.
const WCHAR kRsa[] = QZR_W("RSA");
const WCHAR kEcdsaGroup[] = QZR_W("ECDSA");

// Ties a client's property name to the value that both the size lookup and the read switch on.
struct PropertyName {
  const WCHAR* name;
  KeyProperty which;
};

// Looked up in this order, by exact comparison.
const PropertyName kReadable[] = {
    {QZR_W("Algorithm Name"), KeyProperty::kAlgorithmName},
    {QZR_W("Algorithm Group"), KeyProperty::kAlgorithmGroup},
    {QZR_W("Block Length"), KeyProperty::kBlockLength},
    {QZR_W("Export Policy"), KeyProperty::kExportPolicy},
    {QZR_W("Key Usage"), KeyProperty::kKeyUsage},
    {QZR_W("Key Type"), KeyProperty::kKeyType},
    {QZR_W("Length"), KeyProperty::kLength},
    {QZR_W("Lengths"), KeyProperty::kLengths},
    {QZR_W("Name"), KeyProperty::kName},
    {QZR_W("Unique Name"), KeyProperty::kUniqueName},
    {QZR_W("UI Policy"), KeyProperty::kUiPolicy},
    {QZR_W("SmartCardReader"), KeyProperty::kSmartCardReader},
    {QZR_W("SmartCardKeyCertificate"), KeyProperty::kCertificate},
};

// Limits for a key without a curve that is not generated yet. GetKeyLengths also uses the minimum
// as the step, so the range holds exactly 1024 and 1024 + 1024 = 2048.
constexpr DWORD kDefaultMinLength = 1024;
constexpr DWORD kDefaultMaxLength = 2048;
constexpr DWORD kDefaultLength = 2048;

// Size in bytes with the terminating zero: "RSA" gives (3 + 1) * 2 = 8 with two-byte WCHARs.
DWORD TextSize(const WCHAR* text) {
  return static_cast<DWORD>((QzrWideLength(text) + 1) * sizeof(WCHAR));
}

// Copies bytewise because a client's buffer need not be aligned for a DWORD; it must have room for
// four bytes.
void PutDword(BYTE* output, DWORD value) { std::memcpy(output, &value, sizeof value); }

// Accepts exactly four bytes, neither fewer nor more; on a mismatch *value stays as it was, and
// callers answer NTE_BAD_LEN.
bool GetDword(const BYTE* input, DWORD inputSize, DWORD* value) {
  if (inputSize != sizeof(DWORD)) return false;
  std::memcpy(value, input, sizeof(DWORD));
  return true;
}

// Key agreement is never reported here, although SetKeyUsage demands it together with decryption.
DWORD UsageFlags(bool canSign, bool canDecrypt) {
  return (canSign ? NCRYPT_ALLOW_SIGNING_FLAG : 0) | (canDecrypt ? NCRYPT_ALLOW_DECRYPT_FLAG : 0);
}

// What the properties that describe the key answer. A key not made yet answers from its
// handle, as a client preparing it expects; one whose key pair is gone has none.
struct KeyFacts {
  // In bits, as the handle or the key pair gives it.
  DWORD length;
  DWORD usage;
};

// Fills both facts from one source, so length and usage never mix the handle's settings with the
// token's key pair. On failure the facts are left untouched.
SECURITY_STATUS GetKeyFacts(const CKspKey& key, KeyFacts* facts) {
  if (!key.IsFinalized()) {
    facts->length = key.GetKeyLength();
    facts->usage = UsageFlags(key.GetAllowSigning(), key.GetAllowDecryption());
    return ERROR_SUCCESS;
  }
  const CCryptokiKeyPairRef keyPair = FindKeyPairOfKey(key);
  if (!keyPair) return NTE_BAD_KEYSET;
  facts->length = keyPair->GetKeyLength();
  facts->usage = UsageFlags(keyPair->CanSign(), keyPair->CanDecrypt());
  return ERROR_SUCCESS;
}

// Before generation the key length stands in for the block length; afterwards the key pair gives
// its own figure, which need not be the same number.
SECURITY_STATUS GetBlockLength(const CKspKey& key, DWORD* length) {
  if (!key.IsFinalized()) {
    *length = key.GetKeyLength();
    return ERROR_SUCCESS;
  }
  const CCryptokiKeyPairRef keyPair = FindKeyPairOfKey(key);
  if (!keyPair) return NTE_BAD_KEYSET;
  *length = keyPair->GetBlockLength();
  return ERROR_SUCCESS;
}

// The name and the group differ only for EC keys here: an unfinalized RSA key answers "RSA" to
// both, while a curve gives its own algorithm name and the group "ECDSA".
SECURITY_STATUS GetAlgorithmText(const CKspKey& key, KeyProperty which, WString* text) {
  if (!key.IsFinalized()) {
    const EcCurve* curve = key.GetCurve();
    if (curve == nullptr) {
      *text = kRsa;
    } else {
      *text = which == KeyProperty::kAlgorithmName ? curve->algorithmName : kEcdsaGroup;
    }
    return ERROR_SUCCESS;
  }
  const CCryptokiKeyPairRef keyPair = FindKeyPairOfKey(key);
  if (!keyPair) return NTE_BAD_KEYSET;
  *text = which == KeyProperty::kAlgorithmName ? keyPair->GetAlgorithmName()
                                               : keyPair->GetAlgorithmGroup();
  return ERROR_SUCCESS;
}

// The reader is the slot of the key's token; a key not made yet has none.
SECURITY_STATUS GetReaderName(const CKspKey& key, WString* text) {
  if (!key.IsFinalized()) return NTE_BAD_KEYSET;
  // The slot was fixed when the key was opened or generated, so a null token means that this slot
  // no longer yields one.
  CCryptokiToken* token = CCryptokiLibrary::Instance()->FindToken(key.GetSlotId());
  if (token == nullptr) return NTE_BAD_KEYSET;
  *text = token->GetSlotDescription();
  return ERROR_SUCCESS;
}

// Read from the token at every call: another process may have stored it since.
SECURITY_STATUS ReadCertificate(const CKspKey& key, CSecureBuffer* certificate) {
  if (!key.IsFinalized()) return NTE_BAD_KEYSET;
  CCryptokiToken* token = CCryptokiLibrary::Instance()->FindToken(key.GetSlotId());
  if (token == nullptr) return NTE_BAD_KEYSET;
  return ToStatus(token->ReadCertificate(key.GetName(), *certificate));
}

// Zeroes the whole buffer first, because the copy leaves out the terminator: "RSA" into 8 bytes
// copies 6, and the last 2 stay zero. The copy is capped at size, since the text may have grown
// after the lookup measured it.
void PutText(BYTE* output, DWORD size, const WString& text) {
  const DWORD textBytes = static_cast<DWORD>(text.size() * sizeof(WCHAR));
  std::memset(output, 0, size);
  std::memcpy(output, text.data(), textBytes < size ? textBytes : size);
}

SECURITY_STATUS StoreCertificate(const CKspKey& key, const BYTE* input, DWORD inputSize) {
  // A key not generated yet has nothing on a token to put the certificate beside.
  if (!key.IsFinalized()) return NTE_BAD_KEYSET;
  const CSecureBuffer certificate(input, inputSize);
  // A buffer whose length differs from the input's shows that the copy could not be made. Empty
  // input is exempt and goes on to the token as an empty certificate.
  if (inputSize != 0 && certificate.GetLength() != inputSize) return NTE_NO_MEMORY;
  CCryptokiToken* token = CCryptokiLibrary::Instance()->FindToken(key.GetSlotId());
  // A missing token yields an empty reference, so the one check below covers both a lost token and
  // a lost key pair, and token is not null after it.
  const CCryptokiKeyPairRef keyPair = token ? token->GetKeyPair(key.GetName())
                                            : CCryptokiKeyPairRef{};
  if (!keyPair) return NTE_BAD_KEYSET;
  // Stored under the key pair's own id and label, which tie the certificate to that pair on the
  // token.
  const CK_RV rv = token->StoreCertificate(keyPair->GetId(), certificate, keyPair->GetLabel());
  // The status is taken from the thread's last error right after CheckCkRv; a call placed between
  // the two could overwrite it.
  if (!CheckCkRv(rv)) return static_cast<SECURITY_STATUS>(GetLastError());
  return ERROR_SUCCESS;
}

// Decryption and key agreement must be asked for together or not at all. With the flags decrypt 1,
// signing 2 and agreement 4, usage 2 allows signing only, 5 decryption only and 7 both, while 1 or
// 4 alone is refused. Usage 0 clears both permissions.
SECURITY_STATUS SetKeyUsage(CKspKey& key, const BYTE* input, DWORD inputSize) {
  DWORD usage = 0;
  if (!GetDword(input, inputSize, &usage)) return NTE_BAD_LEN;
  const bool decrypt = (usage & NCRYPT_ALLOW_DECRYPT_FLAG) != 0;
  const bool agreement = (usage & NCRYPT_ALLOW_KEY_AGREEMENT_FLAG) != 0;
  if (decrypt != agreement) return NTE_NOT_SUPPORTED;
  // Reached only after the checks, so a refused usage leaves the handle unchanged. FinalizeKey
  // passes both permissions on in its key generation request.
  key.SetAllowSigning((usage & NCRYPT_ALLOW_SIGNING_FLAG) != 0);
  key.SetAllowDecryption(decrypt && agreement);
  return ERROR_SUCCESS;
}

// An ECDSA key signs and does nothing else, so the usage asked for must be signing: a
// usage without it, or with decryption or key agreement, cannot be honoured. All usages
// is what a client asks for to get whatever the key can do, which here is signing.
SECURITY_STATUS SetEcKeyUsage(CKspKey& key, const BYTE* input, DWORD inputSize) {
  DWORD usage = 0;
  if (!GetDword(input, inputSize, &usage)) return NTE_BAD_LEN;
  const DWORD notEcdsa = NCRYPT_ALLOW_DECRYPT_FLAG | NCRYPT_ALLOW_KEY_AGREEMENT_FLAG;
  // All usages must be let through before the bit tests, because that value also contains the
  // decrypt and agreement bits. Otherwise 2 passes, while 0 lacks signing and 3 includes
  // decryption, so both are refused.
  if (usage != NCRYPT_ALLOW_ALL_USAGES &&
      ((usage & notEcdsa) != 0 || (usage & NCRYPT_ALLOW_SIGNING_FLAG) == 0)) {
    return NTE_NOT_SUPPORTED;
  }
  key.SetAllowSigning(true);
  key.SetAllowDecryption(false);
  return ERROR_SUCCESS;
}

// A curve has one size: the key may be told it, nothing else.
SECURITY_STATUS SetKeyLength(CKspKey& key, const BYTE* input, DWORD inputSize) {
  DWORD bits = 0;
  if (!GetDword(input, inputSize, &bits)) return NTE_BAD_LEN;
  const EcCurve* curve = key.GetCurve();
  // Without a curve any number is stored here; whether the token can generate that size shows only
  // at FinalizeKey.
  if (curve != nullptr && bits != curve->bits) return NTE_NOT_SUPPORTED;
  key.SetKeyLength(bits);
  return ERROR_SUCCESS;
}

// Only validates: nothing is stored, and success means the policy asks for no user interface. That
// matches the fixed policy ReadKeyProperty returns, version 1 with no flags.
SECURITY_STATUS CheckUiPolicy(const BYTE* input, DWORD inputSize) {
  if (inputSize != sizeof(NCRYPT_UI_POLICY)) return NTE_BAD_LEN;
  NCRYPT_UI_POLICY policy;
  std::memcpy(&policy, input, sizeof policy);
  if (policy.dwVersion != 1) return NTE_BAD_DATA;
  if (policy.dwFlags != 0) return NTE_NOT_SUPPORTED;
  return ERROR_SUCCESS;
}

// The curve's one size, with no step to another.
NCRYPT_SUPPORTED_LENGTHS CurveLengths(const EcCurve& curve) {
  // The fields are minimum, maximum, increment and default, so a 256-bit curve gives {256, 256, 0,
  // 256}.
  return NCRYPT_SUPPORTED_LENGTHS{curve.bits, curve.bits, 0, curve.bits};
}

// An EC key on the token has its curve's size. An RSA key answers the limits of the
// token's RSA mechanism, and the step reported is the minimum again, as clients of this
// provider have always seen.
SECURITY_STATUS GetTokenLengths(const CKspKey& key, NCRYPT_SUPPORTED_LENGTHS* lengths) {
  const CCryptokiKeyPairRef keyPair = FindKeyPairOfKey(key);
  const EcCurve* curve = keyPair ? keyPair->GetCurve() : nullptr;
  if (curve != nullptr) {
    *lengths = CurveLengths(*curve);
    return ERROR_SUCCESS;
  }
  CK_ULONG minKeySize = 0;
  CK_ULONG maxKeySize = 0;
  CK_FLAGS flags = 0;
  CCryptokiToken* token = nullptr;
  const SECURITY_STATUS found = FindKeyToken(*CCryptokiLibrary::Instance(), key, &token);
  if (found != ERROR_SUCCESS) return found;
  const CK_RV rv = token->GetRSAMechanismInfo(&minKeySize, &maxKeySize, &flags);
  if (!CheckCkRv(rv)) return static_cast<SECURITY_STATUS>(GetLastError());
  // The default length is not written, so the caller's 2048 remains: mechanism limits of 1024 to
  // 4096 give {1024, 4096, 1024, 2048}.
  lengths->dwMinLength = static_cast<DWORD>(minKeySize);
  lengths->dwMaxLength = static_cast<DWORD>(maxKeySize);
  lengths->dwIncrement = lengths->dwMinLength;
  return ERROR_SUCCESS;
}

}  // namespace

// Texts and the certificate are fetched in full just to measure them, and the read fetches them
// again. *which is set before the size is known, so it means something only when the call
// succeeds.
SECURITY_STATUS LookUpKeyProperty(const CKspKey& key, const WCHAR* name, KeyProperty* which,
                                  DWORD* size) {
  for (const PropertyName& entry : kReadable) {
    if (!SameText(name, entry.name)) continue;
    *which = entry.which;
    switch (entry.which) {
      case KeyProperty::kAlgorithmName:
      case KeyProperty::kAlgorithmGroup: {
        WString text;
        const SECURITY_STATUS status = GetAlgorithmText(key, entry.which, &text);
        if (status != ERROR_SUCCESS) return status;
        *size = TextSize(text.c_str());
        return ERROR_SUCCESS;
      }
      // Both names answer with the handle's key name, so no token is needed even for a finalized
      // key.
      case KeyProperty::kName:
      case KeyProperty::kUniqueName:
        *size = TextSize(key.GetName().c_str());
        return ERROR_SUCCESS;
      case KeyProperty::kCertificate: {
        CSecureBuffer certificate;
        const SECURITY_STATUS status = ReadCertificate(key, &certificate);
        if (status != ERROR_SUCCESS) return status;
        *size = certificate.GetLength();
        return ERROR_SUCCESS;
      }
      case KeyProperty::kSmartCardReader: {
        WString text;
        const SECURITY_STATUS status = GetReaderName(key, &text);
        if (status != ERROR_SUCCESS) return status;
        *size = TextSize(text.c_str());
        return ERROR_SUCCESS;
      }
      case KeyProperty::kLengths:
        *size = sizeof(NCRYPT_SUPPORTED_LENGTHS);
        return ERROR_SUCCESS;
      case KeyProperty::kUiPolicy:
        *size = sizeof(NCRYPT_UI_POLICY);
        return ERROR_SUCCESS;
      // The remaining properties are single DWORDs. A new property of another size needs its own
      // case here, or the caller will allocate four bytes for it.
      default:
        *size = sizeof(DWORD);
        return ERROR_SUCCESS;
    }
  }
  // Reached when no table entry matches; names that can only be set, such as "Use Context", also
  // end here.
  return NTE_NOT_SUPPORTED;
}

// The buffer must have the size the lookup reported for the same property. Texts and the
// certificate are fitted to size, but the DWORD and structure cases write their full length
// without consulting it.
SECURITY_STATUS ReadKeyProperty(const CKspKey& key, KeyProperty which, BYTE* output,
                                DWORD size) {
  // There is no default case: the value arrives as a plain number cast to the enumeration, and one
  // that matches no case falls out to NTE_NOT_SUPPORTED.
  switch (which) {
    case KeyProperty::kAlgorithmName:
    case KeyProperty::kAlgorithmGroup: {
      WString text;
      const SECURITY_STATUS status = GetAlgorithmText(key, which, &text);
      if (status != ERROR_SUCCESS) return status;
      PutText(output, size, text);
      return ERROR_SUCCESS;
    }
    case KeyProperty::kBlockLength: {
      DWORD length = 0;
      const SECURITY_STATUS status = GetBlockLength(key, &length);
      if (status != ERROR_SUCCESS) return status;
      PutDword(output, length);
      return ERROR_SUCCESS;
    }
    case KeyProperty::kKeyUsage:
    case KeyProperty::kLength: {
      KeyFacts facts = {};
      const SECURITY_STATUS status = GetKeyFacts(key, &facts);
      if (status != ERROR_SUCCESS) return status;
      PutDword(output, which == KeyProperty::kLength ? facts.length : facts.usage);
      return ERROR_SUCCESS;
    }
    // Constant for every key, finalized or not; WriteKeyProperty likewise accepts only 0 as the
    // export policy.
    case KeyProperty::kExportPolicy:
    case KeyProperty::kKeyType:
      PutDword(output, 0);
      return ERROR_SUCCESS;
    case KeyProperty::kLengths:
      return GetKeyLengths(key, output);
    case KeyProperty::kName:
    case KeyProperty::kUniqueName:
      PutText(output, size, key.GetName());
      return ERROR_SUCCESS;
    case KeyProperty::kSmartCardReader: {
      WString text;
      const SECURITY_STATUS status = GetReaderName(key, &text);
      if (status != ERROR_SUCCESS) return status;
      PutText(output, size, text);
      return ERROR_SUCCESS;
    }
    case KeyProperty::kCertificate: {
      CSecureBuffer certificate;
      const SECURITY_STATUS status = ReadCertificate(key, &certificate);
      if (status != ERROR_SUCCESS) return status;
      // Stored meanwhile with another length: never more than either.
      std::memset(output, 0, size);
      const DWORD copied = certificate.GetLength() < size ? certificate.GetLength() : size;
      // Skipped when there is nothing to copy, since memcpy requires valid pointers even for a
      // length of zero.
      if (copied != 0) std::memcpy(output, certificate.GetData(), copied);
      return ERROR_SUCCESS;
    }
    case KeyProperty::kUiPolicy: {
      NCRYPT_UI_POLICY policy = {};
      policy.dwVersion = 1;
      std::memcpy(output, &policy, sizeof policy);
      return ERROR_SUCCESS;
    }
  }
  return NTE_NOT_SUPPORTED;
}

// Three sources: the defaults for a new key without a curve, the curve for a new EC key, and
// GetTokenLengths once the key is finalized. Output must hold a whole NCRYPT_SUPPORTED_LENGTHS and
// is written only after the steps that can fail.
SECURITY_STATUS GetKeyLengths(const CKspKey& key, BYTE* output) {
  NCRYPT_SUPPORTED_LENGTHS lengths = {kDefaultMinLength, kDefaultMaxLength, kDefaultMinLength,
                                      kDefaultLength};
  // Left null for a finalized key, so that its curve is taken from the key pair on the token
  // rather than from the handle.
  const EcCurve* curve = key.IsFinalized() ? nullptr : key.GetCurve();
  SECURITY_STATUS status = ERROR_SUCCESS;
  if (curve != nullptr) {
    lengths = CurveLengths(*curve);
  } else if (key.IsFinalized()) {
    status = GetTokenLengths(key, &lengths);
  }
  if (status != ERROR_SUCCESS) return status;
  void* block = HeapAlloc(GetProcessHeap(), 0, sizeof(NCRYPT_SUPPORTED_LENGTHS));
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(block, &lengths, sizeof lengths);
  std::memcpy(output, block, sizeof lengths);
  HeapFree(GetProcessHeap(), 0, block);
  return ERROR_SUCCESS;
}

// Properties that can be set are a different set from the readable ones: "HWND Handle" and "Use
// Context" cannot be read back, and a readable name such as "Block Length" falls through to
// NTE_NOT_SUPPORTED.
SECURITY_STATUS WriteKeyProperty(CKspKey& key, const WCHAR* name, const BYTE* input,
                                 DWORD inputSize) {
  DWORD value = 0;
  if (SameText(name, QZR_W("HWND Handle"))) {
    // The input holds the window handle itself, not a pointer to it: 8 bytes in a 64-bit process,
    // 4 in a 32-bit one. Later logins for this key receive the window.
    if (inputSize != sizeof(HWND)) return NTE_BAD_LEN;
    HWND window;
    std::memcpy(&window, input, sizeof window);
    key.SetWindow(window);
    return ERROR_SUCCESS;
  }
  if (SameText(name, QZR_W("Key Usage"))) {
    // The curve decides the rules: usage 7 is refused for an EC key but gives an RSA key both
    // permissions.
    return key.GetCurve() ? SetEcKeyUsage(key, input, inputSize)
                          : SetKeyUsage(key, input, inputSize);
  }
  if (SameText(name, QZR_W("Length"))) return SetKeyLength(key, input, inputSize);
  if (SameText(name, QZR_W("UI Policy"))) return CheckUiPolicy(input, inputSize);
  if (SameText(name, QZR_W("Export Policy"))) {
    if (!GetDword(input, inputSize, &value)) return NTE_BAD_LEN;
    return value == 0 ? ERROR_SUCCESS : NTE_NOT_SUPPORTED;
  }
  // Accepted whatever the input holds, and nothing is kept, so clients that set it as a matter of
  // course can carry on.
  if (SameText(name, QZR_W("Use Context"))) return ERROR_SUCCESS;
  if (SameText(name, QZR_W("SmartCardKeyCertificate"))) {
    return StoreCertificate(key, input, inputSize);
  }
  return NTE_NOT_SUPPORTED;
}
