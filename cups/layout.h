// The layout of a text job on one paper: Shift_JIS text in, printed lines and pages out, a piece
// at a time, so that memory stays the same whatever the length of the text.
//
// A line is a row of 8-dot columns; a half-width character takes one, a full-width character
// two. The rules, each in the function named after it:
//
// - put: a character that does not fit before the right edge starts the next line (a
//   full-width character moves whole), or, with wrapping off, is cut and counted;
// - tab: to the next tab stop, at most to the right edge;
// - line_end: LF, CR LF, and in a text with CRs and no LF at all every CR;
// - carriage_return: a lone CR goes back to the first column of the same line, to print over it;
// - backspace: one column back; characters struck over each other share their cells;
// - form_feed: the page ends, the next character starts a new one;
// - eof_mark: 1Ah is dropped; one that is not the last byte of the text is counted;
// - every other control byte is a character, printed as its glyph.
//
// A page holds a fixed number of lines; a headed page begins with the header and a blank line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kanjilp {

// The columns a character's code takes: a single byte 1, a double-byte pair 2.
inline int cell_width(std::uint16_t code) {
    return code > 0xFF ? 2 : 1;
}

// One character put on a line. A character struck again in the same place is the same strike,
// struck more often, and printed bold.
struct Strike {
    std::uint16_t col;        // first column
    std::uint16_t code;       // a single byte, or lead byte << 8 | second byte
    std::uint16_t struck = 1; // how often, at most 65535
    int width() const { return cell_width(code); }
    bool bold() const { return struck > 1; }
    bool operator==(const Strike &) const = default;
};

struct Line {
    std::vector<Strike> strikes; // in the order struck; overstruck characters overlap
    // False for a pass of a line so overstruck that it was handed on in parts: the next pass
    // prints over it, on the same line of the paper.
    bool feed = true;
};

struct LayoutSettings {
    int columns = 160; // the printable width, at least 2
    int lines = 110;   // the lines a page holds, the header's two among them
    int tab = 8;       // columns between tab stops
    bool wrap = true;
    bool cr_ends_lines = false; // the text has CRs and no LF at all
    bool header = false;        // each page begins with title, date and page number, in bold
    std::string title, date;    // Shift_JIS
};

// Where the pages go, as they are laid out. A page may have no line: the blank page two form
// feeds ask for.
class LayoutSink {
  public:
    virtual ~LayoutSink() = default;
    virtual void begin_page(std::uint64_t number) = 0;
    virtual void line(const Line &line) = 0;
    virtual void end_page() = 0;
};

class Layout {
  public:
    // settings.columns >= 2; settings.lines >= 1, >= 3 with a header.
    Layout(LayoutSettings settings, LayoutSink &sink);

    void feed(std::string_view text);
    // The end of the text: the last line and page are handed on.
    void finish();

    std::uint64_t pages() const { return pages_; }
    std::uint64_t cut() const { return cut_; }               // characters past the right edge
    std::uint64_t eof_marks() const { return eof_marks_; }   // 1Ah bytes with text behind them
    std::uint64_t broken_pairs() const { return broken_; }   // lead bytes without a second byte
    std::uint64_t characters() const { return characters_; } // characters put on lines

    // The bounds of one line in strikes: more overstrikes go to a pass of their own.
    static constexpr std::size_t MAX_STRIKES = 1 << 16;

  private:
    void byte(std::uint8_t b);
    void put(std::uint16_t code);
    void tab();
    void backspace();
    void carriage_return();
    void line_end();
    void form_feed();
    void eof_mark();

    void strike(std::uint16_t code, int width);
    void hand_on(bool feed);
    void open_page();
    void close_page();
    void header_line();

    LayoutSettings s_;
    LayoutSink &sink_;
    Line line_;
    // The strikes of line_ by column, for finding a character struck again: the last one in
    // each column, and below each strike the one before it in the same column (or -1).
    std::vector<std::int32_t> at_col_, below_;
    int col_ = 0;  // where the next character goes; past the edge with wrapping off
    int high_ = 0; // the columns struck on this line so far end here
    std::uint8_t lead_ = 0;
    bool cr_ = false, eof_mark_ = false; // a CR or 1Ah whose meaning the next byte decides
    bool page_open_ = false;
    int page_lines_ = 0;
    std::uint64_t pages_ = 0, cut_ = 0, eof_marks_ = 0, broken_ = 0, characters_ = 0;
};

} // namespace kanjilp
