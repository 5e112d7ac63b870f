// The charsets by name and the decision of a text's charset; the UTF-8 decoder against glibc's
// iconv as an independent decoder.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <iconv.h>
#include <optional>
#include <set>
#include <string>

#include "charset.h"
#include "cups_support.h"
#include "decode.h"

namespace {

using kanjilp::Charset;

using cupstest::convert;
using cupstest::iconv_all;

std::string times(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
}

TEST(Charset, OptionValues) {
    struct Case {
        const char *name;
        std::optional<Charset> cs;
    } cases[] = {
        {"auto", Charset::AUTO},
        {"utf-8", Charset::UTF8},
        {"UTF-8", Charset::UTF8},
        {"shift_jis", Charset::SHIFT_JIS},
        {"Shift_JIS", Charset::SHIFT_JIS},
        {"cp932", Charset::CP932},
        {"euc-jp", Charset::EUC_JP},
        {"EUC-JP", Charset::EUC_JP},
        {"iso-2022-jp", Charset::ISO2022JP},
        {"ISO-2022-JP", Charset::ISO2022JP},
        {"", std::nullopt},
        {"utf8", std::nullopt},
        {"latin1", Charset::LATIN1},
        // Any case, every letter.
        {"AUTO", Charset::AUTO},
        {"Latin1", Charset::LATIN1},
        {"CP1252", Charset::CP1252},
        {"cp1252", Charset::CP1252},
        {"utf-16", Charset::UTF16},
        {"UTF-16LE", Charset::UTF16LE},
        {"utf-16be", Charset::UTF16BE},
        {"latin-1", std::nullopt},
        {"utf16", std::nullopt},
        {"jis", std::nullopt},
        {"auto ", std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(kanjilp::charset_named(c.name), c.cs) << c.name;
    for (Charset cs : {Charset::AUTO, Charset::UTF8, Charset::UTF16, Charset::UTF16LE,
                       Charset::UTF16BE, Charset::SHIFT_JIS, Charset::CP932, Charset::EUC_JP,
                       Charset::ISO2022JP, Charset::LATIN1, Charset::CP1252})
        EXPECT_EQ(kanjilp::charset_named(kanjilp::charset_name(cs)), cs);
    // The message lists them all, from the same table.
    EXPECT_EQ(kanjilp::charset_names(), "auto, utf-8, utf-16, utf-16le, utf-16be, shift_jis, "
                                        "cp932, euc-jp, iso-2022-jp, latin1 or cp1252");
}

// The UTF-8 decoder against iconv, on every sequence of one to three bytes and every four-byte
// sequence of a lead byte F0h-F4h and three continuation bytes, and at every boundary around
// them: where iconv reads a character, the decoder reads the same one, except the forms above
// U+10FFFF that glibc accepts and Unicode does not; where iconv finds the bytes invalid, the
// decoder reads no character.
TEST(Charset, Utf8DecoderAgreesWithIconv) {
    iconv_t cd = iconv_open("WCHAR_T", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    auto by_iconv = [&](const unsigned char *p, std::size_t n) -> std::optional<char32_t> {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        wchar_t out[4];
        char *ip = reinterpret_cast<char *>(const_cast<unsigned char *>(p));
        char *op = reinterpret_cast<char *>(out);
        std::size_t il = n, ol = sizeof out;
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il) return {};
        if (op != reinterpret_cast<char *>(out + 1)) return {};
        return static_cast<char32_t>(out[0]);
    };
    auto by_decoder = [](const unsigned char *p, std::size_t n) -> std::optional<char32_t> {
        kanjilp::Utf8Decoder d;
        char32_t got[5];
        std::size_t count = 0;
        auto emit = [&](char32_t c) { got[count++] = c; };
        for (std::size_t i = 0; i < n; i++) d.step(p[i], emit);
        d.finish(emit);
        if (count != 1 || got[0] == kanjilp::Utf8Decoder::BAD) return {};
        return got[0];
    };
    std::size_t valid = 0, above = 0;
    auto check = [&](const unsigned char *p, std::size_t n) {
        std::optional<char32_t> want = by_iconv(p, n), got = by_decoder(p, n);
        if (want && *want > 0x10FFFF) {
            above++;
            want.reset();
        }
        if (want) valid++;
        if (want != got) {
            ADD_FAILURE() << "bytes " << std::hex << int(p[0]) << " " << (n > 1 ? int(p[1]) : -1)
                          << " " << (n > 2 ? int(p[2]) : -1) << " " << (n > 3 ? int(p[3]) : -1);
            return false;
        }
        return true;
    };
    unsigned char b[4];
    for (unsigned x = 0; x < 256; x++) {
        b[0] = static_cast<unsigned char>(x);
        if (!check(b, 1)) return;
        for (unsigned y = 0; y < 256; y++) {
            b[1] = static_cast<unsigned char>(y);
            if (!check(b, 2)) return;
            if (x < 0xE0 || x > 0xEF) continue;
            for (unsigned z = 0; z < 256; z++) {
                b[2] = static_cast<unsigned char>(z);
                if (!check(b, 3)) return;
            }
        }
    }
    for (unsigned x = 0xF0; x <= 0xF4; x++)
        for (unsigned y = 0x80; y <= 0xBF; y++)
            for (unsigned z = 0x80; z <= 0xBF; z++)
                for (unsigned w = 0x80; w <= 0xBF; w++) {
                    unsigned char q[4] = {
                        static_cast<unsigned char>(x), static_cast<unsigned char>(y),
                        static_cast<unsigned char>(z), static_cast<unsigned char>(w)};
                    if (!check(q, 4)) return;
                }
    iconv_close(cd);
    // Every scalar value but the surrogates, and the 48 * 64 * 64 forms F4h 90h-BFh ... above.
    EXPECT_EQ(valid, 0x110000u - 0x800);
    EXPECT_EQ(above, 48u * 64 * 64);
}

// Pairs in the rows CP932 leaves empty are faults of a CP932 reading; the rows around them are
// characters.
TEST(Charset, TheEmptyRowsOfCp932AreInvalidThere) {
    auto cp932_tally = [](unsigned lead) {
        kanjilp::CharsetGuess g;
        g.feed(std::string{static_cast<char>(lead), '\x40'});
        g.decide(nullptr);
        std::string e = g.evidence();
        std::size_t at = e.find("cp932 ");
        return at == std::string::npos ? e : e.substr(at, e.find(';', at) - at);
    };
    for (unsigned lead : {0x85u, 0x86u, 0xEBu, 0xECu, 0xEFu})
        EXPECT_EQ(cp932_tally(lead), "cp932 0 characters, 1 invalid, 0 rare") << std::hex << lead;
    for (unsigned lead : {0x84u, 0x87u, 0xEAu, 0xEDu, 0xEEu})
        EXPECT_EQ(cp932_tally(lead), "cp932 1 characters, 0 invalid, 0 rare") << std::hex << lead;
}

// Characters common in misread text and rare in real text: half-width kana and user-defined
// codes of CP932, half-width kana (8Eh) and JIS X 0212 (8Fh) of EUC-JP.
TEST(Charset, RareCharactersAreCountedAsRare) {
    auto tally = [](const std::string &bytes, const std::string &charset) {
        kanjilp::CharsetGuess g;
        g.feed(bytes);
        g.decide(nullptr);
        std::string e = g.evidence();
        std::size_t at = e.find(charset + " ");
        return at == std::string::npos ? e : e.substr(at, e.find(';', at) - at);
    };
    struct Case {
        std::string bytes, charset, tally;
    } cases[] = {
        {"\xB1", "cp932", "cp932 1 characters, 0 invalid, 1 rare"},
        {"\xF0\x40", "cp932", "cp932 1 characters, 0 invalid, 1 rare"},
        {"\x8A\xBF", "cp932", "cp932 1 characters, 0 invalid, 0 rare"},
        {"\x8E\xB1", "euc-jp", "euc-jp 1 characters, 0 invalid, 1 rare"},
        {"\x8F\xB0\xA1", "euc-jp", "euc-jp 1 characters, 0 invalid, 1 rare"},
        {"\xB4\xC1", "euc-jp", "euc-jp 1 characters, 0 invalid, 0 rare"},
    };
    for (const Case &c : cases) EXPECT_EQ(tally(c.bytes, c.charset), c.tally) << c.tally;
}

// uchardet's verdict on this text (found by the fuzzer) changes with the pieces it is handed in;
// the decision must not.
TEST(Charset, TheDecisionDoesNotDependOnThePieces) {
    std::string text = std::string("\xA0") + std::string(41, '\0') +
                       "\xE0\xA0\xA0\xA0\xA0\xA0Q/'\x06\xFF\xA0\xB0\xA0\xA0\xA0\xA0\xA0\xA0\xA0";
    kanjilp::CharsetGuess whole;
    whole.feed(text);
    bool weak_whole = false;
    Charset cs = whole.decide(&weak_whole);
    for (std::size_t piece = 1; piece <= 8; piece++) {
        kanjilp::CharsetGuess pieces;
        for (std::size_t at = 0; at < text.size(); at += piece) pieces.feed(text.substr(at, piece));
        bool weak = !weak_whole;
        EXPECT_EQ(pieces.decide(&weak), cs) << piece << "-byte pieces";
        EXPECT_EQ(weak, weak_whole) << piece << "-byte pieces";
        EXPECT_EQ(pieces.evidence(), whole.evidence()) << piece << "-byte pieces";
    }
    // Past uchardet's first block, too.
    std::string lengthy = times("日本語の印刷です。\n", 3000) + text;
    kanjilp::CharsetGuess all, odd;
    all.feed(lengthy);
    for (std::size_t at = 0; at < lengthy.size(); at += 4093) odd.feed(lengthy.substr(at, 4093));
    all.decide(nullptr);
    odd.decide(nullptr);
    EXPECT_EQ(odd.evidence(), all.evidence());
}

// Real texts in every charset a job comes in: what auto picks, whether it says it guessed, and
// the characters read in the charset picked, which must be the text written (with 〓 for each
// stray byte).
TEST(Charset, AutoPicksTheCharsetOfRealTexts) {
    const std::string line = "印刷の見本です。漢字、ひらがな、カタカナ、ＡＢＣと数字１２３。\n";
    const std::string prose = "昨日は東京で雨が降りましたが、今日は朝から晴れています。\n"
                              "明日の会議は午後三時からです。資料を忘れないでください。\n";
    std::string lengthy;
    for (int i = 1; i <= 300; i++) lengthy += std::to_string(i) + " " + (i % 2 ? line : prose);
    const std::string sentence = "これは日本語の文章です\n";
    const std::string windows = "①②③ ⅠⅡ ㈱ №℡ ≒≡∵ ⅰⅱ 髙﨑 德 ￢￤ 機種依存文字の例です。\n";

    std::string utf8_strays = lengthy;
    for (std::size_t at : {1000u, 9000u, 20000u}) { // at line starts, not inside characters
        std::size_t nl = utf8_strays.find('\n', at);
        utf8_strays.insert(nl + 1, "\xFF");
    }
    std::string read_strays = utf8_strays;
    for (std::size_t at; (at = read_strays.find('\xFF')) != std::string::npos;)
        read_strays.replace(at, 1, "〓");

    // The CP932 that Windows writes: the IBM codes of ⅰⅱ, 髙﨑德 and ￤; NEC's for the rest.
    std::string cp932_windows = convert("UTF-8", "CP932", windows);
    ASSERT_NE(cp932_windows.find("\xFA\x40"), std::string::npos); // ⅰ
    ASSERT_NE(cp932_windows.find("\xFB\xFC"), std::string::npos); // 髙
    ASSERT_NE(cp932_windows.find("\x87\x40"), std::string::npos); // ①

    struct Case {
        const char *what;
        std::string in;
        Charset picked;
        bool weak;
        std::string read;     // the text as it should come out, in UTF-8
        std::size_t replaced; // sequences that cannot be read
    } cases[] = {
        {"plain ascii", "Hello, world.\nprintf(\"%d\\n\", 42);\n", Charset::UTF8, false,
         "Hello, world.\nprintf(\"%d\\n\", 42);\n", 0},
        {"short utf-8", line, Charset::UTF8, false, line, 0},
        {"long utf-8", lengthy, Charset::UTF8, false, lengthy, 0},
        {"short utf-8 with a stray byte", "印刷の見本\xFFです。\n", Charset::UTF8, false,
         "印刷の見本〓です。\n", 1},
        {"long utf-8 with three stray bytes", utf8_strays, Charset::UTF8, false, read_strays, 3},
        // A Latin-1 word on top makes uchardet give up.
        {"long utf-8 after a Latin-1 word", "caf\xE9\n" + lengthy, Charset::UTF8, false,
         "caf〓\n" + lengthy, 1},
        {"shift_jis", convert("UTF-8", "SHIFT_JIS", lengthy), Charset::CP932, false, lengthy, 0},
        {"cp932 with IBM and NEC codes", cp932_windows, Charset::CP932, false, windows, 0},
        {"euc-jp", convert("UTF-8", "EUC-JP", lengthy), Charset::EUC_JP, false, lengthy, 0},
        {"short euc-jp", convert("UTF-8", "EUC-JP", line), Charset::EUC_JP, false, line, 0},
        // Read as CP932, the same bytes are half-width kana around a kanji: valid, but unlikely.
        {"one line of euc-jp, two kanji", convert("UTF-8", "EUC-JP", "日本\n"), Charset::EUC_JP,
         true, "日本\n", 0},
        // uchardet takes them for GB18030, and 16 characters no other charset reads are enough;
        // 15 of them, which CP932 reads as well, are not.
        {"sixteen kanji of euc-jp",
         convert("UTF-8", "EUC-JP", "漢字漢字漢字漢字漢字漢字漢字漢字\n"), Charset::EUC_JP, false,
         "漢字漢字漢字漢字漢字漢字漢字漢字\n", 0},
        {"fifteen kanji of euc-jp", convert("UTF-8", "EUC-JP", "漢字漢字漢字漢字漢字漢字漢字漢\n"),
         Charset::EUC_JP, true, "漢字漢字漢字漢字漢字漢字漢字漢\n", 0},
        {"iso-2022-jp", convert("UTF-8", "ISO-2022-JP", lengthy), Charset::ISO2022JP, false,
         lengthy, 0},
        // 7-bit text that switches to the half-width kana alone.
        {"iso-2022-jp of half-width kana", "\x1B(I12\x1B(B\n", Charset::ISO2022JP, false, "ｱｲ\n",
         0},
        {"utf-8 with a byte order mark", "\xEF\xBB\xBF" + line, Charset::UTF8, false, line, 0},
        {"one line of shift_jis, two kanji", convert("UTF-8", "SHIFT_JIS", "漢字\n"),
         Charset::CP932, true, "漢字\n", 0},
        // Short sentences: a few stray bytes read as UTF-8 would still be many for their length.
        {"a sentence of shift_jis", convert("UTF-8", "SHIFT_JIS", sentence), Charset::CP932, false,
         sentence, 0},
        {"a sentence of euc-jp", convert("UTF-8", "EUC-JP", sentence), Charset::EUC_JP, false,
         sentence, 0},
        // Notepad's "Unicode": UTF-16 with a byte order mark, either way round.
        {"utf-16le with a byte order mark", "\xFF\xFE" + convert("UTF-8", "UTF-16LE", lengthy),
         Charset::UTF16LE, false, lengthy, 0},
        {"utf-16be with a byte order mark", "\xFE\xFF" + convert("UTF-8", "UTF-16BE", line),
         Charset::UTF16BE, false, line, 0},
        // Valid as neither UTF-8 nor a Japanese charset: Western.
        {"latin-1", convert("UTF-8", "ISO-8859-1", "naïve résumé, Ångström, façade\n"),
         Charset::CP1252, false, "naïve résumé, Ångström, façade\n", 0},
        {"cp1252 with curly quotes", convert("UTF-8", "CP1252", "“Größe” – €5\n"), Charset::CP1252,
         false, "“Größe” – €5\n", 0},
        {"latin-1 with a C1 byte CP1252 leaves out",
         convert("UTF-8", "ISO-8859-1", "déjà vu\u0081 à la carte\n"), Charset::LATIN1, false,
         "déjà vu\u0081 à la carte\n", 0},
    };
    for (const Case &c : cases) {
        kanjilp::CharsetGuess whole;
        whole.feed(c.in);
        bool weak = !c.weak;
        EXPECT_EQ(whole.decide(&weak), c.picked) << c.what << ": " << whole.evidence();
        EXPECT_EQ(weak, c.weak) << c.what << ": " << whole.evidence();

        kanjilp::CharsetGuess bytewise; // the same decision whatever the pieces
        for (char ch : c.in) bytewise.feed(std::string_view(&ch, 1));
        bool weak2 = !c.weak;
        EXPECT_EQ(bytewise.decide(&weak2), c.picked) << c.what << ", a byte at a time";
        EXPECT_EQ(weak2, c.weak) << c.what << ", a byte at a time";

        std::vector<kanjilp::TextChar> chars = kanjilp::decode_text(c.in, c.picked);
        std::string read;
        std::size_t bad = 0;
        for (kanjilp::TextChar t : chars) {
            bad += t.c == kanjilp::NO_CHAR;
            read += t.c == kanjilp::NO_CHAR ? "〓" : cupstest::utf8(t.c);
        }
        EXPECT_EQ(read, c.read) << c.what;
        EXPECT_EQ(bad, c.replaced) << c.what;
    }
}

// UTF-8 but for a few stray bytes, at most one in five characters, is UTF-8; one in four is not.
TEST(Charset, AStrayByteInFiveCharactersIsStillUtf8) {
    struct Case {
        std::string in;
        bool utf8;
    } cases[] = {{"日本語字\xFF\n", true},
                 {"日本語\xFF\n", false},
                 {"日本語字\xFF日本語字\xFF\n", true},
                 {"日本語字\xFF日本語\xFF\n", false}};
    for (const Case &c : cases) {
        kanjilp::CharsetGuess guess;
        guess.feed(c.in);
        EXPECT_EQ(guess.decide(nullptr) == Charset::UTF8, c.utf8) << guess.evidence();
    }
}

// Western text is CP1252 unless it holds one of the five bytes CP1252 leaves undefined: then
// Latin-1, which has a character for each.
TEST(Charset, WesternTextWithAByteCp1252LacksIsLatin1) {
    for (unsigned char b : {0x81, 0x8D, 0x8F, 0x90, 0x9D, 0x80}) {
        std::string text = convert("UTF-8", "ISO-8859-1", "déjà vu à la carte\n");
        text.insert(7, 1, static_cast<char>(b));
        kanjilp::CharsetGuess guess;
        guess.feed(text);
        EXPECT_EQ(guess.decide(nullptr), b == 0x80 ? Charset::CP1252 : Charset::LATIN1)
            << std::hex << int{b} << ": " << guess.evidence();
    }
}

namespace settle {

constexpr std::size_t CHECK = kanjilp::CharsetGuess::CHECK, SURE = kanjilp::CharsetGuess::SURE;

// A block of CHECK bytes: `n` times the character (in its charset), each with the bytes after
// it, then ASCII lines to the end of the block, its last byte an LF.
std::string block(std::size_t n, const std::string &character) {
    std::string b = times(character, static_cast<int>(n));
    while (b.size() < CHECK) b += b.size() % 64 == 63 ? '\n' : 'a';
    EXPECT_EQ(b.size(), CHECK);
    return b;
}

struct Settled {
    Charset cs;
    bool weak, settled;
    std::string evidence;
    std::uint64_t looked_at;
};

Settled guessed(const std::string &text, std::size_t piece) {
    kanjilp::CharsetGuess g;
    for (std::size_t at = 0; at < text.size(); at += piece) g.feed(text.substr(at, piece));
    bool settled = g.settled(), weak = true;
    Charset cs = g.decide(&weak);
    return {cs, weak, settled, g.evidence(), g.looked_at()};
}

// A long text settles on its charset at the first LF after the first block of CHECK bytes by
// which SURE non-ASCII characters read without a fault in one charset alone, the others reading
// it with faults: the rest is not looked at, and the decision is that of the text up to there. So a
// text that turns to another charset after that is read in the first (as a whole it would have been
// read in the charset with the fewer faults). Evidence that comes later is waited for.
TEST(Charset, ALongTextSettlesOnTheBlocksThatDecideIt) {
    const std::string kanji = convert("UTF-8", "CP932", "字"),
                      euc = convert("UTF-8", "EUC-JP", "字");
    const std::string sjis_tail = convert("UTF-8", "CP932", times("漢字の印刷です。\n", 20000));
    const std::string utf8_tail = times("漢字の印刷です。\n", 20000);
    const std::string ascii = block(0, "");
    const std::string latin1 = convert("UTF-8", "ISO-8859-1", times("naïve résumé\n", 20000));
    struct Case {
        const char *what;
        std::string text;
        Charset cs;
        bool settled;
        std::size_t blocks; // the blocks it settles after, at the next LF
    } cases[] = {
        {"utf-8, enough in the first block, then cp932", block(SURE, "字") + sjis_tail,
         Charset::UTF8, true, 1},
        // Read as CP932, the UTF-8 of the first block has no fault: settled on the second.
        {"utf-8, one too few in the first block, then cp932", block(SURE - 1, "字") + sjis_tail,
         Charset::CP932, true, 2},
        {"cp932, enough in the first block, then utf-8", block(SURE, kanji) + utf8_tail,
         Charset::CP932, true, 1},
        {"euc-jp, enough in the first block, then utf-8", block(SURE, euc + "\n") + utf8_tail,
         Charset::EUC_JP, true, 1},
        {"utf-8 after three blocks of ASCII", ascii + ascii + ascii + utf8_tail, Charset::UTF8,
         true, 4},
        {"cp932 after three blocks of ASCII", ascii + ascii + ascii + sjis_tail, Charset::CP932,
         true, 4},
        {"latin-1: faults in every reading", latin1, Charset::CP1252, false, 0},
        {"ASCII", ascii + ascii, Charset::UTF8, false, 0},
        {"utf-16le with a byte order mark", "\xFF\xFE" + convert("UTF-8", "UTF-16LE", utf8_tail),
         Charset::UTF16LE, true, 1},
        // A fault in UTF-8 keeps a UTF-8 text from settling: it is read whole.
        {"utf-8 with a stray byte in its first block", block(1, "\xFF") + block(SURE, "字") + ascii,
         Charset::UTF8, false, 0},
    };
    for (const Case &c : cases) {
        Settled whole = guessed(c.text, c.text.size());
        EXPECT_EQ(whole.cs, c.cs) << c.what << ": " << whole.evidence;
        EXPECT_EQ(whole.settled, c.settled) << c.what << ": " << whole.evidence;
        // Up to the first LF that ends the blocks or comes after them.
        const std::size_t at = c.text.find('\n', c.blocks * CHECK - 1) + 1;
        const std::string first = "the first " + std::to_string(at) + " bytes decide;";
        if (c.settled) {
            EXPECT_NE(whole.evidence.find(first), std::string::npos)
                << c.what << ": " << whole.evidence;
            EXPECT_EQ(whole.looked_at, at) << c.what;
            EXPECT_FALSE(whole.weak) << c.what;
        } else {
            EXPECT_EQ(whole.evidence.find("uchardet says"), 0u) << c.what;
        }
        if (c.settled) { // the decision of the text up to there, read by a guess that never settles
            kanjilp::CharsetGuess prefix(std::string::npos);
            prefix.feed(c.text.substr(0, at));
            bool weak = true;
            EXPECT_EQ(prefix.decide(&weak), c.cs) << c.what << ": " << prefix.evidence();
            EXPECT_FALSE(weak) << c.what;
        }
        for (std::size_t piece : {4093u, 65537u}) { // where it settles does not depend on them
            Settled p = guessed(c.text, piece);
            EXPECT_EQ(p.cs, whole.cs) << c.what << ", " << piece;
            EXPECT_EQ(p.evidence, whole.evidence) << c.what << ", " << piece;
        }
    }
}

} // namespace settle

} // namespace

namespace {

// 7-bit text is ISO-2022-JP when it switches to one of its double-byte sets or the kana, JIS X
// 0212's ESC $ ( D among them; another set's escape leaves it ASCII.
TEST(Charset, TheEscapesOfIso2022JpDecideIt) {
    struct Case {
        const char *what;
        std::string in;
        Charset picked;
    } cases[] = {
        {"JIS X 0212 alone", "\x1B$(D0!\x1B(B\n", Charset::ISO2022JP},
        {"JIS X 0208-1978", "\x1B$@0!\x1B(B\n", Charset::ISO2022JP},
        {"KS C 5601's escape", "\x1B$(C0!\x1B(B\n", Charset::UTF8},
        {"ESC $ ( and no set", "\x1B$(\n", Charset::UTF8},
        {"ESC ( D is no set of it", "\x1B(D0!\x1B(B\n", Charset::UTF8},
    };
    for (const Case &c : cases) {
        kanjilp::CharsetGuess guess;
        guess.feed(c.in);
        bool weak = false;
        EXPECT_EQ(guess.decide(&weak), c.picked) << c.what << ": " << guess.evidence();
    }
}

// The UTF-8 of a code point, as iconv writes it: one to four bytes.
TEST(Charset, Utf8EncodeAgreesWithIconv) {
    for (char32_t c : {0x0U, 0x41U, 0x7FU, 0x80U, 0x7FFU, 0x800U, 0x3042U, 0xFFFFU, 0x10000U,
                       0x1F600U, 0x2A6B2U, 0x10FFFFU}) {
        char out[4];
        std::size_t n = kanjilp::utf8_encode(c, out);
        std::string utf32(4, '\0');
        for (int i = 0; i < 4; i++)
            utf32[static_cast<std::size_t>(i)] = static_cast<char>(c >> (8 * i));
        EXPECT_EQ(std::string(out, n), convert("UTF-32LE", "UTF-8", utf32))
            << std::hex << static_cast<unsigned>(c);
    }
}

} // namespace
