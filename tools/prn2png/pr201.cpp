/*
 * Interprets a printer's byte stream and draws it as page bitmaps. print decodes the commands and
 * drives one Paper, which tracks a head position across and a paper position y_ down, sets dots,
 * and hands a page to the sink once y_ passes its end. y_ runs on from page to page, so rows are
 * found relative to top_row(). Dots below the current page wait in spill_ until eject moves them
 * to the next one.
 */
#include "pr201.h"

#include <algorithm>
#include <cstdio>

namespace prn2png {

namespace {

// The tallest band, ESC 'J' with three bytes of eight dots a column; it sets the depth of spill_.
constexpr int MAX_BAND = 24;

enum : std::uint8_t { LF = 0x0A, FF = 0x0C, CR = 0x0D, ESC = 0x1B, US = 0x1F };

std::string hex(std::uint8_t b) {
    char s[8];
    std::snprintf(s, sizeof s, "%02Xh", b);
    return s;
}

std::string esc_name(std::uint8_t c) {
    if (c > 0x20 && c < 0x7F) return std::string("ESC '") + static_cast<char>(c) + "'";
    return "ESC " + hex(c);
}

std::string unsupported_byte(std::uint8_t b) {
    if (b >= 0x20 && b < 0x7F)
        return std::string("unsupported text '") + static_cast<char>(b) + "'";
    if (b < 0x20 || b == 0x7F) return "unsupported control byte " + hex(b);
    return "unsupported byte " + hex(b);
}

// at is the offset of the command's first byte, so a truncated command is reported where it began.
std::uint8_t need(Reader &in, std::uint64_t at, const std::string &what) {
    std::uint8_t b;
    if (!in.next(b)) throw StreamError("truncated " + what, at);
    return b;
}

// All the digits are read before the field is judged, so the message can quote it whole, with a
// byte 07h shown as \x07. The digits 0120 give 120.
int count(Reader &in, std::uint64_t at, std::uint8_t cmd, int digits) {
    std::string s;
    bool ok = true;
    int n = 0;
    for (int i = 0; i < digits; i++) {
        std::uint8_t d = need(in, at, esc_name(cmd));
        ok = ok && d >= '0' && d <= '9';
        n = n * 10 + (d - '0');
        s += d >= 0x20 && d < 0x7F ? std::string(1, static_cast<char>(d))
                                   : "\\x" + hex(d).substr(0, 2);
    }
    if (!ok) throw StreamError("bad count \"" + s + "\" in " + esc_name(cmd), at);
    return n;
}

} // namespace

bool Reader::refill() {
    std::size_t n = read_ ? read_(buf_.data(), buf_.size()) : 0;
    pos_ = 0;
    end_ = n;
    return n > 0;
}

static Page blank_page(int width, int rows) {
    Page p;
    p.width = width;
    p.rows = rows;
    p.stride = (static_cast<std::size_t>(width) + 7) / 8;
    p.bits.assign(p.stride * static_cast<std::size_t>(rows), 0);
    return p;
}

Paper::Paper(int width, int rows, PageSink sink)
    : cur_(blank_page(width, rows)), spill_(blank_page(width, MAX_BAND)), sink_(std::move(sink)) {}

void Paper::band(const std::uint8_t *cols, int n, int bytes_per_col) {
    const std::uint64_t row0 = y_ / UNITS_PER_DOT - top_row();
    const int rows = cur_.rows;
    // head_ advances for cut-off columns too, so the head ends n columns on whatever was drawn.
    for (int c = 0; c < n; c++, head_++) {
        if (head_ < 0 || head_ >= cur_.width) continue; // right of the paper: cut off
        const std::size_t byte = static_cast<std::size_t>(head_) / 8;
        const std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (head_ % 8));
        for (int k = 0; k < bytes_per_col; k++) {
            std::uint8_t v = cols[c * bytes_per_col + k];
            for (int r = 0; v; r++, v >>= 1) {
                if (!(v & 1)) continue;
                // Bit 0 is the top dot of its byte: k = 1 and r = 2 give the band's row 10.
                std::uint64_t row = row0 + static_cast<std::uint64_t>(8 * k + r);
                if (row < static_cast<std::uint64_t>(rows)) {
                    cur_.bits[row * cur_.stride + byte] |= bit;
                    cur_printed_ = true;
                } else {
                    // The band starts on the current page, so even from its last row 24 dots reach
                    // no further than spill row 22.
                    spill_.bits[(row - rows) * spill_.stride + byte] |= bit;
                    spill_printed_ = true;
                }
            }
        }
    }
}

void Paper::eject() {
    sink_(cur_, ++number_);
    // A blank page stays blank: line feeds through many pages cost no clearing.
    if (cur_printed_) std::fill(cur_.bits.begin(), cur_.bits.end(), 0);
    if (spill_printed_) {
        // Both pages have the same width and so the same stride, which lets the spill be copied as
        // the new page's top rows.
        std::copy(spill_.bits.begin(), spill_.bits.end(), cur_.bits.begin());
        std::fill(spill_.bits.begin(), spill_.bits.end(), 0);
    }
    cur_printed_ = spill_printed_;
    spill_printed_ = false;
    page_++;
}

void Paper::feed(std::uint64_t units) {
    y_ += units;
    while (y_ / UNITS_PER_DOT >= top_row() + static_cast<std::uint64_t>(cur_.rows)) eject();
}

void Paper::form_feed() {
    eject();
    // top_row() is read after eject has advanced page_, so this is the start of the new page.
    y_ = top_row() * UNITS_PER_DOT;
    head_ = 0;
}

void Paper::finish() {
    if (cur_printed_ || spill_printed_ || y_ > top_row() * UNITS_PER_DOT) eject();
    // The first eject may have brought spilled dots onto a fresh page, which must go out as well.
    if (cur_printed_) eject();
}

void print(Reader &in, const Options &opt, const PageSink &sink) {
    Paper paper(opt.width, opt.length, sink);
    std::uint64_t pitch = DEFAULT_PITCH;
    std::vector<std::uint8_t> image;
    try {
        std::uint8_t b;
        while (in.next(b)) {
            const std::uint64_t at = in.offset() - 1;
            switch (b) {
            case CR: paper.carriage_return(); break;
            case LF: paper.feed(pitch); break;
            case FF: paper.form_feed(); break;
            case US: {
                std::uint8_t n = need(in, at, "US");
                if (n < 0x10)
                    throw StreamError("unsupported line feed count " + hex(n) + " after US", at);
                // The byte is 10h plus the line count: 13h feeds three lines.
                paper.feed((n - 0x10u) * pitch);
                break;
            }
            case ESC: {
                std::uint8_t c = need(in, at, "ESC");
                switch (c) {
                case 'I':
                case 'J': {
                    int n = count(in, at, c, 4);
                    int per_col = c == 'I' ? 2 : 3;
                    image.resize(static_cast<std::size_t>(n * per_col));
                    for (auto &v : image) v = need(in, at, esc_name(c));
                    paper.band(image.data(), n, per_col);
                    break;
                }
                case 'F': paper.set_head(count(in, at, c, 4)); break;
                case 'T':
                    // Two digits give 0 to 99 steps; 00 makes later line feeds move nothing.
                    pitch = static_cast<std::uint64_t>(count(in, at, c, 2)) * UNITS_PER_PITCH_STEP;
                    break;
                case 'P': break;
                case 'c':
                    // The operand is consumed, whatever its value, so that it is not taken for the
                    // next command.
                    need(in, at, esc_name(c));
                    pitch = DEFAULT_PITCH;
                    paper.carriage_return();
                    break;
                default: throw StreamError("unsupported command " + esc_name(c), at);
                }
                break;
            }
            default: throw StreamError(unsupported_byte(b), at);
            }
        }
    } catch (const StreamError &) {
        // What was printed before the fault still reaches the sink.
        paper.finish();
        throw;
    }
    paper.finish();
}

} // namespace prn2png
