#include "tempfile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/sys.h"

namespace prn2png {

namespace {

// The temporary file of the page being written, for the interrupt handler: a fixed buffer and a
// flag, as nothing else can be touched from a signal handler.
char temp_path[PATH_MAX];
volatile std::sig_atomic_t temp_live = 0;

extern "C" void on_interrupt(int sig) {
    if (temp_live) ::unlink(temp_path);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    std::raise(sig); // delivered on return, with the default action: the conventional status
}

// Holds off the interrupts while the temporary file and the record of it change together.
class InterruptsHeld {
  public:
    InterruptsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kanjilp::CANCEL_SIGNALS) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~InterruptsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    InterruptsHeld(const InterruptsHeld &) = delete;
    InterruptsHeld &operator=(const InterruptsHeld &) = delete;

  private:
    sigset_t old_;
};

} // namespace

void remove_temp_on_interrupt() {
    kanjilp::set_cancel_signal_handler(on_interrupt);
}

// A short hidden name in the same directory: it fits wherever the page name fits, and the rename
// into place stays atomic.
int create_temp(const std::string &path) {
    std::size_t dir_len = path.rfind('/') + 1; // 0 when there is no directory part
    static const char NAME[] = ".XXXXXX.tmp";
    if (dir_len + sizeof NAME > sizeof temp_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    InterruptsHeld held;
    std::memcpy(temp_path, path.data(), dir_len);
    std::memcpy(temp_path + dir_len, NAME, sizeof NAME);
    int fd = mkostemps(temp_path, 4, O_CLOEXEC);
    if (fd < 0) return -1;
    temp_live = 1;
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask); // as a plain new file would be, not mkstemp's 0600
    return fd;
}

int keep_temp(const std::string &path) {
    InterruptsHeld held;
    int err = std::rename(temp_path, path.c_str()) != 0 ? errno : 0;
    if (err) ::unlink(temp_path);
    temp_live = 0;
    return err;
}

void remove_temp() {
    InterruptsHeld held;
    ::unlink(temp_path);
    temp_live = 0;
}

} // namespace prn2png
