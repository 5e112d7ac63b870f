// UnicodeData.txt as the generators read it, from a file of a few records: the decompositions that
// are one code point, and the code points assigned, ranges included.
#include "ucd.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "process.h"

namespace {

// Records in the file's own form: code;name;category;...; the decomposition is field 5.
std::string record(const char *cp, const char *name, const char *decomposition) {
    return std::string(cp) + ";" + name + ";Lu;0;L;" + decomposition + ";;;;N;;;;;\n";
}

TEST(Ucd, SingletonsAreCanonicalDecompositionsToOneCodePoint) {
    proc::TempDir dir;
    const std::string path = dir.path("UnicodeData.txt");
    proc::write_file(
        path, record("0041", "LATIN CAPITAL LETTER A", "") +
                  record("00C5", "LATIN CAPITAL LETTER A WITH RING ABOVE", "0041 030A") +
                  record("212B", "ANGSTROM SIGN", "00C5") + record("2126", "OHM SIGN", "03A9") +
                  record("3000", "IDEOGRAPHIC SPACE", "<wide> 0020") +
                  record("F900", "CJK COMPATIBILITY IDEOGRAPH-F900", "8C48"));
    const std::map<unsigned, unsigned> want = {{0x212B, 0xC5}, {0x2126, 0x3A9}, {0xF900, 0x8C48}};
    EXPECT_EQ(kanjilp::ucd::singletons(path), want);
}

TEST(Ucd, AssignedTakesRangesWhole) {
    proc::TempDir dir;
    const std::string path = dir.path("UnicodeData.txt");
    proc::write_file(path, record("0041", "LATIN CAPITAL LETTER A", "") +
                               record("4E00", "<CJK Ideograph, First>", "") +
                               record("4E05", "<CJK Ideograph, Last>", ""));
    const std::vector<bool> a = kanjilp::ucd::assigned(path);
    ASSERT_EQ(a.size(), 0x110000u);
    for (unsigned cp : {0x41u, 0x4E00u, 0x4E03u, 0x4E05u}) EXPECT_TRUE(a[cp]) << std::hex << cp;
    for (unsigned cp : {0x40u, 0x42u, 0x4DFFu, 0x4E06u}) EXPECT_FALSE(a[cp]) << std::hex << cp;
}

} // namespace
