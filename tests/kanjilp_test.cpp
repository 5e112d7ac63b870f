// Whole-process tests of the kanjilp binary: what reaches standard output, the printer device
// and standard error, and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ftfont.h"
#include "process.h"
#include "streams.h"

namespace {

using ft::CRLF;
using ft::full;
using ft::half;
using ft::SETUP;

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

INSTANTIATE_TEST_SUITE_P(PrintLoop, Stream, ::testing::ValuesIn(stream_cases()),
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
    EXPECT_EQ(r.err, "kanjilp: printer /nonexistent/kanjilp/lp0: No such file or directory\n");
    EXPECT_EQ(r.out, "");
}

// A node that must not appear in /dev. Whatever a failed run left there is removed, so that one
// failure cannot make later runs pass or fail.
struct DevNode {
    std::string path = "/dev/kanjilp-test-no-such-printer";
    DevNode() { std::filesystem::remove(path); }
    ~DevNode() { std::filesystem::remove(path); }
    bool exists() const { return std::filesystem::exists(std::filesystem::symlink_status(path)); }
};

TEST(HostFault, MissingDeviceNodeIsNotCreated) {
    DevNode node;
    proc::Result r = proc::run("A\n", node.path);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "kanjilp: printer " + node.path + ": No such file or directory\n");
    EXPECT_FALSE(node.exists());
}

// Other names for a missing node in /dev: a symlink to it, "//dev/", and ".." from /.
TEST(HostFault, DeviceDirectoryAliasesAreNotCreated) {
    DevNode node;
    proc::TempDir dir;
    std::string link = dir.path("mylp");
    ASSERT_EQ(symlink(node.path.c_str(), link.c_str()), 0);
    std::string name = node.path.substr(5); // behind "/dev/"
    struct Alias {
        std::string path, cwd;
    };
    for (const Alias &a : {Alias{link, ""}, Alias{"//dev/" + name, ""},
                           Alias{"../dev/" + name, "/"}, Alias{"/tmp/../dev/./" + name, ""}}) {
        proc::Options o;
        o.cwd = a.cwd;
        proc::Result r = proc::run("A\n", a.path, o);
        EXPECT_EQ(r.status, 1) << a.path;
        EXPECT_EQ(r.err, "kanjilp: printer " + a.path + ": No such file or directory\n");
        EXPECT_FALSE(node.exists()) << a.path << " created " << node.path;
        std::filesystem::remove(node.path);
    }
    // A symlink to a missing file elsewhere still makes a regular file, as any missing path does.
    std::string elsewhere = dir.path("job.prn"), link2 = dir.path("tofile");
    ASSERT_EQ(symlink(elsewhere.c_str(), link2.c_str()), 0);
    EXPECT_EQ(proc::run("A\n", link2).status, 0);
    EXPECT_EQ(proc::read_file(elsewhere), SETUP + half('A') + CRLF);
}

// Unset or empty, KANJILP_PRINTER is /dev/usb/lp0.
TEST(HostFault, DefaultDeviceIsUsbLp0) {
    if (std::filesystem::exists("/dev/usb/lp0")) GTEST_SKIP() << "a printer is attached";
    for (const std::optional<std::string> &printer : {std::optional<std::string>(), {""}}) {
        proc::Result r = proc::run("A\n", printer);
        EXPECT_EQ(r.status, 1) << (printer ? "empty" : "unset");
        EXPECT_EQ(r.err, "kanjilp: printer /dev/usb/lp0: No such file or directory\n")
            << (printer ? "empty" : "unset");
    }
}

// A relative symlink is read from its own directory, wherever kanjilp runs: one to a missing
// node in /dev makes nothing there.
TEST(HostFault, RelativeSymlinkToAMissingDeviceNode) {
    DevNode node;
    proc::TempDir dir;
    std::string link = dir.path("mylp"), elsewhere = dir.path("a/b");
    std::filesystem::create_directories(elsewhere);
    std::string up; // from the link's directory to /
    for (char c : dir.path("")) up += c == '/' ? "../" : "";
    ASSERT_EQ(symlink((up + node.path.substr(1)).c_str(), link.c_str()), 0);
    proc::Options o;
    o.cwd = elsewhere; // where the same text leads nowhere
    proc::Result r = proc::run("A\n", link, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kanjilp: printer " + link + ": No such file or directory\n");
    EXPECT_FALSE(node.exists());
}

TEST(HostFault, PrinterDeviceFull) {
    proc::Result r = proc::run("AB\nCD\n", "/dev/full");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "kanjilp: printer /dev/full: No space left on device\n");
    // The echo is written before the printer is.
    EXPECT_EQ(r.out, "AB\nCD\n");
}

// The printer's close is its last chance to report that data was lost.
TEST(HostFault, PrinterCloseFails) {
    proc::TempDir dir;
    std::string prn = dir.path("out.prn");
    proc::Options o;
    // Under AddressSanitizer the shim is loaded ahead of its runtime, which it allows when told.
    o.env = {{"LD_PRELOAD", CLOSE_FAILS_SHIM},
             {"KANJILP_TEST_CLOSE_FAILS", prn},
             {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    proc::Result r = proc::run("AB\n", prn, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kanjilp: printer " + prn + ": Input/output error\n");
    EXPECT_EQ(r.out, "AB\n");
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
    std::vector<std::string> lines;
    std::vector<std::size_t> paper_end = {SETUP.size()}; // the paper behind each line's CR LF
    explicit Job(int n) {
        for (int i = 0; i < n; i++) {
            std::string line = "line " + std::to_string(i) + " \x93\xfa\x96\x7b"; // 日本
            lines.push_back(line + "\n");
            input += line + "\n";
            paper += halves("line " + std::to_string(i) + " ") + full(0x467C) + full(0x4B5C) + CRLF;
            paper_end.push_back(paper.size());
        }
    }
    // True when paper is the paper of the first k lines, for some k.
    bool whole_lines(const std::string &got) const {
        return std::binary_search(paper_end.begin(), paper_end.end(), got.size()) &&
               got == paper.substr(0, got.size());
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
    EXPECT_EQ(r.err, "kanjilp: printer " + fifo + ": Broken pipe\n");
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

// Only a descriptor kanjilp was started with can be the printer, and only one open for writing
// (read-write too). kanjilp's own descriptors, the wake pipe of its signals and the stand-ins for
// closed standard descriptors, never are: such a job would vanish into them or hang.
TEST(PrinterDescriptor, OnlyOneTheCallerHandedOver) {
    struct Case {
        const char *printer;
        std::vector<int> closed;
        const char *reason;
    };
    const Case cases[] = {
        {"/dev/fd/3", {}, "descriptor 3 is not open"}, // the wake pipe's read end
        {"/dev/fd/4", {}, "descriptor 4 is not open"}, // its write end
        {"/dev/fd/9", {}, "descriptor 9 is not open"},
        {"/dev/fd/12", {}, "descriptor 12 is not open"},
        {"/dev/fd/0", {0}, "descriptor 0 is not open"}, // /dev/null stands in, open for writing
        {"/dev/fd/1", {1}, "descriptor 1 is not open"},
    };
    const Job job(3000); // more than a pipe holds: a job into the wake pipe would hang
    for (const Case &c : cases) {
        proc::Options o;
        o.closed = c.closed;
        o.deadline = std::chrono::seconds(20);
        proc::Result r = proc::run(job.input, c.printer, o);
        EXPECT_FALSE(r.timed_out) << c.printer;
        EXPECT_EQ(r.status, 1) << c.printer;
        EXPECT_EQ(r.err, std::string("kanjilp: printer ") + c.printer + ": " + c.reason + "\n");
        EXPECT_EQ(r.out, "") << c.printer << ": no input is read";
    }
}

TEST(PrinterDescriptor, OpenForWriting) {
    proc::TempDir dir;
    std::string file = dir.path("job.prn");
    struct Case {
        int flags;
        int status;
        std::string err, paper;
    };
    const Case cases[] = {
        {O_RDONLY, 1, "kanjilp: printer /dev/fd/3: descriptor 3 is not open for writing\n", ""},
        {O_WRONLY, 0, "", SETUP + half('A') + CRLF},
        {O_RDWR, 0, "", SETUP + half('A') + CRLF}, // `3<>job.prn`
    };
    for (const Case &c : cases) {
        std::ofstream(file).flush();
        proc::Options o;
        o.fd3 = ::open(file.c_str(), c.flags | O_CLOEXEC);
        ASSERT_GE(o.fd3, 0);
        proc::Result r = proc::run("A\n", "/dev/fd/3", o);
        ::close(o.fd3);
        EXPECT_EQ(r.status, c.status) << c.flags;
        EXPECT_EQ(r.err, c.err) << c.flags;
        EXPECT_EQ(proc::read_file(file), c.paper) << c.flags;
    }
}

// A printer that is the very file on standard input, under any name, is refused before
// anything is truncated, as cat refuses to be its own input; a copy of it prints.
TEST(PrinterIsInput, RefusedAndTheFileKept) {
    proc::TempDir dir;
    const std::string text = "AB\nCD\n", file = dir.path("text.txt");
    { std::ofstream(file) << text; }
    ASSERT_EQ(::link(file.c_str(), dir.path("hard.txt").c_str()), 0);
    ASSERT_EQ(::symlink(file.c_str(), dir.path("soft.txt").c_str()), 0);
    for (const std::string &printer : {file, dir.path("hard.txt"), dir.path("soft.txt")}) {
        proc::Options o;
        o.stdin_path = file;
        proc::Result r = proc::run("", printer, o);
        EXPECT_EQ(r.status, 1) << printer;
        EXPECT_EQ(r.err, "kanjilp: printer " + printer + ": the same file as standard input\n");
        EXPECT_EQ(r.out, "") << printer;
        EXPECT_EQ(proc::read_file(file), text) << printer;
    }
    proc::Options o;
    o.stdin_path = file;
    o.fd3 = ::open(file.c_str(), O_RDWR | O_CLOEXEC); // `3<>text.txt`
    proc::Result r = proc::run("", "/dev/fd/3", o);
    ::close(o.fd3);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kanjilp: printer /dev/fd/3: the same file as standard input\n");
    EXPECT_EQ(proc::read_file(file), text);

    std::filesystem::copy_file(file, dir.path("copy.txt"));
    r = proc::run("", dir.path("copy.txt"), o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(proc::read_file(dir.path("copy.txt")),
              SETUP + halves("AB") + CRLF + halves("CD") + CRLF);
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

namespace {

// Hostile and unlucky starts ------------------------------------------------------------------

// Closed standard descriptors are never taken for the printer, whether it is opened by name or
// handed over as /dev/fd/3: the echo cannot land in the printer stream, and a closed stream
// fails as a closed stream does.
TEST(ClosedDescriptors, NeverBecomeThePrinter) {
    struct Case {
        std::vector<int> closed;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{1}, 1, "kanjilp: standard output: Bad file descriptor\n"},
        {{0}, 1, "kanjilp: standard input: Bad file descriptor\n"},
        {{2}, 0, ""},
        {{1, 2}, 1, ""}, // no message can be shown; the status still tells
        {{0, 1, 2}, 1, ""},
    };
    for (bool handed_over : {false, true})
        for (const Case &c : cases) {
            proc::TempDir dir;
            std::string prn = dir.path("out.prn");
            proc::Options o;
            o.closed = c.closed;
            if (handed_over) {
                std::ofstream(prn).flush();
                o.fd3 = ::open(prn.c_str(), O_WRONLY | O_CLOEXEC);
            }
            proc::Result r = proc::run("AB\n", handed_over ? "/dev/fd/3" : prn, o);
            if (handed_over) ::close(o.fd3);
            std::string which = handed_over ? "/dev/fd/3, closed " : "closed ";
            for (int fd : c.closed) which += std::to_string(fd) + " ";
            EXPECT_EQ(r.status, c.status) << which;
            EXPECT_EQ(r.err, c.err) << which;
            std::string paper = proc::read_file(prn);
            EXPECT_EQ(paper, c.status == 0 ? SETUP + halves("AB") + CRLF : SETUP) << which;
        }
}

// Under ulimit -f the write fails with EFBIG and is reported; no silent death by SIGXFSZ.
TEST(HostFault, FileSizeLimit) {
    proc::TempDir dir;
    std::string prn = dir.path("out.prn");
    Job job(2000);
    proc::Options o;
    o.fsize_limit = 100000;
    proc::Result r = proc::run(job.input, prn, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kanjilp: printer " + prn + ": File too large\n");
    EXPECT_LE(proc::read_file(prn).size(), 100000u);
}

// Writes `lines` into fd one at a time, pausing between them; `after(k)` runs behind line k.
void feed(int fd, const Job &job, std::chrono::microseconds pause,
          const std::function<void(std::size_t)> &after = {}) {
    for (std::size_t k = 0; k < job.lines.size(); k++) {
        const std::string &l = job.lines[k];
        if (::write(fd, l.data(), l.size()) != static_cast<ssize_t>(l.size())) break;
        if (after) after(k);
        std::this_thread::sleep_for(pause);
    }
    ::close(fd);
}

// A non-blocking pipe on standard input is waited for, not an error.
TEST(HostFault, NonBlockingInputIsWaitedFor) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0); // the child must not hold the write end
    ASSERT_EQ(fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
    Job job(300);
    std::thread writer(feed, p[1], std::cref(job), std::chrono::microseconds(200),
                       std::function<void(std::size_t)>{});
    proc::TempDir dir;
    proc::Options o;
    o.stdin_fd = p[0];
    proc::Result r = proc::run("", dir.path("out.prn"), o);
    writer.join();
    ::close(p[0]);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, job.input);
    EXPECT_TRUE(proc::read_file(dir.path("out.prn")) == job.paper);
}

// Runs kanjilp on the job fed slowly through a pipe into its standard input; behind line `at`
// the feeder runs `signal` on kanjilp's process.
proc::Result run_fed(const Job &job, const std::string &printer, std::size_t at,
                     const std::function<void(pid_t)> &signal, proc::Options o = {}) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    std::atomic<pid_t> child{0};
    std::thread writer(feed, p[1], std::cref(job), std::chrono::microseconds(300),
                       [&](std::size_t k) {
                           if (k != at) return;
                           while (!child) std::this_thread::yield();
                           signal(child);
                       });
    o.stdin_fd = p[0];
    o.started = [&](pid_t pid) { child = pid; };
    proc::Result r = proc::run("", printer, o);
    writer.join();
    ::close(p[0]);
    return r;
}

// SIGTERM halfway through a job fed slowly: the job ends at a line boundary, the printer stream
// is whole commands and whole lines, and the status shows the signal.
TEST(Signals, CancelEndsAtALineBoundary) {
    std::signal(SIGPIPE, SIG_IGN); // the feeder may outlive its reader
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        Job job(400);
        proc::TempDir dir;
        std::string prn = dir.path("out.prn");
        // The signal once the job prints: a loaded machine may start kanjilp after the feeder
        // has written half the job into the pipe.
        proc::Result r = run_fed(job, prn, job.lines.size() / 2, [sig, &prn](pid_t pid) {
            for (int i = 0; i < 2000; i++) {
                std::error_code e;
                std::uintmax_t n = std::filesystem::file_size(prn, e);
                if (!e && n > SETUP.size()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ::kill(pid, sig);
        });
        EXPECT_EQ(r.signal, sig) << "ended by the signal itself, not exit " << r.status;
        EXPECT_EQ(r.err, "");
        std::string paper = proc::read_file(prn);
        EXPECT_TRUE(job.whole_lines(paper)) << paper.size() << " bytes";
        EXPECT_GT(paper.size(), SETUP.size());
        EXPECT_LT(paper.size(), job.paper.size());
        proc::Result png = proc::spawn({PRN2PNG_BIN, prn, dir.path("page")}, "");
        EXPECT_EQ(png.status, 0) << png.err;
    }
}

} // namespace

namespace {

// A printer that takes nothing holds an interrupted job only until a second signal.
TEST(Signals, SecondSignalEndsABlockedJob) {
    proc::TempDir dir;
    std::string fifo = dir.path("lp.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread reader([&] { // opens the printer, never reads it
        int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::close(fd);
    });
    Job job(3000);
    std::thread signaller;
    proc::Options o;
    o.deadline = std::chrono::seconds(20); // a job that the second signal misses hangs
    o.started = [&](pid_t pid) {
        signaller = std::thread([pid] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::kill(pid, SIGTERM); // finishing the line needs the printer, which takes nothing
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::kill(pid, SIGTERM);
        });
    };
    proc::Result r = proc::run(job.input, fifo, o);
    signaller.join();
    done = true;
    reader.join();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, SIGTERM) << "exit " << r.status;
}

// Standard output fills up partway through a job larger than the printer's buffer: the printer
// gets exactly the lines whose echo reached the file.
TEST(HostFault, StandardOutputFillsUp) {
    proc::TempDir dir;
    std::string mnt = dir.path("small");
    std::filesystem::create_directory(mnt);
    if (mount("kanjilp-test", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    Job job(12000);
    proc::Options o;
    o.stdout_path = mnt + "/echo";
    { std::ofstream(o.stdout_path).flush(); }
    std::string prn = dir.path("out.prn");
    proc::Result r = proc::run(job.input, prn, o);
    std::string echo = proc::read_file(o.stdout_path);
    umount(mnt.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kanjilp: standard output: No space left on device\n");
    ASSERT_LT(echo.size(), job.input.size());
    EXPECT_EQ(echo, job.input.substr(0, echo.size()));
    std::size_t lines = static_cast<std::size_t>(std::count(echo.begin(), echo.end(), '\n'));
    std::string paper = proc::read_file(prn);
    EXPECT_EQ(paper.size(), job.paper_end[lines]);
    EXPECT_TRUE(job.whole_lines(paper));
}

// A big job to a full standard output: not one line was echoed, so no line reaches the paper.
TEST(HostFault, BigJobToFullStandardOutput) {
    proc::TempDir dir;
    Job job(20000);
    proc::Options o;
    o.stdout_path = "/dev/full";
    proc::Result r = proc::run(job.input, dir.path("out.prn"), o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kanjilp: standard output: No space left on device\n");
    EXPECT_EQ(proc::read_file(dir.path("out.prn")), SETUP);
}

} // namespace

namespace {

// A cancel signal ignored when kanjilp started (nohup, Ctrl-C reaching a background job of a
// script) stays ignored: the whole job prints.
TEST(Signals, IgnoredAtStartStayIgnored) {
    std::signal(SIGPIPE, SIG_IGN); // the feeder may outlive its reader
    for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        Job job(200);
        proc::TempDir dir;
        proc::Options o;
        o.ignored = {sig};
        proc::Result r = run_fed(
            job, dir.path("out.prn"), 20,
            [sig](pid_t pid) {
                proc::wait_until_caught(pid, sig == SIGHUP ? SIGINT : SIGHUP); // it has started
                ::kill(pid, sig);
            },
            o);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, job.input);
        EXPECT_TRUE(proc::read_file(dir.path("out.prn")) == job.paper);
    }
}

// SIGTERM while kanjilp waits on an open standard input that has nothing to say ends it at
// once, by the signal: the wait sees the cancel.
// Waits until process pid sleeps in one of the system calls (its /proc syscall): where kanjilp
// waits for input (poll) or for a FIFO's reader (openat). Where /proc does not tell (no ptrace
// access to the child), a pause stands in.
void wait_until_in(pid_t pid, std::initializer_list<long> calls) {
    for (int i = 0; i < 5000; i++) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
        long nr = -1;
        if (!(f >> nr) && i == 0 && !f.is_open()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return;
        }
        if (std::find(calls.begin(), calls.end(), nr) != calls.end()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "process " << pid << " never waited in the system call";
}

TEST(Signals, CancelWhileWaitingForInput) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0); // the write end stays open here, silent
    proc::TempDir dir;
    proc::Options o;
    o.stdin_fd = p[0];
    o.deadline = std::chrono::seconds(2);
    o.started = [](pid_t pid) {
        proc::wait_until_caught(pid, SIGTERM);
        wait_until_in(pid, {SYS_poll, SYS_ppoll}); // in the wait itself, not before it
        ::kill(pid, SIGTERM);
    };
    proc::Result r = proc::run("", dir.path("out.prn"), o);
    ::close(p[0]);
    ::close(p[1]);
    EXPECT_FALSE(r.timed_out) << "still waiting 2 s after SIGTERM";
    EXPECT_EQ(r.signal, SIGTERM) << "exit " << r.status;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(proc::read_file(dir.path("out.prn")), SETUP);
}

// SIGTERM while kanjilp waits for a FIFO printer that has no reader yet: it ends by the signal,
// at once and without a message, and has read nothing.
TEST(Signals, CancelWhileOpeningAFifoPrinter) {
    proc::TempDir dir;
    std::string fifo = dir.path("lp.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    proc::Options o;
    o.deadline = std::chrono::seconds(2);
    o.started = [](pid_t pid) {
        proc::wait_until_caught(pid, SIGTERM);
        wait_until_in(pid, {SYS_open, SYS_openat}); // waiting for a reader
        ::kill(pid, SIGTERM);
    };
    proc::Result r = proc::run("AB\n", fifo, o);
    EXPECT_FALSE(r.timed_out) << "still opening the FIFO 2 s after SIGTERM";
    EXPECT_EQ(r.signal, SIGTERM) << "exit " << r.status;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
}

// A read error after some lines, as a socket whose peer reset it gives: the lines before it are
// echoed and printed, the line it cuts is dropped, and the message names standard input.
TEST(HostFault, ReadErrorInTheMiddleOfALine) {
    int s[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
    const std::string text = "AB\nCD\nE";
    ASSERT_EQ(::write(s[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(::write(s[0], "x", 1), 1); // unread when its end closes: a reset
    ::close(s[1]);
    proc::TempDir dir;
    proc::Options o;
    o.stdin_fd = s[0];
    proc::Result r = proc::run("", dir.path("out.prn"), o);
    ::close(s[0]);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kanjilp: standard input: Connection reset by peer\n");
    EXPECT_EQ(r.out, "AB\nCD\n");
    EXPECT_EQ(proc::read_file(dir.path("out.prn")),
              SETUP + halves("AB") + CRLF + halves("CD") + CRLF);
}

} // namespace
