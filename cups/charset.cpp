#include "charset.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <stdexcept>

namespace kanjilp {

namespace {

static_assert(sizeof(wchar_t) == 4, "glibc's WCHAR_T is UCS-4");

constexpr wchar_t REPLACEMENT = 0xFFFD; // no CP932 code: becomes the geta mark when encoded
constexpr wchar_t BOM = 0xFEFF;

const char *iconv_name(Charset cs) {
    switch (cs) {
    case Charset::UTF8: return "UTF-8";
    case Charset::SHIFT_JIS: return "SHIFT_JIS";
    case Charset::EUC_JP: return "EUC-JP";
    case Charset::AUTO:
    case Charset::CP932: break;
    }
    return "CP932";
}

class Iconv {
  public:
    Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
    ~Iconv() { iconv_close(cd_); }
    Iconv(const Iconv &) = delete;
    Iconv &operator=(const Iconv &) = delete;
    std::size_t operator()(char **in, std::size_t *inleft, char **out, std::size_t *outleft) {
        return iconv(cd_, in, inleft, out, outleft);
    }
    void reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

  private:
    iconv_t cd_;
};

bool in(unsigned char b, unsigned lo, unsigned hi) {
    return b >= lo && b <= hi;
}

// UTF-8: the maximal subpart of an ill-formed sequence, the lead byte and the continuation
// bytes that could still have completed it.
std::size_t utf8_bad_length(const unsigned char *p, std::size_t n) {
    unsigned lo = 0x80, hi = 0xBF, more;
    unsigned char b = p[0];
    if (in(b, 0xC2, 0xDF))
        more = 1;
    else if (in(b, 0xE0, 0xEF)) {
        more = 2;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (in(b, 0xF0, 0xF4)) {
        more = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else
        return 1;
    std::size_t len = 1;
    while (len <= more && len < n && in(p[len], lo, hi)) {
        len++;
        lo = 0x80, hi = 0xBF;
    }
    return len;
}

bool sjis_lead(unsigned char b) {
    return in(b, 0x81, 0x9F) || in(b, 0xE0, 0xFC);
}

bool sjis_trail(unsigned char b) {
    return in(b, 0x40, 0x7E) || in(b, 0x80, 0xFC);
}

// How many bytes one invalid or unmapped character takes: a well-formed pair that has no
// character is one character, a lead byte before a byte that cannot follow it is one on its own
// (so a broken pair never swallows the newline after it).
std::size_t bad_length(Charset cs, const unsigned char *p, std::size_t n) {
    switch (cs) {
    case Charset::UTF8: return utf8_bad_length(p, n);
    case Charset::EUC_JP:
        if (n >= 2 && in(p[0], 0xA1, 0xFE) && in(p[1], 0xA1, 0xFE)) return 2;
        if (n >= 2 && p[0] == 0x8E && in(p[1], 0xA1, 0xDF)) return 2;
        if (n >= 3 && p[0] == 0x8F && in(p[1], 0xA1, 0xFE) && in(p[2], 0xA1, 0xFE)) return 3;
        return 1;
    default: return n >= 2 && sjis_lead(p[0]) && sjis_trail(p[1]) ? 2 : 1;
    }
}

// Decodes to UCS-4; each invalid sequence becomes U+FFFD.
std::wstring decode(std::string_view text, Charset cs) {
    Iconv cd("WCHAR_T", iconv_name(cs));
    std::wstring out(text.size() + 1, L'\0');
    char *ip = const_cast<char *>(text.data());
    std::size_t il = text.size();
    std::size_t done = 0; // wide characters in out
    while (il > 0) {
        char *op = reinterpret_cast<char *>(out.data() + done);
        std::size_t ol = (out.size() - done) * sizeof(wchar_t);
        std::size_t r = cd(&ip, &il, &op, &ol);
        done = static_cast<std::size_t>(reinterpret_cast<wchar_t *>(op) - out.data());
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        if (errno != EILSEQ && errno != EINVAL) throw std::runtime_error(std::strerror(errno));
        // EINVAL: the input ends inside a sequence, which is one invalid character.
        std::size_t skip =
            errno == EINVAL ? il : bad_length(cs, reinterpret_cast<unsigned char *>(ip), il);
        if (done == out.size()) out.resize(out.size() * 2);
        out[done++] = REPLACEMENT;
        ip += skip;
        il -= skip;
        cd.reset();
    }
    out.resize(done);
    return out;
}

// Encodes UCS-4 to CP932; a character it cannot hold becomes the geta mark.
std::string encode(const std::wstring &text, std::size_t *replaced) {
    Iconv cd("CP932", "WCHAR_T");
    std::string out(2 * text.size() + 2, '\0');
    char *ip = reinterpret_cast<char *>(const_cast<wchar_t *>(text.data()));
    std::size_t il = text.size() * sizeof(wchar_t);
    std::size_t done = 0;
    while (il > 0) {
        char *op = out.data() + done;
        std::size_t ol = out.size() - done;
        std::size_t r = cd(&ip, &il, &op, &ol);
        done = static_cast<std::size_t>(op - out.data());
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        if (errno != EILSEQ) throw std::runtime_error(std::strerror(errno));
        if (out.size() - done < 2) out.resize(out.size() * 2);
        out[done++] = static_cast<char>(GETA >> 8);
        out[done++] = static_cast<char>(GETA & 0xFF);
        ++*replaced;
        ip += sizeof(wchar_t);
        il -= sizeof(wchar_t);
        cd.reset();
    }
    out.resize(done);
    return out;
}

} // namespace

std::optional<Charset> charset_named(std::string_view name) {
    for (Charset cs :
         {Charset::AUTO, Charset::UTF8, Charset::SHIFT_JIS, Charset::CP932, Charset::EUC_JP}) {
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
    }
    return "auto";
}

bool valid_utf8(std::string_view text) {
    Iconv cd("WCHAR_T", "UTF-8");
    char *ip = const_cast<char *>(text.data());
    std::size_t il = text.size();
    wchar_t buf[4096];
    while (il > 0) {
        char *op = reinterpret_cast<char *>(buf);
        std::size_t ol = sizeof buf;
        if (cd(&ip, &il, &op, &ol) == static_cast<std::size_t>(-1) && errno != E2BIG) return false;
    }
    return true;
}

unsigned short nec_form(unsigned short code) {
    const IBMFORM *end = ibm_forms + ibm_forms_count;
    const IBMFORM *f = std::lower_bound(
        ibm_forms, end, code, [](const IBMFORM &e, unsigned short c) { return e.ibm < c; });
    return f != end && f->ibm == code ? f->nec : code;
}

SJIS_TEXT to_sjis(std::string_view text, Charset from) {
    SJIS_TEXT r;
    r.from = from == Charset::AUTO ? (valid_utf8(text) ? Charset::UTF8 : Charset::CP932) : from;
    std::wstring wide = decode(text, r.from);
    if (r.from == Charset::UTF8 && !wide.empty() && wide[0] == BOM) wide.erase(0, 1);
    r.text = encode(wide, &r.replaced);

    // CP932's own encoder prefers the IBM codes; the font has the NEC forms.
    auto *s = reinterpret_cast<unsigned char *>(r.text.data());
    for (std::size_t i = 0, n = r.text.size(); i < n; i++) {
        if (!sjis_lead(s[i]) || i + 1 == n) continue;
        if (s[i] >= 0xFA) {
            unsigned short nec = nec_form(static_cast<unsigned short>(s[i] << 8 | s[i + 1]));
            s[i] = static_cast<unsigned char>(nec >> 8);
            s[i + 1] = static_cast<unsigned char>(nec & 0xFF);
        }
        i++;
    }
    return r;
}

} // namespace kanjilp
