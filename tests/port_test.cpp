// d_lputc's handshake, recorded at the ports: poll the status until ready, latch the data,
// strobe active, strobe released; for every byte, with no time-out.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device/printer.h"

namespace {

struct Access {
    char op; // 'r' or 'w'
    std::uint16_t port;
    std::uint8_t value;
    bool operator==(const Access &) const = default;
};

std::vector<Access> log;
int busy_polls = 0; // polls still to answer "not ready"

} // namespace

namespace kanjilp {
std::uint8_t inp(std::uint16_t port) {
    std::uint8_t v = 0xFF;
    if (port == 0x42 && busy_polls > 0) {
        busy_polls--;
        v = 0xFB;
    }
    log.push_back({'r', port, v});
    return v;
}
void outp(std::uint16_t port, std::uint8_t value) {
    log.push_back({'w', port, value});
}
} // namespace kanjilp

namespace {

std::vector<Access> handshake(std::uint8_t c, int polls) {
    std::vector<Access> want;
    for (int i = 0; i < polls; i++) want.push_back({'r', 0x42, 0xFB});
    want.push_back({'r', 0x42, 0xFF});
    want.push_back({'w', 0x40, c});
    want.push_back({'w', 0x46, 0x0E});
    want.push_back({'w', 0x46, 0x0F});
    return want;
}

class Ports : public ::testing::Test {
  protected:
    void SetUp() override {
        log.clear();
        busy_polls = 0;
    }
};

TEST_F(Ports, OneByte) {
    kanjilp::d_lputc('\x1b');
    EXPECT_EQ(log, handshake(0x1B, 0));
}

TEST_F(Ports, WaitsAsLongAsThePrinterIsBusy) {
    for (int n : {1, 7, 100000}) {
        log.clear();
        busy_polls = n;
        kanjilp::d_lputc('\xA5');
        EXPECT_EQ(log, handshake(0xA5, n)) << n;
    }
}

TEST_F(Ports, StringsStopAtTheNul) {
    kanjilp::d_lputs("");
    EXPECT_TRUE(log.empty());
    kanjilp::d_lputs("\x1bP");
    std::vector<Access> want = handshake(0x1B, 0), p = handshake('P', 0);
    want.insert(want.end(), p.begin(), p.end());
    EXPECT_EQ(log, want);
}

// The command head, then the columns by count: 00h, 0Dh and 1Bh go out raw.
TEST_F(Ports, BitImageCommands) {
    unsigned char cols[32];
    for (int i = 0; i < 32; i++)
        cols[i] = static_cast<unsigned char>(i % 3 == 0 ? 0x00 : i % 3 == 1 ? 0x0D : 0x1B);
    for (short n : {8, 16}) {
        log.clear();
        kanjilp::dot16(cols, n);
        std::string want = n == 16 ? "\x1bI0016" : "\x1bI0008";
        want.append(reinterpret_cast<char *>(cols), 2 * static_cast<std::size_t>(n));
        ASSERT_EQ(log.size(), 4 * want.size()) << n;
        for (std::size_t i = 0; i < want.size(); i++)
            EXPECT_EQ(log[4 * i + 1], (Access{'w', 0x40, static_cast<std::uint8_t>(want[i])})) << i;
        EXPECT_EQ(want.size(), n == 16 ? 38u : 22u);
    }
}

} // namespace
