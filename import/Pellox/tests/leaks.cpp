// fontconfig keeps caches for the process's life, which LeakSanitizer would report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
