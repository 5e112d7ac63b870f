// The job's text on its own: read as often as the filter needs it, the same text on every pass,
// whatever it comes from.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "input.h"
#include "process.h"
#include "sys/sys.h"

namespace {

using kanjilp::JobText;

// A text in which every 64 KiB piece differs from the others, so that a piece read twice or
// written over another shows.
std::string varied(std::size_t n) {
    std::string s;
    std::uint32_t x = 0x9801;
    while (s.size() < n) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        s += static_cast<char>('a' + x % 26);
        if (x % 61 == 0) s += '\n';
    }
    return s;
}

// One pass: everything read up to the end, in pieces of `piece` bytes.
std::string pass(JobText &text, std::size_t piece = 64 * 1024) {
    std::string got;
    std::vector<char> buf(piece);
    for (;;) {
        long n = text.read(buf.data(), buf.size());
        EXPECT_GE(n, 0) << text.fault_object();
        if (n <= 0) return got;
        got.append(buf.data(), static_cast<std::size_t>(n));
    }
}

// Three passes, the way the filter reads a text: once to decide, then again for each print.
std::vector<std::string> three_passes(JobText &text) {
    std::vector<std::string> passes;
    EXPECT_EQ(text.open(), 0) << text.fault_object();
    passes.push_back(pass(text));
    for (int k = 0; k < 2; k++) {
        EXPECT_EQ(text.rewind(), 0) << text.fault_object();
        passes.push_back(pass(text, 4096 + static_cast<std::size_t>(k)));
    }
    return passes;
}

class Text : public ::testing::Test {
  protected:
    proc::TempDir dir;
};

// A pipe is read once and kept: the later passes read the copy, and the copy is not written to
// again.
TEST_F(Text, APipeIsKeptWholeForEveryPass) {
    const std::string text = varied(300 * 1024);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::thread writer([&] {
        EXPECT_EQ(kanjilp::write_all(p[1], text.data(), text.size()), 0);
        ::close(p[1]);
    });
    {
        JobText in(nullptr, p[0]);
        EXPECT_EQ(three_passes(in), (std::vector<std::string>{text, text, text}));
        EXPECT_EQ(in.name(), "descriptor " + std::to_string(p[0]));
    }
    writer.join();
    EXPECT_NE(::fcntl(p[0], F_GETFD), -1) << "a descriptor it was given is the caller's";
    ::close(p[0]);
}

// A pass that ends early: at least `bytes` of it, in pieces of 64 KiB.
std::string part(JobText &text, std::size_t bytes) {
    std::string got;
    std::vector<char> buf(64 * 1024);
    while (got.size() < bytes) {
        long n = text.read(buf.data(), buf.size());
        EXPECT_GT(n, 0) << text.fault_object();
        if (n <= 0) break;
        got.append(buf.data(), static_cast<std::size_t>(n));
    }
    return got;
}

// Passes of a pipe that end early: each later one reads what was kept, then goes on from the
// pipe, keeping what it reads there for the passes after it; the last pass reads all of it.
TEST_F(Text, APassThatEndsEarlyLeavesTheRestToTheNext) {
    const std::string text = varied(300 * 1024);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::signal(SIGPIPE, SIG_IGN); // a pass that stops short fails the writer, not the test
    std::thread writer([&] {
        EXPECT_EQ(kanjilp::write_all(p[1], text.data(), text.size()), 0);
        ::close(p[1]);
    });
    {
        JobText in(nullptr, p[0]);
        ASSERT_EQ(in.open(), 0);
        std::string first = part(in, 1);
        EXPECT_EQ(first, text.substr(0, first.size()));
        ASSERT_EQ(in.rewind(), 0);
        std::string second = part(in, 100 * 1024);
        EXPECT_EQ(second, text.substr(0, second.size()));
        ASSERT_EQ(in.rewind(), 0);
        std::string third = part(in, 200 * 1024);
        EXPECT_EQ(third, text.substr(0, third.size()));
        ASSERT_EQ(in.rewind(true), 0);
        EXPECT_EQ(pass(in), text);
    }
    ::close(p[0]);
    writer.join();
}

// A regular file is read again from where it stood when the job began (a shell that read a line
// of it first), not from its first byte.
TEST_F(Text, AFileIsReadAgainFromWhereItStarted) {
    const std::string text = "first line\n" + varied(100 * 1024);
    const std::string path = dir.path("text");
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(kanjilp::write_all(fd, text.data(), text.size()), 0);
        ::close(fd);
    }
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 11, SEEK_SET), 11);
    JobText in(nullptr, fd);
    const std::string rest = text.substr(11);
    EXPECT_EQ(three_passes(in), (std::vector<std::string>{rest, rest, rest}));
    ::close(fd);

    JobText named(path.c_str());
    EXPECT_EQ(three_passes(named), (std::vector<std::string>{text, text, text}));
    EXPECT_EQ(named.name(), path);
}

// The faults name what they concern: the text, or the temporary file that keeps a pipe's.
TEST_F(Text, FaultsNameTheTextOrTheTemporaryFile) {
    JobText missing(dir.path("missing").c_str());
    EXPECT_EQ(missing.open(), ENOENT);
    EXPECT_EQ(missing.fault_object(), dir.path("missing"));

    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const char *old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", dir.path("none").c_str(), 1);
    JobText piped(nullptr, p[0]);
    int err = piped.open();
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(piped.fault_object(), "temporary file in " + dir.path("none"));
    ::close(p[0]);
    ::close(p[1]);

    const std::string sub = dir.path("directory");
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    JobText directory(sub.c_str());
    ASSERT_EQ(directory.open(), 0) << "a directory opens; its read fails";
    char buf[16];
    EXPECT_EQ(directory.read(buf, sizeof buf), -EISDIR);
    EXPECT_EQ(directory.fault_object(), sub);
}

} // namespace
