// Stand-in calls made from a process of their own, for the platform tests.
//   load NAME        load NAME with LoadLibraryW and print "place=N" from its probe export
//   query KEY NAME   read the value twice from the registry (seeded from QZR_REGISTRY);
//                    print "type=T size=S" and, for texts, "text=..."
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

int Query(const char* path, const char* name) {
  HKEY key;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, Widen(path).c_str(), 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) {
    std::printf("error=%d\n", static_cast<int>(status));
    return 3;
  }
  // Twice, so a test can see that a malformed file is reported once only.
  for (int round = 0; round < 2; ++round) {
    DWORD type = 0, size = 0;
    status = RegQueryValueExW(key, Widen(name).c_str(), nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) {
      std::printf("error=%d\n", static_cast<int>(status));
      RegCloseKey(key);
      return 3;
    }
    std::vector<BYTE> data(size);
    RegQueryValueExW(key, Widen(name).c_str(), nullptr, &type, data.data(), &size);
    if (round == 1) continue;
    std::printf("type=%u size=%u\n", static_cast<unsigned>(type), static_cast<unsigned>(size));
    if (type == REG_SZ) {
      std::string text;
      for (size_t i = 0; i + 1 < size && data[i]; i += 2) text += static_cast<char>(data[i]);
      std::printf("text=%s\n", text.c_str());
    }
  }
  RegCloseKey(key);
  return 0;
}

int Unprotect(const char* text) {
  std::vector<char> input(text, text + std::strlen(text) + 1);
  DWORD count = 0;
  CredUnprotectA(TRUE, input.data(), static_cast<DWORD>(input.size()), nullptr, &count);
  std::vector<char> clear(count + 1);
  if (!CredUnprotectA(TRUE, input.data(), static_cast<DWORD>(input.size()), clear.data(), &count)) {
    std::printf("error=%u\n", static_cast<unsigned>(GetLastError()));
    return 4;
  }
  std::printf("clear=%.*s\n", static_cast<int>(count), clear.data());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "load") == 0) return Load(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "query") == 0) return Query(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "unprotect") == 0) return Unprotect(argv[2]);
  std::fprintf(stderr, "usage: platform_test_helper load NAME | query KEY NAME | unprotect TEXT\n");
  return 2;
}
