// prn2png as a whole process: the round trip with kanjilp against FreeType's glyphs, faults of
// the stream and of the host, and the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ftfont.h"
#include "pages.h"
#include "papers.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

using proc::page_count;
using proc::write_file;

// kanjilp's stream on paper: each character cell holds the glyph as FreeType reads it from the
// font file, at x = the widths before it, y = 16 dots a line; nothing else is inked.
TEST(Prn2png, RoundTripWithKanjilp) {
    struct Cell {
        int x, y;
        ft::Glyph glyph;
    };
    const std::vector<std::string> lines = {
        "kanjilp \x88\xf3\x8e\x9a\x8c\xa9\x96\x7b", // 印字見本
        "\xb1\xb2\xb3 ABC \x82\xa0\x82\xa2 xyz",    // ｱｲｳ ABC あい xyz
        "",
        "\x81\x40\x81\x41\x81\x42!", // full-width space and punctuation
    };
    std::string input;
    std::vector<Cell> cells;
    int total_lines = 120; // two pages of 110 lines
    for (int l = 0; l < total_lines; l++) {
        const std::string &text = lines[l % lines.size()];
        input += text + "\n";
        int x = 0;
        for (std::size_t i = 0; i < text.size(); i++) {
            unsigned char b = static_cast<unsigned char>(text[i]);
            bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
            std::optional<ft::Glyph> g;
            if (lead) {
                unsigned s2 = static_cast<unsigned char>(text[++i]);
                // JIS X 0208 codes of the characters used.
                static const std::pair<unsigned, unsigned> jis[] = {
                    {0x88f3, 0x3075}, {0x8e9a, 0x3B7A}, {0x8ca9, 0x382B},
                    {0x967b, 0x4B5C}, {0x82a0, 0x2422}, {0x82a2, 0x2424},
                    {0x8140, 0x2121}, {0x8141, 0x2122}, {0x8142, 0x2123}};
                unsigned code = 0;
                for (auto [s, j] : jis)
                    if (s == (b << 8 | s2)) code = j;
                ASSERT_NE(code, 0u);
                g = ft::kanji(code);
            } else {
                g = ft::ank(b);
                if (!g) {
                    g.emplace();
                    g->width = 8;
                }
            }
            ASSERT_TRUE(g);
            cells.push_back({x, 16 * l, *g});
            x += g->width;
        }
    }
    proc::TempDir dir;
    ASSERT_EQ(proc::run(input, dir.path("rt.prn")).status, 0);
    proc::Result r = proc::spawn({PRN2PNG_BIN, dir.path("rt.prn"), dir.path("rt")}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(page_count(dir, "rt", ".png"), 2);
    pages::Bitmap p[2] = {pages::read_png(dir.path("rt-1.png")),
                          pages::read_png(dir.path("rt-2.png"))};
    std::vector<bool> covered[2] = {std::vector<bool>(p[0].ink.size()),
                                    std::vector<bool>(p[1].ink.size())};
    for (const Cell &c : cells)
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < c.glyph.width; x++) {
                int page = (c.y + y) / 1760, row = (c.y + y) % 1760;
                ASSERT_EQ(p[page].at(c.x + x, row), c.glyph.dot[y][x])
                    << "cell at " << c.x << "," << c.y << " dot " << x << "," << y;
                covered[page][static_cast<std::size_t>(row) * 1280 + c.x + x] = true;
            }
    for (int page = 0; page < 2; page++)
        for (std::size_t i = 0; i < p[page].ink.size(); i++)
            ASSERT_FALSE(p[page].ink[i] && !covered[page][i]) << "stray dot on page " << page + 1;
}

struct FaultCase {
    const char *name;
    std::string stream;
    std::string message;
    int pages; // written before the fault
};

void PrintTo(const FaultCase &c, std::ostream *os) {
    *os << c.name;
}

class Faults : public ::testing::TestWithParam<FaultCase> {};

const std::string DOT = std::string("\x1bI0001\x01\x00", 8);

TEST_P(Faults, ReportedWithOffsetAndPagesKept) {
    const FaultCase &c = GetParam();
    proc::TempDir dir;
    write_file(dir.path("bad.prn"), c.stream);
    proc::Result r = proc::spawn({PRN2PNG_BIN, dir.path("bad.prn"), dir.path("p")}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "prn2png: " + dir.path("bad.prn") + ": " + c.message + "\n");
    EXPECT_EQ(page_count(dir, "p", ".png"), c.pages);
    if (c.pages) {
        EXPECT_TRUE(pages::read_png(dir.path("p-1.png")).at(0, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Prn2png, Faults,
    ::testing::Values(
        FaultCase{"UnknownEscape", DOT + "\x0c" + DOT + "\x1bX",
                  "unsupported command ESC 'X' at byte 17", 2},
        FaultCase{"NonDigitCount", DOT + "\x1bI00x8", "bad count \"00x8\" in ESC 'I' at byte 8", 1},
        FaultCase{"ImageCutOff", DOT + "\x1bJ0004\x01\x02", "truncated ESC 'J' at byte 8", 1},
        FaultCase{"PrintableText", DOT + "\r\nHello", "unsupported text 'H' at byte 10", 1},
        FaultCase{"NothingBeforeTheFault", "\x1b", "truncated ESC at byte 0", 0}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(Prn2pngCli, HelpAndBadArguments) {
    proc::Result help = proc::spawn({PRN2PNG_BIN, "--help"}, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: prn2png"), std::string::npos);
    for (std::vector<std::string> args : {std::vector<std::string>{},
                                          {"only-input"},
                                          {"a", "b", "c"},
                                          {"--bogus", "a", "b"},
                                          {"--width", "0", "a", "b"},
                                          {"--length", "x", "a", "b"},
                                          {"--width"},
                                          {"-f", "0", "a", "b"},
                                          {"-l", "x", "a", "b"},
                                          {"-f", "3", "-l", "2", "a", "b"},
                                          {"--max-pages", "0", "a", "b"},
                                          {"--max-pages", "-1", "a", "b"},
                                          {"a", "b", "-f"}}) {
        std::vector<std::string> argv = {PRN2PNG_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        proc::Result r = proc::spawn(argv, "");
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
        EXPECT_NE(r.err.find("usage: prn2png"), std::string::npos);
    }
}

// The options as getopt_long reads them: values joined to their options, -- before a name that
// begins with a dash, unique abbreviations; what it refuses is reported in the program's own
// words, one line naming the option (escaped), then the usage.
TEST(Prn2pngCli, OptionsAsGetoptReadsThem) {
    struct Case {
        std::vector<std::string> args; // run in a directory holding in.prn and -x.prn
        int status;
        std::string err; // the first line, when the status is 2
        int width = 160; // of p-1.png, when the status is 0
    } cases[] = {
        {{"-f1", "-l1", "in.prn", "p"}, 0, ""},
        {{"--width=3", "in.prn", "p"}, 0, "", 480},
        {{"--wid", "3", "in.prn", "p"}, 0, "", 480},
        {{"in.prn", "p", "--width", "3"}, 0, "", 480},
        {{"--", "-x.prn", "p"}, 0, ""},
        {{"-f2", "in.prn", "p"}, 1, ""},
        {{"-x.prn", "p"}, 2, "prn2png: -x: unknown option"},
        {{"--width=0", "in.prn", "p"},
         2,
         "prn2png: --width: takes a length in inches from 1 to 100"},
        {{"--help=yes", "in.prn", "p"}, 2, "prn2png: --help: takes no value"},
        {{"--bogus", "in.prn", "p"}, 2, "prn2png: --bogus: unknown option"},
        {{"--bo\ngus", "in.prn", "p"}, 2, "prn2png: --bo\\ngus: unknown option"},
        {{"in.prn", "p", "-l"}, 2, "prn2png: -l: takes a page number from 1"},
        {{"in.prn", "p", "--max-pages"}, 2, "prn2png: --max-pages: takes a number of pages from 1"},
        {{"in.prn", "p", "--length"},
         2,
         "prn2png: --length: takes a length in inches from 1 to 100"},
        {{"-f", "3", "-l", "2", "in.prn", "p"}, 2, "prn2png: -f: comes after the last page (-l)"},
        {{"-f", "2", "-l", "2", "in.prn", "p"}, 1, ""}, // the page is not in the stream
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        proc::TempDir dir;
        write_file(dir.path("in.prn"), DOT);
        write_file(dir.path("-x.prn"), DOT);
        std::vector<std::string> args = {PRN2PNG_BIN, "--width", "1", "--length", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        proc::Options how;
        how.cwd = dir.path("");
        proc::Result r = proc::spawn(args, "", how);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 2) {
            EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
            EXPECT_EQ(r.err.find("usage: prn2png"), r.err.find('\n') + 1) << r.err;
        }
        if (c.status == 0) {
            EXPECT_EQ(pages::read_png(dir.path("p-1.png")).width, c.width);
        }
    }
}

// The usage states the default paper, the first of the printer class's paper sizes.
TEST(Prn2pngCli, HelpStatesTheDefaultPaper) {
    proc::Result help = proc::spawn({PRN2PNG_BIN, "--help"}, "");
    ASSERT_EQ(help.status, 0);
    const int width = kanjilp::points_to_dots(kanjilp::DEFAULT_PAPER.width);
    const int length = kanjilp::points_to_dots(kanjilp::DEFAULT_PAPER.length);
    char w[64], l[64];
    std::snprintf(w, sizeof w, "paper width, default %g (%d dots at %d dpi)\n",
                  kanjilp::DEFAULT_PAPER.width / 72, width, kanjilp::PRINTER_DPI);
    std::snprintf(l, sizeof l, "page length, default %g (%d dots)\n",
                  kanjilp::DEFAULT_PAPER.length / 72, length);
    EXPECT_NE(help.out.find(w), std::string::npos) << help.out;
    EXPECT_NE(help.out.find(l), std::string::npos) << help.out;
    proc::TempDir dir;
    ASSERT_EQ(proc::spawn({PRN2PNG_BIN, "-", dir.path("p")}, DOT).status, 0);
    pages::Bitmap page = pages::read_png(dir.path("p-1.png"));
    EXPECT_EQ(page.width, width);
    EXPECT_EQ(page.height, length);
}

TEST(Prn2pngCli, StandardInputAndPaperSize) {
    proc::TempDir dir;
    proc::Result r = proc::spawn(
        {PRN2PNG_BIN, "--width", "8.5", "--length", "2", "-", dir.path("s")}, DOT + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    pages::Bitmap b = pages::read_png(dir.path("s-1.png"));
    EXPECT_EQ(b.width, 1360);
    EXPECT_EQ(b.height, 320);
    EXPECT_TRUE(b.at(0, 0));
    struct stat st;
    ASSERT_EQ(stat(dir.path("s-1.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0444, 0444u & ~0u) << "an ordinary readable file, not mkstemp's 0600";
}

// Inches are taken to the nearest dot, across and down, not cut down to the dot below.
TEST(Prn2pngCli, LengthsRoundToTheNearestDot) {
    const struct {
        const char *inches;
        int dots;
    } cases[] = {
        {"8.5", 1360}, {"8.51", 1362}, {"8.503", 1360}, {"2.0031", 320}, {"2.0032", 321},
    };
    for (const auto &c : cases) {
        proc::TempDir dir;
        proc::Result r = proc::spawn(
            {PRN2PNG_BIN, "--width", c.inches, "--length", c.inches, "-", dir.path("s")},
            DOT + "\n");
        ASSERT_EQ(r.status, 0) << c.inches << ": " << r.err;
        pages::Bitmap b = pages::read_png(dir.path("s-1.png"));
        EXPECT_EQ(b.width, c.dots) << c.inches;
        EXPECT_EQ(b.height, c.dots) << c.inches;
    }
}

// A small file system of the test's own, where mounting is allowed.
class Tmpfs {
  public:
    Tmpfs(const std::string &dir, unsigned long flags, const char *opts) : dir_(dir) {
        ok_ = ::mount("tmpfs", dir.c_str(), "tmpfs", flags, opts) == 0;
    }
    ~Tmpfs() {
        if (ok_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool ok() const { return ok_; }

  private:
    std::string dir_;
    bool ok_;
};

TEST(Prn2pngFault, ReadOnlyOutputDirectory) {
    proc::TempDir dir;
    fs::create_directory(dir.path("ro"));
    Tmpfs ro(dir.path("ro"), MS_RDONLY, "size=64k");
    if (!ro.ok()) GTEST_SKIP() << "cannot mount a file system here";
    proc::Result r = proc::spawn({PRN2PNG_BIN, "-", dir.path("ro/p")}, "\x0c");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "prn2png: " + dir.path("ro/p-1.png") + ": Read-only file system\n");
}

// The disk fills while page 2 is written: page 1 stays, and nothing of page 2 is left behind,
// under its name or a temporary one.
TEST(Prn2pngFault, DiskFullWhileWritingAPage) {
    proc::TempDir dir;
    fs::create_directory(dir.path("small"));
    Tmpfs small(dir.path("small"), 0, "size=16k");
    if (!small.ok()) GTEST_SKIP() << "cannot mount a file system here";
    std::string stream = "\x1bT18\x0c"; // a blank page, then a page of noise that does not compress
    std::mt19937 rng(98);
    for (int band = 0; band < 73; band++) {
        stream += "\x1bJ1280";
        for (int i = 0; i < 3 * 1280; i++) stream += static_cast<char>(rng());
        stream += "\r\n";
    }
    proc::Result r = proc::spawn({PRN2PNG_BIN, "-", dir.path("small/p")}, stream);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "prn2png: " + dir.path("small/p-2.png") + ": No space left on device\n");
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(dir.path("small")))
        left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"p-1.png"});
    EXPECT_EQ(pages::read_png(dir.path("small/p-1.png")).height, 1760);
}

TEST(Prn2pngCli, MissingInputAndOutputDirectory) {
    proc::TempDir dir;
    proc::Result r = proc::spawn({PRN2PNG_BIN, dir.path("none.prn"), dir.path("p")}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "prn2png: " + dir.path("none.prn") + ": No such file or directory\n");
    r = proc::spawn({PRN2PNG_BIN, dir.path(""), dir.path("p")}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "prn2png: " + dir.path("") + ": Is a directory\n");
    r = proc::spawn({PRN2PNG_BIN, "-", dir.path("no/such/dir/p")}, "\x0c");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "prn2png: " + dir.path("no/such/dir/p-1.png") + ": No such file or directory\n");
}

// The names in a directory, hidden ones included, sorted.
std::vector<std::string> names(const std::string &dir) {
    std::vector<std::string> n;
    for (const auto &e : fs::directory_iterator(dir)) n.push_back(e.path().filename());
    std::sort(n.begin(), n.end());
    return n;
}

// prn2png started by hand, for what proc::spawn does not set up: closed standard descriptors, a
// non-blocking pipe, a file-size limit, a signal while it runs. Standard error goes to memory.
struct Launch {
    std::vector<int> closed; // standard descriptors the process starts without
    int in = -1;             // standard input; /dev/null when -1
    rlim_t file_size = RLIM_INFINITY;
    std::vector<int> ignored; // signals it starts with ignored (as nohup does)
};

class Child {
  public:
    Child(std::vector<std::string> args, const Launch &how) {
        err_ = memfd_create("prn2png-err", MFD_CLOEXEC);
        args.insert(args.begin(), PRN2PNG_BIN);
        pid_ = fork();
        if (pid_ != 0) return;
        int in = how.in >= 0 ? how.in : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        dup2(in, 0);
        dup2(err_, 2);
        for (int fd : how.closed) ::close(fd);
        rlimit lim = {how.file_size, how.file_size};
        setrlimit(RLIMIT_FSIZE, &lim);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) std::signal(sig, SIG_DFL);
        for (int sig : how.ignored) std::signal(sig, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        ::close(err_);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }
    // The exit status, or -1 when a signal ended it (signal() tells which).
    int wait() {
        int st = 0;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        signal_ = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    int signal() const { return signal_; }
    std::string err() const {
        std::string s;
        char buf[4096];
        ssize_t r;
        for (off_t at = 0; (r = ::pread(err_, buf, sizeof buf, at)) > 0; at += r)
            s.append(buf, static_cast<std::size_t>(r));
        return s;
    }

  private:
    pid_t pid_ = -1;
    int err_ = -1;
    int signal_ = 0;
};

// Bands of noise that do not compress: a page that takes a while to encode and needs room.
std::string noise_bands(int bands, int columns) {
    char head[16];
    std::snprintf(head, sizeof head, "\x1bJ%04d", columns);
    std::string s = "\x1bT18"; // bands of 24 dots, edge to edge
    std::mt19937 rng(98);
    for (int b = 0; b < bands; b++) {
        s += head;
        for (int i = 0; i < 3 * columns; i++) s += static_cast<char>(rng());
        s += "\r\n";
    }
    return s;
}

// Interrupted while it writes page 2: the temporary file goes, page 1 stays, and the exit
// status shows the signal.
TEST(Prn2pngFault, InterruptedWhileWritingAPage) {
    // A 40-inch square page of noise: long enough to encode that the signal comes in the middle.
    static const std::string stream = "\x0c" + noise_bands(266, 6400);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        proc::TempDir dir;
        write_file(dir.path("job.prn"), stream);
        fs::create_directory(dir.path("out"));
        Child c({"--width", "40", "--length", "40", dir.path("job.prn"), dir.path("out/p")}, {});
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (names(dir.path("out")).size() < 2 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(names(dir.path("out")).size(), 2u) << "page 2 never started";
        ::kill(c.pid(), sig);
        EXPECT_EQ(c.wait(), -1);
        EXPECT_EQ(c.signal(), sig);
        EXPECT_EQ(c.err(), "");
        EXPECT_EQ(names(dir.path("out")), std::vector<std::string>{"p-1.png"});
    }
}

// A signal ignored when prn2png started (nohup) stays ignored: the stream is rendered whole.
TEST(Prn2pngFault, SignalIgnoredAtStartStaysIgnored) {
    std::signal(SIGPIPE, SIG_IGN); // a reader that died early fails the writes, not the suite
    for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        proc::TempDir dir;
        int pipefd[2];
        ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
        Launch how;
        how.in = pipefd[0];
        how.ignored = {sig};
        Child c({"-", dir.path("p")}, how);
        ::close(pipefd[0]);
        proc::wait_until_caught(c.pid(), sig == SIGHUP ? SIGINT : SIGHUP);
        ::kill(c.pid(), sig);
        ASSERT_EQ(::write(pipefd[1], DOT.data(), DOT.size()), static_cast<ssize_t>(DOT.size()));
        ::close(pipefd[1]);
        EXPECT_EQ(c.wait(), 0);
        EXPECT_EQ(c.signal(), 0);
        EXPECT_EQ(names(dir.path("")), std::vector<std::string>{"p-1.png"});
    }
}

// Started with standard descriptors closed, prn2png must not take them for files of its own:
// they hold /dev/null while it reads its input (a FIFO, so that it waits there).
TEST(Prn2pngFault, ClosedStandardDescriptorsStayClosed) {
    for (std::vector<int> closed : {std::vector<int>{0}, {1}, {2}, {0, 1, 2}}) {
        SCOPED_TRACE("closed " + ::testing::PrintToString(closed));
        proc::TempDir dir;
        ASSERT_EQ(mkfifo(dir.path("job.prn").c_str(), 0600), 0);
        Launch how;
        how.closed = closed;
        Child c({dir.path("job.prn"), dir.path("p")}, how);
        int job = ::open(dir.path("job.prn").c_str(), O_WRONLY | O_CLOEXEC); // meets its open
        ASSERT_GE(job, 0);
        for (int fd : closed) {
            std::string link = "/proc/" + std::to_string(c.pid()) + "/fd/" + std::to_string(fd);
            std::error_code ec;
            EXPECT_EQ(fs::read_symlink(link, ec).string(), "/dev/null") << "descriptor " << fd;
        }
        ASSERT_EQ(::write(job, DOT.data(), DOT.size()), static_cast<ssize_t>(DOT.size()));
        ::close(job);
        EXPECT_EQ(c.wait(), 0);
        EXPECT_TRUE(pages::read_png(dir.path("p-1.png")).at(0, 0));
    }
}

// A closed standard output is a failed write like any other; with standard error closed no
// message can be shown, but the status still tells.
TEST(Prn2pngFault, ClosedStandardStreams) {
    proc::TempDir dir;
    Launch closed1, closed2;
    closed1.closed = {1};
    closed2.closed = {2};
    Child help({"--help"}, closed1);
    EXPECT_EQ(help.wait(), 1);
    EXPECT_EQ(help.err(), "prn2png: standard output: Bad file descriptor\n");

    write_file(dir.path("bad.prn"), DOT + "\x0c\x1bX");
    Child bad({dir.path("bad.prn"), dir.path("p")}, closed2);
    EXPECT_EQ(bad.wait(), 1);
    EXPECT_EQ(names(dir.path("")), (std::vector<std::string>{"bad.prn", "p-1.png"}));
}

// Under `ulimit -f` a page that does not fit fails with EFBIG, not a silent death by SIGXFSZ.
TEST(Prn2pngFault, FileSizeLimit) {
    proc::TempDir dir;
    fs::create_directory(dir.path("out"));
    write_file(dir.path("job.prn"), DOT + "\x0c" + noise_bands(73, 1280));
    Launch how;
    how.file_size = 16 * 1024; // page 1 fits, page 2 (noise) does not
    Child c({dir.path("job.prn"), dir.path("out/p")}, how);
    EXPECT_EQ(c.wait(), 1);
    EXPECT_EQ(c.err(), "prn2png: " + dir.path("out/p-2.png") + ": File too large\n");
    EXPECT_EQ(names(dir.path("out")), std::vector<std::string>{"p-1.png"});
}

// `prn2png -` on a non-blocking pipe that is empty for a while waits for the stream.
TEST(Prn2pngFault, NonBlockingStandardInput) {
    struct sigaction ignore = {}, old;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old); // a reader that died early fails the writes, not the suite
    proc::TempDir dir;
    int pipefd[2];
    ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
    fcntl(pipefd[0], F_SETFL, fcntl(pipefd[0], F_GETFL) | O_NONBLOCK);
    Launch how;
    how.in = pipefd[0];
    Child c({"-", dir.path("p")}, how);
    ::close(pipefd[0]);
    const std::string stream = DOT + "\n" + DOT;
    for (std::size_t at = 0; at < stream.size(); at += 4) { // in pieces, the pipe empty between
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::size_t n = std::min<std::size_t>(4, stream.size() - at);
        [[maybe_unused]] ssize_t r = ::write(pipefd[1], stream.data() + at, n);
    }
    ::close(pipefd[1]);
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(c.err(), "");
    pages::Bitmap b = pages::read_png(dir.path("p-1.png"));
    EXPECT_TRUE(b.at(0, 0));
    EXPECT_TRUE(b.at(1, 26));
    sigaction(SIGPIPE, &old, nullptr);
}

// Every page name up to NAME_MAX (255 bytes) is written, with no temporary file left beside
// it; one byte more is refused as too long.
TEST(Prn2pngFault, LongPageNames) {
    for (std::size_t len = 249; len <= 256; len++) {
        SCOPED_TRACE(len);
        proc::TempDir dir;
        std::string page(len - 6, 'n'); // + "-1.png"
        proc::Result r = proc::spawn({PRN2PNG_BIN, "-", dir.path(page)}, "\x0c");
        page += "-1.png";
        if (len <= 255) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(names(dir.path("")), std::vector<std::string>{page});
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "prn2png: " + dir.path(page) + ": File name too long\n");
            EXPECT_EQ(names(dir.path("")), std::vector<std::string>{});
        }
    }
}

// A page whose name cannot take the finished file (a directory is there) fails by that name,
// and its temporary file goes.
TEST(Prn2pngFault, PageNameTakenByADirectory) {
    proc::TempDir dir;
    fs::create_directories(dir.path("p-2.png/in"));
    proc::Result r = proc::spawn({PRN2PNG_BIN, "-", dir.path("p")}, "\x0c\x0c\x0c");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "prn2png: " + dir.path("p-2.png") + ": Is a directory\n");
    EXPECT_EQ(names(dir.path("")), (std::vector<std::string>{"p-1.png", "p-2.png"}));
}

// A page is written through a hidden name beside it (".XXXXXX.tmp", 11 bytes), so the longest
// directory a page can go to is the one where that name still fits in PATH_MAX with its NUL;
// one byte more is refused by name, with nothing left behind.
TEST(Prn2pngFault, LongDirectoryPaths) {
    constexpr std::size_t TEMP_NAME = sizeof ".XXXXXX.tmp"; // with the NUL
    for (std::size_t len : {PATH_MAX - TEMP_NAME, PATH_MAX - TEMP_NAME + 1}) {
        SCOPED_TRACE(len);
        proc::TempDir top;
        std::string dir = top.path("");
        while (dir.size() < len) // components of up to 200 bytes, each with its slash
            dir += std::string(std::min<std::size_t>(200, len - dir.size()) - 1, 'd') + "/";
        ASSERT_EQ(dir.size(), len);
        fs::create_directories(dir);
        proc::Result r = proc::spawn({PRN2PNG_BIN, "-", dir + "p"}, "\x0c");
        if (len == PATH_MAX - TEMP_NAME) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(names(dir), std::vector<std::string>{"p-1.png"});
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "prn2png: " + dir + "p-1.png: File name too long\n");
            EXPECT_EQ(names(dir), std::vector<std::string>{});
        }
    }
}

// A file name with control characters in a message: each is escaped, so that the name cannot
// break the line or forge another.
TEST(Prn2pngCli, ControlCharactersInNamesAreEscaped) {
    proc::TempDir dir;
    std::string name = dir.path("in\tput\x01\x1f\x7f\n.prn");
    proc::Result r = proc::spawn({PRN2PNG_BIN, name, dir.path("p")}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "prn2png: " + dir.path("in\\tput\\x01\\x1F\\x7F\\n.prn") +
                         ": No such file or directory\n");
}

// Reading that fails in the middle of a command (a socket reset by its peer) is a read fault of
// the input, not a stream cut short; the page before it is written.
TEST(Prn2pngFault, ReadErrorInTheMiddleOfACommand) {
    int s[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
    const std::string stream = DOT + "\x0c\x1bJ00";
    ASSERT_EQ(::write(s[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    ASSERT_EQ(::write(s[0], "x", 1), 1); // unread when its end closes: a reset
    ::close(s[1]);
    proc::TempDir dir;
    Launch how;
    how.in = s[0];
    Child c({"-", dir.path("p")}, how);
    ::close(s[0]);
    EXPECT_EQ(c.wait(), 1);
    EXPECT_EQ(c.err(), "prn2png: standard input: Connection reset by peer\n");
    EXPECT_EQ(names(dir.path("")), std::vector<std::string>{"p-1.png"});
}

// Lengths are plain decimal numbers, as the usage says; page numbers and counts plain whole
// numbers. Anything strtod or strtol would read besides is a usage error.
TEST(Prn2pngCli, NumbersAreDecimal) {
    const std::vector<std::string> lengths = {"0x10", " 8",    "8 ",     "+8", "inf", "nan",
                                              "1e1",  "8.5.1", ".",      "",   "8,5", "11in",
                                              "-8",   "0.99",  "100.01", "101"};
    for (const std::string &v : lengths)
        for (const char *option : {"--width", "--length"}) {
            proc::TempDir dir;
            proc::Result r = proc::spawn({PRN2PNG_BIN, option, v, "-", dir.path("p")}, DOT);
            EXPECT_EQ(r.status, 2) << option << " '" << v << "'";
            EXPECT_EQ(r.err.rfind(std::string("prn2png: ") + option +
                                      ": takes a length in inches from 1 to 100\n",
                                  0),
                      0u)
                << r.err;
            EXPECT_EQ(names(dir.path("")), std::vector<std::string>{});
        }
    for (const char *v : {"0x2", " 2", "+2", "2.0", "1e1", "", "2 "})
        for (const char *option : {"-f", "-l", "--max-pages"}) {
            proc::Result r = proc::spawn({PRN2PNG_BIN, option, v, "-", "p"}, DOT);
            EXPECT_EQ(r.status, 2) << option << " '" << v << "'";
            EXPECT_NE(r.err.find("usage: prn2png"), std::string::npos);
        }
    // Page numbers up to the largest int.
    for (auto [v, status] : {std::pair{"2147483647", 0}, std::pair{"2147483648", 2}}) {
        proc::TempDir dir;
        proc::Result r = proc::spawn({PRN2PNG_BIN, "-l", v, "-", dir.path("p")}, DOT);
        EXPECT_EQ(r.status, status) << v << ": " << r.err;
    }
    // What is a plain number from 1 to 100 is taken, both ends too.
    for (const char *v : {"2", "2.", "2.0", "1.75", "002", "1", "100", "100.0"}) {
        proc::TempDir dir;
        proc::Result r = proc::spawn({PRN2PNG_BIN, "--width", v, "-", dir.path("p")}, DOT);
        EXPECT_EQ(r.status, 0) << v << ": " << r.err;
        EXPECT_EQ(pages::read_png(dir.path("p-1.png")).width,
                  static_cast<int>(std::lround(std::stod(v) * 160)));
    }
}

// n pages, page p with one dot in column p, and form feeds between.
std::string numbered_pages(int n) {
    std::string s;
    for (int p = 1; p <= n; p++) {
        char f[16];
        std::snprintf(f, sizeof f,
                      "\x1b"
                      "F%04d",
                      p);
        s += f + DOT + (p < n ? "\x0c" : "");
    }
    return s;
}

// An empty stream has no pages: nothing written and, without -f, nothing to say.
TEST(Prn2pngCli, AnEmptyStreamWritesNothing) {
    struct Case {
        std::vector<std::string> options;
        int status;
        std::string err;
    } cases[] = {
        {{}, 0, ""},
        {{"-l", "3"}, 0, ""},
        {{"-f", "2"}, 1, "prn2png: /dev/null: no page 2 (-f): the stream has 0 pages\n"},
    };
    for (const Case &c : cases) {
        proc::TempDir dir;
        std::vector<std::string> args = {PRN2PNG_BIN};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"/dev/null", dir.path("p")});
        proc::Result r = proc::spawn(args, "");
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.options) << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.options);
        EXPECT_FALSE(fs::exists(dir.path("p-1.png")));
    }
}

// -f and -l as pdftoppm has them: the pages outside are not written, the files keep their page
// numbers, and the stream is read no further than the last page asked for.
TEST(Prn2pngCli, FirstAndLastPage) {
    const std::string stream = numbered_pages(5);
    struct Case {
        std::vector<std::string> options;
        std::string tail; // behind the five pages
        int status;
        std::vector<int> written;
        std::string err;
    } cases[] = {
        {{}, "", 0, {1, 2, 3, 4, 5}, ""},
        {{"-f", "2", "-l", "4"}, "", 0, {2, 3, 4}, ""},
        {{"-f", "4"}, "", 0, {4, 5}, ""},
        {{"-l", "1"}, "", 0, {1}, ""},
        {{"-f", "5", "-l", "5"}, "", 0, {5}, ""},
        {{"-l", "7"}, "", 0, {1, 2, 3, 4, 5}, ""},
        // Nothing behind the last page asked for is read, a fault in it neither.
        {{"-l", "4"}, "\x1bX", 0, {1, 2, 3, 4}, ""},
        {{"-l", "5"}, "\x0c\x1bX", 0, {1, 2, 3, 4, 5}, ""},
        {{"-l", "5"}, "\x1bX", 1, {1, 2, 3, 4, 5}, "unsupported command ESC 'X' at byte 74"},
        // One command that feeds the paper through many pages stops at the last one too.
        {{"-l", "7"}, "\x1f\xff", 0, {1, 2, 3, 4, 5, 6, 7}, ""},
        // A first page beyond the stream is an error, as there is nothing to show.
        {{"-f", "6"}, "", 1, {}, "no page 6 (-f): the stream has 5 pages"},
    };
    for (const Case &c : cases) {
        std::string what =
            ::testing::PrintToString(c.options) + " + " + std::to_string(c.tail.size());
        proc::TempDir dir;
        write_file(dir.path("job.prn"), stream + c.tail);
        std::vector<std::string> args = {PRN2PNG_BIN, "--width", "1", "--length", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {dir.path("job.prn"), dir.path("out/p")});
        fs::create_directory(dir.path("out"));
        proc::Result r = proc::spawn(args, "");
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_EQ(r.err,
                  c.err.empty() ? "" : "prn2png: " + dir.path("job.prn") + ": " + c.err + "\n")
            << what;
        std::vector<std::string> want;
        for (int p : c.written) want.push_back("p-" + std::to_string(p) + ".png");
        std::sort(want.begin(), want.end());
        EXPECT_EQ(names(dir.path("out")), want) << what;
        for (int p : c.written) { // the page's own dot: page p's file holds page p
            if (p > 5) continue;
            EXPECT_TRUE(pages::read_png(dir.path("out/p-" + std::to_string(p) + ".png")).at(p, 0))
                << what << " page " << p;
        }
    }
}

// A limit on the pages one run writes: a stream of nothing but line feeds or form feeds must
// not fill the disk. At the limit prn2png stops with a message and status 1, and the pages
// already written stay.
TEST(Prn2pngCli, PageLimit) {
    struct Case {
        std::vector<std::string> options;
        int status;
        std::vector<int> written;
    } cases[] = {
        {{"--max-pages", "3"}, 1, {1, 2, 3}},
        {{"--max-pages", "5"}, 0, {1, 2, 3, 4, 5}}, // as many as the limit: no error
        {{"--max-pages", "2", "-f", "2"}, 1, {2, 3}},
        {{"--max-pages", "2", "-f", "2", "-l", "3"}, 0, {2, 3}},
    };
    for (const Case &c : cases) {
        std::string what = ::testing::PrintToString(c.options);
        proc::TempDir dir;
        std::vector<std::string> args = {PRN2PNG_BIN, "--width", "1", "--length", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-", dir.path("p")});
        proc::Result r = proc::spawn(args, numbered_pages(5));
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.err, c.status ? "prn2png: standard input: more than " + c.options[1] +
                                        " pages (--max-pages); the pages written are kept\n"
                                  : "")
            << what;
        std::vector<std::string> want;
        for (int p : c.written) want.push_back("p-" + std::to_string(p) + ".png");
        EXPECT_EQ(names(dir.path("")), want) << what;
    }
    // By default: 10000 pages, more than any real document has.
    proc::TempDir dir;
    proc::Result r = proc::spawn({PRN2PNG_BIN, "--width", "1", "--length", "1", "-", dir.path("p")},
                                 std::string(10001, '\x0c'));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "prn2png: standard input: more than 10000 pages (--max-pages); the pages "
                     "written are kept\n");
    EXPECT_EQ(names(dir.path("")).size(), 10000u);
    EXPECT_TRUE(fs::exists(dir.path("p-10000.png")));
}

// Inputs at the edge of what is accepted.
TEST(Prn2pngCli, EdgeInputs) {
    struct {
        const char *what;
        std::vector<std::string> options;
        std::string stream;
        int status;
        std::vector<std::pair<int, int>> ink; // on page 1, when it is written
    } cases[] = {
        {"US 10h is no line feed", {}, DOT + "\x1f\x10" + DOT, 0, {{0, 0}, {1, 0}}},
        {"US 11h is one line feed", {}, DOT + "\x1f\x11" + DOT, 0, {{0, 0}, {1, 26}}},
        {"a decimal comma is no number", {"--width", "8,5"}, DOT, 2, {}},
        {"a unit after the number is no number", {"--length", "11in"}, DOT, 2, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        proc::TempDir dir;
        std::vector<std::string> args = {PRN2PNG_BIN};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"--width", "1", "--length", "1", "-", dir.path("p")}); // small
        proc::Result r = proc::spawn(args, c.stream);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 2) {
            EXPECT_EQ(r.err.rfind("prn2png: " + c.options[0] + ": takes a length in inches", 0), 0u)
                << r.err;
            EXPECT_EQ(names(dir.path("")), std::vector<std::string>{});
            continue;
        }
        pages::Bitmap b = pages::read_png(dir.path("p-1.png"));
        std::vector<std::pair<int, int>> ink;
        for (int y = 0; y < b.height; y++)
            for (int x = 0; x < b.width; x++)
                if (b.at(x, y)) ink.emplace_back(x, y);
        EXPECT_EQ(ink, c.ink);
    }
}

// The file size limit a byte short of the page: every write of the encoder fits, and the last
// of its bytes, which the stream still buffers, do not. The page is not kept, and the reason
// is said.
TEST(Prn2pngFault, TheLastBytesOfAPageThatDoNotFitFailIt) {
    proc::TempDir dir;
    fs::create_directory(dir.path("out"));
    write_file(dir.path("job.prn"), noise_bands(20, 1280));
    {
        Child whole({dir.path("job.prn"), dir.path("out/p")}, {});
        ASSERT_EQ(whole.wait(), 0) << whole.err();
    }
    auto size = static_cast<rlim_t>(fs::file_size(dir.path("out/p-1.png")));
    fs::remove(dir.path("out/p-1.png"));
    ASSERT_NE(size % 4096, 0u) << "no bytes left for the stream to buffer";
    Launch how;
    how.file_size = size - 1;
    Child c({dir.path("job.prn"), dir.path("out/p")}, how);
    EXPECT_EQ(c.wait(), 1);
    EXPECT_EQ(c.err(), "prn2png: " + dir.path("out/p-1.png") + ": File too large\n");
    EXPECT_EQ(names(dir.path("out")), std::vector<std::string>{});
}

} // namespace
