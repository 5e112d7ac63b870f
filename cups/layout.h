// The layout of a text job on one paper: the characters of the text in (code points, each with
// the width its text asks for), printed lines and pages out, a piece at a time, so that memory
// stays the same whatever the length of the text.
//
// A line is a row of 8-dot columns; a half-width character takes one, a full-width character
// two: the width of its glyph (glyphs.h). The rules, each in the function named after it:
//
// - put: a character that does not fit before the right edge starts the next line (a
//   full-width character moves whole, and with it the characters before it that kinsoku
//   keeps from ending the line or it from starting one, kinsoku.h), or, with wrapping off, is
//   cut and counted; a character
//   no font has a glyph for, and a sequence the charset cannot read, is the geta mark, counted;
// - mark: a nonspacing mark is struck over the character before it, with no column of its own;
// - a default-ignorable code point (ZWJ, variation selectors, tag characters) takes no column;
// - tab: to the next tab stop, at most to the right edge;
// - line_end: LF, CR LF, and in a text with CRs and no LF at all every CR;
// - carriage_return: a lone CR goes back to the first column of the same line, to print over it;
// - backspace: back over the character before, a full-width one whole (as less and grotty mean
//   it; a second backspace right behind, as text that counts columns has it, goes nowhere),
//   else one column; characters struck over each other share their cells, and an underscore
//   struck with a full-width character underlines both its halves;
// - form_feed: the page ends, the next character starts a new one;
// - eof_mark: 1Ah is dropped; one that is not the last character of the text is counted;
// - every other control character is a character, printed as its glyph.
//
// A page holds a fixed number of lines; a headed page begins with the header and a blank line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "charset.h"

namespace kanjilp {

// A character of the text: its code point (or NO_CHAR for a sequence its charset cannot read)
// and the columns its text asks for, 1 or 2 (the width of its code in a Japanese charset; in
// Unicode its East Asian Width).
struct TextChar {
    char32_t c;
    std::uint8_t wide;
    // Known by its charset's decoder to print from a cell of the character generator as wide
    // as asked (and no control character); false where that is not known. What the character
    // is does not depend on it.
    bool cell = false;
    bool operator==(const TextChar &o) const { return c == o.c && wide == o.wide; }
};

// One character put on a line, over `cols` columns from `col`. A character struck again in the
// same place is the same strike, struck more often, and printed bold. Packed into 8 bytes: a line
// may hold 65536 of them, a listing's page twice as many.
// Whole fields, no bit-fields: a strike is written a field at a time, and a bit-field across
// them made the next one read the word back before the stores had gone (a third of the
// filter's time).
struct Strike {
    std::uint16_t col;       // first column
    std::uint8_t cols;       // 1 or 2
    std::uint8_t struck = 1; // how often, up to 255: more is as bold
    char32_t c;              // the character (a code point): its glyph, cols columns wide
    int width() const { return cols; }
    bool bold() const { return struck > 1; }
    bool operator==(const Strike &) const = default;
};
static_assert(sizeof(Strike) == 8);

struct Line {
    std::vector<Strike> strikes; // in the order struck; overstruck characters overlap
    // False for a pass of a line so overstruck that it was handed on in parts: the next pass
    // prints over it, on the same line of the paper.
    bool feed = true;
    // The line of the text (from 1) that this printed line begins; 0 for a wrapped line, a
    // further pass of one, the header.
    std::uint64_t number = 0;
};

struct LayoutSettings {
    int columns = 160; // the printable width, at least 2
    int lines = 110;   // the lines a page holds, the header's two among them
    int tab = 8;       // columns between tab stops
    bool wrap = true;
    bool cr_ends_lines = false; // the text has CRs and no LF at all
    bool header = false;        // each page begins with title, date and page number, in bold
    std::vector<TextChar> title, date;
};

// The header of page `number` across s.columns: title, date and page number in bold.
Line header_line(const LayoutSettings &s, std::uint64_t number);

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

    void feed(std::span<const TextChar> text);
    // The end of the text: the last line and page are handed on.
    void finish();

    std::uint64_t pages() const { return pages_; }
    std::uint64_t cut() const { return cut_; }               // characters past the right edge
    std::uint64_t eof_marks() const { return eof_marks_; }   // 1Ah with text behind them
    std::uint64_t characters() const { return characters_; } // characters put on lines
    std::uint64_t underlines() const { return underlines_; } // underscores added (see strike)
    // Strikes compared with a character in the searches for one struck at the same place.
    std::uint64_t compared() const { return compared_; }
    // Geta marks printed for sequences the charset cannot read, and for characters no font has
    // (the first few of them kept, in the order they came).
    std::uint64_t unreadable() const { return unreadable_; }
    std::uint64_t without_glyph() const { return without_glyph_; }
    const std::vector<char32_t> &first_without_glyph() const { return first_without_glyph_; }
    static constexpr std::size_t KEPT_WITHOUT_GLYPH = 5;

    // The bounds of one line in strikes: more overstrikes go to a pass of their own.
    static constexpr std::size_t MAX_STRIKES = 1 << 16;

  private:
    const TextChar *plain_run(const TextChar *p, const TextChar *end);
    void character(TextChar t);
    void put(char32_t c, int width);
    void mark(char32_t c);
    void tab();
    void backspace();
    void carriage_return();
    void line_end();
    void wrap_line();
    [[gnu::noinline]] bool carry_over(char32_t next, int width); // seldom: off the hot path
    void form_feed();
    void eof_mark();

    void strike(char32_t c, int width, int advance);
    void add_strike(int col, char32_t c, int width);
    void index_line();
    void index_strike(std::size_t i);
    void drop_index();
    std::size_t slot_of(int col, char32_t c, int width);
    Strike *struck_at(int col, char32_t c, int width);
    void hand_on(bool feed);
    void open_page();
    void close_page();

    LayoutSettings s_;
    LayoutSink &sink_;
    Line line_;
    // The strikes of line_ by place, for finding a character struck again in a few steps however
    // many are struck in one column: a table of strike numbers (FREE: none) hashed on column,
    // character and width, open addressed and at most half full; and the columns where a
    // full-width strike begins. The strike that fills a line is not put in (the line is handed
    // on at once), so 16 bits hold the number of every other.
    static constexpr std::uint16_t FREE = 0xFFFF;
    static_assert(MAX_STRIKES - 1 == FREE);
    std::vector<std::uint16_t> slots_;
    std::vector<bool> wide_at_;
    bool indexed_ = false; // slots_ and wide_at_ hold the line's strikes (index_line)
    int col_ = 0;          // where the next character goes; past the edge with wrapping off
    int high_ = 0;         // the columns struck on this line so far end here
    // The character just put (what a mark goes over, what a backspace goes back over): its
    // column and width; width 0 when there is none.
    int last_col_ = 0, last_width_ = 0;
    bool overstruck_ = false;            // a character of line_ struck over another
    bool back_over_wide_ = false;        // the last character was a backspace over a full-width one
    bool cr_ = false, eof_mark_ = false; // a CR or 1Ah whose meaning the next character decides
    bool page_open_ = false;
    int page_lines_ = 0;
    std::uint64_t text_line_ = 1; // the line of the text being laid out
    bool numbered_ = false;       // a printed line of it has been handed on
    std::uint64_t pages_ = 0, cut_ = 0, eof_marks_ = 0, characters_ = 0, underlines_ = 0;
    std::uint64_t unreadable_ = 0, without_glyph_ = 0, compared_ = 0;
    std::vector<char32_t> first_without_glyph_;
};

} // namespace kanjilp
