// The conversion of job text to Shift_JIS and the decision of its charset, checked against
// glibc's iconv as an independent decoder and against the glyphs the print loop prints.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <iconv.h>
#include <optional>
#include <set>
#include <string>

#include "charset.h"
#include "cups_support.h"
#include "platform/cgrom.h"
#include "render/render.h"

namespace {

using kanjilp::Charset;
using kanjilp::to_sjis;

using cupstest::convert;
using cupstest::iconv_all;

const std::string GETA = "\x81\xAC";

std::string pair(unsigned code) {
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

std::string times(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
}

// The code point as UTF-8.
std::string utf8_of(char32_t c) {
    auto byte = [](unsigned v) { return static_cast<char>(v); };
    if (c < 0x80) return {byte(c)};
    if (c < 0x800) return {byte(0xC0 | c >> 6), byte(0x80 | (c & 0x3F))};
    if (c < 0x10000)
        return {byte(0xE0 | c >> 12), byte(0x80 | (c >> 6 & 0x3F)), byte(0x80 | (c & 0x3F))};
    return {byte(0xF0 | c >> 18), byte(0x80 | (c >> 12 & 0x3F)), byte(0x80 | (c >> 6 & 0x3F)),
            byte(0x80 | (c & 0x3F))};
}

// The converter fed `pieces` pieces cut at the given offsets.
kanjilp::SjisText converted_in_pieces(const std::string &in, Charset cs,
                                      const std::vector<std::size_t> &cuts) {
    kanjilp::SjisConverter conv(cs);
    kanjilp::SjisText r;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        conv.feed(std::string_view(in).substr(at, cut - at), r.text);
        at = cut;
    }
    conv.feed(std::string_view(in).substr(at), r.text);
    conv.finish(r.text);
    r.replaced = conv.replaced();
    r.from = cs;
    return r;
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
        {"iso-2022-jp", Charset::ISO2022JP},
        {"ISO-2022-JP", Charset::ISO2022JP},
        {"", std::nullopt},
        {"utf8", std::nullopt},
        {"latin1", std::nullopt},
        {"jis", std::nullopt},
        {"auto ", std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(kanjilp::charset_named(c.name), c.cs) << c.name;
    for (Charset cs : {Charset::AUTO, Charset::UTF8, Charset::SHIFT_JIS, Charset::CP932,
                       Charset::EUC_JP, Charset::ISO2022JP})
        EXPECT_EQ(kanjilp::charset_named(kanjilp::charset_name(cs)), cs);
}

// Each row once whole, once a byte at a time and once cut at every offset in two: the pieces
// never change what comes out.
TEST(Charset, Conversions) {
    struct Case {
        const char *what;
        std::string in;
        Charset cs;
        std::string out;
        std::size_t replaced;
    } cases[] = {
        {"ascii", "abc\r\n", Charset::UTF8, "abc\r\n", 0},
        {"utf-8 kanji", "日本語\n", Charset::UTF8, "\x93\xFA\x96\x7B\x8C\xEA\n", 0},
        {"utf-8 half-width kana", "ｱｲ", Charset::UTF8, "\xB1\xB2", 0},
        {"byte order mark dropped", "\xEF\xBB\xBFx", Charset::UTF8, "x", 0},
        {"only a leading mark is dropped", "x\xEF\xBB\xBF", Charset::UTF8, "x" + GETA, 1},
        {"row 13", "①", Charset::UTF8, "\x87\x40", 0},
        {"small roman numeral to EEh", "ⅰ", Charset::UTF8, "\xEE\xEF", 0},
        {"roman numeral to row 13", "Ⅰ", Charset::UTF8, "\x87\x54", 0},
        {"not sign to row 2", "￢∵", Charset::UTF8, "\x81\xCA\x81\xE6", 0},
        {"the geta mark itself is no replacement", "〓", Charset::UTF8, GETA, 0},
        {"cp932 IBM codes moved", "\xFA\x40\xFB\xFC\xFA\x58", Charset::CP932,
         "\xEE\xEF\xEE\xE0\x87\x8A", 0}, // 髙 (FBFC, EEE0) has Unifont's glyph
        {"cp932 NEC-selected kept", "\xED\x40\xEE\xEC", Charset::CP932, "\xED\x40\xEE\xEC", 0},
        {"shift_jis", "\x81\x5F\x81\x60\x5C\x7E", Charset::SHIFT_JIS, "\x81\x5F\x81\x60\x5C\x7E",
         0},
        {"euc-jp", "\xC6\xFC\xCB\xDC\x8E\xB1", Charset::EUC_JP, "\x93\xFA\x96\x7B\xB1", 0},
        {"euc-jp JIS X 0212 has no CP932 code", "a\x8F\xB0\xA1z", Charset::EUC_JP, "a" + GETA + "z",
         1},
        {"euc-jp broken pair", "\xC6\x41", Charset::EUC_JP, GETA + "A", 1},
        {"euc-jp broken triple is one subpart", "\x8F\xB0\x41", Charset::EUC_JP, GETA + "A", 1},
        {"euc-jp cut by the end", "a\x8F\xB0", Charset::EUC_JP, "a" + GETA, 1},
        {"iso-2022-jp", "\x1B$BF|K\\\x1B(B\n", Charset::ISO2022JP, "\x93\xFA\x96\x7B\n", 0},
        {"iso-2022-jp newline in a double-byte set", "\x1B$B$\"\n$$\x1B(B", Charset::ISO2022JP,
         "\x82\xA0\n\x82\xA2", 0},
        {"iso-2022-jp kana", "\x1B(I12\x1B(Bz", Charset::ISO2022JP, "\xB1\xB2z", 0},
        {"iso-2022-jp roman set", "\x1B(J\\\x1B(B", Charset::ISO2022JP, "\x5C", 0},
        {"iso-2022-jp unassigned pair keeps the set", "\x1B$B\"/$\"\x1B(B", Charset::ISO2022JP,
         GETA + "\x82\xA0", 1},
        {"iso-2022-jp 8-bit byte", "a\xB1z", Charset::ISO2022JP, "a" + GETA + "z", 1},
        {"iso-2022-jp cut inside an escape", "a\x1B$", Charset::ISO2022JP, "a" + GETA, 1},
        {"iso-2022-jp cut inside a pair", "\x1B$B$", Charset::ISO2022JP, GETA, 1},
        {"forced utf-8 on shift_jis", "a\x82\xA0z", Charset::UTF8, "a" + GETA + GETA + "z", 2},
        {"utf-8 cut short inside", "\xE3\x81z", Charset::UTF8, GETA + "z", 1},
        {"utf-8 cut short at the end", "a\xE3\x81", Charset::UTF8, "a" + GETA, 1},
        {"utf-8 E0 80 cut: two subparts", "\xE0\x80", Charset::UTF8, GETA + GETA, 2},
        {"utf-8 F0 80 cut: two subparts", "\xF0\x80", Charset::UTF8, GETA + GETA, 2},
        {"utf-8 F0 90 80 cut: one subpart", "\xF0\x90\x80", Charset::UTF8, GETA, 1},
        {"utf-8 E0 takes no 80-9F", "\xE0\x80\xAF", Charset::UTF8, GETA + GETA + GETA, 3},
        {"utf-8 above U+10FFFF", "\xF4\x90\x80\x80", Charset::UTF8, times(GETA, 4), 4},
        {"utf-8 F4 takes no 90-BF", "\xF4\x90\x80\x41", Charset::UTF8, times(GETA, 3) + "A", 3},
        {"utf-8 U+10FFFF has no CP932 code", "\xF4\x8F\xBF\xBF", Charset::UTF8, GETA, 1},
        {"utf-8 surrogate", "\xED\xA0\x80", Charset::UTF8, times(GETA, 3), 3},
        {"utf-8 overlong", "\xC0\xAF", Charset::UTF8, GETA + GETA, 2},
        {"utf-8 five-byte form", "\xF8\x88\x80\x80\x80", Charset::UTF8, times(GETA, 5), 5},
        {"utf-8 stray continuation",
         "a\x80"
         "b",
         Charset::UTF8, "a" + GETA + "b", 1},
        {"no CP932 code", "a한😀b", Charset::UTF8, "a" + GETA + GETA + "b", 2},
        {"tag characters are counted",
         "a\xF3\xA0\x80\x81\xF3\xA0\x81\xBF"
         "b",
         Charset::UTF8, "a" + GETA + GETA + "b", 2},
        {"replacement character counted once", "\xEF\xBF\xBD", Charset::UTF8, GETA, 1},
        {"user-defined code from utf-8 has no glyph", "\xEE\x80\x80", Charset::UTF8, "\xF0\x40", 1},
        {"user-defined code from cp932 has no glyph", "\xF9\xFC", Charset::CP932, "\xF9\xFC", 1},
        {"NEC-selected kanji with Unifont's glyph", "髙", Charset::UTF8, "\xEE\xE0", 0},
        {"cp932 unassigned pair is one character", "\x85\x40z", Charset::CP932, GETA + "z", 1},
        {"lead byte before a newline keeps the newline", "\x88\n", Charset::CP932, GETA + "\n", 1},
        {"lone lead byte at the end", "x\x88", Charset::SHIFT_JIS, "x" + GETA, 1},
        {"cp932 byte with no character", "\xA0\xFD", Charset::CP932, GETA + GETA, 2},
        {"empty", "", Charset::UTF8, "", 0},
    };
    for (const Case &c : cases) {
        kanjilp::SjisText r = to_sjis(c.in, c.cs);
        EXPECT_FALSE(r.error) << c.what;
        EXPECT_EQ(r.text, c.out) << c.what;
        EXPECT_EQ(r.replaced, c.replaced) << c.what;
        EXPECT_EQ(r.from, c.cs) << c.what;
        // Whatever came in, CP932 decodes what goes out.
        EXPECT_TRUE(iconv_all("CP932", "UTF-8", r.text)) << c.what;

        std::vector<std::size_t> bytes;
        for (std::size_t i = 1; i < c.in.size(); i++) bytes.push_back(i);
        kanjilp::SjisText each = converted_in_pieces(c.in, c.cs, bytes);
        EXPECT_EQ(each.text, c.out) << c.what << ", a byte at a time";
        EXPECT_EQ(each.replaced, c.replaced) << c.what << ", a byte at a time";
        for (std::size_t cut = 0; cut <= c.in.size(); cut++) {
            kanjilp::SjisText two = converted_in_pieces(c.in, c.cs, {cut});
            EXPECT_EQ(two.text, c.out) << c.what << ", cut at " << cut;
            EXPECT_EQ(two.replaced, c.replaced) << c.what << ", cut at " << cut;
        }
    }
}

// One converter for several texts: each finish ends one, and the next starts afresh.
TEST(Charset, FinishEndsOneTextAndTheNextStartsAfresh) {
    kanjilp::SjisConverter conv(Charset::UTF8);
    std::string out;
    conv.feed("\xEF\xBB\xBF"
              "a\xE3\x81",
              out);
    conv.finish(out);
    conv.feed("\xEF\xBB\xBF"
              "b",
              out);
    conv.finish(out);
    EXPECT_EQ(out, "a" + GETA + "b");
    EXPECT_EQ(conv.replaced(), 1u);

    kanjilp::SjisConverter jis(Charset::ISO2022JP);
    out.clear();
    jis.feed("\x1B$B$\"", out); // left in the double-byte set
    jis.finish(out);
    jis.feed("$\"", out); // a new text starts in ASCII
    jis.finish(out);
    EXPECT_EQ(out, "\x82\xA0$\"");
}

// The UTF-8 decoder against iconv, on every sequence of one to three bytes and every four-byte
// sequence of a lead byte F0h-F4h and three continuation bytes, and at every boundary around
// them: where iconv reads a character, the decoder reads the same one, except the forms above
// U+10FFFF that glibc accepts and Unicode does not; where iconv finds the bytes invalid, the
// decoder reads no character.
TEST(Charset, Utf8DecoderAgreesWithIconv) {
    iconv_t cd = iconv_open("WCHAR_T", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    auto by_iconv = [&](const unsigned char *p, std::size_t n) -> std::optional<char32_t> {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        wchar_t out[4];
        char *ip = reinterpret_cast<char *>(const_cast<unsigned char *>(p));
        char *op = reinterpret_cast<char *>(out);
        std::size_t il = n, ol = sizeof out;
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il) return {};
        if (op != reinterpret_cast<char *>(out + 1)) return {};
        return static_cast<char32_t>(out[0]);
    };
    auto by_decoder = [](const unsigned char *p, std::size_t n) -> std::optional<char32_t> {
        kanjilp::Utf8Decoder d;
        char32_t got[5];
        std::size_t count = 0;
        auto emit = [&](char32_t c) { got[count++] = c; };
        for (std::size_t i = 0; i < n; i++) d.step(p[i], emit);
        d.finish(emit);
        if (count != 1 || got[0] == kanjilp::Utf8Decoder::BAD) return {};
        return got[0];
    };
    std::size_t valid = 0, above = 0;
    auto check = [&](const unsigned char *p, std::size_t n) {
        std::optional<char32_t> want = by_iconv(p, n), got = by_decoder(p, n);
        if (want && *want > 0x10FFFF) {
            above++;
            want.reset();
        }
        if (want) valid++;
        if (want != got) {
            ADD_FAILURE() << "bytes " << std::hex << int(p[0]) << " " << (n > 1 ? int(p[1]) : -1)
                          << " " << (n > 2 ? int(p[2]) : -1) << " " << (n > 3 ? int(p[3]) : -1);
            return false;
        }
        return true;
    };
    unsigned char b[4];
    for (unsigned x = 0; x < 256; x++) {
        b[0] = static_cast<unsigned char>(x);
        if (!check(b, 1)) return;
        for (unsigned y = 0; y < 256; y++) {
            b[1] = static_cast<unsigned char>(y);
            if (!check(b, 2)) return;
            if (x < 0xE0 || x > 0xEF) continue;
            for (unsigned z = 0; z < 256; z++) {
                b[2] = static_cast<unsigned char>(z);
                if (!check(b, 3)) return;
            }
        }
    }
    for (unsigned x = 0xF0; x <= 0xF4; x++)
        for (unsigned y = 0x80; y <= 0xBF; y++)
            for (unsigned z = 0x80; z <= 0xBF; z++)
                for (unsigned w = 0x80; w <= 0xBF; w++) {
                    unsigned char q[4] = {
                        static_cast<unsigned char>(x), static_cast<unsigned char>(y),
                        static_cast<unsigned char>(z), static_cast<unsigned char>(w)};
                    if (!check(q, 4)) return;
                }
    iconv_close(cd);
    // Every scalar value but the surrogates, and the 48 * 64 * 64 forms F4h 90h-BFh ... above.
    EXPECT_EQ(valid, 0x110000u - 0x800);
    EXPECT_EQ(above, 48u * 64 * 64);
}

// Every JIS X 0208 character reaches the print loop with the code it has in Shift_JIS, in
// whichever charset it came.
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
            unsigned code = lead << 8 | trail;
            EXPECT_EQ(to_sjis(sj, Charset::SHIFT_JIS).text, sj) << std::hex << code;
            EXPECT_EQ(to_sjis(sj, Charset::CP932).text, sj) << std::hex << code;
            EXPECT_EQ(to_sjis(*utf8, Charset::UTF8).text, sj) << std::hex << code;
            EXPECT_EQ(to_sjis(convert("SHIFT_JIS", "EUC-JP", sj), Charset::EUC_JP).text, sj)
                << std::hex << code;
            EXPECT_EQ(to_sjis(convert("SHIFT_JIS", "ISO-2022-JP", sj), Charset::ISO2022JP).text, sj)
                << std::hex << code;
        }
    }
    EXPECT_GT(checked, 6800); // 6879 in JIS X 0208
}

// The geta marks counted are the geta marks printed: over every code point, a character is
// counted exactly when the print loop's path (the Shift_JIS pair to its JIS code, the character
// generator's cell) gives the geta mark's dots for a character that is not 〓 itself.
TEST(Charset, CountsEveryGetaPrintedForAnotherCharacter) {
    std::uint8_t geta[34];
    kanjilp::cg_read(kanjilp::CG_GETA, geta);
    kanjilp::SjisConverter conv(Charset::UTF8);
    std::size_t encodable_geta = 0;
    for (char32_t c = 0x80; c < 0x110000; c++) {
        if ((c >= 0xD800 && c < 0xE000) || c == 0xFEFF) continue; // FEFF: a text's byte order mark
        std::string out;
        std::size_t before = conv.replaced();
        conv.feed(utf8_of(c), out);
        conv.finish(out);
        std::size_t replaced = conv.replaced() - before;
        ASSERT_FALSE(out.empty()) << "vanished: " << std::hex << unsigned(c);
        auto lead = static_cast<unsigned char>(out[0]);
        bool printed_geta = false;
        if (kanjilp::iskanji(lead)) {
            ASSERT_EQ(out.size(), 2u) << std::hex << unsigned(c);
            std::uint8_t glyph[34];
            kanjilp::cg_read(kanjilp::jmstojis(static_cast<unsigned short>(
                                 lead << 8 | static_cast<unsigned char>(out[1]))),
                             glyph);
            printed_geta = std::memcmp(glyph + 2, geta + 2, 32) == 0;
        } else {
            ASSERT_EQ(out.size(), 1u) << std::hex << unsigned(c);
        }
        ASSERT_EQ(replaced, printed_geta && c != 0x3013 ? 1u : 0u) << std::hex << unsigned(c);
        if (printed_geta && out != GETA) encodable_geta++;
    }
    // The user-defined area U+E000-E757.
    EXPECT_EQ(encodable_geta, 1880u);
}

// The generated table against iconv: each IBM code and its NEC form decode to the same code
// point, the NEC form lies where the font has glyphs, and no decodable IBM code is left out.
TEST(Charset, IbmExtensionTable) {
    std::set<unsigned> listed;
    for (std::size_t i = 0; i < kanjilp::ibm_forms_count; i++) {
        const kanjilp::IbmForm &f = kanjilp::ibm_forms[i];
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

// uchardet's verdict on this text (found by the fuzzer) changes with the pieces it is handed in;
// the decision must not.
TEST(Charset, TheDecisionDoesNotDependOnThePieces) {
    std::string text = std::string("\xA0") + std::string(41, '\0') +
                       "\xE0\xA0\xA0\xA0\xA0\xA0Q/'\x06\xFF\xA0\xB0\xA0\xA0\xA0\xA0\xA0\xA0\xA0";
    kanjilp::CharsetGuess whole;
    whole.feed(text);
    bool weak_whole = false;
    Charset cs = whole.decide(&weak_whole);
    for (std::size_t piece = 1; piece <= 8; piece++) {
        kanjilp::CharsetGuess pieces;
        for (std::size_t at = 0; at < text.size(); at += piece) pieces.feed(text.substr(at, piece));
        bool weak = !weak_whole;
        EXPECT_EQ(pieces.decide(&weak), cs) << piece << "-byte pieces";
        EXPECT_EQ(weak, weak_whole) << piece << "-byte pieces";
        EXPECT_EQ(pieces.evidence(), whole.evidence()) << piece << "-byte pieces";
    }
    // Past uchardet's first block, too.
    std::string lengthy = times("日本語の印刷です。\n", 3000) + text;
    kanjilp::CharsetGuess all, odd;
    all.feed(lengthy);
    for (std::size_t at = 0; at < lengthy.size(); at += 4093) odd.feed(lengthy.substr(at, 4093));
    all.decide(nullptr);
    odd.decide(nullptr);
    EXPECT_EQ(odd.evidence(), all.evidence());
}

// Real texts in every charset a job comes in: what auto picks, whether it says it guessed, and
// the text that reaches the print loop, which glibc's CP932 decoder must read back as the text
// written (with 〓 for each stray byte).
TEST(Charset, AutoPicksTheCharsetOfRealTexts) {
    const std::string line = "印刷の見本です。漢字、ひらがな、カタカナ、ＡＢＣと数字１２３。\n";
    const std::string prose = "昨日は東京で雨が降りましたが、今日は朝から晴れています。\n"
                              "明日の会議は午後三時からです。資料を忘れないでください。\n";
    std::string lengthy;
    for (int i = 1; i <= 300; i++) lengthy += std::to_string(i) + " " + (i % 2 ? line : prose);
    const std::string sentence = "これは日本語の文章です\n";
    const std::string windows = "①②③ ⅠⅡ ㈱ №℡ ≒≡∵ ⅰⅱ 髙﨑 德 ￢￤ 機種依存文字の例です。\n";

    std::string utf8_strays = lengthy;
    for (std::size_t at : {1000u, 9000u, 20000u}) { // at line starts, not inside characters
        std::size_t nl = utf8_strays.find('\n', at);
        utf8_strays.insert(nl + 1, "\xFF");
    }
    std::string read_strays = utf8_strays;
    for (std::size_t at; (at = read_strays.find('\xFF')) != std::string::npos;)
        read_strays.replace(at, 1, "〓");

    // The CP932 that Windows writes: the IBM codes of ⅰⅱ, 髙﨑德 and ￤; NEC's for the rest.
    std::string cp932_windows = convert("UTF-8", "CP932", windows);
    ASSERT_NE(cp932_windows.find("\xFA\x40"), std::string::npos); // ⅰ
    ASSERT_NE(cp932_windows.find("\xFB\xFC"), std::string::npos); // 髙
    ASSERT_NE(cp932_windows.find("\x87\x40"), std::string::npos); // ①

    struct Case {
        const char *what;
        std::string in;
        Charset picked;
        bool weak;
        std::string read;     // the text as it should come out, in UTF-8
        std::size_t replaced; // geta marks for other characters
    } cases[] = {
        {"plain ascii", "Hello, world.\nprintf(\"%d\\n\", 42);\n", Charset::UTF8, false,
         "Hello, world.\nprintf(\"%d\\n\", 42);\n", 0},
        {"short utf-8", line, Charset::UTF8, false, line, 0},
        {"long utf-8", lengthy, Charset::UTF8, false, lengthy, 0},
        {"short utf-8 with a stray byte", "印刷の見本\xFFです。\n", Charset::UTF8, false,
         "印刷の見本〓です。\n", 1},
        {"long utf-8 with three stray bytes", utf8_strays, Charset::UTF8, false, read_strays, 3},
        // A Latin-1 word on top makes uchardet give up.
        {"long utf-8 after a Latin-1 word", "caf\xE9\n" + lengthy, Charset::UTF8, false,
         "caf〓\n" + lengthy, 1},
        {"shift_jis", convert("UTF-8", "SHIFT_JIS", lengthy), Charset::CP932, false, lengthy, 0},
        {"cp932 with IBM and NEC codes", cp932_windows, Charset::CP932, false, windows, 0},
        {"euc-jp", convert("UTF-8", "EUC-JP", lengthy), Charset::EUC_JP, false, lengthy, 0},
        {"short euc-jp", convert("UTF-8", "EUC-JP", line), Charset::EUC_JP, false, line, 0},
        // Read as CP932, the same bytes are half-width kana around a kanji: valid, but unlikely.
        {"one line of euc-jp, two kanji", convert("UTF-8", "EUC-JP", "日本\n"), Charset::EUC_JP,
         true, "日本\n", 0},
        {"iso-2022-jp", convert("UTF-8", "ISO-2022-JP", lengthy), Charset::ISO2022JP, false,
         lengthy, 0},
        {"utf-8 with a byte order mark", "\xEF\xBB\xBF" + line, Charset::UTF8, false, line, 0},
        {"one line of shift_jis, two kanji", convert("UTF-8", "SHIFT_JIS", "漢字\n"),
         Charset::CP932, true, "漢字\n", 0},
        // Short sentences: a few stray bytes read as UTF-8 would still be many for their length.
        {"a sentence of shift_jis", convert("UTF-8", "SHIFT_JIS", sentence), Charset::CP932, false,
         sentence, 0},
        {"a sentence of euc-jp", convert("UTF-8", "EUC-JP", sentence), Charset::EUC_JP, false,
         sentence, 0},
    };
    for (const Case &c : cases) {
        kanjilp::CharsetGuess whole;
        whole.feed(c.in);
        bool weak = !c.weak;
        EXPECT_EQ(whole.decide(&weak), c.picked) << c.what << ": " << whole.evidence();
        EXPECT_EQ(weak, c.weak) << c.what << ": " << whole.evidence();

        kanjilp::CharsetGuess bytewise; // the same decision whatever the pieces
        for (char ch : c.in) bytewise.feed(std::string_view(&ch, 1));
        bool weak2 = !c.weak;
        EXPECT_EQ(bytewise.decide(&weak2), c.picked) << c.what << ", a byte at a time";
        EXPECT_EQ(weak2, c.weak) << c.what << ", a byte at a time";

        kanjilp::SjisText r = to_sjis(c.in, Charset::AUTO);
        EXPECT_EQ(r.from, c.picked) << c.what;
        EXPECT_EQ(iconv_all("CP932", "UTF-8", r.text), c.read) << c.what;
        EXPECT_EQ(r.replaced, c.replaced) << c.what;
    }
}

} // namespace
