// A library that needs a symbol no one defines: it loads only lazily.
extern "C" int kt_symbol_nobody_defines();
extern "C" __attribute__((visibility("default"))) int CallsMissing() { return kt_symbol_nobody_defines(); }
