/*
 * Owns one key handle and makes the provider's key calls with it. Methods either return the status
 * or pass it to CheckStatus, which ends the command with a message naming the key. The size query
 * and the real call get the same inputs and flags, and the result is cut to the size the second
 * call reports. The handle stays valid until Delete succeeds or the destructor frees it.
 */
#include "tools/ksptool/ksp_client_key.h"

#include <cstring>

#include "platform/utf16.h"
#include "tools/ksptool/ksp_client.h"
#include "tools/ksptool/tool_failure.h"

// Takes ownership of the handle. The table is a reference and the provider handle a plain copy, so
// neither keeps the client or the library alive.
CKspClientKey::CKspClientKey(const CKspClient& client, NCRYPT_KEY_HANDLE handle,
                             const WString& name)
    : m_table(client.Table()), m_provider(client.Handle()), m_handle(handle), m_name(name) {}

CKspClientKey::~CKspClientKey() {
  // Zero after a successful Delete, when the provider has already released the handle.
  if (m_handle != 0) m_table.FreeKey(m_provider, m_handle);
}

std::string CKspClientKey::NameText() const { return qzr_text::Utf16ToUtf8(m_name); }

std::string CKspClientKey::What(const char* operation) const {
  return std::string(operation) + " with the key \"" + NameText() + "\"";
}

SECURITY_STATUS CKspClientKey::GetProperty(const WString& name, std::vector<uint8_t>* value) const {
  DWORD size = 0;
  SECURITY_STATUS status =
      m_table.GetKeyProperty(m_provider, m_handle, name.c_str(), nullptr, 0, &size, 0);
  if (status != 0) return status;
  std::vector<uint8_t> bytes(size);
  status = m_table.GetKeyProperty(m_provider, m_handle, name.c_str(), bytes.data(), size, &size, 0);
  if (status != 0) return status;
  bytes.resize(size);
  // Reached only when both calls succeeded; until then *value keeps its old contents.
  value->swap(bytes);
  return 0;
}

bool CKspClientKey::GetTextProperty(const WString& name, WString* text) const {
  std::vector<uint8_t> value;
  // "ECDSA_P256" arrives as 22 bytes: 10 characters and the zero, 2 bytes each. An empty value or
  // an odd byte count cannot be such text.
  if (GetProperty(name, &value) != 0 || value.size() < sizeof(WCHAR) || value.size() % sizeof(WCHAR) != 0) {
    return false;
  }
  WString wide(value.size() / sizeof(WCHAR), 0);
  std::memcpy(&wide[0], value.data(), value.size());
  // wide has at least one unit, thanks to the size check above, so back() is valid. The zero is
  // then removed because a WString would count it as a character and comparisons would fail.
  if (wide.back() != 0) return false;
  wide.pop_back();
  text->swap(wide);
  return true;
}

SECURITY_STATUS CKspClientKey::SetProperty(const WString& name, const void* value, DWORD size,
                                           DWORD flags) const {
  // The table takes a non-const pointer, hence the cast.
  return m_table.SetKeyProperty(m_provider, m_handle, name.c_str(),
                                static_cast<PBYTE>(const_cast<void*>(value)), size, flags);
}

void CKspClientKey::SetDword(const WString& name, DWORD value) const {
  // Goes out as 4 bytes in the machine's own byte order, the form ReadKeyUsage expects back.
  CheckStatus("setting \"" + qzr_text::Utf16ToUtf8(name) + "\" of the key \"" + NameText() + "\"",
              SetProperty(name, &value, sizeof value, 0));
}

void CKspClientKey::Finalize(DWORD flags) const {
  // Properties such as the length must be set before this call, since it is what generates the key
  // pair.
  CheckStatus(What("FinalizeKey"), m_table.FinalizeKey(m_provider, m_handle, flags));
}

void CKspClientKey::Delete(DWORD flags) {
  CheckStatus(What("DeleteKey"), m_table.DeleteKey(m_provider, m_handle, flags));
  // Only after success: if DeleteKey fails, CheckStatus throws first and the destructor still
  // frees the handle. After this line the object must not be used for further key calls.
  m_handle = 0;
}

std::vector<uint8_t> CKspClientKey::SignHash(void* paddingInfo, const std::vector<uint8_t>& hash,
                                             DWORD flags) const {
  PBYTE hashBytes = const_cast<PBYTE>(hash.data());
  const DWORD hashLength = static_cast<DWORD>(hash.size());
  DWORD size = 0;
  CheckStatus(What("SignHash (size query)"),
              m_table.SignHash(m_provider, m_handle, paddingInfo, hashBytes, hashLength, nullptr, 0,
                               &size, flags));
  // The query may answer more than the signature needs; the resize after the second call drops the
  // unused tail.
  std::vector<uint8_t> signature(size);
  CheckStatus(What("SignHash"),
              m_table.SignHash(m_provider, m_handle, paddingInfo, hashBytes, hashLength,
                               signature.data(), size, &size, flags));
  signature.resize(size);
  return signature;
}

SECURITY_STATUS CKspClientKey::TrySignHash(void* paddingInfo, const std::vector<uint8_t>& hash,
                                           DWORD flags, std::vector<uint8_t>* signature) const {
  PBYTE hashBytes = const_cast<PBYTE>(hash.data());
  const DWORD hashLength = static_cast<DWORD>(hash.size());
  DWORD size = 0;
  SECURITY_STATUS status = m_table.SignHash(m_provider, m_handle, paddingInfo, hashBytes,
                                            hashLength, nullptr, 0, &size, flags);
  // A refused query returns here with its own status, and *signature stays untouched.
  if (status != 0) return status;
  std::vector<uint8_t> bytes(size);
  status = m_table.SignHash(m_provider, m_handle, paddingInfo, hashBytes, hashLength,
                            bytes.data(), size, &size, flags);
  if (status != 0) return status;
  bytes.resize(size);
  signature->swap(bytes);
  return 0;
}

std::vector<uint8_t> CKspClientKey::Decrypt(const std::vector<uint8_t>& input, void* paddingInfo,
                                            DWORD flags) const {
  PBYTE inputBytes = const_cast<PBYTE>(input.data());
  const DWORD inputLength = static_cast<DWORD>(input.size());
  DWORD size = 0;
  CheckStatus(What("Decrypt (size query)"),
              m_table.Decrypt(m_provider, m_handle, inputBytes, inputLength, paddingInfo, nullptr, 0,
                              &size, flags));
  // An empty plaintext still needs room for the call to be a decryption, not a query.
  std::vector<uint8_t> plaintext(size ? size : 1);
  // Kept apart from `size`, which the call overwrites. If the query answered 0, room is 1, and
  // passing `size` would hide that byte from the provider.
  DWORD room = static_cast<DWORD>(plaintext.size());
  CheckStatus(What("Decrypt"),
              m_table.Decrypt(m_provider, m_handle, inputBytes, inputLength, paddingInfo,
                              plaintext.data(), room, &size, flags));
  // For RSA the query may give an upper bound: 256 bytes of room and a 32-byte plaintext leave 32
  // here.
  plaintext.resize(size);
  return plaintext;
}

SECURITY_STATUS CKspClientKey::TryExportPublicBlob(const WCHAR* blobType,
                                                   std::vector<uint8_t>* blob) const {
  DWORD size = 0;
  SECURITY_STATUS status =
      m_table.ExportKey(m_provider, m_handle, 0, blobType, nullptr, nullptr, 0, &size, 0);
  if (status != 0) return status;
  std::vector<uint8_t> bytes(size);
  status = m_table.ExportKey(m_provider, m_handle, 0, blobType, nullptr, bytes.data(), size,
                             &size, 0);
  if (status != 0) return status;
  bytes.resize(size);
  blob->swap(bytes);
  return 0;
}

std::vector<uint8_t> CKspClientKey::ExportPublicBlob(const WCHAR* blobType) const {
  std::vector<uint8_t> blob;
  CheckStatus(What("ExportKey"), TryExportPublicBlob(blobType, &blob));
  return blob;
}
