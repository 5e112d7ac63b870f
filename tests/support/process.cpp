/*
 * Runs a program in a forked child whose standard streams are files in memory unless the options
 * redirect them, then collects its output and how it ended. Because these are files and not pipes,
 * the child can write any amount while the parent only waits. The polling helpers read the child's
 * state from /proc, so that a test can time a signal or further input by what the child has
 * reached. The rest handles temporary directories and files.
 */
#include "process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <signal.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace proc {

namespace {

int memfd_with(const std::string &data) {
    int fd = memfd_create("kanjilp-test", 0);
    if (fd < 0) throw std::runtime_error("memfd_create failed");
    // A write may take only part of the data, so the loop goes on from where it stopped.
    std::size_t off = 0;
    while (off < data.size()) {
        ssize_t r = ::write(fd, data.data() + off, data.size() - off);
        if (r <= 0) throw std::runtime_error("cannot fill memfd");
        off += static_cast<std::size_t>(r);
    }
    // The child's duplicate shares this file offset; without the rewind it would start at end of
    // file.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string slurp(int fd) {
    std::string s;
    // The child's writes moved the shared offset to the end.
    lseek(fd, 0, SEEK_SET);
    char buf[65536];
    ssize_t r;
    while ((r = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(r));
    return s;
}

} // namespace

Result run(const std::string &input, const std::optional<std::string> &printer,
           const Options &opts) {
    Options o = opts;
    // Replaces any env_printer in opts, even with none, which unsets the variable.
    o.env_printer = printer;
    return spawn({KANJILP_BIN}, input, o);
}

Result spawn(const std::vector<std::string> &argv, const std::string &input, const Options &opts) {
    // stdin_fd takes precedence over stdin_path, and that over input. The duplicate lets the
    // clean-up close `in` without closing the caller's descriptor.
    int in = opts.stdin_fd >= 0        ? ::dup(opts.stdin_fd)
             : opts.stdin_path.empty() ? memfd_with(input)
                                       : ::open(opts.stdin_path.c_str(), O_RDONLY);
    if (opts.stdin_write_only) {
        ::close(in);
        in = ::open("/dev/null", O_WRONLY);
    }
    if (in < 0) throw std::runtime_error("cannot open test input " + opts.stdin_path);
    // There is no O_CREAT, so the path must exist already.
    int out =
        opts.stdout_path.empty() ? memfd_with("") : ::open(opts.stdout_path.c_str(), O_WRONLY);
    if (out < 0) throw std::runtime_error("cannot open test output " + opts.stdout_path);
    int err = memfd_with("");
    int pipefd[2] = {-1, -1};
    if (opts.close_stdout) {
        if (pipe(pipefd) < 0) throw std::runtime_error("pipe failed");
        ::close(pipefd[0]); // the reader is gone before the first write
    }

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in, 0);
        dup2(opts.close_stdout ? pipefd[1] : out, 1);
        dup2(err, 2);
        if (opts.fd3 == 3) fcntl(3, F_SETFD, 0); // dup2 onto itself would keep its FD_CLOEXEC
        if (opts.fd3 >= 0) dup2(opts.fd3, 3);
        // Nothing of the test's own: the child has exactly the descriptors asked for.
        close_range(opts.fd3 >= 0 ? 4 : 3, ~0U, 0);
        // Done after the redirections, which would otherwise open these descriptors again.
        for (int fd : opts.closed) ::close(fd);
        // _exit skips the exit handlers and stdio buffers inherited from the test runner. 126
        // means a failed chdir, 127 a failed exec.
        if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
        if (opts.fsize_limit >= 0) {
            rlimit lim{static_cast<rlim_t>(opts.fsize_limit),
                       static_cast<rlim_t>(opts.fsize_limit)};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        // Whatever the test runner ignores or blocks, the child starts as a shell would start it.
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
        // Must follow the reset to SIG_DFL, which would undo it for a signal in both lists.
        // Ignored signals stay ignored across exec.
        for (int sig : opts.ignored) signal(sig, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (opts.env_printer)
            setenv("KANJILP_PRINTER", opts.env_printer->c_str(), 1);
        else
            unsetenv("KANJILP_PRINTER");
        // Comes last, so an entry for KANJILP_PRINTER here overrides env_printer.
        for (const auto &[name, value] : opts.env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        // execvp needs a null pointer at the end of the list.
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (opts.close_stdout) ::close(pipefd[1]);
    // The child has not been waited for yet, so its pid stays valid during the callback even if it
    // has already exited.
    if (opts.started) opts.started(pid);
    Result r;
    int status = 0;
    if (opts.deadline.count() > 0) {
        // The clock starts after the callback returns, so time spent there does not count.
        auto end = std::chrono::steady_clock::now() + opts.deadline;
        pid_t got;
        // With WNOHANG, 0 means still running; an interrupted call is simply repeated.
        while ((got = waitpid(pid, &status, WNOHANG)) == 0 || (got < 0 && errno == EINTR)) {
            if (got == 0 && std::chrono::steady_clock::now() >= end) {
                ::kill(pid, SIGKILL);
                r.timed_out = true;
                // SIGKILL cannot be caught, so this wait ends soon and fills in status for the
                // decoding below.
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            ::usleep(1000);
        }
    } else {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // An exit with 3 gives status 3 and signal 0; death by SIGTERM gives -1 and 15.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (opts.stdout_path.empty()) r.out = slurp(out);
    r.err = slurp(err);
    ::close(in);
    ::close(out);
    ::close(err);
    return r;
}

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so the name is stored only afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kanjilp-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without throwing, and the destructor ignores
    // it.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void wait_until_caught(pid_t pid, int sig) {
    // Signal n is bit n-1 of the hexadecimal mask: SIGTERM, 15, is 4000h. A signal sent before its
    // handler is installed would meet the default action instead.
    for (int i = 0; i < 5000; i++) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("SigCgt:", 0) == 0 &&
                std::stoull(line.substr(7), nullptr, 16) >> (sig - 1) & 1)
                return;
        ::usleep(1000);
    }
    ADD_FAILURE() << "process " << pid << " never caught signal " << sig;
}

namespace {

// Polls `done` every millisecond for up to 10 s.
bool within_10s(const std::function<bool()> &done) {
    for (int i = 0; i < 10000; i++) {
        if (done()) return true;
        ::usleep(1000);
    }
    return false;
}

} // namespace

void wait_until_taken(pid_t pid, int sig) {
    bool taken = within_10s([&] {
        // SigPnd holds signals pending for the thread, ShdPnd those for the whole process, so both
        // must be clear. If the process is gone no line is read, which counts as taken.
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        bool pending = false;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
                pending = pending || (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1) & 1);
        return !pending;
    });
    if (!taken) ADD_FAILURE() << "process " << pid << " never took signal " << sig;
}

void wait_until_starved(pid_t pid, int fd) {
    bool starved = within_10s([&] {
        // An empty pipe is not enough, as the child may still be working on the last bytes; wchan
        // names the kernel function it sleeps in.
        int unread = 0;
        if (::ioctl(fd, FIONREAD, &unread) < 0 || unread) return false;
        std::string wchan = read_file("/proc/" + std::to_string(pid) + "/wchan");
        return wchan.find("pipe_read") != std::string::npos ||
               wchan.find("poll") != std::string::npos;
    });
    if (!starved) ADD_FAILURE() << "process " << pid << " never waited for more input";
}

std::string read_file(const std::string &path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_file(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
}

int page_count(const TempDir &dir, const std::string &prefix, const std::string &ext) {
    // Counting stops at the first gap: pages 1, 2 and 4 give 2.
    int n = 0;
    while (std::filesystem::exists(dir.path(prefix + "-" + std::to_string(n + 1) + ext))) n++;
    return n;
}

} // namespace proc
