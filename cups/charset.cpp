#include "charset.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <uchardet/uchardet.h>

#include "render/render.h"

namespace kanjilp {

namespace {

static_assert(sizeof(wchar_t) == 4, "glibc's WCHAR_T is UCS-4");

constexpr char32_t UNENCODABLE = 0xFFFD; // CP932 has no code for it: the encoder's geta mark
constexpr char32_t BOM = 0xFEFF;
const iconv_t NO_ICONV = reinterpret_cast<iconv_t>(-1);

constexpr bool in(unsigned b, unsigned lo, unsigned hi) {
    return b >= lo && b <= hi;
}

constexpr bool euc_byte(unsigned b) {
    return in(b, 0xA1, 0xFE);
}

constexpr bool jis_byte(unsigned b) {
    return in(b, 0x21, 0x7E);
}

// The tag characters: glibc's encoders drop them without a word.
constexpr bool tag_character(char32_t c) {
    return in(c, 0xE0000, 0xE007F);
}

const char *iconv_name(Charset cs) {
    switch (cs) {
    case Charset::UTF8: return "UTF-8";
    case Charset::SHIFT_JIS: return "SHIFT_JIS";
    case Charset::EUC_JP: return "EUC-JP";
    // The superset mail readers accept: JIS X 0201 kana (ESC ( I) and JIS X 0212 besides.
    case Charset::ISO2022JP: return "ISO-2022-JP-2";
    case Charset::AUTO:
    case Charset::CP932: break;
    }
    return "CP932";
}

// How many bytes one invalid character takes where iconv stopped on p[0..n): the bytes that form
// one (unassigned) character, or the maximal subpart of a broken one, so that a broken pair never
// swallows the newline after it. 0: the answer lies in bytes still to come.
std::size_t bad_length(Charset cs, const unsigned char *p, std::size_t n, bool last) {
    auto more = [&](std::size_t k) { return n > k || last; };
    switch (cs) {
    case Charset::EUC_JP:
        if (euc_byte(p[0]) || p[0] == 0x8E) {
            if (!more(1)) return 0;
            bool trail = n > 1 && (p[0] == 0x8E ? in(p[1], 0xA1, 0xDF) : euc_byte(p[1]));
            return trail ? 2 : 1;
        }
        if (p[0] == 0x8F) {
            if (!more(1)) return 0;
            if (n < 2 || !euc_byte(p[1])) return 1;
            if (!more(2)) return 0;
            return n > 2 && euc_byte(p[2]) ? 3 : 2;
        }
        return 1;
    case Charset::ISO2022JP:
        // iconv stops on a 7-bit byte only in a double-byte set, on a pair it has no character
        // for.
        if (!jis_byte(p[0])) return 1;
        if (!more(1)) return 0;
        return n > 1 && jis_byte(p[1]) ? 2 : 1;
    default:
        if (!iskanji(p[0])) return 1;
        if (!more(1)) return 0;
        return n > 1 && iskanji2(p[1]) ? 2 : 1;
    }
}

// uchardet's names for the charsets it can tell, as auto reads them: the Shift_JIS family as
// CP932, which holds all of it.
std::optional<Charset> from_uchardet(const std::string &name) {
    if (name == "UTF-8") return Charset::UTF8;
    if (name == "SHIFT_JIS") return Charset::CP932;
    if (name == "EUC-JP") return Charset::EUC_JP;
    if (name == "ISO-2022-JP") return Charset::ISO2022JP;
    return std::nullopt;
}

// Invalid characters per valid ones that still make a text of that charset: a few stray bytes.
constexpr std::size_t STRAY_RATIO = 4;
// Non-ASCII characters that read without fault in one charset alone, enough to be sure.
constexpr std::size_t ENOUGH = 16;

} // namespace

std::optional<Charset> charset_named(std::string_view name) {
    for (Charset cs : {Charset::AUTO, Charset::UTF8, Charset::SHIFT_JIS, Charset::CP932,
                       Charset::EUC_JP, Charset::ISO2022JP}) {
        std::string_view n = charset_name(cs);
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
            }))
            return cs;
    }
    return std::nullopt;
}

const char *charset_name(Charset cs) {
    switch (cs) {
    case Charset::AUTO: return "auto";
    case Charset::UTF8: return "utf-8";
    case Charset::SHIFT_JIS: return "shift_jis";
    case Charset::CP932: return "cp932";
    case Charset::EUC_JP: return "euc-jp";
    case Charset::ISO2022JP: return "iso-2022-jp";
    }
    return "auto";
}

unsigned short nec_form(unsigned short code) {
    const IbmForm *end = ibm_forms + ibm_forms_count;
    const IbmForm *f = std::lower_bound(
        ibm_forms, end, code, [](const IbmForm &e, unsigned short c) { return e.ibm < c; });
    return f != end && f->ibm == code ? f->nec : code;
}

// CharsetGuess ----------------------------------------------------------------------------------

CharsetGuess::CharsetGuess() : ud_(uchardet_new()) {}

CharsetGuess::~CharsetGuess() {
    if (ud_) uchardet_delete(ud_);
}

void CharsetGuess::feed(std::string_view piece) {
    if (decided_ || piece.empty()) return;
    if (ud_) to_uchardet(piece);
    for (char ch : piece) {
        auto b = static_cast<unsigned char>(ch);
        if (bytes_ < sizeof head_) head_[bytes_] = b;
        bytes_++;
        if (b >= 0x80) high_ = true;
        scan_escape(b);
        utf8_.step(b, [this](char32_t c) {
            if (c == Utf8Decoder::BAD)
                u_.invalid++;
            else if (c >= 0x80)
                u_.chars++;
        });
        scan_cp932(b);
        scan_euc(b);
    }
}

// uchardet's verdict depends on where the pieces it is given begin, so it gets the text in
// blocks of the same size whatever the pieces. It keeps nothing of them, and stops looking once
// it is sure.
void CharsetGuess::to_uchardet(std::string_view piece) {
    if (block_len_) {
        std::size_t k = std::min(piece.size(), BLOCK - block_len_);
        std::memcpy(block_ + block_len_, piece.data(), k);
        block_len_ += k;
        piece.remove_prefix(k);
        if (block_len_ < BLOCK) return;
        uchardet_handle_data(ud_, block_, BLOCK);
        block_len_ = 0;
    }
    for (; piece.size() >= BLOCK; piece.remove_prefix(BLOCK))
        uchardet_handle_data(ud_, piece.data(), BLOCK);
    std::memcpy(block_, piece.data(), piece.size());
    block_len_ = piece.size();
}

// ISO-2022-JP: ESC $ @, ESC $ B, ESC $ ( D (the double-byte sets) and ESC ( I (kana).
void CharsetGuess::scan_escape(std::uint8_t b) {
    switch (esc_state_) {
    case 1: esc_state_ = b == '$' ? 2 : b == '(' ? 3 : 0; break;
    case 2:
        if (b == '@' || b == 'B') escapes_++;
        esc_state_ = b == '(' ? 4 : 0;
        break;
    case 3:
        if (b == 'I') escapes_++;
        esc_state_ = 0;
        break;
    case 4:
        if (b == 'D') escapes_++;
        esc_state_ = 0;
        break;
    default: break;
    }
    if (b == 0x1B) esc_state_ = 1;
}

void CharsetGuess::scan_cp932(std::uint8_t b) {
    if (s_lead_) {
        std::uint8_t lead = s_lead_;
        s_lead_ = 0;
        if (iskanji2(b)) {
            if (in(lead, 0x85, 0x86) || in(lead, 0xEB, 0xEC) || lead == 0xEF)
                s_.invalid++; // rows CP932 leaves empty
            else if (in(lead, 0xF0, 0xF9))
                s_.odd++, s_.chars++; // user-defined
            else
                s_.chars++;
            return;
        }
        s_.invalid++; // and b starts afresh
    }
    if (b < 0x80) return;
    if (iskanji(b))
        s_lead_ = b;
    else if (in(b, 0xA1, 0xDF))
        s_.odd++, s_.chars++; // half-width kana
    else
        s_.invalid++;
}

void CharsetGuess::scan_euc(std::uint8_t b) {
    if (e_need_) {
        if (e_lead_ == 0x8E ? in(b, 0xA1, 0xDF) : euc_byte(b)) {
            if (--e_need_ == 0) {
                e_.chars++;
                if (e_lead_ == 0x8E || e_lead_ == 0x8F) e_.odd++; // half-width kana, JIS X 0212
            }
            return;
        }
        e_need_ = 0;
        e_.invalid++; // and b starts afresh
    }
    if (b < 0x80) return;
    if (euc_byte(b) || b == 0x8E)
        e_lead_ = b, e_need_ = 1;
    else if (b == 0x8F)
        e_lead_ = b, e_need_ = 2;
    else
        e_.invalid++;
}

Charset CharsetGuess::decide(bool *weak) {
    if (!decided_) {
        decided_ = true;
        if (ud_) {
            if (block_len_) uchardet_handle_data(ud_, block_, block_len_);
            uchardet_data_end(ud_);
            verdict_ = uchardet_get_charset(ud_);
        }
        utf8_.finish([this](char32_t) { u_.invalid++; });
        if (s_lead_) s_.invalid++;
        if (e_need_) e_.invalid++;
    }
    bool unsure = false;
    Charset cs = [&] {
        if (bytes_ >= 3 && head_[0] == 0xEF && head_[1] == 0xBB && head_[2] == 0xBF)
            return Charset::UTF8;
        // 7-bit text is ASCII, unless it switches to a Japanese set.
        if (!high_) return escapes_ ? Charset::ISO2022JP : Charset::UTF8;

        std::optional<Charset> said = from_uchardet(verdict_);
        if (u_.chars > 0 && u_.invalid * STRAY_RATIO <= u_.chars) {
            unsure = said != Charset::UTF8 && u_.chars < ENOUGH;
            return Charset::UTF8;
        }
        if (said == Charset::CP932 || said == Charset::EUC_JP) {
            const Tally &t = said == Charset::CP932 ? s_ : e_;
            if (t.invalid * STRAY_RATIO <= t.chars) return *said;
        }

        // The charset that reads the text with the fewest faults; UTF-8 first, then CP932.
        struct {
            Charset cs;
            const Tally *t;
        } candidates[] = {{Charset::UTF8, &u_}, {Charset::CP932, &s_}, {Charset::EUC_JP, &e_}};
        auto cost = [](const Tally &t) { return t.invalid * STRAY_RATIO + t.odd; };
        auto *best =
            std::min_element(std::begin(candidates), std::end(candidates),
                             [&](const auto &a, const auto &b) { return cost(*a.t) < cost(*b.t); });
        bool alone = best->t->invalid == 0 && best->t->chars >= ENOUGH &&
                     std::all_of(std::begin(candidates), std::end(candidates),
                                 [&](const auto &c) { return &c == best || c.t->invalid > 0; });
        unsure = said != best->cs && !alone;
        return best->cs;
    }();
    if (weak) *weak = unsure;
    return cs;
}

std::string CharsetGuess::evidence() const {
    auto tally = [](const char *name, const Tally &t) {
        return std::string(name) + " " + std::to_string(t.chars) + " characters, " +
               std::to_string(t.invalid) + " invalid, " + std::to_string(t.odd) + " rare";
    };
    std::string s = "uchardet says \"" + verdict_ + "\"; ";
    if (!high_) return s + (escapes_ ? "7-bit with ISO-2022-JP escapes" : "7-bit");
    return s + tally("utf-8", u_) + "; " + tally("cp932", s_) + "; " + tally("euc-jp", e_);
}

// SjisConverter ---------------------------------------------------------------------------------

SjisConverter::SjisConverter(Charset from) : from_(from == Charset::AUTO ? Charset::UTF8 : from) {
    auto fail = [&](const char *name) {
        error_ = std::string("cannot convert ") + name + " to CP932: " +
                 (errno == EINVAL ? "glibc has no conversion module for it" : std::strerror(errno));
    };
    encoder_ = iconv_open("CP932", "WCHAR_T");
    if (encoder_ == NO_ICONV) {
        fail("UCS-4");
        return;
    }
    if (from_ == Charset::UTF8) return;
    decoder_ = iconv_open("WCHAR_T", iconv_name(from_));
    if (decoder_ == NO_ICONV) fail(iconv_name(from_));
}

SjisConverter::~SjisConverter() {
    if (decoder_ != NO_ICONV) iconv_close(decoder_);
    if (encoder_ != NO_ICONV) iconv_close(encoder_);
}

void SjisConverter::put(char32_t c, std::string &out) {
    if (start_) {
        start_ = false;
        if (c == BOM && from_ == Charset::UTF8) return;
    }
    if (c == Utf8Decoder::BAD || tag_character(c)) c = UNENCODABLE;
    wide_[wide_len_++] = static_cast<wchar_t>(c);
    if (wide_len_ == WIDE) flush(out);
}

// Encodes the characters held in wide_ and appends them to out.
void SjisConverter::flush(std::string &out) {
    if (wide_len_ == 0) return;
    std::size_t from = out.size();
    out.resize(from + 2 * wide_len_); // CP932 takes at most two bytes a character
    char *ip = reinterpret_cast<char *>(wide_);
    std::size_t il = wide_len_ * sizeof(wchar_t);
    char *op = out.data() + from;
    std::size_t ol = out.size() - from;
    while (il > 0) {
        if (iconv(encoder_, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1)) break;
        // EILSEQ: no CP932 code (E2BIG cannot happen: the room was made above).
        *op++ = static_cast<char>(GETA >> 8);
        *op++ = static_cast<char>(GETA & 0xFF);
        ol -= 2;
        replaced_++;
        ip += sizeof(wchar_t);
        il -= sizeof(wchar_t);
    }
    out.resize(static_cast<std::size_t>(op - out.data()));
    wide_len_ = 0;

    // CP932's encoder prefers the IBM codes, the character generator has the NEC forms; and a
    // code without a glyph prints as the geta mark too.
    auto *s = reinterpret_cast<unsigned char *>(out.data());
    for (std::size_t i = from, n = out.size(); i < n; i++) {
        if (!iskanji(s[i]) || i + 1 == n) continue;
        auto code = static_cast<unsigned short>(s[i] << 8 | s[i + 1]);
        if (s[i] >= 0xFA) {
            code = nec_form(code);
            s[i] = static_cast<unsigned char>(code >> 8);
            s[i + 1] = static_cast<unsigned char>(code & 0xFF);
        }
        if (code != GETA && !has_glyph(code)) replaced_++;
        i++;
    }
}

void SjisConverter::decode_utf8(std::string_view piece, std::string &out) {
    for (char ch : piece)
        utf8_.step(static_cast<std::uint8_t>(ch), [&](char32_t c) { put(c, out); });
}

std::size_t SjisConverter::decode_iconv(const char *p, std::size_t n, bool last, std::string &out) {
    char *ip = const_cast<char *>(p);
    std::size_t il = n;
    while (il > 0) {
        char *op = reinterpret_cast<char *>(wide_ + wide_len_);
        std::size_t ol = (WIDE - wide_len_) * sizeof(wchar_t);
        std::size_t r = iconv(decoder_, &ip, &il, &op, &ol);
        int err = errno;
        wide_len_ = static_cast<std::size_t>(reinterpret_cast<wchar_t *>(op) - wide_);
        if (r != static_cast<std::size_t>(-1)) break;
        if (err == E2BIG) {
            flush(out);
            continue;
        }
        if (err == EINVAL) { // the input ends inside a character
            if (!last) return il;
            put(Utf8Decoder::BAD, out);
            return 0;
        }
        // EILSEQ
        std::size_t skip = bad_length(from_, reinterpret_cast<unsigned char *>(ip), il, last);
        if (skip == 0) return il;
        put(Utf8Decoder::BAD, out);
        ip += skip;
        il -= skip;
        // A stateless decoder may be reset; ISO-2022-JP stays in the set it was switched to.
        if (from_ != Charset::ISO2022JP) iconv(decoder_, nullptr, nullptr, nullptr, nullptr);
    }
    return 0;
}

void SjisConverter::feed(std::string_view piece, std::string &out) {
    if (error_) return;
    if (from_ == Charset::UTF8) {
        decode_utf8(piece, out);
    } else {
        // Complete the character the last piece cut, a byte at a time: it is a few bytes long.
        while (!carry_.empty() && !piece.empty()) {
            carry_ += piece.front();
            piece.remove_prefix(1);
            std::size_t left = decode_iconv(carry_.data(), carry_.size(), false, out);
            carry_.erase(0, carry_.size() - left);
        }
        if (!piece.empty()) {
            std::size_t left = decode_iconv(piece.data(), piece.size(), false, out);
            carry_.assign(piece.substr(piece.size() - left));
        }
    }
    flush(out);
}

void SjisConverter::finish(std::string &out) {
    if (error_) return;
    if (from_ == Charset::UTF8) {
        utf8_.finish([&](char32_t c) { put(c, out); });
    } else {
        if (!carry_.empty()) decode_iconv(carry_.data(), carry_.size(), true, out);
        carry_.clear();
        iconv(decoder_, nullptr, nullptr, nullptr, nullptr);
    }
    flush(out);
    start_ = true;
}

SjisText to_sjis(std::string_view text, Charset from) {
    SjisText r;
    r.from = from;
    if (from == Charset::AUTO) {
        CharsetGuess guess;
        guess.feed(text);
        r.from = guess.decide(nullptr);
    }
    SjisConverter conv(r.from);
    conv.feed(text, r.text);
    conv.finish(r.text);
    r.replaced = conv.replaced();
    r.error = conv.error();
    return r;
}

} // namespace kanjilp
