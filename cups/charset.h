// The charsets a print job arrives in, and which of them a text is in: decided from the data
// (a byte order mark, uchardet, and the validity of the text in each candidate), piece by piece,
// so that memory stays the same whatever the length of the text. decode.h reads the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iconv.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct uchardet; // <uchardet/uchardet.h>

namespace kanjilp {

enum class Charset {
    AUTO,
    UTF8,
    UTF16, // the byte order mark tells the order; little-endian without one
    UTF16LE,
    UTF16BE,
    SHIFT_JIS, // the PC-98's own code, as kanjilp reads it; the same as CP932
    CP932,
    EUC_JP,
    ISO2022JP,
    LATIN1,
    CP1252,
};

// Byte classes of the Japanese charsets (Shift_JIS's lead and second bytes are render.h's
// iskanji and iskanji2).
constexpr bool in_range(unsigned b, unsigned lo, unsigned hi) {
    return b >= lo && b <= hi;
}
constexpr bool euc_byte(unsigned b) { // a byte of an EUC-JP double-byte character
    return in_range(b, 0xA1, 0xFE);
}
constexpr bool jis_byte(unsigned b) { // a byte of an ISO-2022-JP double-byte character
    return in_range(b, 0x21, 0x7E);
}

// The charsets the kanjilp-charset option names, in the order messages and lists give them.
inline constexpr Charset CHARSETS[] = {Charset::AUTO,    Charset::UTF8,    Charset::UTF16,
                                       Charset::UTF16LE, Charset::UTF16BE, Charset::SHIFT_JIS,
                                       Charset::CP932,   Charset::EUC_JP,  Charset::ISO2022JP,
                                       Charset::LATIN1,  Charset::CP1252};

// The value of the kanjilp-charset option: the name of one of CHARSETS (any case); nothing for
// another name.
std::optional<Charset> charset_named(std::string_view name);
const char *charset_name(Charset cs);
// The names charset_named takes, "auto, utf-8, ... or cp1252", for messages.
std::string charset_names();

// Not a character: what a decoder gives for a sequence its charset cannot read.
constexpr char32_t NO_CHAR = 0xFFFFFFFF;

// The UTF-8 decoder, one byte at a time. An ill-formed sequence is cut into maximal subparts
// (the lead byte and the continuation bytes that could still have completed it, as Unicode and
// WHATWG have it); each subpart is one bad character.
class Utf8Decoder {
  public:
    static constexpr char32_t BAD = NO_CHAR;

    // Calls emit(code point) or emit(BAD) for every character that the byte ends.
    template <class Emit> void step(std::uint8_t b, Emit &&emit) {
        if (need_) {
            if (b >= lo_ && b <= hi_) {
                cp_ = cp_ << 6 | (b & 0x3Fu);
                lo_ = 0x80, hi_ = 0xBF;
                if (--need_ == 0) emit(cp_);
                return;
            }
            need_ = 0;
            emit(BAD); // the subpart so far; b starts afresh
        }
        if (b < 0x80) return emit(char32_t{b});
        lo_ = 0x80, hi_ = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need_ = 1, cp_ = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need_ = 2, cp_ = b & 0x0Fu;
            if (b == 0xE0) lo_ = 0xA0; // no overlong forms
            if (b == 0xED) hi_ = 0x9F; // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need_ = 3, cp_ = b & 0x07u;
            if (b == 0xF0) lo_ = 0x90; // no overlong forms
            if (b == 0xF4) hi_ = 0x8F; // nothing above U+10FFFF
        } else {
            emit(BAD);
        }
    }
    // The end of the text: a sequence it cuts is one bad character.
    template <class Emit> void finish(Emit &&emit) {
        if (need_) emit(BAD);
        need_ = 0;
    }

  private:
    unsigned need_ = 0; // continuation bytes still to come
    char32_t cp_ = 0;
    std::uint8_t lo_ = 0x80, hi_ = 0xBF; // the range of the next continuation byte
};

// The UTF-8 of a code point below 110000h into out: its length, 1 to 4.
inline std::size_t utf8_encode(char32_t c, char *out) {
    auto b = [](char32_t v) { return static_cast<char>(v); };
    if (c < 0x80) return out[0] = b(c), 1;
    if (c < 0x800) return out[0] = b(0xC0 | c >> 6), out[1] = b(0x80 | (c & 0x3F)), 2;
    if (c < 0x10000) {
        out[0] = b(0xE0 | c >> 12), out[1] = b(0x80 | (c >> 6 & 0x3F)),
        out[2] = b(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = b(0xF0 | c >> 18), out[1] = b(0x80 | (c >> 12 & 0x3F));
    out[2] = b(0x80 | (c >> 6 & 0x3F)), out[3] = b(0x80 | (c & 0x3F));
    return 4;
}

// Decides the charset of a text handed in as it is read. The evidence: a byte order mark (UTF-8,
// UTF-16 either way round); uchardet's verdict; for UTF-8, CP932 and EUC-JP the characters the
// text holds and the bytes that cannot be read in each; ISO-2022-JP's escape sequences in 7-bit
// text. Text that reads in none of UTF-8, CP932 and EUC-JP without faults is CP1252 where it
// reads in that (Latin-1 with the printable 80h-9Fh of Windows), else Latin-1.
class CharsetGuess {
  public:
    // check and sure: settled()'s block and evidence, smaller for tests (sure at least 16).
    explicit CharsetGuess(std::size_t check = CHECK, std::size_t sure = SURE);
    ~CharsetGuess();
    CharsetGuess(const CharsetGuess &) = delete;
    CharsetGuess &operator=(const CharsetGuess &) = delete;

    // The text so far, in any pieces; nothing is kept of it but counts. Ignored after decide,
    // and once settled.
    void feed(std::string_view piece);
    // The text so far decides: a byte order mark, or, at the first LF after each CHECK bytes,
    // SURE non-ASCII characters or more that read without a fault in one charset alone, with
    // nothing in the others that could make that reading weak. The decision is that of the
    // text up to there, whatever follows it, and whatever uchardet would say; the rest of the
    // text would make it another only where faults behind outweigh the characters read before.
    bool settled() const { return settled_; }
    // The bytes of the text the guess has looked at: up to where it settled.
    std::uint64_t looked_at() const { return bytes_; }
    static constexpr std::size_t CHECK = 64 * 1024, SURE = 1024;
    // The charset of everything fed (never AUTO). *weak (may be null) is set when the evidence
    // was too little to be sure: a short text that reads in more than one charset.
    Charset decide(bool *weak);
    // What the decision rests on, for the log.
    std::string evidence() const;

    // The counts of one candidate charset.
    struct Tally {
        std::size_t chars = 0;   // non-ASCII characters read
        std::size_t invalid = 0; // sequences that cannot be read
        std::size_t odd = 0;     // characters rare in real text, common in misread text
    };

  private:
    void scan(std::uint8_t b);
    void hold(std::string_view part);
    void release();
    bool conclusive() const;
    void to_uchardet(std::string_view piece);
    void scan_escape(std::uint8_t b);
    void scan_cp932(std::uint8_t b);
    void scan_euc(std::uint8_t b);

    const std::size_t check_, sure_;
    ::uchardet *ud_;
    static constexpr std::size_t BLOCK = 16384;
    char block_[BLOCK];
    std::size_t block_len_ = 0;
    std::string verdict_; // uchardet's, once decided
    bool decided_ = false, settled_ = false;
    std::size_t until_check_; // bytes to the end of the block
    bool due_ = false;        // a block has ended: the next LF asks whether the text decides
    std::vector<char> held_;  // text for uchardet once it is known to be needed
    std::uint64_t bytes_ = 0;
    std::uint8_t head_[3] = {};
    bool high_ = false; // a byte 80h or above
    std::size_t escapes_ = 0;
    unsigned esc_state_ = 0;
    Utf8Decoder utf8_;
    Tally u_, s_, e_; // UTF-8, CP932, EUC-JP
    std::uint8_t s_lead_ = 0;
    std::uint8_t e_lead_ = 0, e_need_ = 0;
    bool cp1252_ok_ = true; // no byte CP1252 leaves undefined (81h 8Dh 8Fh 90h 9Dh)
};

} // namespace kanjilp
