#include <windows.h>

#include <aclapi.h>

#include <vector>

#include "softtoken/owner_only.h"

namespace qzr::softtoken {

namespace {

// The SID of the user the process runs as, in a buffer of its own.
bool CurrentUser(std::vector<BYTE>& buffer, PSID* sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  buffer.resize(size);
  const bool read =
      size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0;
  CloseHandle(token);
  if (!read) return false;
  *sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  return true;
}

}  // namespace

bool MakeOwnerOnly(const std::string& path, bool isFolder) {
  std::vector<BYTE> user;
  PSID sid = nullptr;
  if (!CurrentUser(user, &sid)) return false;
  EXPLICIT_ACCESSA access = {};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = SET_ACCESS;
  // What a folder holds is made owner-only too: the lock file and the files written later.
  access.grfInheritance = isFolder ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName = static_cast<LPSTR>(sid);
  PACL acl = nullptr;
  if (SetEntriesInAclA(1, &access, nullptr, &acl) != ERROR_SUCCESS) return false;
  // Protected: nothing the folder above grants reaches the state.
  const DWORD result = SetNamedSecurityInfoA(
      const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
      nullptr);
  LocalFree(acl);
  return result == ERROR_SUCCESS;
}

}  // namespace qzr::softtoken
