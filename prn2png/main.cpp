// prn2png: a virtual PC-PR201-class printer. Renders a printer byte stream (kanjilp's, or
// Ghostscript's pr201 device's) into one PNG a page: PREFIX-1.png, PREFIX-2.png, ...
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "sys/sys.h"
#include "pngout.h"
#include "pr201.h"

namespace {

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
        std::fprintf(stderr, "prn2png: cannot write standard output: %s\n", std::strerror(errno));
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

} // namespace

int main(int argc, char **argv) {
    kanjilp::start_host();
    prn2png::remove_temp_on_interrupt();
    prn2png::Options opt;
    const char *input = nullptr, *prefix = nullptr;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") return usage(stdout, EXIT_OK);
        if (a == "--width" || a == "--length") {
            int dots = i + 1 < argc ? inches(argv[++i]) : 0;
            if (!dots) {
                std::fprintf(stderr, "prn2png: %s takes a length in inches from 1 to 100\n",
                             a.c_str());
                return usage(stderr, EXIT_USAGE);
            }
            (a == "--width" ? opt.width : opt.length) = dots;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "prn2png: unknown option %s\n", a.c_str());
            return usage(stderr, EXIT_USAGE);
        } else if (!input) {
            input = argv[i];
        } else if (!prefix) {
            prefix = argv[i];
        } else {
            return usage(stderr, EXIT_USAGE);
        }
    }
    if (!input || !prefix) return usage(stderr, EXIT_USAGE);

    bool from_stdin = std::strcmp(input, "-") == 0;
    std::string in_name = from_stdin ? "standard input" : input;
    int fd = from_stdin ? 0 : ::open(input, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "prn2png: cannot open %s: %s\n", input, std::strerror(errno));
        return EXIT_FAULT;
    }
    int read_error = 0;
    prn2png::Reader reader([&](std::uint8_t *buf, std::size_t len) -> std::size_t {
        long r = kanjilp::read_some(fd, buf, len);
        if (r >= 0) return static_cast<std::size_t>(r);
        read_error = static_cast<int>(-r);
        return 0;
    });
    try {
        prn2png::print(reader, opt, [&](const prn2png::Page &page, int number) {
            prn2png::write_png(page, std::string(prefix) + "-" + std::to_string(number) + ".png");
        });
    } catch (const prn2png::StreamError &e) {
        if (read_error) // the stream ended early because reading it failed
            std::fprintf(stderr, "prn2png: cannot read %s: %s\n", in_name.c_str(),
                         std::strerror(read_error));
        else
            std::fprintf(stderr, "prn2png: %s: %s\n", in_name.c_str(), e.what());
        return EXIT_FAULT;
    } catch (const prn2png::WriteError &e) {
        std::fprintf(stderr, "prn2png: %s\n", e.what());
        return EXIT_FAULT;
    }
    if (read_error) {
        std::fprintf(stderr, "prn2png: cannot read %s: %s\n", in_name.c_str(),
                     std::strerror(read_error));
        return EXIT_FAULT;
    }
    return EXIT_OK;
}
