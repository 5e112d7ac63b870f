#include "charset.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <uchardet/uchardet.h>
#include <vector>

#include "log.h"
#include "render/render.h"

namespace kanjilp {

namespace {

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
    for (Charset cs : CHARSETS) {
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
    case Charset::UTF16: return "utf-16";
    case Charset::UTF16LE: return "utf-16le";
    case Charset::UTF16BE: return "utf-16be";
    case Charset::SHIFT_JIS: return "shift_jis";
    case Charset::CP932: return "cp932";
    case Charset::EUC_JP: return "euc-jp";
    case Charset::ISO2022JP: return "iso-2022-jp";
    case Charset::LATIN1: return "latin1";
    case Charset::CP1252: return "cp1252";
    }
    return "auto";
}

std::string charset_names() {
    std::vector<std::string> names;
    for (Charset cs : CHARSETS) names.emplace_back(charset_name(cs));
    return alternatives(names);
}

// CharsetGuess ----------------------------------------------------------------------------------

CharsetGuess::CharsetGuess(std::size_t check, std::size_t sure)
    : check_(check), sure_(std::max(sure, ENOUGH)), ud_(uchardet_new()), until_check_(check) {}

CharsetGuess::~CharsetGuess() {
    if (ud_) uchardet_delete(ud_);
}

// The guess may settle at the first LF after each check_ bytes, where no charset is inside a
// character: where depends on the text alone, not on its pieces. uchardet, whose verdict a
// settled guess does not need and which is dear on the first blocks of a text, is given the text
// only up to where the guess did not settle (or a long stretch without an LF), so that a text
// that settles at the first LF after its first block never reaches it.
void CharsetGuess::feed(std::string_view piece) {
    if (decided_ || settled_) return;
    std::size_t from = 0; // the first byte of the piece not yet held for uchardet
    for (std::size_t i = 0; i < piece.size(); i++) {
        auto b = static_cast<unsigned char>(piece[i]);
        scan(b);
        if (--until_check_ == 0) {
            until_check_ = check_;
            due_ = true;
        }
        if (b == '\n' && due_) {
            due_ = false;
            if (conclusive()) {
                settled_ = true;
                held_.clear();
                return;
            }
            hold(piece.substr(from, i + 1 - from));
            from = i + 1;
            release();
        }
    }
    hold(piece.substr(from));
    if (held_.size() >= 2 * std::min(check_, CHECK)) release(); // a long stretch without an LF
}

void CharsetGuess::hold(std::string_view part) {
    if (ud_) held_.insert(held_.end(), part.begin(), part.end());
}

void CharsetGuess::release() {
    if (ud_ && !held_.empty()) to_uchardet({held_.data(), held_.size()});
    held_.clear();
}

void CharsetGuess::scan(std::uint8_t b) {
    if (bytes_ < sizeof head_) head_[bytes_] = b;
    bytes_++;
    if (b >= 0x80) high_ = true;
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) cp1252_ok_ = false;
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
            if (in_range(lead, 0x85, 0x86) || in_range(lead, 0xEB, 0xEC) || lead == 0xEF)
                s_.invalid++; // rows CP932 leaves empty
            else if (in_range(lead, 0xF0, 0xF9))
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
    else if (in_range(b, 0xA1, 0xDF))
        s_.odd++, s_.chars++; // half-width kana
    else
        s_.invalid++;
}

void CharsetGuess::scan_euc(std::uint8_t b) {
    if (e_need_) {
        if (e_lead_ == 0x8E ? in_range(b, 0xA1, 0xDF) : euc_byte(b)) {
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

// Whether the text so far decides as settled() says. The reading that decide() makes of it
// must not depend on uchardet's verdict, which is only known at the end. It is asked after an
// LF, inside no character of any of the charsets, so decide() reads the text up to here so.
bool CharsetGuess::conclusive() const {
    if (bytes_ >= 3 &&
        ((head_[0] == 0xEF && head_[1] == 0xBB && head_[2] == 0xBF) ||
         (head_[0] == 0xFF && head_[1] == 0xFE) || (head_[0] == 0xFE && head_[1] == 0xFF)))
        return true;
    if (u_.invalid == 0 && u_.chars >= sure_) return true; // UTF-8, however uchardet reads it
    // CP932 or EUC-JP, faultless, where the other two have faults that make neither a reading
    // nor a cheaper one, whatever uchardet says.
    auto fails = [](const Tally &t) { return t.chars == 0 || t.invalid * STRAY_RATIO > t.chars; };
    auto cost = [](const Tally &t) { return t.invalid * STRAY_RATIO + t.odd; };
    auto alone = [&](const Tally &t, const Tally &a, const Tally &b) {
        return t.invalid == 0 && t.chars >= sure_ && t.odd < t.chars && fails(a) && fails(b) &&
               a.invalid > 0 && b.invalid > 0;
    };
    return (alone(s_, u_, e_) && cost(s_) < cost(u_) && cost(s_) <= cost(e_)) ||
           (alone(e_, u_, s_) && cost(e_) < cost(u_) && cost(e_) < cost(s_));
}

Charset CharsetGuess::decide(bool *weak) {
    if (!decided_) {
        decided_ = true;
        if (ud_ && !settled_) {
            release();
            if (block_len_) uchardet_handle_data(ud_, block_, block_len_);
            uchardet_data_end(ud_);
            verdict_ = uchardet_get_charset(ud_);
        }
        utf8_.finish([this](char32_t) { u_.invalid++; }); // a character the text ends inside
        if (s_lead_) s_.invalid++;
        if (e_need_) e_.invalid++;
    }
    bool unsure = false;
    Charset cs = [&] {
        if (bytes_ >= 3 && head_[0] == 0xEF && head_[1] == 0xBB && head_[2] == 0xBF)
            return Charset::UTF8;
        if (bytes_ >= 2 && head_[0] == 0xFF && head_[1] == 0xFE) return Charset::UTF16LE;
        if (bytes_ >= 2 && head_[0] == 0xFE && head_[1] == 0xFF) return Charset::UTF16BE;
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

        // Text that none of them reads, with more plain characters than faults and rarities, is
        // Western.
        auto reads = [](const Tally &t) { return t.invalid * STRAY_RATIO + t.odd < t.chars; };
        if (!reads(u_) && !reads(s_) && !reads(e_))
            return cp1252_ok_ ? Charset::CP1252 : Charset::LATIN1;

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
    std::string s = settled_ ? "the first " + std::to_string(bytes_) + " bytes decide; "
                             : "uchardet says \"" + verdict_ + "\"; ";
    if (!high_) return s + (escapes_ ? "7-bit with ISO-2022-JP escapes" : "7-bit");
    return s + tally("utf-8", u_) + "; " + tally("cp932", s_) + "; " + tally("euc-jp", e_);
}

} // namespace kanjilp
