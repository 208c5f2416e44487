// fontconfig keeps the configuration and patterns it parsed for the life of
// the process and frees them only in FcFini, which a library sharing the
// process may not call: those blocks are not leaks of the web view.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
