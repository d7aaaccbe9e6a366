// How the test programs of the sanitizer builds report: the first report ends the
// program with a failing status, and leaks are looked for at exit. The *_OPTIONS
// variables of the environment still override these. Linked into those programs only.
#define QZR_SANITIZER_DEFAULTS extern "C" __attribute__((visibility("default"), used)) const char*

// intercept_tls_get_addr=0: the runtime's bookkeeping of dynamic TLS blocks (the
// libraries the programs load, each with thread-local storage) now and then hands the
// leak check at exit bounds it cannot read, and the check dies in its tracer
// ("Tracer caught signal 11") instead of reporting.
QZR_SANITIZER_DEFAULTS __asan_default_options() {
  return "detect_leaks=1:halt_on_error=1:strict_string_checks=1:"
         "detect_stack_use_after_return=1:check_initialization_order=1:intercept_tls_get_addr=0";
}

QZR_SANITIZER_DEFAULTS __lsan_default_options() { return "report_objects=1"; }

QZR_SANITIZER_DEFAULTS __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

QZR_SANITIZER_DEFAULTS __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1";
}
