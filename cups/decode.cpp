#include "decode.h"

#include <cerrno>
#include <cstring>

#include "charmap.h"
#include "render/render.h"
#include "unichar/unichar.h"

namespace kanjilp {

namespace {

static_assert(sizeof(wchar_t) == 4, "glibc's WCHAR_T is UCS-4");

constexpr char32_t BOM = 0xFEFF;
const iconv_t NO_ICONV = reinterpret_cast<iconv_t>(-1);

const char *iconv_name(Charset cs) {
    switch (cs) {
    case Charset::EUC_JP: return "EUC-JP";
    // The superset mail readers accept: JIS X 0201 kana (ESC ( I) and JIS X 0212 besides.
    case Charset::ISO2022JP: return "ISO-2022-JP-2";
    case Charset::LATIN1: return "ISO-8859-1";
    case Charset::CP1252: return "CP1252";
    default: return nullptr; // decoded here
    }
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
            bool trail = n > 1 && (p[0] == 0x8E ? in_range(p[1], 0xA1, 0xDF) : euc_byte(p[1]));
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
    default: return 1; // a single-byte charset
    }
}

bool unicode(Charset cs) {
    return cs == Charset::UTF8 || cs == Charset::UTF16 || cs == Charset::UTF16LE ||
           cs == Charset::UTF16BE;
}

// The single-byte characters of EUC-JP and ISO-2022-JP: ASCII or JIS-Roman, half-width kana.
bool single_byte_of_jis(char32_t c) {
    return c < 0x80 || c == 0xA5 || c == 0x203E || in_range(c, 0xFF61, 0xFF9F);
}

} // namespace

TextDecoder::TextDecoder(Charset from, bool ambiguous_wide)
    : from_(from == Charset::AUTO ? Charset::UTF8 : from), ambiguous_wide_(ambiguous_wide) {
    if (from_ == Charset::SHIFT_JIS) from_ = Charset::CP932; // the PC-98's own code, both
    if (unicode(from_)) nfc_ = std::make_unique<NfcStream>();
    if (from_ == Charset::UTF16BE) utf16_order_ = 1;
    if (from_ == Charset::UTF16LE) utf16_order_ = -1;
    if (const char *name = iconv_name(from_)) {
        decoder_ = iconv_open("WCHAR_T", name);
        if (decoder_ == NO_ICONV)
            error_ =
                std::string("cannot convert ") + name + ": " +
                (errno == EINVAL ? "glibc has no conversion module for it" : std::strerror(errno));
    }
}

TextDecoder::~TextDecoder() {
    if (decoder_ != NO_ICONV) iconv_close(decoder_);
}

void TextDecoder::emit(char32_t c, std::vector<TextChar> &out) {
    std::uint8_t wide = 1;
    if (c < 0x20 || c == NO_CHAR)
        wide = 1;
    else if (unicode(from_))
        wide = static_cast<std::uint8_t>(east_asian_columns(c, ambiguous_wide_));
    else if (from_ == Charset::EUC_JP || from_ == Charset::ISO2022JP)
        wide = single_byte_of_jis(c) ? 1 : 2;
    out.push_back({c, wide});
}

void TextDecoder::put(char32_t c, std::vector<TextChar> &out) {
    if (start_) {
        start_ = false;
        if (c == BOM && unicode(from_)) return;
    }
    if (!nfc_) return emit(c, out);
    composed_.clear();
    nfc_->feed(c, composed_);
    for (char32_t k : composed_) emit(k, out);
}

void TextDecoder::decode_sjis(std::string_view piece, std::vector<TextChar> &out) {
    const auto *p = reinterpret_cast<const unsigned char *>(piece.data());
    const unsigned char *const end = p + piece.size();
    if (lead_ && p != end) { // the pair the last piece cut
        unsigned lead = lead_;
        lead_ = 0;
        if (iskanji2(*p)) {
            const unsigned pair = lead << 8 | *p++;
            out.push_back({sjis_chars[pair], 2, sjis_in_cell(pair)});
        } else {
            out.push_back({NO_CHAR, 1}); // and the byte starts afresh
        }
    }
    // A block of bytes at a time into an array on the stack, a pair read as one, then appended
    // at once: a push_back a character (its room tested, the vector's end loaded and stored)
    // cost more than the reading.
    constexpr std::size_t BLOCK = 1024;
    TextChar chars[BLOCK];
    while (p != end) {
        const unsigned char *const stop =
            end - p > static_cast<std::ptrdiff_t>(BLOCK) ? p + BLOCK : end;
        TextChar *to = chars;
        while (p < stop) { // a pair may end one byte past it
            unsigned b = *p;
            if (!iskanji(static_cast<unsigned char>(b))) {
                *to++ = {sjis_chars[b], 1, sjis_in_cell(b)};
                p++;
            } else if (p + 1 == end) {
                lead_ = static_cast<std::uint8_t>(b); // its second byte in the next piece
                p++;
            } else if (iskanji2(p[1])) {
                const unsigned pair = b << 8 | p[1];
                *to++ = {sjis_chars[pair], 2, sjis_in_cell(pair)};
                p += 2;
            } else {
                *to++ = {NO_CHAR, 1}; // a lead byte alone; the byte after it starts afresh
                p++;
            }
        }
        out.insert(out.end(), chars, to);
    }
}

void TextDecoder::decode_utf16(std::string_view piece, std::vector<TextChar> &out) {
    for (char ch : piece) {
        auto b = static_cast<std::uint8_t>(ch);
        if (!have_odd_) {
            odd_byte_ = b;
            have_odd_ = true;
            continue;
        }
        have_odd_ = false;
        if (!utf16_order_) { // the byte order mark decides; without one, little-endian, as
                             // Windows writes it and glibc reads it
            utf16_order_ = odd_byte_ == 0xFE && b == 0xFF ? 1 : -1;
        }
        auto unit =
            static_cast<char16_t>(utf16_order_ > 0 ? odd_byte_ << 8 | b : b << 8 | odd_byte_);
        if (high_) {
            char16_t high = high_;
            high_ = 0;
            if (in_range(unit, 0xDC00, 0xDFFF)) {
                put(0x10000 + ((high - 0xD800u) << 10 | (unit - 0xDC00u)), out);
                continue;
            }
            put(NO_CHAR, out); // a high surrogate alone; the unit starts afresh
        }
        if (in_range(unit, 0xD800, 0xDBFF))
            high_ = unit;
        else if (in_range(unit, 0xDC00, 0xDFFF))
            put(NO_CHAR, out);
        else
            put(unit, out);
    }
}

// The characters held in wide_, appended to out.
void TextDecoder::drain(std::vector<TextChar> &out) {
    for (std::size_t i = 0; i < wide_len_; i++) put(static_cast<char32_t>(wide_[i]), out);
    wide_len_ = 0;
}

std::size_t TextDecoder::decode_iconv(const char *p, std::size_t n, bool last,
                                      std::vector<TextChar> &out) {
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
            drain(out);
            continue;
        }
        drain(out);
        if (err == EINVAL) { // the input ends inside a character
            if (!last) return il;
            put(NO_CHAR, out);
            return 0;
        }
        // EILSEQ
        std::size_t skip = bad_length(from_, reinterpret_cast<unsigned char *>(ip), il, last);
        if (skip == 0) return il;
        put(NO_CHAR, out);
        ip += skip;
        il -= skip;
        // A stateless decoder may be reset; ISO-2022-JP stays in the set it was switched to.
        if (from_ != Charset::ISO2022JP) iconv(decoder_, nullptr, nullptr, nullptr, nullptr);
    }
    drain(out);
    return 0;
}

void TextDecoder::feed(std::string_view piece, std::vector<TextChar> &out) {
    if (error_) return;
    switch (from_) {
    case Charset::CP932: return decode_sjis(piece, out);
    case Charset::UTF8:
        for (char ch : piece)
            utf8_.step(static_cast<std::uint8_t>(ch), [&](char32_t c) { put(c, out); });
        return;
    case Charset::UTF16:
    case Charset::UTF16LE:
    case Charset::UTF16BE: return decode_utf16(piece, out);
    default: break;
    }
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

void TextDecoder::finish(std::vector<TextChar> &out) {
    if (error_) return;
    switch (from_) {
    case Charset::CP932:
        if (lead_) out.push_back({NO_CHAR, 1});
        lead_ = 0;
        break;
    case Charset::UTF8: utf8_.finish([&](char32_t c) { put(c, out); }); break;
    case Charset::UTF16:
    case Charset::UTF16LE:
    case Charset::UTF16BE:
        if (high_) put(NO_CHAR, out);     // a high surrogate alone
        if (have_odd_) put(NO_CHAR, out); // half a unit
        high_ = 0;
        have_odd_ = false;
        if (from_ == Charset::UTF16) utf16_order_ = 0;
        break;
    default:
        if (!carry_.empty()) decode_iconv(carry_.data(), carry_.size(), true, out);
        carry_.clear();
        iconv(decoder_, nullptr, nullptr, nullptr, nullptr);
        break;
    }
    if (nfc_) {
        composed_.clear();
        nfc_->finish(composed_);
        for (char32_t k : composed_) emit(k, out);
    }
    start_ = true;
}

std::vector<TextChar> decode_text(std::string_view text, Charset from, bool ambiguous_wide) {
    TextDecoder d(from, ambiguous_wide);
    std::vector<TextChar> out;
    d.feed(text, out);
    d.finish(out);
    return out;
}

} // namespace kanjilp
