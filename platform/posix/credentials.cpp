// Credential protection bound to the running process. The process draws a random key and
// tag on first use (a forked child draws its own); protected text is the credentials
// sealed with AES-256-GCM under that key, the tag as additional authenticated data,
// written as printable hex:
//
//   "QZP1" hex( process tag (8) | nonce (16) | enciphered credentials | GCM tag (16) )
//
// The process tag tells text of another process (ERROR_NOT_CAPABLE, as Windows reports a
// foreign security context) from text that was altered (ERROR_INVALID_DATA). This keeps a
// PIN out of plain sight in memory and refuses it anywhere else; it is not a vault: the
// key lives in the same process.
#include <gcrypt.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/libgcrypt_setup.h"
#include "platform/posix/credentials.h"
#include "platform/win32.h"

namespace qzr_posix {
namespace {

const char kPrefix[] = "QZP1";
constexpr size_t kPrefixSize = sizeof kPrefix - 1;
constexpr size_t kTagSize = 8;
constexpr size_t kNonceSize = 16;
constexpr size_t kMacSize = 16;
constexpr size_t kOverhead = kTagSize + kNonceSize + kMacSize;

struct ProcessKeyBytes {
  uint8_t cipher[32];
  uint8_t tag[kTagSize];
};

// A caller's copy, wiped when it goes.
struct CProcessKeys : ProcessKeyBytes {
  ~CProcessKeys() { ::explicit_bzero(static_cast<ProcessKeyBytes*>(this), sizeof(ProcessKeyBytes)); }
};

// This process's keys, drawn on first use and again in a forked child.
void ProcessKeys(CProcessKeys& keys) {
  // Constant-initialized and trivially destroyed: usable during exit.
  static std::mutex mutex;
  static ProcessKeyBytes own;
  static pid_t owner = 0;
  qzr_gcrypt::EnsureLibgcryptReady();
  std::lock_guard<std::mutex> lock(mutex);
  if (owner != ::getpid()) {
    gcry_randomize(&own, sizeof own, GCRY_STRONG_RANDOM);
    owner = ::getpid();
  }
  static_cast<ProcessKeyBytes&>(keys) = own;
}

// One sealing or opening of `sealed` (tag, nonce, body, GCM tag) in place.
class CSealing {
 public:
  CSealing(const CProcessKeys& keys, const uint8_t* sealed) {
    m_ready = gcry_cipher_open(&m_cipher, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0) == 0 &&
              gcry_cipher_setkey(m_cipher, keys.cipher, sizeof keys.cipher) == 0 &&
              gcry_cipher_setiv(m_cipher, sealed + kTagSize, kNonceSize) == 0 &&
              gcry_cipher_authenticate(m_cipher, sealed, kTagSize) == 0;
  }
  ~CSealing() { gcry_cipher_close(m_cipher); }  // which wipes the key schedule
  CSealing(const CSealing&) = delete;
  CSealing& operator=(const CSealing&) = delete;

  bool Seal(uint8_t* body, size_t size, uint8_t* mac) {
    return m_ready && (size == 0 || gcry_cipher_encrypt(m_cipher, body, size, nullptr, 0) == 0) &&
           gcry_cipher_gettag(m_cipher, mac, kMacSize) == 0;
  }

  // False also when the body or anything before it was altered.
  bool Open(uint8_t* body, size_t size, const uint8_t* mac) {
    return m_ready && (size == 0 || gcry_cipher_decrypt(m_cipher, body, size, nullptr, 0) == 0) &&
           gcry_cipher_checktag(m_cipher, mac, kMacSize) == 0;
  }

 private:
  gcry_cipher_hd_t m_cipher = nullptr;
  bool m_ready = false;
};

// Compares without stopping at the first difference.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t size) {
  uint8_t difference = 0;
  for (size_t i = 0; i < size; ++i) difference |= a[i] ^ b[i];
  return difference == 0;
}

size_t ProtectedLength(size_t clearSize) { return kPrefixSize + 2 * (kOverhead + clearSize); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The sealed bytes of a protected text, or false when it is not one.
bool Unhex(const char* text, size_t length, std::vector<uint8_t>& sealed) {
  if (length < ProtectedLength(0) || (length - kPrefixSize) % 2 != 0 ||
      std::memcmp(text, kPrefix, kPrefixSize) != 0) {
    return false;
  }
  sealed.resize((length - kPrefixSize) / 2);
  for (size_t i = 0; i < sealed.size(); ++i) {
    const int high = HexValue(text[kPrefixSize + 2 * i]);
    const int low = HexValue(text[kPrefixSize + 2 * i + 1]);
    if (high < 0 || low < 0) return false;
    sealed[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

std::atomic<bool> clearCountTakesTerminator{false};

}  // namespace

void SetClearCountTakesTerminator(bool takesTerminator) {
  clearCountTakesTerminator = takesTerminator;
}
}  // namespace qzr_posix

using namespace qzr_posix;

// The protected text is written with its terminating zero, and the count (needed or
// written) includes that zero.
BOOL WINAPI CredProtectA(BOOL, LPSTR credentials, DWORD credentialsSize, LPSTR protectedCredentials,
                         DWORD* protectedSize, CRED_PROTECTION_TYPE* protectionType) {
  if (!protectedSize || (!credentials && credentialsSize)) return Fail(ERROR_INVALID_PARAMETER);
  const size_t needed = ProtectedLength(credentialsSize) + 1;
  if (needed > 0xFFFFFFFFu) return Fail(ERROR_INVALID_PARAMETER);
  if (!protectedCredentials || *protectedSize < needed) {
    *protectedSize = static_cast<DWORD>(needed);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  CProcessKeys keys;
  ProcessKeys(keys);
  std::vector<uint8_t> sealed(kOverhead + credentialsSize);
  std::memcpy(sealed.data(), keys.tag, kTagSize);
  gcry_create_nonce(sealed.data() + kTagSize, kNonceSize);
  uint8_t* body = sealed.data() + kTagSize + kNonceSize;
  if (credentialsSize) std::memcpy(body, credentials, credentialsSize);
  if (!CSealing(keys, sealed.data()).Seal(body, credentialsSize, body + credentialsSize)) {
    ::explicit_bzero(body, credentialsSize);
    return Fail(ERROR_GEN_FAILURE);
  }

  static const char kDigits[] = "0123456789abcdef";
  char* out = protectedCredentials;
  std::memcpy(out, kPrefix, kPrefixSize);
  out += kPrefixSize;
  for (uint8_t byte : sealed) {
    *out++ = kDigits[byte >> 4];
    *out++ = kDigits[byte & 0xF];
  }
  *out = 0;
  *protectedSize = static_cast<DWORD>(needed);
  if (protectionType) *protectionType = CredUserProtection;
  return TRUE;
}

// The length may count a terminating zero or not; the text ends at the first zero. The
// clear count is exactly what was protected; a zero follows when the buffer has room.
// Set for a test, the count takes in the zero instead, which is then always written.
BOOL WINAPI CredUnprotectA(BOOL, LPSTR protectedCredentials, DWORD protectedSize, LPSTR credentials,
                           DWORD* credentialsSize) {
  if (!protectedCredentials || !credentialsSize) return Fail(ERROR_INVALID_PARAMETER);
  const size_t length = strnlen(protectedCredentials, protectedSize);
  std::vector<uint8_t> sealed;
  if (!Unhex(protectedCredentials, length, sealed)) return Fail(ERROR_INVALID_DATA);
  CProcessKeys keys;
  ProcessKeys(keys);
  if (!SameBytes(sealed.data(), keys.tag, kTagSize)) return Fail(ERROR_NOT_CAPABLE);
  const size_t clearSize = sealed.size() - kOverhead;
  uint8_t* body = sealed.data() + kTagSize + kNonceSize;
  // The body is opened in place to check it, so every way out wipes it.
  const bool intact = CSealing(keys, sealed.data()).Open(body, clearSize, body + clearSize);
  const size_t counted = clearSize + (clearCountTakesTerminator ? 1 : 0);
  const bool fits = credentials && *credentialsSize >= counted;
  if (intact && fits) {
    if (clearSize) std::memcpy(credentials, body, clearSize);
    if (*credentialsSize > clearSize) credentials[clearSize] = 0;
  }
  ::explicit_bzero(body, clearSize);
  if (!intact) return Fail(ERROR_INVALID_DATA);
  *credentialsSize = static_cast<DWORD>(counted);
  return fits ? TRUE : Fail(ERROR_INSUFFICIENT_BUFFER);
}
