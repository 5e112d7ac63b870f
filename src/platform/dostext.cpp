/*
 * Bytes flow from the attached host into one static chunk, refilled when it runs empty, and leave
 * it as lines. Both readers share the state in `in`: text_more skips CRs and peeks, and text_gets
 * carries on from the same position. Until text_attach supplies a host there is no input, and
 * attaching again drops whatever was still buffered.
 */
#include "platform/dostext.h"

#include <algorithm>
#include <cstring>

namespace kanjilp {

namespace {

constexpr std::size_t CHUNK = 64 * 1024;

struct TextIn {
    TextHost *host = nullptr;
    const std::uint8_t *p = nullptr, *end = nullptr;
    bool ended = true;
    bool failed = false;
    bool promised = false; // text_more said a byte is there: the next line is read, stop or not
    std::uint8_t chunk[CHUNK];
} in;

bool refill() {
    if (in.ended) return false;
    long r = in.host->read(in.chunk, sizeof in.chunk);
    if (r > 0) {
        in.p = in.chunk;
        in.end = in.chunk + r;
        return true;
    }
    // Zero and negative results are both final: once ended is set, the host is not read again.
    in.failed = r < 0;
    in.ended = true;
    return false;
}

void end_of_text() {
    in.ended = true;
    in.p = in.end;
}

} // namespace

void text_attach(TextHost *host) {
    in.host = host;
    in.p = in.end = nullptr;
    in.ended = host == nullptr;
    in.failed = false;
    in.promised = false;
}

short text_gets(unsigned char *buf, short size) {
    std::size_t n = 0, room = static_cast<std::size_t>(size - 1);
    // A null host always has ended set, so testing that first keeps stop() off a null pointer.
    if (!in.ended && !in.promised && in.host->stop()) end_of_text();
    in.promised = false;
    while (n < room) {
        if (in.p == in.end && !refill()) {
            if (in.failed) n = 0;
            break;
        }
        // Copy up to the first newline, CR or 1Ah in what the line still has room for.
        std::size_t span = std::min<std::size_t>(static_cast<std::size_t>(in.end - in.p), room - n);
        const std::uint8_t *stop = in.p + span;
        if (auto nl = static_cast<const std::uint8_t *>(std::memchr(in.p, '\n', span)))
            stop = nl + 1;
        // Each search covers only the bytes before the stop found so far, so the earliest special
        // byte wins. For "ab", CR, "cd", newline, the newline puts stop at 6 and the CR then pulls
        // it back to 2.
        for (std::uint8_t special : {std::uint8_t{0x0D}, std::uint8_t{0x1A}})
            if (auto q = static_cast<const std::uint8_t *>(
                    std::memchr(in.p, special, static_cast<std::size_t>(stop - in.p))))
                stop = q;
        std::size_t k = static_cast<std::size_t>(stop - in.p);
        std::memcpy(buf + n, in.p, k);
        n += k;
        in.p = stop;
        if (n && buf[n - 1] == '\n') break;
        // With the chunk used up, in.p has no byte to look at, so this must precede the tests
        // below.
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
    if (!in.ended && in.host->stop()) end_of_text();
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
        in.promised = true;
        return true;
    }
}

void text_puts(const unsigned char *s, short len) {
    if (in.host) in.host->echo(s, static_cast<std::size_t>(len));
}

} // namespace kanjilp
