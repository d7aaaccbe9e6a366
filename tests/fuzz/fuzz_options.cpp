// How the fuzz targets' sanitizers run. The runtime is a shared library here, and libFuzzer
// puts the C++ library before it in the program's list; nothing there replaces an
// allocation function, so the order check is off. Leaks are looked for after each input.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "verify_asan_link_order=0:detect_leaks=1:strict_string_checks=1:"
         "check_initialization_order=1";
}

extern "C" __attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}
