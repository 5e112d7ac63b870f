// Text in the charsets a print job arrives in, converted to the Shift_JIS (CP932) that the print
// loop reads, with glibc's iconv doing the conversion.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kanjilp {

enum class Charset { AUTO, UTF8, SHIFT_JIS, CP932, EUC_JP };

// The value of the kanjilp-charset option: "auto", "utf-8", "shift_jis", "cp932" or "euc-jp"
// (any case); nothing for another name.
std::optional<Charset> charset_named(std::string_view name);
const char *charset_name(Charset cs);

// True when the whole text is well-formed UTF-8.
bool valid_utf8(std::string_view text);

struct SJIS_TEXT {
    std::string text;             // CP932, IBM extension codes moved to their NEC forms
    std::size_t replaced = 0;     // characters printed as the geta mark
    Charset from = Charset::AUTO; // the charset the text was read as (AUTO decided)
};

constexpr unsigned short GETA = 0x81AC;

// Converts text to Shift_JIS. A byte sequence invalid in `from`, and a character CP932 cannot
// hold, become one geta mark each. AUTO reads valid UTF-8 as UTF-8, anything else as CP932. A
// byte order mark at the start of UTF-8 text is dropped.
SJIS_TEXT to_sjis(std::string_view text, Charset from);

// An IBM extension code (FAh-FCh lead byte) of CP932, the code point it stands for, and the NEC
// form that stands for the same code point. The table is generated from iconv at build time.
struct IBMFORM {
    unsigned short ibm;
    char32_t ucs;
    unsigned short nec;
};
extern const IBMFORM ibm_forms[];
extern const std::size_t ibm_forms_count;

// The NEC form of an IBM extension code, or the code itself when it has none.
unsigned short nec_form(unsigned short code);

} // namespace kanjilp
