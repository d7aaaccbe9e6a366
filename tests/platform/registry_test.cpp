/*
 * Checks the registry calls, the store behind them and the file that the store may be backed by.
 * The store is one object for the whole process, so the fixture empties it and clears QZR_REGISTRY
 * around each test. Tests of the file use a second fixture with a temporary folder; there a text
 * is written first, then the store is pointed at it, and results are read back from the file
 * itself or through a helper process. The helper shows what a fresh process sees, including what
 * it prints about a bad file.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/posix/regedit_text.h"
#include "platform/posix/registry_store.h"
#include "platform/posix/testing.h"
#include "platform/win32.h"

namespace {

using qzr_posix::CRegistryStore;
using qzr_posix::CRegistryTree;
using qzr_posix::CRegistryValue;

const WCHAR kProductKey[] = u"Software\\Ostravel\\Korvane\\2.0";

// Every test starts from an empty registry that is not backed by a file.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("QZR_REGISTRY");
    // The variable is cleared first, so the emptied store has no file to go back to.
    CRegistryStore::Instance().Reset();
  }
  void TearDown() override {
    ::unsetenv("QZR_REGISTRY");
    CRegistryStore::Instance().Reset();
  }

  // Leaves the caller with an open handle to close, or null when the call fails. The failure is
  // recorded with EXPECT because ASSERT cannot be used in a function that returns a value.
  static HKEY Create(const WCHAR* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }

  // A failed ASSERT here ends the helper but not the test that called it.
  static void SetString(HKEY key, const WCHAR* name, const WString& text, DWORD type = REG_SZ) {
    // String adds the terminator and the size is counted in bytes, so "abc" is stored as 8 bytes.
    const CRegistryValue value = CRegistryValue::String(text, type);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, value.data.data(), static_cast<DWORD>(value.data.size())),
              ERROR_SUCCESS);
  }
};

TEST_F(Registry, QueryFollowsTheSizeProtocol) {
  HKEY key = Create(kProductKey);
  SetString(key, u"ProductName", u"abc");
  RegCloseKey(key);

  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // With no buffer the call succeeds and just reports the type and the size needed.
  EXPECT_EQ(RegQueryValueExW(key, u"ProductName", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 8u) << "three characters and the terminator, in bytes";

  BYTE small[8];
  // The pattern shows below whether a refused call wrote into the buffer.
  std::memset(small, 0x5A, sizeof small);
  // Size is input and output at once: it goes in as the room available and comes back as the 8
  // bytes needed, even though the call fails.
  size = 4;
  type = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"ProductName", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(small[0], 0x5A) << "nothing copied into a short buffer";

  BYTE exact[8];
  // Set again before each call, since the previous one overwrote it with the value's size.
  size = sizeof exact;
  EXPECT_EQ(RegQueryValueExW(key, u"ProductName", nullptr, nullptr, exact, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  // Two bytes a character, low byte first, followed by a two-byte terminator.
  EXPECT_EQ(std::memcmp(exact, "a\0b\0c\0\0\0", 8), 0);

  BYTE roomy[16];
  size = sizeof roomy;
  EXPECT_EQ(RegQueryValueExW(key, u"productname", nullptr, nullptr, roomy, &size), ERROR_SUCCESS)
      << "value names ignore case";
  EXPECT_EQ(size, 8u) << "the value's size, not the buffer's";

  // A buffer without a size cannot be filled, as its room is unknown; leaving out both is allowed,
  // as the existence check below shows.
  EXPECT_EQ(RegQueryValueExW(key, u"ProductName", nullptr, nullptr, roomy, nullptr), ERROR_INVALID_PARAMETER);
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"ProductName", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(key, u"ProductName", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS)
      << "an existence check";
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(Registry, DwordsBinariesAndTheDefaultValue) {
  HKEY key = Create(kProductKey);
  const DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(key, u"Rebrand", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
  const BYTE scrambled[] = {0x10, 0x20, 0x30};
  ASSERT_EQ(RegSetValueExW(key, u"Provider", 0, REG_BINARY, scrambled, 3), ERROR_SUCCESS);
  // A null pointer is accepted together with a size of 0, and the value then exists with no bytes.
  ASSERT_EQ(RegSetValueExW(key, u"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  // A null name sets the default value, which is read below through both an empty and a null name.
  SetString(key, nullptr, u"default");

  DWORD value = 0, type = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"Rebrand", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 1u);
  BYTE bytes[8];
  size = sizeof bytes;
  EXPECT_EQ(RegQueryValueExW(key, u"Provider", nullptr, &type, bytes, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::memcmp(bytes, scrambled, 3), 0);
  size = sizeof bytes;
  EXPECT_EQ(RegQueryValueExW(key, u"Empty", nullptr, &type, bytes, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 0u);
  size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  // Seven characters and the terminator, two bytes each.
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size), ERROR_SUCCESS)
      << "a null name is the default value too";
  RegCloseKey(key);
}

TEST_F(Registry, KeyPathsIgnoreCaseAndTrailingBackslashes) {
  RegCloseKey(Create(kProductKey));
  HKEY key = nullptr;
  for (const WCHAR* path : {u"Software\\Ostravel\\Korvane\\2.0\\", u"SOFTWARE\\ostravel\\KORVANE\\2.0",
                            u"software\\ostravel\\korvane\\2.0\\"}) {
    // The trace gives the path's length because a 16-bit string does not print as text; the
    // lengths are close, so compare the spelling too when a case fails.
    SCOPED_TRACE(::testing::Message() << "path " << QzrWideLength(path));
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  }
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Ostravel\\Korvane\\3.0", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);

  // A path below an open key.
  HKEY parent = nullptr;
  // Opened in another case than it was created with, to show that a path below a handle is joined
  // and folded like a full one.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\OSTRAVEL", 0, KEY_READ, &parent), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(parent, u"Korvane\\2.0", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  RegCloseKey(parent);
}

TEST_F(Registry, HandlesAreCheckedAndCarryTheirAccess) {
  // KEY_WRITE does not include the right to query, so this handle can set a value but not read it.
  HKEY writable = Create(kProductKey, KEY_WRITE);
  const DWORD one = 1;
  EXPECT_EQ(RegSetValueExW(writable, u"Rebrand", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(writable, u"Rebrand", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  RegCloseKey(writable);

  HKEY readable = nullptr;
  // The counterpart: with KEY_READ, setting, deleting and creating below the handle are all
  // refused, although the key and the value exist.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &readable), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(readable, u"Rebrand", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(readable, u"Rebrand"), ERROR_ACCESS_DENIED);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyExW(readable, u"Child", 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(readable), ERROR_SUCCESS);

  EXPECT_EQ(RegCloseKey(readable), ERROR_INVALID_HANDLE) << "closed twice";
  EXPECT_EQ(RegQueryValueExW(readable, u"Rebrand", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  int garbage = 0;
  // Points at a local variable that no open call returned, so the handle has to be looked up
  // before it is used.
  HKEY forged = reinterpret_cast<HKEY>(&garbage);
  EXPECT_EQ(RegQueryValueExW(forged, u"Rebrand", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(forged, u"x", 0, KEY_READ, &child), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  // Predefined roots are not opened by anyone, so closing one succeeds without effect on later
  // calls that use it.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(Registry, CreatingAndDeletingKeysAndValues) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  HKEY again = nullptr;
  // Creating a key that exists opens it, whatever the case of the path, and the disposition tells
  // the two outcomes apart.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\OSTRAVEL\\KORVANE\\2.0", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &again, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(again);

  SetString(key, u"ProductName", u"Acme");
  EXPECT_EQ(RegDeleteValueW(key, u"productname"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"ProductName"), ERROR_FILE_NOT_FOUND);

  // Korvane and 2.0 still lie below this key, and RegDeleteKeyW does not delete whole trees.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Ostravel"), ERROR_ACCESS_DENIED)
      << "a key with subkeys stays";
  // The handle in key is still open here, and deletion does not wait for it to be closed.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Ostravel\\Korvane\\2.0"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Ostravel\\Korvane\\2.0"), ERROR_FILE_NOT_FOUND);

  // The open handle outlived its key.
  const DWORD one = 1;
  EXPECT_EQ(RegSetValueExW(key, u"Rebrand", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            ERROR_KEY_DELETED);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"Rebrand", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  // The handle stays valid as a handle after its key is gone, so it still has to be closed.
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED) << "the root stays";
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
  // The name holds a line break, which key creation refuses.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Bad\nName", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_INVALID_PARAMETER);
}

// Eight threads open, write, read back and close the same key 200 times each, so the handle table
// and the tree are changed from several sides at once.
TEST_F(Registry, ManyThreadsReadAndWrite) {
  RegCloseKey(Create(kProductKey));
  std::vector<std::thread> threads;
  // One counter for each thread, so no two threads write to the same element; the results are
  // reported after the joins.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      // The names run from ValueA to ValueH. With a name of its own, a thread must read back
      // exactly what it wrote, whatever the others do.
      const WString name = u"Value" + WString(1, static_cast<WCHAR>(u'A' + t));
      for (DWORD i = 0; i < 200; ++i) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
          // Counted and skipped, because there is no handle to use or close in this round.
          ++failures[t];
          continue;
        }
        DWORD back = 0, size = 4, type = 0;
        if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4) != ERROR_SUCCESS ||
            RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&back), &size) !=
                ERROR_SUCCESS ||
            back != i) {
          ++failures[t];
        }
        RegCloseKey(key);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST_F(Registry, TestHooksResetAndReloadTheWholeRegistry) {
  // Puts a value in place first, so the missing value after the reset means something.
  ASSERT_EQ(qzr_testing::SetRegistryDword(kProductKey, u"Rebrand", 1), ERROR_SUCCESS);
  ASSERT_TRUE(qzr_testing::ResetRegistry());
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(qzr_testing::GetRegistryValue(kProductKey, u"Rebrand", type, data), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(qzr_testing::ReloadRegistry()) << "with no file named: empty again";
  EXPECT_EQ(qzr_testing::GetRegistryValue(kProductKey, u"Rebrand", type, data), ERROR_FILE_NOT_FOUND);
}

// Registries backed by a REGEDIT4 file in a folder of their own.
class RegistryFile : public Registry {
 protected:
  void SetUp() override {
    // A writable array, as mkdtemp replaces the X characters in place with the name it made.
    char pattern[] = "/tmp/qzr-registry-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_folder = pattern;
    m_file = m_folder + "/machine.reg";
    // The base clears the environment variable, so a test uses the file only after calling UseFile
    // or by passing the path to the helper.
    Registry::SetUp();
  }
  void TearDown() override {
    // The store is cut loose from the file before the folder is deleted underneath it.
    Registry::TearDown();
    ASSERT_EQ(std::system(("rm -rf '" + m_folder + "'").c_str()), 0);
  }

  // Replaces the whole file at once; the temporary stream is closed at the end of the statement,
  // so the text is on hand for the next reader.
  void Write(const std::string& text) { std::ofstream(m_file, std::ios::binary) << text; }
  // Reads the file directly, past the store, so a test sees what was really saved. A missing file
  // gives an empty string.
  std::string Read() const {
    std::ifstream in(m_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void UseFile() {
    ::setenv("QZR_REGISTRY", m_file.c_str(), 1);
    // Needed after the variable is set, since SetUp has already put the store into its state
    // without a file.
    CRegistryStore::Instance().Reload();
  }
  // readdir gives no fixed order, which does no harm while the tests expect one name or none; sort
  // the list before comparing more.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(m_folder.c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(dir);
    }
    return names;
  }

  std::string m_folder;
  std::string m_file;
};

const char kSeed[] =
    "REGEDIT4\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Ostravel\\Korvane\\2.0]\n"
    "\"Rebrand\"=dword:00000001\n"
    "\"ProductName\"=\"Acme\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Acme Cryptographic "
    "Service Provider]\n"
    "\"Provider\"=hex:01,02,03\n";

TEST_F(RegistryFile, SeededFromTheFileOnFirstUse) {
  Write(kSeed);
  const ChildResult child =
      RunHelper({"query", "software\\ostravel\\korvane\\2.0\\", "ProductName"}, {"QZR_REGISTRY=" + m_file});
  EXPECT_EQ(child.exitCode, 0) << child.errors;
  // Type 1 is REG_SZ, and Acme takes 10 bytes: four characters and the terminator, two bytes each.
  EXPECT_EQ(child.output, "type=1 size=10\ntext=Acme\n");
  EXPECT_EQ(child.errors, "") << "a clean file is read silently";
}

TEST_F(RegistryFile, MalformedFileIsReportedOnceAndItsReadablePartUsed) {
  // Both lines fall into the last section of the seed. The first cannot be read; the second shows
  // that parsing goes on after it.
  Write(std::string(kSeed) + "\"Broken\"=dword:xyz\n\"After\"=\"still read\"\n");
  const ChildResult child = RunHelper(
      {"query", "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Acme Cryptographic Service Provider",
       "After"},
      {"QZR_REGISTRY=" + m_file});
  EXPECT_EQ(child.exitCode, 0);
  // The ten characters of "still read" and the terminator make 22 bytes.
  EXPECT_EQ(child.output, "type=1 size=22\ntext=still read\n");
  EXPECT_NE(child.errors.find(m_file), std::string::npos) << child.errors;
  EXPECT_NE(child.errors.find("line 9:"), std::string::npos) << child.errors;
  // The helper queries the value twice, so a report made at each access would show up a second
  // time here.
  const size_t first = child.errors.find("could not be read");
  ASSERT_NE(first, std::string::npos) << child.errors;
  EXPECT_EQ(child.errors.find("could not be read", first + 1), std::string::npos) << "reported once";
}

TEST_F(RegistryFile, MissingFileIsAnEmptyRegistry) {
  const ChildResult child =
      RunHelper({"query", "Software\\Ostravel", "x"}, {"QZR_REGISTRY=" + m_folder + "/none.reg"});
  // The helper's exit code for a failed open. The error printed, 2, is ERROR_FILE_NOT_FOUND: the
  // key is missing, while the missing file itself goes unreported.
  EXPECT_EQ(child.exitCode, 3);
  EXPECT_EQ(child.output, "error=2\n");
  EXPECT_EQ(child.errors, "");
}

TEST_F(RegistryFile, ChangesAreSavedBackKeepingEveryKey) {
  Write(kSeed);
  UseFile();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  SetString(key, u"ProductName", u"Zenith");
  RegCloseKey(key);
  // The handle is not needed; creating the key is itself a change that has to reach the file, even
  // with no value in it.
  RegCloseKey(Create(u"Software\\Ostravel\\New key"));

  // Parsed straight from the disk, so the checks below do not depend on what the store holds in
  // memory.
  const qzr_posix::CRegeditParse saved = qzr_posix::ParseRegedit(Read());
  EXPECT_TRUE(saved.problems.empty());
  ASSERT_NE(saved.tree.FindValue(kProductKey, u"ProductName"), nullptr);
  EXPECT_EQ(*saved.tree.FindValue(kProductKey, u"ProductName"), CRegistryValue::String(u"Zenith"));
  ASSERT_NE(saved.tree.FindValue(kProductKey, u"Rebrand"), nullptr);
  // This section was not touched by the test, so its presence shows that saving writes the whole
  // tree and not just the changed keys.
  EXPECT_NE(saved.tree.FindValue(u"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Acme Cryptographic "
                                 u"Service Provider",
                                 u"Provider"),
            nullptr);
  EXPECT_TRUE(saved.tree.HasKey(u"Software\\Ostravel\\New key"));
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"machine.reg"}) << "no temporary file left behind";

  // Another process sees what this one wrote.
  const ChildResult child = RunHelper({"query", "Software\\Ostravel\\Korvane\\2.0", "ProductName"},
                                      {"QZR_REGISTRY=" + m_file});
  // Zenith has six characters, so with the terminator it takes 14 bytes.
  EXPECT_EQ(child.output, "type=1 size=14\ntext=Zenith\n");
}

TEST_F(RegistryFile, AFileChangedByAnotherWriterIsReadAgain) {
  Write(kSeed);
  UseFile();
  DWORD type = 0;
  std::vector<BYTE> data;
  // Makes sure the store has already read the seed; otherwise the next read could be its first and
  // would prove nothing.
  ASSERT_EQ(qzr_testing::GetRegistryValue(kProductKey, u"ProductName", type, data), ERROR_SUCCESS);
  // Another process (or another copy of the stand-in) replaces the file.
  Write("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Ostravel\\Korvane\\2.0]\n\"ProductName\"=\"Other\"\n");
  // No reload is asked for in between: the store has to notice by itself that the file is
  // different.
  ASSERT_EQ(qzr_testing::GetRegistryValue(kProductKey, u"ProductName", type, data), ERROR_SUCCESS);
  EXPECT_EQ(data, CRegistryValue::String(u"Other").data);
  // Rebrand was in the seed but not in the new text, so the new content replaces the old tree and
  // is not merged into it.
  EXPECT_EQ(qzr_testing::GetRegistryValue(kProductKey, u"Rebrand", type, data), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryFile, StoreUpdatesAreSavedTogether) {
  // The file does not exist yet; the store starts empty and the first saved update creates it.
  UseFile();
  // The callback works on the tree and answers in two ways: changed says whether there is
  // something to save, and the returned status says whether the update counts.
  const LSTATUS status = CRegistryStore::Instance().Update([](CRegistryTree& tree, bool& changed) {
    tree.CreateKey(u"System\\Registration\\Korvane");
    tree.SetValue(u"System\\Registration\\Korvane", u"Image", CRegistryValue::String(u"libqzrcng.so"));
    tree.SetValue(u"System\\Registration\\Korvane", u"Aliases", CRegistryValue::MultiString({u"a", u"b"}));
    changed = true;
    // Written as LSTATUS so that the lambda returns the status type and not the type of the
    // constant.
    return LSTATUS{ERROR_SUCCESS};
  });
  ASSERT_EQ(status, ERROR_SUCCESS);
  const qzr_posix::CRegeditParse saved = qzr_posix::ParseRegedit(Read());
  ASSERT_NE(saved.tree.FindValue(u"System\\Registration\\Korvane", u"Aliases"), nullptr);
  EXPECT_EQ(*saved.tree.FindValue(u"System\\Registration\\Korvane", u"Aliases"),
            CRegistryValue::MultiString({u"a", u"b"}));

  // A change that fails leaves neither the tree nor the file changed.
  const std::string before = Read();
  // Here the tree is altered and changed is set, yet an error is returned; the error must win and
  // the deletion must be undone.
  EXPECT_EQ(CRegistryStore::Instance().Update([](CRegistryTree& tree, bool& changed) {
    tree.DeleteTree(u"System");
    changed = true;
    return LSTATUS{ERROR_ACCESS_DENIED};
  }),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read(), before);
  bool stillThere = false;
  // Asks the store's own tree, because the file comparison above would not show a deletion left in
  // memory.
  CRegistryStore::Instance().Read(
      [&](const CRegistryTree& tree) { stillThere = tree.HasKey(u"System\\Registration\\Korvane"); });
  EXPECT_TRUE(stillThere);
}

TEST_F(RegistryFile, FailedSaveUndoesTheChange) {
  ::setenv("QZR_REGISTRY", (m_folder + "/no such folder/machine.reg").c_str(), 1);
  // The file named lies in a folder that does not exist. Loading treats that as an empty registry,
  // so the trouble appears when the first change is saved.
  CRegistryStore::Instance().Reload();
  HKEY key = nullptr;
  // Any error will do here; the test does not depend on which code a failed save gives.
  EXPECT_NE(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND)
      << "the key was not kept in memory either";
  // The failed save must leave nothing in the existing parent folder, neither a new folder nor a
  // temporary file.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{});
}

}  // namespace
