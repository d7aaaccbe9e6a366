// Windows access control of the state files: a protected DACL for the current user only,
// on the folder the module makes and on every slot's file.
#include <windows.h>

#include <aclapi.h>

#include <vector>

#include "tests/softtoken/store_fixture.h"

namespace qzr::softtoken::testing {
namespace {

std::vector<BYTE> CurrentUserSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
  CloseHandle(token);
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// The DACL of a file or folder: protected, with one ACE allowing the user everything.
void ExpectOwnerOnly(const std::string& path, const std::vector<BYTE>& user) {
  SCOPED_TRACE(path);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "what the folder above grants reaches it";
  ASSERT_NE(dacl, nullptr) << "no DACL: everyone may open it";
  ASSERT_EQ(dacl->AceCount, 1u);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
  EXPECT_TRUE(EqualSid(sid, const_cast<BYTE*>(user.data())));
  LocalFree(descriptor);
}

// Whether the file system keeps a DACL set on a file: Wine without a place for security
// descriptors takes the call and hands back one made from the Unix mode bits.
bool KeepsProtectedDacls(const std::string& folder) {
  const std::string probe = folder + "\\dacl-probe";
  const HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  ACL empty;
  InitializeAcl(&empty, sizeof empty, ACL_REVISION);
  SetNamedSecurityInfoA(const_cast<char*>(probe.c_str()), SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, &empty, nullptr);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  bool kept = false;
  if (GetNamedSecurityInfoA(probe.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) == ERROR_SUCCESS) {
    kept = dacl != nullptr && dacl->AceCount == 0;
    LocalFree(descriptor);
  }
  DeleteFileA(probe.c_str());
  return kept;
}

using Win32StoreTest = StoreTest;

TEST_F(Win32StoreTest, StateIsOpenToTheCurrentUserOnly) {
  const std::string parent = directory_.substr(0, directory_.find_last_of('\\'));
  if (!KeepsProtectedDacls(parent)) {
    GTEST_SKIP() << "this system keeps no DACL set on a file (Wine without security descriptors)";
  }
  AddToken(1);
  ImportKey(1, "rsa1024_a", "key");
  const std::vector<BYTE> user = CurrentUserSid();
  ExpectOwnerOnly(SlotFile(1), user);
  ExpectOwnerOnly(directory_, user);
}

}  // namespace
}  // namespace qzr::softtoken::testing
