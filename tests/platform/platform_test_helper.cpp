// Stand-in calls made from a process of their own, for the platform tests.
//   load NAME        load NAME with LoadLibraryW and print "place=N" from its probe export
//   unprotect TEXT   CredUnprotectA of TEXT; print "clear=..." or "error=N"
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace {

WString Widen(const char* text) {
  WString wide;
  for (const char* c = text; *c; ++c) wide += static_cast<WCHAR>(static_cast<unsigned char>(*c));
  return wide;
}

int Load(const char* name) {
  HMODULE module = LoadLibraryW(Widen(name).c_str());
  if (!module) {
    std::printf("error=%u\n", static_cast<unsigned>(GetLastError()));
    return 3;
  }
  auto place = reinterpret_cast<int (*)()>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "QzrProbePlace")));
  if (!place) {
    std::printf("error=%u\n", static_cast<unsigned>(GetLastError()));
    return 3;
  }
  std::printf("place=%d\n", place());
  FreeLibrary(module);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "load") == 0) return Load(argv[2]);
  std::fprintf(stderr, "usage: platform_test_helper load NAME\n");
  return 2;
}
