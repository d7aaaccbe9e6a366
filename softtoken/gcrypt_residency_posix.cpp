// libgcrypt cannot give back what its initialisation allocates, and on Linux nothing but
// this module may hold it: unloaded together with the module, that memory would be lost
// at every unload. libgcrypt stays loaded for the life of the process instead, and the
// module loaded again finds it initialised. (On Windows it is linked into the module.)
#include <dlfcn.h>
#include <gcrypt.h>

namespace {

__attribute__((constructor)) void KeepLibgcryptLoaded() {
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&gcry_check_version), &info) == 0 ||
      info.dli_fname == nullptr) {
    return;
  }
  // Another reference to the copy already loaded, never unloaded; it is not closed.
  ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace
