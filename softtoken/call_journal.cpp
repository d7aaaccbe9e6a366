#include "softtoken/call_journal.h"

#include <atomic>
#include <cstdio>
#include <type_traits>

namespace qzr::softtoken {

namespace {

// Trivially destroyed, so still usable while the process ends; the file is never closed
// for the same reason, and the system closes it with the process.
std::atomic<std::FILE*> g_journal{nullptr};
static_assert(std::is_trivially_destructible<std::atomic<std::FILE*>>::value, "used at exit");

}  // namespace

bool SetCallJournal(const char* path) {
  std::FILE* file = nullptr;
  if (path && *path) {
    file = std::fopen(path, "a");
    if (!file) return false;
    std::setvbuf(file, nullptr, _IONBF, 0);
  }
  // The file of an earlier journal stays open: a call starting now may still write to it.
  g_journal.store(file);
  return true;
}

void JournalCall(const char* function) {
  std::FILE* file = g_journal.load();
  if (!file) return;
  std::fputs(function, file);
  std::fputc('\n', file);
}

}  // namespace qzr::softtoken
