// The print loop over arbitrary bytes, printer captured in memory. For every input:
// - the echo is the input without its CR bytes, cut at the first 1Ah;
// - the paper is the set-up sequence, then for each line read well-formed bit-image commands
//   (ESC "I0008" + 16 bytes, ESC "I0016" + 32 bytes) and CR LF;
// - the lines are the echo cut after each newline and at 255 bytes;
// - the text is read in pieces whose sizes the input chooses, so that the read boundaries fall
//   anywhere: inside a pair, on a CR, at the 255-byte cut;
// - every byte of a line but a final newline is under exactly one glyph: a lead byte and the
//   byte behind it under one full-width glyph, a pair cut by the 255-byte limit at the start of
//   the next line, any other byte under a half-width glyph.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/job.h"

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

// Text in pieces of 1 to 256 bytes, their sizes drawn from a generator the input seeds.
class Pieces final : public kanjilp::TextSource {
  public:
    Pieces(std::string_view text, std::uint32_t seed) : text_(text), state_(seed | 1) {}
    long read(std::uint8_t *buf, std::size_t len) override {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        std::size_t k = std::min({len, std::size_t{1} + state_ % 256, text_.size()});
        std::memcpy(buf, text_.data(), k);
        text_.remove_prefix(k);
        return static_cast<long>(k);
    }

  private:
    std::string_view text_;
    std::uint32_t state_;
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte seeds the read sizes; the rest is the text.
    std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
    struct {
        std::string echo, paper;
    } c;
    Pieces text(input, 0x9801u * (data[0] + 1u));
    kanjilp::MemoryEcho echo_sink(&c.echo);
    kanjilp::MemoryPrinter paper_sink(&c.paper);
    if (!kanjilp::run_job(text, &echo_sink, paper_sink).faults.empty()) fail("a fault from memory");

    std::string echo;
    for (char b : input) {
        if (b == '\x1a') break;
        if (b != '\r') echo += b;
    }
    if (c.echo != echo) fail("echo is not the input less CR, up to 1Ah");
    if (paper_lines(c.paper) != expected_lines(echo)) fail("glyphs do not cover the lines");
    return 0;
}
