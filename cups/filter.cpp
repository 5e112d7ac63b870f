// The steps of a text job, each a function below: the text read once to decide what it is
// (read_text), the settings of its layout (layout_for), the text converted and laid out
// (lay_out) onto the print run of its copies (print_text), and the faults and warnings told
// (outcome, warn). print_text_job runs them for each document the job prints.
#include "filter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <locale.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "charset.h"
#include "copies.h"
#include "decode.h"
#include "documents.h"
#include "input.h"
#include "layout.h"
#include "listing.h"
#include "printout.h"
#include "reset.h"
#include "spool.h"
#include "sys/sys.h"

namespace kanjilp {

namespace {

// The text is read in pieces this long. Buffers and converters live on the heap: with memory
// exhausted an allocation fails cleanly, where a stack that cannot grow would be a crash.
constexpr std::size_t PIECE = 64 * 1024;
// Each piece goes to the decoder and the layout in slices this long, so that the characters in
// between (8 bytes each) stay few.
constexpr std::size_t SLICE = 16 * 1024;

// What the first reading of the text found out.
struct TextFacts {
    Charset charset = Charset::AUTO;
    bool has_cr = false, has_lf = false;
    // Bytes 0Dh and 0Ah, counted for line numbers, and the text's last byte: the text has no more
    // lines than its line ends, and one more after the last of them.
    std::uint64_t crs = 0, lfs = 0;
    char last = 0;

    std::uint64_t most_lines(bool cr_ends_lines) const {
        return cr_ends_lines ? crs + (last != '\r') : lfs + (last != '\n');
    }
};

std::string plural(std::uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the geta marks of a job stand for, by reason, the first characters without a glyph
// named; empty when there are none.
std::string geta_reasons(const Layout &layout, Charset from) {
    std::uint64_t bad = layout.unreadable(), none = layout.without_glyph();
    std::string w;
    if (bad) w = std::to_string(bad) + " not readable as " + charset_name(from);
    if (bad && none) w += ", ";
    if (none) {
        w += std::to_string(none) + " without a glyph in any font (";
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

// The job's time as the user's locale writes a date and time, with a locale object of this call's
// own (the process's locale is not touched); nothing for a time the calendar cannot hold.
std::vector<TextChar> job_date(std::time_t when, bool ambiguous_wide) {
    std::tm tm{};
    if (!localtime_r(&when, &tm)) return {};
    locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    if (!loc) return {};
    if (locale_t l = newlocale(LC_TIME_MASK, "", loc)) loc = l;
    if (locale_t l = newlocale(LC_CTYPE_MASK, "", loc)) loc = l;
    char date[256] = "";
    strftime_l(date, sizeof date, "%c", &tm, loc);
    std::string codeset = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    Charset from = Charset::UTF8; // ASCII as well
    if (codeset == "EUC-JP") from = Charset::EUC_JP;
    if (codeset == "SHIFT_JIS") from = Charset::SHIFT_JIS;
    return decode_text(date, from, ambiguous_wide);
}

// How the second pass over the text ended.
enum class Pass { ENDED, STOPPED, FAULT };

// One document printed: its text converted, laid out and delivered as the plan says.
class DocumentRun {
  public:
    DocumentRun(const TextJob &job, const Placement &at) : job_(job), at_(at) {}

    // The exit status; every fault is one ERROR line, a cancel is no fault.
    int print(const char *path, const CopyPlan &plan) {
        JobText text(path, job_.fd);
        if (int err = text.open()) return cancelled() ? EXIT_OK : fault(text.fault_object(), err);
        std::optional<TextFacts> facts = read_text(text);
        if (!facts) return cancelled() ? EXIT_OK : EXIT_FAULT;
        if (cancelled()) return EXIT_OK;
        auto conv = std::make_unique<TextDecoder>(facts->charset, job_.settings.ambiguous_wide);
        if (conv->error()) {
            job_.log.message("ERROR", "iconv", *conv->error());
            return EXIT_FAULT;
        }
        if (int err = text.rewind(true)) return fault(text.fault_object(), err);
        LayoutSettings ls = layout_for(*facts);
        std::optional<Listing> listing;
        if (at_.listing.columns > 1 || at_.line_numbers) {
            listing = listing_for(*facts, ls);
            if (!listing) return EXIT_FAULT;
        }
        return print_text(text, *conv, ls, listing ? &*listing : nullptr, plan, facts->charset);
    }

  private:
    bool cancelled() const { return job_.cancel && *job_.cancel; }

    int fault(std::string_view object, int err) {
        job_.log.message("ERROR", object, std::strerror(err));
        return EXIT_FAULT;
    }

    // The first pass over the text: the charset decided, where the job leaves it to the data, and
    // whether the lines end in CR alone (all of the job's charsets keep CR and LF as they are).
    // It ends where nothing more can change what it found: once the charset is settled and an LF
    // has come, unless the line numbers need the lines counted.
    std::optional<TextFacts> read_text(JobText &text) {
        const Charset named = job_.settings.charset;
        TextFacts facts;
        std::unique_ptr<CharsetGuess> guess;
        if (named == Charset::AUTO) guess = std::make_unique<CharsetGuess>();
        std::vector<char> buf(PIECE);
        for (;;) {
            long n = text.read(buf.data(), buf.size());
            if (n < 0) {
                fault(text.fault_object(), static_cast<int>(-n));
                return std::nullopt;
            }
            if (n == 0) break;
            std::string_view piece(buf.data(), static_cast<std::size_t>(n));
            if (guess) guess->feed(piece);
            if (at_.line_numbers) { // the numbers' field needs the lines counted
                facts.crs +=
                    static_cast<std::uint64_t>(std::count(piece.begin(), piece.end(), '\r'));
                facts.lfs +=
                    static_cast<std::uint64_t>(std::count(piece.begin(), piece.end(), '\n'));
                facts.last = piece.back();
            }
            facts.has_cr = facts.has_cr || piece.find('\r') != piece.npos;
            facts.has_lf = facts.has_lf || piece.find('\n') != piece.npos;
            if (facts.has_lf && !at_.line_numbers && (!guess || guess->settled())) break;
        }
        facts.charset = named;
        if (guess) {
            bool weak = false;
            facts.charset = guess->decide(&weak);
            job_.log.message("DEBUG", "kanjilp-charset=auto", guess->evidence());
            if (weak)
                job_.log.message("INFO", "kanjilp-charset=auto",
                                 std::string("little to go on, read as ") +
                                     charset_name(facts.charset) +
                                     "; choose the charset if the print is wrong");
        }
        return facts;
    }

    // The layout of this text: the job's, with the line ends the text has and the header's title
    // and date.
    LayoutSettings layout_for(const TextFacts &facts) {
        LayoutSettings ls = at_.layout;
        ls.cr_ends_lines = facts.has_cr && !facts.has_lf;
        if (ls.header) {
            ls.title =
                decode_text(job_.settings.title, Charset::UTF8, job_.settings.ambiguous_wide);
            ls.date = job_date(job_.settings.time, job_.settings.ambiguous_wide);
        }
        job_.log.message("DEBUG",
                         std::string("text read as ") + charset_name(facts.charset) + ", " +
                             job_.settings.paper.name + " paper",
                         std::to_string(ls.columns) + " columns, " + std::to_string(ls.lines) +
                             " lines a page" + (ls.cr_ends_lines ? "; every CR ends a line" : ""));
        return ls;
    }

    // A listing's columns and line numbers: the layout's lines as wide as a column's text, its
    // pages as long as a column, the header across the page.
    struct Listing {
        ListingPlan plan;
        std::optional<LayoutSettings> header;
    };
    std::optional<Listing> listing_for(const TextFacts &facts, LayoutSettings &ls) {
        const JobSettings &s = job_.settings;
        int numbers = at_.line_numbers ? number_field(facts.most_lines(ls.cr_ends_lines)) : 0;
        std::optional<ListingPlan> plan = plan_listing(ls.columns, s.page_columns, s.cpi, numbers);
        if (!plan) {
            job_.log.message("ERROR", "kanjilp-line-numbers",
                             "the numbers of " +
                                 std::to_string(facts.most_lines(ls.cr_ends_lines)) +
                                 " lines leave a column of " + std::to_string(at_.listing.width) +
                                 " no room for a full-width character");
            return std::nullopt;
        }
        Listing l{*plan, std::nullopt};
        if (ls.header) {
            l.header = ls;
            ls.header = false;
            ls.lines -= 2;
        }
        ls.columns = plan->text_width();
        return l;
    }

    // The second pass: the pages laid out (through a listing's columns) go to the print run of
    // the plan, which prints them through the printout and keeps what its copies need in a spool.
    int print_text(JobText &text, TextDecoder &conv, const LayoutSettings &ls,
                   const Listing *listing, const CopyPlan &plan, Charset from) {
        PageSpool spool;
        PageTally tally(job_.log, plan.collate);
        Printout printout(at_.page, job_.printer, job_.cancel,
                          [&tally](std::uint64_t page) { tally.delivered(page); });
        PrintRun run(job_.settings.pages, plan, printout, spool, tally);
        std::optional<ListingSink> columns;
        if (listing)
            columns.emplace(listing->plan, at_.line_numbers,
                            listing->header ? &*listing->header : nullptr, run);
        Layout layout(ls, columns ? static_cast<LayoutSink &>(*columns) : run);
        Pass pass = lay_out(text, conv, layout, printout, spool);
        if (pass == Pass::FAULT) return EXIT_FAULT;
        if (pass == Pass::ENDED) {
            layout.finish();
            if (columns) columns->finish();
            run.finish();
        }
        printout.stop(); // a cancel ends the page being printed
        warn(text, layout, from);
        const std::uint64_t pages = columns ? columns->pages() : layout.pages();
        if (pass == Pass::ENDED && pages && !any_chosen(pages))
            job_.log.message("INFO", choice_options(),
                             "none of the text's " + plural(pages, "page", "pages") +
                                 " chosen; nothing printed");
        return outcome(printout, spool);
    }

    // Whether the job's page choice takes any of the text's pages.
    bool any_chosen(std::uint64_t pages) const {
        for (std::uint64_t p = 1; p <= pages; p++)
            if (job_.settings.pages.selects(p)) return true;
        return false;
    }

    std::string choice_options() const {
        const PageChoice &c = job_.settings.pages;
        if (c.set == PageChoice::ALL) return "page-ranges";
        return c.ranges.empty() ? "page-set" : "page-ranges and page-set";
    }

    // The text converted piece by piece into the layout, until its end, a cancel, or a printout
    // or spool that stopped. A read fault is told once what was printed is delivered.
    Pass lay_out(JobText &text, TextDecoder &conv, Layout &layout, Printout &printout,
                 const PageSpool &spool) {
        std::vector<char> buf(PIECE);
        std::vector<TextChar> chars;
        while (!printout.stopped() && !spool.error()) {
            long n = text.read(buf.data(), buf.size());
            if (n < 0) {
                printout.stop();
                fault(text.fault_object(), static_cast<int>(-n));
                return Pass::FAULT;
            }
            if (cancelled()) break;
            if (n == 0) {
                conv.finish(chars);
                layout.feed(chars);
                chars.clear();
            }
            for (std::size_t at = 0; at < static_cast<std::size_t>(n); at += SLICE) {
                conv.feed(
                    std::string_view(buf.data(), static_cast<std::size_t>(n)).substr(at, SLICE),
                    chars);
                layout.feed(chars);
                chars.clear();
            }
            if (n == 0) return printout.stopped() || spool.error() ? Pass::STOPPED : Pass::ENDED;
        }
        return Pass::STOPPED;
    }

    int outcome(const Printout &printout, const PageSpool &spool) {
        if (printout.error() && !cancelled()) return fault("printer", printout.error());
        if (spool.error() && !cancelled()) return fault(spool.what(), spool.error());
        return EXIT_OK;
    }

    void warn(const JobText &text, const Layout &layout, Charset from) {
        if (std::uint64_t n = layout.unreadable() + layout.without_glyph())
            job_.log.message("WARNING",
                             plural(n, "character", "characters") + " printed as geta marks",
                             geta_reasons(layout, from));
        if (layout.cut())
            job_.log.message("WARNING", "wrap=false",
                             plural(layout.cut(), "character", "characters") +
                                 " past the right edge of the paper cut off");
        if (layout.eof_marks())
            job_.log.message("WARNING", text.name(),
                             plural(layout.eof_marks(), "1Ah byte", "1Ah bytes") +
                                 " (MS-DOS end-of-file marks) inside the text dropped");
    }

    const TextJob &job_;
    const Placement &at_;
};

} // namespace

// The copies of the job's documents. cupsd runs the filter once for each document of a job, each
// time with the job's number of copies, and sends what the runs print to the printer one after
// the other. Collated copies of a job of several documents are the whole set again and again, so
// then each run prints its document once and the run for the last document prints the further
// sets, reading the earlier documents from cupsd's spool.
int print_text_job(const TextJob &job) {
    std::optional<Placement> at = place(job.settings, job.log);
    if (!at) return EXIT_FAULT;
    // Whatever a job cut short before this one left the printer in, this one starts from its
    // reset; a job cancelled before it began prints nothing.
    if (job.cancel && *job.cancel) return EXIT_OK;
    if (int err = job.printer.write(reset_prefix())) {
        job.log.message("ERROR", "printer", std::strerror(err));
        return EXIT_FAULT;
    }
    DocumentRun run(job, *at);
    CopyPlan plan = job.settings.copies;
    std::vector<std::string> docs;
    if (plan.copies > 1 && plan.collate) docs = job_documents(job.cups_job_id, job.path);
    if (docs.empty()) return run.print(job.path, plan);

    job.log.message("DEBUG", job.path,
                    "one of " + std::to_string(docs.size()) +
                        " documents: printed once here, the further sets after the last");
    int sets = plan.copies;
    plan.copies = 1;
    auto done = [&job](int status) { return status != EXIT_OK || (job.cancel && *job.cancel); };
    if (int status = run.print(job.path, plan); done(status)) return status;
    if (docs.back() != job.path) return EXIT_OK;
    for (int set = 1; set < sets; set++)
        for (const std::string &doc : docs)
            if (int status = run.print(doc.c_str(), plan); done(status)) return status;
    return EXIT_OK;
}

} // namespace kanjilp
