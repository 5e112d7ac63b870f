/*
 * Runs the print loop with its text and its printer redirected into the two strings of a Capture.
 * The sinks are attached before main, output is flushed after it, and paper is detached before it
 * goes out of scope.
 */
#include "capture.h"

#include "platform/dostext.h"
#include "platform/i8255.h"
#include "platform/lpt.h"
#include "render/render.h"

namespace {

class Paper final : public kanjilp::LptSink {
  public:
    explicit Paper(std::string *out) : out_(out) {}
    void write(std::span<const std::uint8_t> bytes) override {
        out_->append(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    }

  private:
    std::string *out_;
};

} // namespace

Capture capture(std::string_view input) {
    Capture c;
    Paper paper(&c.paper);
    kanjilp::ppi_reset();
    kanjilp::lpt_attach(&paper);
    kanjilp::text_attach_memory(input, &c.echo);
    kanjilp::main();
    kanjilp::text_flush();
    kanjilp::lpt_run();
    kanjilp::lpt_attach(nullptr);
    return c;
}
