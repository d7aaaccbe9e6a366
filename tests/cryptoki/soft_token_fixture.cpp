/*
 * Brings the provider up on the software token for each test and takes it down afterwards. SetUp
 * loads the module, resets it, names it to the provider and only then attaches; TearDown detaches
 * before it resets and releases the module. The helpers reach the token through m_control and the
 * provider through m_table, so they need a SetUp that succeeded. Log searches work on a fresh copy
 * of the call log.
 */
#include "soft_token_fixture.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "provider/exports.h"

// The index is not checked and must be 0 to 3. The table is built on the first call and lives on,
// so the reference stays valid.
const TestKeyFile& TestRsaKey(int index) {
  static const TestKeyFile kKeys[] = {
      {"rsa2048_a", 2048},
      {"rsa2048_b", 2048},
      {"rsa1024_a", 1024},
      {"rsa2047_a", 2047},
  };
  return kKeys[index];
}

const WCHAR SoftTokenTest::kModuleName[] = QZR_W("qzrpkcs1.dll");

// The first match wins, and without one the output is left alone. A null value reads as zero bytes
// whatever its length says, so true with an empty string still means the attribute was there.
bool FindLoggedAttribute(const QZR_LOG_ENTRY& entry, CK_ATTRIBUTE_TYPE type,
                         std::string* value) {
  for (CK_ULONG i = 0; i < entry.attributeCount; ++i) {
    const QZR_LOG_ATTRIBUTE& attribute = entry.attributes[i];
    if (attribute.type != type) continue;
    value->assign(reinterpret_cast<const char*>(attribute.value),
                  attribute.value ? attribute.valueLen : 0);
    return true;
  }
  return false;
}

void SoftTokenTest::ConfigureModule(const WString& fileName) {
  ASSERT_TRUE(NameTokenModule(fileName));
}

void SoftTokenTest::SetUp() {
  TakeModule();
  // An ASSERT returns only from TakeModule itself, so without this check m_control could be used
  // while null.
  if (HasFatalFailure()) return;
  ASSERT_EQ(m_control->Reset(), CKR_OK);
  ConfigureModule(kModuleName);
  AttachProvider();
}

// Each load adds a reference that DropModule gives back once, so a second take needs a drop in
// between.
void SoftTokenTest::TakeModule() {
  m_module = LoadLibraryW(kModuleName);
  ASSERT_NE(m_module, nullptr) << "the software token module";
  ASSERT_TRUE(GetTokenModuleInterfaces(m_module, &m_control, &m_functions));
}

void SoftTokenTest::DropModule() {
  if (m_module) FreeLibrary(m_module);
  m_module = nullptr;
  m_control = nullptr;
  m_functions = nullptr;
}

void SoftTokenTest::TearDown() {
  DetachProvider();
  ForgetTokenModule();
  // googletest runs TearDown after a failed SetUp too, when m_control may still be null.
  if (m_control) m_control->Reset();
  DropModule();
}

void SoftTokenTest::AttachProvider() {
  // Set before the assertions, so an attach that fails halfway is still detached; DetachProvider
  // skips the free when no handle was stored.
  m_attached = true;
  ASSERT_EQ(GetKeyStorageInterface(QZR_W("Korvane Key Storage Provider"), &m_table, 0), 0);
  ASSERT_EQ(m_table->OpenProvider(&m_provider, QZR_W("Korvane Key Storage Provider"), 0),
            ERROR_SUCCESS);
}

void SoftTokenTest::DetachProvider() {
  if (!m_attached) return;
  // Freeing the last provider handle tears the token layer down.
  if (m_provider) m_table->FreeProvider(m_provider);
  m_provider = 0;
  m_attached = false;
}

void SoftTokenTest::RestartProvider() {
  DetachProvider();
  AttachProvider();
}

void SoftTokenTest::AddSlot(CK_SLOT_ID slot) {
  ASSERT_EQ(m_control->AddSlot(slot, "test reader"), CKR_OK);
}

void SoftTokenTest::AddToken(CK_SLOT_ID slot) {
  ASSERT_EQ(AddTestToken(*m_control, slot, TestToken()), CKR_OK);
}

void SoftTokenTest::InitToken(CK_SLOT_ID slot) {
  ASSERT_EQ(InitTestToken(*m_control, slot, TestToken()), CKR_OK);
}

CK_OBJECT_HANDLE SoftTokenTest::ImportKey(CK_SLOT_ID slot, const KeyImport& keyImport,
                                          CK_OBJECT_HANDLE* publicKey) {
  CK_OBJECT_HANDLE privateKey = 0;
  // EXPECT, since an ASSERT cannot return a value; after a failure the caller gets 0 unless a
  // handle was stored.
  EXPECT_EQ(ImportTestRsaKey(*m_control, slot, keyImport, &privateKey, publicKey), CKR_OK);
  return privateKey;
}

CK_OBJECT_HANDLE SoftTokenTest::ImportCertificate(CK_SLOT_ID slot, const std::string& id,
                                                  const char* containerName,
                                                  const std::string& value) {
  CK_OBJECT_HANDLE object = 0;
  EXPECT_EQ(ImportTestCertificate(*m_control, slot, id, containerName,
                                  std::vector<uint8_t>(value.begin(), value.end()), &object),
            CKR_OK);
  return object;
}

std::vector<QZR_LOG_ENTRY> SoftTokenTest::Log() const { return LoggedCalls(*m_control); }

std::vector<QZR_LOG_ENTRY> SoftTokenTest::Calls(const char* function) const {
  std::vector<QZR_LOG_ENTRY> calls;
  for (const QZR_LOG_ENTRY& entry : Log()) {
    if (std::strcmp(entry.function, function) == 0) calls.push_back(entry);
  }
  return calls;
}

// To check order, pass the previous hit plus one as from, after checking that hit: npos + 1 wraps
// to 0 and would search from the start.
size_t SoftTokenTest::IndexOf(const char* function, size_t from) const {
  const std::vector<QZR_LOG_ENTRY> log = Log();
  for (size_t i = from; i < log.size(); ++i) {
    if (std::strcmp(log[i].function, function) == 0) return i;
  }
  return std::string::npos;
}

SECURITY_STATUS SoftTokenTest::OpenKey(const WString& name, NCRYPT_KEY_HANDLE* key,
                                       DWORD flags) {
  return m_table->OpenKey(m_provider, key, name.c_str(), 0, flags);
}

SECURITY_STATUS SoftTokenTest::FreeKey(NCRYPT_KEY_HANDLE key) {
  return m_table->FreeKey(m_provider, key);
}

SECURITY_STATUS SoftTokenTest::GetDwordProperty(NCRYPT_KEY_HANDLE key, const WString& name,
                                                DWORD* value) {
  DWORD size = 0;
  return m_table->GetKeyProperty(m_provider, key, name.c_str(), reinterpret_cast<PBYTE>(value),
                                 sizeof *value, &size, 0);
}

bool SoftTokenTest::WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is tested before the deadline, so it runs at least once even with a timeout of
  // 0.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(20);
  }
  return true;
}

void SoftTokenTest::Sleep(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
