// Blocks that libraries under the web view keep for the life of the process,
// each freed only at its own teardown, which a library sharing the process
// may not call; they are not leaks of the web view (lsan.supp lists the same):
// - fontconfig: the configuration and patterns it parsed (FcFini);
// - WPE WebKit: its process-wide singletons and the allocator's own blocks;
// - GLib and GObject: type registrations, quarks and the default main context;
// - libwpe and its fdo backend: the loaded backend and its Wayland display.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libWPEWebKit-1.1.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libwpe-1.0.so\n"
         "leak:libWPEBackend-fdo-1.0.so\n";
}
