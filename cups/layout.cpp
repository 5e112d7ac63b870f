#include "layout.h"

#include <algorithm>
#include <cassert>

#include "render/render.h"

namespace kanjilp {

namespace {

constexpr std::uint8_t BS = 0x08, TAB = 0x09, LF = 0x0A, FF = 0x0C, CR = 0x0D, SUB = 0x1A;

// The characters of a Shift_JIS string as codes, for the header.
std::vector<std::uint16_t> codes_of(std::string_view s) {
    std::vector<std::uint16_t> codes;
    for (std::size_t i = 0; i < s.size(); i++) {
        auto b = static_cast<std::uint8_t>(s[i]);
        if (iskanji(b) && i + 1 < s.size() && iskanji2(static_cast<std::uint8_t>(s[i + 1])))
            codes.push_back(static_cast<std::uint16_t>(b << 8 | static_cast<std::uint8_t>(s[++i])));
        else
            codes.push_back(b);
    }
    return codes;
}

int width_of(const std::vector<std::uint16_t> &codes) {
    int w = 0;
    for (std::uint16_t c : codes) w += cell_width(c);
    return w;
}

// Puts the codes in bold from col on, as far as they fit before limit.
void put_bold(Line &line, const std::vector<std::uint16_t> &codes, int col, int limit) {
    for (std::uint16_t c : codes) {
        int w = cell_width(c);
        if (col + w > limit) return;
        line.strikes.push_back({static_cast<std::uint16_t>(col), c, 2});
        col += w;
    }
}

} // namespace

Layout::Layout(LayoutSettings settings, LayoutSink &sink)
    : s_(std::move(settings)), sink_(sink), at_col_(static_cast<std::size_t>(s_.columns), -1) {
    assert(s_.columns >= 2 && s_.lines >= (s_.header ? 3 : 1) && s_.tab >= 1);
}

void Layout::feed(std::string_view text) {
    for (char c : text) byte(static_cast<std::uint8_t>(c));
}

void Layout::finish() {
    if (lead_) {
        lead_ = 0;
        broken_++;
        put(GETA);
    }
    cr_ = false;       // a CR at the very end moves nothing that is printed
    eof_mark_ = false; // the MS-DOS end-of-file mark: dropped without a word
    if (!line_.strikes.empty()) line_end();
    if (page_open_) close_page();
}

void Layout::byte(std::uint8_t b) {
    if (eof_mark_) {
        eof_mark_ = false;
        eof_marks_++; // text goes on behind it
    }
    if (lead_) {
        std::uint8_t lead = lead_;
        lead_ = 0;
        if (iskanji2(b)) return put(static_cast<std::uint16_t>(lead << 8 | b));
        broken_++;
        put(GETA);
    }
    if (cr_) {
        cr_ = false;
        if (b == LF) return line_end();
        carriage_return();
    }
    switch (b) {
    case LF: return line_end();
    case CR:
        if (s_.cr_ends_lines) return line_end();
        cr_ = true; // CR LF, or a return to the first column
        return;
    case FF: return form_feed();
    case TAB: return tab();
    case BS: return backspace();
    case SUB: return eof_mark();
    default: break;
    }
    if (iskanji(b))
        lead_ = b;
    else
        put(b);
}

void Layout::put(std::uint16_t code) {
    int width = cell_width(code);
    if (col_ + width > s_.columns) {
        if (!s_.wrap) {
            cut_++;
            col_ += width;
            return;
        }
        line_end();
    }
    strike(code, width);
}

void Layout::tab() {
    int stop = (col_ / s_.tab + 1) * s_.tab;
    col_ = s_.wrap ? std::max(col_, std::min(stop, s_.columns)) : stop;
}

void Layout::backspace() {
    if (col_ > 0) col_--;
}

void Layout::carriage_return() {
    col_ = 0;
}

void Layout::line_end() {
    hand_on(true);
    page_lines_++;
    col_ = high_ = 0;
}

void Layout::form_feed() {
    if (!line_.strikes.empty()) line_end();
    if (page_open_)
        close_page();
    else if (pages_ > 0) { // a page with nothing on it, asked for
        open_page();
        close_page();
    }
    // Before anything is printed the paper stands at the top of a form already.
}

void Layout::eof_mark() {
    eof_mark_ = true;
}

void Layout::strike(std::uint16_t code, int width) {
    characters_++;
    auto col = static_cast<std::size_t>(col_);
    if (col_ < high_) { // overstrike: the same character again is the same strike, bold
        for (std::int32_t i = at_col_[col]; i >= 0; i = below_[static_cast<std::size_t>(i)]) {
            Strike &s = line_.strikes[static_cast<std::size_t>(i)];
            if (s.code == code) {
                if (s.struck < UINT16_MAX) s.struck++;
                col_ += width;
                return;
            }
        }
    }
    below_.push_back(at_col_[col]);
    at_col_[col] = static_cast<std::int32_t>(line_.strikes.size());
    line_.strikes.push_back({static_cast<std::uint16_t>(col_), code});
    col_ += width;
    high_ = std::max(high_, col_);
    if (line_.strikes.size() == MAX_STRIKES) hand_on(false);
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
    sink_.line(line_);
    for (const Strike &s : line_.strikes) at_col_[s.col] = -1;
    line_.strikes.clear();
    below_.clear();
}

void Layout::open_page() {
    sink_.begin_page(++pages_);
    page_open_ = true;
    page_lines_ = 0;
    if (s_.header) {
        header_line();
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
void Layout::header_line() {
    std::vector<std::uint16_t> page = codes_of("Page " + std::to_string(pages_));
    std::vector<std::uint16_t> date = codes_of(s_.date), title = codes_of(s_.title);
    int page_col = std::max(0, s_.columns - width_of(page));
    int date_w = width_of(date);
    int date_col = (s_.columns - date_w) / 2;
    bool with_date = !date.empty() && date_col >= 0 && date_col + date_w < page_col;
    Line line;
    put_bold(line, title, 0, (with_date ? date_col : page_col) - 1);
    if (with_date) put_bold(line, date, date_col, page_col);
    put_bold(line, page, page_col, s_.columns);
    sink_.line(line);
}

} // namespace kanjilp
