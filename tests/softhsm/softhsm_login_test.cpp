// The login on demand against SoftHSMv2 in the standard profile, with the provider in
// this process so that the PIN prompt can be scripted: a wrong PIN then the right one, a
// key opened silently, a cancelled prompt. The private key, which SoftHSMv2 shows only
// after login, is found by the signature that needed the login.
#include <cstring>
#include <vector>

#include "pindialog/pin_dialog_control.h"
#include "platform/cng.h"
#include "platform/posix/testing.h"
#include "provider/exports.h"
#include "provider/module_name_scrambler.h"
#include "softhsm_fixture.h"

namespace {

const WCHAR kProductKey[] = QZR_W("Software\\Ostravel\\Korvane\\2.0\\");
const WCHAR kModuleKey[] =
    QZR_W("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Korvane CSP Version 1.0");

class SoftHsmLoginTest : public CSoftHsmTest {
 protected:
  void SetUp() override {
    CSoftHsmTest::SetUp();
    GenerateKey(kFirstToken, "5150", "login key");
    WriteFile("document.txt", "signed after a login\n");
    ASSERT_EQ(OpenSsl({"dgst", "-sha256", "-binary", "-out", Path("document.sha256"), Path("document.txt")})
                  .exitCode,
              0);
    ReadPublicKey(kFirstToken, "5150", "login.pub.der");

    m_dialogModule = LoadLibraryW(QZR_W("qzrdlgs1.dll"));
    ASSERT_NE(m_dialogModule, nullptr);
    const auto getControl = reinterpret_cast<DLG_GET_TEST_CONTROL>(
        reinterpret_cast<void (*)()>(GetProcAddress(m_dialogModule, "DLG_GetTestControl")));
    ASSERT_NE(getControl, nullptr);
    ASSERT_EQ(getControl(&m_dialog), 0u);
    m_dialog->SetHeadless(1);
    m_dialog->Clear();

    // The provider here reads the registry stand-in of this process, and SoftHSMv2 the
    // test's configuration.
    SetTestEnvironment("SOFTHSM2_CONF", Path("softhsm2.conf"));
    std::vector<uint8_t> scrambled;
    const std::string module = ModulePath();
    ASSERT_TRUE(ScrambleModuleName(WString(module.begin(), module.end()), &scrambled));
    ASSERT_EQ(qzr_testing::SetRegistryBinary(kModuleKey, QZR_W("Provider"),
                                             std::vector<BYTE>(scrambled.begin(), scrambled.end())),
              ERROR_SUCCESS);
    ASSERT_EQ(qzr_testing::SetRegistryDword(kProductKey, QZR_W("TokenProfile"), 1), ERROR_SUCCESS);
    ASSERT_EQ(GetKeyStorageInterface(QZR_W("Korvane Key Storage Provider"), &m_table, 0), 0);
    ASSERT_EQ(m_table->OpenProvider(&m_provider, QZR_W("Korvane Key Storage Provider"), 0), ERROR_SUCCESS);
  }

  void TearDown() override {
    // The last provider handle takes the token layer with it.
    if (m_provider != 0) m_table->FreeProvider(m_provider);
    qzr_testing::ClearRegistryValue(kModuleKey, QZR_W("Provider"));
    qzr_testing::ClearRegistryValue(kProductKey, QZR_W("TokenProfile"));
    SetTestEnvironment("SOFTHSM2_CONF", "");
    if (m_dialog != nullptr) m_dialog->Clear();
    if (m_dialogModule != nullptr) FreeLibrary(m_dialogModule);
    CSoftHsmTest::TearDown();
  }

  NCRYPT_KEY_HANDLE Open(DWORD flags) {
    NCRYPT_KEY_HANDLE key = 0;
    EXPECT_EQ(m_table->OpenKey(m_provider, &key, QZR_W("login key"), 0, flags), ERROR_SUCCESS);
    return key;
  }

  // Signs the document's SHA-256 with PKCS #1; the signature, if any, goes to a file.
  SECURITY_STATUS Sign(NCRYPT_KEY_HANDLE key) {
    std::string hash = ReadFile("document.sha256");
    BCRYPT_PKCS1_PADDING_INFO padding = {QZR_W("SHA256")};
    std::vector<BYTE> signature(256);
    DWORD length = 0;
    const SECURITY_STATUS status = m_table->SignHash(
        m_provider, key, &padding, reinterpret_cast<PBYTE>(&hash[0]), static_cast<DWORD>(hash.size()),
        signature.data(), static_cast<DWORD>(signature.size()), &length, BCRYPT_PAD_PKCS1);
    if (status == ERROR_SUCCESS) {
      WriteFile("document.sig", std::string(signature.begin(), signature.begin() + length));
    }
    return status;
  }

  bool SignatureVerifies() {
    return OpenSsl({"dgst", "-sha256", "-verify", Path("login.pub.der"), "-keyform", "DER", "-signature",
                    Path("document.sig"), Path("document.txt")})
               .exitCode == 0;
  }

  uint32_t Prompts() const {
    uint32_t count = 0;
    m_dialog->GetPromptCount(&count);
    return count;
  }

  HMODULE m_dialogModule = nullptr;
  const DLG_TEST_CONTROL* m_dialog = nullptr;
  NCRYPT_KEY_STORAGE_FUNCTION_TABLE* m_table = nullptr;
  NCRYPT_PROV_HANDLE m_provider = 0;
};

TEST_F(SoftHsmLoginTest, AWrongPinIsAskedAgainAndTheRightOneSigns) {
  const NCRYPT_KEY_HANDLE key = Open(0);
  ASSERT_EQ(m_dialog->QueuePin("000000"), 0u);
  ASSERT_EQ(m_dialog->QueuePin(kPin), 0u);
  EXPECT_EQ(Sign(key), ERROR_SUCCESS);
  EXPECT_EQ(Prompts(), 2u);
  EXPECT_TRUE(SignatureVerifies());
  // Logged in now: the next signature asks nobody.
  EXPECT_EQ(Sign(key), ERROR_SUCCESS);
  EXPECT_EQ(Prompts(), 2u);
  EXPECT_TRUE(SignatureVerifies());
  m_table->FreeKey(m_provider, key);
}

TEST_F(SoftHsmLoginTest, AKeyOpenedSilentlyDoesNotPrompt) {
  const NCRYPT_KEY_HANDLE key = Open(NCRYPT_SILENT_FLAG);
  EXPECT_EQ(Sign(key), NTE_UI_REQUIRED);
  EXPECT_EQ(Prompts(), 0u);
  m_table->FreeKey(m_provider, key);
}

TEST_F(SoftHsmLoginTest, ACancelledPromptFailsAndALaterLoginStillFindsTheKey) {
  const NCRYPT_KEY_HANDLE key = Open(0);
  ASSERT_EQ(m_dialog->QueueCancel(DLG_STATUS_CANCELLED), 0u);
  EXPECT_EQ(Sign(key), NTE_FAIL);
  ASSERT_EQ(m_dialog->QueuePin(kPin), 0u);
  EXPECT_EQ(Sign(key), ERROR_SUCCESS);
  EXPECT_TRUE(SignatureVerifies());
  m_table->FreeKey(m_provider, key);
}

}  // namespace
