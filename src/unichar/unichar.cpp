/*
 * Looks up character properties in ICU's tables and composes text through a small buffer. feed()
 * collects code points in the State until one arrives that cannot join those waiting, then flush()
 * normalizes the buffer and empties it. finish() flushes what is left; without that call the last
 * sequence never reaches the output.
 */
#include "unichar/unichar.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace kanjilp {

bool ambiguous_width(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH) == U_EA_AMBIGUOUS;
}

int east_asian_columns(char32_t c, bool ambiguous_wide) {
    switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH)) {
    case U_EA_WIDE:
    case U_EA_FULLWIDTH: return 2;
    case U_EA_AMBIGUOUS: return ambiguous_wide ? 2 : 1;
    default: return 1;
    }
}

bool default_ignorable(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool nonspacing_mark(char32_t c) {
    // The category becomes a single mask bit, so one AND tests both kinds; a spacing mark such as
    // U+0903 (Mc) gives false.
    return U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_MN_MASK | U_GC_ME_MASK);
}

namespace {

bool scalar(char32_t c) {
    return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF);
}

bool compatibility_ideograph(char32_t c) {
    return (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

} // namespace

struct NfcStream::State {
    icu::UnicodeSet composed; // what NFC applies to: all but the ideographs above
    // Keeps a reference to composed, so it is declared after it and destroyed before it.
    std::unique_ptr<icu::FilteredNormalizer2> norm;
    icu::UnicodeString pending, normalized;
    std::size_t count = 0; // code points in pending
    char32_t first = 0;    // the first of them

    State() {
        UErrorCode err = U_ZERO_ERROR;
        const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(err);
        if (U_FAILURE(err)) throw std::runtime_error(u_errorName(err));
        composed.add(0, 0x10FFFF);
        composed.remove(0xF900, 0xFAFF);
        composed.remove(0x2F800, 0x2FA1F);
        composed.freeze();
        norm = std::make_unique<icu::FilteredNormalizer2>(*nfc, composed);
    }
};

NfcStream::NfcStream() : s_(std::make_unique<State>()) {}
NfcStream::~NfcStream() = default;

void NfcStream::feed(char32_t c, std::u32string &out) {
    // pending is UTF-16: two surrogates let in one after the other, D83D and DE00, would be read
    // back as the single U+1F600.
    if (!scalar(c)) {
        flush(out);
        out.push_back(c);
        return;
    }
    // For e, U+0301, x: the mark has no boundary before it and waits with the e; x has one, so é
    // goes out first.
    if (s_->count &&
        (s_->count == MAX_PENDING || s_->norm->hasBoundaryBefore(static_cast<UChar32>(c))))
        flush(out);
    if (!s_->count) s_->first = c;
    s_->pending.append(static_cast<UChar32>(c));
    s_->count++;
}

void NfcStream::finish(std::u32string &out) {
    flush(out);
}

void NfcStream::flush(std::u32string &out) {
    State &s = *s_;
    if (!s.count) return;
    // A code point alone is its own NFC when its quick check says yes (all of ASCII, kana, kanji).
    if (s.count == 1 && (compatibility_ideograph(s.first) ||
                         u_getIntPropertyValue(static_cast<UChar32>(s.first),
                                               UCHAR_NFC_QUICK_CHECK) == UNORM_YES)) {
        out.push_back(s.first);
    } else {
        // Lone code points come here too when NFC may change them: U+212B becomes U+00C5.
        UErrorCode err = U_ZERO_ERROR;
        s.norm->normalize(s.pending, s.normalized, err);
        // If ICU fails, the text goes out uncomposed rather than being lost.
        const icu::UnicodeString &from = U_SUCCESS(err) ? s.normalized : s.pending;
        for (int32_t i = 0; i < from.length();) {
            UChar32 c = from.char32At(i);
            out.push_back(static_cast<char32_t>(c));
            // Indexes count UTF-16 units: a code point above U+FFFF takes two.
            i += U16_LENGTH(c);
        }
    }
    s.pending.remove();
    s.count = 0;
}

std::u32string nfc(std::u32string_view text) {
    NfcStream n;
    std::u32string out;
    for (char32_t c : text) n.feed(c, out);
    n.finish(out);
    return out;
}

} // namespace kanjilp
