// The CUPS filter's layout and printout over arbitrary bytes, read as Shift_JIS or as UTF-8. The
// first five bytes pick the paper (columns 2-300, lines 1-120), the tab stops, wrapping, CR line
// ends, the header, the charset, the piece size the text is fed in, the type size and height,
// and a listing's columns and line numbers; the rest is the text. For every input:
// - every page is numbered in turn and holds at most its lines; a headed page begins with its
//   header and a blank line;
// - no character lies past the right edge, on a line or in the printer stream, where the head
//   never goes past the paper's width;
// - in Shift_JIS, the characters in, as a small parser of this file counts them, are the
//   characters out (each as often as it was struck, the underscores the layout adds to underline
//   a full-width character aside), plus those cut at the edge with wrapping off; a lead byte
//   without its second byte is a geta mark out and counted as such;
// - the printer stream is the commands the printout sends and nothing else, each page closed by
//   a form feed or by the end of its form;
// - a listing's pages are numbered in turn, hold at most the layout's lines, nothing past the
//   line's edge, and every character the layout put there, with the digits of the line numbers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "decode.h"
#include "host/job.h"
#include "layout.h"
#include "listing.h"
#include "memory.h"
#include "printout.h"
#include "typesize.h"

namespace {

using kanjilp::Layout;
using kanjilp::LayoutSettings;
using kanjilp::Line;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "layout: %s\n", what);
    std::abort();
}

bool lead(unsigned b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

bool trail(unsigned b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// Characters of the text: a pair, a lead byte on its own, or any single byte but the six that
// steer the layout (BS, TAB, LF, FF, CR, 1Ah).
struct Count {
    std::uint64_t chars = 0, broken = 0;
};

Count count(std::string_view s) {
    Count n;
    for (std::size_t i = 0; i < s.size(); i++) {
        auto b = static_cast<unsigned char>(s[i]);
        if (lead(b)) {
            n.chars++;
            if (i + 1 < s.size() && trail(static_cast<unsigned char>(s[i + 1])))
                i++;
            else
                n.broken++;
        } else if (b != 0x08 && b != 0x09 && b != 0x0A && b != 0x0C && b != 0x0D && b != 0x1A) {
            n.chars++;
        }
    }
    return n;
}

struct Checker final : kanjilp::LayoutSink {
    const LayoutSettings &s;
    kanjilp::LayoutSink &next;
    std::uint64_t pages = 0, struck = 0, numbered = 0; // the digits of the line numbers
    int lines = 0;
    bool open = false, header_due = false;

    Checker(const LayoutSettings &settings, kanjilp::LayoutSink &n) : s(settings), next(n) {}

    void begin_page(std::uint64_t number) override {
        if (open || number != pages + 1) fail("pages not numbered in turn");
        open = true;
        pages = number;
        lines = 0;
        header_due = s.header;
        next.begin_page(number);
    }
    void line(const Line &l) override {
        if (!open) fail("a line outside a page");
        if (l.number) numbered += std::to_string(l.number).size();
        if (header_due && lines == 0) {
            for (const kanjilp::Strike &st : l.strikes)
                if (!st.bold()) fail("a header character not in bold");
        } else if (header_due && lines == 1) {
            if (!l.strikes.empty()) fail("no blank line below the header");
        } else {
            for (const kanjilp::Strike &st : l.strikes) struck += st.struck;
        }
        for (const kanjilp::Strike &st : l.strikes)
            if (st.col + st.width() > s.columns) fail("a character past the right edge");
        if (l.feed && ++lines > s.lines) fail("more lines than the page holds");
        next.line(l);
    }
    void end_page() override {
        if (!open) fail("a page ended that was not begun");
        open = false;
        next.end_page();
    }
};

// A listing's pages: numbered in turn, at most `lines` rows each, nothing past `columns`.
struct ListingChecker final : kanjilp::LayoutSink {
    int columns, lines;
    kanjilp::LayoutSink &next;
    std::uint64_t pages = 0, struck = 0;
    int rows = 0;
    bool open = false;
    ListingChecker(int c, int l, kanjilp::LayoutSink &n) : columns(c), lines(l), next(n) {}
    void begin_page(std::uint64_t number) override {
        if (open || number != pages + 1) fail("listing pages not numbered in turn");
        open = true;
        pages = number;
        rows = 0;
        next.begin_page(number);
    }
    void line(const Line &l) override {
        if (!open) fail("a listing line outside a page");
        for (const kanjilp::Strike &st : l.strikes) {
            if (st.col + st.width() > columns) fail("a listing character past the edge");
            struck += st.struck;
        }
        if (++rows > lines) fail("more rows than the listing's page holds");
        next.line(l);
    }
    void end_page() override {
        if (!open) fail("a listing page ended that was not begun");
        open = false;
        next.end_page();
    }
};

// Walks the printer stream: only the printout's commands, the head never past `right` dots.
void check_stream(const std::string &s, int right) {
    long head = 0;
    auto digits = [&](std::size_t at, std::size_t n) {
        if (at + n > s.size()) fail("a command cut short");
        long v = 0;
        for (std::size_t i = at; i < at + n; i++) {
            if (s[i] < '0' || s[i] > '9') fail("a count that is no number");
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == '\r' || c == '\f') {
            head = 0;
            i++;
        } else if (c == '\n') {
            i++;
        } else if (c == '\x1b' && i + 1 < s.size()) {
            char cmd = s[i + 1];
            if (cmd == 'P') {
                i += 2;
            } else if (cmd == 'T') {
                if (digits(i + 2, 2) == 0) fail("a line feed of nothing");
                i += 4;
            } else if (cmd == 'F') {
                head = digits(i + 2, 4);
                i += 6;
            } else if (cmd == 'I') {
                long n = digits(i + 2, 4);
                i += 6 + 2 * static_cast<std::size_t>(n);
                if (i > s.size()) fail("a bit image cut short");
                head += n;
            } else {
                fail("a command the printout does not send");
            }
            if (head > right) fail("the head past the paper's width");
        } else {
            fail("a byte outside any command");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 5) return 0;
    LayoutSettings s;
    s.columns = 2 + data[0] % 299;
    s.lines = 1 + data[1] % 120;
    s.tab = 1 + (data[2] & 15);
    s.wrap = !(data[2] & 0x10);
    s.cr_ends_lines = data[2] & 0x20;
    s.header = (data[2] & 0x40) && s.lines >= 3;
    const kanjilp::Charset cs = data[2] & 0x80 ? kanjilp::Charset::UTF8 : kanjilp::Charset::CP932;
    s.title = kanjilp::decode_text("title 漢字 ①", kanjilp::Charset::UTF8);
    s.date = kanjilp::decode_text("Sun Dec 20 13:12:07 2026", kanjilp::Charset::UTF8);
    const std::size_t piece = 1 + data[3];
    std::string_view text(reinterpret_cast<const char *>(data) + 5, size - 5);
    const kanjilp::TypeSize type = kanjilp::TYPE_SIZES[data[4] % std::size(kanjilp::TYPE_SIZES)];
    const int height = data[4] & 8 ? 2 : 1;
    const int line_columns = s.columns;
    const bool numbers = data[4] & 0x40;
    std::optional<kanjilp::ListingPlan> plan;
    if ((data[4] & 0x30) || numbers) {
        std::uint64_t ends = 0;
        for (char c : text) ends += c == (s.cr_ends_lines ? '\r' : '\n');
        plan = kanjilp::plan_listing(line_columns, 1 + (data[4] >> 4 & 3), type.cpi,
                                     numbers ? kanjilp::number_field(ends + 1) : 0);
    }
    std::optional<LayoutSettings> header;
    if (plan) {
        if (s.header) {
            header = s;
            s.header = false;
            s.lines -= 2;
        }
        s.columns = plan->text_width();
    }

    kanjilp::PageGeometry g;
    g.left = data[0] & 7;
    g.top = data[1] & 3;
    g.cell = type.dots;
    g.height = height;
    g.pitch = 12 * height + (data[3] & 7);
    g.form =
        12 * (g.top + (s.lines + (header ? 2 : 0)) * g.pitch) + (data[3] & 8 ? 12 * g.pitch : 0);
    std::string stream;
    kanjilp::MemoryPrinter printer(&stream);
    kanjilp::Printout out(g, printer);
    ListingChecker listed(line_columns, s.lines + (header ? 2 : 0), out);
    std::optional<kanjilp::ListingSink> listing;
    if (plan) listing.emplace(*plan, numbers, header ? &*header : nullptr, listed);
    Checker checker(s, listing ? static_cast<kanjilp::LayoutSink &>(*listing) : out);
    Layout layout(s, checker);
    out.begin_copy();
    kanjilp::TextDecoder decoder(cs);
    std::vector<kanjilp::TextChar> chars;
    for (std::size_t i = 0; i < text.size(); i += piece) {
        decoder.feed(text.substr(i, piece), chars);
        layout.feed(chars);
        chars.clear();
    }
    decoder.finish(chars);
    layout.feed(chars);
    layout.finish();
    if (listing) listing->finish();
    out.stop();

    if (checker.open) fail("the last page was not ended");
    if (checker.pages != layout.pages()) fail("pages miscounted");
    if (cs == kanjilp::Charset::CP932) {
        Count in = count(text);
        if (layout.unreadable() < in.broken) fail("broken pairs miscounted");
        if (checker.struck != layout.characters() + layout.underlines() ||
            in.chars + layout.underlines() != checker.struck + layout.cut())
            fail("characters in are not the characters out and those cut");
    }
    if (s.wrap && layout.cut()) fail("characters cut with wrapping on");
    if (listing) {
        if (listed.open) fail("the last listing page was not ended");
        if (listed.pages != listing->pages()) fail("listing pages miscounted");
        std::uint64_t headers = 0; // the listing's own headers, bold: struck twice
        if (header)
            for (std::uint64_t p = 1; p <= listed.pages; p++)
                for (const kanjilp::Strike &st : kanjilp::header_line(*header, p).strikes)
                    headers += st.struck;
        if (listed.struck != checker.struck + (numbers ? checker.numbered : 0) + headers)
            fail("the listing's characters are not the layout's and the line numbers");
    }
    check_stream(stream, g.left + type.dots * line_columns);
    return 0;
}
