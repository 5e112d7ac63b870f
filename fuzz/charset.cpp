// The charset conversion over arbitrary bytes in every charset. The first byte picks the charset
// (auto, utf-8, shift_jis, cp932, euc-jp, iso-2022-jp) and seeds the sizes of the pieces the text
// is fed in; the rest is the text. For every input:
// - the output is Shift_JIS as the print loop reads it: each lead byte before a trail byte, each
//   pair a JIS code (user-defined codes aside, which no font has), no single byte that stands for
//   nothing;
// - pieces of any size give the output, the count and the decision of the whole text;
// - each character of the input is one character of the output (a UTF-8 byte order mark at the
//   start is dropped): an invalid sequence (a maximal subpart, in UTF-8) is one, as a small
//   parser of this file counts them;
// - the count of replacements is the count of geta marks the print loop prints for characters
//   that are not 〓 themselves;
// - text that glibc's iconv converts to CP932 without a fault reads back through iconv as the
//   same characters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <optional>
#include <string>
#include <string_view>

#include "charset.h"
#include "platform/cgrom.h"
#include "render/render.h"

namespace {

using kanjilp::Charset;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "charset: %s\n", what);
    std::abort();
}

bool in(unsigned b, unsigned lo, unsigned hi) {
    return b >= lo && b <= hi;
}

// Characters of a text, the invalid ones included, and how many of them are 〓; nothing for
// ISO-2022-JP, whose sets this parser does not follow.
struct Count {
    std::size_t chars = 0, geta = 0;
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
        if (in(b, 0xC2, 0xDF)) len = 2;
        if (in(b, 0xE0, 0xEF)) len = 3, lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
        if (in(b, 0xF0, 0xF4)) len = 4, lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
        std::size_t k = 1;
        while (k < len && i + k < s.size() &&
               in(static_cast<unsigned char>(s[i + k]), k == 1 ? lo : 0x80, k == 1 ? hi : 0xBF))
            k++;
        if (s.substr(i, k) == "〓") n.geta++;
        n.chars++;
        i += k;
    }
    return n;
}

Count count_sjis(std::string_view s) {
    Count n;
    for (std::size_t i = 0; i < s.size(); i++, n.chars++) {
        auto b = static_cast<unsigned char>(s[i]);
        if (!(in(b, 0x81, 0x9F) || in(b, 0xE0, 0xFC)) || i + 1 == s.size()) continue;
        auto t = static_cast<unsigned char>(s[i + 1]);
        if (in(t, 0x40, 0x7E) || in(t, 0x80, 0xFC)) {
            if (b == 0x81 && t == 0xAC) n.geta++;
            i++;
        }
    }
    return n;
}

Count count_euc(std::string_view s) {
    Count n;
    auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    for (std::size_t i = 0; i < s.size(); n.chars++) {
        unsigned b = at(i);
        if (in(b, 0xA1, 0xFE) && in(at(i + 1), 0xA1, 0xFE)) {
            if (b == 0xA2 && at(i + 1) == 0xAE) n.geta++;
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

// The output, read as the print loop reads it: its characters and the geta marks it prints.
Count read_output(std::string_view s) {
    static std::uint8_t geta[34];
    static bool once = (kanjilp::cg_read(kanjilp::CG_GETA, geta), true);
    (void)once;
    Count n;
    for (std::size_t i = 0; i < s.size(); i++, n.chars++) {
        auto b = static_cast<unsigned char>(s[i]);
        if (!kanjilp::iskanji(b)) {
            if (b == 0x80 || b == 0xA0 || b >= 0xFD) fail("a single byte that stands for nothing");
            continue;
        }
        if (i + 1 == s.size()) fail("a lead byte at the end");
        auto t = static_cast<unsigned char>(s[++i]);
        if (!(in(t, 0x40, 0x7E) || in(t, 0x80, 0xFC))) fail("a lead byte before no trail byte");
        unsigned short jis = kanjilp::jmstojis(static_cast<unsigned short>(b << 8 | t));
        if (!jis && !in(b, 0xF0, 0xF9)) fail("a pair the print loop reads as no character");
        std::uint8_t glyph[34];
        kanjilp::cg_read(jis, glyph);
        if (std::memcmp(glyph + 2, geta + 2, 32) == 0) n.geta++;
    }
    return n;
}

// iconv over the whole text; nothing on any fault.
std::optional<std::string> iconv_all(const char *from, const char *to, std::string_view text) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) fail("iconv cannot convert");
    std::string out(text.size() * 4 + 16, '\0');
    char *ip = const_cast<char *>(text.data()), *op = out.data();
    std::size_t il = text.size(), ol = out.size();
    std::size_t r = iconv(cd, &ip, &il, &op, &ol);
    if (r != static_cast<std::size_t>(-1)) r = iconv(cd, nullptr, nullptr, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) return std::nullopt;
    out.resize(out.size() - ol);
    return out;
}

const char *reference_name(Charset cs) {
    switch (cs) {
    case Charset::SHIFT_JIS: return "SHIFT_JIS";
    case Charset::CP932: return "CP932";
    case Charset::EUC_JP: return "EUC-JP";
    case Charset::ISO2022JP: return "ISO-2022-JP-2";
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
    static constexpr Charset charsets[] = {Charset::AUTO,  Charset::UTF8,   Charset::SHIFT_JIS,
                                           Charset::CP932, Charset::EUC_JP, Charset::ISO2022JP};
    Charset cs = charsets[data[0] % 6];
    std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::uint32_t seed = 0x9801u * (data[0] / 6 + 1u);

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
    }

    kanjilp::SjisConverter whole(cs), pieces(cs);
    if (whole.error()) fail(whole.error()->c_str());
    std::string out, out_pieces;
    whole.feed(text, out);
    whole.finish(out);
    Sizes sizes(seed);
    for (std::string_view rest = text; !rest.empty();) {
        std::size_t k = std::min(sizes.next(), rest.size());
        pieces.feed(rest.substr(0, k), out_pieces);
        rest.remove_prefix(k);
    }
    pieces.finish(out_pieces);
    if (out_pieces != out || pieces.replaced() != whole.replaced())
        fail("pieces convert otherwise than the whole");

    Count got = read_output(out);
    std::optional<Count> want;
    switch (cs) {
    case Charset::UTF8: want = count_utf8(text); break;
    case Charset::SHIFT_JIS:
    case Charset::CP932: want = count_sjis(text); break;
    case Charset::EUC_JP: want = count_euc(text); break;
    default: break;
    }
    if (want) {
        if (got.chars != want->chars) fail("characters in and out differ");
        if (whole.replaced() + want->geta != got.geta)
            fail("the count is not the geta marks printed for other characters");
    }
    if (whole.replaced() > got.chars) fail("more replacements than characters");

    // Valid text Shift_JIS holds: the same characters as iconv reads them, tag characters aside
    // (glibc drops them; they print as geta).
    if (std::optional<std::string> ref = iconv_all(reference_name(cs), "CP932", text)) {
        std::optional<std::string> ucs = iconv_all(reference_name(cs), "UTF-32LE", text);
        bool tags = false;
        for (std::size_t i = 0; ucs && i + 4 <= ucs->size(); i += 4) {
            std::uint32_t c;
            std::memcpy(&c, ucs->data() + i, 4);
            tags |= c >= 0xE0000 && c <= 0xE007F;
        }
        if (!tags && iconv_all("CP932", "UTF-32LE", out) != iconv_all("CP932", "UTF-32LE", *ref))
            fail("valid text reads back otherwise than iconv reads it");
    }
    return 0;
}
