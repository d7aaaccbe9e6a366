/*
 * Keeps registry keys in one flat sorted map from folded path to key instead of in nested nodes.
 * Paths are split into parts, rejoined and folded before they are looked up, while the spelling
 * first given is kept inside the key. Because the map is sorted, the keys below a given one form a
 * single run, which HasSubkeys and DeleteTree find by prefix. CreateKey fills in missing parents
 * and the delete methods leave no child behind, so the parent of a stored key is stored too.
 */
#include "platform/posix/registry_tree.h"

#include <algorithm>

namespace qzr_posix {
namespace {

// For `\A\\B` the empty stretches at positions 0 and 3 are passed over and the result is "A", "B".
// An empty path gives no parts.
std::vector<WString> Parts(const WString& path) {
  std::vector<WString> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == WString::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool StartsWith(const WString& text, const WString& prefix) {
  // The size test must come first, or std::equal would read past the end of a shorter text.
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin());
}

}  // namespace

CRegistryValue CRegistryValue::String(const WString& text, DWORD type) {
  CRegistryValue value;
  value.type = type;
  for (WCHAR c : text) {
    // Low byte first, whatever the machine's own byte order: "A" becomes 41 00 and, with the
    // terminator, 41 00 00 00.
    value.data.push_back(static_cast<BYTE>(c & 0xFF));
    value.data.push_back(static_cast<BYTE>(c >> 8));
  }
  value.data.push_back(0);
  value.data.push_back(0);
  return value;
}

CRegistryValue CRegistryValue::Dword(DWORD number) {
  CRegistryValue value;
  value.type = REG_DWORD;
  // Low byte first as well: 0x12345678 is stored as 78 56 34 12.
  for (int shift = 0; shift < 32; shift += 8) value.data.push_back(static_cast<BYTE>(number >> shift));
  return value;
}

CRegistryValue CRegistryValue::Binary(const std::vector<BYTE>& bytes) {
  CRegistryValue value;
  value.type = REG_BINARY;
  value.data = bytes;
  return value;
}

// A list holding just "A" gives 41 00 00 00 00 00; an empty list gives only the two closing zero
// bytes.
CRegistryValue CRegistryValue::MultiString(const std::vector<WString>& texts) {
  CRegistryValue value;
  value.type = REG_MULTI_SZ;
  for (const WString& text : texts) {
    const CRegistryValue one = String(text);
    value.data.insert(value.data.end(), one.data.begin(), one.data.end());
  }
  value.data.push_back(0);
  value.data.push_back(0);
  return value;
}

CRegistryTree::CRegistryTree() { Clear(); }

WString CRegistryTree::Fold(const WString& text) {
  WString folded(text);
  for (WCHAR& c : folded) {
    // Lower and upper case lie 0x20 apart in both ranges, so 0xE9 becomes 0xC9. 0xF7 is the
    // division sign and would turn into the multiplication sign 0xD7; 0xFF is left alone since its
    // capital lies outside Latin-1.
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c -= 0x20;
  }
  return folded;
}

WString CRegistryTree::Normalize(const WString& path) {
  WString joined;
  for (const WString& part : Parts(path)) {
    if (!joined.empty()) joined += u'\\';
    joined += part;
  }
  return joined;
}

WString CRegistryTree::Join(const WString& parent, const WString& child) {
  // An empty parent only adds a leading backslash, which Normalize drops.
  return Normalize(parent + u'\\' + child);
}

CRegistryTree::Key* CRegistryTree::FindKey(const WString& path) {
  auto it = m_keys.find(Fold(Normalize(path)));
  return it == m_keys.end() ? nullptr : &it->second;
}

const CRegistryTree::Key* CRegistryTree::FindKey(const WString& path) const {
  auto it = m_keys.find(Fold(Normalize(path)));
  return it == m_keys.end() ? nullptr : &it->second;
}

bool CRegistryTree::HasKey(const WString& path) const { return FindKey(path) != nullptr; }

bool CRegistryTree::HasSubkeys(const WString& path) const {
  const WString folded = Fold(Normalize(path));
  // Below the root every key is a subkey; below any other key, those that start with
  // its path and a backslash, which sort together right after that prefix.
  if (folded.empty()) return m_keys.size() > 1;
  const WString prefix = folded + u'\\';
  // The first entry not below the prefix is enough to decide: if any subkey exists, this is one.
  auto it = m_keys.lower_bound(prefix);
  return it != m_keys.end() && StartsWith(it->first, prefix);
}

bool CRegistryTree::CreateKey(const WString& path) {
  WString spelled;
  bool created = false;
  for (const WString& part : Parts(path)) {
    if (!spelled.empty()) spelled += u'\\';
    spelled += part;
    auto inserted = m_keys.emplace(Fold(spelled), Key{spelled, {}});
    // Overwritten for each part, so the result speaks for the last one only; an empty path gives
    // false. With "Software" present, creating `SOFTWARE\new` adds the path `Software\new` under
    // the map key `SOFTWARE\NEW`.
    created = inserted.second;
    // Children take the parent's first spelling, as the path they were made under.
    spelled = inserted.first->second.path;
  }
  return created;
}

bool CRegistryTree::DeleteKey(const WString& path) {
  const WString folded = Fold(Normalize(path));
  if (folded.empty() || HasSubkeys(path)) return false;
  return m_keys.erase(folded) == 1;
}

size_t CRegistryTree::DeleteTree(const WString& path) {
  const WString folded = Fold(Normalize(path));
  if (folded.empty()) {
    const size_t removed = m_keys.size() - 1;
    Clear();
    return removed;
  }
  // A missing key can have no subkeys, since parents are always stored, so there is nothing
  // further to look for.
  if (m_keys.erase(folded) == 0) return 0;
  size_t removed = 1;
  // Keys such as "A B" sort between "A" and its subkeys, which start at the prefix.
  const WString prefix = folded + u'\\';
  auto it = m_keys.lower_bound(prefix);
  while (it != m_keys.end() && StartsWith(it->first, prefix)) {
    // Erasing invalidates the iterator, so the loop continues from the one erase returns.
    it = m_keys.erase(it);
    ++removed;
  }
  return removed;
}

bool CRegistryTree::SetValue(const WString& path, const WString& name,
                             const CRegistryValue& value) {
  Key* key = FindKey(path);
  if (!key) return false;
  const WString folded = Fold(name);
  for (auto& entry : key->values) {
    if (Fold(entry.first) == folded) {
      // Only the value is replaced; the name keeps its first spelling and its place in the list.
      entry.second = value;
      return true;
    }
  }
  key->values.emplace_back(name, value);
  return true;
}

bool CRegistryTree::DeleteValue(const WString& path, const WString& name) {
  Key* key = FindKey(path);
  if (!key) return false;
  const WString folded = Fold(name);
  auto it = std::find_if(key->values.begin(), key->values.end(),
                         [&](const auto& entry) { return Fold(entry.first) == folded; });
  if (it == key->values.end()) return false;
  key->values.erase(it);
  return true;
}

// The result points into the tree, so it must not be kept past a change to the tree.
const CRegistryValue* CRegistryTree::FindValue(const WString& path, const WString& name) const {
  const Key* key = FindKey(path);
  if (!key) return nullptr;
  const WString folded = Fold(name);
  for (const auto& entry : key->values) {
    if (Fold(entry.first) == folded) return &entry.second;
  }
  return nullptr;
}

void CRegistryTree::Clear() {
  m_keys.clear();
  // The root entry goes back in at once: HasKey must find the empty path, and DeleteTree subtracts
  // one for it from the map's size.
  m_keys.emplace(WString(), Key{});
}

// Stricter than lookup: the spelling of paths and names and the order of values count too. Equal
// sizes, checked first, let `b` advance without an end test of its own.
bool CRegistryTree::operator==(const CRegistryTree& other) const {
  if (m_keys.size() != other.m_keys.size()) return false;
  for (auto a = m_keys.begin(), b = other.m_keys.begin(); a != m_keys.end(); ++a, ++b) {
    if (a->first != b->first || a->second.path != b->second.path ||
        a->second.values != b->second.values) {
      return false;
    }
  }
  return true;
}

}  // namespace qzr_posix
