// What the CUPS tests share: the stream kanjilp prints for a text, the line structure of a
// printer stream, iconv as the reference conversion, and a ServerBin of the tests' own.
#pragma once

#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ftfont.h"
#include "log.h"
#include "pages.h"
#include "process.h"

namespace cupstest {

// iconv over the whole text; nothing when it stops on an invalid or unconvertible byte.
std::optional<std::string> iconv_all(const char *from, const char *to, const std::string &in);

// The same, where the test text must convert.
std::string convert(const char *from, const char *to, const std::string &in);

void write_file(const std::string &path, const std::string &data);

// UTF-8 to CP932.
std::string cp932(const std::string &utf8);

// A code point as UTF-8, by iconv (the text of a code point glibc's UTF-8 takes).
std::string utf8(char32_t c);

// The printer stream of the kanjilp program for Shift_JIS text.
std::string kanjilp_stream(const std::string &sjis);

// What every run of the filter sends first: the NULs and reset that bring the printer back from
// a stream cut short.
const std::string &reset();
// A run of the filter's stream: the reset, then body.
std::string run_stream(const std::string &body);

// The offsets just behind each CR LF of a printer stream of set-up sequences, 16-dot images,
// line ends and form feeds; empty when the stream holds anything else.
std::set<std::size_t> line_ends(const std::string &stream);

// The offsets just behind each page's form feed in a printer stream of what the filter sends
// (set-up, line pitch, head positions, 16-dot images, CR, LF, FF); empty for anything else.
std::vector<std::size_t> page_ends(const std::string &stream);

// A job cut short by a cancel: a prefix of the whole job's stream that ends at the end of one of
// its lines, with the paper at the top of a form: after a form feed, or after a whole form of
// `form_lines` lines.
::testing::AssertionResult cut_at_a_line(const std::string &got, const std::string &full,
                                         std::size_t form_lines);

// Two printer streams the same, byte for byte; where they differ if not (streams are too long
// to show whole).
::testing::AssertionResult same_stream(const std::string &got, const std::string &want);

// Lines matching "PREFIX..." in a filter's standard error.
std::vector<std::string> lines_starting(const std::string &text, const std::string &prefix);

// A job log that keeps its lines as the filter writes them on standard error, without the line
// ends.
struct RecordingLog final : kanjilp::JobLog {
    std::vector<std::string> lines;
    void message(std::string_view lead, std::string_view object, std::string_view reason) override;
    void page(std::uint64_t number, int copies) override;
};

// A ServerBin that CUPS accepts for the filters: a root-owned directory of mode 0755 holding
// filter/texttopr201 and filter/rastertopr201 (copies of the built ones) and the stock backends
// and helpers by link; with
// stock_filters, CUPS's own filters beside it (links), as a driverless queue needs them.
class ServerBin {
  public:
    explicit ServerBin(const std::string &dir, bool stock_filters = false);
    const std::string &path() const { return dir_; }

  private:
    std::string dir_;
};

// cupsfilter with the PPD's filters only, to the printer's own format, the filter in a ServerBin
// of its own under dir.
class Cupsfilter {
  public:
    explicit Cupsfilter(const proc::TempDir &dir);
    proc::Result print(const std::string &text, const std::vector<std::string> &args = {},
                       const std::string &ppd = KANJILP_TEST_PPD) const;

  private:
    const proc::TempDir &dir_;
    ServerBin serverbin_;
};

// A printer stream's pages as the virtual printer renders them, on paper of the given size in
// dots.
std::vector<pages::Bitmap> render(const std::string &stream, int width, int length);

// The filter on its own, as CUPS starts it, with the tests' PPD in $PPD.
class FilterTest : public ::testing::Test {
  protected:
    proc::TempDir dir;
    void SetUp() override;
    void TearDown() override;
    proc::Result filter(const std::vector<std::string> &args, const std::string &stdin_text = "",
                        const proc::Options &opts = {});
};

// A character and where its glyph goes on the page, in dots from the top left corner.
struct Placed {
    std::string sjis; // one character
    int x, y;
    bool bold = false;
};

// The glyph of one Shift_JIS character as the font files have it (the geta mark for a pair
// without one), its JIS code found by iconv.
ft::Glyph glyph(const std::string &sjis);

// A blank page with the characters' glyphs on it, dots OR'ed where they meet.
pages::Bitmap page_of(const std::vector<Placed> &cells, int width, int length);

// The characters of Shift_JIS lines laid out plainly: from (left, top) in dots, `pitch` 1/120
// inch apart (a line's top at 4/3 dot a step, as the printer's 1/480-inch feed comes to dots).
std::vector<Placed> plain_lines(const std::vector<std::string> &lines, int left, int top_feed,
                                int pitch);

// A text of `lines` numbered lines of Japanese, ASCII and half-width katakana.
std::string japanese_lines(int lines, const std::string &tag = "");

} // namespace cupstest
