// A client process of the provider for the process-exit cases of the unload suite: it
// sets up the software token with a call journal, uses the provider through the loader,
// writes "exit" to the journal and ends without freeing anything.
//   unload_client exit-with-open-handles JOURNAL   a key opened and used for a signature
//   unload_client exit-inside-first-use JOURNAL    a thread held inside C_Initialize
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "unload/loaded_provider.h"

namespace {

int Fail(const CLoadedProvider& world) {
  std::fprintf(stderr, "unload_client: %s\n", world.Error().c_str());
  return 1;
}

void WriteExit(const char* journal) {
  std::FILE* file = std::fopen(journal, "a");
  if (!file) return;
  std::fputs("exit\n", file);
  std::fclose(file);
}

bool JournalHas(const char* journal, const char* function) {
  for (const std::string& line : CLoadedProvider::ReadLines(journal)) {
    if (line == function) return true;
  }
  return false;
}

// Never destroyed: the process ends with everything as it is.
CLoadedProvider& World() {
  static CLoadedProvider* world = new CLoadedProvider;
  return *world;
}

int ExitWithOpenHandles(const char* journal) {
  CLoadedProvider& world = World();
  NCRYPT_PROV_HANDLE provider = 0;
  NCRYPT_KEY_HANDLE key = 0;
  if (!world.Load() || !world.OpenProvider(&provider) || !world.OpenKey(provider, &key) ||
      !world.Sign(provider, key)) {
    return Fail(world);
  }
  WriteExit(journal);
  return 0;
}

int ExitInsideFirstUse(const char* journal) {
  CLoadedProvider& world = World();
  NCRYPT_PROV_HANDLE provider = 0;
  if (!world.Load() || !world.OpenProvider(&provider)) return Fail(world);
  // Far longer than the process should take to end.
  world.Control().DelayCall("C_Initialize", 1, 20000);
  std::thread([&world, provider] {
    NCRYPT_KEY_HANDLE key = 0;
    world.OpenKey(provider, &key);
  }).detach();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!JournalHas(journal, "C_Initialize")) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "unload_client: the first use never reached C_Initialize\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  WriteExit(journal);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: unload_client SCENARIO JOURNAL\n");
    return 2;
  }
  const char* journal = argv[2];
  CLoadedProvider& world = World();
  if (!world.PrepareToken() || world.Control().SetCallJournal(journal) != CKR_OK) {
    return Fail(world);
  }
  if (std::strcmp(argv[1], "exit-with-open-handles") == 0) return ExitWithOpenHandles(journal);
  if (std::strcmp(argv[1], "exit-inside-first-use") == 0) return ExitInsideFirstUse(journal);
  std::fprintf(stderr, "unload_client: no scenario %s\n", argv[1]);
  return 2;
}
