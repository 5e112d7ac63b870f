#include "cupslib.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace kanjilp {

namespace {

// Under AddressSanitizer libcups stays loaded: the leaks of its own that the sanitized programs
// leave out (src/sys/leaks.cpp) are known by its function names, which an unloaded library no
// longer has.
#if defined(__SANITIZE_ADDRESS__)
constexpr int KEEP = RTLD_NODELETE;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int KEEP = RTLD_NODELETE;
#else
constexpr int KEEP = 0;
#endif
#else
constexpr int KEEP = 0;
#endif

} // namespace

CupsLibrary::CupsLibrary(bool unload)
    : handle_(dlopen(NAME, RTLD_NOW | RTLD_LOCAL | (unload ? KEEP : RTLD_NODELETE))) {
    if (!handle_) {
        const char *why = dlerror();
        error_ = why ? why : "cannot be loaded";
        return;
    }
    // Under a limit on the address space (ulimit -v), the room libcups makes its data in at its
    // first calls, unchecked, and would crash without: a megabyte to spare once it is loaded.
    void *room = std::malloc(1 << 20);
    if (!room) {
        error_ = std::strerror(ENOMEM);
        return;
    }
    std::free(room);
    find(parse_options, "cupsParseOptions");
    find(free_options, "cupsFreeOptions");
    find(get_option, "cupsGetOption");
    find(open_ppd, "ppdOpenFile");
    find(last_error, "ppdLastError");
    find(error_string, "ppdErrorString");
    find(page_size, "ppdPageSize");
    find(mark_defaults, "ppdMarkDefaults");
    find(mark_options, "cupsMarkOptions");
    find(find_marked_choice, "ppdFindMarkedChoice");
    find(close_ppd, "ppdClose");
    find(media_for_pwg, "pwgMediaForPWG");
    find(media_for_legacy, "pwgMediaForLegacy");
    find(media_for_ppd, "pwgMediaForPPD");
}

CupsLibrary::~CupsLibrary() {
    if (handle_) dlclose(handle_);
}

template <class F> void CupsLibrary::find(F &f, const char *name) {
    f = reinterpret_cast<F>(dlsym(handle_, name));
    if (!f && error_.empty()) error_ = std::string("no ") + name;
}

} // namespace kanjilp
