// Text in the charsets a print job arrives in, read as the characters the layout places: code
// points, each with the columns its text asks for. Shift_JIS is read as the PC-98 reads it (the
// print loop's own code: ¥ for 5Ch, ‾ for 7Eh, NEC's row 13 and the IBM extensions); UTF-8 and
// UTF-16 are decoded here and put in NFC; EUC-JP, ISO-2022-JP, Latin-1 and CP1252 through
// glibc's iconv. Memory is fixed: only the output grows, and the caller may empty it between
// pieces.
#pragma once

#include <cstddef>
#include <iconv.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "charset.h"
#include "layout.h"

namespace kanjilp {

class NfcStream;

// The columns a character of each charset asks for:
// - Shift_JIS, EUC-JP, ISO-2022-JP: the width of its code, as kanjilp and Japanese terminals
//   print them: 2 for a double-byte character, 1 for ASCII (JIS-Roman) and half-width kana;
// - UTF-8, UTF-16: its East Asian Width, ambiguous characters (“ ” ± × ° § α) as `ambiguous_wide`
//   says;
// - Latin-1, CP1252: 1.
class TextDecoder {
  public:
    explicit TextDecoder(Charset from, bool ambiguous_wide = false);
    ~TextDecoder();
    TextDecoder(const TextDecoder &) = delete;
    TextDecoder &operator=(const TextDecoder &) = delete;

    // Why the decoder cannot run, as "cannot convert EUC-JP: REASON" (iconv has no module for
    // its charset); nothing when it can. feed and finish do nothing then.
    const std::optional<std::string> &error() const { return error_; }

    // Appends the characters of the piece to out; a character the piece ends inside waits for
    // the next piece. Each sequence that cannot be read (each maximal subpart, in UTF-8) is one
    // NO_CHAR. A byte order mark at the start of UTF text is dropped.
    void feed(std::string_view piece, std::vector<TextChar> &out);
    // The end of the text: a sequence cut by it is one NO_CHAR. The next feed starts a new text.
    void finish(std::vector<TextChar> &out);

  private:
    void put(char32_t c, std::vector<TextChar> &out);
    void emit(char32_t c, std::vector<TextChar> &out);
    void decode_sjis(std::string_view piece, std::vector<TextChar> &out);
    void decode_utf16(std::string_view piece, std::vector<TextChar> &out);
    // Converts what it can of p[0..n) with the charset's iconv and returns how many bytes at the
    // end begin a character that needs more.
    std::size_t decode_iconv(const char *p, std::size_t n, bool last, std::vector<TextChar> &out);
    void drain(std::vector<TextChar> &out);

    Charset from_;
    bool ambiguous_wide_;
    std::optional<std::string> error_;
    iconv_t decoder_ = reinterpret_cast<iconv_t>(-1); // from_ to UCS-4 (iconv charsets)
    Utf8Decoder utf8_;
    std::unique_ptr<NfcStream> nfc_; // UTF charsets
    std::u32string composed_;
    std::uint8_t lead_ = 0;     // Shift_JIS: a lead byte waiting for its second
    int utf16_order_ = 0;       // 1: big-endian, -1: little-endian, 0: not yet known
    std::uint8_t odd_byte_ = 0; // UTF-16: the first byte of a unit
    bool have_odd_ = false;
    char16_t high_ = 0; // UTF-16: a high surrogate waiting for its low one
    std::string carry_; // the start of a character the last piece cut (iconv charsets)
    bool start_ = true; // nothing decoded yet: a byte order mark is dropped here
    static constexpr std::size_t WIDE = 4096;
    wchar_t wide_[WIDE];
    std::size_t wide_len_ = 0;
};

// The whole text at once, for tests and small callers (the header's title and date).
std::vector<TextChar> decode_text(std::string_view text, Charset from, bool ambiguous_wide = false);

} // namespace kanjilp
