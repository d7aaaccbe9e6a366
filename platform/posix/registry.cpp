// The Reg* functions over the registry stand-in. A key handle holds the key's path and
// the access it was opened with; the key itself lives in the store, so a handle whose
// key was deleted meanwhile gets ERROR_KEY_DELETED, as on Windows.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/posix/process_object.h"
#include "platform/posix/registry_store.h"

// An HKEY handed out here is a pointer to one of these. It holds a path and no pointer into the
// tree, because a reload or an undone change replaces the whole tree and would leave such a
// pointer dangling. For the same reason a key deleted and made again under the same path is
// reachable through its old handles.
struct QzrRegistryKey {
  WString path;
  REGSAM access;
};

namespace qzr_posix {
namespace {

// The table of handles that are open now. A handle counts as valid only while its pointer is in
// the set, so a closed or made-up one is turned down without being dereferenced.
class CKeyHandles {
 public:
  static CKeyHandles& Instance();

  // Keys a caller never closed go with the table.
  ~CKeyHandles() {
    for (HKEY key : m_open) delete key;
  }

  // Each call makes a separate handle, even for a path that is already open, so every successful
  // open needs its own RegCloseKey.
  HKEY Open(const WString& path, REGSAM access) {
    HKEY key = new QzrRegistryKey{path, access};
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open.insert(key);
    return key;
  }

  bool Close(HKEY key) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Erasing under the lock settles which of two racing closes owns the object: one gets 1 and
      // deletes it, the other gets 0 and returns false without touching it.
      if (m_open.erase(key) == 0) return false;
    }
    delete key;
    return true;
  }

  // The path and access behind a handle; HKEY_LOCAL_MACHINE is the root with every right.
  bool Resolve(HKEY key, WString& path, REGSAM& access) {
    if (key == HKEY_LOCAL_MACHINE) {
      path.clear();
      access = KEY_ALL_ACCESS;
      return true;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // The pointer value is looked up before it is followed. Path and access are then copied out
    // while the lock is held, since a Close on another thread may delete the object as soon as it
    // is released.
    if (m_open.count(key) == 0) return false;
    path = key->path;
    access = key->access;
    return true;
  }

 private:
  std::mutex m_mutex;
  std::set<HKEY> m_open;
};

CProcessObject<CKeyHandles> g_keyHandles;

CKeyHandles& CKeyHandles::Instance() { return g_keyHandles.Get(); }

// Lets a null name stand for the empty one: as a subkey that is the parent key itself, as a value
// name the default value.
WString Text(LPCWSTR text) { return text ? WString(text) : WString(); }

// The file form cannot hold control characters in names, so they are refused at once.
bool Writable(const WString& name) {
  return std::none_of(name.begin(), name.end(), [](WCHAR c) { return c < 0x20; });
}

// ERROR_SUCCESS is zero, so callers can write "if (LSTATUS status = Resolve(...)) return status;"
// and go on only with a valid handle.
LSTATUS Resolve(HKEY key, WString& path, REGSAM& access) {
  return CKeyHandles::Instance().Resolve(key, path, access) ? ERROR_SUCCESS
                                                             : ERROR_INVALID_HANDLE;
}

}  // namespace
}  // namespace qzr_posix

using qzr_posix::CKeyHandles;
using qzr_posix::CRegistryStore;
using qzr_posix::CRegistryTree;
using qzr_posix::CRegistryValue;

LSTATUS WINAPI RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  WString rootPath;
  REGSAM rootAccess;
  if (LSTATUS status = qzr_posix::Resolve(root, rootPath, rootAccess)) return status;
  const WString path = CRegistryTree::Join(rootPath, qzr_posix::Text(subKey));
  bool found = false;
  bool rootGone = false;
  CRegistryStore::Instance().Read([&](const CRegistryTree& tree) {
    // Both lookups run in one Read so that they see the same tree. A missing parent is reported
    // first, because its subkeys are gone too and would otherwise show up as ERROR_FILE_NOT_FOUND.
    rootGone = !tree.HasKey(rootPath);
    found = tree.HasKey(path);
  });
  if (rootGone) return ERROR_KEY_DELETED;
  if (!found) return ERROR_FILE_NOT_FOUND;
  *result = CKeyHandles::Instance().Open(path, access);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCreateKeyExW(HKEY root, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access,
                               void*, PHKEY result, LPDWORD disposition) {
  // Unlike RegOpenKeyExW, a null subkey is refused here; an empty one is accepted and opens the
  // parent key again.
  if (!subKey || !result) return ERROR_INVALID_PARAMETER;
  WString rootPath;
  REGSAM rootAccess;
  if (LSTATUS status = qzr_posix::Resolve(root, rootPath, rootAccess)) return status;
  const WString path = CRegistryTree::Join(rootPath, subKey);
  if (!qzr_posix::Writable(path)) return ERROR_INVALID_PARAMETER;
  bool created = false;
  const LSTATUS status = CRegistryStore::Instance().Update([&](CRegistryTree& tree, bool& changed) {
    // This test has to come before CreateKey, which makes missing parents and would bring a
    // deleted root key back to life.
    if (!tree.HasKey(rootPath)) return LSTATUS{ERROR_KEY_DELETED};
    if (tree.HasKey(path)) return LSTATUS{ERROR_SUCCESS};
    // The right to create is asked for only when something must be created, so a handle without it
    // can still open an existing subkey through this function.
    if (!(rootAccess & KEY_CREATE_SUB_KEY)) return LSTATUS{ERROR_ACCESS_DENIED};
    // Setting `changed` makes the store save the tree. If that save fails, Update returns its
    // error and no handle is given out for the undone key.
    created = changed = tree.CreateKey(path);
    return LSTATUS{ERROR_SUCCESS};
  });
  if (status != ERROR_SUCCESS) return status;
  *result = CKeyHandles::Instance().Open(path, access);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
  // The predefined root is not in the handle table, so closing it does nothing and it stays
  // usable.
  if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  return CKeyHandles::Instance().Close(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Serves both as a size query and as a read. For a stored 4-byte value, null data yields its type
// and size 4; a 2-byte buffer yields ERROR_MORE_DATA with the buffer untouched and *dataSize set
// to 4.
LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type,
                                LPBYTE data, LPDWORD dataSize) {
  if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  WString path;
  REGSAM access;
  if (LSTATUS status = qzr_posix::Resolve(key, path, access)) return status;
  if (!(access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  LSTATUS status = ERROR_SUCCESS;
  CRegistryStore::Instance().Read([&](const CRegistryTree& tree) {
    if (!tree.HasKey(path)) {
      status = ERROR_KEY_DELETED;
      return;
    }
    // The pointer leads into the store's tree and holds only while the lock does, so the bytes are
    // copied inside this callback.
    const CRegistryValue* value = tree.FindValue(path, qzr_posix::Text(valueName));
    if (!value) {
      status = ERROR_FILE_NOT_FOUND;
      return;
    }
    if (type) *type = value->type;
    const DWORD size = static_cast<DWORD>(value->data.size());
    if (data && *dataSize < size) {
      status = ERROR_MORE_DATA;
    } else if (data && size) {
      std::memcpy(data, value->data.data(), size);
    }
    // Written after the comparison above, which still needs the caller's buffer size.
    if (dataSize) *dataSize = size;
  });
  return status;
}

LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data,
                              DWORD dataSize) {
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  const WString name = qzr_posix::Text(valueName);
  if (!qzr_posix::Writable(name)) return ERROR_INVALID_PARAMETER;
  WString path;
  REGSAM access;
  if (LSTATUS status = qzr_posix::Resolve(key, path, access)) return status;
  if (!(access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  CRegistryValue value;
  value.type = type;
  if (dataSize) value.data.assign(data, data + dataSize);
  return CRegistryStore::Instance().Update([&](CRegistryTree& tree, bool& changed) {
    // SetValue fails only for a missing key, hence the single error. Writing an identical value
    // still counts as a change and saves the file.
    changed = tree.SetValue(path, name, value);
    return changed ? LSTATUS{ERROR_SUCCESS} : LSTATUS{ERROR_KEY_DELETED};
  });
}

LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  WString path;
  REGSAM access;
  if (LSTATUS status = qzr_posix::Resolve(key, path, access)) return status;
  if (!(access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return CRegistryStore::Instance().Update([&](CRegistryTree& tree, bool& changed) {
    // Checked apart from the deletion, because DeleteValue returns false both for a missing key
    // and for a missing value.
    if (!tree.HasKey(path)) return LSTATUS{ERROR_KEY_DELETED};
    changed = tree.DeleteValue(path, qzr_posix::Text(valueName));
    return changed ? LSTATUS{ERROR_SUCCESS} : LSTATUS{ERROR_FILE_NOT_FOUND};
  });
}

LSTATUS WINAPI RegDeleteKeyW(HKEY root, LPCWSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  WString rootPath;
  REGSAM rootAccess;
  if (LSTATUS status = qzr_posix::Resolve(root, rootPath, rootAccess)) return status;
  // An empty subkey names the key behind the handle itself, which can be deleted this way if it
  // has no subkeys.
  const WString path = CRegistryTree::Join(rootPath, subKey);
  return CRegistryStore::Instance().Update([&](CRegistryTree& tree, bool& changed) {
    if (!tree.HasKey(path)) return LSTATUS{ERROR_FILE_NOT_FOUND};
    // Windows deletes only a key without subkeys; the root is never deleted.
    if (path.empty() || tree.HasSubkeys(path)) return LSTATUS{ERROR_ACCESS_DENIED};
    changed = tree.DeleteKey(path);
    return LSTATUS{ERROR_SUCCESS};
  });
}
