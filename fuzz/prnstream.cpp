// prn2png's stream interpreter over arbitrary bytes. The first byte of an input picks the run:
//
//   bit 7 clear   the rest is a printer stream; bits 0-5 pick the size of the reads; with bit 6
//                 the paper stops after a page from 1 to 8 (-l), else after page 200
//   bit 7 set     the rest is text: kanjilp's printer stream of it is rendered, on paper whose
//                 width and length bits 0-3 and 4-6 pick (so that lines cross the perforation
//                 and glyphs the paper's edge), read in pieces of 1 to 64 bytes
//
// Every stream is rendered twice, read in those pieces and read whole: the pages (their number,
// size and every dot) and the error (its message and offset, or none) must be identical. An
// error lies inside the stream. For kanjilp's stream, the ink must lie exactly where its glyph
// commands put their dots, as a parser of its own here reads them: line l a band of 16 rows at
// row 16 l of the continuous paper, the glyphs side by side from column 0, cut at the paper's
// edge; and the pages are as many as the line feeds fill. Anything else (a crash, another
// exception, a hang, runaway memory) is a finding too.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/job.h"
#include "memory.h"
#include "paper.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "prnstream: %s\n", what);
    std::abort();
}

struct Run {
    int pages = 0;
    std::uint64_t hash = 14695981039346656037u; // FNV-1a over every page's dots, 8 at a time
    std::string error;
};

std::uint64_t hash_bits(std::uint64_t h, const std::vector<std::uint8_t> &bits) {
    std::size_t i = 0;
    for (; i + 8 <= bits.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, bits.data() + i, 8);
        h = (h ^ w) * 1099511628211u;
    }
    for (; i < bits.size(); i++) h = (h ^ bits[i]) * 1099511628211u;
    return h;
}

// Each page as it comes, besides its hash.
using PageCheck = std::function<void(const prn2png::Page &, int number)>;

Run render(std::string_view stream, std::size_t piece, const prn2png::Options &opt,
           const PageCheck &check = {}) {
    Run r;
    std::size_t pos = 0;
    prn2png::Reader in([&](std::uint8_t *buf, std::size_t n) {
        n = std::min({n, piece, stream.size() - pos});
        std::memcpy(buf, stream.data() + pos, n);
        pos += n;
        return n;
    });
    try {
        prn2png::print(in, opt, [&](const prn2png::Page &p, int number) {
            if (number != ++r.pages) fail("pages out of order");
            if (p.width != opt.width || p.rows != opt.length ||
                p.bits.size() != p.stride * static_cast<std::size_t>(p.rows) ||
                p.stride != (static_cast<std::size_t>(p.width) + 7) / 8)
                fail("a page not of the paper's size");
            r.hash = hash_bits(r.hash, p.bits);
            if (check) check(p, number);
        });
    } catch (const prn2png::StreamError &e) {
        if (e.offset >= stream.size() || !std::strstr(e.what(), " at byte ")) {
            std::fprintf(stderr, "prnstream: bad error: %s\n", e.what());
            std::abort();
        }
        r.error = e.what();
    }
    return r;
}

// The pages as kanjilp's stream should ink them, packed as prn2png packs its own, from a parser
// of this file's own: the set-up sequence, then per line bit-image commands and CR LF. A page
// without ink keeps no bits here: most pages of a text of line feeds are blank.
struct Expected {
    std::size_t pages = 0;
    std::vector<std::vector<std::uint8_t>> inked; // by page; empty when blank
};

Expected expected_pages(std::string_view s, const prn2png::Options &opt) {
    const std::string_view setup = "\x1bP\x1bT12";
    if (s.substr(0, setup.size()) != setup) fail("kanjilp's stream has no set-up sequence");
    const std::size_t stride = (static_cast<std::size_t>(opt.width) + 7) / 8;
    const std::size_t length = static_cast<std::size_t>(opt.length);
    Expected e;
    std::size_t at = setup.size();
    for (std::size_t line = 0; at < s.size(); line++) {
        e.pages = (16 * (line + 1) + length - 1) / length;
        int x = 0;
        while (s.substr(at, 2) != "\r\n") {
            std::string_view head = s.substr(at, 6);
            if (head != "\x1bI0008" && head != "\x1bI0016") fail("kanjilp wrote no glyph command");
            int columns = head[5] == '8' ? 8 : 16;
            std::string_view cols = s.substr(at + 6, 2 * static_cast<std::size_t>(columns));
            if (cols.size() != 2 * static_cast<std::size_t>(columns)) fail("a glyph cut short");
            for (int c = 0; c < columns && x + c < opt.width; c++) {
                // a column's 16 rows, bit 0 on top, rows 8-15 in its second byte: each one inked
                unsigned dots = static_cast<unsigned char>(cols[2 * c]) |
                                static_cast<unsigned>(static_cast<unsigned char>(cols[2 * c + 1]))
                                    << 8;
                for (; dots; dots &= dots - 1) {
                    std::size_t row = 16 * line + static_cast<std::size_t>(std::countr_zero(dots));
                    std::size_t col = static_cast<std::size_t>(x + c);
                    if (e.inked.size() <= row / length) e.inked.resize(row / length + 1);
                    std::vector<std::uint8_t> &page = e.inked[row / length];
                    if (page.empty()) page.assign(stride * length, 0);
                    page[row % length * stride + col / 8] |=
                        static_cast<std::uint8_t>(0x80 >> col % 8);
                }
            }
            x += columns;
            at += 6 + cols.size();
        }
        at += 2;
    }
    return e;
}

// A page as the glyphs ink it.
void check_ink(const prn2png::Page &p, int number, const Expected &want) {
    const std::size_t i = static_cast<std::size_t>(number - 1);
    if (i >= want.pages) fail("not as many pages as the lines fill");
    if (i < want.inked.size() && !want.inked[i].empty()) {
        if (p.bits != want.inked[i]) fail("ink where no glyph put it, or none where one did");
    } else if (std::any_of(p.bits.begin(), p.bits.end(), [](std::uint8_t b) { return b; })) {
        fail("ink where no glyph put it");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    const bool text = data[0] & 0x80;
    std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::string stream;
    prn2png::Options opt{160, 160};
    std::size_t piece = 1 + (data[0] & 63);
    if (text) {
        kanjilp::MemoryText source(rest);
        kanjilp::MemoryPrinter printer(&stream);
        if (!kanjilp::run_job(source, nullptr, printer).faults.empty()) fail("a fault from memory");
        opt = {40 + 13 * (data[0] & 15), 160 + 5 * (data[0] >> 4 & 7)};
    } else {
        stream = rest;
        opt.last = data[0] & 64 ? 1 + static_cast<int>(size % 8) : 200;
    }
    Expected want;
    PageCheck check;
    if (text) {
        want = expected_pages(stream, opt);
        check = [&](const prn2png::Page &p, int number) { check_ink(p, number, want); };
    }
    Run pieces = render(stream, piece, opt, check);
    Run whole = render(stream, stream.size() + 1, opt);
    if (pieces.error != whole.error) fail("a different error when the stream is read whole");
    if (pieces.pages != whole.pages || pieces.hash != whole.hash)
        fail("different pages when the stream is read whole");
    if (text) {
        if (!pieces.error.empty()) fail("kanjilp's stream is no valid stream");
        if (static_cast<std::size_t>(pieces.pages) != want.pages)
            fail("not as many pages as the lines fill");
    }
    return 0;
}
