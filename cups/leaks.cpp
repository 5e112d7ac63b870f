// Built into the CUPS filters only when they run under AddressSanitizer: libcups 2.4 keeps an
// option array it makes while it builds a PPD's cache (the presets of ColorModel and the like) and
// never frees it. That one is libcups's, made once a job; the filters' own leaks are still
// reported. libcups has no frame pointers, so only the slow unwinder sees who called it.
extern "C" const char *__asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

extern "C" const char *__lsan_default_suppressions() {
    return "leak:_ppdCacheCreateWithPPD\n";
}
