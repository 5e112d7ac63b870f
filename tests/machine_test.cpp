// The emulated machine: the 8255 and the printer behind it, the CRT BIOS font call and far
// pointers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "device/font.h"
#include "device/printer.h"
#include "ftfont.h"
#include "platform/pc98.h"

namespace {

using namespace kanjilp;

// Joins everything the printer hands over and counts the calls, so a test can tell one large write
// from many small ones.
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
    // The chip and the printer are globals that outlive a test. After these two calls prn.buf must
    // be empty, since the tests compare its whole contents.
    void SetUp() override {
        ppi_reset();
        prn_attach(&sink);
    }
    // The printer was given the address of a fixture member, so it is detached before the fixture
    // is destroyed.
    void TearDown() override { prn_attach(nullptr); }
    // Bytes strobed in and still waiting in the buffer, not those already printed.
    std::vector<std::uint8_t> taken() const { return {prn.buf, prn.buf + prn.n}; }
};

TEST_F(Ppi, StrobeFallingEdgeTakesTheLatchedByte) {
    ppi.write(PPI_PORT_A, 0x41);
    EXPECT_EQ(ppi.read(PPI_PORT_A), 0x41);
    EXPECT_TRUE(taken().empty()) << "latching alone sends nothing";
    ppi.write(PPI_CONTROL, 0x0E); // port C bit 7 low
    EXPECT_EQ(taken(), std::vector<std::uint8_t>{0x41});
    ppi.write(PPI_CONTROL, 0x0E); // still low: no edge
    ppi.write(PPI_CONTROL, 0x0F); // rising edge: nothing taken
    EXPECT_EQ(taken().size(), 1u);
    EXPECT_EQ(ppi.read(PPI_PORT_C) & 0x80, 0x80);
}

TEST_F(Ppi, BitSetResetDecodesEveryBit) {
    for (int bit = 0; bit < 8; bit++) {
        // Bits 3 to 1 of the control byte pick the port C bit and bit 0 is its new value. Bit 7
        // gives 0Fh to set and 0Eh to clear, the two strobe commands.
        ppi.write(PPI_CONTROL, static_cast<std::uint8_t>(bit << 1 | 1));
        EXPECT_TRUE(ppi.read(PPI_PORT_C) & (1 << bit)) << bit;
        ppi.write(PPI_CONTROL, static_cast<std::uint8_t>(bit << 1));
        EXPECT_FALSE(ppi.read(PPI_PORT_C) & (1 << bit)) << bit;
    }
}

TEST_F(Ppi, PortCWriteStrobesToo) {
    ppi.write(PPI_PORT_A, 0x1B);
    // 00h makes a falling edge only if bit 7 was high before, so this relies on the reset leaving
    // STROBE# released.
    ppi.write(PPI_PORT_C, 0x00);
    ppi.write(PPI_PORT_C, 0x80);
    EXPECT_EQ(taken(), std::vector<std::uint8_t>{0x1B});
}

TEST_F(Ppi, ModeSetClearsTheOutputs) {
    // 55h is latched first so that the byte taken shows the order: 00h means port A was cleared
    // before the edge took it.
    ppi.write(PPI_PORT_A, 0x55);
    ppi.write(PPI_CONTROL, MODE_PRINTER);
    EXPECT_EQ(ppi.read(PPI_PORT_A), 0);
    EXPECT_EQ(ppi.read(PPI_PORT_C), 0);
    // STROBE# went low with the data lines cleared.
    EXPECT_EQ(taken(), std::vector<std::uint8_t>{0x00});
}

TEST_F(Ppi, UnwiredInputsFloatHigh) {
    EXPECT_EQ(ppi.read(PPI_PORT_B), 0xFF);
    EXPECT_EQ(ppi.read(PPI_CONTROL), 0xFF);
}

// The interface answers at 40h + 2n only: odd addresses and the ports around it are not its.
TEST_F(Ppi, AddressMap) {
    // With n from 0 to 3, port A is at 40h, B at 42h, C at 44h and control at 46h.
    outp(0x40, 0x5A);
    EXPECT_EQ(ppi.a, 0x5A);
    EXPECT_EQ(inp(0x40), 0x5A);
    outp(0x41, 0x11);
    outp(0x48, 0x22);
    EXPECT_EQ(ppi.a, 0x5A);
    EXPECT_EQ(inp(0x42), ppi.read(PPI_PORT_B));
    outp(0x46, STROBE_ACTIVE);
    EXPECT_EQ(taken(), std::vector<std::uint8_t>{0x5A});
    EXPECT_EQ(inp(0x44) & 0x80, 0) << "STROBE# held low";
    outp(0x46, STROBE_RELEASE);
    for (std::uint16_t port : {0x3E, 0x41, 0x43, 0x47, 0x48}) EXPECT_EQ(inp(port), 0xFF) << port;
}

TEST_F(Ppi, FullBufferIsBusyOnceWhileItPrints) {
    for (std::size_t i = 0; i < PRN::SIZE; i++) {
        // The status is polled before each byte, as d_lputc does; it must stay ready down to the
        // last free place.
        ASSERT_TRUE(ppi.read(PPI_PORT_B) & LPT_READY);
        ppi.write(PPI_PORT_A, static_cast<std::uint8_t>(i));
        ppi.write(PPI_CONTROL, 0x0E);
        ppi.write(PPI_CONTROL, 0x0F);
    }
    EXPECT_TRUE(sink.bytes.empty());
    // Reading the status has a side effect, so the order of these checks matters. Filling the last
    // place prints nothing; this read finds the buffer full, answers FBh and prints it all, and
    // the next read is ready again.
    EXPECT_EQ(ppi.read(PPI_PORT_B), 0xFB) << "busy while the buffer is printed";
    EXPECT_EQ(sink.writes, 1) << "one large write";
    ASSERT_EQ(sink.bytes.size(), PRN::SIZE);
    for (std::size_t i = 0; i < PRN::SIZE; i++) ASSERT_EQ(sink.bytes[i], i & 0xFF);
    EXPECT_EQ(ppi.read(PPI_PORT_B), 0xFF);
}

// What the machine shows the printer's mechanism when it runs.
class Watcher final : public PrnHost {
  public:
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> latched; // port A at each print
    std::vector<std::uint8_t> port_c;
    // The count as print() sees it: still PRN::SIZE, so the buffer is emptied only after print()
    // returns.
    std::vector<std::size_t> waiting;
    void print(std::span<const std::uint8_t> b) override {
        bytes.insert(bytes.end(), b.begin(), b.end());
        latched.push_back(ppi.a);
        port_c.push_back(ppi.read(PPI_PORT_C));
        waiting.push_back(prn.n);
    }
};

// A command sent with the ports held meets a full buffer anywhere in it: the mechanism finds the
// chip's latches and the count written back, and the rest goes on into the emptied buffer.
TEST(HeldPorts, WriteBackWhereThePrinterRunsAndAtTheEnd) {
    unsigned char cols[32];
    for (int i = 0; i < 32; i++) cols[i] = static_cast<unsigned char>(0xA0 + i);
    const std::string head = "\x1bI0016";
    std::string command = head + std::string(reinterpret_cast<char *>(cols), 32);
    // The command is 6 head bytes and 32 column bytes, 38 in all. The rooms put the full buffer
    // before it, after its first byte, inside the head, between head and columns, and before the
    // last column byte; 38 fits exactly and 39 leaves one place free.
    for (std::size_t room : {0u, 1u, 5u, 6u, 37u, 38u, 39u}) {
        Watcher sink;
        ppi_reset();
        prn_attach(&sink);
        for (std::size_t i = 0; i < PRN::SIZE - room; i++) {
            ppi.write(PPI_PORT_A, static_cast<std::uint8_t>(i));
            ppi.write(PPI_CONTROL, STROBE_ACTIVE);
            ppi.write(PPI_CONTROL, STROBE_RELEASE);
        }
        dot16(cols, 16);
        std::vector<std::uint8_t> want;
        for (std::size_t i = 0; i < PRN::SIZE - room; i++) want.push_back(i & 0xFF);
        want.insert(want.end(), command.begin(), command.end());
        // With room 5 the printer runs once, after 5 command bytes, and the other 33 are left in
        // prn.buf. With room 38 the buffer ends full but unprinted, because printing waits until
        // another byte needs a place.
        if (room < command.size()) {
            ASSERT_EQ(sink.waiting, std::vector<std::size_t>{PRN::SIZE}) << room;
            EXPECT_EQ(sink.bytes, std::vector<std::uint8_t>(want.begin(), want.begin() + PRN::SIZE))
                << room;
            // The byte before the cut: the last filler byte for room 0, otherwise the command byte
            // at room - 1.
            EXPECT_EQ(sink.latched[0], want[PRN::SIZE - 1]) << room;
            EXPECT_EQ(sink.port_c[0] & 0x80, 0x80) << room << ": STROBE# released";
            EXPECT_EQ(prn.n, command.size() - room) << room;
            EXPECT_TRUE(std::equal(prn.buf, prn.buf + prn.n, want.begin() + PRN::SIZE)) << room;
        } else {
            EXPECT_TRUE(sink.bytes.empty()) << room;
            EXPECT_EQ(prn.n, PRN::SIZE - room + command.size()) << room;
            EXPECT_TRUE(std::equal(prn.buf, prn.buf + prn.n, want.begin())) << room;
        }
        // The chip must end as if every byte had gone through the ports: last column in port A,
        // strobe released.
        EXPECT_EQ(ppi.a, cols[31]) << room;
        EXPECT_EQ(ppi.read(PPI_PORT_C) & 0x80, 0x80) << room;
        EXPECT_EQ(ppi.mode, MODE_PRINTER) << room;
        prn_attach(nullptr);
    }
}

TEST(CrtBios, FarPointersRoundTrip) {
    PTNBUF local;
    static PTNBUF global;
    std::vector<unsigned char> heap(100);
    // Stack, static and heap memory can lie far apart on the host; the last pointer is also
    // unaligned.
    for (void *p : {static_cast<void *>(&local), static_cast<void *>(&global),
                    static_cast<void *>(heap.data() + 77)}) {
        std::uint16_t seg = fp_seg(p), off = fp_off(p);
        EXPECT_NE(seg, 0);
        EXPECT_EQ(mk_fp(seg, off), p);
    }
    // Segment 0 stands for the null pointer whatever the offset, which is why fp_seg must not give
    // 0 above.
    EXPECT_EQ(mk_fp(0, 0x1234), nullptr);
}

TEST(CrtBios, OtherInterruptsAndFunctionsChangeNothing) {
    PTNBUF ch;
    std::memset(&ch, 0x5A, sizeof ch);
    // A font request that is wrong in one point at a time: first function 15h at interrupt 18h,
    // then function 14h at interrupt 21h. Both calls must return ax as it was passed.
    REGS in{0x1500, fp_seg(&ch), fp_off(&ch), 0x8041}, out{};
    EXPECT_EQ(int86(0x18, &in, &out), 0x1500);
    in.ax = 0x1400;
    EXPECT_EQ(int86(0x21, &in, &out), 0x1400);
    for (unsigned char b : ch.fontptn) EXPECT_EQ(b, 0x5A);
}

// Packs a glyph row by row, eight dots to a byte with the leftmost in 80h, so dots 0 and 7 give
// 81h. A width of 8 makes 16 bytes, a width of 16 makes 32.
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
    // For 80xxh the low byte is the character, so 8041h is 'A'. The other codes are JIS codes, and
    // those without a glyph get the geta mark 222Eh.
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
        // The EEh fill makes bytes the call did not write stand out from blank dots.
        std::memset(&ch, 0xEE, sizeof ch);
        EXPECT_EQ(getptn(c.code, &ch), 0x1400) << c.what;
        EXPECT_EQ(ch.c[0], c.header[0]) << c.what;
        EXPECT_EQ(ch.c[1], c.header[1]) << c.what;
        auto g = c.half ? ft::ank(c.expect) : ft::kanji(c.expect);
        ASSERT_TRUE(g) << c.what;
        std::string want = pattern_of(*g);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(ch.fontptn), want.size()), want) << c.what;
        if (c.half) {
            // A half-width pattern fills 16 of the 32 bytes; the rest must stay untouched.
            for (int i = 16; i < 32; i++) EXPECT_EQ(ch.fontptn[i], 0xEE) << c.what << " byte " << i;
        }
    }
}

TEST(FontService, ByteWithoutGlyphIsBlank) {
    ASSERT_FALSE(ft::ank(0x00));
    PTNBUF ch;
    std::memset(&ch, 0xEE, sizeof ch);
    // A half-width code without glyph gets 16 zero bytes, not the geta mark that double-byte codes
    // fall back to.
    getptn(0x8000, &ch);
    for (int i = 0; i < 16; i++) EXPECT_EQ(ch.fontptn[i], 0) << i;
}

TEST(InProcess, CaptureMatchesTheStream) {
    Capture c = capture("A\r\n\x88\x9f\n");
    EXPECT_EQ(c.echo, "A\n\x88\x9f\n");
    EXPECT_EQ(c.paper, ft::SETUP + ft::half('A') + ft::CRLF + ft::full(0x3021) + ft::CRLF);
}

} // namespace
