// The reset every job of the CUPS drivers begins with, through prn2png's interpreter: a job cut
// at any byte of any command the drivers send leaves the next job printing exactly as alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paper.h"
#include "reset.h"

namespace {

std::string reset() {
    auto r = kanjilp::reset_prefix();
    return std::string(reinterpret_cast<const char *>(r.data()), r.size());
}

std::vector<prn2png::Page> print(const std::string &stream) {
    std::size_t at = 0;
    prn2png::Reader in([&](std::uint8_t *dst, std::size_t len) {
        std::size_t n = std::min(len, stream.size() - at);
        stream.copy(reinterpret_cast<char *>(dst), n, at);
        at += n;
        return n;
    });
    std::vector<prn2png::Page> pages;
    prn2png::print(in, prn2png::Options{},
                   [&](const prn2png::Page &p, int) { pages.push_back(p); });
    return pages;
}

bool same(const std::vector<prn2png::Page> &a, const std::vector<prn2png::Page> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i++)
        if (a[i].bits != b[i].bits) return false;
    return true;
}

std::string ink(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; i++) s += static_cast<char>(0x5A ^ (i * 37));
    return s;
}

// The next job: the reset, then text and graphics lines of ink.
const std::string NEXT = reset() + "\x1bP\x1bT12\x1bI0016" + ink(32) +
                         "\r\n\x1b"
                         "F0100\x1bJ0003" +
                         ink(9) + "\r\n\f";

TEST(Reset, IsNulsForTheLongestImageThenEscC1) {
    std::string r = reset();
    ASSERT_EQ(r.size(), kanjilp::MAX_IMAGE_BYTES + 3);
    EXPECT_EQ(r.substr(0, kanjilp::MAX_IMAGE_BYTES), std::string(kanjilp::MAX_IMAGE_BYTES, '\0'));
    EXPECT_EQ(r.substr(kanjilp::MAX_IMAGE_BYTES), "\x1b"
                                                  "c1");
    EXPECT_EQ(kanjilp::MAX_IMAGE_COLUMNS, 2176); // the 13.6 inches the head prints
}

// A job cut inside each command the drivers send, without ink: the next job prints as alone.
TEST(Reset, AJobCutInsideAnyCommandLeavesTheNextOneExact) {
    const std::vector<prn2png::Page> alone = print(NEXT);
    ASSERT_EQ(alone.size(), 1u);
    const std::string longest = "2176";
    const std::string commands[] = {
        "\x1bP",
        "\x1bT18",
        "\x1b"
        "F2175",
        "\x1bI0016" + std::string(32, '\0'),
        "\x1bJ0024" + std::string(72, '\0'),
        "\x1bI" + longest + std::string(2 * 2176, '\0'),
        "\x1bJ" + longest + std::string(3 * 2176, '\0'),
        "\x1f\x15", // US: line feeds
        "\x1b"
        "c1",
    };
    for (const std::string &cmd : commands)
        for (std::size_t cut = 1; cut < cmd.size();
             cut += cut < 100 || cut + 100 > cmd.size() ? 1 : 61)
            EXPECT_TRUE(same(print(cmd.substr(0, cut) + NEXT), alone))
                << cmd.substr(0, 6) << " cut after " << cut << " bytes";
}

// Cut inside a glyph's columns: the columns sent print, the NULs finish the image blank, and the
// next job's bytes are its own commands again.
TEST(Reset, AJobCutInsideAnImageOfInkLeavesItsColumnsAndTheNextJob) {
    const std::string image = "\x1bP\x1bT12\x1bJ0016" + ink(48);
    for (std::size_t cut = 9; cut < image.size(); cut++) {
        std::string finished = image.substr(0, cut) + std::string(image.size() - cut, '\0');
        EXPECT_TRUE(same(print(image.substr(0, cut) + NEXT), print(finished + NEXT)))
            << "cut after " << cut << " bytes";
    }
}

// The NULs finish what is left of an image after its header up to their number, and no more.
TEST(Reset, AnImageLongerThanTheNulsIsNotFinished) {
    const std::vector<prn2png::Page> alone = print(NEXT);
    for (std::size_t columns : {std::size_t{kanjilp::MAX_IMAGE_COLUMNS},
                                kanjilp::MAX_IMAGE_BYTES / 3, kanjilp::MAX_IMAGE_BYTES / 3 + 1}) {
        std::string header = "\x1bJ" + std::to_string(columns);
        EXPECT_EQ(same(print(header + NEXT), alone), 3 * columns <= kanjilp::MAX_IMAGE_BYTES)
            << columns << " columns";
    }
}

} // namespace
