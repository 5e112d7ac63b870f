// The print loop at the end of the printer's buffer: a line meets it with room for all it sends,
// for exactly that, or for a little less or more than the most a line of its length can send;
// the paper holds every line whole and in order, against FreeType's reading of the font files.
#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "ftfont.h"
#include "platform/prn.h"

namespace {

using ft::CRLF;
using ft::full;
using ft::half;
using ft::SETUP;

std::string halves(const std::string &text) {
    std::string paper;
    for (char c : text) paper += half(static_cast<unsigned char>(c));
    return paper;
}

// Lines of half-width letters whose printer bytes, after the set-up, come to exactly `bytes`
// (an even count): a letter is 22 bytes, a line's CR LF 2.
void fill(std::size_t bytes, std::string &input, std::string &paper) {
    while (bytes >= 2) {
        std::size_t letters = std::min<std::size_t>((bytes - 2) / 22, 200);
        std::string text(letters, 'z');
        input += text + "\n";
        paper += halves(text) + CRLF;
        bytes -= 22 * letters + 2;
    }
    ASSERT_EQ(bytes, 0u);
}

TEST(PrintLoop, LinesAtTheEndOfThePrinterBuffer) {
    // The longest line (254 letters and its newline) sends 5590 bytes; a line of that length
    // could send at most 5628. A line cut at 255 bytes in a pair leaves the pair's glyph to the
    // next line: "\x9F" and 200 letters then send 4440 bytes, where 201 letters send 4424, and a
    // newline alone sends the pair's glyph (of 88h 0Ah) and CR LF, 40 bytes, where it sends 2.
    const std::string letters(254, 'A'), more(200, 'B');
    const std::string cut = letters + "\x88", cut_paper = halves(letters) + CRLF;
    const std::string pair = full(0x3021), geta = full(0x222E); // 889Fh; 880Ah, no pair
    struct Case {
        const char *what;
        bool after_cut;   // the line finishes a pair cut at the end of the line before
        std::string line; // the line that meets the end of the buffer
        std::string line_paper;
        std::size_t room; // left in the buffer when that line starts
    };
    const std::string longest = letters + "\n", longest_paper = halves(letters) + CRLF;
    const std::string rest = "\x9F" + more + "\n", rest_paper = pair + halves(more) + CRLF;
    const Case cases[] = {
        {"longest line", false, longest, longest_paper, 5588},
        {"longest line", false, longest, longest_paper, 5590},
        {"longest line", false, longest, longest_paper, 5592},
        {"longest line", false, longest, longest_paper, 5626},
        {"longest line", false, longest, longest_paper, 5628},
        {"longest line", false, longest, longest_paper, 5630},
        {"pair and letters", true, rest, rest_paper, 4424},
        {"pair and letters", true, rest, rest_paper, 4430},
        {"pair and letters", true, rest, rest_paper, 4440},
        {"pair and letters", true, rest, rest_paper, 4462},
        {"pair and newline", true, "\n", geta + CRLF, 38},
        {"pair and newline", true, "\n", geta + CRLF, 40},
        {"pair and newline", true, "\n", geta + CRLF, 42},
    };
    for (const Case &c : cases) {
        const std::string what = std::string(c.what) + ", room " + std::to_string(c.room);
        std::string input, paper = SETUP;
        std::size_t before = kanjilp::PRN::SIZE - SETUP.size() - c.room;
        if (c.after_cut) before -= cut_paper.size();
        fill(before, input, paper);
        if (c.after_cut) {
            input += cut;
            paper += cut_paper;
        }
        input += c.line + "tail\n";
        paper += c.line_paper + halves("tail") + CRLF;
        Capture got = capture(input);
        EXPECT_TRUE(got.result.faults.empty()) << what;
        EXPECT_EQ(got.echo, input) << what;
        ASSERT_EQ(got.paper.size(), paper.size()) << what;
        EXPECT_TRUE(got.paper == paper) << what;
    }
}

} // namespace
