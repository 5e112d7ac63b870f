// The layout step on its own: text in (Shift_JIS, or UTF-8 where a case says so), the lines of
// each page out, one table of cases for each rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "charmap.h"
#include "decode.h"
#include "glyphs.h"
#include "layout.h"

namespace {

using kanjilp::Charset;
using kanjilp::Layout;
using kanjilp::LayoutSettings;
using kanjilp::Line;
using kanjilp::Strike;

// A page as text: each line the characters at their columns, spaces in the gaps; a line with
// characters over each other or in bold as {column:character ...}, bold marked *, a pass that
// the next line prints over marked with a trailing ~.
using Pages = std::vector<std::vector<std::string>>;

// A character as its Shift_JIS code where the character generator prints it, else as <U+XXXX>,
// with /2 when it is printed half-width in a full-width cell, or the other way round.
std::string character(const Strike &s) {
    std::uint16_t code = kanjilp::cg_code(s.c);
    std::string t;
    if (code && kanjilp::cg_width(code) == s.cols) {
        if (code >> 8 != 0x80) t += static_cast<char>(code >> 8);
        t += static_cast<char>(code & 0xFF);
        return t;
    }
    char u[24];
    std::snprintf(u, sizeof u, "<U+%04X%s>", static_cast<unsigned>(s.c),
                  kanjilp::glyph_width(s.c, s.cols) == s.cols ? "" : "/2");
    return u;
}

// "0:a 1:a ... n-1:a", the items of a line of n characters c described one by one.
std::string each(int n, char c) {
    std::string s;
    for (int i = 0; i < n; i++) {
        if (i) s += ' ';
        s += std::to_string(i) + ":" + c;
    }
    return s;
}

std::string describe(const Line &line) {
    std::string text;
    bool simple = true;
    int col = 0;
    for (const Strike &s : line.strikes) {
        if (s.col < col || s.bold()) simple = false;
        text.append(static_cast<std::size_t>(std::max(0, s.col - col)), ' ');
        text += character(s);
        col = s.col + s.width();
    }
    if (!simple) {
        text = "{";
        for (const Strike &s : line.strikes) {
            if (text.size() > 1) text += ' ';
            text += std::to_string(s.col) + ":" + character(s) + (s.bold() ? "*" : "");
        }
        text += "}";
    }
    return line.feed ? text : text + "~";
}

struct Recorder final : kanjilp::LayoutSink {
    Pages pages;
    std::vector<std::uint64_t> numbers;
    std::vector<Line> lines;
    bool open = false;
    void begin_page(std::uint64_t n) override {
        EXPECT_FALSE(open) << "a page begun inside another";
        open = true;
        numbers.push_back(n);
        pages.emplace_back();
    }
    void line(const Line &l) override {
        EXPECT_TRUE(open) << "a line outside a page";
        pages.back().push_back(describe(l));
        lines.push_back(l);
    }
    void end_page() override {
        EXPECT_TRUE(open);
        open = false;
    }
};

struct Laid {
    Pages pages;
    std::uint64_t cut, eof_marks, broken, characters, without_glyph;
    std::vector<char32_t> first_without_glyph;
};

// The text laid out in pieces of `piece` bytes (pairs and CR LF split between them).
Laid lay_out(const std::string &text, const LayoutSettings &s, std::size_t piece = 1 << 20,
             Charset cs = Charset::CP932) {
    Recorder r;
    Layout layout(s, r);
    kanjilp::TextDecoder decoder(cs);
    std::vector<kanjilp::TextChar> chars;
    for (std::size_t i = 0; i < text.size(); i += piece) {
        decoder.feed(std::string_view(text).substr(i, piece), chars);
        layout.feed(chars);
        chars.clear();
    }
    decoder.finish(chars);
    layout.feed(chars);
    layout.finish();
    EXPECT_FALSE(r.open) << "the last page was not ended";
    for (std::size_t i = 0; i < r.numbers.size(); i++) EXPECT_EQ(r.numbers[i], i + 1);
    return {r.pages,
            layout.cut(),
            layout.eof_marks(),
            layout.unreadable(),
            layout.characters(),
            layout.without_glyph(),
            layout.first_without_glyph()};
}

// Text fed to the layout whole, in the charset given.
void feed(Layout &layout, const std::string &text, Charset cs = Charset::CP932) {
    layout.feed(kanjilp::decode_text(text, cs));
}

LayoutSettings narrow(int columns, int lines = 100) {
    LayoutSettings s;
    s.columns = columns;
    s.lines = lines;
    return s;
}

std::string repeat(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
}

const std::string A = "\x82\xa0"; // あ, full-width
const std::string I = "\x82\xa2"; // い

struct Case {
    const char *what;
    std::string text;
    LayoutSettings settings;
    Pages pages;
    std::uint64_t cut = 0, eof_marks = 0, broken = 0;
    Charset cs = Charset::CP932;
    std::uint64_t without_glyph = 0;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.what;
}

class Rules : public ::testing::TestWithParam<Case> {};

TEST_P(Rules, LayOutAsTheTableSays) {
    const Case &c = GetParam();
    // Whole, and a byte at a time: a piece boundary changes nothing.
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{1}}) {
        Laid got = lay_out(c.text, c.settings, piece, c.cs);
        EXPECT_EQ(got.pages, c.pages) << "pieces of " << piece;
        EXPECT_EQ(got.cut, c.cut);
        EXPECT_EQ(got.eof_marks, c.eof_marks);
        EXPECT_EQ(got.broken, c.broken);
        EXPECT_EQ(got.without_glyph, c.without_glyph);
    }
}

LayoutSettings no_wrap(int columns) {
    LayoutSettings s = narrow(columns);
    s.wrap = false;
    return s;
}

LayoutSettings tabs(int columns, int tab) {
    LayoutSettings s = narrow(columns);
    s.tab = tab;
    return s;
}

LayoutSettings mac(int columns) {
    LayoutSettings s = narrow(columns);
    s.cr_ends_lines = true;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Wrap, Rules,
    ::testing::Values(Case{"a line that fits", "abc\n", narrow(160), {{"abc"}}},
                      Case{"161 columns wrap after 160",
                           repeat("x", 161) + "\n",
                           narrow(160),
                           {{repeat("x", 160), "x"}}},
                      Case{"a 300-column line: two lines of 160 and 140",
                           repeat("0123456789", 30) + "\n",
                           narrow(160),
                           {{repeat("0123456789", 16), repeat("0123456789", 14)}}},
                      Case{"full-width at column 158 fits",
                           repeat("a", 158) + A + "\n",
                           narrow(160),
                           {{repeat("a", 158) + A}}},
                      Case{"full-width at column 159 moves whole to the next line",
                           repeat("a", 159) + A + "b\n",
                           narrow(160),
                           {{repeat("a", 159), A + "b"}}},
                      Case{"full-width at column 160 starts the next line",
                           repeat("a", 160) + A + "\n",
                           narrow(160),
                           {{repeat("a", 160), A}}},
                      Case{"120 full-width characters: 80 and 40",
                           repeat(A, 120) + "\n",
                           narrow(160),
                           {{repeat(A, 80), repeat(A, 40)}}},
                      Case{"wrap off: 165 columns cut to 160, 5 counted",
                           repeat("x", 165) + "\nnext\n",
                           no_wrap(160),
                           {{repeat("x", 160), "next"}},
                           5},
                      Case{"wrap off: a full-width character at column 159 is cut whole",
                           repeat("a", 159) + A + "b\n",
                           no_wrap(160),
                           {{repeat("a", 159)}},
                           2},
                      Case{"a line with no newline at the end", "last", narrow(160), {{"last"}}},
                      Case{"an empty line is a line", "a\n\nb\n", narrow(160), {{"a", "", "b"}}}));

INSTANTIATE_TEST_SUITE_P(
    Tabs, Rules,
    ::testing::Values(
        Case{"to the next stop of 8", "a\tb\tc\n", narrow(160), {{"a       b       c"}}},
        Case{"from a stop to the next", "12345678\tx\n", narrow(160), {{"12345678        x"}}},
        Case{"kanjilp-tab=4", "a\tb\n", tabs(160, 4), {{"a   b"}}},
        Case{"a full-width character counts two", A + "\tb\n", narrow(160), {{A + "      b"}}},
        Case{"a tab at 159 goes to the edge; the next character wraps",
             repeat("a", 159) + "\tb\n",
             narrow(160),
             {{repeat("a", 159), "b"}}},
        Case{"a tab stops at the edge: a backspace behind it is back on the line",
             repeat("a", 160) + "\t\bZ\n",
             narrow(160),
             {{"{" + each(160, 'a') + " 159:Z}"}}},
        Case{"a tab at the edge does not make a line of its own",
             repeat("a", 160) + "\tb\n",
             narrow(160),
             {{repeat("a", 160), "b"}}},
        Case{"wrap off: past the edge the tab cuts what follows",
             repeat("a", 155) + "\tbc\n",
             no_wrap(160),
             {{repeat("a", 155)}},
             2}));

INSTANTIATE_TEST_SUITE_P(
    LineEnds, Rules,
    ::testing::Values(
        Case{"CR LF is one line end", "ab\r\ncd\r\n", narrow(160), {{"ab", "cd"}}},
        Case{"a lone CR prints over the same line",
             "abc\rxy\n",
             narrow(160),
             {{"{0:a 1:b 2:c 0:x 1:y}"}}},
        Case{"overprint past the first line's length",
             "ab\rxyz\n",
             narrow(160),
             {{"{0:a 1:b 0:x 1:y 2:z}"}}},
        Case{"a CR at the very end", "ab\r", narrow(160), {{"ab"}}},
        Case{"no LF at all: every CR ends a line", "a\rb\r\rc", mac(160), {{"a", "b", "", "c"}}},
        Case{"CR LF split between pieces", "a\r\nb\n", narrow(160), {{"a", "b"}}}));

INSTANTIATE_TEST_SUITE_P(
    Backspace, Rules,
    ::testing::Values(
        Case{"underline", "_\bA\n", narrow(160), {{"{0:_ 0:A}"}}},
        Case{"bold: struck twice", "A\bA\n", narrow(160), {{"{0:A*}"}}},
        Case{"bold three times is bold", "A\bA\bA\n", narrow(160), {{"{0:A*}"}}},
        Case{"underlined bold", "A\bA\b_\n", narrow(160), {{"{0:A* 0:_}"}}},
        Case{"a backspace at column 0 stays there", "\bA\n", narrow(160), {{"A"}}},
        Case{"two back over two", "ab\b\bcd\n", narrow(160), {{"{0:a 1:b 0:c 1:d}"}}},
        Case{"bold full-width: two backspaces",
             A + "\b\b" + A + "\n",
             narrow(160),
             {{"{0:" + A + "*}"}}},
        // As less and grotty mean it: back over the whole character.
        Case{"one backspace goes back over a full-width character",
             A + "\bx\n",
             narrow(160),
             {{"{0:" + A + " 0:x}"}}},
        Case{"bold full-width, as groff writes it: one backspace",
             A + "\b" + A + "\n",
             narrow(160),
             {{"{0:" + A + "*}"}}},
        Case{"an underscore before a full-width character underlines both halves",
             "_\b" + A + "\n",
             narrow(160),
             {{"{0:_ 1:_ 0:" + A + "}"}}},
        Case{"an underscore after one too", A + "\b_\n", narrow(160), {{"{0:" + A + " 1:_ 0:_}"}}},
        Case{"underlined bold full-width",
             "_\b" + A + "\b" + A + "\n",
             narrow(160),
             {{"{0:_ 1:_ 0:" + A + "*}"}}},
        Case{"after a tab one column back", A + "\t\bx\n", narrow(160), {{A + "     x"}}},
        Case{"two backspaces after a full-width character: the old way, as one",
             "a" + A + "\b\b" + A + "\n",
             narrow(160),
             {{"{0:a 1:" + A + "*}"}}},
        // Only a backspace right behind it takes the second of two as done.
        Case{"after a character over a full-width one, a backspace goes back one column",
             A + "\bx\by\n",
             narrow(160),
             {{"{0:" + A + " 0:x 0:y}"}}},
        // What the line before had at a column is gone on the next.
        Case{"an underscore under a half-width character after a line with a full-width one",
             A + "\b_\nx\b_\n",
             narrow(160),
             {{"{0:" + A + " 1:_ 0:_}", "{0:x 0:_}"}}},
        Case{"a third goes back one more column",
             "a" + A + "\b\b\bx\n",
             narrow(160),
             {{"{0:a 1:" + A + " 0:x}"}}},
        Case{
            "underlined full-width", "__\b\b" + A + "\n", narrow(160), {{"{0:_ 1:_ 0:" + A + "}"}}},
        Case{"after a wrap, back onto the new line only",
             repeat("a", 160) + "b\b\b_\n",
             narrow(160),
             {{repeat("a", 160), "{0:b 0:_}"}}},
        Case{"bold at the right edge",
             repeat("a", 159) + "Z\bZ\n",
             narrow(160),
             {{"{" + each(159, 'a') + " 159:Z*}"}}},
        // The columns struck so far stay struck after a character over the first.
        Case{"struck again behind a character struck over",
             "AB\b\bXB\n",
             narrow(160),
             {{"{0:A 1:B* 0:X}"}}},
        // The count stops at its bound: still bold, never back to plain.
        Case{"struck more often than the count holds",
             "A" + repeat("\bA", 65535) + "\n",
             narrow(160),
             {{"{0:A*}"}}}));

INSTANTIATE_TEST_SUITE_P(
    Controls, Rules,
    ::testing::Values(
        Case{"1Ah at the very end is dropped, uncounted", "abc\x1a", narrow(160), {{"abc"}}},
        Case{"1Ah inside the text is dropped and counted; the text goes on",
             "ab\x1a"
             "cd\n",
             narrow(160),
             {{"abcd"}},
             0,
             1},
        Case{"1Ah with text behind it to the very end is counted",
             "ab\x1a"
             "cd",
             narrow(160),
             {{"abcd"}},
             0,
             1},
        Case{"1Ah before the final newline is counted", "ab\x1a\n", narrow(160), {{"ab"}}, 0, 1},
        Case{"two at the end: one counted", "a\x1a\x1a", narrow(160), {{"a"}}, 0, 1},
        Case{"other controls print as glyphs",
             std::string("\x01\x1b\x7f\0z\n", 6),
             narrow(160),
             {{std::string("\x01\x1b\x7f\0z", 5)}}},
        Case{"a lead byte without its second byte is a geta mark",
             "\x82\n",
             narrow(160),
             {{"\x81\xac"}},
             0,
             0,
             1},
        Case{"the byte behind a lone lead byte is itself",
             "\x82\nb\n",
             narrow(160),
             {{"\x81\xac", "b"}},
             0,
             0,
             1},
        Case{"a lead byte at the very end", "a\x82", narrow(160), {{"a\x81\xac"}}, 0, 0, 1}));

INSTANTIATE_TEST_SUITE_P(
    Pages, Rules,
    ::testing::Values(
        Case{"7 lines on pages of 3",
             "1\n2\n3\n4\n5\n6\n7\n",
             narrow(160, 3),
             {{"1", "2", "3"}, {"4", "5", "6"}, {"7"}}},
        Case{"wrapped lines are lines of the page",
             repeat("x", 25) + "\n",
             narrow(10, 2),
             {{repeat("x", 10), repeat("x", 10)}, {repeat("x", 5)}}},
        Case{"a form feed ends the page", "a\fb\n", narrow(160), {{"a"}, {"b"}}},
        Case{"a form feed as the first byte: no blank page", "\fa\n", narrow(160), {{"a"}}},
        Case{"a form feed as the last byte", "a\n\f", narrow(160), {{"a"}}},
        Case{"two form feeds: a blank page between", "a\f\fb", narrow(160), {{"a"}, {}, {"b"}}},
        Case{"a form feed after a full page adds no blank page",
             "1\n2\n3\n\f4\n",
             narrow(160, 3),
             {{"1", "2", "3"}, {"4"}}},
        Case{"a form feed ends the line it is on", "ab\fcd", narrow(160), {{"ab"}, {"cd"}}},
        // The next page's text starts at the first column, whatever moved the head before.
        Case{"after a form feed behind a tab, the first column",
             "x\n\t\fb\n",
             narrow(160),
             {{"x"}, {"b"}}},
        Case{"a tab and a form feed before anything: the first column",
             "\t\fb\n",
             narrow(160),
             {{"b"}}},
        Case{"the next character starts the new page at column 1",
             "abc\r\fX",
             narrow(160),
             {{"abc"}, {"X"}}},
        Case{"an A4 page of 116 lines: the 117th starts page 2",
             repeat("line\n", 117),
             narrow(155, 116),
             {std::vector<std::string>(116, "line"), std::vector<std::string>(1, "line")}},
        Case{"empty text: no page", "", narrow(160), {}}));

Case utf8(const char *what, const std::string &text, std::vector<std::string> lines,
          std::uint64_t without_glyph = 0, int columns = 160) {
    Case c{what, text, narrow(columns), {lines}};
    c.cs = Charset::UTF8;
    c.without_glyph = without_glyph;
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Unicode, Rules,
    ::testing::Values(
        utf8("a mark with no precomposed form is struck over its base", "x\u0301y\n",
             {"{0:x 0:<U+0301> 1:y}"}),
        utf8("over a full-width base, centred in its cell", "漢\u0301\n",
             {"{0:\x8a\xbf 0:<U+0301/2>}"}),
        utf8("a mark with nothing before it takes a cell of its own", "\u0301a\n", {"<U+0301>a"}),
        utf8("a mark after a tab too", "a\t\u0301\n", {"a       <U+0301>"}),
        utf8("a mark after a wrap goes over the character that wrapped", "abx\u0301\n",
             {"ab", "{0:x 0:<U+0301>}"}, 0, 2),
        utf8("composed: one cell", "か\u3099\n", {"\x82\xaa"}),
        utf8("ZWJ, a variation selector, a tag character take no cell",
             "a\u200Db\uFE0Fc\U000E0041d\n", {"abcd"}),
        utf8("a byte order mark inside the text takes no cell", "a\uFEFFb\n", {"ab"}),
        utf8("no glyph in any font: a geta mark, counted", "a\U0001F600b\n",
             {"a\x81\xac"
              "b"},
             1),
        utf8("an unassigned code point has none either", "\u0378\n", {"\x81\xac"}, 1),
        utf8("private use neither", "\uE000\n", {"\x81\xac"}, 1),
        utf8("backslash and tilde are themselves", "\\~\n", {"<U+005C><U+007E>"}),
        utf8("yen and overline are the JIS-Roman cells", "¥‾\n", {"\\~"}),
        utf8("accented Latin half-width from Unifont", "é\n", {"<U+00E9>"}),
        utf8("ambiguous characters half-width", "±\n", {"<U+00B1>"}),
        utf8("Hangul full-width from Unifont", "가가\n", {"<U+AC00>", "<U+AC00>"}, 0, 3)));

// UTF-8 as the lines describe it: Shift_JIS where the character generator prints it.
std::string sj(const std::string &utf8) {
    std::string out;
    for (kanjilp::TextChar t : kanjilp::decode_text(utf8, Charset::UTF8))
        out += character({0, static_cast<std::uint8_t>(kanjilp::glyph_width(t.c, t.wide)), 1, t.c});
    return out;
}

Case kinsoku(const char *what, const std::string &text, std::vector<std::string> lines,
             int columns = 10) {
    for (std::string &l : lines) l = sj(l);
    return utf8(what, text, lines, 0, columns);
}

// Lines of 10 columns: five full-width characters.
INSTANTIATE_TEST_SUITE_P(
    Kinsoku, Rules,
    ::testing::Values(
        kinsoku("no rule: the line breaks where it is full", "あいうえおかき\n",
                {"あいうえお", "かき"}),
        kinsoku("a full stop does not start a line: the character before it goes with it",
                "あいうえお。次\n", {"あいうえ", "お。次"}),
        kinsoku("nor a closing bracket, a comma or a small kana", "あいうえお」、っ\n",
                {"あいうえ", "お」、っ"}),
        kinsoku("the prolonged sound mark and an iteration mark", "あいうえおーゝ\n",
                {"あいうえ", "おーゝ"}),
        kinsoku("an opening bracket does not end a line", "あいうえ「おか」\n",
                {"あいうえ", "「おか」"}),
        kinsoku("a bracket before the carried character goes too", "あいう「え。\n",
                {"あいう", "「え。"}),
        kinsoku("what moves and the character after it fill the next line exactly", "あ「い\n",
                {"あ", "「い"}, 4),
        kinsoku("half-width katakana punctuation", "ｱｲｳｴｵｶｷｸｹｺ｡\n", {"ｱｲｳｴｵｶｷｸｹ", "ｺ｡"}),
        kinsoku("a full stop that fits stays", "あいうえ。か\n", {"あいうえ。", "か"}),
        kinsoku("ASCII wraps where it reaches the edge", "abcdefghij.k\n", {"abcdefghij", ".k"}),
        kinsoku("a line of nothing but full stops breaks where it is full", "。。。。。。。\n",
                {"。。。。。", "。。"}),
        kinsoku("a tab before: nothing moves past the gap", "あ\t。\n", {"あ", "。"}, 8),
        kinsoku("bold characters move bold", "あいうえお\bお。\n", {"あいうえ", "{0:お* 2:。}"}),
        kinsoku("after a line struck over, the next line's rules hold again",
                "A\bB\nあいうえお。次\n", {"{0:A 0:B}", "あいうえ", "お。次"}),
        kinsoku("a line with characters struck over others stays as it is", "あいうえお\b_。\n",
                {"{0:あ 2:い 4:う 6:え 8:お 9:_ 8:_}", "。"}),
        kinsoku("struck over after a CR: nothing moves out from over what it covers",
                "abcdefghij\rABCDEFGHIJ。\n",
                {"{0:a 1:b 2:c 3:d 4:e 5:f 6:g 7:h 8:i 9:j 0:A 1:B 2:C 3:D 4:E 5:F 6:G 7:H 8:I "
                 "9:J}",
                 "。"}),
        [] {
            Case c =
                kinsoku("wrapping off: no rule moves anything", "あいうえお。\n", {"あいうえお"});
            c.settings.wrap = false;
            c.cut = 1;
            return c;
        }()));

// The first few characters with no glyph are kept to be named, all of them counted.
TEST(Unicode, TheFirstFewWithoutAGlyphAreNamed) {
    Laid got = lay_out("\U0001F600\U0001F601\uE000\u0378\U0001F602\U0001F603\U0001F604\n",
                       narrow(160), 1 << 20, Charset::UTF8);
    EXPECT_EQ(got.without_glyph, 7u);
    EXPECT_EQ(got.first_without_glyph,
              (std::vector<char32_t>{0x1F600, 0x1F601, 0xE000, 0x378, 0x1F602}));
}

// The text laid out on headed pages.
Recorder headed(int columns, int lines, const std::string &title, const std::string &date,
                const std::string &text) {
    LayoutSettings s = narrow(columns, lines);
    s.header = true;
    s.title = kanjilp::decode_text(title, Charset::UTF8);
    s.date = kanjilp::decode_text(date, Charset::UTF8);
    Recorder r;
    Layout layout(s, r);
    feed(layout, text);
    layout.finish();
    return r;
}

TEST(Header, TitleDatePageNumberInBoldThenABlankLine) {
    Recorder r = headed(30, 4, "Report", "2026-12-20", "1\n2\n3\n");
    ASSERT_EQ(r.pages.size(), 2u);
    for (std::size_t p = 0; p < 2; p++) {
        ASSERT_EQ(r.pages[p].size(), p == 0 ? 4u : 3u);
        std::string page = "Page " + std::to_string(p + 1);
        // Title at 0, the date in the middle of 30 columns, the page number ending at 30.
        std::string want = "{";
        auto add = [&](const std::string &t, int at) {
            for (std::size_t i = 0; i < t.size(); i++) {
                if (want.size() > 1) want += ' ';
                want += std::to_string(at + static_cast<int>(i)) + ":" + t[i] + "*";
            }
        };
        add("Report", 0);
        add("2026-12-20", 10);
        add(page, 30 - static_cast<int>(page.size()));
        EXPECT_EQ(r.pages[p][0], want + "}");
        EXPECT_EQ(r.pages[p][1], "");
    }
    EXPECT_EQ(r.pages[0][2], "1");
    EXPECT_EQ(r.pages[0][3], "2");
    EXPECT_EQ(r.pages[1][2], "3");
}

TEST(Header, NoRoomForTheDateLeavesItOutAndCutsTheTitle) {
    Recorder r = headed(12, 3, "A long title", "Sun Dec 20 13:12:07 2026", "x\n");
    ASSERT_EQ(r.pages.size(), 1u);
    // "Page 1" at 6-11; the title up to column 4.
    EXPECT_EQ(r.pages[0][0], "{0:A* 1: * 2:l* 3:o* 4:n* 6:P* 7:a* 8:g* 9:e* 10: * 11:1*}");
}

// The date needs a column of room before the page number: on 22 columns it would end where
// "Page 1" begins, on 23 it ends one short.
TEST(Header, TheDateKeepsAGapBeforeThePageNumber) {
    EXPECT_EQ(headed(22, 3, "", "2026-12-20", "x\n").pages[0][0],
              "{16:P* 17:a* 18:g* 19:e* 20: * 21:1*}");
    EXPECT_EQ(headed(23, 3, "", "2026-12-20", "x\n").pages[0][0],
              "{6:2* 7:0* 8:2* 9:6* 10:-* 11:1* 12:2* 13:-* 14:2* 15:0* "
              "17:P* 18:a* 19:g* 20:e* 21: * 22:1*}");
}

TEST(Header, ABlankPageFromTwoFormFeedsStillHasItsHeader) {
    Recorder r = headed(20, 5, "", "", "a\f\fb");
    ASSERT_EQ(r.pages.size(), 3u);
    EXPECT_EQ(r.pages[1].size(), 2u); // the header and its blank line
}

// So many characters over each other that the line is handed on in passes.
TEST(Overstrike, ALineOfMoreStrikesThanTheBoundGoesOutInPassesOfOneLine) {
    std::string text;
    for (int pass = 0; pass < 900; pass++) {
        for (int c = 0; c < 80; c++) { // 80 full-width characters, another one each pass
            text += static_cast<char>(0x89 + pass / 188); // kanji of level 1, each its own
            int t = 0x40 + pass % 188;
            text += static_cast<char>(t >= 0x7F ? t + 1 : t);
        }
        text += "\r";
    }
    text += "\n";
    Recorder r;
    Layout layout(narrow(160, 2), r);
    feed(layout, text);
    feed(layout, "next\n");
    layout.finish();
    ASSERT_EQ(r.pages.size(), 1u) << "the passes are one line of the page";
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_FALSE(r.lines[0].feed);
    EXPECT_EQ(r.lines[0].strikes.size(), Layout::MAX_STRIKES);
    EXPECT_TRUE(r.lines[1].feed);
    EXPECT_EQ(r.lines[1].strikes.size(), 900u * 80 - Layout::MAX_STRIKES);
    EXPECT_EQ(layout.characters(), 900u * 80 + 4);
}

// A form feed right behind a pass that filled the bound: the next page starts afresh, a mark at
// its start in a cell of its own, not over the last character of the pass.
TEST(Overstrike, AFormFeedBehindAFullPassStartsThePageAfresh) {
    constexpr int PASSES = 2048, WIDE = 32; // exactly MAX_STRIKES: the last one hands the pass on
    static_assert(PASSES * WIDE == Layout::MAX_STRIKES);
    std::string text;
    for (int pass = 0; pass < PASSES; pass++) {
        if (pass) text += "\r";
        for (int c = 0; c < WIDE; c++) { // kanji of level 1, each pass its own
            text += static_cast<char>(0x89 + pass / 188);
            int t = 0x40 + pass % 188;
            text += static_cast<char>(t >= 0x7F ? t + 1 : t);
        }
    }
    text += "\f";
    Recorder r;
    Layout layout(narrow(160), r);
    feed(layout, text);
    layout.feed(std::vector<kanjilp::TextChar>{{0x0301, 1}, {'b', 1}, {'\n', 1}});
    layout.finish();
    ASSERT_EQ(r.pages.size(), 2u);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0].strikes.size(), Layout::MAX_STRIKES);
    EXPECT_EQ(r.pages[1], std::vector<std::string>{"<U+0301>b"});
}

// The bound holds for characters written on past the overstruck part of a line as well.
TEST(Overstrike, CharactersAfterTheOverstruckColumnsKeepTheBound) {
    constexpr int PASSES = 3276, WIDE = 20; // 65520 strikes over the first 40 columns
    std::string text;
    for (int pass = 0; pass < PASSES; pass++) {
        if (pass) text += "\r";
        int lead = 0x89 + pass / 188;
        lead += lead >= 0x98; // kanji each its own, past the codes 98h leads without one
        for (int c = 0; c < WIDE; c++) {
            text += static_cast<char>(lead);
            int t = 0x40 + pass % 188;
            text += static_cast<char>(t >= 0x7F ? t + 1 : t);
        }
    }
    text += repeat("x", 40) + "\n";
    Recorder r;
    Layout layout(narrow(160), r);
    feed(layout, text);
    layout.finish();
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_FALSE(r.lines[0].feed);
    ASSERT_EQ(r.lines[0].strikes.size(), Layout::MAX_STRIKES);
    EXPECT_EQ(r.lines[0].strikes.back().col, 55);
    EXPECT_TRUE(r.lines[1].feed);
    ASSERT_EQ(r.lines[1].strikes.size(), 24u);
    EXPECT_EQ(r.lines[1].strikes[0].col, 56);
    EXPECT_EQ(layout.characters(), PASSES * WIDE + 40u);
}

// Every character goes somewhere: on a line, or counted as cut.
TEST(Counts, EveryCharacterIsPutOrCounted) {
    std::string text = repeat("x", 170) + "\n" + repeat(A, 100) + "\tz\b_\n";
    for (bool wrap : {true, false}) {
        LayoutSettings s = narrow(160);
        s.wrap = wrap;
        Laid got = lay_out(text, s);
        EXPECT_EQ(got.characters + got.cut, 170u + 100 + 2) << wrap;
    }
}

namespace overstrike {

using kanjilp::TextChar;

// Full-width characters, each its own (CJK ideographs, from the character generator or Unifont).
TextChar kanji(int i) {
    return {static_cast<char32_t>(0x4E00 + i), 2};
}

// Laid out on one page of lines as wide as any of these texts goes.
Layout laid(const std::vector<TextChar> &text, Recorder &r) {
    Layout layout(narrow(1000, 1000), r);
    layout.feed(text);
    layout.finish();
    return layout;
}

// However often one place is struck over, finding whether a character is struck there already
// takes a few comparisons, not one for each character struck there before (which made a
// chain of 600 000 take half a minute).
TEST(Overstrike, FindingACharacterStruckBeforeTakesAFewComparisonsHoweverLongTheChain) {
    std::vector<TextChar> at_one_place, over_a_line;
    for (int i = 0; i < 20000; i++) at_one_place.insert(at_one_place.end(), {kanji(i), {0x08, 1}});
    for (int pass = 0; pass < 700; pass++) { // 80 columns struck 700 times, by CR
        for (int c = 0; c < 40; c++) over_a_line.push_back(kanji(pass * 29 + c));
        over_a_line.push_back({0x0D, 1});
    }
    for (const auto *text : {&at_one_place, &over_a_line}) {
        Recorder r;
        Layout layout = laid(*text, r);
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(layout.characters(), r.lines[0].strikes.size()) << "each its own strike";
        EXPECT_LE(layout.compared(), 8 * layout.characters());
    }
}

// The last strike a line holds before it is handed on is found again like every other: a
// character struck again there is the same strike, bold, and the line stays one line.
TEST(Overstrike, TheLastStrikeBeforeTheBoundIsFoundAgain) {
    constexpr std::size_t BEFORE = Layout::MAX_STRIKES - 2; // then あ, a backspace, あ again
    std::vector<TextChar> text;
    for (std::size_t i = 0; i < BEFORE; i++) {
        text.push_back(kanji(static_cast<int>(i % 19999))); // each its own at each place
        if (i % 500 == 499) text.push_back({0x0D, 1});      // 500 places on 1000 columns
    }
    text.insert(text.end(), {{U'あ', 2}, {0x08, 1}, {U'あ', 2}});
    Recorder r;
    Layout layout = laid(text, r);
    ASSERT_EQ(r.lines.size(), 1u);
    const std::vector<kanjilp::Strike> &st = r.lines[0].strikes;
    ASSERT_EQ(st.size(), BEFORE + 1);
    EXPECT_EQ(st.back().c, U'あ');
    EXPECT_EQ(st.back().col, BEFORE % 500 * 2);
    EXPECT_TRUE(st.back().bold());
    EXPECT_EQ(layout.characters(), BEFORE + 2);
}

// The characters kinsoku carries on from a line struck over leave nothing of theirs in the index
// of the next lines' strikes.
TEST(Overstrike, CharactersCarriedOnByKinsokuLeaveNothingBehind) {
    Laid got =
        lay_out("あいうえお\bお。\n\tお\bお\nあいうえお\bお\n", narrow(10), 1 << 20, Charset::UTF8);
    EXPECT_EQ(got.pages, (Pages{{sj("あいうえ"), "{0:" + sj("お") + "* 2:" + sj("。") + "}",
                                 "{8:" + sj("お") + "*}",
                                 "{0:" + sj("あ") + " 2:" + sj("い") + " 4:" + sj("う") +
                                     " 6:" + sj("え") + " 8:" + sj("お") + "*}"}}));
}

// The strikes of a line as a plain scan of them all makes them, for texts of ASCII, underscores,
// full-width characters, BS, CR and LF on lines that never reach the edge: the same character
// at the same place again is the same strike struck once more; an underscore and a full-width
// character at one place add an underscore under its right half.
std::vector<std::vector<Strike>> scanned(const std::vector<TextChar> &text) {
    std::vector<std::vector<Strike>> lines(1);
    int col = 0, high = 0, last_col = 0, last_width = 0;
    bool back_over_wide = false;
    auto at = [&](int c0, char32_t c, int w) -> Strike * {
        for (Strike &s : lines.back())
            if (s.col == c0 && s.c == c && s.cols == w) return &s;
        return nullptr;
    };
    auto add = [&](int c0, char32_t c, int w) {
        lines.back().push_back(
            {static_cast<std::uint16_t>(c0), static_cast<std::uint8_t>(w), 1, c});
        high = std::max(high, c0 + w);
    };
    for (TextChar t : text) {
        if (t.c != 0x08) back_over_wide = false;
        if (t.c == 0x0A) {
            lines.emplace_back();
            col = high = last_width = 0;
        } else if (t.c == 0x0D) {
            col = last_width = 0;
        } else if (t.c == 0x08) {
            if (last_width == 2 && last_col + 2 == col)
                col = last_col, back_over_wide = true;
            else if (back_over_wide)
                back_over_wide = false;
            else if (col > 0)
                col--;
            last_width = 0;
        } else {
            last_col = col, last_width = t.wide;
            if (Strike *s = at(col, t.c, t.wide)) {
                s->struck++;
            } else {
                bool wide_here = false;
                for (const Strike &o : lines.back())
                    wide_here = wide_here || (o.col == col && o.cols == 2);
                if (((t.wide == 2 && at(col, '_', 1)) || (t.c == '_' && wide_here)) &&
                    !at(col + 1, '_', 1))
                    add(col + 1, '_', 1);
                add(col, t.c, t.wide);
            }
            col += t.wide;
        }
    }
    return lines;
}

// Random texts struck over and over from few characters, so that the same ones meet at the same
// places often: the layout's index finds what the plain scan finds.
TEST(Overstrike, TheStrikesOfALineAreThoseAPlainScanFinds) {
    const TextChar alphabet[] = {{'a', 1}, {'b', 1},  {'_', 1},  {'_', 1},  kanji(0), kanji(1),
                                 kanji(2), {0x08, 1}, {0x08, 1}, {0x08, 1}, {0x0D, 1}};
    std::uint32_t seed = 1;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 300; round++) {
        std::vector<TextChar> text;
        const unsigned length = 10 + next() % 3000;
        int run = 0; // characters since the last LF: no line reaches the edge
        for (unsigned i = 0; i < length; i++) {
            TextChar t = alphabet[next() % std::size(alphabet)];
            if (++run == 400 || (t.c == 0x0D && next() % 4 == 0)) t = {0x0A, 1}, run = 0;
            text.push_back(t);
        }
        text.push_back({0x0A, 1});
        Recorder r;
        laid(text, r);
        std::vector<std::string> got, want;
        for (const Line &l : r.lines)
            if (!l.strikes.empty()) got.push_back(describe(l));
        for (const std::vector<Strike> &l : scanned(text))
            if (!l.empty()) want.push_back(describe({l}));
        ASSERT_EQ(got.size(), want.size()) << "round " << round;
        for (std::size_t i = 0; i < got.size(); i++)
            ASSERT_EQ(got[i], want[i]) << "round " << round << ", line " << i;
    }
}

} // namespace overstrike

} // namespace

namespace {

// A combining mark with no glyph in any font and nothing to go over (at a line's start, after
// a tab) takes a cell of its own as a geta mark, counted and named as any character without one.
TEST(Unicode, AMarkWithoutAGlyphAndNothingBeforeItIsAGetaMark) {
    struct Mark {
        const char *what;
        std::string text, line;
    } marks[] = {
        {"at a line's start", "\U0001D167a\n",
         "\x81\xac"
         "a"},
        {"after a tab", "a\t\U0001D167\n", "a       \x81\xac"},
    };
    for (const Mark &c : marks) {
        Laid got = lay_out(c.text, narrow(160), 1 << 20, Charset::UTF8);
        EXPECT_EQ(got.pages, (Pages{{c.line}})) << c.what;
        EXPECT_EQ(got.without_glyph, 1u) << c.what;
        EXPECT_EQ(got.first_without_glyph, std::vector<char32_t>{0x1D167}) << c.what;
    }
}

} // namespace
