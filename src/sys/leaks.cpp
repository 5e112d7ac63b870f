// Built into the programs on libcups and PAPPL only when they run under AddressSanitizer: both
// libraries keep an allocation or two of their own that they never free, once a run or a job. Those
// are suppressed by the function that makes them; the programs' own leaks are still reported.
// libcups and PAPPL have no frame pointers, so only the slow unwinder sees who called them.
extern "C" const char *__asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

extern "C" const char *__lsan_default_suppressions() {
    return "leak:_ppdCacheCreateWithPPD\n" // libcups 2.4: the presets of a PPD's cache
           "leak:papplMainloop\n";         // PAPPL 1.3: the options of a sub-command
}
