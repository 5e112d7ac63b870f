// The emulated machine: the 8255 and the printer behind it, the CRT BIOS font call and far
// pointers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "device/font.h"
#include "device/printer.h"
#include "ftfont.h"
#include "platform/crtbios.h"
#include "platform/pc98.h"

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

// The chip on its own, under wiring that shows what reaches its port lines.
struct TestLines {
    std::uint8_t b = 0x5A;
    std::vector<std::pair<int, int>> c_bits; // each port C bit written, and its level
    std::uint8_t in_b(const I8255 &) const { return b; }
    void out_c_bit(const I8255 &, int bit, std::uint8_t level) { c_bits.push_back({bit, level}); }
};

TEST(I8255, ResetsToAllInputs) {
    I8255 chip;
    EXPECT_EQ(chip.mode, MODE_RESET);
    EXPECT_EQ(chip.a, 0);
    EXPECT_EQ(chip.c, 0);
}

TEST(I8255, BitSetResetDecodesEveryBit) {
    I8255 chip;
    TestLines lines;
    for (int bit = 0; bit < 8; bit++) {
        lines.c_bits.clear();
        chip.write(lines, PPI_CONTROL, static_cast<std::uint8_t>(bit << 1 | 1));
        EXPECT_EQ(chip.read(lines, PPI_PORT_C), 1 << bit) << bit;
        chip.write(lines, PPI_CONTROL, static_cast<std::uint8_t>(bit << 1));
        EXPECT_EQ(chip.read(lines, PPI_PORT_C), 0) << bit;
        EXPECT_EQ(lines.c_bits, (std::vector<std::pair<int, int>>{{bit, 1}, {bit, 0}})) << bit;
    }
}

TEST(I8255, PortsAndModeSet) {
    I8255 chip;
    TestLines lines;
    chip.write(lines, PPI_PORT_A, 0x55);
    chip.write(lines, PPI_PORT_B, 0x11); // an input: the write goes nowhere
    chip.write(lines, PPI_PORT_C, 0x81);
    EXPECT_EQ(chip.read(lines, PPI_PORT_A), 0x55);
    EXPECT_EQ(chip.read(lines, PPI_PORT_B), 0x5A) << "port B reads the lines";
    EXPECT_EQ(chip.read(lines, PPI_PORT_C), 0x81);
    EXPECT_EQ(chip.read(lines, PPI_CONTROL), 0xFF) << "the control word cannot be read back";
    lines.c_bits.clear();
    chip.write(lines, PPI_CONTROL, MODE_PRINTER);
    EXPECT_EQ(chip.mode, MODE_PRINTER);
    EXPECT_EQ(chip.read(lines, PPI_PORT_A), 0);
    EXPECT_EQ(chip.read(lines, PPI_PORT_C), 0);
    EXPECT_EQ(lines.c_bits.size(), 8u) << "every port C output is driven low";
}

// The board leaves the chip as the BIOS does: printer mode, STROBE# released.
TEST_F(Ppi, PowerOnStateIsTheBios) {
    EXPECT_EQ(ppi.mode, MODE_PRINTER);
    EXPECT_EQ(inp(0x44), 0x80);
    EXPECT_EQ(inp(0x42), 0xFF) << "ready, the unwired bits high";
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

// Fills the printer's buffer through the ports, a byte at a time, with i & FFh.
void fill_printer(std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; i++) {
        outp(LPT_DATA, static_cast<std::uint8_t>(i));
        outp(LPT_CONTROL, STROBE_ACTIVE);
        outp(LPT_CONTROL, STROBE_RELEASE);
    }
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

TEST(CrtBios, FarPointersRoundTrip) {
    PTNBUF local;
    static PTNBUF global;
    std::vector<unsigned char> heap(100);
    for (void *p : {static_cast<void *>(&local), static_cast<void *>(&global),
                    static_cast<void *>(heap.data() + 77)}) {
        std::uint16_t seg = fp_seg(p), off = fp_off(p);
        EXPECT_NE(seg, 0);
        EXPECT_EQ(mk_fp(seg, off), p);
    }
    EXPECT_EQ(mk_fp(0, 0x1234), nullptr);
}

TEST(CrtBios, OtherInterruptsAndFunctionsChangeNothing) {
    PTNBUF ch;
    std::memset(&ch, 0x5A, sizeof ch);
    REGS in{0x1500, fp_seg(&ch), fp_off(&ch), 0x8041}, out{};
    EXPECT_EQ(int86(0x18, &in, &out), 0x1500);
    in.ax = 0x1400;
    EXPECT_EQ(int86(0x21, &in, &out), 0x1400);
    for (unsigned char b : ch.fontptn) EXPECT_EQ(b, 0x5A);
}

std::string pattern_of(const ft::Glyph &g) {
    std::string p;
    for (int r = 0; r < 16; r++)
        for (int x0 = 0; x0 < g.width; x0 += 8) {
            unsigned byte = 0;
            for (int x = 0; x < 8; x++) byte |= g.dot[r][x0 + x] ? 0x80u >> x : 0;
            p += static_cast<char>(byte);
        }
    return p;
}

struct FontCase {
    const char *what;
    unsigned short code;
    unsigned char header[2];
    unsigned expect; // FreeType glyph: byte for the 8x16 font, JIS code for the 16x16 one
    bool half;
};

TEST(FontService, WritesHeaderAndPattern) {
    const FontCase cases[] = {
        {"letter", 0x8041, {1, 2}, 'A', true},
        {"half-width katakana", 0x80B1, {1, 2}, 0xB1, true},
        {"kanji", 0x3021, {2, 2}, 0x3021, false},
        {"code 0 is the geta mark", 0x0000, {2, 2}, 0x222E, false},
        {"JIS code without glyph", 0x2E21, {2, 2}, 0x222E, false},
        {"outside JIS X 0208", 0x7F7F, {2, 2}, 0x222E, false},
        {"cell 20h", 0x3020, {2, 2}, 0x222E, false},
    };
    ASSERT_FALSE(ft::cell(0x2E21).glyph) << "the fixture needs a JIS code no font fills";
    for (const FontCase &c : cases) {
        PTNBUF ch;
        std::memset(&ch, 0xEE, sizeof ch);
        EXPECT_EQ(getptn(c.code, &ch), 0x1400) << c.what;
        EXPECT_EQ(ch.c[0], c.header[0]) << c.what;
        EXPECT_EQ(ch.c[1], c.header[1]) << c.what;
        auto g = c.half ? ft::ank(c.expect) : ft::kanji(c.expect);
        ASSERT_TRUE(g) << c.what;
        std::string want = pattern_of(*g);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(ch.fontptn), want.size()), want) << c.what;
        if (c.half) {
            for (int i = 16; i < 32; i++) EXPECT_EQ(ch.fontptn[i], 0xEE) << c.what << " byte " << i;
        }
    }
}

TEST(FontService, ByteWithoutGlyphIsBlank) {
    ASSERT_FALSE(ft::ank(0x00));
    PTNBUF ch;
    std::memset(&ch, 0xEE, sizeof ch);
    getptn(0x8000, &ch);
    for (int i = 0; i < 16; i++) EXPECT_EQ(ch.fontptn[i], 0) << i;
}

TEST(InProcess, CaptureMatchesTheStream) {
    Capture c = capture("A\r\n\x88\x9f\n");
    EXPECT_EQ(c.echo, "A\n\x88\x9f\n");
    EXPECT_EQ(c.paper, ft::SETUP + ft::half('A') + ft::CRLF + ft::full(0x3021) + ft::CRLF);
}

} // namespace
