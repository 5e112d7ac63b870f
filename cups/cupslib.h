// libcups for the text filter's settings: loaded while a job's options and PPD are read, and in
// texttopr201 unloaded after, so that the libraries it brings (GnuTLS, Kerberos, p11-kit, systemd
// and some twenty more: 4 MiB of resident pages) are gone while the text is laid out and
// printed. The filter needs nothing else of it; a program linked with libcups gets its own.
#pragma once

#include <string>

#include <cups/cups.h>
#include <cups/ppd.h>

namespace kanjilp {

class CupsLibrary {
  public:
    // unload: unloaded with the last CupsLibrary. Only where no thread but the one that ends
    // the process called it: libcups frees its data for a thread, by its own code, when the
    // thread ends.
    explicit CupsLibrary(bool unload);
    ~CupsLibrary();
    CupsLibrary(const CupsLibrary &) = delete;
    CupsLibrary &operator=(const CupsLibrary &) = delete;

    // Why libcups or one of its calls below could not be had; empty when all are there.
    const std::string &error() const { return error_; }
    static constexpr const char *NAME = "libcups.so.2";

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // libcups's PPD calls, still the way
    decltype(&cupsParseOptions) parse_options = nullptr;
    decltype(&cupsFreeOptions) free_options = nullptr;
    decltype(&cupsGetOption) get_option = nullptr;
    decltype(&ppdOpenFile) open_ppd = nullptr;
    decltype(&ppdLastError) last_error = nullptr;
    decltype(&ppdErrorString) error_string = nullptr;
    decltype(&ppdPageSize) page_size = nullptr;
    decltype(&ppdMarkDefaults) mark_defaults = nullptr;
    decltype(&cupsMarkOptions) mark_options = nullptr;
    decltype(&ppdFindMarkedChoice) find_marked_choice = nullptr;
    decltype(&ppdClose) close_ppd = nullptr;
    decltype(&pwgMediaForPWG) media_for_pwg = nullptr;
    decltype(&pwgMediaForLegacy) media_for_legacy = nullptr;
    decltype(&pwgMediaForPPD) media_for_ppd = nullptr;
#pragma GCC diagnostic pop

  private:
    template <class F> void find(F &f, const char *name);

    void *handle_ = nullptr;
    std::string error_;
};

} // namespace kanjilp
