// A library that is not a plug-in: it exports neither GetType nor InitDLL.
extern "C" __attribute__((visibility("default"))) int SomethingElse() { return 1; }
