// texttopr201: the CUPS filter of kanjilp queues. It lays out a text job on the pages of the
// queue's paper and prints every character with kanjilp's glyphs, the printer stream on standard
// output.
//
//   texttopr201 job user title copies options [file]
//
// The steps, each a function below: the options, the text read (once to decide what it is), the
// charset converted, the layout, the copies printed. The options are in texttopr201(8).
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "charset.h"
#include "copies.h"
#include "decode.h"
#include "input.h"
#include "layout.h"
#include "printout.h"
#include "settings.h"
#include "spool.h"
#include "sys/sys.h"

namespace {

using namespace kanjilp;

// The text is read in pieces this long. Buffers and converters live on the heap: with memory
// exhausted an allocation fails cleanly (out_of_memory), where a stack that cannot grow would be
// a crash.
constexpr std::size_t PIECE = 64 * 1024;

// What the first reading of the text found out.
struct TextFacts {
    Charset charset = Charset::AUTO;
    bool has_cr = false, has_lf = false;
};

std::string plural(std::uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the geta marks of a job stand for, by reason, the first characters without a glyph
// named; empty when there are none.
std::string geta_warning(const Layout &layout, Charset from) {
    std::uint64_t bad = layout.unreadable(), none = layout.without_glyph();
    if (!bad && !none) return {};
    std::string w = plural(bad + none, "character", "characters") + " printed as geta marks:";
    if (bad) w += " " + std::to_string(bad) + " not readable as " + charset_name(from);
    if (bad && none) w += ",";
    if (none) {
        w += " " + std::to_string(none) + " without a glyph in any font (";
        const std::vector<char32_t> &first = layout.first_without_glyph();
        for (std::size_t i = 0; i < first.size(); i++) {
            char u[16];
            std::snprintf(u, sizeof u, "%sU+%04X", i ? " " : "", static_cast<unsigned>(first[i]));
            w += u;
        }
        w += none > first.size() ? " ...)" : ")";
    }
    return w;
}

// The first pass over the text: the charset decided, where the job leaves it to the data, and
// whether the lines end in CR alone (all of the job's charsets keep CR and LF as they are).
std::optional<TextFacts> read_text(JobText &text, Charset named) {
    TextFacts facts;
    std::unique_ptr<CharsetGuess> guess;
    if (named == Charset::AUTO) guess = std::make_unique<CharsetGuess>();
    std::vector<char> buf(PIECE);
    for (;;) {
        long n = text.read(buf.data(), buf.size());
        if (n < 0) {
            message("ERROR", text.fault_object(), std::strerror(static_cast<int>(-n)));
            return std::nullopt;
        }
        if (n == 0) break;
        std::string_view piece(buf.data(), static_cast<std::size_t>(n));
        if (guess) guess->feed(piece);
        facts.has_cr = facts.has_cr || piece.find('\r') != piece.npos;
        facts.has_lf = facts.has_lf || piece.find('\n') != piece.npos;
    }
    facts.charset = named;
    if (guess) {
        bool weak = false;
        facts.charset = guess->decide(&weak);
        message("DEBUG", "kanjilp-charset=auto", guess->evidence());
        if (weak)
            message("INFO", "kanjilp-charset=auto",
                    std::string("little to go on, read as ") + charset_name(facts.charset) +
                        "; choose the charset if the print is wrong");
    }
    return facts;
}

// The job's time as the system's locale writes a date and time.
std::vector<TextChar> job_date(std::time_t when, bool ambiguous_wide) {
    std::setlocale(LC_TIME, "");
    std::setlocale(LC_CTYPE, "");
    char date[256] = "";
    std::strftime(date, sizeof date, "%c", std::localtime(&when));
    std::string codeset = nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, "C");
    Charset from = Charset::UTF8; // ASCII as well
    if (codeset == "EUC-JP") from = Charset::EUC_JP;
    if (codeset == "SHIFT_JIS") from = Charset::SHIFT_JIS;
    return decode_text(date, from, ambiguous_wide);
}

// One document printed: its text converted, laid out and delivered as the plan says.
class DocumentRun {
  public:
    DocumentRun(const JobSettings &s, const Placement &at, PrinterSink &printer,
                const volatile std::sig_atomic_t *cancel)
        : s_(s), at_(at), printer_(printer), cancel_(cancel) {}

    // The exit status; every fault is one ERROR line, a cancel is no fault.
    int print(const char *path, const CopyPlan &plan) {
        JobText text(path);
        if (int err = text.open()) {
            if (*cancel_) return EXIT_OK;
            message("ERROR", text.fault_object(), std::strerror(err));
            return EXIT_FAULT;
        }
        std::optional<TextFacts> facts = read_text(text, s_.charset);
        if (!facts) return *cancel_ ? EXIT_OK : EXIT_FAULT;
        if (*cancel_) return EXIT_OK;
        auto decoder = std::make_unique<TextDecoder>(facts->charset, s_.ambiguous_wide);
        TextDecoder &conv = *decoder;
        if (conv.error()) {
            message("ERROR", "iconv", *conv.error());
            return EXIT_FAULT;
        }
        if (int err = text.rewind()) {
            message("ERROR", text.fault_object(), std::strerror(err));
            return EXIT_FAULT;
        }
        LayoutSettings ls = at_.layout;
        ls.cr_ends_lines = facts->has_cr && !facts->has_lf;
        if (ls.header) {
            ls.title = decode_text(s_.title, Charset::UTF8, s_.ambiguous_wide);
            ls.date = job_date(s_.time, s_.ambiguous_wide);
        }
        std::fprintf(stderr, "DEBUG: text read as %s, %s paper: %d columns, %d lines a page%s\n",
                     charset_name(facts->charset), s_.paper.name.c_str(), ls.columns, ls.lines,
                     ls.cr_ends_lines ? "; every CR ends a line" : "");

        PageSpool spool;
        PrintRun *run = nullptr;
        Printout printout(at_.page, printer_, cancel_,
                          [&run](std::uint64_t page) { run->delivered(page); });
        PrintRun print_run(s_.pages, plan, printout, spool);
        run = &print_run;
        Layout layout(ls, print_run);

        std::vector<char> buf(PIECE);
        std::vector<TextChar> chars;
        bool ended = false;
        while (!printout.stopped() && !spool.error()) {
            long n = text.read(buf.data(), buf.size());
            if (n < 0) { // what was printed is delivered, then the fault told
                printout.stop();
                message("ERROR", text.fault_object(), std::strerror(static_cast<int>(-n)));
                return EXIT_FAULT;
            }
            if (*cancel_) break;
            if (n == 0) {
                conv.finish(chars);
                ended = true;
            } else {
                conv.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)), chars);
            }
            layout.feed(chars);
            chars.clear();
            if (ended) break;
        }
        if (ended && !printout.stopped() && !spool.error()) {
            layout.finish();
            print_run.finish();
        }
        printout.stop(); // a cancel ends the page being printed
        warn(text, layout, facts->charset);
        if (printout.error() && !*cancel_) {
            message("ERROR", "printer", std::strerror(printout.error()));
            return EXIT_FAULT;
        }
        if (spool.error() && !*cancel_) {
            message("ERROR", spool.what(), std::strerror(spool.error()));
            return EXIT_FAULT;
        }
        return EXIT_OK;
    }

  private:
    void warn(const JobText &text, const Layout &layout, Charset from) {
        if (std::string w = geta_warning(layout, from); !w.empty())
            std::fprintf(stderr, "WARNING: %s\n", w.c_str());
        if (layout.cut())
            message("WARNING", "wrap=false",
                    plural(layout.cut(), "character", "characters") +
                        " past the right edge of the paper cut off");
        if (layout.eof_marks())
            message("WARNING", text.name(),
                    plural(layout.eof_marks(), "1Ah byte", "1Ah bytes") +
                        " (MS-DOS end-of-file marks) inside the text dropped");
    }

    const JobSettings &s_;
    const Placement &at_;
    PrinterSink &printer_;
    const volatile std::sig_atomic_t *cancel_;
};

// The copies of the job's documents. cupsd runs the filter once for each document of a job, each
// time with the job's number of copies, and sends what the runs print to the printer one after
// the other. Collated copies of a job of several documents are the whole set again and again, so
// then each run prints its document once and the run for the last document prints the further
// sets, reading the earlier documents from cupsd's spool.
int print_job(const JobSettings &s, const Placement &at, const char *job_id, const char *path,
              const volatile std::sig_atomic_t *cancel) {
    FdPrinter printer(1, "standard output", FdPrinter::BORROWED);
    DocumentRun run(s, at, printer, cancel);
    CopyPlan plan = s.copies;
    std::vector<std::string> docs;
    if (plan.copies > 1 && plan.collate) docs = job_documents(job_id, path);
    if (docs.empty()) return run.print(path, plan);

    message("DEBUG", path,
            "one of " + std::to_string(docs.size()) +
                " documents: printed once here, the further sets after the last");
    int sets = plan.copies;
    plan.copies = 1;
    if (int status = run.print(path, plan); status != EXIT_OK || *cancel) return status;
    if (docs.back() != path) return EXIT_OK;
    for (int set = 1; set < sets; set++)
        for (const std::string &doc : docs)
            if (int status = run.print(doc.c_str(), plan); status != EXIT_OK || *cancel)
                return status;
    return EXIT_OK;
}

// The filter's way out when memory runs out, wherever it was asked for: one line, written with
// nothing more allocated.
[[noreturn]] void out_of_memory() {
    static const char line[] = "ERROR: memory: Cannot allocate memory\n";
    [[maybe_unused]] ssize_t r = ::write(2, line, sizeof line - 1);
    _exit(EXIT_FAULT);
}

// Room asked for before anything else, under a limit on the address space (ulimit -v): libcups
// makes its data for the thread at its first call without checking it got the memory, and would
// crash. With a megabyte to spare here, that and everything the job needs later is there.
void reserve_room() {
    void *room = std::malloc(1 << 20);
    if (!room) out_of_memory();
    std::free(room);
}

} // namespace

int main(int argc, char **argv) {
    std::set_new_handler(out_of_memory);
    reserve_room();
    start_host("texttopr201");
    const volatile std::sig_atomic_t *cancel = install_cancel_signals();
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "usage: texttopr201 job-id user title copies options [file]\n");
        return EXIT_USAGE;
    }
    std::optional<JobSettings> settings = read_settings(argv);
    if (!settings) return EXIT_FAULT;
    std::optional<Placement> at = place(*settings);
    if (!at) return EXIT_FAULT;
    return print_job(*settings, *at, argv[1], argc == 7 ? argv[6] : nullptr, cancel);
}
