// Text read in each charset as the characters the layout places, with the widths they ask for,
// checked against glibc's iconv as an independent decoder and against the cells the print loop
// prints Shift_JIS from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charmap.h"
#include "cups_support.h"
#include "decode.h"
#include "render/render.h"

namespace {

using kanjilp::Charset;
using kanjilp::TextChar;
using kanjilp::TextDecoder;
using namespace std::string_literals;

using cupstest::convert;
using cupstest::iconv_all;

// The characters as UTF-8, <bad> for each sequence that cannot be read, and their widths.
struct Read {
    std::string text, widths;
};

Read as_read(const std::vector<TextChar> &chars) {
    Read r;
    for (TextChar t : chars) {
        r.text += t.c == kanjilp::NO_CHAR ? "<bad>" : cupstest::utf8(t.c);
        r.widths += static_cast<char>('0' + t.wide);
    }
    return r;
}

// The decoder fed the text cut at the given offsets.
Read read_in_pieces(const std::string &in, Charset cs, bool wide,
                    const std::vector<std::size_t> &cuts) {
    TextDecoder d(cs, wide);
    std::vector<TextChar> out;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        d.feed(std::string_view(in).substr(at, cut - at), out);
        at = cut;
    }
    d.feed(std::string_view(in).substr(at), out);
    d.finish(out);
    return as_read(out);
}

std::string times(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
}

const std::string BAD = "<bad>";

// Each row once whole, once a byte at a time and once cut at every offset in two: the pieces
// never change what comes out. Widths are checked where a row gives them.
TEST(Decode, Charsets) {
    struct Case {
        const char *what;
        std::string in;
        Charset cs;
        std::string out;
        std::string widths = "";
        bool wide = false; // ambiguous characters full-width
    } cases[] = {
        {"ascii", "abc\r\n", Charset::UTF8, "abc\r\n", "11111"},
        {"utf-8 kanji", "日本語\n", Charset::UTF8, "日本語\n", "2221"},
        {"utf-8 half-width kana", "ｱｲ", Charset::UTF8, "ｱｲ", "11"},
        {"byte order mark dropped", "\xEF\xBB\xBFx", Charset::UTF8, "x"},
        {"only a leading mark is dropped", "x\xEF\xBB\xBF", Charset::UTF8, "x\uFEFF"},
        {"NFC: a kana and its voiced mark are one", "か\u3099ハ\u309A", Charset::UTF8, "がパ",
         "22"},
        {"NFC: an accent composes", "e\u0301", Charset::UTF8, "é", "1"},
        {"NFC keeps a mark with nothing to compose", "x\u0301", Charset::UTF8, "x\u0301"},
        {"NFC keeps the compatibility ideographs", "\uFA10\uF929", Charset::UTF8, "\uFA10\uF929"},
        {"ambiguous half-width", "“±”", Charset::UTF8, "“±”", "111"},
        {"ambiguous full-width as asked", "“±”a", Charset::UTF8, "“±”a", "2221", true},
        {"utf-8 fullwidth and wide", "Ａ한😀", Charset::UTF8, "Ａ한😀", "222"},
        {"tag characters pass to the layout", "a\U000E0001\U000E007Fb", Charset::UTF8,
         "a\U000E0001\U000E007Fb"},
        {"utf-8 replacement character is a character", "\xEF\xBF\xBD", Charset::UTF8, "\uFFFD"},
        {"shift_jis: the PC-98's code", "\x81\x5F\x81\x60\x5C\x7E", Charset::SHIFT_JIS, "＼～¥‾",
         "2211"},
        {"cp932 the same", "\x81\x5F\x81\x60\x5C\x7E", Charset::CP932, "＼～¥‾", "2211"},
        {"shift_jis NEC row 13 and IBM codes", "\x87\x40\xFA\x40\xFB\xFC\xED\x40",
         Charset::SHIFT_JIS, "①ⅰ髙纊", "2222"},
        {"cp932 half-width kana", "\xB1\xDF", Charset::CP932, "ｱﾟ", "11"},
        {"cp932 bytes of blank cells", "\x80\xA0\xFD", Charset::CP932, "\u0080\u00A0\uF8F0", "111"},
        {"cp932 user-defined code", "\xF9\xFC", Charset::CP932, "\uE757", "2"},
        {"cp932 unassigned pair is one", "\x85\x40z", Charset::CP932, BAD + "z", "21"},
        {"cp932 lead byte before a newline keeps the newline", "\x88\n", Charset::CP932,
         BAD + "\n"},
        {"cp932 lone lead byte at the end", "x\x88", Charset::SHIFT_JIS, "x" + BAD},
        // longer than the blocks the decoder reads at a time, with pairs across their edges
        {"cp932 pairs across the decoder's blocks",
         "a" + times("\x93\xFA", 600) + "\x93\n" + times("\x96\x7B", 600) + "\x93", Charset::CP932,
         "a" + times("日", 600) + BAD + "\n" + times("本", 600) + BAD,
         "1" + times("2", 600) + "11" + times("2", 600) + "1"},
        {"euc-jp", "\xC6\xFC\xCB\xDC\x8E\xB1\\", Charset::EUC_JP, "日本ｱ\\", "2211"},
        {"euc-jp JIS X 0212", "a\x8F\xB0\xA1z", Charset::EUC_JP, "a丂z", "121"},
        {"euc-jp ambiguous: full-width, its code's width", "\xA1\xDE", Charset::EUC_JP, "±", "2"},
        {"euc-jp broken pair", "\xC6\x41", Charset::EUC_JP, BAD + "A"},
        {"euc-jp broken triple is one subpart", "\x8F\xB0\x41", Charset::EUC_JP, BAD + "A"},
        {"euc-jp cut by the end", "a\x8F\xB0", Charset::EUC_JP, "a" + BAD},
        {"iso-2022-jp", "\x1B$BF|K\\\x1B(B\n", Charset::ISO2022JP, "日本\n", "221"},
        {"iso-2022-jp newline in a double-byte set", "\x1B$B$\"\n$$\x1B(B", Charset::ISO2022JP,
         "あ\nい"},
        {"iso-2022-jp kana", "\x1B(I12\x1B(Bz", Charset::ISO2022JP, "ｱｲz", "111"},
        {"iso-2022-jp roman set: the yen sign", "\x1B(J\\\x1B(B\\", Charset::ISO2022JP, "¥\\",
         "11"},
        {"iso-2022-jp roman set: the overline, half-width too", "\x1B(J~\x1B(B~",
         Charset::ISO2022JP, "‾~", "11"},
        {"iso-2022-jp unassigned pair keeps the set", "\x1B$B\"/$\"\x1B(B", Charset::ISO2022JP,
         BAD + "あ"},
        {"iso-2022-jp 8-bit byte", "a\xB1z", Charset::ISO2022JP, "a" + BAD + "z"},
        {"iso-2022-jp half a pair keeps the space after it", "\x1B$B$ \x1B(B", Charset::ISO2022JP,
         BAD + " "},
        {"iso-2022-jp cut inside an escape", "a\x1B$", Charset::ISO2022JP, "a" + BAD},
        {"iso-2022-jp cut inside a pair", "\x1B$B$", Charset::ISO2022JP, BAD},
        {"utf-16le with a byte order mark",
         "\xFF\xFE"
         "A\0B0"s,
         Charset::UTF16, "Aあ", "12"},
        {"utf-16be with a byte order mark", "\xFE\xFF\0A0B"s, Charset::UTF16, "Aあ"},
        {"utf-16 without one is little-endian", "A\0"s, Charset::UTF16, "A"},
        {"utf-16le named", "A\0"s, Charset::UTF16LE, "A"},
        {"utf-16le named drops its mark",
         "\xFF\xFE"
         "A\0"s,
         Charset::UTF16LE, "A"},
        {"utf-16 surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, Charset::UTF16, "😀"},
        {"utf-16 lone high surrogate",
         "\xFF\xFE\x3D\xD8"
         "A\0"s,
         Charset::UTF16, BAD + "A"},
        {"utf-16 lone low surrogate",
         "\xFF\xFE\x00\xDE"
         "A\0"s,
         Charset::UTF16, BAD + "A"},
        {"utf-16 high surrogate at the end", "\xFF\xFE\x3D\xD8", Charset::UTF16, BAD},
        {"utf-16 odd byte at the end",
         "\xFF\xFE"
         "A\0B"s,
         Charset::UTF16, "A" + BAD},
        {"utf-16 high surrogate and an odd byte at the end: two faults",
         "\xFF\xFE\x3D\xD8"
         "B"s,
         Charset::UTF16, BAD + BAD},
        {"utf-16 composes too", "\xFF\xFE\x4B\x30\x99\x30", Charset::UTF16, "が"},
        {"latin-1", "na\xEFve r\xE9sum\xE9", Charset::LATIN1, "naïve résumé", "111111111111"},
        {"latin-1, not ISO 8859-15", "\xA4\xA6\xBC", Charset::LATIN1, "¤¦¼", "111"},
        {"latin-1 ambiguous half-width", "\xB1\xD7", Charset::LATIN1, "±×", "11", true},
        {"cp1252", "\x93ok\x94 \x80", Charset::CP1252, "“ok” €", "111111"},
        {"cp1252 undefined byte", "a\x81z", Charset::CP1252, "a" + BAD + "z"},
        {"forced utf-8 on shift_jis", "a\x82\xA0z", Charset::UTF8, "a" + BAD + BAD + "z"},
        {"utf-8 cut short inside", "\xE3\x81z", Charset::UTF8, BAD + "z"},
        {"utf-8 cut short at the end", "a\xE3\x81", Charset::UTF8, "a" + BAD},
        {"utf-8 E0 80 cut: two subparts", "\xE0\x80", Charset::UTF8, BAD + BAD},
        {"utf-8 F0 80 cut: two subparts", "\xF0\x80", Charset::UTF8, BAD + BAD},
        {"utf-8 F0 90 80 cut: one subpart", "\xF0\x90\x80", Charset::UTF8, BAD},
        {"utf-8 E0 takes no 80-9F", "\xE0\x80\xAF", Charset::UTF8, times(BAD, 3)},
        {"utf-8 above U+10FFFF", "\xF4\x90\x80\x80", Charset::UTF8, times(BAD, 4)},
        {"utf-8 F4 takes no 90-BF", "\xF4\x90\x80\x41", Charset::UTF8, times(BAD, 3) + "A"},
        {"utf-8 surrogate", "\xED\xA0\x80", Charset::UTF8, times(BAD, 3)},
        {"utf-8 overlong", "\xC0\xAF", Charset::UTF8, BAD + BAD},
        {"utf-8 five-byte form", "\xF8\x88\x80\x80\x80", Charset::UTF8, times(BAD, 5)},
        {"utf-8 stray continuation",
         "a\x80"
         "b",
         Charset::UTF8, "a" + BAD + "b"},
        {"a bad sequence parts a mark from its base", "e\x80\u0301", Charset::UTF8,
         "e" + BAD + "\u0301"},
        {"empty", "", Charset::UTF8, ""},
    };
    for (const Case &c : cases) {
        TextDecoder check(c.cs);
        EXPECT_FALSE(check.error()) << c.what;
        Read r = read_in_pieces(c.in, c.cs, c.wide, {});
        EXPECT_EQ(r.text, c.out) << c.what;
        if (!c.widths.empty()) {
            EXPECT_EQ(r.widths, c.widths) << c.what;
        }

        std::vector<std::size_t> bytes;
        for (std::size_t i = 1; i < c.in.size(); i++) bytes.push_back(i);
        Read each = read_in_pieces(c.in, c.cs, c.wide, bytes);
        EXPECT_EQ(each.text, c.out) << c.what << ", a byte at a time";
        EXPECT_EQ(each.widths, r.widths) << c.what << ", a byte at a time";
        for (std::size_t cut = 0; cut <= c.in.size(); cut++) {
            Read two = read_in_pieces(c.in, c.cs, c.wide, {cut});
            EXPECT_EQ(two.text, c.out) << c.what << ", cut at " << cut;
        }
    }
}

// One decoder for several texts: each finish ends one, and the next starts afresh.
TEST(Decode, FinishEndsOneTextAndTheNextStartsAfresh) {
    TextDecoder utf8(Charset::UTF8);
    std::vector<TextChar> out;
    utf8.feed("\xEF\xBB\xBF"
              "a\xE3\x81",
              out);
    utf8.finish(out);
    utf8.feed("\xEF\xBB\xBF"
              "b",
              out);
    utf8.finish(out);
    EXPECT_EQ(as_read(out).text, "a" + BAD + "b");

    TextDecoder jis(Charset::ISO2022JP);
    out.clear();
    jis.feed("\x1B$B$\"", out); // left in the double-byte set
    jis.finish(out);
    jis.feed("$\"", out); // a new text starts in ASCII
    jis.finish(out);
    EXPECT_EQ(as_read(out).text, "あ$\"");

    TextDecoder utf16(Charset::UTF16);
    out.clear();
    utf16.feed("\xFF\xFE"
               "A\0"s,
               out); // little-endian by its mark
    utf16.finish(out);
    utf16.feed("\xFE\xFF\0B"s, out); // the next big-endian by its own
    utf16.finish(out);
    EXPECT_EQ(as_read(out).text, "AB");
}

// Every JIS X 0208 character prints from the cell of its Shift_JIS code, at full width, in
// whichever charset it came.
TEST(Decode, JisX0208PrintsFromItsCell) {
    int checked = 0;
    for (unsigned lead = 0x81; lead <= 0xEF; lead++) {
        if (lead >= 0xA0 && lead < 0xE0) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; trail++) {
            if (trail == 0x7F) continue;
            std::string sj = {static_cast<char>(lead), static_cast<char>(trail)};
            std::optional<std::string> utf8 = iconv_all("SHIFT_JIS", "UTF-8", sj);
            if (!utf8) continue;
            checked++;
            unsigned code = lead << 8 | trail;
            struct {
                Charset cs;
                std::string text;
            } forms[] = {{Charset::SHIFT_JIS, sj},
                         {Charset::UTF8, *utf8},
                         {Charset::EUC_JP, convert("SHIFT_JIS", "EUC-JP", sj)},
                         {Charset::ISO2022JP, convert("SHIFT_JIS", "ISO-2022-JP", sj)}};
            for (const auto &f : forms) {
                std::vector<TextChar> got = kanjilp::decode_text(f.text, f.cs);
                ASSERT_EQ(got.size(), 1u) << std::hex << code << " " << int(f.cs);
                EXPECT_EQ(kanjilp::cg_code(got[0].c), code) << std::hex << code << " " << int(f.cs);
                if (f.cs != Charset::UTF8) {
                    EXPECT_EQ(got[0].wide, 2) << std::hex << code;
                }
            }
        }
    }
    EXPECT_GT(checked, 6800); // 6879 in JIS X 0208
}

// What the Shift_JIS decoder tells the layout of each code, that its character prints from a
// cell as wide as the code, is what the look-up by code point says: for every byte and pair,
// read alone, in a block of text and a byte at a time.
TEST(Decode, ShiftJisKnowsWhichCharactersPrintFromTheirCell) {
    int in_cell = 0;
    std::string block;
    std::vector<bool> expected;
    for (unsigned code = 0; code < 0x10000; code++) {
        const unsigned lead = code >> 8, b = code & 0xFF;
        std::string sj;
        if (lead == 0 && !kanjilp::iskanji(static_cast<unsigned char>(b)))
            sj = {static_cast<char>(b)};
        else if (lead && kanjilp::iskanji(static_cast<unsigned char>(lead)) &&
                 kanjilp::iskanji2(static_cast<unsigned char>(b)))
            sj = {static_cast<char>(lead), static_cast<char>(b)};
        else
            continue;
        const char32_t c = kanjilp::sjis_char(code);
        const std::uint16_t cell = c >= 0x20 ? kanjilp::cg_code(c) : 0;
        const bool want = cell && kanjilp::cg_width(cell) == (lead ? 2 : 1);
        in_cell += want;
        std::vector<TextChar> got = kanjilp::decode_text(sj, Charset::CP932);
        ASSERT_EQ(got.size(), 1u) << std::hex << code;
        EXPECT_EQ(got[0].cell, want) << std::hex << code;
        block += sj;
        expected.push_back(want);
    }
    std::vector<TextChar> got = kanjilp::decode_text(block, Charset::CP932);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i].cell, expected[i]) << i;
    TextDecoder bytes(Charset::CP932); // every pair cut between its bytes
    got.clear();
    for (char b : block) bytes.feed(std::string_view(&b, 1), got);
    bytes.finish(got);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i].cell, expected[i]) << i << ", a byte at a time";
    EXPECT_GT(in_cell, 7000); // JIS X 0208, NEC's row 13, the IBM kanji, ASCII and kana
}

} // namespace

namespace {

// A byte that starts no character of EUC-JP (A0h, FFh) is one bad character of its own: the
// byte after it is read as it is, wherever the text is cut. The C1 bytes are C1 controls, as
// glibc's iconv reads them.
TEST(Decode, AByteThatStartsNoEucJpCharacterIsOneBadCharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"\xA0", BAD},
        {"\xFF", BAD},
        {"\x80", convert("EUC-JP", "UTF-8", "\x80")},
        {"\x9F", convert("EUC-JP", "UTF-8", "\x9F")}};
    for (const auto &[stray, read] : cases) {
        std::string in = "a" + stray + "\xC6\xFC" + "b";
        for (std::size_t cut = 0; cut <= in.size(); cut++) {
            Read r = read_in_pieces(in, Charset::EUC_JP, false, {cut});
            EXPECT_EQ(r.text, "a" + read + "日b")
                << std::hex << +static_cast<unsigned char>(stray[0]) << ", cut at " << cut;
        }
    }
}

} // namespace
