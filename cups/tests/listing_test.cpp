// The columns of a listing as texttopdf sets them, and the line numbers' field.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decode.h"
#include "layout.h"
#include "listing.h"

namespace {

using kanjilp::Layout;
using kanjilp::LayoutSettings;
using kanjilp::Line;
using kanjilp::ListingPlan;
using kanjilp::ListingSink;
using kanjilp::plan_listing;

// Pages as text: each line its ASCII characters at their columns.
using Pages = std::vector<std::vector<std::string>>;

struct Recorder final : kanjilp::LayoutSink {
    Pages pages;
    std::vector<std::uint64_t> numbers;
    bool open = false;
    void begin_page(std::uint64_t n) override {
        EXPECT_FALSE(open);
        open = true;
        numbers.push_back(n);
        pages.emplace_back();
    }
    void line(const Line &l) override {
        EXPECT_TRUE(open);
        std::string text;
        for (const kanjilp::Strike &s : l.strikes) {
            if (text.size() < static_cast<std::size_t>(s.col + 1)) text.resize(s.col + 1u, ' ');
            EXPECT_EQ(text[s.col], ' ') << "struck twice at " << s.col;
            text[s.col] = static_cast<char>(s.c);
        }
        pages.back().push_back(text + (l.feed ? "" : "~"));
    }
    void end_page() override {
        EXPECT_TRUE(open);
        open = false;
    }
};

// The text laid out in the plan's columns (header: a header of that title across the line).
Pages listed(const std::string &text, const ListingPlan &plan, bool numbers, int lines,
             const char *title = nullptr) {
    Recorder r;
    LayoutSettings ls;
    ls.columns = plan.text_width();
    ls.lines = lines;
    LayoutSettings header;
    header.columns = plan.offset(plan.columns - 1) + plan.width;
    if (title) header.title = kanjilp::decode_text(title, kanjilp::Charset::UTF8);
    ListingSink sink(plan, numbers, title ? &header : nullptr, r);
    Layout layout(ls, sink);
    layout.feed(kanjilp::decode_text(text, kanjilp::Charset::UTF8));
    layout.finish();
    sink.finish();
    EXPECT_FALSE(r.open);
    for (std::size_t i = 0; i < r.numbers.size(); i++) EXPECT_EQ(r.numbers[i], i + 1);
    EXPECT_EQ(sink.pages(), r.pages.size());
    return r.pages;
}

// A plan as given, its columns wide enough for the layout.
ListingPlan plan(int columns, int width, int gutter, int numbers) {
    ListingPlan p{columns, width, gutter, numbers};
    EXPECT_GE(p.text_width(), 2);
    return p;
}

TEST(Listing, ColumnsAndGutterAsTexttopdf) {
    struct Case {
        int line, count, cpi, numbers;
        int width, gutter;
        const char *why;
    } cases[] = {
        {160, 1, 20, 0, 160, 0, "one column: the whole line, no gutter"},
        {160, 2, 20, 0, 75, 10, "the gutter is half an inch of characters"},
        {167, 2, 12, 0, 80, 6, "a 13.6-inch line at 12 cpi: two 80-column listings"},
        {160, 3, 20, 0, 46, 10, "what the gutters leave, shared"},
        {123, 2, 17, 0, 57, 8, "cpi / 2 in whole characters"},
        {80, 2, 10, 5, 37, 5, "the numbers inside each column"},
        {100, 2, 15, 4, 46, 7, "15 cpi"},
    };
    for (const Case &c : cases) {
        auto p = plan_listing(c.line, c.count, c.cpi, c.numbers);
        ASSERT_TRUE(p) << c.why;
        EXPECT_EQ(p->width, c.width) << c.why;
        EXPECT_EQ(p->gutter, c.gutter) << c.why;
        EXPECT_EQ(p->text_width(), c.width - c.numbers) << c.why;
        EXPECT_EQ(p->offset(0), 0);
        EXPECT_EQ(p->offset(1), c.width + c.gutter) << c.why;
        EXPECT_LE(p->offset(c.count - 1) + p->width, c.line) << c.why;
    }
}

TEST(Listing, NoRoomIsNoPlan) {
    EXPECT_FALSE(plan_listing(160, 0, 20, 0));     // no columns
    EXPECT_FALSE(plan_listing(160, 15, 20, 0));    // the gutters take the line
    EXPECT_FALSE(plan_listing(13, 2, 20, 0));      // the gutter and two of 1
    EXPECT_TRUE(plan_listing(14, 2, 20, 0));       // the gutter and two of 2
    EXPECT_FALSE(plan_listing(8, 1, 20, 7));       // the numbers leave one column
    EXPECT_TRUE(plan_listing(9, 1, 20, 7));        // and here two
    EXPECT_FALSE(plan_listing(1000, 1000, 20, 0)); // all gutter
}

TEST(Listing, TheNumbersFieldHoldsTheLastLine) {
    // lines, field: the digits of the last line's number and a space.
    const std::uint64_t cases[][2] = {{0, 2},   {1, 2},     {9, 2},      {10, 3},         {99, 3},
                                      {100, 4}, {99999, 6}, {100000, 7}, {UINT64_MAX, 21}};
    for (auto [lines, field] : cases)
        EXPECT_EQ(kanjilp::number_field(lines), static_cast<int>(field)) << lines;
}

} // namespace

namespace {

TEST(Listing, ColumnsFillDownThenAcross) {
    // Two columns of 4, a gutter of 2, pages of 3 lines: the fourth line starts the second
    // column, the seventh the next page; a long line wraps in its own column.
    EXPECT_EQ(listed("a\nb\nc\nd\ne\nfghijk\ng\n", plan(2, 4, 2, 0), false, 3),
              (Pages{{"a     d", "b     e", "c     fghi"}, {"jk", "g"}}));
    // A form feed ends the column; two make an empty one.
    EXPECT_EQ(listed("a\fb\f\fc\n", plan(2, 4, 2, 0), false, 3), (Pages{{"a     b"}, {"      c"}}));
    // Three columns, the last page's columns fewer than three.
    EXPECT_EQ(listed("1\n2\n3\n4\n", plan(3, 2, 1, 0), false, 1), (Pages{{"1  2  3"}, {"4"}}));
    EXPECT_EQ(listed("", plan(2, 4, 2, 0), false, 3), Pages{});
}

TEST(Listing, LineNumbersBeginEachLineOfTheText) {
    // A field of 3: two digits and a space. Wrapped lines have it blank, an empty line has its
    // number, a form feed inside a line goes on with the same line on the next page.
    EXPECT_EQ(listed("abcdefg\n\nxy\fz\n", plan(1, 6, 0, 3), true, 4),
              (Pages{{" 1 abc", "   def", "   g", " 2"}, {" 3 xy"}, {"   z"}}));
    // The 10th line's two digits fill the field; in the second column the field moves along.
    std::string ten;
    for (int i = 1; i <= 10; i++) ten += "L\n";
    Pages got = listed(ten, plan(2, 5, 1, 3), true, 5);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], " 1 L   6 L");
    EXPECT_EQ(got[0][4], " 5 L  10 L");
}

TEST(Listing, TheHeaderSpansThePageNotEachColumn) {
    // The title at the left and "Page 1" at the right of the 14 columns of both text
    // columns and their gutter; its page numbers count pages of the listing, not columns.
    Pages got = listed("a\nb\nc\nd\ne\n", plan(2, 6, 2, 0), false, 2, "T");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (std::vector<std::string>{"T       Page 1", "", "a       c", "b       d"}));
    EXPECT_EQ(got[1], (std::vector<std::string>{"T       Page 2", "", "e"}));
}

// A line so overstruck that the layout hands it on in passes is one row of its column: the pass
// and the line printed over it side by side with the other columns' rows, not a row each.
TEST(Listing, ThePassesOfALineShareItsRow) {
    auto line = [](char c, int col, bool feed) {
        Line l;
        l.strikes.push_back({static_cast<std::uint16_t>(col), 1, 1, static_cast<char32_t>(c)});
        l.feed = feed;
        return l;
    };
    Recorder r;
    ListingSink sink(plan(2, 4, 2, 0), false, nullptr, r);
    sink.begin_page(1);
    sink.line(line('a', 0, false));
    sink.line(line('b', 1, true));
    sink.line(line('c', 0, true));
    sink.end_page();
    sink.begin_page(2);
    sink.line(line('d', 0, true));
    sink.line(line('e', 0, true));
    sink.end_page();
    sink.finish();
    EXPECT_EQ(r.pages, (Pages{{"ab    d", "c     e"}}));
}

// Overstruck beyond the bound of what a page keeps (different characters struck over each other
// in each line, column after column): the page goes out where it is, its strikes within the
// bound, none lost.
TEST(Listing, APageOfTooManyStrikesGoesOutWhereItIs) {
    struct Counter final : kanjilp::LayoutSink {
        std::uint64_t pages = 0, strikes = 0, most = 0, page = 0;
        void begin_page(std::uint64_t) override { pages++, page = 0; }
        void line(const Line &l) override { strikes += l.strikes.size(), page += l.strikes.size(); }
        void end_page() override { most = std::max(most, page); }
    } out, direct;
    // Three lines of 1500 different kanji struck over each other at 20 places, then one more.
    constexpr std::size_t KEEP = 3000, LINE = 1500;
    std::string text;
    for (int line = 0; line < 3; line++) {
        for (std::size_t k = 0; k < LINE; k++) {
            text += '\r' + std::string(k % 20, '\t');
            char32_t c = 0x4E00 + static_cast<char32_t>(k / 20);
            text += static_cast<char>(0xE0 | c >> 12);
            text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
        text += '\n';
    }
    text += "c\n";
    LayoutSettings ls;
    ls.columns = 40;
    ls.lines = 3;
    ls.tab = 2;
    ListingSink sink(plan(2, 40, 2, 0), false, nullptr, out, KEEP);
    for (kanjilp::LayoutSink *to :
         {static_cast<kanjilp::LayoutSink *>(&sink), static_cast<kanjilp::LayoutSink *>(&direct)}) {
        Layout layout(ls, *to);
        layout.feed(kanjilp::decode_text(text, kanjilp::Charset::UTF8));
        layout.finish();
    }
    sink.finish();
    EXPECT_EQ(out.strikes, direct.strikes);
    EXPECT_EQ(out.strikes, 3 * LINE + 1);
    // Two lines reach the bound: they go out on a page of their own, the third line and the
    // last one, in the next column, on the next.
    EXPECT_EQ(out.pages, 2u);
    EXPECT_EQ(out.most, 2 * LINE);
}

} // namespace
