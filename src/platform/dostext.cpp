#include "platform/dostext.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "platform/host.h"
#include "platform/lpt.h"

namespace kanjilp {

namespace {

constexpr std::size_t CHUNK = 64 * 1024;

struct TextIn {
    int fd = -1;
    const std::uint8_t *p = nullptr, *end = nullptr;
    bool ended = true;
    int error = 0;
    std::uint8_t chunk[CHUNK];
} in;

// The echo of a line, with where the line's printer bytes start: what a failed write of the
// echo still owes the printer.
struct Mark {
    std::size_t end;        // offset in the echo buffer behind the line
    std::uint64_t lp_start; // printer bytes taken before the line
};

struct TextOut {
    int fd = -1;
    std::string *memory = nullptr;
    std::size_t n = 0;
    std::vector<Mark> marks;
    std::uint8_t buf[CHUNK];
} out;

bool refill() {
    if (in.ended) return false;
    if (in.fd < 0) {
        in.ended = true;
        return false;
    }
    for (;;) {
        ssize_t r = ::read(in.fd, in.chunk, sizeof in.chunk);
        if (r > 0) {
            in.p = in.chunk;
            in.end = in.chunk + r;
            return true;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) in.error = errno;
        in.ended = true;
        return false;
    }
}

void end_of_text() {
    in.ended = true;
    in.p = in.end;
}

} // namespace

short text_gets(unsigned char *buf, short size) {
    std::size_t n = 0, room = static_cast<std::size_t>(size - 1);
    while (n < room) {
        if (in.p == in.end && !refill()) {
            if (in.error) n = 0;
            break;
        }
        // Copy up to the first newline, CR or 1Ah in what the line still has room for.
        std::size_t span = std::min<std::size_t>(static_cast<std::size_t>(in.end - in.p), room - n);
        const std::uint8_t *stop = in.p + span;
        if (auto nl = static_cast<const std::uint8_t *>(std::memchr(in.p, '\n', span)))
            stop = nl + 1;
        for (std::uint8_t special : {std::uint8_t{0x0D}, std::uint8_t{0x1A}})
            if (auto q = static_cast<const std::uint8_t *>(
                    std::memchr(in.p, special, static_cast<std::size_t>(stop - in.p))))
                stop = q;
        std::size_t k = static_cast<std::size_t>(stop - in.p);
        std::memcpy(buf + n, in.p, k);
        n += k;
        in.p = stop;
        if (n && buf[n - 1] == '\n') break;
        if (in.p == in.end || n == room) continue;
        if (*in.p == 0x0D) {
            in.p++; // removed before it reaches the line
        } else if (*in.p == 0x1A) {
            end_of_text();
            break;
        }
    }
    buf[n] = 0;
    return static_cast<short>(n);
}

bool text_more() {
    for (;;) {
        if (in.p == in.end && !refill()) return false;
        if (*in.p == 0x0D) {
            in.p++;
            continue;
        }
        if (*in.p == 0x1A) {
            end_of_text();
            return false;
        }
        return true;
    }
}

void text_puts(const unsigned char *s, short len) {
    std::size_t k = static_cast<std::size_t>(len);
    if (out.n + k > sizeof out.buf) text_flush();
    std::memcpy(out.buf + out.n, s, k);
    out.n += k;
    out.marks.push_back({out.n, lpt_taken()});
}

void text_flush() {
    if (out.n == 0) return;
    std::size_t done = out.n;
    int err = 0;
    if (out.memory)
        out.memory->append(reinterpret_cast<const char *>(out.buf), out.n);
    else
        err = write_all(out.fd, out.buf, out.n, &done);
    if (err) {
        std::uint64_t owed = lpt_taken();
        for (const Mark &m : out.marks)
            if (m.end > done) {
                owed = m.lp_start;
                break;
            }
        out.n = 0;
        out.marks.clear();
        HostError stdout_error = host_error("standard output", err);
        try {
            lpt_run_to(owed);
        } catch (const HostError &printer_error) {
            stdout_error.message += "\n" + printer_error.message;
        }
        throw stdout_error;
    }
    out.n = 0;
    out.marks.clear();
}

int text_read_error() {
    return in.error;
}

void text_attach_fd(int infd, int outfd) {
    in.fd = infd;
    in.p = in.end = nullptr;
    in.ended = false;
    in.error = 0;
    out.fd = outfd;
    out.memory = nullptr;
    out.n = 0;
    out.marks.clear();
    out.marks.reserve(CHUNK);
}

void text_attach_memory(std::string_view text, std::string *echo) {
    in.fd = -1;
    in.p = reinterpret_cast<const std::uint8_t *>(text.data());
    in.end = in.p + text.size();
    in.ended = false;
    in.error = 0;
    out.fd = -1;
    out.memory = echo;
    out.n = 0;
    out.marks.clear();
}

} // namespace kanjilp
