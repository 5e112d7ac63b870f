// d_lputc's handshake, recorded at the ports: poll the status until ready, latch the data,
// strobe active, strobe released; for every byte, with no time-out. The recorder stands in for
// the machine's ports in both of their forms, with room for a whole command and without. Then
// dot16 over the machine's own ports, where a command meets the end of the printer's buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "device/printer.h"
#include "ports.h"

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

// The machine's own ports ------------------------------------------------------------------------

namespace {

using namespace kanjilp;

// Fills the printer's buffer through the ports, a byte at a time, with i & FFh.
void fill_printer(std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; i++) {
        outp(LPT_DATA, static_cast<std::uint8_t>(i));
        outp(LPT_CONTROL, STROBE_ACTIVE);
        outp(LPT_CONTROL, STROBE_RELEASE);
    }
}

// What the machine shows the printer's mechanism when it runs.
class Watcher final : public PrnHost {
  public:
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> latched; // port A at each print
    std::vector<std::uint8_t> port_c;
    std::vector<std::size_t> waiting;
    void print(std::span<const std::uint8_t> b) override {
        bytes.insert(bytes.end(), b.begin(), b.end());
        latched.push_back(ppi.a);
        port_c.push_back(ppi.c);
        waiting.push_back(prn.n);
    }
};

// A command meets the end of the buffer anywhere in it, or just fits, or has a byte to spare:
// where it does not fit, the mechanism finds the chip's latches and the count written back, and
// the rest goes on into the emptied buffer; where it fits, nothing is printed and nothing lost.
TEST(HeldPorts, CommandsAtTheEndOfTheBuffer) {
    unsigned char cols[32];
    for (int i = 0; i < 32; i++) cols[i] = static_cast<unsigned char>(0xA0 + i);
    struct Case {
        short n;
        std::size_t room;
    };
    const Case cases[] = {
        {16, 0}, {16, 1}, {16, 5}, {16, 6}, {16, 37}, {16, 38}, {16, 39},
        {8, 0},  {8, 1},  {8, 5},  {8, 6},  {8, 21},  {8, 22},  {8, 23},
    };
    for (const Case &c : cases) {
        const std::string what = std::to_string(c.n) + " columns, room " + std::to_string(c.room);
        const std::string command = (c.n == 16 ? std::string("\x1bI0016") : "\x1bI0008") +
                                    std::string(reinterpret_cast<char *>(cols), 2 * c.n);
        Watcher sink;
        ppi_reset();
        prn_attach(&sink);
        fill_printer(PRN::SIZE - c.room);
        dot16(cols, c.n);
        std::vector<std::uint8_t> want;
        for (std::size_t i = 0; i < PRN::SIZE - c.room; i++) want.push_back(i & 0xFF);
        want.insert(want.end(), command.begin(), command.end());
        if (c.room < command.size()) {
            EXPECT_EQ(sink.waiting, std::vector<std::size_t>{PRN::SIZE}) << what;
            EXPECT_EQ(sink.bytes, std::vector<std::uint8_t>(want.begin(), want.begin() + PRN::SIZE))
                << what;
            if (!sink.latched.empty()) {
                EXPECT_EQ(sink.latched[0], want[PRN::SIZE - 1]) << what;
                EXPECT_EQ(sink.port_c[0] & 0x80, 0x80) << what << ": STROBE# released";
            }
            EXPECT_EQ(prn.n, command.size() - c.room) << what;
            EXPECT_TRUE(std::equal(prn.buf, prn.buf + prn.n, want.begin() + PRN::SIZE)) << what;
        } else {
            EXPECT_TRUE(sink.bytes.empty()) << what;
            EXPECT_EQ(prn.n, PRN::SIZE - c.room + command.size()) << what;
            EXPECT_TRUE(std::equal(prn.buf, prn.buf + prn.n, want.begin())) << what;
        }
        EXPECT_EQ(ppi.a, cols[2 * c.n - 1]) << what;
        EXPECT_EQ(ppi.c & 0x80, 0x80) << what;
        EXPECT_EQ(ppi.mode, MODE_PRINTER) << what;
        EXPECT_EQ(prn.strobe, 1) << what;
        prn_attach(nullptr);
    }
}

// An earlier access that leaves the interface otherwise than a command finds it, whether the
// buffer has room for the command or not: with every port an input the printer is handed
// nothing; with STROBE# left active the command's first strobe is no falling edge, and the
// printer misses its first byte as it would on the cable (it took the latch on that edge); set
// back to the printer mode, the printer takes the cleared latch, 00h, and then the whole command.
TEST(HeldPorts, CommandsAfterAnInterfaceLeftOtherwise) {
    unsigned char cols[32];
    for (int i = 0; i < 32; i++) cols[i] = static_cast<unsigned char>(0xA0 + i);
    const std::string command = "\x1bI0016" + std::string(reinterpret_cast<char *>(cols), 32);
    struct Case {
        const char *what;
        std::vector<std::uint8_t> control; // written to 46h before the command
        std::string (*taken)(std::uint8_t latch, const std::string &command);
        std::uint8_t mode; // the interface's mode after it
    };
    const Case cases[] = {
        {"every port an input",
         {MODE_RESET},
         [](std::uint8_t, const std::string &) { return std::string(); },
         MODE_RESET},
        {"STROBE# left active",
         {STROBE_ACTIVE},
         [](std::uint8_t latch, const std::string &c) {
             return std::string(1, static_cast<char>(latch)) + c.substr(1);
         },
         MODE_PRINTER},
        {"back to the printer mode",
         {MODE_RESET, MODE_PRINTER, STROBE_RELEASE},
         [](std::uint8_t, const std::string &c) { return std::string(1, '\0') + c; },
         MODE_PRINTER},
    };
    for (const Case &c : cases)
        for (std::size_t room : {PRN::SIZE, std::size_t{5}}) {
            const std::string what = std::string(c.what) + ", room " + std::to_string(room);
            Watcher sink;
            ppi_reset();
            prn_attach(&sink);
            fill_printer(PRN::SIZE - room);
            std::vector<std::uint8_t> want;
            for (std::size_t i = 0; i < PRN::SIZE - room; i++) want.push_back(i & 0xFF);
            const std::string more = c.taken(ppi.a, command);
            want.insert(want.end(), more.begin(), more.end());
            for (std::uint8_t v : c.control) outp(LPT_CONTROL, v);
            dot16(cols, 16);
            std::vector<std::uint8_t> taken = sink.bytes;
            taken.insert(taken.end(), prn.buf, prn.buf + prn.n);
            EXPECT_EQ(taken, want) << what;
            // The mechanism runs only where the buffer overflows.
            EXPECT_EQ(sink.bytes.size(), want.size() > PRN::SIZE ? PRN::SIZE : 0) << what;
            EXPECT_EQ(ppi.mode, c.mode) << what;
            EXPECT_EQ(prn.strobe, 1) << what;
            prn_attach(nullptr);
        }
}

} // namespace
