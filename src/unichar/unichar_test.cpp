// The properties and NFC against the Unicode Character Database's own files: UnicodeData.txt,
// DerivedCoreProperties.txt, EastAsianWidth.txt and NormalizationTest.txt.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "ftfont.h"
#include "unichar/unichar.h"

namespace {

using kanjilp::NfcStream;

std::string u(char32_t cp) {
    char b[16];
    std::snprintf(b, sizeof b, "U+%04X", static_cast<unsigned>(cp));
    return b;
}

// The code points a property file gives `value` (lines "XXXX;value" or "XXXX..YYYY ; value").
std::vector<bool> property(const std::string &file, const std::string &value) {
    std::vector<bool> set(0x110000);
    std::ifstream in(ft::unicode_file(file));
    EXPECT_TRUE(in) << file;
    std::string line;
    while (std::getline(in, line)) {
        unsigned lo, hi;
        char v[64];
        if (std::sscanf(line.c_str(), "%x..%x ; %63[A-Za-z_]", &lo, &hi, v) == 3 ||
            (std::sscanf(line.c_str(), "%x ; %63[A-Za-z_]", &lo, v) == 2 && (hi = lo, true)))
            if (v == value)
                for (unsigned c = lo; c <= hi && c < set.size(); c++) set[c] = true;
    }
    return set;
}

TEST(Unichar, PropertiesAsTheDatabaseFilesHaveThem) {
    std::vector<bool> ignorable =
        property("DerivedCoreProperties.txt", "Default_Ignorable_Code_Point");
    std::vector<bool> ambiguous = property("EastAsianWidth.txt", "A");
    std::vector<bool> wide = property("EastAsianWidth.txt", "W");
    std::vector<bool> full = property("EastAsianWidth.txt", "F");
    std::vector<bool> mark(0x110000);
    std::ifstream in(ft::unicode_file("UnicodeData.txt"));
    std::string line;
    while (std::getline(in, line)) {
        unsigned cp;
        std::size_t gc = line.find(';', line.find(';') + 1) + 1;
        if (std::sscanf(line.c_str(), "%x", &cp) == 1 &&
            (line.compare(gc, 3, "Mn;") == 0 || line.compare(gc, 3, "Me;") == 0))
            mark[cp] = true;
    }
    std::size_t counts[3] = {};
    for (char32_t c = 0; c < 0x110000; c++) {
        ASSERT_EQ(kanjilp::default_ignorable(c), ignorable[c]) << u(c);
        ASSERT_EQ(kanjilp::ambiguous_width(c), ambiguous[c]) << u(c);
        int columns = wide[c] || full[c] ? 2 : 1;
        ASSERT_EQ(kanjilp::east_asian_columns(c, false), columns) << u(c);
        ASSERT_EQ(kanjilp::east_asian_columns(c, true), ambiguous[c] ? 2 : columns) << u(c);
        ASSERT_EQ(kanjilp::nonspacing_mark(c), mark[c]) << u(c);
        counts[0] += ignorable[c], counts[1] += ambiguous[c], counts[2] += mark[c];
    }
    EXPECT_GT(counts[0], 4000u); // the files were read
    EXPECT_GT(counts[1], 100000u);
    EXPECT_GT(counts[2], 1900u);
    for (char32_t c : {0x200Du, 0xFE0Fu, 0xE0041u, 0xFEFFu, 0x00ADu})
        EXPECT_TRUE(kanjilp::default_ignorable(c)) << u(c);
    for (char32_t c : {0x201Cu, 0x00B1u, 0x00D7u, 0x00B0u, 0x00A7u, 0x03B1u})
        EXPECT_TRUE(kanjilp::ambiguous_width(c)) << u(c);
    for (char32_t c : {0x0301u, 0x3099u, 0x20DDu}) EXPECT_TRUE(kanjilp::nonspacing_mark(c)) << u(c);
    for (char32_t c : {0x41u, 0x3042u, 0x309Bu, 0x0903u}) // 0903: a spacing mark
        EXPECT_FALSE(kanjilp::nonspacing_mark(c)) << u(c);
}

std::u32string cps(const std::string &field) {
    std::u32string s;
    std::istringstream in(field);
    unsigned c;
    while (in >> std::hex >> c) s.push_back(c);
    return s;
}

bool has_compatibility_ideograph(const std::u32string &s) {
    for (char32_t c : s)
        if ((c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F)) return true;
    return false;
}

// Every case of NormalizationTest.txt: c2 = NFC(c1) = NFC(c2) = NFC(c3), c4 = NFC(c4) = NFC(c5);
// then all of them as one text, fed a code point at a time.
TEST(Unichar, NfcAsNormalizationTestHasIt) {
    FILE *p = popen(("bzcat " + ft::unicode_file("NormalizationTest.txt.bz2")).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::u32string text, want;
    std::size_t cases = 0, kept = 0;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) {
        std::string line = buf;
        if (line.empty() || line[0] == '#' || line[0] == '@') continue;
        std::vector<std::u32string> c;
        std::size_t start = 0;
        for (int i = 0; i < 5; i++) {
            std::size_t semi = line.find(';', start);
            c.push_back(cps(line.substr(start, semi - start)));
            start = semi + 1;
        }
        if (has_compatibility_ideograph(c[0])) { // kept as they are
            EXPECT_EQ(kanjilp::nfc(c[0]), c[0]) << line;
            kept++;
            continue;
        }
        EXPECT_EQ(kanjilp::nfc(c[0]), c[1]) << line;
        EXPECT_EQ(kanjilp::nfc(c[1]), c[1]) << line;
        EXPECT_EQ(kanjilp::nfc(c[2]), c[1]) << line;
        EXPECT_EQ(kanjilp::nfc(c[3]), c[3]) << line;
        EXPECT_EQ(kanjilp::nfc(c[4]), c[3]) << line;
        text += c[2] + U"\n";
        want += c[1] + U"\n";
        cases++;
    }
    ASSERT_EQ(pclose(p), 0);
    EXPECT_GT(cases, 15000u);
    EXPECT_GT(kept, 1000u);
    EXPECT_EQ(kanjilp::nfc(text), want);
}

TEST(Unichar, NfcCases) {
    struct {
        const char *what;
        std::u32string in, out;
    } cases[] = {
        {"kana and the voiced marks", U"か\u3099ハ\u309A", U"がパ"},
        {"half-width kana stay", U"ｶﾞ", U"ｶﾞ"},
        {"a mark with nothing to join stays", U"\u0301e", U"\u0301e"},
        {"two marks, reordered", U"a\u0301\u0323", U"\u1EA1\u0301"},
        {"Hangul jamo", U"\u1100\u1161\u11A8", U"\uAC01"},
        {"a compatibility ideograph keeps its form", U"\uFA10\uF929", U"\uFA10\uF929"},
        {"a bad mark passes, and parts what is around it", U"e\xFFFFFFFF\u0301",
         U"e\xFFFFFFFF\u0301"},
        {"a surrogate too", U"e\xD800\u0301", U"e\xD800\u0301"},
        {"nothing", U"", U""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kanjilp::nfc(c.in), c.out) << c.what;
        // Fed a code point at a time, with what is final taken out as it comes.
        NfcStream n;
        std::u32string out;
        for (char32_t ch : c.in) n.feed(ch, out);
        n.finish(out);
        EXPECT_EQ(out, c.out) << c.what;
    }
}

TEST(Unichar, NfcHoldsBackABoundedNumber) {
    // A base with a thousand marks: the marks come out in groups as they arrive, none lost.
    NfcStream n;
    std::u32string out;
    n.feed(U'e', out);
    std::size_t most = 0;
    for (int i = 0; i < 1000; i++) {
        n.feed(0x0301, out);
        most = std::max(most, i + 2 - out.size());
    }
    n.finish(out);
    EXPECT_LE(most, NfcStream::MAX_PENDING + 1); // e and the first mark come out as one, é
    ASSERT_EQ(out.size(), 1000u);
    EXPECT_EQ(out[0], 0xE9u);
    EXPECT_EQ(out.substr(1), std::u32string(999, 0x0301));
}

// The bound counts every scalar value that waits, the starter too, the last one (U+10FFFF) like
// any other: a starter and 63 marks are normalized on their own, and the 65th code point starts
// anew, not reordered in front of the marks before it as it would be in one sequence.
TEST(Unichar, NfcBoundCountsTheStarter) {
    static_assert(NfcStream::MAX_PENDING == 64);
    for (char32_t starter : {U'x', U'\U0010FFFF'}) {
        const std::u32string marks(63, 0x0301); // above (class 230)
        NfcStream n;
        std::u32string out;
        n.feed(starter, out);
        for (char32_t m : marks) n.feed(m, out);
        n.feed(0x0323, out); // below (class 220): in one sequence it would go first
        n.finish(out);
        EXPECT_EQ(out, starter + marks + U'\u0323') << static_cast<unsigned>(starter);
        // Within the bound, the same marks are reordered.
        EXPECT_EQ(kanjilp::nfc(std::u32string{starter, 0x0301, 0x0323}),
                  (std::u32string{starter, 0x0323, 0x0301}));
    }
}

} // namespace
