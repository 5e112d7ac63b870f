// prn2png: a virtual PC-PR201-class printer. Renders a printer byte stream (kanjilp's, or
// Ghostscript's pr201 device's) into one PNG a page: PREFIX-1.png, PREFIX-2.png, ...
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "paper.h"
#include "pngout.h"
#include "sys/sys.h"
#include "tempfile.h"

namespace {

using kanjilp::complain;
using kanjilp::EXIT_FAULT;
using kanjilp::EXIT_OK;
using kanjilp::EXIT_USAGE;

// More than any real document: a stream of line feeds alone would otherwise write pages until
// the disk is full.
constexpr int DEFAULT_MAX_PAGES = 10000;

// The usage, with the default paper (the first of papers.def) as the options take it.
std::string usage_text() {
    const prn2png::Options paper;
    auto inches = [](int dots) {
        char s[32];
        std::snprintf(s, sizeof s, "%g", static_cast<double>(dots) / kanjilp::PRINTER_DPI);
        return std::string(s);
    };
    return "usage: prn2png [-f FIRST] [-l LAST] [--max-pages N] [--width INCHES] "
           "[--length INCHES]\n"
           "               INPUT PREFIX\n"
           "Renders the printer stream INPUT ('-' for standard input) into PREFIX-1.png, "
           "PREFIX-2.png, ...\n"
           "  -f FIRST         first page to write, default 1\n"
           "  -l LAST          last page to write; the stream is read no further\n"
           "  --max-pages N    stop with an error rather than write more than N pages, default " +
           std::to_string(DEFAULT_MAX_PAGES) + "\n  --width INCHES   paper width, default " +
           inches(paper.width) + " (" + std::to_string(paper.width) + " dots at " +
           std::to_string(kanjilp::PRINTER_DPI) +
           " dpi)\n  --length INCHES  page length, default " + inches(paper.length) + " (" +
           std::to_string(paper.length) + " dots)\n";
}

int usage(FILE *to, int status) {
    std::fputs(usage_text().c_str(), to);
    if (to == stdout && std::fflush(stdout) != 0) { // asked for: its loss is a failure
        complain("standard output", std::strerror(errno));
        return EXIT_FAULT;
    }
    return status;
}

// A plain decimal number: digits with at most one decimal point, nothing else (no sign, space,
// exponent, hexadecimal, inf or nan).
bool decimal(std::string_view s, bool fraction) {
    std::size_t digits = 0, points = 0;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            digits++;
        else if (c == '.' && fraction)
            points++;
        else
            return false;
    }
    return digits > 0 && points <= 1;
}

// Inches to dots; 0 if the text is no length from 1 to 100 inches.
int inches(const char *s) {
    if (!decimal(s, true)) return 0;
    double v = std::strtod(s, nullptr);
    if (!(v >= 1 && v <= 100)) return 0;
    return static_cast<int>(std::lround(v * kanjilp::PRINTER_DPI));
}

// A page number or count from 1 on; 0 if the text is none.
int count(const char *s) {
    if (!decimal(s, false)) return 0;
    errno = 0;
    long v = std::strtol(s, nullptr, 10);
    return errno || v > std::numeric_limits<int>::max() ? 0 : static_cast<int>(v);
}

struct Job {
    prn2png::Options paper;
    int first = 1;
    int max_pages = DEFAULT_MAX_PAGES;
    const char *input = nullptr, *prefix = nullptr;
};

// The command line as a job, or the exit status when there is nothing to render (help, or a
// usage error already reported). getopt_long's own messages stay off: ours escape what they
// quote and name the program as every message here does.
std::optional<Job> parse_args(int argc, char **argv, int *status) {
    enum : int { MAX_PAGES = 256, WIDTH, LENGTH };
    static const option LONG[] = {{"help", no_argument, nullptr, 'h'},
                                  {"max-pages", required_argument, nullptr, MAX_PAGES},
                                  {"width", required_argument, nullptr, WIDTH},
                                  {"length", required_argument, nullptr, LENGTH},
                                  {nullptr, 0, nullptr, 0}};
    auto name = [](int opt) -> std::string {
        for (const option &o : LONG)
            if (o.name && o.val == opt) return std::string("--") + o.name;
        return std::string("-") + static_cast<char>(opt);
    };
    Job job;
    auto refuse = [&](const std::string &what, const char *why) {
        complain(what, why);
        *status = usage(stderr, EXIT_USAGE);
        return std::nullopt;
    };
    opterr = 0;
    optind = 1;
    for (int opt; (opt = getopt_long(argc, argv, ":f:l:h", LONG, nullptr)) != -1;) {
        switch (opt) {
        case 'h': *status = usage(stdout, EXIT_OK); return std::nullopt;
        case WIDTH:
        case LENGTH: {
            int dots = inches(optarg);
            if (!dots) return refuse(name(opt), "takes a length in inches from 1 to 100");
            (opt == WIDTH ? job.paper.width : job.paper.length) = dots;
            break;
        }
        case 'f':
        case 'l':
        case MAX_PAGES: {
            int n = count(optarg);
            if (!n)
                return refuse(name(opt), opt == MAX_PAGES ? "takes a number of pages from 1"
                                                          : "takes a page number from 1");
            (opt == 'f' ? job.first : opt == 'l' ? job.paper.last : job.max_pages) = n;
            break;
        }
        case ':': // the value is missing
            return refuse(name(optopt), optopt == WIDTH || optopt == LENGTH
                                            ? "takes a length in inches from 1 to 100"
                                        : optopt == MAX_PAGES ? "takes a number of pages from 1"
                                                              : "takes a page number from 1");
        default: // '?': an option not known, or a value given to --help
            return refuse(optopt == 'h' ? "--help"
                          : optopt      ? name(optopt)
                                        : std::string(argv[optind - 1]),
                          optopt == 'h' ? "takes no value" : "unknown option");
        }
    }
    if (argc - optind == 2) {
        job.input = argv[optind];
        job.prefix = argv[optind + 1];
    }
    if (job.first > job.paper.last) return refuse("-f", "comes after the last page (-l)");
    if (!job.input || !job.prefix) {
        *status = usage(stderr, EXIT_USAGE);
        return std::nullopt;
    }
    return job;
}

// The page that would go beyond --max-pages.
struct PageLimit {};

std::string pages_of(int n) {
    return std::to_string(n) + (n == 1 ? " page" : " pages");
}

// Runs the stream from fd onto pages PREFIX-n.png; every fault is reported once.
int render(int fd, const std::string &in_name, const Job &job) {
    int read_error = 0;
    prn2png::Reader reader([&](std::uint8_t *buf, std::size_t len) -> std::size_t {
        long r = kanjilp::read_some(fd, buf, len);
        if (r >= 0) return static_cast<std::size_t>(r);
        read_error = static_cast<int>(-r);
        return 0;
    });
    int pages = 0, written = 0;
    try {
        prn2png::print(reader, job.paper, [&](const prn2png::Page &page, int number) {
            pages = number;
            if (number < job.first) return;
            if (written == job.max_pages) throw PageLimit{};
            prn2png::write_png(page,
                               std::string(job.prefix) + "-" + std::to_string(number) + ".png");
            written++;
        });
    } catch (const prn2png::StreamError &e) {
        // A stream that ended early because reading it failed is a read fault, not a cut stream.
        complain(in_name, read_error ? std::strerror(read_error) : e.what());
        return EXIT_FAULT;
    } catch (const prn2png::WriteError &e) {
        complain(e.path, e.reason);
        return EXIT_FAULT;
    } catch (const PageLimit &) {
        complain(in_name, "more than " + pages_of(job.max_pages) +
                              " (--max-pages); the pages written are kept");
        return EXIT_FAULT;
    }
    if (read_error) {
        complain(in_name, std::strerror(read_error));
        return EXIT_FAULT;
    }
    if (job.first > 1 && pages < job.first) {
        complain(in_name, "no page " + std::to_string(job.first) + " (-f): the stream has " +
                              pages_of(pages));
        return EXIT_FAULT;
    }
    return EXIT_OK;
}

} // namespace

int main(int argc, char **argv) {
    kanjilp::start_host("prn2png");
    prn2png::remove_temp_on_interrupt();
    int status = EXIT_OK;
    std::optional<Job> job = parse_args(argc, argv, &status);
    if (!job) return status;

    bool from_stdin = std::strcmp(job->input, "-") == 0;
    int fd = from_stdin ? 0 : ::open(job->input, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        complain(job->input, std::strerror(errno));
        return EXIT_FAULT;
    }
    return render(fd, from_stdin ? "standard input" : job->input, *job);
}
