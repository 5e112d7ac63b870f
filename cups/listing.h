// Listings: the text in several columns side by side on a page, as texttopdf sets them, and
// each line of the text numbered.
//
// A page of N columns is N pages of the layout, each its own width, wrapped in it, and the
// gutter between two columns half an inch of characters (cpi / 2, whole characters): each
// column (line width - gutter * (N - 1)) / N wide. A form feed ends a column. A line number is
// right-aligned in a field of the digits the text's last line needs and a space, at the start
// of the first printed line of each line of the text; wrapped lines have the field blank.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "layout.h"

namespace kanjilp {

struct ListingPlan {
    int columns = 1;      // text columns side by side
    int width = 0;        // each one's width in character columns, its line numbers' among them
    int gutter = 0;       // columns between two
    int number_width = 0; // the line numbers' field, the space after them among it; 0: none

    int text_width() const { return width - number_width; }
    // Where text column i begins on the line.
    int offset(int i) const { return i * (width + gutter); }
};

// The plan for `count` columns of a line of `line_columns` at cpi; nothing when a column would
// have no room for a full-width character (two columns) beside its line numbers.
std::optional<ListingPlan> plan_listing(int line_columns, int count, int cpi, int number_width);

// The field of the line numbers of a text of at most `lines` lines: their digits and a space.
int number_field(std::uint64_t lines);

// The layout's pages, each of the plan's text width, as the columns of the pages of a listing,
// every line moved to its column and numbered. With a header (its settings as wide as the
// whole line), each page of the listing begins with it and a blank line, and the layout's pages
// are two lines shorter.
class ListingSink final : public LayoutSink {
  public:
    ListingSink(const ListingPlan &plan, bool numbers, const LayoutSettings *header,
                LayoutSink &out, std::size_t keep = MAX_KEPT);

    void begin_page(std::uint64_t number) override;
    void line(const Line &line) override;
    void end_page() override;
    // After the layout's finish: a page of fewer columns than the plan's is handed on.
    void finish();

    std::uint64_t pages() const { return pages_; } // pages of the listing handed on

    // The strikes a page keeps before its columns are all there: a page of more (text struck
    // over itself again and again) goes out where it is, the rest of it on the next.
    static constexpr std::size_t MAX_KEPT = 1 << 16; // twice a full page of the 15-inch form

  private:
    void place(const Line &from, int column, Line &to) const;
    void begin_out();
    void hand_on();

    const ListingPlan plan_;
    const bool numbers_;
    const LayoutSettings *header_;
    const std::size_t keep_;
    LayoutSink &out_;
    Line moved_;             // a line moved along, in one column
    std::vector<Line> rows_; // the page being gathered, several columns
    std::size_t row_ = 0, kept_ = 0;
    int column_ = 0;
    std::uint64_t pages_ = 0;
};

} // namespace kanjilp
