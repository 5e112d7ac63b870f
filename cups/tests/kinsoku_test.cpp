// Kinsoku's classes against JIS X 4051's lists, and where a full line breaks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kinsoku.h"

namespace {

using kanjilp::kinsoku_carry;
using kanjilp::no_line_end;
using kanjilp::no_line_start;

// The code points of UTF-8 text.
std::u32string chars(const std::string &s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n; k++) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += c;
        i += static_cast<std::size_t>(n);
    }
    return out;
}

TEST(Kinsoku, TheClasses) {
    // No line starts with these: closing brackets, commas and full stops, middle dots, colons,
    // question and exclamation marks, hyphens, iteration marks, the prolonged sound mark, small
    // kana; full-width and half-width alike.
    for (char32_t c :
         chars("’”）〕］｝〉》」』】〙〗〟｠｣、。，．｡､・：；･？！‼⁇⁈⁉‐〜゠–"
               "ヽヾゝゞ々〻ーｰぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶㇰㇿｧｯﾞﾟ゛゜"))
        EXPECT_TRUE(no_line_start(c)) << std::hex << static_cast<unsigned>(c);
    // No line ends with these: opening brackets.
    for (char32_t c : chars("‘“（〔［｛〈《「『【｟〘〖〝｢"))
        EXPECT_TRUE(no_line_end(c)) << std::hex << static_cast<unsigned>(c);
    // Neither: kana and kanji, the full-width space, and the ASCII forms, whose text wraps where
    // it reaches the edge.
    for (char32_t c : chars("あかアカ漢字　ａＡ１ｱｶ().,!?;:[]{}'\"-~ 0Aa"))
        EXPECT_FALSE(no_line_start(c) || no_line_end(c)) << std::hex << static_cast<unsigned>(c);
    // Opening brackets may start a line, closing ones end it.
    for (char32_t c : chars("「（『")) EXPECT_FALSE(no_line_start(c));
    for (char32_t c : chars("」）』。")) EXPECT_FALSE(no_line_end(c));
}

TEST(Kinsoku, WhereAFullLineBreaks) {
    struct Case {
        const char *line, *next;
        std::size_t most, carry;
        const char *why;
    } cases[] = {
        {"ああああ", "い", 8, 0, "no rule: the break falls before the next character"},
        {"ああああ", "。", 8, 1, "a full stop does not start a line: the one before goes with it"},
        {"ああああ", "」", 8, 1, "nor a closing bracket"},
        {"あああ「", "い", 8, 1, "an opening bracket does not end a line"},
        {"ああ「あ", "。", 8, 2, "the bracket would end the line: it goes too"},
        {"ああ「あ", "」", 8, 2, "the same before a closing bracket"},
        {"ああああ」", "。", 8, 2, "both closers go, with the character before them"},
        {"ああ「「", "い", 8, 2, "two openers go"},
        {"あいっ", "ー", 8, 2, "the small kana cannot start the line either"},
        {"ああああ", "。", 0, 0, "nothing may move: the rule gives way"},
        {"あ」」」", "。", 2, 0, "no break within reach keeps the rules"},
        {"。", "。", 8, 0, "the line is never emptied"},
        {"「「", "い", 8, 0, "nor by openers alone, however many may move"},
        {"", "。", 8, 0, "an empty line"},
        {"abcd", ".", 8, 0, "ASCII wraps where it reaches the edge"},
    };
    for (const Case &c : cases) {
        std::u32string line = chars(c.line);
        EXPECT_EQ(kinsoku_carry(line, chars(c.next)[0], c.most), c.carry) << c.why;
    }
}

} // namespace
