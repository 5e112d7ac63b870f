#include "streams.h"

#include "ftfont.h"

using ft::CRLF;
using ft::full;
using ft::half;
using ft::SETUP;

std::string halves(std::string_view s) {
    std::string out;
    for (unsigned char b : s) out += half(b);
    return out;
}

std::string rep(char c, std::size_t n) {
    return std::string(n, c);
}

void PrintTo(const StreamCase &c, std::ostream *os) {
    *os << c.name;
}

const std::vector<StreamCase> &stream_cases() {
    static const std::string line300 = rep('x', 300) + "\n";
    static const std::vector<StreamCase> cases = {

        // Only the set-up sequence, nothing on standard output.
        StreamCase{"Empty", "", "", SETUP},
        // A newline alone: no glyph, still CR LF.
        StreamCase{"EmptyLine", "\n", "\n", SETUP + CRLF},
        StreamCase{"TwoLetters", "AB\n", "AB\n", SETUP + half('A') + half('B') + CRLF},
        // CR never reaches the line: not echoed, not printed.
        StreamCase{"CrLf", "A\r\nB\r\n", "A\nB\n", SETUP + half('A') + CRLF + half('B') + CRLF},
        // 1Ah ends the input; nothing behind it is read.
        StreamCase{"EndOfFileByte",
                   "A\x1a"
                   "B\n",
                   "A", SETUP + half('A') + CRLF},
        // 255 bytes make a line, all of them printed; the rest is the next line.
        StreamCase{"LongLine", line300, line300,
                   SETUP + halves(rep('x', 255)) + CRLF + halves(rep('x', 45)) + CRLF},
        // The last character of a last line without newline reaches the paper.
        StreamCase{"NoFinalNewline", "A\nBC", "A\nBC",
                   SETUP + half('A') + CRLF + halves("BC") + CRLF},
        // A NUL is a character like any other: echoed and printed with what follows it.
        StreamCase{"NulInLine", std::string("A\0B\n", 4), std::string("A\0B\n", 4),
                   SETUP + half('A') + half(0) + half('B') + CRLF},
        // Control bytes print as their glyphs; no tab expansion.
        StreamCase{"ControlBytes", "\t\x1b\x0c\n", "\t\x1b\x0c\n",
                   SETUP + half('\t') + half(0x1b) + half(0x0c) + CRLF},
        // Single-byte characters above 7Fh that are no lead bytes.
        StreamCase{"HighSingleBytes", "\x80\xa0\xb1\xdf\xfd\xff\n", "\x80\xa0\xb1\xdf\xfd\xff\n",
                   SETUP + halves("\x80\xa0\xb1\xdf\xfd\xff") + CRLF},

        // A, the pair 88h 9Fh (JIS 3021h), newline.
        StreamCase{"RoadOfOneLine", "A\x88\x9f\n", "A\x88\x9f\n",
                   SETUP + half('A') + full(0x3021) + CRLF},
        StreamCase{"OnlyDoubleByte", "\x82\xa0\x8a\xbf\n", "\x82\xa0\x8a\xbf\n",
                   SETUP + full(0x2422) + full(0x3441) + CRLF},
        // A lead byte pairs with the newline: an invalid pair, and the line ends there.
        StreamCase{"LeadBeforeNewline", "A\x88\nB\n", "A\x88\nB\n",
                   SETUP + half('A') + full(0) + CRLF + half('B') + CRLF},
        // F0h-FCh are lead bytes that never convert.
        StreamCase{"UserDefinedLeads", "\xf0\x40\xfc\xfc\n", "\xf0\x40\xfc\xfc\n",
                   SETUP + full(0) + full(0) + CRLF},
        // Second bytes outside 40h-FCh, and 7Fh: both bytes consumed, one invalid glyph each.
        StreamCase{"BadSecondBytes", "\x88\x30\x88\x7f\x88\xfd\x88\xff\n",
                   "\x88\x30\x88\x7f\x88\xfd\x88\xff\n",
                   SETUP + full(0) + full(0) + full(0) + full(0) + CRLF},
        StreamCase{"Mixed",
                   "A\x82\xa0\xb1"
                   "B\x81\x40\n",
                   "A\x82\xa0\xb1"
                   "B\x81\x40\n",
                   SETUP + half('A') + full(0x2422) + half(0xb1) + half('B') + full(0x2121) + CRLF},
        // The 255-byte cut falls inside a pair: the pair prints whole at the start of the next
        // line.
        StreamCase{"PairCutByLineLimit", rep('a', 254) + "\x88\x9f\n", rep('a', 254) + "\x88\x9f\n",
                   SETUP + halves(rep('a', 254)) + CRLF + full(0x3021) + CRLF},
        // The cut falls behind a whole pair: nothing is carried.
        StreamCase{"PairBeforeLineLimit", rep('a', 253) + "\x88\x9f\n",
                   rep('a', 253) + "\x88\x9f\n",
                   SETUP + halves(rep('a', 253)) + full(0x3021) + CRLF + CRLF},
        // A carried lead byte pairs with the newline that starts the next line.
        StreamCase{"CutLeadThenNewline", rep('a', 254) + "\x88\n", rep('a', 254) + "\x88\n",
                   SETUP + halves(rep('a', 254)) + CRLF + full(0) + CRLF},
        // A lead byte that is the last byte of the input prints as an invalid pair.
        StreamCase{"LeadAtEndOfInput", "A\x88", "A\x88", SETUP + half('A') + full(0) + CRLF},
        // ... also behind a longer line: it pairs with the NUL at the line's end, not with what
        // the line before left in the buffer (82h 61h would be JIS 2342h).
        StreamCase{"LeadAtEndBehindALongerLine", "Aa\n\x82", "Aa\n\x82",
                   SETUP + halves("Aa") + CRLF + full(0) + CRLF},
        StreamCase{"CutLeadAtEndOfInput", rep('a', 254) + "\x88", rep('a', 254) + "\x88",
                   SETUP + halves(rep('a', 254)) + full(0) + CRLF},
        // CRs and 1Ah behind a cut lead byte: no more text, so the lead prints on its own line.
        StreamCase{"CutLeadBeforeCrAndEof",
                   rep('a', 254) + "\x88\r\r\x1a"
                                   "b",
                   rep('a', 254) + "\x88", SETUP + halves(rep('a', 254)) + full(0) + CRLF}};
    return cases;
}
