// The emulated machine's printer interface: the 8255 at its I/O addresses and the printer behind
// it.
#include <gtest/gtest.h>

#include <vector>

#include "platform/pc98.h"
#include "ports.h"

namespace {

using namespace kanjilp;

class Recorder final : public PrnHost {
  public:
    std::vector<std::uint8_t> bytes;
    int writes = 0;
    void print(std::span<const std::uint8_t> b) override {
        bytes.insert(bytes.end(), b.begin(), b.end());
        writes++;
    }
};

class Ppi : public ::testing::Test {
  protected:
    Recorder sink;
    void SetUp() override {
        ppi_reset();
        prn_attach(&sink);
    }
    void TearDown() override { prn_attach(nullptr); }
    std::vector<std::uint8_t> taken() const { return {prn.buf, prn.buf + prn.n}; }
};

// The board leaves the chip as the BIOS does: printer mode, STROBE# released.
TEST_F(Ppi, PowerOnStateIsTheBios) {
    EXPECT_EQ(ppi.mode, MODE_PRINTER);
    EXPECT_EQ(inp(0x44), 0x80);
    EXPECT_EQ(inp(0x42), 0xFF) << "ready, the unwired bits high";
}

// A reset brings the printer's end of the cable back too: after a run that left STROBE# active
// (a job cut between its two strobe writes), the next job's first strobe is a falling edge again.
TEST_F(Ppi, ResetAfterStrobeLeftActiveTakesTheNextByte) {
    outp(0x40, 0x55);
    outp(0x46, 0x0E);  // active, and left so
    prn_attach(&sink); // that byte out of the way
    ppi_reset();
    outp(0x40, 0x1B);
    outp(0x46, 0x0E);
    outp(0x46, 0x0F);
    EXPECT_EQ(taken(), std::vector<std::uint8_t>{0x1B});
}

TEST_F(Ppi, StrobeFallingEdgeTakesTheLatchedByte) {
    outp(0x40, 0x41);
    EXPECT_EQ(inp(0x40), 0x41);
    EXPECT_TRUE(taken().empty()) << "latching alone sends nothing";
    outp(0x46, 0x0E); // port C bit 7 low
    EXPECT_EQ(taken(), std::vector<std::uint8_t>{0x41});
    outp(0x46, 0x0E); // still low: no edge
    outp(0x46, 0x0F); // rising edge: nothing taken
    EXPECT_EQ(taken().size(), 1u);
    EXPECT_EQ(inp(0x44) & 0x80, 0x80);
}

TEST_F(Ppi, PortCWriteStrobesToo) {
    outp(0x40, 0x1B);
    outp(0x44, 0x00);
    outp(0x44, 0x80);
    EXPECT_EQ(taken(), std::vector<std::uint8_t>{0x1B});
}

TEST_F(Ppi, ModeSetClearsTheOutputs) {
    outp(0x40, 0x55);
    outp(0x46, MODE_PRINTER);
    EXPECT_EQ(inp(0x40), 0);
    EXPECT_EQ(inp(0x44), 0);
    // STROBE# went low with the data lines cleared.
    EXPECT_EQ(taken(), std::vector<std::uint8_t>{0x00});
}

// The interface answers at 40h + 2n only: odd addresses and the ports around it are not its.
TEST_F(Ppi, AddressMap) {
    outp(0x40, 0x5A);
    EXPECT_EQ(ppi.a, 0x5A);
    EXPECT_EQ(inp(0x40), 0x5A);
    outp(0x41, 0x11);
    outp(0x48, 0x22);
    EXPECT_EQ(ppi.a, 0x5A);
    EXPECT_EQ(inp(0x46), 0xFF);
    outp(0x46, STROBE_ACTIVE);
    EXPECT_EQ(taken(), std::vector<std::uint8_t>{0x5A});
    EXPECT_EQ(inp(0x44) & 0x80, 0) << "STROBE# held low";
    outp(0x46, STROBE_RELEASE);
    for (std::uint16_t port : {0x3E, 0x41, 0x43, 0x47, 0x48}) EXPECT_EQ(inp(port), 0xFF) << port;
}

TEST_F(Ppi, FullBufferIsBusyOnceWhileItPrints) {
    for (std::size_t i = 0; i < PRN::SIZE; i++) {
        ASSERT_TRUE(inp(LPT_STATUS) & LPT_READY);
        outp(LPT_DATA, static_cast<std::uint8_t>(i));
        outp(LPT_CONTROL, STROBE_ACTIVE);
        outp(LPT_CONTROL, STROBE_RELEASE);
    }
    EXPECT_TRUE(sink.bytes.empty());
    EXPECT_EQ(inp(LPT_STATUS), 0xFB) << "busy while the buffer is printed";
    EXPECT_EQ(sink.writes, 1) << "one large write";
    ASSERT_EQ(sink.bytes.size(), PRN::SIZE);
    for (std::size_t i = 0; i < PRN::SIZE; i++) ASSERT_EQ(sink.bytes[i], i & 0xFF);
    EXPECT_EQ(inp(LPT_STATUS), 0xFF);
}

// The interface set to other modes by a program: ports set to input latch nothing and drive
// nothing. With A, B and C all inputs (the chip after RESET) a byte written and strobed reaches
// no printer, and the interface reads high where nothing drives it; set back to the printer
// mode, it prints again.
TEST_F(Ppi, InputPortsHandThePrinterNothing) {
    outp(LPT_CONTROL, MODE_RESET);
    outp(LPT_DATA, 0x41);
    outp(LPT_CONTROL, STROBE_ACTIVE);
    outp(LPT_CONTROL, STROBE_RELEASE);
    outp(0x44, 0x00); // port C written whole
    outp(0x44, 0x80);
    EXPECT_TRUE(taken().empty()) << "the printer was handed a byte";
    EXPECT_EQ(inp(LPT_DATA), 0xFF);
    EXPECT_EQ(inp(0x44), 0xFF);
    EXPECT_EQ(inp(LPT_STATUS), 0xFF) << "port B still reads the printer";
    EXPECT_EQ(ppi.a, 0) << "nothing latched";

    // The printer mode drives STROBE# low from its cleared latch: the printer takes 00h.
    outp(LPT_CONTROL, MODE_PRINTER);
    EXPECT_EQ(taken(), std::vector<std::uint8_t>{0x00});
    outp(LPT_CONTROL, STROBE_RELEASE);
    outp(LPT_DATA, 0x41);
    outp(LPT_CONTROL, STROBE_ACTIVE);
    outp(LPT_CONTROL, STROBE_RELEASE);
    EXPECT_EQ(taken(), (std::vector<std::uint8_t>{0x00, 0x41}));
}

// With port A an input the printer takes the floating data lines, high.
TEST_F(Ppi, PortAAsAnInputDrivesNoData) {
    outp(LPT_CONTROL, 0x92); // the printer mode with port A an input
    outp(LPT_CONTROL, STROBE_RELEASE);
    outp(LPT_DATA, 0x41);
    outp(LPT_CONTROL, STROBE_ACTIVE);
    outp(LPT_CONTROL, STROBE_RELEASE);
    EXPECT_EQ(taken(), (std::vector<std::uint8_t>{0xFF, 0xFF}))
        << "the mode set's strobe, then ours";
}

// With port C's upper half an input STROBE# is never driven, and nothing is taken.
TEST_F(Ppi, PortCUpperAsAnInputDrivesNoStrobe) {
    outp(LPT_CONTROL, 0x8A); // the printer mode with port C's upper half an input
    outp(LPT_DATA, 0x41);
    outp(LPT_CONTROL, STROBE_ACTIVE);
    outp(LPT_CONTROL, STROBE_RELEASE);
    EXPECT_EQ(inp(LPT_DATA), 0x41) << "port A latched";
    EXPECT_EQ(taken(), std::vector<std::uint8_t>{}) << "STROBE# never driven";
}

} // namespace
