// The host printer device in process: which path names a descriptor, what a handed-over
// descriptor must be, and what opening a printer by its path makes, truncates or refuses.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "host/lp.h"
#include "process.h"

namespace {

using namespace kanjilp;

// KANJILP_PRINTER as a case sets it, and as it was once the case is over.
class PrinterVariable {
  public:
    explicit PrinterVariable(const std::optional<std::string> &value) {
        if (const char *old = std::getenv(NAME)) old_ = old;
        value ? ::setenv(NAME, value->c_str(), 1) : ::unsetenv(NAME);
    }
    ~PrinterVariable() { old_ ? ::setenv(NAME, old_->c_str(), 1) : ::unsetenv(NAME); }
    PrinterVariable(const PrinterVariable &) = delete;
    PrinterVariable &operator=(const PrinterVariable &) = delete;

  private:
    static constexpr const char *NAME = "KANJILP_PRINTER";
    std::optional<std::string> old_;
};

TEST(LpPath, VariableOrUsbLp0) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "/dev/usb/lp0"},
        {"", "/dev/usb/lp0"},
        {"/dev/lp0", "/dev/lp0"},
        {"out.prn", "out.prn"},
    };
    for (const auto &[value, path] : cases) {
        PrinterVariable v(value);
        EXPECT_EQ(printer_path(), path) << value.value_or("(unset)");
    }
}

// The manual's ENVIRONMENT section gives the default the program takes.
TEST(LpPath, TheManualGivesTheDefault) {
    std::string path;
    {
        PrinterVariable v(std::nullopt);
        path = printer_path();
    }
    std::ifstream in(KANJILP_SOURCE_DIR "/man/kanjilp.1");
    ASSERT_TRUE(in);
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t from = page.find(".SH ENVIRONMENT\n"), to = page.find(".SH ", from + 1);
    ASSERT_NE(from, std::string::npos);
    const std::string section = page.substr(from, to - from);
    EXPECT_NE(section.find("Unset or empty, it is\n.IR " + path + " .\n"), std::string::npos)
        << section;
}

TEST(LpDescriptor, OnlyDevFdAndDigitsNameOne) {
    const std::pair<const char *, int> cases[] = {
        {"/dev/fd/0", 0},
        {"/dev/fd/3", 3},
        {"/dev/fd/12", 12},
        {"/dev/fd/007", 7},
        {"/dev/fd/999999999", 999999999}, // nine digits: the most an int always holds
        {"/dev/fd/1234567890", -1},
        {"/dev/fd/", -1},
        {"/dev/fd/3x", -1},
        {"/dev/fd/-1", -1},
        {"/dev/fd/+3", -1},
        {"/dev/fd/ 3", -1},
        {"/dev/fd3", -1},
        {"dev/fd/3", -1},
        {"//dev/fd/3", -1},
        {"/proc/self/fd/3", -1},
        {"/dev/lp0", -1},
        {"", -1},
    };
    for (const auto &[path, n] : cases) EXPECT_EQ(printer_descriptor(path), n) << path;
}

// A descriptor open for writing is duplicated, never reopened: the copy is above the standard
// descriptors, closes on exec, and keeps the original's file and flags.
TEST(TakePrinter, DuplicatesADescriptorOpenForWriting) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::fcntl(p[1], F_SETFL, O_NONBLOCK), 0);
    Printer got = take_printer(p[1]);
    ASSERT_GE(got.fd, 3) << got.failure;
    EXPECT_NE(got.fd, p[1]);
    EXPECT_EQ(got.failure, "");
    EXPECT_TRUE(::fcntl(got.fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(got.fd, F_GETFD) & FD_CLOEXEC);
    ASSERT_EQ(::write(got.fd, "x", 1), 1);
    char c = 0;
    EXPECT_EQ(::read(p[0], &c, 1), 1);
    EXPECT_EQ(c, 'x');
    for (int fd : {got.fd, p[0], p[1]}) ::close(fd);
}

TEST(TakePrinter, RefusesClosedAndReadOnlyDescriptors) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    int closed = ::dup(p[0]);
    ::close(closed);
    Printer got = take_printer(closed);
    EXPECT_EQ(got.fd, -1);
    EXPECT_EQ(got.failure, "descriptor " + std::to_string(closed) + " is not open");
    got = take_printer(p[0]);
    EXPECT_EQ(got.fd, -1);
    EXPECT_EQ(got.failure, "descriptor " + std::to_string(p[0]) + " is not open for writing");
    ::close(p[0]);
    ::close(p[1]);
}

// Standard input is `file` while the case runs.
class InputFile {
  public:
    explicit InputFile(const std::string &file) : saved_(::dup(0)) {
        int fd = ::open(file.c_str(), O_RDONLY);
        ::dup2(fd, 0);
        ::close(fd);
    }
    ~InputFile() {
        ::dup2(saved_, 0);
        ::close(saved_);
    }
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

  private:
    int saved_;
};

// The file standard input reads, under its own name, another link or a descriptor open
// read-write, is refused and left as it was.
TEST(PrinterIsInputInProcess, RefusedUnderAnyName) {
    proc::TempDir dir;
    const std::string file = dir.path("text.txt"), text = "AB\nCD\n";
    { std::ofstream(file) << text; }
    ASSERT_EQ(::link(file.c_str(), dir.path("hard.txt").c_str()), 0);
    ASSERT_EQ(::symlink(file.c_str(), dir.path("soft.txt").c_str()), 0);
    InputFile input(file);
    for (const std::string &path : {file, dir.path("hard.txt"), dir.path("soft.txt")}) {
        Printer got = open_printer(path);
        EXPECT_EQ(got.fd, -1) << path;
        EXPECT_EQ(got.failure, "the same file as standard input") << path;
    }
    int rw = ::open(file.c_str(), O_RDWR);
    Printer got = take_printer(rw);
    EXPECT_EQ(got.fd, -1);
    EXPECT_EQ(got.failure, "the same file as standard input");
    ::close(rw);
    EXPECT_EQ(proc::read_file(file), text);
}

bool exists(const std::string &path) {
    return std::filesystem::exists(std::filesystem::symlink_status(path));
}

// Any missing path outside the device directory becomes a regular file; an existing regular
// file is truncated, once known not to be the input.
TEST(OpenPrinter, MakesOrTruncatesARegularFile) {
    proc::TempDir dir;
    const std::string made = dir.path("new.prn"), old = dir.path("old.prn");
    { std::ofstream(old) << "a whole previous job"; }
    for (const std::string &path : {made, old}) {
        Printer got = open_printer(path);
        ASSERT_GE(got.fd, 0) << path << ": " << got.failure;
        EXPECT_EQ(::write(got.fd, "AB", 2), 2);
        EXPECT_TRUE(::fcntl(got.fd, F_GETFD) & FD_CLOEXEC) << path;
        ::close(got.fd);
        EXPECT_EQ(proc::read_file(path), "AB") << path;
    }
    struct stat st;
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// A missing node in /dev, under any name for it, is an unplugged printer: ENOENT, and nothing is
// made there. A symlink to a missing file elsewhere makes that file.
TEST(OpenPrinter, MissingDeviceNodeIsNotMade) {
    const std::string node = "/dev/kanjilp-lp-test-no-such-printer";
    std::filesystem::remove(node);
    proc::TempDir dir;
    const std::string link = dir.path("mylp"), chain = dir.path("printer");
    ASSERT_EQ(::symlink(node.c_str(), link.c_str()), 0);
    ASSERT_EQ(::symlink("mylp", chain.c_str()), 0); // a link to the link: followed to its end
    const std::string name = node.substr(5);        // behind "/dev/"
    for (const std::string &path : {node, link, chain, "//dev/" + name, "/tmp/../dev/./" + name}) {
        Printer got = open_printer(path);
        EXPECT_EQ(got.fd, -1) << path;
        EXPECT_EQ(got.failure, std::strerror(ENOENT)) << path;
        EXPECT_FALSE(exists(node)) << path << " made " << node;
        std::filesystem::remove(node);
    }
    // Below /dev too, even on a filesystem of its own (/dev/shm).
    if (std::filesystem::is_directory("/dev/shm")) {
        const std::string below = "/dev/shm/kanjilp-lp-test-no-such-printer";
        std::filesystem::remove(below);
        Printer got = open_printer(below);
        EXPECT_EQ(got.fd, -1);
        EXPECT_EQ(got.failure, std::strerror(ENOENT));
        EXPECT_FALSE(exists(below)) << "made " << below;
        std::filesystem::remove(below);
    }
    const std::string elsewhere = dir.path("job.prn"), to_file = dir.path("tofile");
    ASSERT_EQ(::symlink(elsewhere.c_str(), to_file.c_str()), 0);
    Printer got = open_printer(to_file);
    ASSERT_GE(got.fd, 0) << got.failure;
    ::close(got.fd);
    EXPECT_TRUE(exists(elsewhere));
}

// Where /dev is no filesystem of its own (a plain directory on the root filesystem, as in some
// containers), only the name tells: a new file elsewhere on that filesystem is still made, and a
// missing node named under /dev is still refused. A child of its own mount namespace, with a
// directory bound over /dev, tries both.
TEST(OpenPrinter, WithoutADeviceFilesystemOnlyTheNameTells) {
    proc::TempDir dir;
    const std::string dev = dir.path("dev"), job = dir.path("job.prn");
    ASSERT_EQ(::mkdir(dev.c_str(), 0755), 0);
    constexpr int SKIP = 77;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct stat d, root;
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(dev.c_str(), "/dev", nullptr, MS_BIND, nullptr) != 0 ||
            ::stat("/dev", &d) != 0 || ::stat("/", &root) != 0 || d.st_dev != root.st_dev)
            ::_exit(SKIP); // no namespace here, or the directory is not on the root filesystem
        Printer made = open_printer(job);
        Printer node = open_printer("/dev/kanjilp-lp-test-no-such-printer");
        ::_exit(made.fd >= 0 && node.fd < 0 && node.failure == std::strerror(ENOENT) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == SKIP) GTEST_SKIP() << "no mount namespace with /dev on the root fs";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(exists(job)) << "the file on the root filesystem was not made";
    EXPECT_FALSE(exists(dev + "/kanjilp-lp-test-no-such-printer")) << "made under /dev";
}

TEST(OpenPrinter, ReasonsOfOtherFailures) {
    proc::TempDir dir;
    const std::pair<std::string, int> cases[] = {
        {dir.path(""), EISDIR},
        {dir.path("no/such/dir/lp0"), ENOENT},
        {dir.path("mylp/lp0"), ENOTDIR},
    };
    { std::ofstream(dir.path("mylp")) << ""; }
    for (const auto &[path, err] : cases) {
        Printer got = open_printer(path);
        EXPECT_EQ(got.fd, -1) << path;
        EXPECT_EQ(got.failure, std::strerror(err)) << path;
    }
}

// A FIFO opens once it has a reader, and is neither made into a file nor truncated.
TEST(OpenPrinter, FifoWaitsForItsReader) {
    proc::TempDir dir;
    const std::string fifo = dir.path("lp.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string got_bytes;
    std::thread reader([&] {
        int fd = ::open(fifo.c_str(), O_RDONLY);
        char buf[16];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            got_bytes.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
    });
    Printer got = open_printer(fifo);
    ASSERT_GE(got.fd, 0) << got.failure;
    EXPECT_EQ(::write(got.fd, "AB", 2), 2);
    ::close(got.fd);
    reader.join();
    EXPECT_EQ(got_bytes, "AB");
    struct stat st;
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

} // namespace

namespace {

// A regular file that cannot be emptied (sealed against shrinking) is refused with the reason,
// its contents kept and no descriptor left open.
TEST(OpenPrinter, AFileThatCannotBeTruncatedIsRefused) {
    int mem = ::memfd_create("kept", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(mem, 0);
    ASSERT_EQ(::write(mem, "kept", 4), 4);
    ASSERT_EQ(::fcntl(mem, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    int next = ::dup(0);
    ::close(next); // the lowest free descriptor
    Printer got = open_printer("/proc/self/fd/" + std::to_string(mem));
    EXPECT_EQ(got.fd, -1);
    EXPECT_EQ(got.failure, std::strerror(EPERM));
    struct stat st {};
    ASSERT_EQ(::fstat(mem, &st), 0);
    EXPECT_EQ(st.st_size, 4);
    int after = ::dup(0);
    EXPECT_EQ(after, next) << "a descriptor left open";
    ::close(after);
    ::close(mem);
}

} // namespace
