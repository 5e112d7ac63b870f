/*
 * Turns the pages of a layout into pages of a listing for another sink. With one column each line
 * is shifted and passed on at once; with several, lines gather in rows_ until the last column ends
 * or too many strikes are kept, and hand_on() sends them as one page. finish() has to follow the
 * last page, or columns gathered short of a full page are never sent.
 */
#include "listing.h"

#include <algorithm>
#include <string>

namespace kanjilp {

std::optional<ListingPlan> plan_listing(int line_columns, int count, int cpi, int number_width) {
    if (count < 1 || line_columns < 1) return std::nullopt;
    ListingPlan p;
    p.columns = count;
    p.gutter = count > 1 ? cpi / 2 : 0;
    p.number_width = number_width;
    // Rounded down: 136 columns in two at cpi 10 have a gutter of 5 and a width of 65, so the
    // second begins at 70 and one column is left over at the right.
    p.width = (line_columns - p.gutter * (count - 1)) / count;
    if (p.text_width() < 2) return std::nullopt;
    return p;
}

int number_field(std::uint64_t lines) {
    int digits = 1;
    for (; lines >= 10; lines /= 10) digits++;
    return digits + 1;
}

ListingSink::ListingSink(const ListingPlan &plan, bool numbers, const LayoutSettings *header,
                         LayoutSink &out, std::size_t keep)
    : plan_(plan), numbers_(numbers), header_(header), keep_(keep), out_(out) {}

// A line of the layout in text column `column`: its number right-aligned before the space that
// ends the field, its characters after it.
void ListingSink::place(const Line &from, int column, Line &to) const {
    const int at = plan_.offset(column);
    if (numbers_ && from.number) {
        std::string digits = std::to_string(from.number);
        // In a field of 4, number 57 starts at offset 1 and leaves offset 3 blank.
        int col = at + plan_.number_width - 1 - static_cast<int>(digits.size());
        for (char d : digits)
            to.strikes.push_back(
                {static_cast<std::uint16_t>(std::max(at, col++)), 1, 1, static_cast<char32_t>(d)});
    }
    const int shift = at + (numbers_ ? plan_.number_width : 0);
    for (Strike s : from.strikes) {
        s.col = static_cast<std::uint16_t>(s.col + shift);
        to.strikes.push_back(s);
    }
}

void ListingSink::begin_out() {
    out_.begin_page(++pages_);
    if (header_) {
        out_.line(header_line(*header_, pages_));
        out_.line(Line{});
    }
}

// The layout's number is not used, as begin_out() counts the listing's own pages.
void ListingSink::begin_page(std::uint64_t) {
    if (plan_.columns == 1) begin_out();
}

void ListingSink::line(const Line &line) {
    if (plan_.columns == 1) {
        // place() only appends, so the last line's strikes have to go first.
        moved_.strikes.clear();
        moved_.feed = line.feed;
        place(line, 0, moved_);
        return out_.line(moved_);
    }
    if (rows_.size() <= row_) rows_.resize(row_ + 1);
    place(line, column_, rows_[row_]);
    kept_ += line.strikes.size();
    if (line.feed) row_++; // a pass of an overstruck line: the next prints in the same row
    if (kept_ >= keep_) {
        std::size_t row = row_;
        hand_on();
        row_ = row;
    }
}

void ListingSink::end_page() {
    if (plan_.columns == 1) {
        out_.end_page();
        return;
    }
    row_ = 0;
    if (++column_ == plan_.columns) hand_on();
}

void ListingSink::finish() {
    // A page is pending once a column has ended, even an empty one, or a row has begun.
    if (plan_.columns > 1 && (column_ > 0 || !rows_.empty())) hand_on();
}

// The page gathered so far, its rows each one line of the paper.
void ListingSink::hand_on() {
    begin_out();
    for (const Line &row : rows_) out_.line(row);
    out_.end_page();
    rows_.clear();
    row_ = kept_ = 0;
    column_ = 0;
}

} // namespace kanjilp
