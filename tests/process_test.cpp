// Whole-process tests of the kanjilp binary: what reaches standard output, the printer device
// and standard error, and the exit status.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ftfont.h"
#include "process.h"

namespace {

using ft::CRLF;
using ft::full;
using ft::half;
using ft::SETUP;

std::string halves(std::string_view s) {
    std::string out;
    for (unsigned char b : s) out += half(b);
    return out;
}

std::string rep(char c, std::size_t n) {
    return std::string(n, c);
}

struct StreamCase {
    const char *name;
    std::string input;
    std::string echo;
    std::string paper;
};

void PrintTo(const StreamCase &c, std::ostream *os) {
    *os << c.name;
}

class Stream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Stream, EchoPaperAndStatus) {
    const StreamCase &c = GetParam();
    proc::TempDir dir;
    std::string prn = dir.path("out.prn");
    proc::Result r = proc::run(c.input, prn);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.echo);
    EXPECT_EQ(proc::read_file(prn), c.paper);
}

const std::string line300 = rep('x', 300) + "\n";

INSTANTIATE_TEST_SUITE_P(
    PrintLoop, Stream,
    ::testing::Values(
        // Only the set-up sequence, nothing on standard output.
        StreamCase{"Empty", "", "", SETUP},
        // A newline alone: no glyph, still CR LF.
        StreamCase{"EmptyLine", "\n", "\n", SETUP + CRLF},
        StreamCase{"TwoLetters", "AB\n", "AB\n", SETUP + half('A') + half('B') + CRLF},
        // CR never reaches the line: not echoed, not printed.
        StreamCase{"CrLf", "A\r\nB\r\n", "A\nB\n", SETUP + half('A') + CRLF + half('B') + CRLF},
        // 1Ah ends the input; nothing behind it is read.
        StreamCase{"EndOfFileByte",
                   "A\x1a"
                   "B\n",
                   "A", SETUP + half('A') + CRLF},
        // 255 bytes make a line, all of them printed; the rest is the next line.
        StreamCase{"LongLine", line300, line300,
                   SETUP + halves(rep('x', 255)) + CRLF + halves(rep('x', 45)) + CRLF},
        // The last character of a last line without newline reaches the paper.
        StreamCase{"NoFinalNewline", "A\nBC", "A\nBC",
                   SETUP + half('A') + CRLF + halves("BC") + CRLF},
        // A NUL is a character like any other: echoed and printed with what follows it.
        StreamCase{"NulInLine", std::string("A\0B\n", 4), std::string("A\0B\n", 4),
                   SETUP + half('A') + half(0) + half('B') + CRLF},
        // Control bytes print as their glyphs; no tab expansion.
        StreamCase{"ControlBytes", "\t\x1b\x0c\n", "\t\x1b\x0c\n",
                   SETUP + half('\t') + half(0x1b) + half(0x0c) + CRLF},
        // Single-byte characters above 7Fh that are no lead bytes.
        StreamCase{"HighSingleBytes", "\x80\xa0\xb1\xdf\xfd\xff\n", "\x80\xa0\xb1\xdf\xfd\xff\n",
                   SETUP + halves("\x80\xa0\xb1\xdf\xfd\xff") + CRLF},

        // A, the pair 88h 9Fh (JIS 3021h), newline.
        StreamCase{"RoadOfOneLine", "A\x88\x9f\n", "A\x88\x9f\n",
                   SETUP + half('A') + full(0x3021) + CRLF},
        StreamCase{"OnlyDoubleByte", "\x82\xa0\x8a\xbf\n", "\x82\xa0\x8a\xbf\n",
                   SETUP + full(0x2422) + full(0x3441) + CRLF},
        // A lead byte pairs with the newline: an invalid pair, and the line ends there.
        StreamCase{"LeadBeforeNewline", "A\x88\nB\n", "A\x88\nB\n",
                   SETUP + half('A') + full(0) + CRLF + half('B') + CRLF},
        // F0h-FCh are lead bytes that never convert.
        StreamCase{"UserDefinedLeads", "\xf0\x40\xfc\xfc\n", "\xf0\x40\xfc\xfc\n",
                   SETUP + full(0) + full(0) + CRLF},
        // Second bytes outside 40h-FCh, and 7Fh: both bytes consumed, one invalid glyph each.
        StreamCase{"BadSecondBytes", "\x88\x30\x88\x7f\x88\xfd\x88\xff\n",
                   "\x88\x30\x88\x7f\x88\xfd\x88\xff\n",
                   SETUP + full(0) + full(0) + full(0) + full(0) + CRLF},
        StreamCase{"Mixed",
                   "A\x82\xa0\xb1"
                   "B\x81\x40\n",
                   "A\x82\xa0\xb1"
                   "B\x81\x40\n",
                   SETUP + half('A') + full(0x2422) + half(0xb1) + half('B') + full(0x2121) + CRLF},
        // The 255-byte cut falls inside a pair: the pair prints whole at the start of the next
        // line.
        StreamCase{"PairCutByLineLimit", rep('a', 254) + "\x88\x9f\n", rep('a', 254) + "\x88\x9f\n",
                   SETUP + halves(rep('a', 254)) + CRLF + full(0x3021) + CRLF},
        // The cut falls behind a whole pair: nothing is carried.
        StreamCase{"PairBeforeLineLimit", rep('a', 253) + "\x88\x9f\n",
                   rep('a', 253) + "\x88\x9f\n",
                   SETUP + halves(rep('a', 253)) + full(0x3021) + CRLF + CRLF},
        // A carried lead byte pairs with the newline that starts the next line.
        StreamCase{"CutLeadThenNewline", rep('a', 254) + "\x88\n", rep('a', 254) + "\x88\n",
                   SETUP + halves(rep('a', 254)) + CRLF + full(0) + CRLF},
        // A lead byte that is the last byte of the input prints as an invalid pair.
        StreamCase{"LeadAtEndOfInput", "A\x88", "A\x88", SETUP + half('A') + full(0) + CRLF},
        StreamCase{"CutLeadAtEndOfInput", rep('a', 254) + "\x88", rep('a', 254) + "\x88",
                   SETUP + halves(rep('a', 254)) + full(0) + CRLF},
        // CRs and 1Ah behind a cut lead byte: no more text, so the lead prints on its own line.
        StreamCase{"CutLeadBeforeCrAndEof",
                   rep('a', 254) + "\x88\r\r\x1a"
                                   "b",
                   rep('a', 254) + "\x88", SETUP + halves(rep('a', 254)) + full(0) + CRLF}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// Text across many read chunks, with CR LF line ends.
TEST(Process, LargeInputAcrossReadChunks) {
    std::string input, echo, paper = SETUP;
    for (int i = 0; i < 3000; i++) {
        std::string line = "line " + std::to_string(i) + " \x88\x9f\xb1 " + rep('z', i % 90);
        input += line + "\r\n";
        echo += line + "\n";
        paper += halves("line " + std::to_string(i) + " ") + full(0x3021) + half(0xb1) + half(' ') +
                 halves(rep('z', i % 90)) + CRLF;
    }
    proc::TempDir dir;
    proc::Result r = proc::run(input, dir.path("big.prn"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, echo);
    EXPECT_EQ(proc::read_file(dir.path("big.prn")), paper);
}

TEST(Process, RegularFilePrinterIsTruncated) {
    proc::TempDir dir;
    std::string prn = dir.path("old.prn");
    {
        std::ofstream f(prn);
        f << std::string(10000, '#');
    }
    proc::Result r = proc::run("A\n", prn);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(proc::read_file(prn), SETUP + half('A') + CRLF);
}

TEST(Process, ArgumentsAreIgnored) {
    proc::TempDir dir;
    std::string prn = dir.path("a.prn");
    std::string cmd =
        "printf 'A\\n' | KANJILP_PRINTER=" + prn + " " KANJILP_BIN " --help -x > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(proc::read_file(prn), SETUP + half('A') + CRLF);
}

// Host faults --------------------------------------------------------------------------------

TEST(HostFault, PrinterCannotBeOpened) {
    proc::Result r = proc::run("A\n", "/nonexistent/kanjilp/lp0");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err,
              "kanjilp: cannot open printer /nonexistent/kanjilp/lp0: No such file or directory\n");
    EXPECT_EQ(r.out, "");
}

TEST(HostFault, MissingDeviceNodeIsNotCreated) {
    std::string node = "/dev/kanjilp-test-no-such-printer";
    proc::Result r = proc::run("A\n", node);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "kanjilp: cannot open printer " + node + ": No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(node));
}

TEST(HostFault, DefaultDeviceIsUsbLp0) {
    if (std::filesystem::exists("/dev/usb/lp0")) GTEST_SKIP() << "a printer is attached";
    proc::Result r = proc::run("A\n", "");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "kanjilp: cannot open printer /dev/usb/lp0: No such file or directory\n");
}

TEST(HostFault, PrinterDeviceFull) {
    proc::Result r = proc::run("AB\nCD\n", "/dev/full");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "kanjilp: cannot write to printer /dev/full: No space left on device\n");
    // The echo is written before the printer is.
    EXPECT_EQ(r.out, "AB\nCD\n");
}

TEST(HostFault, StandardOutputFull) {
    proc::TempDir dir;
    std::string prn = dir.path("out.prn");
    proc::Options o;
    o.stdout_path = "/dev/full";
    proc::Result r = proc::run("AB\nCD\n", prn, o);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "kanjilp: standard output: No space left on device\n");
    // No line was echoed, so none of them reaches the paper.
    EXPECT_EQ(proc::read_file(prn), SETUP);
}

TEST(HostFault, StandardOutputReaderGone) {
    proc::TempDir dir;
    std::string prn = dir.path("out.prn");
    proc::Options o;
    o.close_stdout = true;
    proc::Result r = proc::run("AB\n", prn, o);
    EXPECT_EQ(r.status, 1); // reported, not killed by SIGPIPE
    EXPECT_EQ(r.err, "kanjilp: standard output: Broken pipe\n");
}

TEST(HostFault, InputIsADirectory) {
    proc::TempDir dir;
    std::string prn = dir.path("out.prn");
    proc::Options o;
    o.stdin_path = dir.path("");
    proc::Result r = proc::run("", prn, o);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "kanjilp: standard input: Is a directory\n");
    EXPECT_EQ(proc::read_file(prn), SETUP);
}

TEST(HostFault, InputNotOpenForReading) {
    proc::TempDir dir;
    proc::Options o;
    o.stdin_write_only = true;
    proc::Result r = proc::run("", dir.path("out.prn"), o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kanjilp: standard input: Bad file descriptor\n");
}

// Enough text to fill any pipe many times over, and the paper it must give.
struct Job {
    std::string input, paper = SETUP;
    explicit Job(int lines) {
        for (int i = 0; i < lines; i++) {
            std::string line = "line " + std::to_string(i) + " \x93\xfa\x96\x7b"; // 日本
            input += line + "\n";
            paper += halves("line " + std::to_string(i) + " ") + full(0x467C) + full(0x4B5C) + CRLF;
        }
    }
};

// Reads descriptor fd to its end, `chunk` bytes a read, pausing now and then.
std::string drain(int fd, std::size_t chunk, int pause_every) {
    std::string got;
    std::vector<char> buf(chunk);
    ssize_t r;
    int reads = 0;
    while ((r = ::read(fd, buf.data(), chunk)) > 0) {
        got.append(buf.data(), static_cast<std::size_t>(r));
        if (pause_every && ++reads % pause_every == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return got;
}

// Prints the job to a FIFO whose reader takes `chunk` bytes a read, pausing every `pause_every`
// reads; `got` is what the reader received.
proc::Result print_to_fifo(const Job &job, std::size_t chunk, int pause_every, std::string &got) {
    proc::TempDir dir;
    std::string fifo = dir.path("lp.fifo");
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread reader([&] {
        int fd = ::open(fifo.c_str(), O_RDONLY);
        got = drain(fd, chunk, pause_every);
        ::close(fd);
    });
    proc::Result r = proc::run(job.input, fifo);
    reader.join();
    return r;
}

TEST(HostFault, FifoReaderReadsOneByteAtATime) {
    Job job(100);
    std::string got;
    proc::Result r = print_to_fifo(job, 1, 0, got);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(got == job.paper) << got.size() << " bytes of " << job.paper.size();
}

TEST(HostFault, FifoReaderGoesAway) {
    proc::TempDir dir;
    std::string fifo = dir.path("lp.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Job job(2000);
    std::thread reader([&] {
        int fd = ::open(fifo.c_str(), O_RDONLY);
        char buf[1000];
        EXPECT_GT(::read(fd, buf, sizeof buf), 0);
        ::close(fd);
    });
    proc::Result r = proc::run(job.input, fifo);
    reader.join();
    EXPECT_EQ(r.status, 1) << "reported, not killed by SIGPIPE";
    EXPECT_EQ(r.err, "kanjilp: cannot write to printer " + fifo + ": Broken pipe\n");
}

// A printer descriptor opened non-blocking, handed over as /dev/fd/3: a full pipe answers
// EAGAIN, and kanjilp waits for it like for a busy printer.
TEST(HostFault, NonBlockingPrinterAnswersEagain) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(fcntl(p[1], F_SETFL, O_WRONLY | O_NONBLOCK), 0);
    Job job(1000);
    std::string got;
    std::thread reader([&] { got = drain(p[0], 4096, 4); });
    proc::Options o;
    o.fd3 = p[1];
    proc::Result r = proc::run(job.input, "/dev/fd/3", o);
    ::close(p[1]);
    reader.join();
    ::close(p[0]);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(got == job.paper) << got.size() << " bytes of " << job.paper.size();
}

TEST(HostFault, InheritedDescriptorMustBeWritable) {
    proc::Options o;
    o.fd3 = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    proc::Result r = proc::run("A\n", "/dev/fd/3", o);
    ::close(o.fd3);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kanjilp: cannot open printer /dev/fd/3: Bad file descriptor\n");
    r = proc::run("A\n", "/dev/fd/9");
    EXPECT_EQ(r.err, "kanjilp: cannot open printer /dev/fd/9: Bad file descriptor\n");
}

// A FIFO whose reader takes its time: every byte arrives, in order, once.
TEST(HostFault, SlowFifoReader) {
    Job job(400);
    std::string got;
    proc::Result r = print_to_fifo(job, 997, 16, got);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, job.input);
    EXPECT_EQ(got.size(), job.paper.size());
    EXPECT_TRUE(got == job.paper);
}

} // namespace
