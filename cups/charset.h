// Text in the charsets a print job arrives in, converted piece by piece to the Shift_JIS (CP932)
// that the print loop reads: the charset decided from the data (uchardet and the validity of the
// text in each candidate), UTF-8 decoded here, the other charsets and the encoding by glibc's
// iconv. Memory stays the same whatever the length of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iconv.h>
#include <optional>
#include <string>
#include <string_view>

struct uchardet; // <uchardet/uchardet.h>

namespace kanjilp {

enum class Charset { AUTO, UTF8, SHIFT_JIS, CP932, EUC_JP, ISO2022JP };

// The value of the kanjilp-charset option: "auto", "utf-8", "shift_jis", "cp932", "euc-jp" or
// "iso-2022-jp" (any case); nothing for another name.
std::optional<Charset> charset_named(std::string_view name);
const char *charset_name(Charset cs);

// The UTF-8 decoder, one byte at a time. An ill-formed sequence is cut into maximal subparts
// (the lead byte and the continuation bytes that could still have completed it, as Unicode and
// WHATWG have it); each subpart is one bad character.
class Utf8Decoder {
  public:
    static constexpr char32_t BAD = 0xFFFFFFFF;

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

// Decides the charset of a text handed in as it is read. The evidence: a UTF-8 byte order mark;
// uchardet's verdict; for UTF-8, CP932 and EUC-JP the characters the text holds and the bytes
// that cannot be read in each; ISO-2022-JP's escape sequences in 7-bit text.
class CharsetGuess {
  public:
    CharsetGuess();
    ~CharsetGuess();
    CharsetGuess(const CharsetGuess &) = delete;
    CharsetGuess &operator=(const CharsetGuess &) = delete;

    // The text so far, in any pieces; nothing is kept of it but counts. Ignored after decide.
    void feed(std::string_view piece);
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
    void to_uchardet(std::string_view piece);
    void scan_escape(std::uint8_t b);
    void scan_cp932(std::uint8_t b);
    void scan_euc(std::uint8_t b);

    ::uchardet *ud_;
    static constexpr std::size_t BLOCK = 16384;
    char block_[BLOCK];
    std::size_t block_len_ = 0;
    std::string verdict_; // uchardet's, once decided
    bool decided_ = false;
    std::uint64_t bytes_ = 0;
    std::uint8_t head_[3] = {};
    bool high_ = false; // a byte 80h or above
    std::size_t escapes_ = 0;
    unsigned esc_state_ = 0;
    Utf8Decoder utf8_;
    Tally u_, s_, e_; // UTF-8, CP932, EUC-JP
    std::uint8_t s_lead_ = 0;
    std::uint8_t e_lead_ = 0, e_need_ = 0;
};

// Converts text in one charset (AUTO is taken as UTF-8) to Shift_JIS as the print loop reads it:
// CP932, the IBM extension codes moved to their NEC forms, a UTF-8 byte order mark at the start
// dropped. Pieces may split a character anywhere. Each invalid sequence (each maximal subpart, in
// UTF-8) and each character CP932 cannot hold becomes one geta mark. Memory is fixed: only the
// output grows, and the caller may empty it between pieces.
class SjisConverter {
  public:
    explicit SjisConverter(Charset from);
    ~SjisConverter();
    SjisConverter(const SjisConverter &) = delete;
    SjisConverter &operator=(const SjisConverter &) = delete;

    // Why the converter cannot run, as "cannot convert EUC-JP to CP932: REASON" (iconv has no
    // module for its charsets); nothing when it can. feed and finish do nothing then.
    const std::optional<std::string> &error() const { return error_; }

    // Appends the Shift_JIS of the piece to out; a character the piece ends inside waits for the
    // next piece.
    void feed(std::string_view piece, std::string &out);
    // The end of the text: a sequence cut by it becomes one geta mark a maximal subpart.
    void finish(std::string &out);
    // Geta marks printed for characters that are not themselves 〓: invalid sequences,
    // characters with no CP932 code (tag characters included), and characters whose code has no
    // glyph in the character generator (user-defined codes, kanji no free font has).
    std::size_t replaced() const { return replaced_; }

  private:
    void decode_utf8(std::string_view piece, std::string &out);
    // Converts what it can of p[0..n) with the charset's iconv and returns how many bytes at the
    // end begin a character that needs more.
    std::size_t decode_iconv(const char *p, std::size_t n, bool last, std::string &out);
    void put(char32_t c, std::string &out);
    void flush(std::string &out);

    Charset from_;
    std::optional<std::string> error_;
    iconv_t decoder_ = reinterpret_cast<iconv_t>(-1); // from_ to UCS-4 (not for UTF-8)
    iconv_t encoder_ = reinterpret_cast<iconv_t>(-1); // UCS-4 to CP932
    Utf8Decoder utf8_;
    std::string carry_; // the start of a character the last piece cut (iconv charsets)
    bool start_ = true; // nothing decoded yet: a byte order mark is dropped here
    std::size_t replaced_ = 0;
    static constexpr std::size_t WIDE = 4096;
    wchar_t wide_[WIDE];
    std::size_t wide_len_ = 0;
};

// The whole text at once, for tests and small callers: the converter over it, in one piece.
struct SjisText {
    std::string text;
    std::size_t replaced = 0;
    Charset from = Charset::AUTO; // the charset the text was read as (AUTO decided)
    std::optional<std::string> error;
};
SjisText to_sjis(std::string_view text, Charset from);

// An IBM extension code (FAh-FCh lead byte) of CP932, the code point it stands for, and the NEC
// form that stands for the same code point. The table is generated from iconv at build time.
struct IbmForm {
    unsigned short ibm;
    char32_t ucs;
    unsigned short nec;
};
extern const IbmForm ibm_forms[];
extern const std::size_t ibm_forms_count;

// The NEC form of an IBM extension code, or the code itself when it has none.
unsigned short nec_form(unsigned short code);

} // namespace kanjilp
