/*
 * Gives the filter a text it can read more than once, even when it comes from a pipe. Opening
 * decides between two ways: seeking back in a regular file, or copying what is read into an
 * unlinked temporary file. Each later pass must begin with a rewind, which sets where reads come
 * from and whether they are copied.
 */
#include "input.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/sys.h"

namespace kanjilp {

JobText::JobText(const char *path, int fd)
    : path_(path ? path : ""), name_(path      ? path
                                     : fd == 0 ? "standard input"
                                               : "descriptor " + std::to_string(fd)),
      given_(path_.empty() ? fd : -1) {}

JobText::~JobText() {
    // A descriptor the caller gave equals given_ and stays open; only one opened here from a path
    // is closed.
    if (fd_ >= 0 && fd_ != given_) ::close(fd_);
    if (kept_ >= 0) ::close(kept_);
}

int JobText::open() {
    fault_ = name_;
    if (given_ >= 0) {
        fd_ = given_;
    } else {
        // Without O_NONBLOCK, opening a FIFO waits for its writer where no cancel can end it.
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) return errno;
    }
    struct stat st;
    if (::fstat(fd_, &st) < 0) return errno;
    if (S_ISREG(st.st_mode)) {
        // A given descriptor may already stand past byte 0, so a rewind returns to this offset.
        start_ = ::lseek(fd_, 0, SEEK_CUR);
        seekable_ = start_ >= 0;
    }
    if (!seekable_) {
        kept_ = temporary_fd();
        if (kept_ < 0) {
            fault_ = temporary_file();
            return errno ? errno : EIO;
        }
        keep_ = true;
    }
    return 0;
}

namespace {

std::string temporary_dir() {
    const char *dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

} // namespace

int temporary_fd() {
    std::string name = temporary_dir() + "/texttopr201-XXXXXX";
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

std::string temporary_file() {
    return "temporary file in " + temporary_dir();
}

long JobText::read(char *buf, std::size_t len) {
    if (from_kept_) {
        long n = read_some(kept_, buf, len);
        if (n < 0) fault_ = temporary_file();
        if (n != 0) return n;
        // kept_ now stands at its end, so further writes append. If the first pass stopped after
        // 64 KiB of a pipe, the second reads those 64 KiB here, then goes on from fd_.
        from_kept_ = false; // the rest from where the passes before stopped, kept at the end
    }
    long n = read_some(fd_, buf, len);
    if (n < 0) {
        fault_ = name_;
        return n;
    }
    if (n > 0 && keep_)
        if (int err = write_all(kept_, buf, static_cast<std::size_t>(n))) {
            fault_ = temporary_file();
            return -err;
        }
    return n;
}

int JobText::rewind(bool last) {
    if (::lseek(seekable_ ? fd_ : kept_, seekable_ ? start_ : 0, SEEK_SET) < 0) {
        fault_ = seekable_ ? name_ : temporary_file();
        return errno;
    }
    from_kept_ = !seekable_;
    keep_ = !seekable_ && !last;
    return 0;
}

} // namespace kanjilp
