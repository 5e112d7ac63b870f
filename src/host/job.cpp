#include "host/job.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <unistd.h>

#include "platform/dostext.h"
#include "platform/pc98.h"
#include "render/render.h"

namespace kanjilp {

namespace {

constexpr std::size_t ECHO_CHUNK = 64 * 1024;
constexpr std::uint64_t UNLIMITED = ~std::uint64_t{0};

// The host behind the machine's text streams and its printer, for the span of one job.
class Job final : public TextHost, public PrnHost {
  public:
    Job(TextSource &text, EchoSink *echo, PrinterSink &printer,
        const volatile std::sig_atomic_t *cancel)
        : text_(text), echo_(echo), printer_(printer), cancel_(cancel) {
        pending_.reserve(ECHO_CHUNK);
    }

    long read(std::uint8_t *buf, std::size_t len) override {
        long r = text_.read(buf, len);
        if (r < 0) fault(Fault::TEXT_READ, "", static_cast<int>(-r));
        return r;
    }

    void echo(const std::uint8_t *s, std::size_t len) override {
        line_starts_.push_back(prn_taken()); // the glyphs of every line read follow its echo
        if (!echo_ || echo_failed_) return;
        if (pending_.size() + len > ECHO_CHUNK) write_echo();
        if (echo_failed_) return;
        pending_.insert(pending_.end(), s, s + len);
        lines_.push_back({pending_.size(), prn_taken()});
    }

    bool stop() override {
        if (cancel_ && *cancel_) result.cancelled = true;
        return stopped_ || result.cancelled;
    }

    // The printer's mechanism empties its buffer: the bytes from stream offset prn.printed on.
    // The echo of their lines goes first; after a failed echo only what it still owes is printed.
    void print(std::span<const std::uint8_t> bytes) override {
        write_echo();
        std::uint64_t start = prn.printed;
        std::size_t k = bytes.size();
        if (owed_ != UNLIMITED) k = owed_ > start ? std::min<std::uint64_t>(owed_ - start, k) : 0;
        if (k && !printer_failed_) {
            if (int err = printer_.write(bytes.first(k))) {
                printer_failed_ = true;
                fault(Fault::PRINTER_WRITE, printer_.name(), err);
            } else {
                result.bytes += k;
                count_lines();
            }
        }
    }

    void finish() {
        write_echo();
        prn_run();
        line_starts_.push_back(prn_taken()); // where the last line ends
        count_lines();
        if (!printer_failed_)
            if (int err = printer_.finish()) fault(Fault::PRINTER_WRITE, printer_.name(), err);
    }

    JobResult result;

  private:
    // The echo of one line: where it ends in pending_, and the printer bytes taken before it.
    struct Line {
        std::size_t end;
        std::uint64_t prn_start;
    };

    void write_echo() {
        if (pending_.empty()) return;
        std::size_t done = 0;
        if (int err = echo_->write(pending_.data(), pending_.size(), &done)) {
            // The printer gets the lines whose echo is complete, up to the first one cut short.
            owed_ = prn_taken();
            for (const Line &l : lines_)
                if (l.end > done) {
                    owed_ = l.prn_start;
                    break;
                }
            echo_failed_ = true;
            fault(Fault::ECHO_WRITE, "", err);
        }
        pending_.clear();
        lines_.clear();
    }

    // A line is delivered once the printer has taken everything up to where the next one starts.
    void count_lines() {
        while (line_starts_.size() >= 2 && line_starts_[1] <= result.bytes) {
            line_starts_.pop_front();
            result.lines++;
        }
    }

    void fault(Fault::Kind kind, std::string path, int err) {
        result.faults.push_back({kind, std::move(path), err});
        stopped_ = true;
    }

    TextSource &text_;
    EchoSink *echo_;
    PrinterSink &printer_;
    const volatile std::sig_atomic_t *cancel_;
    std::vector<std::uint8_t> pending_; // echo not yet written
    std::vector<Line> lines_;           // the lines in pending_
    // Where the printer bytes of each line not yet delivered start: no more than the printer's
    // buffer and the pending echo hold.
    std::deque<std::uint64_t> line_starts_;
    std::uint64_t owed_ = UNLIMITED; // printer bytes allowed in all, after a failed echo
    bool echo_failed_ = false, printer_failed_ = false, stopped_ = false;
};

} // namespace

JobResult run_job(TextSource &text, EchoSink *echo, PrinterSink &printer,
                  const volatile std::sig_atomic_t *cancel) {
    Job job(text, echo, printer, cancel);
    // The machine's streams and printer point at the job only while it runs.
    struct Attach {
        explicit Attach(Job &j) {
            ppi_reset();
            prn_attach(&j);
            text_attach(&j);
        }
        ~Attach() {
            text_attach(nullptr);
            prn_attach(nullptr);
        }
    } attach(job);
    kanjilp::main();
    job.finish();
    return job.result;
}

} // namespace kanjilp
