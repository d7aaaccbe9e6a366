// The provider loaded and unloaded by the system's loader, as a CNG client does it, with
// the slot monitor running, inside slow module calls, over a module whose C_Finalize
// waits for a thread of its own, and in processes that end with the provider in use.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/posix/testing.h"
#include "tools/tool_process.h"
#include "unload/loaded_provider.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits, within a bound that only a hang exceeds, until `done()`.
bool WaitUntil(const std::function<bool()>& done) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  size_t count = 0;
  for (const std::string& l : lines) count += l == line ? 1 : 0;
  return count;
}

// A folder of its own below the temporary folder, removed with the object.
class CScratch {
 public:
  CScratch() {
    m_path = std::filesystem::temp_directory_path() /
             ("qzr-unload-" + std::to_string(Clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(m_path);
  }
  ~CScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  std::string File(const std::string& name) const { return (m_path / name).string(); }
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

class Unload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The provider library has a registry stand-in of its own on Linux; both read this file.
    SetTestEnvironment("QZR_REGISTRY", scratch_.File("registry.reg"));
    qzr_testing::ReloadRegistry();
    ASSERT_TRUE(world_.PrepareToken()) << world_.Error();
  }
  void TearDown() override {
    SetTestEnvironment("QZR_REGISTRY", "");
    qzr_testing::ReloadRegistry();
  }

  // A provider handle with a key opened and freed: the token layer runs, its monitor too.
  NCRYPT_PROV_HANDLE ProviderAfterAKey() {
    NCRYPT_PROV_HANDLE provider = 0;
    NCRYPT_KEY_HANDLE key = 0;
    EXPECT_TRUE(world_.Load() && world_.OpenProvider(&provider) && world_.OpenKey(provider, &key))
        << world_.Error();
    if (key) world_.Table()->FreeKey(provider, key);
    return provider;
  }

  CScratch scratch_;
  CLoadedProvider world_;
};

TEST_F(Unload, AfterAKeyTheLastHandleAndTheLibraryGoQuicklyAndAllTheWay) {
  const NCRYPT_PROV_HANDLE provider = ProviderAfterAKey();
  ASSERT_NE(provider, 0u);
  world_.Control().ClearLog();
  Clock::time_point start = Clock::now();
  ASSERT_EQ(world_.Table()->FreeProvider(provider), ERROR_SUCCESS);
  const double freeProvider = MillisecondsSince(start);
  start = Clock::now();
  world_.Unload();
  const double freeLibrary = MillisecondsSince(start);
  std::printf("FreeProvider (token layer teardown) %.2f ms, FreeLibrary %.2f ms\n", freeProvider,
              freeLibrary);
  EXPECT_FALSE(world_.IsLoaded()) << "nothing keeps the provider library loaded";
  // The teardown ran at the last handle, in order, and finished.
  const std::vector<std::string> calls = world_.LoggedCalls();
  ASSERT_TRUE(Contains(calls, "C_Finalize"));
  EXPECT_EQ(calls.back(), "C_Finalize");
  EXPECT_TRUE(Contains(calls, "C_CloseSession"));
}

// The token layer's teardown runs where no loader lock is held: threads of the host come
// and go while it is held up inside the module.
TEST_F(Unload, ThreadsStartAndEndWhileTheTeardownIsInsideTheModule) {
  const NCRYPT_PROV_HANDLE provider = ProviderAfterAKey();
  ASSERT_NE(provider, 0u);
  ASSERT_EQ(world_.Control().DelayCall("C_Finalize", 1, 1500), CKR_OK);
  std::atomic<bool> unloading{false}, done{false};
  std::atomic<int> madeDuring{0};
  std::thread churn([&] {
    while (!done) {
      const bool during = unloading;
      std::thread([] {}).join();
      if (during && unloading) ++madeDuring;
    }
  });
  unloading = true;
  EXPECT_EQ(world_.Table()->FreeProvider(provider), ERROR_SUCCESS);
  world_.Unload();
  unloading = false;
  done = true;
  churn.join();
  EXPECT_GT(madeDuring.load(), 0) << "no thread could start and end during the unload";
  EXPECT_FALSE(world_.IsLoaded());
}

struct SlowPollCase {
  const char* name;
  CK_ULONG delay;  // of every C_WaitForSlotEvent, in milliseconds
  bool outlastsTheStopWait;
};

class UnloadInsideASlowPoll : public Unload,
                              public ::testing::WithParamInterface<SlowPollCase> {};

// The monitor is inside C_WaitForSlotEvent when the last handle goes and the library is
// unloaded. Whether the call returns before the teardown stops waiting or after it, its
// return finds everything it uses alive (a sanitizer build reports any use of freed
// memory), and the process goes on. A monitor that outlasts the wait leaves the token
// layer whole and the module initialised; the next client that opens a key finishes it
// and finds its key.
TEST_P(UnloadInsideASlowPoll, TheCallReturnsIntoLiveMemory) {
  const SlowPollCase& c = GetParam();
  const std::string journal = scratch_.File("journal.txt");
  ASSERT_EQ(world_.Control().SetCallJournal(journal.c_str()), CKR_OK);
  ASSERT_EQ(world_.Control().DelayCall("C_WaitForSlotEvent", 0, c.delay), CKR_OK);
  const NCRYPT_PROV_HANDLE provider = ProviderAfterAKey();
  ASSERT_NE(provider, 0u);
  ASSERT_TRUE(WaitUntil([&] {
    return Contains(CLoadedProvider::ReadLines(journal), "C_WaitForSlotEvent");
  })) << "the monitor never polled";
  world_.Control().ClearLog();

  EXPECT_EQ(world_.Table()->FreeProvider(provider), ERROR_SUCCESS);
  world_.Unload();
  ASSERT_TRUE(WaitUntil([&] { return Contains(world_.LoggedCalls(), "C_WaitForSlotEvent"); }))
      << "the delayed call never returned";
  world_.Control().SetCallJournal(nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the monitor's own end
  const std::vector<std::string> calls = world_.LoggedCalls();
  EXPECT_EQ(Count(calls, "C_WaitForSlotEvent"), 1u) << "the monitor stopped after that call";
  if (!c.outlastsTheStopWait) {
    EXPECT_TRUE(Contains(calls, "C_Finalize"));
    EXPECT_FALSE(world_.IsLoaded());
    return;
  }
  EXPECT_FALSE(Contains(calls, "C_Finalize")) << "a module still in use is not finalized";
  EXPECT_TRUE(world_.IsLoaded()) << "a module still in use keeps the provider mapped";

  ASSERT_EQ(world_.Control().ClearFailures(), CKR_OK);
  world_.Control().ClearLog();
  NCRYPT_PROV_HANDLE again = 0;
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_TRUE(world_.Load() && world_.OpenProvider(&again) && world_.OpenKey(again, &key))
      << world_.Error();
  const std::vector<std::string> reopened = world_.LoggedCalls();
  ASSERT_TRUE(Contains(reopened, "C_Finalize") && Contains(reopened, "C_Initialize"));
  world_.Table()->FreeKey(again, key);
  world_.Table()->FreeProvider(again);
  world_.Unload();
  EXPECT_FALSE(world_.IsLoaded());
}

INSTANTIATE_TEST_SUITE_P(Delays, UnloadInsideASlowPoll,
                         ::testing::Values(SlowPollCase{"ReturnsWithinTheStopWait", 1000, false},
                                           SlowPollCase{"OutlastsTheStopWait", 3500, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A module whose C_Finalize waits for a thread of its own: that thread can end, since
// nothing of the teardown runs under the loader lock.
TEST_F(Unload, AModuleWhoseFinalizeJoinsItsThreadIsFinalized) {
  ASSERT_EQ(world_.Control().SetFinalizeJoinsThread(CK_TRUE), CKR_OK);
  const NCRYPT_PROV_HANDLE provider = ProviderAfterAKey();
  ASSERT_NE(provider, 0u);
  EXPECT_EQ(world_.Table()->FreeProvider(provider), ERROR_SUCCESS);
  world_.Unload();
  EXPECT_TRUE(Contains(world_.LoggedCalls(), "C_Finalize"));
  EXPECT_FALSE(world_.IsLoaded());
}

// A client that unloads the library with a handle still open: the token layer keeps the
// library loaded, with its module initialised and its keys found (calling it takes a new
// load, as ever); the last handle, freed later, takes both, also with a module whose
// C_Finalize waits for its own thread.
TEST_F(Unload, AnUnloadWithAHandleOpenLeavesTheTokenLayerToTheLastHandle) {
  ASSERT_EQ(world_.Control().SetFinalizeJoinsThread(CK_TRUE), CKR_OK);
  const NCRYPT_PROV_HANDLE provider = ProviderAfterAKey();
  ASSERT_NE(provider, 0u);
  world_.Control().ClearLog();
  world_.Unload();
  EXPECT_TRUE(world_.IsLoaded());
  EXPECT_FALSE(Contains(world_.LoggedCalls(), "C_Finalize"));

  ASSERT_TRUE(world_.Load()) << world_.Error();
  NCRYPT_KEY_HANDLE key = 0;
  EXPECT_TRUE(world_.OpenKey(provider, &key)) << world_.Error();
  EXPECT_FALSE(Contains(world_.LoggedCalls(), "C_Initialize")) << "the token layer stayed";
  EXPECT_EQ(world_.Table()->FreeKey(provider, key), ERROR_SUCCESS);
  EXPECT_EQ(world_.Table()->FreeProvider(provider), ERROR_SUCCESS);
  EXPECT_TRUE(Contains(world_.LoggedCalls(), "C_Finalize"));
  world_.Unload();
  EXPECT_FALSE(world_.IsLoaded());
}

// Two provider handles that overlap share one token layer: the module is initialised
// once, and a key opened through the second is found without a second load.
TEST_F(Unload, OverlappingProviderHandlesShareOneTokenLayer) {
  const NCRYPT_PROV_HANDLE first = ProviderAfterAKey();
  ASSERT_NE(first, 0u);
  NCRYPT_PROV_HANDLE second = 0;
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_TRUE(world_.OpenProvider(&second));
  EXPECT_EQ(world_.Table()->FreeProvider(first), ERROR_SUCCESS);
  ASSERT_TRUE(world_.OpenKey(second, &key)) << world_.Error();
  world_.Table()->FreeKey(second, key);
  world_.Table()->FreeProvider(second);
  const std::vector<std::string> calls = world_.LoggedCalls();
  EXPECT_EQ(Count(calls, "C_Initialize"), 1u);
  EXPECT_EQ(Count(calls, "C_Finalize"), 1u);
  world_.Unload();
}

// --- the maker's module named bare

struct PlantCase {
  const char* name;
  bool besideTheProvider;
};

class BareModuleName : public Unload, public ::testing::WithParamInterface<PlantCase> {
 protected:
  void TearDown() override {
    std::filesystem::current_path(buildFolder_);
    Unload::TearDown();
  }

  const std::filesystem::path buildFolder_ = std::filesystem::current_path();
  CScratch workingFolder_;
};

std::string ModuleFile(const std::string& base) {
#if defined(_WIN32)
  return base + ".dll";
#else
  return "lib" + base + ".so";
#endif
}

std::filesystem::path TokenFile() {
  return std::filesystem::path(BuildFolder()) / ModuleFile("qzrpkcs1");
}

// A copy of the token named "qzrplant.dll" in the configuration. Beside the test program
// and in the current folder it is never loaded; beside the provider it is.
TEST_P(BareModuleName, IsLoadedOnlyFromTheProvidersFolder) {
  const PlantCase& c = GetParam();
  ASSERT_TRUE(world_.PrepareToken(QZR_W("qzrplant.dll"))) << world_.Error();
  const std::filesystem::path program = std::filesystem::path(BuildFolder()) / "tests";
  std::vector<std::filesystem::path> planted;
  WString providerPath;
  CScratch providerFolder;
  if (c.besideTheProvider) {
    const std::filesystem::path copy = providerFolder.Path() / ModuleFile("qzrcng");
    std::filesystem::copy_file(std::string(QZR_PROVIDER_LIBRARY), copy);
    planted.push_back(providerFolder.Path() / ModuleFile("qzrplant"));
    const std::string text = copy.string();
    providerPath.assign(text.begin(), text.end());
  } else {
    // The suites run in the build folder, the provider's own: this case runs elsewhere.
    std::filesystem::current_path(workingFolder_.Path());
    planted.push_back(program / ModuleFile("qzrplant"));
    planted.push_back(workingFolder_.Path() / ModuleFile("qzrplant"));
  }
  for (const auto& file : planted) {
    std::filesystem::copy_file(TokenFile(), file, std::filesystem::copy_options::overwrite_existing);
  }
  NCRYPT_PROV_HANDLE provider = 0;
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_TRUE(world_.Load(providerPath) && world_.OpenProvider(&provider)) << world_.Error();
  // The planted copy is a token of its own, with no slots: the key is never found.
  EXPECT_EQ(world_.Table()->OpenKey(provider, &key, QZR_W("key"), 0, 0),
            static_cast<SECURITY_STATUS>(NTE_BAD_KEYSET));
  bool loaded = false;
  for (const auto& file : planted) {
    const std::string text = file.string();
    loaded |= GetModuleHandleW(WString(text.begin(), text.end()).c_str()) != nullptr;
  }
  EXPECT_EQ(loaded, c.besideTheProvider);
  world_.Table()->FreeProvider(provider);
  world_.Unload();
  EXPECT_FALSE(world_.IsLoaded());
  std::error_code ignored;
  for (const auto& file : planted) std::filesystem::remove(file, ignored);
}

INSTANTIATE_TEST_SUITE_P(Places, BareModuleName,
                         ::testing::Values(PlantCase{"BesideTheProgramAndInTheCurrentFolder", false},
                                           PlantCase{"BesideTheProvider", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- processes that end with the provider in use (tests/unload/unload_client.cpp)

class ProcessExit : public Unload {
 protected:
  ToolRun RunClient(const std::string& scenario, const std::string& journal) {
    // The client ends with threads running on purpose, one of them inside the software
    // token, whose statics the exit destroys under it: under ThreadSanitizer neither the
    // running threads nor the token's own race at exit are what these cases look at.
    const std::string suppressions = scratch_.File("tsan.supp");
    std::FILE* file = std::fopen(suppressions.c_str(), "w");
    if (file) {
      std::fputs("race:softtoken/\n", file);
      std::fclose(file);
    }
    return RunProcess(BuiltProgram("tests/unload_client"), {scenario, journal},
                      {"TSAN_OPTIONS=report_thread_leaks=0:suppressions=" + suppressions},
                      scratch_.Path().string());
  }

  // What the token was called with after the client wrote its "exit" line, but the
  // monitor's polls: on Linux other threads run on while the process ends.
  static std::vector<std::string> CallsAfterExit(const std::vector<std::string>& journal) {
    std::vector<std::string> after;
    bool exiting = false;
    for (const std::string& line : journal) {
      if (exiting && line != "C_WaitForSlotEvent") after.push_back(line);
      exiting |= line == "exit";
    }
    return after;
  }
};

TEST_F(ProcessExit, WithHandlesOpenNothingIsCalledInTheModule) {
  const std::string journal = scratch_.File("journal.txt");
  const ToolRun run = RunClient("exit-with-open-handles", journal);
  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
  const std::vector<std::string> lines = CLoadedProvider::ReadLines(journal);
  ASSERT_TRUE(Contains(lines, "exit"));
  ASSERT_TRUE(Contains(lines, "C_Sign")) << "the session was logged in";
  EXPECT_EQ(CallsAfterExit(lines), std::vector<std::string>{});
}

TEST_F(ProcessExit, EndsWhileAClientThreadIsInsideTheFirstUse) {
  const std::string journal = scratch_.File("journal.txt");
  const ToolRun run = RunClient("exit-inside-first-use", journal);
  ASSERT_FALSE(run.timedOut) << "the process did not end";
  EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
  const std::vector<std::string> lines = CLoadedProvider::ReadLines(journal);
  ASSERT_TRUE(Contains(lines, "exit"));
  // The exit waited for nothing: the first use never got past its C_Initialize.
  EXPECT_EQ(CallsAfterExit(lines), std::vector<std::string>{});
}

}  // namespace
