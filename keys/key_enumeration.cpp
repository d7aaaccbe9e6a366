#include "keys/key_enumeration.h"

#include <cstring>
#include <vector>

#include "cryptoki/cryptoki_library.h"
#include "cryptoki/cryptoki_token.h"

namespace key_operations {
namespace {

const uint8_t kStateTag[4] = {'Q', 'z', '4', 'e'};

// The snapshot, one heap block: this header, then `count` entries, then the texts (each
// key's name, then its algorithm name), each with its terminating zero. Offsets and
// lengths count WCHARs from the start of the texts.
struct EnumerationState {
  uint8_t tag[4];
  DWORD count;
  DWORD next;
  DWORD namesLength;
};
struct EnumerationEntry {
  DWORD nameOffset;
  DWORD nameLength;
  DWORD algorithmOffset;
  DWORD algorithmLength;
  DWORD legacyKeySpec;
};

struct ListedKey {
  WString name;
  WString algorithm;
  DWORD legacyKeySpec;
};

EnumerationEntry* Entries(EnumerationState* state) {
  return reinterpret_cast<EnumerationEntry*>(state + 1);
}

WCHAR* Names(EnumerationState* state) {
  return reinterpret_cast<WCHAR*>(Entries(state) + state->count);
}

// A scope names one token as \\.\<token label or slot description>\ ; the text between
// the prefix and the closing backslash is what is compared, exactly.
bool ScopeNamesToken(const WString& scope, CCryptokiToken& token) {
  const WString prefix = QZR_W("\\\\.\\");
  if (scope.size() < prefix.size() + 2 || scope.compare(0, prefix.size(), prefix) != 0 ||
      scope.back() != QZR_W('\\')) {
    return false;
  }
  const WString wanted = scope.substr(prefix.size(), scope.size() - prefix.size() - 1);
  return wanted == token.GetSlotDescription() || wanted == token.ReadTokenLabel();
}

// Present tokens in slot order, each token's keys in its list order. Never prompts for a
// token: a listing with none present is simply empty.
std::vector<ListedKey> TakeSnapshot(const WCHAR* scope) {
  CCryptokiLibrary& library = *CCryptokiLibrary::Instance();
  const bool scoped = scope != nullptr && scope[0] != 0;
  const WString scopeText = scoped ? WString(scope) : WString();
  std::vector<ListedKey> keys;
  for (CK_SLOT_ID slotId : library.ListTokens(true)) {
    CCryptokiToken* token = library.FindToken(slotId);
    if (token == nullptr || (scoped && !ScopeNamesToken(scopeText, *token))) continue;
    std::vector<CCryptokiToken::KeyListing> listing;
    token->ListKeys(listing);
    for (const auto& key : listing) {
      keys.push_back(ListedKey{key.name, key.algorithm,
                               key.canDecrypt ? DWORD{AT_KEYEXCHANGE} : DWORD{AT_SIGNATURE}});
    }
  }
  return keys;
}

// Appends one text with its zero; the offset where it starts.
DWORD PutText(EnumerationState* state, DWORD* offset, const WString& text) {
  const DWORD start = *offset;
  std::memcpy(Names(state) + start, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  *offset += static_cast<DWORD>(text.size() + 1);
  return start;
}

EnumerationState* MakeState(const std::vector<ListedKey>& keys) {
  size_t namesLength = 0;
  for (const ListedKey& key : keys) namesLength += key.name.size() + 1 + key.algorithm.size() + 1;
  const size_t size = sizeof(EnumerationState) + keys.size() * sizeof(EnumerationEntry) +
                      namesLength * sizeof(WCHAR);
  void* memory = HeapAlloc(GetProcessHeap(), 0, size);
  if (memory == nullptr) return nullptr;
  EnumerationState* state = static_cast<EnumerationState*>(memory);
  std::memcpy(state->tag, kStateTag, sizeof kStateTag);
  state->count = static_cast<DWORD>(keys.size());
  state->next = 0;
  state->namesLength = static_cast<DWORD>(namesLength);
  DWORD offset = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    EnumerationEntry& entry = Entries(state)[i];
    entry.nameLength = static_cast<DWORD>(keys[i].name.size());
    entry.nameOffset = PutText(state, &offset, keys[i].name);
    entry.algorithmLength = static_cast<DWORD>(keys[i].algorithm.size());
    entry.algorithmOffset = PutText(state, &offset, keys[i].algorithm);
    entry.legacyKeySpec = keys[i].legacyKeySpec;
  }
  return state;
}

// The record and both its texts in one block, so that one FreeBuffer releases it.
NCryptKeyName* MakeKeyName(const WCHAR* name, DWORD nameLength, const WCHAR* algorithm,
                           DWORD algorithmLength, DWORD legacyKeySpec) {
  const size_t nameBytes = (size_t{nameLength} + 1) * sizeof(WCHAR);
  const size_t algorithmBytes = (size_t{algorithmLength} + 1) * sizeof(WCHAR);
  void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(NCryptKeyName) + nameBytes + algorithmBytes);
  if (memory == nullptr) return nullptr;
  NCryptKeyName* record = static_cast<NCryptKeyName*>(memory);
  WCHAR* nameCopy = reinterpret_cast<WCHAR*>(record + 1);
  WCHAR* algorithmCopy = nameCopy + nameLength + 1;
  std::memcpy(nameCopy, name, nameBytes);
  std::memcpy(algorithmCopy, algorithm, algorithmBytes);
  record->pszName = nameCopy;
  record->pszAlgid = algorithmCopy;
  record->dwLegacyKeySpec = legacyKeySpec;
  record->dwFlags = 0;
  return record;
}

bool IsOurState(const void* state) {
  if (IsBadReadPtr(state, sizeof(EnumerationState))) return false;
  const EnumerationState* header = static_cast<const EnumerationState*>(state);
  return std::memcmp(header->tag, kStateTag, sizeof kStateTag) == 0 &&
         header->next <= header->count;
}

}  // namespace

SECURITY_STATUS EnumKeys(const WCHAR* scope, NCryptKeyName** keyName, void** state) {
  EnumerationState* current = static_cast<EnumerationState*>(*state);
  if (current != nullptr && !IsOurState(current)) return NTE_INVALID_PARAMETER;
  if (current == nullptr) {
    if (!CCryptokiLibrary::Instance()->IsLoaded()) return NTE_PROVIDER_DLL_FAIL;
    const std::vector<ListedKey> keys = TakeSnapshot(scope);
    if (keys.empty()) return NTE_NO_MORE_ITEMS;
    current = MakeState(keys);
    if (current == nullptr) return NTE_NO_MEMORY;
    *state = current;
  }
  if (current->next == current->count) return NTE_NO_MORE_ITEMS;
  const EnumerationEntry& entry = Entries(current)[current->next];
  NCryptKeyName* record =
      MakeKeyName(Names(current) + entry.nameOffset, entry.nameLength,
                  Names(current) + entry.algorithmOffset, entry.algorithmLength,
                  entry.legacyKeySpec);
  if (record == nullptr) return NTE_NO_MEMORY;
  ++current->next;
  *keyName = record;
  return ERROR_SUCCESS;
}

}  // namespace key_operations
