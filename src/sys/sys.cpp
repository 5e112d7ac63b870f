#include "sys/sys.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kanjilp {

namespace {

const char *program_name = "kanjilp";
volatile std::sig_atomic_t cancelled = 0; // the signal number
int wake[2] = {-1, -1};                   // written by the handler: ends a wait in read_some

extern "C" void on_cancel(int sig) {
    if (cancelled) { // the second one: the job did not end in time (a printer that takes nothing)
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    cancelled = sig;
    if (wake[1] >= 0) {
        int saved = errno;
        [[maybe_unused]] ssize_t r = ::write(wake[1], "", 1);
        errno = saved;
    }
}

} // namespace

void start_host(const char *program) {
    program_name = program;
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // open() takes the lowest free descriptor: this one.
            int got = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
            if (got != fd) std::_Exit(EXIT_FAULT); // no way to run safely, and none to tell
        }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

int write_all(int fd, const void *data, std::size_t len, std::size_t *done) {
    const char *p = static_cast<const char *>(data);
    std::size_t off = 0;
    int err = 0;
    while (off < len) {
        ssize_t r = ::write(fd, p + off, len - off);
        if (r >= 0) {
            off += static_cast<std::size_t>(r);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd pfd{fd, POLLOUT, 0};
            while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
            }
        } else if (errno != EINTR) {
            err = errno;
            break;
        }
    }
    if (done) *done = off;
    return err;
}

long read_some(int fd, void *buf, std::size_t len) {
    bool ready = wake[0] < 0; // with no cancel signals installed, read() may block as it likes
    for (;;) {
        if (cancelled) return 0;
        if (!ready) {
            // Wait in poll() rather than read(), so that a cancel signal coming just before the
            // wait still ends it: the handler's byte on the wake pipe is seen.
            pollfd pfd[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(pfd, 2, -1) < 0 && errno != EINTR) return -errno;
            ready = pfd[0].revents != 0;
            continue;
        }
        ssize_t r = ::read(fd, buf, len);
        if (r >= 0) return static_cast<long>(r);
        if (errno == EINTR) {
            ready = wake[0] < 0;
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -errno;
        // Non-blocking input with nothing there yet: wait for it.
        if (wake[0] >= 0) {
            ready = false;
        } else {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) return -errno;
        }
    }
}

void set_cancel_signal_handler(void (*handler)(int)) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    for (int sig : CANCEL_SIGNALS) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = 0;
    for (int sig : CANCEL_SIGNALS) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

const volatile std::sig_atomic_t *install_cancel_signals() {
    if (wake[0] < 0 && pipe2(wake, O_CLOEXEC | O_NONBLOCK) < 0) wake[0] = wake[1] = -1;
    set_cancel_signal_handler(on_cancel);
    return &cancelled;
}

int cancel_signal() {
    return cancelled;
}

void reraise_cancel_signal() {
    int sig = cancelled ? cancelled : SIGTERM;
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(sig);
    std::_Exit(128 + sig);
}

std::string escaped(std::string_view text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

void message(std::string_view lead, std::string_view object, std::string_view reason) {
    std::string line(lead);
    line += ": ";
    line += escaped(object);
    line += ": ";
    line += escaped(reason);
    line += '\n';
    write_all(2, line.data(), line.size());
}

void complain(std::string_view object, std::string_view reason) {
    message(program_name, object, reason);
}

} // namespace kanjilp
