// The charset detection and the decoders over arbitrary bytes in every charset. The first byte
// picks the charset (auto or any the filter names) and seeds the sizes of the pieces the text is
// fed in; the rest is the text. For every input:
// - pieces of any size give the characters, their widths and the decision of the whole text;
// - a guess that settles on small blocks decides as the text up to where it settled decides;
// - every character is a Unicode scalar value or the mark of a sequence that cannot be read, and
//   asks for 1 or 2 columns;
// - in the charsets read byte by byte here (Shift_JIS, UTF-16, Latin-1 and CP1252 by iconv, EUC-JP)
//   each character of the input is one character out, as a small parser of this file counts them
//   (a byte order mark at the start of UTF-16 is dropped); in UTF-8 the sequences that cannot be
//   read are the maximal subparts this parser finds;
// - text glibc's iconv reads without a fault reads as iconv reads it: Shift_JIS with the PC-98's
//   ¥ and ‾ for 5Ch and 7Eh, UTF-8 and UTF-16 in NFC.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "charmap.h"
#include "charset.h"
#include "decode.h"
#include "unichar/unichar.h"

namespace {

using kanjilp::Charset;
using kanjilp::TextChar;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "charset: %s\n", what);
    std::abort();
}

bool in(unsigned b, unsigned lo, unsigned hi) {
    return b >= lo && b <= hi;
}

// Characters of a text and the sequences among them that cannot be read.
struct Count {
    std::size_t chars = 0, bad = 0;
};

// UTF-8 after Unicode's table of well-formed byte sequences: the lead byte gives the length and
// the range of the second byte; an ill-formed sequence ends before the first byte out of range.
Count count_utf8(std::string_view s) {
    Count n;
    std::size_t i = 0;
    if (s.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = 1;
        unsigned lo = 0x80, hi = 0xBF;
        bool lead = b < 0x80;
        if (in(b, 0xC2, 0xDF)) len = 2, lead = true;
        if (in(b, 0xE0, 0xEF))
            len = 3, lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF, lead = true;
        if (in(b, 0xF0, 0xF4))
            len = 4, lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF, lead = true;
        std::size_t k = 1;
        while (k < len && i + k < s.size() &&
               in(static_cast<unsigned char>(s[i + k]), k == 1 ? lo : 0x80, k == 1 ? hi : 0xBF))
            k++;
        n.bad += !lead || k < len;
        n.chars++;
        i += k;
    }
    return n;
}

Count count_sjis(std::string_view s) {
    Count n;
    for (std::size_t i = 0; i < s.size(); i++, n.chars++) {
        auto b = static_cast<unsigned char>(s[i]);
        if (!(in(b, 0x81, 0x9F) || in(b, 0xE0, 0xFC))) continue;
        if (i + 1 == s.size()) {
            n.bad++;
            continue;
        }
        auto t = static_cast<unsigned char>(s[i + 1]);
        if (in(t, 0x40, 0x7E) || in(t, 0x80, 0xFC))
            i++;
        else
            n.bad++; // the lead byte alone; t is a character of its own
    }
    return n;
}

Count count_euc(std::string_view s) {
    Count n;
    auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    for (std::size_t i = 0; i < s.size(); n.chars++) {
        unsigned b = at(i);
        if (in(b, 0xA1, 0xFE) && in(at(i + 1), 0xA1, 0xFE)) {
            i += 2;
        } else if (b == 0x8E && in(at(i + 1), 0xA1, 0xDF)) {
            i += 2;
        } else if (b == 0x8F && in(at(i + 1), 0xA1, 0xFE)) {
            i += in(at(i + 2), 0xA1, 0xFE) ? 3 : 2;
        } else {
            i++;
        }
    }
    return n;
}

// UTF-16 in the order its byte order mark gives (little-endian without one, or as named).
Count count_utf16(std::string_view s, int order) {
    Count n;
    std::size_t i = 0;
    auto unit = [&](std::size_t at) {
        auto a = static_cast<unsigned char>(s[at]), b = static_cast<unsigned char>(s[at + 1]);
        return order > 0 ? a << 8 | b : b << 8 | a;
    };
    if (s.size() >= 2 && order == 0) {
        order = s.substr(0, 2) == "\xFE\xFF" ? 1 : -1;
    }
    if (s.size() >= 2 && unit(0) == 0xFEFF) i = 2;
    while (i + 1 < s.size()) {
        unsigned u = static_cast<unsigned>(unit(i));
        i += 2;
        n.chars++;
        if (in(u, 0xD800, 0xDBFF) && i + 1 < s.size() && in(unit(i), 0xDC00, 0xDFFF))
            i += 2;
        else if (in(u, 0xD800, 0xDFFF))
            n.bad++;
    }
    if (i < s.size()) n.chars++, n.bad++;
    return n;
}

// iconv over the whole text as UCS-4; nothing on any fault.
std::optional<std::u32string> iconv_read(const char *from, std::string_view text) {
    iconv_t cd = iconv_open("UTF-32LE", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) fail("iconv cannot convert");
    std::string out(text.size() * 4 + 16, '\0');
    char *ip = const_cast<char *>(text.data()), *op = out.data();
    std::size_t il = text.size(), ol = out.size();
    std::size_t r = iconv(cd, &ip, &il, &op, &ol);
    if (r != static_cast<std::size_t>(-1)) r = iconv(cd, nullptr, nullptr, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) return std::nullopt;
    std::u32string u((out.size() - ol) / 4, 0);
    std::memcpy(u.data(), out.data(), u.size() * 4);
    return u;
}

const char *reference_name(Charset cs) {
    switch (cs) {
    case Charset::SHIFT_JIS:
    case Charset::CP932: return "CP932";
    case Charset::EUC_JP: return "EUC-JP";
    case Charset::ISO2022JP: return "ISO-2022-JP-2";
    case Charset::UTF16: return "UTF-16";
    case Charset::UTF16LE: return "UTF-16LE";
    case Charset::UTF16BE: return "UTF-16BE";
    case Charset::LATIN1: return "ISO-8859-1";
    case Charset::CP1252: return "CP1252";
    default: return "UTF-8";
    }
}

// Piece sizes of 1 to 64 bytes from a generator the input seeds.
class Sizes {
  public:
    explicit Sizes(std::uint32_t seed) : state_(seed | 1) {}
    std::size_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return 1 + state_ % 64;
    }

  private:
    std::uint32_t state_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    static constexpr Charset charsets[] = {Charset::AUTO,    Charset::UTF8,    Charset::UTF16,
                                           Charset::UTF16LE, Charset::UTF16BE, Charset::SHIFT_JIS,
                                           Charset::CP932,   Charset::EUC_JP,  Charset::ISO2022JP,
                                           Charset::LATIN1,  Charset::CP1252};
    constexpr unsigned N = sizeof charsets / sizeof charsets[0];
    Charset cs = charsets[data[0] % N];
    std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::uint32_t seed = 0x9801u * (data[0] / N + 1u);
    bool wide = data[0] & 0x80;

    if (cs == Charset::AUTO) {
        kanjilp::CharsetGuess whole, pieces;
        whole.feed(text);
        Sizes sizes(seed);
        for (std::string_view rest = text; !rest.empty();) {
            std::size_t k = std::min(sizes.next(), rest.size());
            pieces.feed(rest.substr(0, k));
            rest.remove_prefix(k);
        }
        bool weak = false, weak_pieces = false;
        cs = whole.decide(&weak);
        if (cs == Charset::AUTO) fail("auto decided nothing");
        if (pieces.decide(&weak_pieces) != cs || weak_pieces != weak)
            fail("pieces decide otherwise than the whole");
        // Settled at the end of a small block: the decision is that of the text up to there, as
        // a guess that never settles makes it, and not a weak one.
        const std::size_t check = 16 + data[0] % 64;
        kanjilp::CharsetGuess early(check, 16);
        for (std::size_t fed = 0; fed < text.size() && !early.settled(); fed += check)
            early.feed(text.substr(fed, check));
        if (early.settled()) {
            kanjilp::CharsetGuess prefix(std::string::npos);
            prefix.feed(text.substr(0, early.looked_at()));
            bool weak_early = true, weak_prefix = true;
            if (early.decide(&weak_early) != prefix.decide(&weak_prefix) || weak_early ||
                weak_prefix)
                fail("a settled guess decides otherwise than the text up to where it settled");
        }
    }

    kanjilp::TextDecoder whole(cs, wide), pieces(cs, wide);
    if (whole.error()) fail(whole.error()->c_str());
    std::vector<TextChar> out, out_pieces;
    whole.feed(text, out);
    whole.finish(out);
    Sizes sizes(seed);
    for (std::string_view rest = text; !rest.empty();) {
        std::size_t k = std::min(sizes.next(), rest.size());
        pieces.feed(rest.substr(0, k), out_pieces);
        rest.remove_prefix(k);
    }
    pieces.finish(out_pieces);
    if (out_pieces != out) fail("pieces read otherwise than the whole");
    for (std::size_t i = 0; i < out.size(); i++)
        if (out_pieces[i].cell != out[i].cell) fail("pieces said otherwise of a cell");

    Count got;
    for (TextChar t : out) {
        if (t.wide != 1 && t.wide != 2) fail("a width neither 1 nor 2");
        // What the decoder says of a cell is what the look-up by code point says, where it says
        // it: the layout takes it instead of the look-up.
        const std::uint16_t cell = t.c >= 0x20 ? kanjilp::cg_code(t.c) : 0;
        if (t.cell && !(cell && kanjilp::cg_width(cell) == t.wide))
            fail("a character said to print from a cell as wide as asked that does not");
        if (t.c == kanjilp::NO_CHAR)
            got.bad++;
        else if (t.c > 0x10FFFF || in(t.c, 0xD800, 0xDFFF))
            fail("a character that is no scalar value");
        got.chars++;
    }
    std::optional<Count> want;
    switch (cs) {
    case Charset::UTF8: { // NFC joins characters: only the faults are counted alike
        Count u = count_utf8(text);
        if (u.bad != got.bad) fail("the faults are not the maximal subparts");
        break;
    }
    case Charset::SHIFT_JIS:
    case Charset::CP932: want = count_sjis(text); break;
    case Charset::EUC_JP: want = count_euc(text); break;
    case Charset::UTF16:
    case Charset::UTF16LE:
    case Charset::UTF16BE: {
        Count u = count_utf16(text, cs == Charset::UTF16LE ? -1 : cs == Charset::UTF16BE ? 1 : 0);
        if (u.bad != got.bad) fail("UTF-16 faults miscounted");
        break;
    }
    case Charset::LATIN1: want = Count{text.size(), 0}; break;
    default: break;
    }
    if (want && (got.chars != want->chars || got.bad < want->bad))
        fail("characters in and out differ");

    // Text iconv reads whole reads alike.
    std::optional<std::u32string> ref = iconv_read(reference_name(cs), text);
    for (std::size_t i = 0; ref && i < ref->size(); i++)
        if ((*ref)[i] > 0x10FFFF) ref.reset(); // forms glibc's UTF-8 takes and Unicode does not
    if (ref) {
        std::u32string read;
        for (TextChar t : out) read += t.c;
        std::u32string expect = *ref;
        bool unicode = cs == Charset::UTF8 || cs == Charset::UTF16 || cs == Charset::UTF16LE ||
                       cs == Charset::UTF16BE;
        if (unicode) {
            // glibc's UTF-16 takes the byte order mark itself; its UTF-8, UTF-16LE and
            // UTF-16BE hand it on, and the filter drops it.
            if (cs != Charset::UTF16 && !expect.empty() && expect[0] == 0xFEFF) expect.erase(0, 1);
            expect = kanjilp::nfc(expect);
        }
        if (cs == Charset::SHIFT_JIS || cs == Charset::CP932)
            for (char32_t &c : expect) c = c == 0x5C ? 0xA5 : c == 0x7E ? 0x203E : c;
        if (read != expect) fail("valid text reads otherwise than iconv reads it");
    }
    return 0;
}
