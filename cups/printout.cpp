#include "printout.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "glyphs.h"
#include "render/render.h"
#include "typesize.h"
#include "units.h"

namespace kanjilp {

namespace {

constexpr std::size_t CHUNK = 64 * 1024; // bytes gathered before a write

} // namespace

Printout::Printout(const PageGeometry &geometry, PrinterSink &printer,
                   const volatile std::sig_atomic_t *cancel, Delivered delivered)
    : g_(geometry), printer_(printer), cancel_(cancel), delivered_(std::move(delivered)),
      sent_memory_(static_cast<char *>(std::calloc(SENT + 1, sizeof(Sent)))),
      sent_(reinterpret_cast<Sent *>(
          (reinterpret_cast<std::uintptr_t>(sent_memory_.get()) + alignof(Sent) - 1) &
          ~(std::uintptr_t{alignof(Sent)} - 1))),
      plain_(g_.cell == GLYPH_COLUMNS && g_.height == 1),
      line_feed_(g_.pitch - LINE_FEED * (g_.height - 1)), feed_(line_feed_) {
    if (!sent_memory_) throw std::bad_alloc();
    out_.room(2 * CHUNK);
    out_.clear();
}

void Printout::Bytes::grow(std::size_t n) {
    std::size_t cap = std::max(2 * cap_, len_ + n);
    auto buf = std::make_unique_for_overwrite<char[]>(cap); // written before it is read
    if (len_) std::memcpy(buf.get(), buf_.get(), len_);
    buf_ = std::move(buf);
    cap_ = cap;
}

void Printout::begin_copy() {
    if (stopped_) return;
    if (cancel_ && *cancel_) {
        stopped_ = true;
        return;
    }
    put(SETUP);
    if (line_feed_ != LINE_FEED) {
        put("\x1bT");
        put_number(line_feed_, 2);
    }
    feed_ = line_feed_;
}

void Printout::begin_page(std::uint64_t number) {
    if (stopped_) return;
    if (cancel_ && *cancel_) { // nothing of the page is sent
        stopped_ = true;
        out_.clear();
        return;
    }
    in_page_ = true;
    page_ = number;
    y_ = 0;
    if (g_.top) { // paper motion: line feeds as long as the margin, then the line pitch again
        for (int left = g_.top; left > 0; left -= MAX_FEED) {
            put("\x1bT");
            put_number(std::min(left, MAX_FEED), 2);
            put("\n");
        }
        put("\x1bT");
        put_number(line_feed_, 2);
        feed_ = line_feed_;
        y_ = g_.top;
    }
}

void Printout::line(const Line &line) {
    if (stopped_ || !in_page_) return;
    if (line_feed_owed_) {
        feed(line_feed_);
        line_feed_owed_ = false;
    }
    head_ = 0;
    images(line);
    for (band_ = 1; band_ < g_.height; band_++) { // a double-height line's lower band, below
        put("\r");
        feed(LINE_FEED);
        head_ = 0;
        images(line);
    }
    band_ = 0;
    put("\r");
    line_feed_owed_ = line.feed; // a pass of the line is printed over by the next
    if (out_.size() >= CHUNK) flush();
    if (!stopped_ && cancel_ && *cancel_) {
        close_page();
        stopped_ = true;
    }
}

// The paper moved `steps` 1/120 inch, with ESC T first where the line feed is another.
void Printout::feed(int steps) {
    if (feed_ != steps) {
        put("\x1bT");
        put_number(steps, 2);
        feed_ = steps;
    }
    put("\n");
    y_ += steps;
}

// The bit image of glyph() written at `to`, with room for it; the end of it. Inlined into the
// walk of a plain line, where it is made for most characters.
[[gnu::always_inline]] inline char *Printout::sent(const Sent *table, const Strike &s, char *to) {
    // Fibonacci hashing: the top bits of the product, which spread a run of codes evenly.
    const std::size_t home = (s.c * 0x9E3779B1u >> 20 ^ s.cols);
    static_assert(SENT == 1 << 12);
    const Sent *e = &table[home];
    if (e->key != Sent::key_of(s)) [[unlikely]]
        e = &sent_elsewhere(s, home);
    if (s.cols == 2) { // copies of a size the compiler knows
        std::memcpy(to, e->bytes, 6 + 32);
        return to + 6 + 32;
    }
    std::memcpy(to, e->bytes, 6 + 16);
    return to + 6 + 16;
}

// The entry of a glyph that is not in its home slot: in one of the next few, or made in the
// first free one of them. Glyphs whose slots collide would otherwise put each other out, and
// be made again and again, as often as they alternate (in a text of a thousand characters,
// one character in fifteen). With the few slots all taken, the home slot is made again.
Printout::Sent &Printout::sent_elsewhere(const Strike &s, std::size_t home) {
    Sent *e = &sent_[home];
    const std::uint32_t key = Sent::key_of(s);
    for (std::size_t k = 1; k < PROBES && e->key; k++) {
        Sent &next = sent_[(home + k) % SENT];
        if (next.key == key) return next;
        if (!next.key) {
            e = &next;
            break;
        }
    }
    std::memcpy(e->bytes, s.cols == 2 ? "\x1bI0016" : "\x1bI0008", 6);
    columns_of(s, reinterpret_cast<unsigned char *>(e->bytes + 6));
    e->key = key;
    return *e;
}

// Most lines: in column order, none struck over another, each glyph's columns as they are, but
// for a bold one, written into room made once for the line. False, with nothing written, for a
// line with a strike that begins before the one before it ends (the head is already past it).
bool Printout::plain_images(const std::vector<Strike> &st) {
    constexpr std::size_t MOST = 6 + 32; // a full-width glyph's command
    const std::size_t start = out_.size();
    const int head = head_;
    // Kept in locals, as the glyphs' bytes are written through char pointers, which may alias
    // any member: the compiler would load them again after each glyph.
    const int left = g_.left;
    const Sent *const table = sent_;
    int x_head = head_;
    char *at = out_.reserve(st.size() * MOST);
    for (const Strike &s : st) {
        const int x = left + s.col * GLYPH_COLUMNS;
        if (s.bold() || x != x_head) [[unlikely]] {
            if (x < x_head) {
                out_.cut(start);
                head_ = head;
                return false;
            }
            head_ = x_head;
            out_.written(at);
            image(s);
            x_head = head_;
            at = out_.reserve(static_cast<std::size_t>(st.data() + st.size() - &s) * MOST);
            continue;
        }
        at = sent(table, s, at);
        x_head += s.cols * GLYPH_COLUMNS;
    }
    head_ = x_head;
    out_.written(at);
    return true;
}

// The bit images of one band of a line.
void Printout::images(const Line &line) {
    const std::vector<Strike> &st = line.strikes;
    if (plain_ && plain_images(st)) return;
    bool in_order = true; // in column order, none struck over another: a glyph each
    for (std::size_t i = 1; i < st.size() && in_order; i++)
        in_order = st[i].col >= st[i - 1].col + st[i - 1].width();
    if (in_order) {
        for (const Strike &s : st) image(s);
    } else {
        // Each run of overlapping strikes is one bit image of their dots. The dots of the whole
        // line are OR'ed into one row of columns first, in the order struck (OR'ed in any order
        // they are the same), so that a line of some hundred thousand strikes needs no order of
        // them: only where the strikes beginning at each column reach.
        int end = 0;
        for (const Strike &s : st) end = std::max(end, s.col + s.width());
        reach_.assign(static_cast<std::size_t>(end), 0);
        for (const Strike &s : st) reach_[s.col] = std::max(reach_[s.col], s.col + s.width());
        const int cell = g_.cell;
        image_.assign(static_cast<std::size_t>(2 * end * cell), 0);
        for (const Strike &s : st) dots_of(s, image_.data() + 2 * s.col * cell);
        for (int col = 0; col < end;) {
            int to = reach_[static_cast<std::size_t>(col)];
            if (!to) {
                col++;
                continue;
            }
            for (int k = col + 1; k < to; k++)
                to = std::max(to, reach_[static_cast<std::size_t>(k)]);
            head_to(g_.left + col * cell);
            const int dots = (to - col) * cell;
            put("\x1bI");
            put_number(dots, 4);
            head_ += dots;
            out_.append(reinterpret_cast<const char *>(image_.data()) + 2 * col * cell,
                        static_cast<std::size_t>(2 * dots));
            col = to;
        }
    }
}

void Printout::stop() {
    if (!stopped_ && in_page_) close_page();
    stopped_ = true;
}

void Printout::end_page() {
    if (stopped_ || !in_page_) return;
    close_page();
}

void Printout::close_page() {
    if (line_feed_owed_ && (y_ + line_feed_) * per(TWIP, FEED) <= g_.form) feed(line_feed_);
    line_feed_owed_ = false;
    // A page that ends exactly at the bottom of the form leaves the paper at the next one.
    if (y_ * per(TWIP, FEED) != g_.form) put("\f");
    in_page_ = false;
    flush();
    if (!stopped_ && delivered_) delivered_(page_);
}

// One character's bit image, the head first moved there.
void Printout::image(const Strike &s) {
    const int cell = g_.cell;
    head_to(g_.left + s.col * cell);
    const int dots = s.width() * cell;
    if (plain_ && !s.bold()) {
        // most characters: the glyph's columns as they are
        glyph(s);
        head_ += dots;
        return;
    }
    put("\x1bI");
    put_number(dots, 4);
    head_ += dots;
    image_.assign(static_cast<std::size_t>(2 * dots), 0);
    dots_of(s, image_.data());
    out_.append(reinterpret_cast<const char *>(image_.data()), image_.size());
}

// The dots of s OR'ed into the column data at `at`, where its first column goes: its glyph,
// the columns stretched to the cell and the rows doubled for the band, and for a bold one the
// glyph again one dot to the right, within its own cell.
void Printout::dots_of(const Strike &s, std::uint8_t *at) const {
    const int cell = g_.cell;
    // at most 2 cells of 16 dots, 2 bytes a dot
    std::uint8_t glyph[64], sized[64], *g = glyph;
    columns_of(s, glyph);
    const int w = s.width() * cell;
    if (cell != GLYPH_COLUMNS) {
        stretch_columns(glyph, s.width(), cell, sized);
        std::copy(sized, sized + 2 * w, glyph);
    }
    if (g_.height > 1) {
        double_rows(glyph, w, band_, sized);
        g = sized;
    }
    for (int i = 0; i < 2 * w; i++) at[i] |= g[i];
    if (s.bold())
        for (int x = 1; x < w; x++) {
            at[2 * x] |= g[2 * (x - 1)];
            at[2 * x + 1] |= g[2 * (x - 1) + 1];
        }
}

// One character's bit image: ESC "I0008" or ESC "I0016" and its columns.
void Printout::glyph(const Strike &s) {
    out_.written(sent(sent_, s, out_.reserve(6 + 32)));
}

// The column data of one character: 16 bytes, or 32 for a full-width one.
void Printout::columns_of(const Strike &s, unsigned char *to) {
    glyph_columns(s.c, s.width(), to);
}

void Printout::head_to(int x) {
    if (x == head_) return;
    put("\x1b"
        "F");
    put_number(x, 4);
    head_ = x;
}

void Printout::put(const char *s) {
    out_.append(s, std::strlen(s));
}

// A field that does not fit its digits would be read as another command: nothing more is sent.
void Printout::put_number(int n, int digits) {
    int limit = 1;
    for (int i = 0; i < digits; i++) limit *= 10;
    if (n < 0 || n >= limit) {
        error_ = ERANGE;
        stopped_ = true;
        return;
    }
    char d[8];
    for (int i = digits - 1; i >= 0; i--, n /= 10) d[i] = static_cast<char>('0' + n % 10);
    out_.append(d, static_cast<std::size_t>(digits));
}

void Printout::flush() {
    if (error_) out_.clear(); // after a fault, not even the rest of its page
    if (out_.empty()) return;
    if (int err = printer_.write(out_.bytes())) {
        error_ = err;
        stopped_ = true;
    }
    out_.clear();
}

} // namespace kanjilp
