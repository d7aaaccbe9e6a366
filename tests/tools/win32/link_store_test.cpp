// link-store under Wine: the certificate ksptool puts into the current user's "My" store
// is read back from the store by this program, with the provider and key it is linked to.
#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <vector>

#include "tool_test_fixture.h"

namespace {

using LinkStoreTest = CKeyToolTest;

// Closes the store on every way out of the test, including the early return of a failed ASSERT.
struct StoreCloser {
  void operator()(void* store) const { CertCloseStore(store, 0); }
};

// The first link-store must fail, which shows that the later success comes from the certificate
// self-sign made. The DER file written by self-sign then serves as the search key for the store.
TEST_F(LinkStoreTest, TheCertificateIsInTheUsersStoreLinkedToTheKey) {
  EXPECT_EXIT_CODE(Ksptool({"link-store", kTestKey}), 5) << "no certificate yet";
  EXPECT_EXIT_CODE(Ksptool({"self-sign", kTestKey, "--subject", "CN=Linked key", "--format", "der", "--out",
                            Path("linked.der")}),
                   0);
  const ToolRun run = Ksptool({"link-store", kTestKey});
  EXPECT_EXIT_CODE(run, 0);
  EXPECT_NE(run.output.find("put into the current user's \"My\" store"), std::string::npos) << run.output;

  const std::string der = ReadFile("linked.der");
  ASSERT_FALSE(der.empty());
  PCCERT_CONTEXT wanted = CertCreateCertificateContext(
      X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
  ASSERT_NE(wanted, nullptr);
  std::unique_ptr<void, StoreCloser> store(
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"My"));
  ASSERT_NE(store.get(), nullptr);
  // CERT_FIND_EXISTING matches this very certificate, so others in the user's store, even with the
  // same subject, do not count.
  PCCERT_CONTEXT found = CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0,
                                                    CERT_FIND_EXISTING, wanted, nullptr);
  // The search result is a context of its own, so this one can go now, before an ASSERT that may
  // return.
  CertFreeCertificateContext(wanted);
  ASSERT_NE(found, nullptr) << "the certificate is in the store";

  DWORD size = 0;
  // The first call only asks for the size. The strings of the structure lie in the same buffer,
  // behind its fixed part, so the buffer has to outlive every use of info.
  ASSERT_TRUE(CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  std::vector<BYTE> buffer(size);
  ASSERT_TRUE(CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
  const CRYPT_KEY_PROV_INFO* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  EXPECT_EQ(std::wstring(info->pwszContainerName), std::wstring(L"test key"));
  EXPECT_EQ(std::wstring(info->pwszProvName), std::wstring(L"Korvane Key Storage Provider"));
  // Type 0 marks a CNG key storage provider, as opposed to a CryptoAPI provider type.
  EXPECT_EQ(info->dwProvType, 0u);
  EXPECT_EQ(info->dwKeySpec, static_cast<DWORD>(CERT_NCRYPT_KEY_SPEC));
  // The prefix keeps nothing of the test; deleting frees the context.
  EXPECT_TRUE(CertDeleteCertificateFromStore(found));
}

}  // namespace
