// libsndfile 1.2 leaks its Vorbis header record when an Ogg file fails to open
// (a few kilobytes per damaged file); the tests open damaged files on purpose.
// fontconfig 2.14 loses 288 bytes once per process on its first font match.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:vorbis_info_init\n"
         "leak:libfontconfig.so\n";
}
