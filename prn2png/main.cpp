// prn2png: a virtual PC-PR201-class printer. Renders a printer byte stream (kanjilp's, or
// Ghostscript's pr201 device's) into one PNG a page: PREFIX-1.png, PREFIX-2.png, ...
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

#include "pngout.h"
#include "pr201.h"
#include "sys/sys.h"

namespace {

using kanjilp::complain;
using kanjilp::EXIT_FAULT;
using kanjilp::EXIT_OK;
using kanjilp::EXIT_USAGE;

const char USAGE[] = "usage: prn2png [--width INCHES] [--length INCHES] INPUT PREFIX\n"
                     "Renders the printer stream INPUT ('-' for standard input) into PREFIX-1.png, "
                     "PREFIX-2.png, ...\n"
                     "  --width INCHES   paper width, default 8 (1280 dots at 160 dpi)\n"
                     "  --length INCHES  page length, default 11 (1760 dots)\n";

int usage(FILE *to, int status) {
    std::fputs(USAGE, to);
    if (to == stdout && std::fflush(stdout) != 0) { // asked for: its loss is a failure
        complain("standard output", std::strerror(errno));
        return EXIT_FAULT;
    }
    return status;
}

// Inches to dots; 0 if the text is no length from 1 to 100 inches.
int inches(const char *s) {
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(s, &end);
    if (errno || end == s || *end || !(v >= 1 && v <= 100)) return 0;
    return static_cast<int>(std::lround(v * prn2png::DPI));
}

struct Job {
    prn2png::Options paper;
    const char *input = nullptr, *prefix = nullptr;
};

// The command line as a job, or the exit status when there is nothing to render (help, or a
// usage error already reported).
std::optional<Job> parse_args(int argc, char **argv, int *status) {
    Job job;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            *status = usage(stdout, EXIT_OK);
            return std::nullopt;
        }
        if (a == "--width" || a == "--length") {
            int dots = i + 1 < argc ? inches(argv[++i]) : 0;
            if (!dots) {
                complain(a, "takes a length in inches from 1 to 100");
                *status = usage(stderr, EXIT_USAGE);
                return std::nullopt;
            }
            (a == "--width" ? job.paper.width : job.paper.length) = dots;
        } else if (a.size() > 1 && a[0] == '-') {
            complain(a, "unknown option");
            *status = usage(stderr, EXIT_USAGE);
            return std::nullopt;
        } else if (!job.input) {
            job.input = argv[i];
        } else if (!job.prefix) {
            job.prefix = argv[i];
        } else {
            job.input = nullptr;
            break;
        }
    }
    if (!job.input || !job.prefix) {
        *status = usage(stderr, EXIT_USAGE);
        return std::nullopt;
    }
    return job;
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
    try {
        prn2png::print(reader, job.paper, [&](const prn2png::Page &page, int number) {
            prn2png::write_png(page,
                               std::string(job.prefix) + "-" + std::to_string(number) + ".png");
        });
    } catch (const prn2png::StreamError &e) {
        // A stream that ended early because reading it failed is a read fault, not a cut stream.
        complain(in_name, read_error ? std::strerror(read_error) : e.what());
        return EXIT_FAULT;
    } catch (const prn2png::WriteError &e) {
        complain(e.path, e.reason);
        return EXIT_FAULT;
    }
    if (read_error) {
        complain(in_name, std::strerror(read_error));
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
