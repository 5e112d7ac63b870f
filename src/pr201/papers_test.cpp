// The paper table against the rules it states: continuous forms named by their size in inches,
// 0.2 inch clear on each side of the perforation and the head's reach across; cut sheets of their
// ISO size, 0.25 inch clear at the sides and 0.5 inch at top and bottom.
#include "papers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

using kanjilp::PaperSize;

constexpr double INCH = 72;

struct Iso {
    const char *name;
    double width_mm, length_mm;
};
constexpr Iso ISO[] = {{"A4", 210, 297}, {"A3", 297, 420}, {"B4", 257, 364}, {"B5", 182, 257}};

TEST(PaperTable, PrintableAreasKeepTheirMargins) {
    const double reach = static_cast<double>(kanjilp::CARRIAGE_DOTS) / kanjilp::DOT.per_inch * INCH;
    for (const PaperSize &p : kanjilp::PAPERS) {
        SCOPED_TRACE(p.name);
        int w = 0, l = 0;
        char end = 0;
        if (std::string(p.label).find("(continuous)") != std::string::npos) {
            ASSERT_EQ(std::sscanf(p.name, "%dx%d%c", &w, &l, &end), 2) << "named by its inches";
            EXPECT_EQ(p.width, w * INCH);
            EXPECT_EQ(p.length, l * INCH);
            EXPECT_EQ(p.llx, 0);
            EXPECT_DOUBLE_EQ(p.urx, std::min(p.width, reach));
            EXPECT_DOUBLE_EQ(p.lly, 0.2 * INCH);
            EXPECT_DOUBLE_EQ(p.ury, p.length - 0.2 * INCH);
        } else {
            const Iso *iso = nullptr;
            for (const Iso &i : ISO)
                if (std::string(i.name) == p.name) iso = &i;
            ASSERT_NE(iso, nullptr) << "a cut sheet of no ISO size";
            EXPECT_EQ(p.width, std::round(iso->width_mm / 25.4 * INCH));
            EXPECT_EQ(p.length, std::round(iso->length_mm / 25.4 * INCH));
            EXPECT_DOUBLE_EQ(p.llx, 0.25 * INCH);
            EXPECT_DOUBLE_EQ(p.urx, p.width - 0.25 * INCH);
            EXPECT_DOUBLE_EQ(p.lly, 0.5 * INCH);
            EXPECT_DOUBLE_EQ(p.ury, p.length - 0.5 * INCH);
        }
    }
}

} // namespace
