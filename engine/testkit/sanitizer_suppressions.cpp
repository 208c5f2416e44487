// What outside libraries own and the sanitizers cannot judge; the tests and
// the host carry the same list.
//
// Leaks: blocks kept for the life of the process, each freed only at its own
// teardown, which a library sharing the process may not call:
// - libsndfile 1.2 loses its Vorbis header record when an Ogg file fails to
//   open (a few kilobytes per damaged file; the tests open damaged files on purpose);
// - fontconfig: the configuration and patterns it parsed (FcFini);
// - WPE WebKit: its process-wide singletons and the allocator's own blocks;
// - GLib, GObject and GIO: type registrations, quarks and the default main context;
// - libwpe and its fdo backend: the loaded backend and its Wayland display.
//
// Races: WebKit's and GLib's (GObject's, GIO's) threads synchronise through
// their own locks and futexes, built without the thread sanitizer, so their
// calls into malloc, free and the pthread and file functions look
// unsynchronised. No thread of ours touches their memory: every call into
// them is made on the engine's one thread.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:vorbis_info_init\n"
         "leak:libfontconfig.so\n"
         "leak:libWPEWebKit-1.1.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libwpe-1.0.so\n"
         "leak:libWPEBackend-fdo-1.0.so\n";
}

extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  return "called_from_lib:libWPEWebKit-1.1.so.0\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libgio-2.0.so.0\n"
         "called_from_lib:libgobject-2.0.so.0\n"
         "race:libWPEWebKit-1.1.so.0\n"
         "race:libglib-2.0.so.0\n"
         "race:libgio-2.0.so.0\n"
         "race:libgobject-2.0.so.0\n";
}
