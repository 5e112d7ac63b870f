// The print loop over arbitrary bytes, with the host faults the input asks for, echo and printer
// captured in memory. An input is a header of HEADER bytes and the text:
//
//   byte 0      seeds the sizes of the reads (1 to 256 bytes), so that read boundaries fall
//               anywhere: inside a pair, on a CR, at the 255-byte cut
//   byte 1      the faults: READ_ERROR, CANCEL, ECHO_FAILS, PRINTER_FAILS, CLOSE_FAILS, NO_ECHO
//   bytes 2-3   where in the text the read error comes (little-endian)
//   bytes 4-5   where in the text the cancel comes: the read there finds the input ended, as
//               read_some does once a cancel signal has come
//   bytes 6-7   how many echo bytes are taken before the echo fails (ENOSPC)
//   bytes 8-9   how many printer bytes are taken before the printer fails (EIO)
//
// Every run is checked against a model of its own, byte for byte:
// - the lines read are the text without CR bytes, up to the first 1Ah, cut after each newline
//   and at 255 bytes; a read error drops the line it cuts, a cancel ends the text where it
//   comes;
// - the echo is those lines, as far as the echo takes them;
// - the printer gets the set-up sequence and exactly the lines echoed in full, each glyph the
//   bit-image command of its character's font cell as FreeType reads the font files (the geta
//   mark for an invalid pair or a cell without a glyph), each line closed by CR LF;
// - each fault is reported once, in the order it came; the job's counts of lines and bytes are
//   what the printer took.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ftfont.h"
#include "host/job.h"
#include "sjis_rules.h"

namespace {

using kanjilp::Fault;

constexpr std::size_t HEADER = 10;
enum : unsigned {
    READ_ERROR = 1,
    CANCEL = 2,
    ECHO_FAILS = 4,
    PRINTER_FAILS = 8,
    CLOSE_FAILS = 16,
    NO_ECHO = 32,
};
// Up to this much text the printer stream fits the printer's buffer, so that the echo and the
// printer are written once, after the text is read: the model below knows no other order.
constexpr std::size_t FAULTS_UP_TO = 2048;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "printloop: %s\n", what);
    std::abort();
}

// The bit-image command of each character, from the font files.
const std::string &half(unsigned char b) {
    static const std::vector<std::string> cache = [] {
        std::vector<std::string> c;
        for (unsigned v = 0; v < 256; v++) c.push_back(ft::half(static_cast<unsigned char>(v)));
        return c;
    }();
    return cache[b];
}

const std::string &full(unsigned char s1, unsigned char s2) {
    static std::map<unsigned, std::string> cache;
    unsigned jis = sjis::by_the_rules(s1, s2);
    auto it = cache.find(jis);
    return it != cache.end() ? it->second : cache.emplace(jis, ft::full(jis)).first->second;
}

// The text as the lines the job reads from it.
std::vector<std::string> cut_lines(std::string_view echo) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < echo.size();) {
        std::size_t nl = echo.find('\n', at);
        std::size_t len = std::min<std::size_t>(
            nl == std::string_view::npos ? echo.size() - at : nl + 1 - at, 255);
        lines.emplace_back(echo.substr(at, len));
        at += len;
    }
    return lines;
}

bool complete(const std::string &line) {
    return line.back() == '\n' || line.size() == 255;
}

// The printer bytes of each line: every byte but a final newline under one glyph, a lead byte
// and the byte behind it under one full-width glyph. A lead byte that the 255-byte cut leaves
// last on a line pairs with the first byte of the next line, at the start of that line; when no
// line follows it pairs with nothing (the geta mark), unless `dropped` says that the next line
// was begun and then dropped, which takes the pair with it.
std::vector<std::string> glyph_lines(const std::vector<std::string> &lines, bool dropped) {
    std::vector<std::string> out;
    int pending = -1;
    for (std::size_t l = 0; l < lines.size(); l++) {
        const std::string &line = lines[l];
        std::size_t n = line.back() == '\n' ? line.size() - 1 : line.size();
        std::string g;
        std::size_t i = 0;
        if (pending >= 0) {
            g += full(static_cast<unsigned char>(pending), static_cast<unsigned char>(line[0]));
            pending = -1;
            i = 1;
        }
        for (; i < n; i++) {
            auto b = static_cast<unsigned char>(line[i]);
            if (!sjis::lead(b)) {
                g += half(b);
                continue;
            }
            bool last = l + 1 == lines.size();
            if (i + 1 == line.size() && line.size() == 255 && (!last || dropped)) {
                pending = b;
                break;
            }
            g += full(b, i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0);
            i++;
        }
        out.push_back(g + "\r\n");
    }
    return out;
}

std::string without_cr(std::string_view text) {
    std::string s;
    for (char b : text)
        if (b != '\r') s += b;
    return s;
}

// Text in pieces whose sizes a generator seeded by the input draws, never across the offsets
// where a fault or a cancel is to come. At such an offset the read fails, or finds the end.
class Source final : public kanjilp::TextSource {
  public:
    Source(std::string_view text, std::uint32_t seed, long error_at, long cancel_at,
           volatile std::sig_atomic_t *cancel)
        : text_(text), state_(seed | 1), error_at_(error_at), cancel_at_(cancel_at),
          cancel_(cancel) {}
    long read(std::uint8_t *buf, std::size_t len) override {
        long at = static_cast<long>(pos_);
        if (at == cancel_at_) { // the signal came while the job waited here
            *cancel_ = SIGTERM;
            return 0;
        }
        if (at == error_at_) return -EIO;
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        std::size_t k = std::min({len, std::size_t{1} + state_ % 256, text_.size() - pos_});
        for (long stop : {error_at_, cancel_at_})
            if (stop > at) k = std::min(k, static_cast<std::size_t>(stop - at));
        std::memcpy(buf, text_.data() + pos_, k);
        pos_ += k;
        return static_cast<long>(k);
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::uint32_t state_;
    long error_at_, cancel_at_;
    volatile std::sig_atomic_t *cancel_;
};

// Takes `limit` bytes, then fails as a full disk does.
class Echo final : public kanjilp::EchoSink {
  public:
    explicit Echo(std::size_t limit) : limit_(limit) {}
    int write(const std::uint8_t *p, std::size_t n, std::size_t *done) override {
        calls++;
        std::size_t k = std::min(n, limit_ - got.size());
        got.append(reinterpret_cast<const char *>(p), k);
        *done = k;
        return k < n ? ENOSPC : 0;
    }
    std::string got;
    int calls = 0;

  private:
    std::size_t limit_;
};

// Takes `limit` bytes, then fails as a printer that is switched off does; its close may fail.
class Printer final : public kanjilp::PrinterSink {
  public:
    Printer(std::size_t limit, bool close_fails) : limit_(limit), close_fails_(close_fails) {}
    int write(std::span<const std::uint8_t> bytes) override {
        if (finished) fail("a write after the close");
        std::size_t k = std::min(bytes.size(), limit_ - got.size());
        got.append(reinterpret_cast<const char *>(bytes.data()), k);
        return k < bytes.size() ? EIO : 0;
    }
    int finish() override {
        if (finished) fail("closed twice");
        finished = true;
        return close_fails_ ? EIO : 0;
    }
    std::string name() const override { return "lp"; }
    std::string got;
    bool finished = false;

  private:
    std::size_t limit_;
    bool close_fails_;
};

unsigned le16(const std::uint8_t *p) {
    return p[0] | p[1] << 8u;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::uint8_t head[HEADER] = {};
    std::memcpy(head, data, std::min(size, HEADER));
    std::string_view text(reinterpret_cast<const char *>(data) + std::min(size, HEADER),
                          size - std::min(size, HEADER));
    unsigned faults = text.size() <= FAULTS_UP_TO ? head[1] : 0;
    const long n = static_cast<long>(text.size());
    const long error_at = faults & READ_ERROR ? std::min<long>(le16(head + 2), n) : -1;
    const long cancel_at = faults & CANCEL ? std::min<long>(le16(head + 4), n) : -1;
    const std::size_t echo_limit = faults & ECHO_FAILS ? le16(head + 6) : SIZE_MAX;
    const std::size_t printer_limit = faults & PRINTER_FAILS ? le16(head + 8) : SIZE_MAX;

    volatile std::sig_atomic_t cancel = 0;
    Source source(text, 0x9801u * (head[0] + 1u), error_at, cancel_at, &cancel);
    Echo echo(echo_limit);
    Printer printer(printer_limit, (faults & CLOSE_FAILS) != 0);
    kanjilp::JobResult r =
        kanjilp::run_job(source, faults & NO_ECHO ? nullptr : &echo, printer, &cancel);

    // The model. The reading ends at the first 1Ah, or at the first of the error and the
    // cancel that the reading reaches: bytes before a 1Ah are all read, and the job reads on
    // at every offset up to it.
    const long eof = static_cast<long>(std::min(text.find('\x1a'), text.size()));
    auto reached = [&](long at) { return at >= 0 && at <= eof; };
    std::vector<Fault> want_faults;
    std::vector<std::string> lines;
    bool dropped = false;
    if (reached(cancel_at) && (!reached(error_at) || cancel_at <= error_at)) {
        lines = cut_lines(without_cr(text.substr(0, static_cast<std::size_t>(cancel_at))));
    } else if (reached(error_at)) {
        lines = cut_lines(without_cr(text.substr(0, static_cast<std::size_t>(error_at))));
        if (!lines.empty() && !complete(lines.back())) {
            lines.pop_back(); // the line the error cut
            dropped = true;
        }
        want_faults.push_back({Fault::TEXT_READ, "", EIO});
    } else {
        lines = cut_lines(without_cr(text.substr(0, static_cast<std::size_t>(eof))));
    }
    std::string want_echo;
    for (const std::string &l : lines) want_echo += l;

    // The lines whose echo is written in full.
    std::size_t owed = lines.size();
    if (!(faults & NO_ECHO) && echo_limit < want_echo.size()) {
        std::size_t end = 0;
        for (owed = 0; owed < lines.size() && end + lines[owed].size() <= echo_limit; owed++)
            end += lines[owed].size();
        want_echo.resize(echo_limit);
        want_faults.push_back({Fault::ECHO_WRITE, "", ENOSPC});
    }
    std::vector<std::string> glyphs = glyph_lines(lines, dropped);
    std::string want_paper = ft::SETUP;
    for (std::size_t l = 0; l < owed; l++) want_paper += glyphs[l];

    std::uint64_t want_lines = owed, want_bytes = want_paper.size();
    const bool write_fails = printer_limit < want_paper.size();
    if (write_fails) {
        want_paper.resize(printer_limit);
        want_faults.push_back({Fault::PRINTER_WRITE, "lp", EIO});
        want_lines = want_bytes = 0;
    } else if (faults & CLOSE_FAILS) {
        want_faults.push_back({Fault::PRINTER_WRITE, "lp", EIO});
    }

    if (faults & NO_ECHO) {
        if (echo.calls) fail("an echo without an echo sink");
    } else if (echo.got != want_echo) {
        fail("echo is not the lines read, as far as the echo takes them");
    }
    if (printer.got != want_paper)
        fail("printer bytes are not the glyphs of the lines echoed in full");
    if (r.faults != want_faults) fail("faults not reported once each, in order");
    if (r.lines != want_lines || r.bytes != want_bytes) fail("wrong line or byte count");
    if (printer.finished == write_fails) fail("printer closed after a failed write, or never");
    return 0;
}
