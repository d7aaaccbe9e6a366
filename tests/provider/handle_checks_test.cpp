// Handle values that do not lead to a live object of the right kind, given to every
// entry that checks handles.
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "provider_test_support.h"

namespace {

// Turns the provider's entries into lists of named calls that differ only in the handle under
// test, so a test can run each bad handle through each entry and name the pair in its trace. The
// calls copy the key or provider handle but reach table_ through the fixture, so they must not
// outlive it.
class HandleChecks : public ProviderTest {
 protected:
  // Every entry that takes a provider handle, with otherwise valid arguments.
  std::vector<std::pair<const char*, std::function<SECURITY_STATUS(NCRYPT_PROV_HANDLE)>>>
  ProviderEntries(NCRYPT_KEY_HANDLE key) {
    // FreeProvider takes no key and is not in this list; the test that uses the list calls it
    // separately.
    return {
        {"OpenKey",
         [=](NCRYPT_PROV_HANDLE p) {
           NCRYPT_KEY_HANDLE out = 0;
           return table_->OpenKey(p, &out, QZR_W("k"), 0, 0);
         }},
        {"CreatePersistedKey",
         [=](NCRYPT_PROV_HANDLE p) {
           NCRYPT_KEY_HANDLE out = 0;
           return table_->CreatePersistedKey(p, &out, QZR_W("RSA"), QZR_W("k"), 0, 0);
         }},
        {"GetProviderProperty",
         [=](NCRYPT_PROV_HANDLE p) {
           DWORD size = 0;
           return table_->GetProviderProperty(p, QZR_W("Name"), nullptr, 0, &size, 0);
         }},
        {"SetProviderProperty",
         [=](NCRYPT_PROV_HANDLE p) {
           BYTE input[2] = {'a', 0};
           return table_->SetProviderProperty(p, QZR_W("Use Context"), input, 2, 0);
         }},
        {"EnumAlgorithms",
         [=](NCRYPT_PROV_HANDLE p) {
           DWORD count = 0;
           NCryptAlgorithmName* list = nullptr;
           return table_->EnumAlgorithms(p, 0, &count, &list, 0);
         }},
        {"GetKeyProperty",
         [=](NCRYPT_PROV_HANDLE p) {
           DWORD size = 0;
           return table_->GetKeyProperty(p, key, QZR_W("Name"), nullptr, 0, &size, 0);
         }},
        {"SetKeyProperty",
         [=](NCRYPT_PROV_HANDLE p) {
           DWORD length = 1024;
           return table_->SetKeyProperty(p, key, QZR_W("Length"), reinterpret_cast<PBYTE>(&length),
                                         4, 0);
         }},
        {"FinalizeKey", [=](NCRYPT_PROV_HANDLE p) { return table_->FinalizeKey(p, key, 0); }},
        {"Decrypt",
         [=](NCRYPT_PROV_HANDLE p) {
           BYTE data[256] = {};
           DWORD size = 0;
           return table_->Decrypt(p, key, data, sizeof data, nullptr, data, sizeof data, &size, 0);
         }},
        {"ExportKey",
         [=](NCRYPT_PROV_HANDLE p) {
           DWORD size = 0;
           return table_->ExportKey(p, key, 0, QZR_W("PUBLICBLOB"), nullptr, nullptr, 0, &size, 0);
         }},
        {"SignHash",
         [=](NCRYPT_PROV_HANDLE p) {
           BYTE hash[32] = {};
           DWORD size = 0;
           return table_->SignHash(p, key, nullptr, hash, sizeof hash, nullptr, 0, &size, 0);
         }},
        // Last: on a valid handle it would free the key the others use.
        {"FreeKey", [=](NCRYPT_PROV_HANDLE p) { return table_->FreeKey(p, key); }},
    };
  }

  // Every entry that takes a key handle, given a valid provider handle.
  std::vector<std::pair<const char*, std::function<SECURITY_STATUS(NCRYPT_KEY_HANDLE)>>> KeyEntries(
      NCRYPT_PROV_HANDLE provider) {
    return {
        {"GetKeyProperty",
         [=](NCRYPT_KEY_HANDLE k) {
           DWORD size = 0;
           return table_->GetKeyProperty(provider, k, QZR_W("Name"), nullptr, 0, &size, 0);
         }},
        {"SetKeyProperty",
         [=](NCRYPT_KEY_HANDLE k) {
           DWORD length = 1024;
           return table_->SetKeyProperty(provider, k, QZR_W("Length"),
                                         reinterpret_cast<PBYTE>(&length), 4, 0);
         }},
        {"FinalizeKey", [=](NCRYPT_KEY_HANDLE k) { return table_->FinalizeKey(provider, k, 0); }},
        {"Decrypt",
         [=](NCRYPT_KEY_HANDLE k) {
           BYTE data[256] = {};
           DWORD size = 0;
           return table_->Decrypt(provider, k, data, sizeof data, nullptr, data, sizeof data, &size,
                                  0);
         }},
        {"ExportKey",
         [=](NCRYPT_KEY_HANDLE k) {
           DWORD size = 0;
           return table_->ExportKey(provider, k, 0, QZR_W("PUBLICBLOB"), nullptr, nullptr, 0, &size,
                                    0);
         }},
        {"SignHash",
         [=](NCRYPT_KEY_HANDLE k) {
           BYTE hash[32] = {};
           DWORD size = 0;
           return table_->SignHash(provider, k, nullptr, hash, sizeof hash, nullptr, 0, &size, 0);
         }},
        {"FreeKey", [=](NCRYPT_KEY_HANDLE k) { return table_->FreeKey(provider, k); }},
    };
  }
};

// Memory that carries a tag but was never made by the provider.
struct Forgery {
  // The tag sits at offset 0, where HandleValueIsTheTaggedObject finds it in real objects, so a
  // check that looked at the tag alone would accept this memory.
  char tag[4];
  char rest[60];
};

TEST_F(HandleChecks, ProviderHandlesThatLeadNowhere) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  const NCRYPT_KEY_HANDLE key = CreateKey(provider);

  NCRYPT_PROV_HANDLE freed = 0;
  // Opened while the provider and the key above are alive, so its address differs from theirs and
  // stays stale after the free. Freed earlier, it could have been handed out again to one of them
  // and become a live handle.
  ASSERT_EQ(table_->OpenProvider(&freed, QZR_W("freed"), 0), ERROR_SUCCESS);
  ASSERT_EQ(table_->FreeProvider(freed), ERROR_SUCCESS);

  Forgery forged = {{'Q', 'z', '4', 'p'}, {}};
  // The handle near the top ends in FFFD, so only three bytes are left there and a four-byte tag
  // would run past the end of the address space. The key handle leads to a live object, but one of
  // the wrong kind.
  const struct {
    const char* what;
    NCRYPT_PROV_HANDLE handle;
  } cases[] = {
      {"zero", 0},
      {"unreadable address", 0x10},
      {"top of the address space", ~static_cast<NCRYPT_PROV_HANDLE>(0) - 2},
      {"freed provider", freed},
      {"forged tag", reinterpret_cast<NCRYPT_PROV_HANDLE>(&forged)},
      {"key handle", key},
  };
  for (const auto& c : cases) {
    // One live key serves all the cases. The FreeKey at the end of the list has to be refused each
    // time, or the key would be gone for the cases that follow.
    for (const auto& entry : ProviderEntries(key)) {
      SCOPED_TRACE(::testing::Message() << c.what << " given to " << entry.first);
      EXPECT_EQ(entry.second(c.handle), NTE_INVALID_HANDLE);
    }
    SCOPED_TRACE(c.what);
    EXPECT_EQ(table_->FreeProvider(c.handle), NTE_INVALID_HANDLE);
  }
  // The live handles are untouched by all of it.
  DWORD size = 0;
  EXPECT_EQ(table_->GetProviderProperty(provider, QZR_W("Name"), nullptr, 0, &size, 0),
            ERROR_SUCCESS);
  // Succeeds only if none of the six refused FreeKey calls above released the key.
  EXPECT_EQ(table_->FreeKey(provider, key), ERROR_SUCCESS);
  ForgetKey(key);
}

TEST_F(HandleChecks, KeyHandlesThatLeadNowhere) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  const NCRYPT_KEY_HANDLE freed = CreateKey(provider, QZR_W("freed"));
  ASSERT_EQ(table_->FreeKey(provider, freed), ERROR_SUCCESS);
  ForgetKey(freed);

  Forgery forged = {{'Q', 'z', '4', 'k'}, {}};
  // The provider handle is the live one that is also passed as the provider, so here one value is
  // accepted in the first argument and refused in the second.
  const struct {
    const char* what;
    NCRYPT_KEY_HANDLE handle;
  } cases[] = {
      {"zero", 0},
      {"unreadable address", 0x10},
      {"freed key", freed},
      {"forged tag", reinterpret_cast<NCRYPT_KEY_HANDLE>(&forged)},
      {"provider handle", provider},
  };
  for (const auto& c : cases) {
    for (const auto& entry : KeyEntries(provider)) {
      SCOPED_TRACE(::testing::Message() << c.what << " given to " << entry.first);
      EXPECT_EQ(entry.second(c.handle), NTE_INVALID_HANDLE);
    }
  }
}

TEST_F(HandleChecks, HandleValueIsTheTaggedObject) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  const NCRYPT_KEY_HANDLE key = CreateKey(provider);
  // The handle is the object's address and the tag its first four bytes; the length of 4 leaves
  // out the ending zero of the literal. The forgeries above copy this layout, so a change of tag
  // or position has to be made there too.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(provider), "Qz4p", 4), 0);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(key), "Qz4k", 4), 0);
}

// A key does not belong to the provider that made it, but no key entry works without a
// live provider handle, FreeKey included.
TEST_F(HandleChecks, KeysOutliveTheirProviderButNeedALiveOne) {
  NCRYPT_PROV_HANDLE first = 0;
  ASSERT_EQ(table_->OpenProvider(&first, QZR_W("first"), 0), ERROR_SUCCESS);
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(table_->CreatePersistedKey(first, &key, QZR_W("RSA"), QZR_W("k"), 0, 0), ERROR_SUCCESS);
  ASSERT_EQ(table_->FreeProvider(first), ERROR_SUCCESS);
  EXPECT_EQ(table_->FreeProvider(first), NTE_INVALID_HANDLE);
  // The key is still live here; it is the provider handle that is refused.
  EXPECT_EQ(table_->FreeKey(first, key), NTE_INVALID_HANDLE);

  // Opened only after the checks on first: a provider made earlier could have been given the freed
  // address, and the stale handle would then have led to a live object.
  const NCRYPT_PROV_HANDLE second = OpenProvider();
  EXPECT_EQ(table_->FreeKey(second, key), ERROR_SUCCESS);
  EXPECT_EQ(table_->FreeKey(second, key), NTE_INVALID_HANDLE);
}

// Two threads free one handle at the same moment, round after round: the handle is freed
// exactly once, and the other call is told the handle is not valid (not a second delete,
// which the heap or the sanitizers would catch).
class FreeFromTwoThreads : public HandleChecks {
 protected:
  static constexpr int kRounds = 1000;

  // Runs `free` on two threads at once for each handle `make` gives; counts the results.
  void Run(const std::function<ULONG_PTR()>& make,
           const std::function<SECURITY_STATUS(ULONG_PTR)>& free) {
    // The main thread publishes a handle and raises round to start both workers; each stores its
    // status and adds one to finished. The results array needs no lock: each worker writes its own
    // slot before the atomic add, and the main thread reads only once finished is 2.
    std::atomic<int> round{0};
    std::atomic<int> finished{0};
    std::atomic<ULONG_PTR> handle{0};
    SECURITY_STATUS results[2] = {};
    auto worker = [&](int index) {
      for (int r = 1; r <= kRounds; ++r) {
        // Spinning lines the two calls up closely; yielding after a while lets a machine
        // with fewer cores than threads go on.
        for (int spins = 0; round.load() < r; ++spins) {
          if (spins > 10000) std::this_thread::yield();
        }
        results[index] = free(handle.load());
        finished.fetch_add(1);
      }
    };
    std::thread first(worker, 0), second(worker, 1);
    int freedTwice = 0, neither = 0, otherStatus = 0;
    for (int r = 1; r <= kRounds; ++r) {
      // Order matters. The next handle is made only after both frees have returned, since it may
      // reuse the address just freed. The handle and the reset counter must be in place before
      // round is raised: a reset after that could wipe out a worker's count and leave the main
      // thread waiting forever.
      handle = make();
      finished = 0;
      round = r;
      while (finished.load() < 2) std::this_thread::yield();
      // One success and one refusal add up to 2 and count as nothing wrong. One success with some
      // other error gives 1 + 0 and goes to otherStatus; two refusals give 0 + 2 and go to
      // neither.
      const int successes = (results[0] == ERROR_SUCCESS) + (results[1] == ERROR_SUCCESS);
      const int refusals = (results[0] == NTE_INVALID_HANDLE) + (results[1] == NTE_INVALID_HANDLE);
      if (successes == 2) ++freedTwice;
      if (successes == 0) ++neither;
      if (successes + refusals != 2) ++otherStatus;
    }
    // The workers use this function's local variables by reference, so both must end before it
    // returns.
    first.join();
    second.join();
    EXPECT_EQ(freedTwice, 0) << "of " << kRounds << " rounds";
    EXPECT_EQ(neither, 0);
    EXPECT_EQ(otherStatus, 0);
  }
};

TEST_F(FreeFromTwoThreads, FreeKey) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  Run(
      [&] {
        NCRYPT_KEY_HANDLE key = 0;
        // Runs on the main thread, like the checks at the end of Run. A failure here does not stop
        // the rounds, so the workers still get the number of rounds they wait for.
        EXPECT_EQ(table_->CreatePersistedKey(provider, &key, QZR_W("RSA"), QZR_W("k"), 0, 0),
                  ERROR_SUCCESS);
        return key;
      },
      [&](ULONG_PTR key) { return table_->FreeKey(provider, key); });
}

TEST_F(FreeFromTwoThreads, FreeProvider) {
  // Here the contested handle is the provider itself, so each round opens a new one, while the
  // FreeKey test keeps one provider alive throughout.
  Run(
      [&] {
        NCRYPT_PROV_HANDLE provider = 0;
        EXPECT_EQ(table_->OpenProvider(&provider, QZR_W("p"), 0), ERROR_SUCCESS);
        return provider;
      },
      [&](ULONG_PTR provider) { return table_->FreeProvider(provider); });
}

}  // namespace
