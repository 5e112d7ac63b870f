// d_lputc's handshake, recorded at the ports: poll the status until ready, latch the data,
// strobe active, strobe released; for every byte, with no time-out. The recorder stands in for
// the machine's ports in both of their forms, with room for a whole command and without.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device/printer.h"

namespace rec {

struct Access {
    char op; // 'r' or 'w'
    std::uint16_t port;
    std::uint8_t value;
    bool operator==(const Access &) const = default;
};

std::vector<Access> log;
int busy_polls = 0;     // polls still to answer "not ready"
bool room = true;       // whether a run that asks for room finds it
std::vector<int> holds; // the form of each hold: 1 with room, 0 without

template <bool ROOM> struct Ports {};

template <bool ROOM> std::uint8_t inp(Ports<ROOM> &, std::uint16_t port) {
    std::uint8_t v = 0xFF;
    if (port == 0x42 && busy_polls > 0) {
        busy_polls--;
        v = 0xFB;
    }
    log.push_back({'r', port, v});
    return v;
}

template <bool ROOM> void outp(Ports<ROOM> &, std::uint16_t port, std::uint8_t value) {
    log.push_back({'w', port, value});
}

void ports_hold(Ports<false> &) {
    holds.push_back(0);
}

bool ports_hold(Ports<true> &, std::size_t) {
    if (room) holds.push_back(1);
    return room;
}

template <bool ROOM> void ports_release(const Ports<ROOM> &) {}

} // namespace rec

namespace {

using rec::Access;
using rec::log;
using rec::Ports;

std::vector<Access> handshake(std::uint8_t c, int polls) {
    std::vector<Access> want;
    for (int i = 0; i < polls; i++) want.push_back({'r', 0x42, 0xFB});
    want.push_back({'r', 0x42, 0xFF});
    want.push_back({'w', 0x40, c});
    want.push_back({'w', 0x46, 0x0E});
    want.push_back({'w', 0x46, 0x0F});
    return want;
}

std::vector<Access> handshakes(const std::string &bytes) {
    std::vector<Access> want;
    for (char c : bytes) {
        std::vector<Access> one = handshake(static_cast<std::uint8_t>(c), 0);
        want.insert(want.end(), one.begin(), one.end());
    }
    return want;
}

class PortAccess : public ::testing::Test {
  protected:
    void SetUp() override {
        log.clear();
        rec::holds.clear();
        rec::busy_polls = 0;
        rec::room = true;
    }
};

TEST_F(PortAccess, OneByte) {
    kanjilp::d_lputc<Ports>('\x1b');
    EXPECT_EQ(log, handshake(0x1B, 0));
}

TEST_F(PortAccess, WaitsAsLongAsThePrinterIsBusy) {
    for (int n : {1, 7, 100000}) {
        log.clear();
        rec::busy_polls = n;
        kanjilp::d_lputc<Ports>('\xA5');
        EXPECT_EQ(log, handshake(0xA5, n)) << n;
    }
}

TEST_F(PortAccess, StringsStopAtTheNul) {
    kanjilp::d_lputs<Ports>("");
    EXPECT_TRUE(log.empty());
    kanjilp::d_lputs<Ports>("\x1bP");
    EXPECT_EQ(log, handshakes("\x1bP"));
}

// The command head, then the columns by count: 00h, 0Dh and 1Bh go out raw. Every byte has its
// whole handshake, whether the printer had room for the command or not.
TEST_F(PortAccess, BitImageCommands) {
    unsigned char cols[32];
    for (int i = 0; i < 32; i++)
        cols[i] = static_cast<unsigned char>(i % 3 == 0 ? 0x00 : i % 3 == 1 ? 0x0D : 0x1B);
    for (bool room : {true, false})
        for (short n : {8, 16}) {
            log.clear();
            rec::holds.clear();
            rec::room = room;
            kanjilp::dot16<Ports>(cols, n);
            std::string want = n == 16 ? "\x1bI0016" : "\x1bI0008";
            want.append(reinterpret_cast<char *>(cols), 2 * static_cast<std::size_t>(n));
            EXPECT_EQ(want.size(), n == 16 ? 38u : 22u);
            EXPECT_EQ(log, handshakes(want)) << n << (room ? " with room" : " without");
            EXPECT_EQ(rec::holds, std::vector<int>{room}) << "one hold a command";
        }
}

} // namespace
