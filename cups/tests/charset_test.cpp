// The conversion of job text to Shift_JIS, checked against glibc's iconv as an independent
// decoder.
#include <cerrno>
#include <gtest/gtest.h>
#include <iconv.h>
#include <optional>
#include <set>
#include <string>

#include "charset.h"
#include "cups_support.h"

namespace {

using kanjilp::Charset;
using kanjilp::to_sjis;

using cupstest::iconv_all;

std::string pair(unsigned code) {
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

TEST(Charset, OptionValues) {
    struct Case {
        const char *name;
        std::optional<Charset> cs;
    } cases[] = {
        {"auto", Charset::AUTO},
        {"utf-8", Charset::UTF8},
        {"UTF-8", Charset::UTF8},
        {"shift_jis", Charset::SHIFT_JIS},
        {"Shift_JIS", Charset::SHIFT_JIS},
        {"cp932", Charset::CP932},
        {"euc-jp", Charset::EUC_JP},
        {"EUC-JP", Charset::EUC_JP},
        {"", std::nullopt},
        {"utf8", std::nullopt},
        {"latin1", std::nullopt},
        {"auto ", std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(kanjilp::charset_named(c.name), c.cs) << c.name;
    for (Charset cs :
         {Charset::AUTO, Charset::UTF8, Charset::SHIFT_JIS, Charset::CP932, Charset::EUC_JP})
        EXPECT_EQ(kanjilp::charset_named(kanjilp::charset_name(cs)), cs);
}

TEST(Charset, Conversions) {
    const std::string GETA = "\x81\xAC";
    struct Case {
        const char *what;
        std::string in;
        Charset cs;
        std::string out;
        std::size_t replaced;
        Charset from;
    } cases[] = {
        {"ascii", "abc\r\n", Charset::AUTO, "abc\r\n", 0, Charset::UTF8},
        {"utf-8 kanji", "日本語\n", Charset::AUTO, "\x93\xFA\x96\x7B\x8C\xEA\n", 0, Charset::UTF8},
        {"utf-8 half-width kana", "ｱｲ", Charset::UTF8, "\xB1\xB2", 0, Charset::UTF8},
        {"byte order mark dropped", "\xEF\xBB\xBFx", Charset::AUTO, "x", 0, Charset::UTF8},
        {"only a leading mark is dropped", "x\xEF\xBB\xBF", Charset::UTF8, "x" + GETA, 1,
         Charset::UTF8},
        {"row 13 and the NEC-selected kanji", "①髙", Charset::AUTO, "\x87\x40\xEE\xE0", 0,
         Charset::UTF8},
        {"small roman numeral to EEh", "ⅰ", Charset::UTF8, "\xEE\xEF", 0, Charset::UTF8},
        {"roman numeral to row 13", "Ⅰ", Charset::UTF8, "\x87\x54", 0, Charset::UTF8},
        {"not sign to row 2", "￢∵", Charset::UTF8, "\x81\xCA\x81\xE6", 0, Charset::UTF8},
        {"cp932 IBM codes moved", "\xFA\x40\xFB\xFC\xFA\x58", Charset::AUTO,
         "\xEE\xEF\xEE\xE0\x87\x8A", 0, Charset::CP932},
        {"cp932 NEC-selected kept", "\xED\x40\xEE\xEC", Charset::CP932, "\xED\x40\xEE\xEC", 0,
         Charset::CP932},
        {"shift_jis read as cp932", "\x82\xA0\x0A\x88\x9F", Charset::AUTO, "\x82\xA0\x0A\x88\x9F",
         0, Charset::CP932},
        {"shift_jis", "\x81\x5F\x81\x60\x5C\x7E", Charset::SHIFT_JIS, "\x81\x5F\x81\x60\x5C\x7E", 0,
         Charset::SHIFT_JIS},
        {"euc-jp", "\xC6\xFC\xCB\xDC\x8E\xB1", Charset::EUC_JP, "\x93\xFA\x96\x7B\xB1", 0,
         Charset::EUC_JP},
        {"euc-jp JIS X 0212 has no CP932 code", "a\x8F\xB0\xA1z", Charset::EUC_JP, "a" + GETA + "z",
         1, Charset::EUC_JP},
        {"euc-jp broken pair", "\xC6\x41", Charset::EUC_JP, GETA + "A", 1, Charset::EUC_JP},
        {"forced utf-8 on shift_jis", "a\x82\xA0z", Charset::UTF8, "a" + GETA + GETA + "z", 2,
         Charset::UTF8},
        {"utf-8 cut short inside", "\xE3\x81z", Charset::UTF8, GETA + "z", 1, Charset::UTF8},
        {"utf-8 cut short at the end", "a\xE3\x81", Charset::UTF8, "a" + GETA, 1, Charset::UTF8},
        {"utf-8 surrogate", "\xED\xA0\x80", Charset::UTF8, GETA + GETA + GETA, 3, Charset::UTF8},
        {"utf-8 overlong", "\xC0\xAF", Charset::UTF8, GETA + GETA, 2, Charset::UTF8},
        {"no CP932 code", "a한😀b", Charset::UTF8, "a" + GETA + GETA + "b", 2, Charset::UTF8},
        {"replacement character counted once", "\xEF\xBF\xBD", Charset::UTF8, GETA, 1,
         Charset::UTF8},
        {"cp932 unassigned pair is one character", "\x85\x40z", Charset::CP932, GETA + "z", 1,
         Charset::CP932},
        {"lead byte before a newline keeps the newline", "\x88\n", Charset::CP932, GETA + "\n", 1,
         Charset::CP932},
        {"lone lead byte at the end", "x\x88", Charset::SHIFT_JIS, "x" + GETA, 1,
         Charset::SHIFT_JIS},
        {"empty", "", Charset::AUTO, "", 0, Charset::UTF8},
    };
    for (const Case &c : cases) {
        kanjilp::SJIS_TEXT r = to_sjis(c.in, c.cs);
        EXPECT_EQ(r.text, c.out) << c.what;
        EXPECT_EQ(r.replaced, c.replaced) << c.what;
        EXPECT_EQ(r.from, c.from) << c.what;
        // Whatever came in, CP932 decodes what goes out.
        EXPECT_TRUE(iconv_all("CP932", "UTF-8", r.text)) << c.what;
    }
}

TEST(Charset, Utf8Validity) {
    EXPECT_TRUE(kanjilp::valid_utf8(""));
    EXPECT_TRUE(kanjilp::valid_utf8("abc 日本語 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(kanjilp::valid_utf8("\x82\xA0"));
    EXPECT_FALSE(kanjilp::valid_utf8("abc\xE3\x81"));
    // Past the first conversion buffer of the check.
    std::string long_text(100000, 'a');
    EXPECT_TRUE(kanjilp::valid_utf8(long_text));
    EXPECT_FALSE(kanjilp::valid_utf8(long_text + "\xFF"));
}

// Every JIS X 0208 character reaches the print loop with the code it has in Shift_JIS, whether
// it came as Shift_JIS, CP932 or UTF-8.
TEST(Charset, JisX0208PassesThroughUnchanged) {
    int checked = 0;
    for (unsigned lead = 0x81; lead <= 0xEF; lead++) {
        if (lead >= 0xA0 && lead < 0xE0) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; trail++) {
            if (trail == 0x7F) continue;
            std::string sj = pair(lead << 8 | trail);
            std::optional<std::string> utf8 = iconv_all("SHIFT_JIS", "UTF-8", sj);
            if (!utf8) continue;
            checked++;
            EXPECT_EQ(to_sjis(sj, Charset::SHIFT_JIS).text, sj) << std::hex << (lead << 8 | trail);
            EXPECT_EQ(to_sjis(sj, Charset::CP932).text, sj) << std::hex << (lead << 8 | trail);
            EXPECT_EQ(to_sjis(*utf8, Charset::UTF8).text, sj) << std::hex << (lead << 8 | trail);
        }
    }
    EXPECT_GT(checked, 6800); // 6879 in JIS X 0208
}

// The generated table against iconv: each IBM code and its NEC form decode to the same code
// point, the NEC form lies where the font has glyphs, and no decodable IBM code is left out.
TEST(Charset, IbmExtensionTable) {
    std::set<unsigned> listed;
    for (std::size_t i = 0; i < kanjilp::ibm_forms_count; i++) {
        const kanjilp::IBMFORM &f = kanjilp::ibm_forms[i];
        listed.insert(f.ibm);
        std::optional<std::string> ibm = iconv_all("CP932", "UTF-32BE", pair(f.ibm));
        std::optional<std::string> nec = iconv_all("CP932", "UTF-32BE", pair(f.nec));
        ASSERT_TRUE(ibm && nec) << std::hex << f.ibm;
        EXPECT_EQ(*ibm, *nec) << std::hex << f.ibm;
        ASSERT_EQ(ibm->size(), 4u);
        char32_t u = static_cast<unsigned char>((*ibm)[1]) << 16 |
                     static_cast<unsigned char>((*ibm)[2]) << 8 |
                     static_cast<unsigned char>((*ibm)[3]);
        EXPECT_EQ(f.ucs, u) << std::hex << f.ibm;
        unsigned lead = f.nec >> 8;
        EXPECT_TRUE((lead >= 0x81 && lead <= 0x84) || lead == 0x87 || lead == 0xED || lead == 0xEE)
            << std::hex << f.nec;
        EXPECT_EQ(kanjilp::nec_form(f.ibm), f.nec);
        if (i > 0) {
            EXPECT_LT(kanjilp::ibm_forms[i - 1].ibm, f.ibm) << "sorted";
        }
    }
    for (unsigned code = 0xFA40; code <= 0xFCFC; code++) {
        unsigned trail = code & 0xFF;
        if (trail < 0x40 || trail == 0x7F || trail > 0xFC) continue;
        if (iconv_all("CP932", "UTF-8", pair(code))) {
            EXPECT_TRUE(listed.count(code)) << std::hex << code;
        }
    }
    EXPECT_EQ(kanjilp::ibm_forms_count, 388u); // FA40-FC4B
    EXPECT_EQ(kanjilp::nec_form(0x889F), 0x889F);
    EXPECT_EQ(kanjilp::nec_form(0xFCFC), 0xFCFC);
}

// No code point that CP932 holds in the IBM rows reaches the print loop with an FAh-FCh lead.
TEST(Charset, NoIbmLeadReachesThePrintLoop) {
    for (std::size_t i = 0; i < kanjilp::ibm_forms_count; i++) {
        std::string cp = pair(kanjilp::ibm_forms[i].ibm);
        std::optional<std::string> utf8 = iconv_all("CP932", "UTF-8", cp);
        ASSERT_TRUE(utf8);
        EXPECT_EQ(to_sjis(*utf8, Charset::UTF8).text, pair(kanjilp::ibm_forms[i].nec));
        EXPECT_EQ(to_sjis(cp, Charset::CP932).text, pair(kanjilp::ibm_forms[i].nec));
    }
}

} // namespace
