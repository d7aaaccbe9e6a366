// Credential protection bound to the running process. The process draws a random key on
// first use (a forked child draws its own); protected text is an authenticated stream
// cipher built from HMAC-SHA-256 over that key, written as printable hex:
//
//   "QZP1" hex( process tag (8) | nonce (16) | enciphered credentials | MAC (16) )
//
// The tag tells text of another process (ERROR_NOT_CAPABLE, as Windows reports a foreign
// security context) from text that was altered (ERROR_INVALID_DATA). This keeps a PIN
// out of plain sight in memory and refuses it anywhere else; it is not a vault: the key
// lives in the same process.
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/credentials.h"
#include "platform/posix/sha256.h"
#include "platform/win32.h"

namespace qzr_posix {
namespace {

const char kPrefix[] = "QZP1";
constexpr size_t kPrefixSize = sizeof kPrefix - 1;
constexpr size_t kTagSize = 8;
constexpr size_t kNonceSize = 16;
constexpr size_t kMacSize = 16;
constexpr size_t kOverhead = kTagSize + kNonceSize + kMacSize;

bool Random(void* out, size_t size) {
  uint8_t* bytes = static_cast<uint8_t*>(out);
  while (size > 0) {
    const ssize_t got = ::getrandom(bytes, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got, size -= static_cast<size_t>(got);
  }
  return true;
}

struct CProcessKeys {
  uint8_t cipher[32];
  uint8_t mac[32];
  uint8_t tag[kTagSize];

  ~CProcessKeys() { Wipe(this, sizeof *this); }
};

Sha256Digest Derive(const uint8_t* master, size_t size, const char* purpose) {
  CHmacSha256 hmac(master, size);
  hmac.Update(purpose, std::strlen(purpose));
  return hmac.Final();
}

// This process's keys, made on first use and again in a forked child.
bool ProcessKeys(CProcessKeys& keys) {
  static std::mutex mutex;  // constant-initialized, trivially destroyed: usable during exit
  static uint8_t master[32];
  static pid_t owner = 0;
  std::lock_guard<std::mutex> lock(mutex);
  if (owner != ::getpid()) {
    if (!Random(master, sizeof master)) return false;
    owner = ::getpid();
  }
  Sha256Digest cipher = Derive(master, sizeof master, "cipher");
  Sha256Digest mac = Derive(master, sizeof master, "mac");
  Sha256Digest tag = Derive(master, sizeof master, "process");
  std::memcpy(keys.cipher, cipher.data(), sizeof keys.cipher);
  std::memcpy(keys.mac, mac.data(), sizeof keys.mac);
  std::memcpy(keys.tag, tag.data(), sizeof keys.tag);
  Wipe(cipher.data(), cipher.size());
  Wipe(mac.data(), mac.size());
  return true;
}

// XORs the keystream for `nonce` over `data`.
void Encipher(const CProcessKeys& keys, const uint8_t* nonce, uint8_t* data, size_t size) {
  for (uint32_t block = 0; size_t(block) * 32 < size; ++block) {
    CHmacSha256 hmac(keys.cipher, sizeof keys.cipher);
    hmac.Update(nonce, kNonceSize);
    const uint8_t counter[4] = {uint8_t(block >> 24), uint8_t(block >> 16), uint8_t(block >> 8),
                                uint8_t(block)};
    hmac.Update(counter, sizeof counter);
    Sha256Digest stream = hmac.Final();
    for (size_t i = 0; i < 32 && size_t(block) * 32 + i < size; ++i) data[block * 32 + i] ^= stream[i];
    Wipe(stream.data(), stream.size());
  }
}

// Over tag, nonce and ciphertext: everything before the MAC.
Sha256Digest Mac(const CProcessKeys& keys, const uint8_t* sealed, size_t size) {
  CHmacSha256 hmac(keys.mac, sizeof keys.mac);
  hmac.Update(sealed, size);
  return hmac.Final();
}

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
  std::vector<uint8_t> sealed(kOverhead + credentialsSize);
  if (!ProcessKeys(keys) || !Random(sealed.data() + kTagSize, kNonceSize)) {
    return Fail(ERROR_GEN_FAILURE);
  }
  std::memcpy(sealed.data(), keys.tag, kTagSize);
  uint8_t* body = sealed.data() + kTagSize + kNonceSize;
  if (credentialsSize) std::memcpy(body, credentials, credentialsSize);
  Encipher(keys, sealed.data() + kTagSize, body, credentialsSize);
  const size_t macAt = sealed.size() - kMacSize;
  const Sha256Digest mac = Mac(keys, sealed.data(), macAt);
  std::memcpy(sealed.data() + macAt, mac.data(), kMacSize);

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
  if (!ProcessKeys(keys)) return Fail(ERROR_GEN_FAILURE);
  if (!SameBytes(sealed.data(), keys.tag, kTagSize)) return Fail(ERROR_NOT_CAPABLE);
  const size_t macAt = sealed.size() - kMacSize;
  const Sha256Digest mac = Mac(keys, sealed.data(), macAt);
  if (!SameBytes(mac.data(), sealed.data() + macAt, kMacSize)) return Fail(ERROR_INVALID_DATA);

  const size_t clearSize = macAt - kTagSize - kNonceSize;
  const size_t counted = clearSize + (clearCountTakesTerminator ? 1 : 0);
  if (!credentials || *credentialsSize < counted) {
    *credentialsSize = static_cast<DWORD>(counted);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  uint8_t* body = sealed.data() + kTagSize + kNonceSize;
  Encipher(keys, sealed.data() + kTagSize, body, clearSize);
  if (clearSize) std::memcpy(credentials, body, clearSize);
  if (*credentialsSize > clearSize) credentials[clearSize] = 0;
  Wipe(body, clearSize);
  *credentialsSize = static_cast<DWORD>(counted);
  return TRUE;
}
