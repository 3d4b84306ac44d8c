// Default options of the sanitizer runtimes for the test and program
// executables of a sanitizer build. The end-to-end tests run the program in a
// cleaned environment, so the options cannot come from ASAN_OPTIONS and the
// like there; they are built in instead (the variables still override them).
// Every report goes to a file under the build tree as well as failing the
// process with status 66, so that a report from a child process whose exit
// status a test expected to be 1 is still seen: scripts/test fails when any
// file appears in that directory.
//
// Thread-safety: the runtimes call these once, before main.

#ifndef CORVANE_SANITIZER_LOG
#error "CORVANE_SANITIZER_LOG must name the report file prefix"
#endif

#define CORVANE_COMMON_OPTIONS "exitcode=66:log_path=" CORVANE_SANITIZER_LOG

extern "C" {

__attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return CORVANE_COMMON_OPTIONS ":detect_leaks=1:strict_string_checks=1";
}

__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  return CORVANE_COMMON_OPTIONS ":print_stacktrace=1:halt_on_error=1";
}

__attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  return CORVANE_COMMON_OPTIONS;
}

__attribute__((visibility("default"), used)) const char* __tsan_default_options() {
  return CORVANE_COMMON_OPTIONS ":second_deadlock_stack=1";
}

}  // extern "C"
