// A library for the loading tests; each build carries its own mark.
extern "C" __attribute__((visibility("default"))) int LoadableMark() { return LOADABLE_MARK; }
