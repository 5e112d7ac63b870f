// Glyph columns: every form of the conversions on single dots, against the dot-by-dot form on
// every glyph of the compiled-in character generator and on patterns no font holds, and against
// FreeType's own reading of the font files. A form the CPU lacks is skipped, and says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>

#include "device/font.h"
#include "ftfont.h"
#include "render/columns.h"
#include "render/render.h"

namespace {

using kanjilp::PTNBUF;

struct Form {
    const char *name;
    void (*conv8)(const unsigned char *, unsigned char *);
    void (*conv16)(const unsigned char *, unsigned char *);
    bool (*usable)();
};

void PrintTo(const Form &f, std::ostream *os) {
    *os << f.name;
}

bool always() {
    return true;
}

const Form forms[] = {
    {"chosen", kanjilp::conv8, kanjilp::conv16, always},
#if defined(__SSE2__)
    {"sse2", kanjilp::conv8_sse2, kanjilp::conv16_sse2, always},
#endif
#if defined(KANJILP_CONV_X86)
    {"avx2", kanjilp::conv8_avx2, kanjilp::conv16_avx2, kanjilp::cpu_has_avx2},
    {"gfni", kanjilp::conv8_gfni, kanjilp::conv16_gfni, kanjilp::cpu_has_gfni},
#endif
};

class Conversion : public ::testing::TestWithParam<Form> {
  protected:
    void SetUp() override {
        const Form &f = GetParam();
        if (!f.usable()) GTEST_SKIP() << "this CPU lacks the " << f.name << " form";
        if (f.conv8 == kanjilp::conv8)
            std::printf("conv8 and conv16 take the %s form on this CPU\n", kanjilp::conv_form());
        else
            std::printf("the %s form runs on this CPU\n", f.name);
    }
    void conv8(const unsigned char *fontptn, unsigned char *pfontptn) const {
        GetParam().conv8(fontptn, pfontptn);
    }
    void conv16(const unsigned char *fontptn, unsigned char *pfontptn) const {
        GetParam().conv16(fontptn, pfontptn);
    }
};

INSTANTIATE_TEST_SUITE_P(Forms, Conversion, ::testing::ValuesIn(forms),
                         [](const ::testing::TestParamInfo<Form> &p) { return p.param.name; });

struct DotCase {
    const char *what;
    int width;      // 8 or 16
    int byte, bit;  // the one pattern bit set
    int col;        // the one column byte expected non-zero
    unsigned value; // and its value
};

TEST_P(Conversion, SingleDots) {
    const DotCase cases[] = {
        {"half top-left", 8, 0, 7, 0, 0x01},
        {"half bottom-right", 8, 15, 0, 15, 0x80},
        {"half row 7 column 0", 8, 7, 7, 0, 0x80},
        {"half row 8 column 0", 8, 8, 7, 1, 0x01},
        {"half row 0 column 7", 8, 0, 0, 14, 0x01},
        {"full top-left", 16, 0, 7, 0, 0x01},
        {"full bottom-right", 16, 31, 0, 31, 0x80},
        {"full top of column 8", 16, 1, 7, 16, 0x01},
        {"full row 8 column 0", 16, 16, 7, 1, 0x01},
        {"full row 15 column 7", 16, 30, 0, 15, 0x80},
        {"full row 8 column 15", 16, 17, 0, 31, 0x01},
    };
    for (const DotCase &c : cases) {
        unsigned char ptn[32] = {}, cols[32];
        std::memset(cols, 0xAA, sizeof cols);
        ptn[c.byte] = static_cast<unsigned char>(1u << c.bit);
        if (c.width == 8)
            conv8(ptn, cols);
        else
            conv16(ptn, cols);
        for (int i = 0; i < 2 * c.width; i++)
            EXPECT_EQ(cols[i], i == c.col ? c.value : 0u) << c.what << ", byte " << i;
    }
}

// The dot-by-dot form, an if per dot, as the bit tables state it.
using kanjilp::conv16_ref;
using kanjilp::conv8_ref;

TEST_P(Conversion, EveryGlyphMatchesTheDotByDotForm) {
    for (unsigned code = 0; code < 0x10000; code++) {
        bool half = (code >> 8) == 0x80;
        if (!half && !((code >> 8) >= 0x21 && (code >> 8) <= 0x7E && (code & 0xFF) >= 0x21 &&
                       (code & 0xFF) <= 0x7E))
            continue;
        PTNBUF ch;
        unsigned char got[32] = {}, want[32] = {};
        kanjilp::getptn(static_cast<unsigned short>(code), &ch);
        if (half) {
            conv8(ch.fontptn, got);
            conv8_ref(ch.fontptn, want);
        } else {
            conv16(ch.fontptn, got);
            conv16_ref(ch.fontptn, want);
        }
        ASSERT_EQ(std::memcmp(got, want, 32), 0) << std::hex << code;
    }
    // And every single dot, which no font has on its own.
    for (int bit = 0; bit < 256; bit++) {
        unsigned char ptn[32] = {}, got[32] = {}, want[32] = {};
        ptn[bit / 8] = static_cast<unsigned char>(0x80 >> (bit % 8));
        conv16(ptn, got);
        conv16_ref(ptn, want);
        ASSERT_EQ(std::memcmp(got, want, 32), 0) << bit;
        if (bit < 128) {
            std::memset(got, 0, sizeof got);
            std::memset(want, 0, sizeof want);
            conv8(ptn, got);
            conv8_ref(ptn, want);
            ASSERT_EQ(std::memcmp(got, want, 16), 0) << bit;
        }
    }
}

// Both conversions of `form` against the dot-by-dot form on `ptn`; conv8 sees its first 16
// bytes and must leave bytes 16-31 of the column buffer as they were (a half-width glyph sends
// only 16).
void expect_both_match(const Form &form, const unsigned char *ptn, const char *what, int n) {
    unsigned char got[32], want[32];
    std::memset(got, 0x5A, sizeof got);
    std::memset(want, 0x5A, sizeof want);
    form.conv8(ptn, got);
    conv8_ref(ptn, want);
    EXPECT_EQ(std::memcmp(got, want, 32), 0) << "conv8, " << what << " " << n;
    std::memset(got, 0x5A, sizeof got);
    form.conv16(ptn, got);
    conv16_ref(ptn, want);
    EXPECT_EQ(std::memcmp(got, want, 32), 0) << "conv16, " << what << " " << n;
}

// Patterns no font holds: full rows and columns, the sign bit or the low bit alone in every
// byte, alternating bytes (which a wrong pairing of even and odd bytes swaps), and random ones.
TEST_P(Conversion, EdgeAndRandomPatternsMatchTheDotByDotForm) {
    const Form &form = GetParam();
    struct Fill {
        const char *what;
        unsigned char even, odd; // bytes 0, 2, 4, ... and 1, 3, 5, ...
    };
    const Fill fills[] = {
        {"empty", 0x00, 0x00},    {"full", 0xFF, 0xFF},         {"sign bits", 0x80, 0x80},
        {"low bits", 0x01, 0x01}, {"left half", 0xFF, 0x00},    {"right half", 0x00, 0xFF},
        {"7Fh", 0x7F, 0x7F},      {"checkerboard", 0xAA, 0x55}, {"sign, low", 0x80, 0x01},
    };
    int n = 0;
    for (const Fill &f : fills) {
        unsigned char ptn[32];
        for (int i = 0; i < 32; i++) ptn[i] = i % 2 ? f.odd : f.even;
        expect_both_match(form, ptn, f.what, n++);
    }
    for (int row = 0; row < 32; row++) { // one byte full, the rest empty
        unsigned char ptn[32] = {};
        ptn[row] = 0xFF;
        expect_both_match(form, ptn, "one full byte", row);
    }
    for (int col = 0; col < 8; col++) { // one dot column of every byte
        unsigned char ptn[32];
        std::memset(ptn, 0x80 >> col, sizeof ptn);
        expect_both_match(form, ptn, "one column", col);
    }
    std::mt19937 rng(20240610);
    for (int round = 0; round < 20000; round++) {
        unsigned char ptn[32];
        for (unsigned char &b : ptn) b = static_cast<unsigned char>(rng());
        expect_both_match(form, ptn, "random", round);
    }
}

TEST_P(Conversion, EveryHalfWidthGlyphMatchesTheFontFile) {
    for (unsigned b = 0; b < 256; b++) {
        PTNBUF ch;
        unsigned char cols[32];
        kanjilp::getptn(static_cast<unsigned short>(0x8000 + b), &ch);
        conv8(ch.fontptn, cols);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(cols), 16),
                  ft::half(static_cast<unsigned char>(b)).substr(6))
            << b;
    }
}

TEST_P(Conversion, EveryFullWidthGlyphMatchesTheFontFile) {
    int glyphs = 0;
    for (unsigned row = 0x21; row <= 0x7E; row++)
        for (unsigned cell = 0x21; cell <= 0x7E; cell++) {
            unsigned jis = row << 8 | cell;
            glyphs += ft::kanji(jis).has_value();
            PTNBUF ch;
            unsigned char cols[32];
            kanjilp::getptn(static_cast<unsigned short>(jis), &ch);
            conv16(ch.fontptn, cols);
            ASSERT_EQ(std::string(reinterpret_cast<char *>(cols), 32), ft::full(jis).substr(6))
                << std::hex << jis;
        }
    EXPECT_GT(glyphs, 6800);
}

// conv8 and conv16 take the fastest form the CPU has, or at most the one a measuring build
// (KANJILP_CONV_LIMIT) asks for.
TEST(ConversionChoice, TakesTheFastestFormTheCpuHas) {
#if defined(KANJILP_CONV_X86)
#if defined(KANJILP_CONV_LIMIT)
    const int limit = KANJILP_CONV_LIMIT;
#else
    const int limit = 2;
#endif
    const char *want = limit >= 2 && kanjilp::cpu_has_gfni()   ? "gfni"
                       : limit >= 1 && kanjilp::cpu_has_avx2() ? "avx2"
                                                               : "sse2";
#elif defined(__SSE2__)
    const char *want = "sse2";
#else
    const char *want = "dots";
#endif
    EXPECT_STREQ(kanjilp::conv_form(), want);
}

} // namespace
