// texttopr201: the CUPS filter of kanjilp queues. It converts a text job to Shift_JIS and runs
// kanjilp's print loop on it in-process, the printer stream on standard output, no echo.
//
//   texttopr201 job user title copies options [file]
//
// Options: kanjilp-charset=auto|utf-8|shift_jis|cp932|euc-jp|iso-2022-jp (auto: decided from
// the data), and the PPD's PageSize, which sets the form length. Each copy ends at the
// top of a new page. SIGTERM (a cancelled job) ends the print at a line boundary.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

#include <cups/cups.h>
#include <cups/ppd.h>

#include "charset.h"
#include "host/job.h"
#include "sys/sys.h"

namespace {

using namespace kanjilp;

constexpr int DPI = 160;
constexpr int LINE_DOTS = 16;           // one text line is one 16-dot band (line feed 12/120 in)
constexpr int DEFAULT_FORM_DOTS = 1760; // 11 inches of continuous paper
constexpr std::uint8_t FF = 0x0C;

struct Settings {
    Charset charset = Charset::AUTO;
    int form_dots = DEFAULT_FORM_DOTS;
};

struct Options {
    int count = 0;
    cups_option_t *list = nullptr;
    ~Options() { cupsFreeOptions(count, list); }
};

// The PPD's defaults with the job's choices marked on them: the form length and the charset
// the queue was set up with. Nothing when there is no PPD (the filter run by hand).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // libcups's PPD calls, still the way
void read_ppd(const Options &opts, Settings *s, std::string *charset) {
    const char *path = std::getenv("PPD");
    if (!path) return;
    ppd_file_t *ppd = ppdOpenFile(path);
    if (!ppd) {
        std::fprintf(stderr, "DEBUG: cannot read the PPD %s; using 8x11 and auto\n", path);
        return;
    }
    ppdMarkDefaults(ppd);
    cupsMarkOptions(ppd, opts.count, opts.list);
    if (ppd_size_t *size = ppdPageSize(ppd, nullptr))
        if (size->length > 0)
            s->form_dots = static_cast<int>(std::lround(size->length * DPI / 72.0));
    if (ppd_choice_t *c = ppdFindMarkedChoice(ppd, "kanjilp-charset")) *charset = c->choice;
    ppdClose(ppd);
}
#pragma GCC diagnostic pop

// The whole document: CUPS jobs are finite, and the charset is decided on all of it.
std::optional<std::string> read_document(int fd, const char *name) {
    std::string doc;
    char buf[64 * 1024];
    for (;;) {
        long n = read_some(fd, buf, sizeof buf);
        if (n == 0) return doc;
        if (n < 0) {
            message("ERROR", name, std::strerror(int(-n)));
            return std::nullopt;
        }
        doc.append(buf, static_cast<std::size_t>(n));
    }
}

// The only fault a job can meet here: the text is in memory and there is no echo.
void report_printer_fault(int err) {
    message("ERROR", "printer", std::strerror(err));
}

} // namespace

int main(int argc, char **argv) {
    start_host("texttopr201");
    const volatile std::sig_atomic_t *cancel = install_cancel_signals();
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "usage: texttopr201 job-id user title copies options [file]\n");
        return EXIT_USAGE;
    }

    Options opts;
    opts.count = cupsParseOptions(argv[5], 0, &opts.list);
    Settings settings;
    std::string charset = "auto";
    read_ppd(opts, &settings, &charset);
    if (const char *v = cupsGetOption("kanjilp-charset", opts.count, opts.list)) charset = v;
    if (auto cs = charset_named(charset))
        settings.charset = *cs;
    else {
        message("ERROR", "kanjilp-charset=" + charset,
                "unknown charset (auto, utf-8, shift_jis, cp932, euc-jp or iso-2022-jp)");
        return EXIT_FAULT;
    }
    int copies = std::max(1, std::atoi(argv[4]));

    int fd = 0;
    const char *name = "standard input";
    if (argc == 7) {
        name = argv[6];
        fd = open(name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            message("ERROR", name, std::strerror(errno));
            return EXIT_FAULT;
        }
    }
    std::optional<std::string> doc = read_document(fd, name);
    if (fd != 0) close(fd);
    if (!doc) return EXIT_FAULT;
    if (*cancel) return EXIT_OK; // cancelled before anything was printed

    Charset from = settings.charset;
    if (from == Charset::AUTO) {
        CharsetGuess guess;
        guess.feed(*doc);
        bool weak = false;
        from = guess.decide(&weak);
        message("DEBUG", "kanjilp-charset=auto", guess.evidence());
        if (weak)
            message("INFO", "kanjilp-charset=auto",
                    std::string("little to go on, read as ") + charset_name(from) +
                        "; choose the charset if the print is wrong");
    }
    SjisConverter conv(from);
    if (conv.error()) {
        message("ERROR", "iconv", *conv.error());
        return EXIT_FAULT;
    }
    std::string text;
    conv.feed(*doc, text);
    conv.finish(text);
    doc.reset();
    std::fprintf(stderr, "DEBUG: text read as %s, %d-dot forms\n", charset_name(from),
                 settings.form_dots);
    if (std::size_t n = conv.replaced())
        std::fprintf(stderr,
                     "WARNING: %zu character%s printed as geta marks: invalid %s, not in "
                     "Shift_JIS or without a glyph\n",
                     n, n == 1 ? "" : "s", charset_name(from));

    for (int copy = 0; copy < copies && !*cancel; copy++) {
        MemoryText source(text);
        FdPrinter printer(1, "standard output", false);
        JobResult r = run_job(source, nullptr, printer, cancel);
        // After a cancel the backend may be gone; a write that fails then is no news.
        if (!r.faults.empty()) {
            if (*cancel) return EXIT_OK;
            report_printer_fault(r.faults.front().err);
            return EXIT_FAULT;
        }
        // Continuous paper: the form ends where the dots of this copy end, unless they filled
        // it exactly.
        std::uint64_t dots = r.lines * LINE_DOTS;
        if (dots % settings.form_dots != 0) {
            if (int err = write_all(1, &FF, 1)) {
                if (*cancel) return EXIT_OK;
                report_printer_fault(err);
                return EXIT_FAULT;
            }
        }
        std::uint64_t pages = (dots + settings.form_dots - 1) / settings.form_dots;
        for (std::uint64_t p = 1; p <= pages; p++)
            std::fprintf(stderr, "PAGE: %llu 1\n", static_cast<unsigned long long>(p));
        if (r.cancelled) break;
    }
    return EXIT_OK;
}
