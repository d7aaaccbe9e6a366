/*
 * Checks loading, lookup, counting and naming of modules against small probe libraries whose
 * exports tell which copy was loaded: place 1 lies beside the executable, place 2 and place 3 on
 * the loader path. Most tests call the functions in this process; those that depend on
 * LD_LIBRARY_PATH run the helper program instead and read its output and exit code. Load counts
 * belong to the process, so a test that loads a module frees it again, or the next test would not
 * start from an unloaded one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>

#include "child_process.h"
#include "platform/posix/modules.h"
#include "platform/utf16.h"
#include "platform/win32.h"

namespace {

WString Wide(const std::string& text) { return qzr_text::Utf8ToUtf16Lenient(text); }

template <typename F>
F Proc(HMODULE module, const char* name) {
  // Goes through a plain function pointer type first, which keeps the compiler from warning about
  // a cast between unlike function types. A missing export comes out as null, so callers test the
  // result before calling it.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

int PlaceOf(HMODULE module) {
  auto place = Proc<int (*)()>(module, "QzrProbePlace");
  // -1 stands for a module without the export; the probes themselves report 1, 2 or 3.
  return place ? place() : -1;
}

std::string FileNameOf(HMODULE module) {
  WCHAR buffer[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(module, buffer, MAX_PATH * 4);
  // Built from the returned length, so a failed call, which returns 0, gives an empty string.
  return qzr_text::Utf16ToUtf8(WString(buffer, length));
}

TEST(ModuleLoading, BareDllNameIsFoundBesideTheExecutable) {
  // The three spellings must lead to one file, libqzrprobe.so: the ending is dropped in either
  // case, or may be absent, and "lib" and ".so" are put around the rest.
  for (const char* name : {"qzrprobe.dll", "qzrprobe.DLL", "qzrprobe"}) {
    SCOPED_TRACE(name);
    HMODULE module = LoadLibraryW(Wide(name).c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_EQ(PlaceOf(module), 1);
    std::string expected = TestFolder() + "/libqzrprobe.so";
    // Module names are reported with backslashes, so the expected path is converted before
    // comparing.
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(FileNameOf(module), expected);
    EXPECT_TRUE(FreeLibrary(module));
  }
}

TEST(ModuleLoading, ExecutableFolderComesBeforeTheLoaderPath) {
  // The dynamic loader reads this variable when a process starts, so setting it here would come
  // too late; the helper gets it in its environment.
  const std::string path = "LD_LIBRARY_PATH=" + TestFolder() + "/loaderpath";
  ChildResult beside = RunHelper({"load", "qzrprobe.dll"}, {path});
  EXPECT_EQ(beside.exitCode, 0);
  EXPECT_EQ(beside.output, "place=1\n");
  // This library exists only in the loader path folder, which shows that the search goes on there
  // when nothing lies beside the executable.
  ChildResult onPath = RunHelper({"load", "qzrpathonly.dll"}, {path});
  EXPECT_EQ(onPath.exitCode, 0);
  EXPECT_EQ(onPath.output, "place=3\n");
  ChildResult nowhere = RunHelper({"load", "qzrpathonly.dll"});
  // The helper exits with 3 when the load fails and prints the last error; 126 is
  // ERROR_MOD_NOT_FOUND.
  EXPECT_EQ(nowhere.exitCode, 3);
  EXPECT_EQ(nowhere.output, "error=126\n");
}

TEST(ModuleLoading, PathsAndSharedObjectNamesArePassedAsTheyAre) {
  const std::string other = TestFolder() + "/loaderpath/libqzrprobe.so";
  std::string backslashed = other;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  for (const std::string& name : {other, backslashed}) {
    SCOPED_TRACE(name);
    HMODULE module = LoadLibraryW(Wide(name).c_str());
    ASSERT_NE(module, nullptr);
    // Place 2 proves that the full path was followed, since a search by name would have found
    // place 1 first.
    EXPECT_EQ(PlaceOf(module), 2);
    EXPECT_TRUE(FreeLibrary(module));
  }
  // A file name ending in .so is not turned into lib*.so; it is searched for as it is.
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"qzrprobe.so"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // A relative path is taken from the working folder and reported as an absolute one.
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(TestFolder().c_str()), 0);
  HMODULE relative = LoadLibraryW(u"loaderpath/libqzrprobe.so");
  // The working folder is restored before the handle is checked, so a failed load does not leave
  // later tests in the wrong folder.
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_NE(relative, nullptr);
  std::string expected = other;
  std::replace(expected.begin(), expected.end(), '/', '\\');
  EXPECT_EQ(FileNameOf(relative), expected);
  EXPECT_TRUE(FreeLibrary(relative));
}

TEST(ModuleLoading, MissingModuleOrExportSetsTheLastError) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"qzrnosuchmodule.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"/nonexistent/libx.so"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  HMODULE module = LoadLibraryW(u"qzrprobe.dll");
  ASSERT_NE(module, nullptr);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "QzrNoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(GetProcAddress(module, nullptr), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(ModuleLoading, LoadsAreCountedAndTheLastFreeUnloads) {
  HMODULE first = LoadLibraryW(u"qzrprobe.dll");
  HMODULE second = LoadLibraryW(u"qzrprobe.dll");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second) << "one module, one handle";
  // The value marks this mapping of the library: it lasts while the module stays loaded and is
  // lost when it is unmapped.
  Proc<void (*)(int)>(first, "QzrProbeSetCounter")(7);

  EXPECT_TRUE(FreeLibrary(first));
  auto counter = Proc<int (*)()>(second, "QzrProbeCounter");
  ASSERT_NE(counter, nullptr) << "still loaded after the first free";
  EXPECT_EQ(counter(), 7);

  // The second free matches the second load and brings the count to zero, so the same handle value
  // is refused from here on.
  EXPECT_TRUE(FreeLibrary(second));
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(second)) << "no loads left on the handle";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetProcAddress(second, "QzrProbeCounter"), nullptr);

  HMODULE again = LoadLibraryW(u"qzrprobe.dll");
  ASSERT_NE(again, nullptr);
  // The counter is a zero-initialised global of the library, so reading 0 instead of 7 shows that
  // the first copy was really unmapped.
  EXPECT_EQ(Proc<int (*)()>(again, "QzrProbeCounter")(), 0) << "a fresh copy was mapped";
  EXPECT_TRUE(FreeLibrary(again));
}

TEST(ModuleLoading, ForeignHandlesAreRefusedWithoutCrashing) {
  // A valid address that no load returned: it has to be recognised as foreign by looking it up,
  // not by trying to use it.
  int notAModule = 0;
  HMODULE forged = reinterpret_cast<HMODULE>(&notAModule);
  EXPECT_FALSE(FreeLibrary(forged));
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_EQ(GetProcAddress(forged, "QzrProbePlace"), nullptr);
  WCHAR buffer[8];
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(forged, buffer, 8), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_FALSE(DisableThreadLibraryCalls(forged));
  EXPECT_FALSE(DisableThreadLibraryCalls(nullptr));
}

TEST(ModuleFileName, NullModuleIsTheExecutableInWindowsForm) {
  char exe[PATH_MAX];
  // readlink does not terminate its result, so the string below is built from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(length, 0);
  std::string expected(exe, static_cast<size_t>(length));
  std::replace(expected.begin(), expected.end(), '/', '\\');
  EXPECT_EQ(FileNameOf(nullptr), expected);
  // Tied to the name of the test program; renaming that target means changing this line.
  EXPECT_EQ(expected.substr(expected.rfind('\\') + 1), "platform_tests");
}

TEST(ModuleFileName, ShortBufferIsTruncatedTerminatedAndReported) {
  WCHAR buffer[6] = {u'x', u'x', u'x', u'x', u'x', u'x'};
  SetLastError(0);
  // On truncation the result equals the given size, 5, which here covers four characters and the
  // terminator in buffer[4].
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(buffer[4], 0);
  EXPECT_EQ(buffer[5], u'x') << "nothing written past the given size";
  EXPECT_EQ(WString(buffer, 4), Wide(FileNameOf(nullptr).substr(0, 4)));
}

TEST(ModuleFileName, ModuleFoundFromAnAddressInsideIt) {
  HMODULE module = LoadLibraryW(u"qzrprobe.dll");
  ASSERT_NE(module, nullptr);
  auto address = Proc<const void* (*)()>(module, "QzrProbeAddress");
  ASSERT_NE(address, nullptr);
  // The probe returns the address of one of its own functions, which must lead back to the handle
  // LoadLibraryW gave.
  EXPECT_EQ(qzr_posix::ModuleContaining(address()), module);
  EXPECT_TRUE(DisableThreadLibraryCalls(module));

  const std::string name = FileNameOf(module);
  EXPECT_EQ(name.substr(name.rfind('\\') + 1), "libqzrprobe.so")
      << "the part after the last backslash is the file name";
  // PlaceOf is compiled into the test program, so its address belongs to the executable.
  EXPECT_EQ(qzr_posix::ModuleContaining(reinterpret_cast<const void*>(&PlaceOf)), nullptr)
      << "the executable's handle is null";
  EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
