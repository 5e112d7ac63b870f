// The Unicode properties the text layout needs, from ICU (libicu, Unicode 15.0 as Debian 12
// ships it): the width class of a character, whether it shows at all, whether it is a mark
// struck over the character before it, and canonical composition (NFC) of text as it streams.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kanjilp {

// East Asian Width "A" (ambiguous): narrow in Western text, wide in East Asian (“ ” ± × ° §,
// Greek, Cyrillic...).
bool ambiguous_width(char32_t c);
// The columns East Asian Width gives c in a fixed-width line: 2 for Wide and Fullwidth, for
// Ambiguous 2 when ambiguous_wide and 1 when not, 1 for the rest.
int east_asian_columns(char32_t c, bool ambiguous_wide);
// Default_Ignorable_Code_Point: shown as nothing when not supported (ZWJ, variation selectors,
// tag characters, the byte order mark, the soft hyphen...).
bool default_ignorable(char32_t c);
// A nonspacing or enclosing mark (general category Mn or Me): drawn over the character before
// it, with no advance of its own.
bool nonspacing_mark(char32_t c);

// NFC over a text handed in a code point at a time. The CJK compatibility ideographs (U+F900 to
// U+FAFF and U+2F800 to U+2FA1F) keep their own form: NFC would turn each into the unified
// ideograph, and with it the glyph that the JIS and IBM codes of the same character have.
// Anything that is no Unicode scalar value (a surrogate, a value above U+10FFFF: a decoder's
// mark for a bad sequence) passes through unchanged and ends the sequence before it.
//
// Memory is bounded: a sequence is normalized once MAX_PENDING code points wait with no
// normalization boundary between them (UAX #15's stream-safe text needs no more than 31).
class NfcStream {
  public:
    NfcStream();
    ~NfcStream();
    NfcStream(const NfcStream &) = delete;
    NfcStream &operator=(const NfcStream &) = delete;

    // Appends to out every code point that c makes final.
    void feed(char32_t c, std::u32string &out);
    // The end of the text: the rest.
    void finish(std::u32string &out);

    static constexpr std::size_t MAX_PENDING = 64;

  private:
    struct State;
    void flush(std::u32string &out);
    std::unique_ptr<State> s_;
};

// The NFC of a whole text, for tests and small callers.
std::u32string nfc(std::u32string_view text);

} // namespace kanjilp
