// Shift_JIS: the lead-byte classes and the pair to JIS X 0208 conversion, over the whole code
// range, against glibc's iconv.
#include <gtest/gtest.h>

#include <iconv.h>

#include "render/render.h"
#include "sjis_rules.h"

namespace {

using kanjilp::jmstojis;

using sjis::by_the_rules;
using sjis::valid_pair;

TEST(LeadByte, ClassTable) {
    EXPECT_EQ(kanjilp::_jctype[0], 0) << "end of file is no lead byte";
    int leads = 0;
    for (unsigned b = 0; b < 256; b++) {
        bool want = sjis::lead(b);
        EXPECT_EQ(kanjilp::iskanji(static_cast<unsigned char>(b)), want) << std::hex << b;
        leads += want;
    }
    EXPECT_EQ(leads, 60);
}

// The second byte of a pair, as Shift_JIS defines it: what pairs with a lead byte.
TEST(SecondByte, ClassIsTheStandardsRange) {
    int seconds = 0;
    for (unsigned b = 0; b < 256; b++) {
        bool want = valid_pair(0x88, b);
        EXPECT_EQ(kanjilp::iskanji2(static_cast<unsigned char>(b)), want) << std::hex << b;
        seconds += want;
    }
    EXPECT_EQ(seconds, 188);
}

TEST(Jmstojis, Examples) {
    struct {
        unsigned short sjis, jis;
    } rows[] =
        {
            {0x8140, 0x2121}, {0x829F, 0x2421}, {0x889F, 0x3021}, {0xE040, 0x5F21},
            {0xEAFC, 0x747E}, {0xEFFC, 0x7E7E}, {0x817F, 0},      {0xF040, 0},
            {0x817E, 0x215F}, // last cell before the 7Fh gap
            {0x8180, 0x2160}, // first cell after it
            {0x819E, 0x217E}, // last cell of the odd row
            {0x9FFC, 0x5E7E}, // end of the first lead range
            {0xEB40, 0x7521}, // rows 75h-7Eh from EBh-EFh
            {0x8040, 0},      {0xA040, 0},      {0xDF40, 0},      {0xFCFC, 0}, // no lead byte
            {0x813F, 0},      {0x81FD, 0},      {0x8100, 0},                   // no second byte
        };
    for (auto r : rows) EXPECT_EQ(jmstojis(r.sjis), r.jis) << std::hex << r.sjis;
}

// Every one of the 65536 pairs, the cells that JIS X 0208 leaves empty (which iconv rejects)
// included.
TEST(Jmstojis, AllPairsByTheRules) {
    for (unsigned k = 0; k < 0x10000; k++)
        ASSERT_EQ(jmstojis(static_cast<unsigned short>(k)), by_the_rules(k >> 8, k & 0xFF))
            << std::hex << k;
}

// Every pair iconv knows as a two-byte JIS X 0208 character converts to its EUC-JP code less
// 8080h; every pair outside the valid ranges converts to 0.
TEST(Jmstojis, AllPairsAgainstIconv) {
    iconv_t cd = iconv_open("EUC-JP", "SHIFT_JIS");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    int checked = 0;
    for (unsigned k = 0; k < 0x10000; k++) {
        unsigned s1 = k >> 8, s2 = k & 0xFF;
        unsigned short got = jmstojis(static_cast<unsigned short>(k));
        if (!valid_pair(s1, s2)) {
            EXPECT_EQ(got, 0) << std::hex << k;
            continue;
        }
        char in[2] = {static_cast<char>(s1), static_cast<char>(s2)};
        unsigned char out[8];
        char *ip = in, *op = reinterpret_cast<char *>(out);
        std::size_t il = 2, ol = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) continue;
        if (sizeof out - ol != 2 || out[0] < 0xA1 || out[1] < 0xA1) continue;
        EXPECT_EQ(got, (out[0] << 8 | out[1]) - 0x8080) << std::hex << k;
        checked++;
    }
    iconv_close(cd);
    EXPECT_GT(checked, 6800); // all of JIS X 0208 is known to iconv
}

} // namespace
