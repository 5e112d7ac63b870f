#include "pngout.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/sys.h"

namespace prn2png {

namespace {

constexpr png_uint_32 DOTS_PER_METRE = 6299; // 160 dpi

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

// Creates the temporary file beside `path`: a short hidden name in the same directory, so that
// it fits wherever the page name fits and the rename into place stays atomic.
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
    if (fd >= 0) temp_live = 1;
    return fd;
}

// Renames the temporary file into place (or removes it, when `keep` is false); returns the errno
// of a failed rename, or 0.
int finish_temp(const std::string &path, bool keep) {
    InterruptsHeld held;
    int err = 0;
    if (keep && std::rename(temp_path, path.c_str()) != 0) err = errno;
    if (!keep || err) ::unlink(temp_path);
    temp_live = 0;
    return err;
}

struct PngState {
    FILE *f = nullptr;
    char reason[200] = "";
};

void on_error(png_structp png, png_const_charp msg) {
    auto *st = static_cast<PngState *>(png_get_error_ptr(png));
    std::snprintf(st->reason, sizeof st->reason, "%s", errno ? std::strerror(errno) : msg);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Returns false with st.reason set. No C++ objects live here across the longjmp.
bool encode(const Page &page, PngState &st) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, on_error, on_warning);
    if (!png) {
        std::snprintf(st.reason, sizeof st.reason, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, st.f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(page.width),
                 static_cast<png_uint_32>(page.rows), 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, DOTS_PER_METRE, DOTS_PER_METRE, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    png_set_invert_mono(png); // ink is a set bit; in gray 1-bit PNG a set bit is white
    for (int r = 0; r < page.rows; r++)
        png_write_row(png, page.bits.data() + static_cast<std::size_t>(r) * page.stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

void remove_temp_on_interrupt() {
    kanjilp::catch_cancel_signals(on_interrupt);
}

void write_png(const Page &page, const std::string &path) {
    int fd = create_temp(path);
    if (fd < 0) throw WriteError(path, std::strerror(errno));
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask); // as a plain new file would be, not mkstemp's 0600
    PngState st;
    st.f = fdopen(fd, "wb");
    if (!st.f) {
        int err = errno;
        ::close(fd);
        finish_temp(path, false);
        throw WriteError(path, std::strerror(err));
    }
    errno = 0;
    bool ok = encode(page, st);
    if (ok && std::fflush(st.f) != 0) {
        ok = false;
        std::snprintf(st.reason, sizeof st.reason, "%s", std::strerror(errno));
    }
    if (std::fclose(st.f) != 0 && ok) {
        ok = false;
        std::snprintf(st.reason, sizeof st.reason, "%s", std::strerror(errno));
    }
    if (int err = finish_temp(path, ok)) {
        ok = false;
        std::snprintf(st.reason, sizeof st.reason, "%s", std::strerror(err));
    }
    if (!ok) throw WriteError(path, st.reason);
}

} // namespace prn2png
