// Linked into every test of the ThreadSanitizer build. The web library
// behind the status page comes from Debian without the sanitizer's
// instrumentation: the fast path of its function-local statics and its
// own atomics are invisible, so reads of what one of its threads built
// look like races. Only accesses made from inside that library are left
// out; every access of the server's own code is still checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n";
}
