// The host layer's rules, in process: the echo written before the printer bytes of its lines and
// the printer getting exactly the lines echoed in full when the echo fails; the text read in any
// pieces; the 255-byte cut around a pair; printer writes interrupted or cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "capture.h"
#include "ftfont.h"
#include "host/job.h"
#include "memory.h"
#include "streams.h"

namespace {

using namespace kanjilp;
using ft::CRLF;
using ft::full;
using ft::half;
using ft::SETUP;

// Takes the first `limit` bytes, then fails with ENOSPC as a full disk does.
class FailingEcho final : public EchoSink {
  public:
    explicit FailingEcho(std::size_t limit) : limit_(limit) {}
    int write(const std::uint8_t *p, std::size_t n, std::size_t *done) override {
        std::size_t k = std::min(n, limit_ - got.size());
        got.append(reinterpret_cast<const char *>(p), k);
        *done = k;
        return k < n ? ENOSPC : 0;
    }
    std::string got;

  private:
    std::size_t limit_;
};

// A job of many lines, far larger than the printer's 64 KiB buffer, and where each line ends in
// the echo and on the paper.
struct Lines {
    std::string input, paper = SETUP;
    std::vector<std::size_t> echo_end = {0}, paper_end = {SETUP.size()};
    explicit Lines(int n) {
        for (int i = 0; i < n; i++) {
            std::string text = "line " + std::to_string(i) + " " + rep('z', i % 37);
            std::string line = text + "\x93\xfa\n"; // 日
            input += line;
            paper += halves(text) + full(0x467C) + CRLF;
            echo_end.push_back(input.size());
            paper_end.push_back(paper.size());
        }
    }
};

TEST(EchoFails, PaperHoldsExactlyTheLinesEchoedInFull) {
    const Lines job(3000);
    ASSERT_GT(job.paper.size(), 10 * 64 * 1024u);
    std::vector<std::size_t> limits = {
        0, 1, job.input.size() - 1, 64 * 1024 - 1, 64 * 1024, 64 * 1024 + 1};
    for (std::size_t l = 0; l < job.echo_end.size(); l += l < 40 ? 1 : 97)
        for (long d : {-1L, 0L, 1L})
            if (long at = static_cast<long>(job.echo_end[l]) + d; at >= 0) limits.push_back(at);
    for (std::size_t limit : limits) {
        if (limit >= job.input.size()) continue;
        MemoryText text(job.input);
        FailingEcho echo(limit);
        std::string paper;
        MemoryPrinter printer(&paper);
        JobResult r = run_job(text, &echo, printer);
        // The lines whose echo ends within the limit.
        std::size_t full_lines = std::upper_bound(job.echo_end.begin(), job.echo_end.end(), limit) -
                                 job.echo_end.begin() - 1;
        ASSERT_EQ(r.faults, (std::vector<Fault>{{Fault::ECHO_WRITE, "", ENOSPC}})) << limit;
        ASSERT_EQ(echo.got, job.input.substr(0, limit)) << limit;
        ASSERT_EQ(paper.size(), job.paper_end[full_lines]) << "echo cut at " << limit;
        ASSERT_EQ(r.bytes, paper.size()) << "echo cut at " << limit;
        ASSERT_EQ(r.lines, full_lines) << "echo cut at " << limit;
        ASSERT_TRUE(paper == job.paper.substr(0, paper.size())) << limit;
    }
}

TEST(EchoFails, NoEchoSinkPrintsEverything) {
    const Lines job(500);
    MemoryText text(job.input);
    std::string paper;
    MemoryPrinter printer(&paper);
    JobResult r = run_job(text, nullptr, printer);
    EXPECT_TRUE(r.faults.empty());
    EXPECT_EQ(r.lines, 500u);
    EXPECT_TRUE(paper == job.paper);
}

// Jobs one after the other in one process: each counts its own lines and bytes, from none, and
// its printer gets its own stream whole.
TEST(JobsInARow, EachCountsItsOwn) {
    for (int n : {500, 3000, 1, 0}) {
        const Lines job(n);
        MemoryText text(job.input);
        std::string echo_bytes, paper;
        MemoryEcho echo(&echo_bytes);
        MemoryPrinter printer(&paper);
        JobResult r = run_job(text, &echo, printer);
        EXPECT_TRUE(r.faults.empty()) << n << " lines";
        EXPECT_EQ(r.lines, static_cast<std::uint64_t>(n));
        EXPECT_EQ(r.bytes, job.paper.size()) << n << " lines";
        EXPECT_TRUE(paper == job.paper) << n << " lines";
        EXPECT_TRUE(echo_bytes == job.input) << n << " lines";
    }
}

// The whole stream table, with the text split in two at every position, and read a byte at a
// time.
TEST(TextPieces, StreamTableSplitAtEveryPosition) {
    class Split final : public TextSource {
      public:
        Split(std::string_view t, std::size_t at) : rest_(t), first_(at) {}
        long read(std::uint8_t *buf, std::size_t len) override {
            std::size_t k = std::min({len, rest_.size(), first_ ? first_ : rest_.size()});
            first_ = first_ > k ? first_ - k : 0;
            std::memcpy(buf, rest_.data(), k);
            rest_.remove_prefix(k);
            return static_cast<long>(k);
        }

      private:
        std::string_view rest_;
        std::size_t first_;
    };
    for (const StreamCase &c : stream_cases()) {
        for (std::size_t at = 0; at <= c.input.size(); at++) {
            Split text(c.input, at);
            std::string echo_bytes, paper;
            MemoryEcho echo(&echo_bytes);
            MemoryPrinter printer(&paper);
            run_job(text, &echo, printer);
            ASSERT_EQ(echo_bytes, c.echo) << c.name << " split at " << at;
            ASSERT_EQ(paper, c.paper) << c.name << " split at " << at;
        }
        Capture bytewise = capture(c.input, 1);
        EXPECT_EQ(bytewise.echo, c.echo) << c.name;
        EXPECT_EQ(bytewise.paper, c.paper) << c.name;
    }
}

// A lead byte as the 255th byte of a line (index 254), or the 254th, and what stands behind it.
struct CutCase {
    const char *what;
    std::size_t letters;    // how many letters stand before the lead byte
    std::string behind;     // the bytes after the lead byte
    std::string echo_tail;  // the echo after the 254 letters
    std::string paper_tail; // the paper after the 254 letters' glyphs
};

TEST(LineCut, PairAcrossTheCut) {
    const std::string lead = "\x88";
    const CutCase cases[] = {
        // The line is cut behind the lead byte; the pair prints whole on the next line.
        {"second byte", 254, "\x9f\n", lead + "\x9f\n", CRLF + full(0x3021) + CRLF},
        {"second byte, then text", 254,
         "\x9f"
         "b\n",
         lead + "\x9f"
                "b\n",
         CRLF + full(0x3021) + half('b') + CRLF},
        // The newline is the pair's second byte: an invalid pair, and the line ends there.
        {"newline", 254, "\n", lead + "\n", CRLF + full(0) + CRLF},
        {"newline, then text", 254, "\nb\n", lead + "\nb\n",
         CRLF + full(0) + CRLF + half('b') + CRLF},
        // Nothing more to read: the lead byte prints on its own line as an invalid pair.
        {"end of input", 254, "", lead, full(0) + CRLF},
        // A CR is removed before it reaches the line: what follows it is the second byte.
        {"CR", 254, "\r", lead, full(0) + CRLF},
        {"CR, then text", 254, "\rb\n", lead + "b\n", CRLF + full(0x2F43) + CRLF},
        // 1Ah ends the input, whatever stands behind it.
        {"1Ah", 254, "\x1a", lead, full(0) + CRLF},
        {"1Ah, then text", 254,
         "\x1a"
         "b\n",
         lead, full(0) + CRLF},
        // The lead byte is the 254th byte and the newline the 255th: they pair, though more
        // text follows the cut.
        {"newline as 255th byte", 253, "\nb\n", lead + "\nb\n", full(0) + CRLF + half('b') + CRLF},
        {"second byte as 255th byte", 253, "\x9f\n", lead + "\x9f\n", full(0x3021) + CRLF + CRLF},
    };
    for (const CutCase &c : cases) {
        const std::string letters = rep('a', c.letters);
        Capture got = capture(letters + lead + c.behind);
        EXPECT_EQ(got.echo, letters + c.echo_tail) << c.what;
        EXPECT_EQ(got.paper, SETUP + halves(letters) + c.paper_tail) << c.what;
    }
}

// A cancel that comes with the line a lead byte is cut from, before the loop looks past the cut:
// the input ends at that line, and the lead byte prints on its own as an invalid pair.
TEST(LineCut, CancelBeforeLookingPastTheCut) {
    class CancelOnFirstRead final : public TextSource {
      public:
        CancelOnFirstRead(std::string first, volatile std::sig_atomic_t *cancel)
            : first_(std::move(first)), cancel_(cancel) {}
        long read(std::uint8_t *buf, std::size_t len) override {
            const std::string &p = reads_++ == 0 ? first_ : rest_;
            *cancel_ = 1;
            std::size_t k = std::min(len, p.size());
            std::memcpy(buf, p.data(), k);
            rest_.clear();
            return static_cast<long>(k);
        }

      private:
        std::string first_, rest_ = "\x9f\nb\n";
        int reads_ = 0;
        volatile std::sig_atomic_t *cancel_;
    };
    volatile std::sig_atomic_t cancel = 0;
    const std::string letters = rep('a', 254);
    CancelOnFirstRead text(letters + "\x88", &cancel);
    std::string echo, paper;
    MemoryEcho echo_sink(&echo);
    MemoryPrinter printer(&paper);
    JobResult r = run_job(text, &echo_sink, printer, &cancel);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(echo, letters + "\x88");
    EXPECT_EQ(paper, SETUP + halves(letters) + full(0) + CRLF);
}

// A cancel that comes while the loop looks past a lead byte cut at the limit: the pair is still
// printed whole, then the job ends.
TEST(LineCut, CancelWhileLookingPastTheCut) {
    class CancelOnSecondRead final : public TextSource {
      public:
        CancelOnSecondRead(std::string first, std::string second,
                           volatile std::sig_atomic_t *cancel)
            : pieces_{std::move(first), std::move(second)}, cancel_(cancel) {}
        long read(std::uint8_t *buf, std::size_t len) override {
            if (next_ == 2) return 0;
            if (next_ == 1) *cancel_ = 1;
            const std::string &p = pieces_[next_++];
            std::size_t k = std::min(len, p.size());
            std::memcpy(buf, p.data(), k);
            return static_cast<long>(k);
        }

      private:
        std::string pieces_[2];
        int next_ = 0;
        volatile std::sig_atomic_t *cancel_;
    };
    volatile std::sig_atomic_t cancel = 0;
    const std::string letters = rep('a', 254);
    CancelOnSecondRead text(letters + "\x88", "\x9f\nb\n", &cancel);
    std::string echo, paper;
    MemoryEcho echo_sink(&echo);
    MemoryPrinter printer(&paper);
    JobResult r = run_job(text, &echo_sink, printer, &cancel);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(echo, letters + "\x88\x9f\n");
    EXPECT_EQ(paper, SETUP + halves(letters) + CRLF + full(0x3021) + CRLF);
}

// Printer writes cut short by a full pipe and interrupted by a timer signal installed without
// SA_RESTART: every byte arrives once and in order.
TEST(PrinterWrites, InterruptedAndShortWritesLoseNothing) {
    struct sigaction sa = {}, old = {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    itimerval every{{0, 200}, {0, 200}}, off{};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);

    const Lines job(4000);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    std::string got;
    std::thread reader([&] {
        char buf[1500];
        ssize_t r;
        int reads = 0;
        while ((r = ::read(p[0], buf, sizeof buf)) != 0) {
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            got.append(buf, static_cast<std::size_t>(r));
            if (++reads % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    MemoryText text(job.input);
    JobResult r;
    {
        FdPrinter printer(p[1], "pipe", FdPrinter::OWNED); // closed at the end, whatever happened
        r = run_job(text, nullptr, printer);
    }
    reader.join();
    ::close(p[0]);
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_TRUE(r.faults.empty());
    EXPECT_EQ(got.size(), job.paper.size());
    EXPECT_TRUE(got == job.paper);
}

// A read error in the middle of a line drops that line, as the end of the input would cut it;
// the lines before it are echoed and printed, and the fault is reported once.
TEST(TextFails, LineCutByAReadErrorIsDropped) {
    class Failing final : public TextSource {
      public:
        long read(std::uint8_t *buf, std::size_t len) override {
            if (calls++) return -EIO;
            const std::string_view text = "AB\nCD";
            std::size_t k = std::min(len, text.size());
            std::memcpy(buf, text.data(), k);
            return static_cast<long>(k);
        }
        int calls = 0;
    } text;
    std::string echo_bytes, paper;
    MemoryEcho echo(&echo_bytes);
    MemoryPrinter printer(&paper);
    JobResult r = run_job(text, &echo, printer);
    EXPECT_EQ(r.faults, (std::vector<Fault>{{Fault::TEXT_READ, "", EIO}}));
    EXPECT_EQ(echo_bytes, "AB\n");
    EXPECT_EQ(paper, SETUP + halves("AB") + CRLF);
    EXPECT_EQ(r.lines, 1u);
    EXPECT_EQ(r.bytes, paper.size());
    EXPECT_EQ(text.calls, 2) << "nothing is read after the error";
    // The next job's input ends as its own does: its last line, with no newline, is printed.
    MemoryText next("AB\nCD");
    paper.clear();
    r = run_job(next, nullptr, printer);
    EXPECT_TRUE(r.faults.empty());
    EXPECT_EQ(paper, SETUP + halves("AB") + CRLF + halves("CD") + CRLF);
}

// A printer that fails ends the input at the next line; the fault names it.
TEST(PrinterWrites, FailureEndsTheJob) {
    class Broken final : public PrinterSink {
      public:
        int write(std::span<const std::uint8_t>) override {
            writes++;
            return EIO;
        }
        // A failed printer is not finished: its close would only report the same loss again.
        int finish() override {
            finishes++;
            return EIO;
        }
        std::string name() const override { return "lp"; }
        int writes = 0, finishes = 0;
    } printer;
    const Lines job(5000);
    MemoryText text(job.input);
    std::string echo_bytes;
    MemoryEcho echo(&echo_bytes);
    JobResult r = run_job(text, &echo, printer);
    EXPECT_EQ(r.faults, (std::vector<Fault>{{Fault::PRINTER_WRITE, "lp", EIO}}));
    EXPECT_EQ(printer.writes, 1);
    EXPECT_EQ(printer.finishes, 0);
    EXPECT_LT(echo_bytes.size(), job.input.size()) << "the input was read on";
}

TEST(InProcess, CaptureMatchesTheStream) {
    Capture c = capture("A\r\n\x88\x9f\n");
    EXPECT_EQ(c.echo, "A\n\x88\x9f\n");
    EXPECT_EQ(c.paper, ft::SETUP + ft::half('A') + ft::CRLF + ft::full(0x3021) + ft::CRLF);
}

} // namespace
