// The units of the PC-PR201 class, stated once for every front end: the head's dots, the paper's
// feed steps, the points of the PPD and the job, and the lengths that hold several of them whole.
#pragma once

namespace kanjilp {

// A unit of length, so many to the inch.
struct Unit {
    int per_inch;
};

inline constexpr Unit DOT{160};          // the head's dots, across and down
inline constexpr Unit FEED{120};         // a step of paper motion: ESC T nn sets LF to nn of them
inline constexpr Unit POINT{72};         // the PPD's sizes and the job's margins
inline constexpr Unit QUARTER_FEED{480}; // whole in dots (3) and in feed steps (4)
inline constexpr Unit TWIP{1440};        // whole in dots (9), feed steps (12) and points (20)

// How many of `fine` make one `coarse`; a fraction does not compile.
consteval int per(Unit fine, Unit coarse) {
    if (fine.per_inch % coarse.per_inch != 0) throw "not a whole number of the finer unit";
    return fine.per_inch / coarse.per_inch;
}

inline constexpr int PRINTER_DPI = DOT.per_inch;
inline constexpr int MAX_FEED = 99;              // the longest line feed ESC T sets: two digits
inline constexpr int MAX_DOT_POSITION = 9999;    // ESC F, ESC I and ESC J count dots in four digits
inline constexpr int DOTS_PER_COLUMN_BYTE = 8;   // dot rows in a byte of a bit image's column
inline constexpr int DOTS_PER_COLUMN = 8;        // a text column: a half-width character's glyph
inline constexpr int CARRIAGE_DOTS = 2176;       // the widest line the head prints: 13.6 inches
inline constexpr double MAX_PAPER_POINTS = 7200; // 100 inches: no paper or margin is longer

// Points to dots, to the nearest dot.
constexpr int points_to_dots(double points) {
    return static_cast<int>(points * DOT.per_inch / POINT.per_inch + 0.5);
}

} // namespace kanjilp
