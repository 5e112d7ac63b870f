#include "layout.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "charmap.h"
#include "glyphs.h"
#include "kinsoku.h"
#include "unichar/unichar.h"

namespace kanjilp {

namespace {

constexpr char32_t BS = 0x08, TAB = 0x09, LF = 0x0A, FF = 0x0C, CR = 0x0D, SUB = 0x1A;
constexpr char32_t UNDERSCORE = 0x5F;

int width_of(const std::vector<TextChar> &text) {
    int w = 0;
    for (TextChar t : text) w += std::max(1, glyph_width(t.c, t.wide));
    return w;
}

// Puts the characters in bold from col on, as far as they fit before limit.
void put_bold(Line &line, const std::vector<TextChar> &text, int col, int limit) {
    for (TextChar t : text) {
        if (default_ignorable(t.c) || nonspacing_mark(t.c)) continue;
        char32_t c = t.c;
        int w = glyph_width(c, t.wide);
        if (!w) c = GETA_CHAR, w = 2;
        if (col + w > limit) return;
        line.strikes.push_back(
            {static_cast<std::uint16_t>(col), static_cast<std::uint8_t>(w), 2, c});
        col += w;
    }
}

std::vector<TextChar> ascii(const std::string &s) {
    std::vector<TextChar> text;
    for (char c : s) text.push_back({static_cast<unsigned char>(c), 1});
    return text;
}

// A strike struck once at `to`, written in one store where the byte order lets it (its fields
// in the order of their bytes): stored a field at a time, a strike was four stores.
static_assert(offsetof(Strike, cols) == 2 && offsetof(Strike, struck) == 3 &&
              offsetof(Strike, c) == 4 && std::is_trivially_copyable_v<Strike>);
[[gnu::always_inline]] inline void put_plain(Strike *to, int col, int width, char32_t c) {
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t word = static_cast<std::uint64_t>(c) << 32 | 1u << 24 |
                                   static_cast<std::uint64_t>(width) << 16 |
                                   static_cast<std::uint16_t>(col);
        std::memcpy(static_cast<void *>(to), &word, sizeof word);
    } else {
        *to = {static_cast<std::uint16_t>(col), static_cast<std::uint8_t>(width), 1, c};
    }
}

} // namespace

Layout::Layout(LayoutSettings settings, LayoutSink &sink)
    : s_(std::move(settings)), sink_(sink), wide_at_(static_cast<std::size_t>(s_.columns)) {
    assert(s_.columns >= 2 && s_.columns < static_cast<int>(MAX_STRIKES) &&
           s_.lines >= (s_.header ? 3 : 1) && s_.tab >= 1);
}

void Layout::feed(std::span<const TextChar> text) {
    const TextChar *p = text.data(), *end = p + text.size();
    while (p != end) {
        p = plain_run(p, end);
        if (p != end) character(*p++);
    }
}

// The characters from p on that character() would put side by side as they come: cells of the
// character generator as wide as asked, each in the next columns of a line with nothing under
// them and room for them, after nothing whose meaning waits for them. Most of a text is such
// runs; the rest is left to character(), from the first character the run does not take.
const TextChar *Layout::plain_run(const TextChar *p, const TextChar *end) {
    if (cr_ || eof_mark_ || indexed_ || col_ < high_) return p;
    // A line with nothing struck over holds a strike a column at most: never MAX_STRIKES.
    // The strikes are made a block at a time in an array on the stack, each in one store, and
    // appended at once: a push_back a character tested the room and stored the vector's end.
    constexpr std::ptrdiff_t BLOCK = 256;
    union Run {
        Run() {} // each strike made as it is written, not all of them first
        Strike at[BLOCK];
    } run;
    const int columns = s_.columns;
    int col = col_, last = 0;
    const TextChar *q = p;
    for (;;) {
        const TextChar *const stop = end - q > BLOCK ? q + BLOCK : end;
        Strike *to = run.at;
        for (; q != stop; q++) {
            const char32_t c = q->c;
            const int width = q->wide;
            if (!q->cell) { // not known from the charset: looked up
                const std::uint16_t code = c >= 0x20 ? cg_code(c) : 0;
                if (!code || cg_width(code) != width) break;
            }
            if (col + width > columns) break;
            put_plain(to++, col, width, c);
            col += width;
            last = width;
        }
        line_.strikes.insert(line_.strikes.end(), run.at, to);
        if (q != stop || q == end) break;
    }
    if (q == p) return p;
    characters_ += static_cast<std::uint64_t>(q - p);
    // No backspace over a full-width character is pending: it leaves col_ below high_.
    last_col_ = col - last;
    last_width_ = last;
    col_ = high_ = col;
    return q;
}

void Layout::finish() {
    cr_ = false;       // a CR at the very end moves nothing that is printed
    eof_mark_ = false; // the MS-DOS end-of-file mark: dropped without a word
    if (!line_.strikes.empty()) line_end();
    if (page_open_) close_page();
}

void Layout::character(TextChar t) {
    char32_t c = t.c;
    if (c != BS) back_over_wide_ = false;
    if (eof_mark_) {
        eof_mark_ = false;
        eof_marks_++; // text goes on behind it
    }
    if (cr_) {
        cr_ = false;
        if (c == LF) return line_end();
        carriage_return();
    }
    if (c < 0x20) {
        switch (c) {
        case LF: return line_end();
        case CR:
            if (s_.cr_ends_lines) return line_end();
            cr_ = true; // CR LF, or a return to the first column
            return;
        case FF: return form_feed();
        case TAB: return tab();
        case BS: return backspace();
        case SUB: return eof_mark();
        default: return put(c, 1); // the character generator's glyph of the control byte
        }
    }
    if (c == NO_CHAR) {
        unreadable_++;
        return put(GETA_CHAR, 2);
    }
    // Most characters: a cell of the character generator, as wide as asked (no mark, none
    // ignorable, among them).
    if (std::uint16_t code = cg_code(c); code && cg_width(code) == t.wide) return put(c, t.wide);
    if (c >= 0xAD && default_ignorable(c)) return; // U+00AD is the first of them
    if (c >= 0x300 && nonspacing_mark(c)) return mark(c);
    int width = glyph_width(c, t.wide);
    if (!width) {
        without_glyph_++;
        if (first_without_glyph_.size() < KEPT_WITHOUT_GLYPH) first_without_glyph_.push_back(c);
        c = GETA_CHAR;
        width = 2;
    }
    put(c, width);
}

void Layout::put(char32_t c, int width) {
    if (col_ + width > s_.columns) {
        if (!s_.wrap) {
            cut_++;
            col_ += width;
            last_width_ = 0;
            return;
        }
        if (!carry_over(c, width)) wrap_line();
    }
    last_col_ = col_;
    last_width_ = width;
    strike(c, width, width);
}

// Over the character just put, in its cell; with none to go over (at the start of a line, after
// a tab) in a cell of its own.
void Layout::mark(char32_t c) {
    if (!last_width_) {
        int width = glyph_width(c, 1);
        if (!width) {
            without_glyph_++;
            if (first_without_glyph_.size() < KEPT_WITHOUT_GLYPH) first_without_glyph_.push_back(c);
            c = GETA_CHAR;
            width = 2;
        }
        return put(c, width);
    }
    int col = col_;
    col_ = last_col_;
    strike(c, last_width_, 0);
    col_ = col;
}

void Layout::tab() {
    int stop = (col_ / s_.tab + 1) * s_.tab;
    col_ = s_.wrap ? std::max(col_, std::min(stop, s_.columns)) : stop;
    last_width_ = 0;
}

void Layout::backspace() {
    if (last_width_ == 2 && last_col_ + 2 == col_) {
        col_ = last_col_; // the whole character just put
        back_over_wide_ = true;
    } else if (back_over_wide_) {
        back_over_wide_ = false; // the second of two, as text that counts columns has them
    } else if (col_ > 0) {
        col_--;
    }
    last_width_ = 0;
}

void Layout::carriage_return() {
    col_ = 0;
    last_width_ = 0;
}

void Layout::line_end() {
    wrap_line();
    text_line_++;
    numbered_ = false;
}

// The printed line ends; the line of the text goes on on the next.
void Layout::wrap_line() {
    hand_on(true);
    page_lines_++;
    col_ = high_ = 0;
    last_width_ = 0;
}

// The line is full and `next` does not fit: the characters at its end that kinsoku moves go
// on to the next line as they were struck, and `next` after them. Only a line with nothing
// struck over anything takes part, and only the run of characters side by side up to where
// `next` would go (no gap of a tab).
bool Layout::carry_over(char32_t next, int width) {
    constexpr std::size_t MOST = 8; // a longer run of what cannot end or start a line breaks
    const std::vector<Strike> &st = line_.strikes;
    if (overstruck_ || col_ != high_) return false;
    char32_t chars[MOST + 1]; // the run, its last character at the end
    std::size_t run = 0;
    for (int end = col_; run < std::min(MOST + 1, st.size()); run++) {
        const Strike &s = st[st.size() - 1 - run];
        if (s.col + s.cols != end) break;
        end = s.col;
        chars[MOST - run] = s.c;
    }
    std::size_t most = 0; // as many as fit on the next line before `next`
    for (int w = width; most + 1 < run; most++) {
        w += st[st.size() - 1 - most].cols;
        if (w > s_.columns) break;
    }
    std::size_t k = kinsoku_carry(std::span(chars + MOST + 1 - run, run), next, most);
    if (!k) return false;
    Strike moved[MOST];
    if (indexed_) drop_index(); // the line ends here
    for (std::size_t i = k; i-- > 0;) {
        moved[i] = st.back();
        line_.strikes.pop_back();
    }
    wrap_line();
    for (std::size_t i = 0; i < k; i++) {
        add_strike(col_, moved[i].c, moved[i].cols);
        line_.strikes.back().struck = moved[i].struck;
        col_ += moved[i].cols;
    }
    return true;
}

void Layout::form_feed() {
    if (!line_.strikes.empty()) wrap_line(); // the text's line goes on on the next page
    if (page_open_)
        close_page();
    else if (pages_ > 0) { // a page with nothing on it, asked for
        open_page();
        close_page();
    }
    // Before anything is printed the paper stands at the top of a form already. The next page's
    // text starts at its first column, though a tab moved the head on a line of nothing.
    col_ = high_ = 0;
    last_width_ = 0;
}

void Layout::eof_mark() {
    eof_mark_ = true;
}

// The slot of slots_ that holds the strike of c at col, `width` columns wide, or the free one
// where it would go.
std::size_t Layout::slot_of(int col, char32_t c, int width) {
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t key = std::uint64_t{c} << 18 | static_cast<std::uint64_t>(col) << 2 |
                              static_cast<std::uint64_t>(width);
    for (auto at = static_cast<std::size_t>(key * 0x9E3779B97F4A7C15u >> 40) & mask;;
         at = (at + 1) & mask) {
        std::uint16_t i = slots_[at];
        if (i == FREE) return at;
        assert(i < line_.strikes.size()); // no strike left behind
        compared_++;
        const Strike &s = line_.strikes[i];
        if (s.col == col && s.c == c && s.cols == width) return at;
    }
}

// The strike of c at col already, `width` columns wide, if there is one.
Strike *Layout::struck_at(int col, char32_t c, int width) {
    if (col >= s_.columns) return nullptr;
    std::uint16_t i = slots_[slot_of(col, c, width)];
    return i == FREE ? nullptr : &line_.strikes[i];
}

void Layout::strike(char32_t c, int width, int advance) {
    characters_++;
    auto col = static_cast<std::size_t>(col_);
    if (col_ < high_) { // overstrike: the same character again is the same strike, bold
        if (!indexed_) index_line();
        if (Strike *s = struck_at(col_, c, width)) {
            if (s->struck < UINT8_MAX) s->struck++;
            col_ += advance;
            return;
        }
        overstruck_ = true; // another character over it
        // An underscore and a full-width character in one place, in either order: the line
        // goes under both halves.
        if (((width == 2 && struck_at(col_, UNDERSCORE, 1)) ||
             (c == UNDERSCORE && wide_at_[col])) &&
            col_ + 1 < s_.columns && !struck_at(col_ + 1, UNDERSCORE, 1)) {
            add_strike(col_ + 1, UNDERSCORE, 1);
            underlines_++;
            if (line_.strikes.size() == MAX_STRIKES) hand_on(false);
        }
    }
    add_strike(col_, c, width);
    col_ += advance;
    if (line_.strikes.size() == MAX_STRIKES) hand_on(false);
}

void Layout::add_strike(int col, char32_t c, int width) {
    line_.strikes.push_back(
        {static_cast<std::uint16_t>(col), static_cast<std::uint8_t>(width), 1, c});
    if (indexed_) index_strike(line_.strikes.size() - 1);
    high_ = std::max(high_, col + width);
}

// The strikes of the line so far by place, made when the first character goes back over it: a
// line written left to right never needs them.
void Layout::index_line() {
    indexed_ = true;
    for (std::size_t i = 0; i < line_.strikes.size(); i++) index_strike(i);
}

// Strike i, the last of those indexed, into the index; a table more than half full is made
// twice the size first. The strike that fills the line stays out: nothing looks for it.
void Layout::index_strike(std::size_t i) {
    if (i + 1 == MAX_STRIKES) return;
    if (2 * (i + 1) > slots_.size()) {
        slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), FREE);
        for (std::size_t k = 0; k < i; k++) {
            const Strike &s = line_.strikes[k];
            slots_[slot_of(s.col, s.c, s.cols)] = static_cast<std::uint16_t>(k);
        }
    }
    const Strike &s = line_.strikes[i];
    slots_[slot_of(s.col, s.c, s.cols)] = static_cast<std::uint16_t>(i);
    if (s.cols == 2) wide_at_[s.col] = true;
}

// The index emptied, the last strike first: each was put in while those before it were there,
// so its probe finds it before any free slot (or, for the strike that fills the line, finds the
// free slot it would have taken).
void Layout::drop_index() {
    for (std::size_t i = line_.strikes.size(); i-- > 0;) {
        const Strike &s = line_.strikes[i];
        slots_[slot_of(s.col, s.c, s.cols)] = FREE;
        wide_at_[s.col] = false;
    }
    indexed_ = false;
}

// Hands the line on, as a line of the page or as a pass of it that the rest prints over.
void Layout::hand_on(bool feed) {
    if (!page_open_)
        open_page();
    else if (page_lines_ == s_.lines) {
        close_page();
        open_page();
    }
    line_.feed = feed;
    line_.number = numbered_ ? 0 : text_line_;
    numbered_ = true;
    sink_.line(line_);
    if (indexed_) drop_index();
    line_.strikes.clear();
    overstruck_ = false;
}

void Layout::open_page() {
    sink_.begin_page(++pages_);
    page_open_ = true;
    page_lines_ = 0;
    if (s_.header) {
        sink_.line(header_line(s_, pages_));
        sink_.line(Line{});
        page_lines_ = 2;
    }
}

void Layout::close_page() {
    sink_.end_page();
    page_open_ = false;
}

// The job title on the left, the date in the middle, the page number on the right. The page
// number is never cut; the date goes when there is no room for it, and the title is cut.
Line header_line(const LayoutSettings &s, std::uint64_t number) {
    std::vector<TextChar> page = ascii("Page " + std::to_string(number));
    int page_col = std::max(0, s.columns - width_of(page));
    int date_w = width_of(s.date);
    int date_col = (s.columns - date_w) / 2;
    bool with_date = !s.date.empty() && date_col >= 0 && date_col + date_w < page_col;
    Line line;
    put_bold(line, s.title, 0, (with_date ? date_col : page_col) - 1);
    if (with_date) put_bold(line, s.date, date_col, page_col);
    put_bold(line, page, page_col, s.columns);
    return line;
}

} // namespace kanjilp
