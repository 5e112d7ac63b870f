// Kinsoku: where a line of Japanese text may not break, by JIS X 4051's basic rules as pango
// applies them to a line that is full. No line starts with a closing bracket, a comma or full
// stop, a middle dot, colon or semicolon, a question or exclamation mark, a hyphen or wave dash,
// an iteration mark, the prolonged sound mark or a small kana; no line ends with an opening
// bracket. A character that would break a rule is pushed to the next line with the character
// before it (oidashi); none hangs into the margin, which may be no wider than the paper's edge.
//
// The rules are the Japanese ones, on the full-width, half-width katakana and Japanese quotation
// forms. ASCII punctuation is not held: Western text and program listings wrap at the column
// they reach, as before.
#pragma once

#include <cstddef>
#include <span>

namespace kanjilp {

// A character no line starts with.
bool no_line_start(char32_t c);
// A character no line ends with.
bool no_line_end(char32_t c);

// The line is full and `next` does not fit on it: how many of its last characters go on to the
// next line before `next`, so that neither line breaks a rule. At most `most` of them and never
// the whole line; 0 when the break may fall just before `next`, or when no break within reach
// keeps the rules (then the line breaks there all the same).
std::size_t kinsoku_carry(std::span<const char32_t> line, char32_t next, std::size_t most);

} // namespace kanjilp
