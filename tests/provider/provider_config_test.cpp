// The product configuration read from the registry, once per library attach.
#include "provider/provider_config.h"

#include <atomic>
#include <thread>
#include <vector>

#include "provider/module_name_scrambler.h"
#include "provider_test_support.h"
#include "scoped_registry.h"

namespace {

const WString kDefaultCsp = QZR_W("Korvane CSP Version 1.0");
const WString kDefaultRsaAesCsp = QZR_W("Korvane RSA and AES CSP Version 1.0");
const WString kDefaultModule = QZR_W("qzrpkcs1.dll");
// With a brand in force the names are the product name plus a fixed ending, and the default names'
// "Version 1.0" form is not used.
const WString kAcmeCsp = QZR_W("Acme Cryptographic Service Provider");
const WString kAcmeRsaAesCsp = QZR_W("Acme RSA and AES Cryptographic Service Provider");

std::vector<uint8_t> Scrambled(const WString& name) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(ScrambleModuleName(name, &bytes));
  return bytes;
}

// The configuration is read once and then kept, so a test writes its registry values first and
// only then asks for a fresh instance. Values written later are not seen through Instance().
class ProviderConfig : public ProviderTest {
 protected:
  // The configuration as a fresh attach of the library reads it.
  const CProviderConfig& Fresh() {
    // Destroying the instance ends every reference handed out before. A test that compares two
    // configurations has to copy what it needs from the first.
    CProviderConfig::DestroyInstance();
    return CProviderConfig::Instance();
  }

  void ExpectNames(const WString& csp, const WString& rsaAesCsp, const WString& module) {
    const CProviderConfig& config = Fresh();
    EXPECT_EQ(config.GetCspName(), csp);
    EXPECT_EQ(config.GetRsaAesCspName(), rsaAesCsp);
    EXPECT_EQ(config.GetModuleName(), module);
  }

  CScopedRegistry registry_;
};

TEST_F(ProviderConfig, DefaultsWithoutProductKey) {
  ExpectNames(kDefaultCsp, kDefaultRsaAesCsp, kDefaultModule);
}

// The value sits under a key named after the CSP and holds scrambled bytes, not text. Once it is
// there, it replaces the default module name and leaves both CSP names alone.
TEST_F(ProviderConfig, ModuleNameFromTheDefaultCspKey) {
  registry_.SetBinary(CspKey(kDefaultCsp), QZR_W("Provider"), Scrambled(QZR_W("token.dll")));
  ExpectNames(kDefaultCsp, kDefaultRsaAesCsp, QZR_W("token.dll"));
}

TEST_F(ProviderConfig, RebrandRenamesTheCspsAndMovesTheModuleKey) {
  registry_.SetDword(kProductKey, QZR_W("Rebrand"), 1);
  registry_.SetString(kProductKey, QZR_W("ProductName"), QZR_W("Acme"));
  // Only the key of the brand in force counts.
  registry_.SetBinary(CspKey(kDefaultCsp), QZR_W("Provider"), Scrambled(QZR_W("old.dll")));
  registry_.SetBinary(CspKey(kAcmeCsp), QZR_W("Provider"), Scrambled(QZR_W("acme.dll")));
  ExpectNames(kAcmeCsp, kAcmeRsaAesCsp, QZR_W("acme.dll"));
}

TEST_F(ProviderConfig, RebrandedWithoutModuleKeepsTheDefaultModule) {
  // 7 turns the rebranding on just as 1 does elsewhere. The module stored under the default CSP's
  // key is no fallback: with nothing under the Acme key, the built-in default applies.
  registry_.SetDword(kProductKey, QZR_W("Rebrand"), 7);
  registry_.SetString(kProductKey, QZR_W("ProductName"), QZR_W("Acme"));
  registry_.SetBinary(CspKey(kDefaultCsp), QZR_W("Provider"), Scrambled(QZR_W("old.dll")));
  ExpectNames(kAcmeCsp, kAcmeRsaAesCsp, kDefaultModule);
}

TEST_F(ProviderConfig, NoRebrandWhenTheSwitchIsOffOrUnreadable) {
  // Both halves are 1, so code that read only the first four bytes would find the switch on. The
  // row expects a value of the wrong size to be refused as a whole.
  const DWORD eightBytes[2] = {1, 1};
  const struct {
    const char* what;
    DWORD type;
    const void* data;
    DWORD size;
  } switches[] = {
      {"Rebrand 0", REG_DWORD, "\0\0\0\0", 4},
      {"Rebrand as text", REG_SZ, QZR_W("1"), 4},
      {"Rebrand as binary", REG_BINARY, "\1\0\0\0", 4},
      {"Rebrand longer than four bytes", REG_DWORD, eightBytes, 8},
  };
  for (const auto& s : switches) {
    SCOPED_TRACE(s.what);
    CScopedRegistry registry;
    registry.Set(kProductKey, QZR_W("Rebrand"), s.type, s.data, s.size);
    // A good product name is present in each row, so the switch alone can be the cause of the
    // default names.
    registry.SetString(kProductKey, QZR_W("ProductName"), QZR_W("Acme"));
    ExpectNames(kDefaultCsp, kDefaultRsaAesCsp, kDefaultModule);
  }
}

// The switch is on throughout. First the product name is missing, then it is there as a number; in
// both states the default names stay.
TEST_F(ProviderConfig, NoRebrandWithoutAReadableProductName) {
  registry_.SetDword(kProductKey, QZR_W("Rebrand"), 1);
  ExpectNames(kDefaultCsp, kDefaultRsaAesCsp, kDefaultModule);
  const DWORD number = 5;
  registry_.Set(kProductKey, QZR_W("ProductName"), REG_DWORD, &number, sizeof number);
  ExpectNames(kDefaultCsp, kDefaultRsaAesCsp, kDefaultModule);
}

TEST_F(ProviderConfig, ProductNameTakenAsStored) {
  // The array does end in a zero, but the rows leave it out through their sizes: 8 bytes are the
  // four letters alone, and 9 add half of the zero. That keeps the odd-sized read inside the
  // array.
  const WCHAR unterminated[] = QZR_W("Acme");
  const struct {
    const char* what;
    DWORD type;
    const void* data;
    DWORD size;
    // Sizes are in bytes, two per character. "%SystemRoot%" has 12 characters and a zero, so 26.
    // "Ac\0me" is stored with 12 bytes, yet only "Ac" before the inner zero counts.
    WString brand;
  } names[] = {
      {"empty", REG_SZ, QZR_W(""), 2, QZR_W("")},
      {"empty without terminator", REG_SZ, QZR_W(""), 0, QZR_W("")},
      {"without terminator", REG_SZ, unterminated, 8, QZR_W("Acme")},
      {"odd size", REG_SZ, unterminated, 9, QZR_W("Acme")},
      {"expandable, not expanded", REG_EXPAND_SZ, QZR_W("%SystemRoot%"), 26, QZR_W("%SystemRoot%")},
      {"stops at the first zero", REG_SZ, QZR_W("Ac\0me"), 12, QZR_W("Ac")},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.what);
    CScopedRegistry registry;
    registry.SetDword(kProductKey, QZR_W("Rebrand"), 1);
    registry.Set(kProductKey, QZR_W("ProductName"), n.type, n.data, n.size);
    // An empty product name still counts as a brand: the CSP name then is the bare ending, with
    // its leading space.
    ExpectNames(n.brand + QZR_W(" Cryptographic Service Provider"),
                n.brand + QZR_W(" RSA and AES Cryptographic Service Provider"), kDefaultModule);
  }
}

// Text where binary data is expected counts as no value, so the default module stays. The next
// test is the counterpart: a binary value of length 0 is present and does replace the default.
TEST_F(ProviderConfig, ProviderValueOfTheWrongTypeIsIgnored) {
  registry_.SetString(CspKey(kDefaultCsp), QZR_W("Provider"), QZR_W("plain.dll"));
  ExpectNames(kDefaultCsp, kDefaultRsaAesCsp, kDefaultModule);
}

TEST_F(ProviderConfig, EmptyProviderValueEmptiesTheModuleName) {
  registry_.SetBinary(CspKey(kDefaultCsp), QZR_W("Provider"), {});
  ExpectNames(kDefaultCsp, kDefaultRsaAesCsp, QZR_W(""));
}

// Twelve bytes give twelve characters, and the key starts over at byte 10: with every
// byte zero, the name is the key itself, so characters 10 and 11 repeat 0 and 1.
TEST_F(ProviderConfig, KeyRepeatsEveryTenBytes) {
  registry_.SetBinary(CspKey(kDefaultCsp), QZR_W("Provider"), std::vector<uint8_t>(12, 0));
  // Copied, not held by reference, because the next Fresh() destroys the configuration this name
  // comes from.
  const WString name = Fresh().GetModuleName();
  ASSERT_EQ(name.size(), 12u);
  EXPECT_EQ(name[10], name[0]);
  EXPECT_EQ(name[11], name[1]);
  for (WCHAR c : name) EXPECT_NE(c, 0) << "a key character of 0 would leave bytes readable";

  // And each byte is combined with its key character by exclusive or.
  std::vector<uint8_t> bytes(12, 0);
  bytes[10] = 0x0F;
  CScopedRegistry registry;
  registry.SetBinary(CspKey(kDefaultCsp), QZR_W("Provider"), bytes);
  const WString changed = Fresh().GetModuleName();
  ASSERT_EQ(changed.size(), 12u);
  // Byte 10 uses the key character at 10 - 10 = 0. In the first read a zero byte gave name[0]
  // there, so 0x0F must give name[0] ^ 0x0F.
  EXPECT_EQ(changed[10], static_cast<WCHAR>(name[0] ^ 0x0F));
  EXPECT_EQ(changed.substr(0, 10), name.substr(0, 10));
}

// A value written by an installed copy must keep naming the same module: these bytes are
// what the scrambling makes of "qzrpkcs1.dll", fixed here so that a changed key, which
// the round trip below cannot notice, fails.
TEST_F(ProviderConfig, StoredValueOfAnInstalledCopyNamesTheSameModule) {
  const std::vector<uint8_t> stored = {0x47, 0xE8, 0x27, 0xE6, 0x15, 0xE0,
                                       0x86, 0x10, 0x59, 0x1E, 0x5A, 0xFE};
  registry_.SetBinary(CspKey(kDefaultCsp), QZR_W("Provider"), stored);
  ExpectNames(kDefaultCsp, kDefaultRsaAesCsp, QZR_W("qzrpkcs1.dll"));
  // Checked in both directions: the stored bytes give the name, and scrambling the name gives the
  // same bytes again.
  EXPECT_EQ(Scrambled(QZR_W("qzrpkcs1.dll")), stored);
}

TEST_F(ProviderConfig, OnlyTheDwordOneChoosesTheStandardProfile) {
  EXPECT_EQ(Fresh().GetTokenProfile(), TokenProfileId::kMaker) << "no value";
  // Both type and value must match. The text and binary rows hold a 1 as well and still give
  // kMaker, and so does the unknown number 2, so an unsupported setting falls back and does not
  // fail.
  const struct {
    const char* what;
    DWORD type;
    const void* data;
    DWORD size;
    TokenProfileId expected;
  } values[] = {
      {"1", REG_DWORD, "\1\0\0\0", 4, TokenProfileId::kStandard},
      {"0", REG_DWORD, "\0\0\0\0", 4, TokenProfileId::kMaker},
      {"2, a profile this version does not know", REG_DWORD, "\2\0\0\0", 4, TokenProfileId::kMaker},
      {"1 as text", REG_SZ, QZR_W("1"), 4, TokenProfileId::kMaker},
      {"1 as binary", REG_BINARY, "\1\0\0\0", 4, TokenProfileId::kMaker},
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value.what);
    // Each row overwrites the one before under the same name. The row for 1 comes first, so the
    // later rows also show that kStandard does not linger.
    registry_.Set(kProductKey, QZR_W("TokenProfile"), value.type, value.data, value.size);
    EXPECT_EQ(Fresh().GetTokenProfile(), value.expected);
  }
}

TEST_F(ProviderConfig, TheProfileIsReadBesideABrand) {
  registry_.SetDword(kProductKey, QZR_W("Rebrand"), 1);
  registry_.SetString(kProductKey, QZR_W("ProductName"), QZR_W("Acme"));
  registry_.SetDword(kProductKey, QZR_W("TokenProfile"), 1);
  const CProviderConfig& config = Fresh();
  EXPECT_EQ(config.GetCspName(), kAcmeCsp);
  EXPECT_EQ(config.GetTokenProfile(), TokenProfileId::kStandard);
}

TEST_F(ProviderConfig, ReadOnceForRegistrationAndAfreshForTheTokenLayer) {
  registry_.SetBinary(CspKey(kDefaultCsp), QZR_W("Provider"), Scrambled(QZR_W("first.dll")));
  // The reference stays good to the end because nothing in this test destroys the instance again.
  // The address comparison below relies on that.
  const CProviderConfig& first = Fresh();
  CScopedRegistry later;
  // Written after the instance was built. Instance() must go on reporting "first.dll", while
  // Read() goes to the registry again and finds "second.dll".
  later.SetBinary(CspKey(kDefaultCsp), QZR_W("Provider"), Scrambled(QZR_W("second.dll")));
  EXPECT_EQ(CProviderConfig::Instance().GetModuleName(), QZR_W("first.dll"));
  EXPECT_EQ(&CProviderConfig::Instance(), &first);
  EXPECT_EQ(CProviderConfig::Read()->GetModuleName(), QZR_W("second.dll"));
}

TEST_F(ProviderConfig, FirstUseFromManyThreadsMakesOneInstance) {
  // Any instance left from earlier has to go, or the threads would merely find it and never race
  // to create one.
  CProviderConfig::DestroyInstance();
  std::atomic<bool> go{false};
  // Sized before the threads start, and each thread writes only its own slot, so no lock is
  // needed. The slots are read after all threads are joined.
  std::vector<const CProviderConfig*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      seen[i] = &CProviderConfig::Instance();
    });
  }
  // The threads spin until this point, so that their first calls fall close together. Starting
  // them one by one would let the first finish before the last exists.
  go = true;
  for (std::thread& t : threads) t.join();
  for (const CProviderConfig* config : seen) EXPECT_EQ(config, seen[0]);
  EXPECT_EQ(seen[0], &CProviderConfig::Instance());
}

TEST(ModuleNameScrambler, RoundTripsAndRefusesWhatCannotBeWritten) {
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ScrambleModuleName(QZR_W("C:\\Tokens\\qzrpkcs1.dll"), &bytes));
  // One byte per character: the path has 22 characters. That is more than twice the ten-character
  // key, so the round trip also covers the repetition.
  EXPECT_EQ(bytes.size(), 22u);
  EXPECT_EQ(UnscrambleModuleName(bytes.data(), bytes.size()), QZR_W("C:\\Tokens\\qzrpkcs1.dll"));
  // Not the name in clear.
  EXPECT_NE(WString(bytes.begin(), bytes.end()), QZR_W("C:\\Tokens\\qzrpkcs1.dll"));

  std::vector<uint8_t> untouched = {1, 2, 3};
  // The character 0x4E2D does not fit into one byte. The name is refused, and the output keeps its
  // old content instead of a partial result.
  EXPECT_FALSE(ScrambleModuleName(WString(1, static_cast<WCHAR>(0x4E2D)), &untouched));
  EXPECT_EQ(untouched, (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
