// What a token shows of itself to a listing: the names of its key pairs, its slot
// description and its label.
#include <string>

#include "cryptoki/cryptoki_call.h"
#include "cryptoki/cryptoki_token.h"
#include "keys/cryptoki_key_pair.h"
#include "keys/text_converters.h"
#include "sys/mutex_lock.h"

namespace {

// The module's fixed-width text fields are padded with blanks (some modules use zeros).
WString FromPaddedField(const CK_UTF8CHAR* field, size_t width) {
  size_t length = width;
  while (length > 0 && (field[length - 1] == ' ' || field[length - 1] == 0)) --length;
  WString text;
  Utf8ToUtf16(text, std::string(reinterpret_cast<const char*>(field), length));
  return text;
}

}  // namespace

void CCryptokiToken::ListKeys(std::vector<KeyListing>& listing) {
  CMutexLock lock(m_mutex);
  for (const auto& keyPair : m_keyPairs) {
    if (keyPair->GetName().empty()) continue;
    listing.push_back(KeyListing{keyPair->GetName(), keyPair->CanDecrypt()});
  }
}

WString CCryptokiToken::GetSlotDescription() {
  CMutexLock lock(m_mutex);
  if (!m_slotInfo) return WString();
  return FromPaddedField(m_slotInfo->slotDescription, sizeof m_slotInfo->slotDescription);
}

WString CCryptokiToken::ReadTokenLabel() {
  CK_TOKEN_INFO info = {};
  if (CallCryptoki(&CK_FUNCTION_LIST::C_GetTokenInfo, m_slotId, &info) != CKR_OK) {
    return WString();
  }
  return FromPaddedField(info.label, sizeof info.label);
}
