#include "platform/libgcrypt_setup.h"

#include <gcrypt.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace qzr_gcrypt {
namespace {

// libgcrypt's notes (on Windows: that disk statistics are off, for its entropy gatherer)
// would go to the client's console; warnings and errors still do.
void LogWarningsOnly(void*, int level, const char* format, va_list arguments) {
  if (level == GCRY_LOG_INFO || level == GCRY_LOG_CONT || level == GCRY_LOG_DEBUG) return;
  std::vfprintf(stderr, format, arguments);
}

#if !defined(_WIN32)
// libgcrypt cannot give back what its initialisation allocates: unloaded with the library
// that uses it, that memory would be lost at every unload. It stays loaded for the life of
// the process instead, and a library loaded again finds it initialised. (On Windows it is
// linked into each module that uses it.)
__attribute__((constructor)) void KeepLibgcryptLoaded() {
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&gcry_check_version), &info) == 0 ||
      info.dli_fname == nullptr) {
    return;
  }
  // Another reference to the copy already loaded, never unloaded; it is not closed.
  ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
#endif

}  // namespace

void EnsureLibgcryptReady() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
    gcry_set_log_handler(LogWarningsOnly, nullptr);
    gcry_check_version(nullptr);
    // Secure memory would need privileges a library cannot assume; the buffers that hold
    // secrets wipe themselves instead.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

}  // namespace qzr_gcrypt
