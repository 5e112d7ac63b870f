#include "paper.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace prn2png {

namespace {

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

std::uint8_t need(Reader &in, std::uint64_t at, const char *what) {
    std::uint8_t b;
    if (!in.next(b)) throw StreamError(std::string("truncated ") + what, at);
    return b;
}

// A byte of the command ESC cmd; the name is only built for the error.
std::uint8_t need(Reader &in, std::uint64_t at, std::uint8_t cmd) {
    std::uint8_t b;
    if (!in.next(b)) throw StreamError("truncated " + esc_name(cmd), at);
    return b;
}

int count(Reader &in, std::uint64_t at, std::uint8_t cmd, int digits) {
    std::uint8_t copy[4];
    const std::uint8_t *d = in.take(static_cast<std::size_t>(digits));
    if (!d) { // across the end of the buffer
        for (int i = 0; i < digits; i++) copy[i] = need(in, at, cmd);
        d = copy;
    }
    bool ok = true;
    int n = 0;
    for (int i = 0; i < digits; i++) { // a NUL is a zero: NULs finish a count a cut left open
        ok = ok && ((d[i] >= '0' && d[i] <= '9') || d[i] == 0);
        n = n * 10 + (d[i] ? d[i] - '0' : 0);
    }
    if (ok) return n;
    std::string s;
    for (int i = 0; i < digits; i++)
        s += d[i] >= 0x20 && d[i] < 0x7F ? std::string(1, static_cast<char>(d[i]))
                                         : "\\x" + hex(d[i]).substr(0, 2);
    throw StreamError("bad count \"" + s + "\" in " + esc_name(cmd), at);
}

// SPREAD[v] has, in byte r, bit 7 set when bit r of v is: one column byte of eight dot rows
// turned into the leftmost dot of eight row bytes. The next column is the same shifted right by
// one, within each byte.
constexpr auto SPREAD = [] {
    std::array<std::uint64_t, 256> t{};
    for (unsigned v = 0; v < 256; v++)
        for (unsigned r = 0; r < 8; r++)
            if (v >> r & 1) t[v] |= std::uint64_t{0x80} << (8 * r);
    return t;
}();

} // namespace

std::size_t Reader::read(std::uint8_t *dst, std::size_t len) {
    std::size_t got = 0;
    while (got < len && (pos_ < end_ || refill())) {
        std::size_t n = std::min(len - got, end_ - pos_);
        std::memcpy(dst + got, buf_.data() + pos_, n);
        pos_ += n;
        got += n;
    }
    offset_ += got;
    return got;
}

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

Paper::Paper(int width, int rows, int last, PageSink sink)
    : cur_(blank_page(width, rows)), spill_(blank_page(width, MAX_BAND)), sink_(std::move(sink)),
      last_(last) {}

void Paper::band(const std::uint8_t *cols, int n, int bytes_per_col) {
    const long x0 = head_;
    head_ += n;
    const long shown = std::min<long>(n, cur_.width - x0); // right of the paper: cut off
    if (shown <= 0) return;
    if (!rows_valid_) { // the band's dot rows, on this page or the top of the next
        const std::size_t row0 = y_ / UNITS_PER_DOT - top_row(); // always on this page
        const std::size_t rows = static_cast<std::size_t>(cur_.rows);
        for (std::size_t r = 0; r < MAX_BAND; r++)
            row_[r] = row0 + r < rows ? &cur_.bits[(row0 + r) * cur_.stride]
                                      : &spill_.bits[(row0 + r - rows) * spill_.stride];
        rows_here_ = std::min<std::size_t>(rows - row0, MAX_BAND);
        rows_valid_ = true;
    }
    const std::size_t here = rows_here_;
    std::uint8_t *const *row = row_;
    std::uint8_t ink_here = 0, ink_spilled = 0;
    // Eight columns at a time: one byte of each row, laid across one or two page bytes.
    for (long c = 0; c < shown; c += 8) {
        const long group = std::min<long>(8, shown - c);
        const std::size_t x = static_cast<std::size_t>(x0 + c);
        const std::size_t byte = x / 8;
        const unsigned shift = x % 8;
        for (int k = 0; k < bytes_per_col; k++) {
            std::uint64_t dots = 0; // byte r: row 8k + r of these columns, leftmost in bit 7
            for (long j = 0; j < group; j++) dots |= SPREAD[cols[(c + j) * bytes_per_col + k]] >> j;
            for (std::size_t r = 0; r < 8; r++, dots >>= 8) {
                const std::uint8_t d = static_cast<std::uint8_t>(dots);
                if (!d) continue;
                const std::size_t dot_row =
                    kanjilp::DOTS_PER_COLUMN_BYTE * static_cast<std::size_t>(k) + r;
                std::uint8_t *p = row[dot_row] + byte;
                p[0] |= static_cast<std::uint8_t>(d >> shift);
                // The columns run past this page byte only when they are on the paper.
                if (shift && static_cast<std::uint8_t>(d << (8 - shift)))
                    p[1] |= static_cast<std::uint8_t>(d << (8 - shift));
                (dot_row < here ? ink_here : ink_spilled) |= d;
            }
        }
    }
    cur_printed_ = cur_printed_ || ink_here;
    spill_printed_ = spill_printed_ || ink_spilled;
}

void Paper::eject() {
    if (number_ < last_) sink_(cur_, ++number_);
    // A blank page stays blank: line feeds through many pages cost no clearing. (memset and
    // memcpy: a sanitizer's build runs std::fill here a byte at a time, a counter each.)
    if (cur_printed_) std::memset(cur_.bits.data(), 0, cur_.bits.size());
    if (spill_printed_) {
        // A page shorter than a band takes what of the band fits on it; the rest is lost.
        const std::size_t n = std::min(spill_.bits.size(), cur_.bits.size());
        std::memcpy(cur_.bits.data(), spill_.bits.data(), n);
        std::memset(spill_.bits.data(), 0, spill_.bits.size());
    }
    cur_printed_ = spill_printed_;
    spill_printed_ = false;
    page_++;
    rows_valid_ = false;
}

void Paper::feed(std::uint64_t units) {
    y_ += units;
    rows_valid_ = false;
    while (y_ / UNITS_PER_DOT >= top_row() + static_cast<std::uint64_t>(cur_.rows)) eject();
}

void Paper::form_feed() {
    eject();
    y_ = top_row() * UNITS_PER_DOT;
    rows_valid_ = false;
    head_ = 0;
}

void Paper::finish() {
    if (cur_printed_ || spill_printed_ || y_ > top_row() * UNITS_PER_DOT) eject();
    if (cur_printed_) eject();
}

void print(Reader &in, const Options &opt, const PageSink &sink) {
    Paper paper(opt.width, opt.length, opt.last, sink);
    std::uint64_t pitch = DEFAULT_PITCH;
    std::vector<std::uint8_t> image;
    try {
        std::uint8_t b;
        while (!paper.done() && in.next(b)) {
            const std::uint64_t at = in.offset() - 1;
            switch (b) {
            case 0: break; // NUL: ignored in text mode, as the printer ignores it
            case CR: paper.carriage_return(); break;
            case LF: paper.feed(pitch); break;
            case FF: paper.form_feed(); break;
            case US: {
                std::uint8_t n = need(in, at, "US");
                if (n == 0) break; // cut short: the NULs after it move nothing
                if (n < 0x10)
                    throw StreamError("unsupported line feed count " + hex(n) + " after US", at);
                paper.feed((n - 0x10u) * pitch);
                break;
            }
            case ESC: {
                std::uint8_t c = need(in, at, "ESC");
                switch (c) {
                case 0: break; // cut short: no command
                case 'I':
                case 'J': {
                    int n = count(in, at, c, 4);
                    int per_col = c == 'I' ? 2 : 3;
                    const std::size_t len = static_cast<std::size_t>(n * per_col);
                    const std::uint8_t *cols = in.take(len); // in place when it can be
                    if (!cols) {
                        image.resize(len);
                        if (in.read(image.data(), len) != len)
                            throw StreamError("truncated " + esc_name(c), at);
                        cols = image.data();
                    }
                    paper.band(cols, n, per_col);
                    break;
                }
                case 'F': paper.set_head(count(in, at, c, 4)); break;
                case 'T':
                    pitch = static_cast<std::uint64_t>(count(in, at, c, 2)) * UNITS_PER_PITCH_STEP;
                    break;
                case 'P': break;
                case 'c':
                    need(in, at, c);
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
        paper.finish();
        throw;
    }
    paper.finish();
}

} // namespace prn2png
