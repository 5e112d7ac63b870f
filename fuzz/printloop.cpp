// The print loop over arbitrary bytes, printer captured in memory. For every input:
// - the echo is the input without its CR bytes, cut at the first 1Ah;
// - the paper is the set-up sequence, then for each line read well-formed bit-image commands
//   (ESC "I0008" + 16 bytes, ESC "I0016" + 32 bytes) and CR LF;
// - the lines are the echo cut after each newline and at 255 bytes;
// - every byte of a line but a final newline is under exactly one glyph: a lead byte and the
//   byte behind it under one full-width glyph, a pair cut by the 255-byte limit at the start of
//   the next line, any other byte under a half-width glyph.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "capture.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "printloop: %s\n", what);
    std::abort();
}

bool lead(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// The glyphs each line must get, 'h' or 'f' apiece, from the rules above.
std::vector<std::string> expected_lines(std::string_view echo) {
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < echo.size();) {
        std::size_t nl = echo.find('\n', at);
        std::size_t len = std::min<std::size_t>(
            nl == std::string_view::npos ? echo.size() - at : nl + 1 - at, 255);
        lines.push_back(echo.substr(at, len));
        at += len;
    }
    std::vector<std::string> glyphs;
    bool pending = false;
    for (std::size_t l = 0; l < lines.size(); l++) {
        std::string_view line = lines[l];
        std::size_t n = line.back() == '\n' ? line.size() - 1 : line.size();
        std::string g;
        std::size_t i = 0;
        if (pending) {
            g += 'f'; // the carried lead byte and this line's first byte
            pending = false;
            i = 1;
        }
        for (; i < n; i++) {
            if (!lead(static_cast<unsigned char>(line[i]))) {
                g += 'h';
                continue;
            }
            if (i + 1 == line.size() && line.size() == 255 && l + 1 < lines.size()) {
                pending = true;
                break;
            }
            g += 'f';
            i++;
        }
        glyphs.push_back(g);
    }
    return glyphs;
}

std::vector<std::string> paper_lines(std::string_view paper) {
    const std::string_view setup = "\x1bP\x1bT12";
    if (paper.substr(0, setup.size()) != setup) fail("no set-up sequence");
    std::vector<std::string> lines;
    std::string g;
    for (std::size_t at = setup.size(); at < paper.size();) {
        std::string_view rest = paper.substr(at);
        if (rest.substr(0, 2) == "\r\n") {
            lines.push_back(g);
            g.clear();
            at += 2;
        } else if (rest.substr(0, 6) == "\x1bI0008" && rest.size() >= 22) {
            g += 'h';
            at += 22;
        } else if (rest.substr(0, 6) == "\x1bI0016" && rest.size() >= 38) {
            g += 'f';
            at += 38;
        } else {
            fail("malformed printer stream");
        }
    }
    if (!g.empty()) fail("glyphs after the last CR LF");
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    Capture c = capture(input);

    std::string echo;
    for (char b : input) {
        if (b == '\x1a') break;
        if (b != '\r') echo += b;
    }
    if (c.echo != echo) fail("echo is not the input less CR, up to 1Ah");
    if (paper_lines(c.paper) != expected_lines(echo)) fail("glyphs do not cover the lines");
    return 0;
}
