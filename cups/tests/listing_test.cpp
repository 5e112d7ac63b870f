// The columns of a listing as texttopdf sets them, and the line numbers' field.
#include <gtest/gtest.h>

#include "listing.h"

namespace {

using kanjilp::plan_listing;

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
