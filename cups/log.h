// Where the text filter's messages go: cupsd's log lines (ERROR:, WARNING:, INFO:, DEBUG:) and
// the PAGE: lines that count the pages delivered. The filter writes them to standard error, as
// cupsd reads them; a server that runs the filter's steps in its own threads gives each job a
// log of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kanjilp {

class JobLog {
  public:
    virtual ~JobLog() = default;
    // One line, LEAD: OBJECT: REASON, as message() words it; lead is ERROR, WARNING, INFO or
    // DEBUG.
    virtual void message(std::string_view lead, std::string_view object,
                         std::string_view reason) = 0;
    // A page delivered to the printer `copies` times.
    virtual void page(std::uint64_t number, int copies) = 0;
};

// The lines on standard error, for cupsd.
class CupsLog final : public JobLog {
  public:
    void message(std::string_view lead, std::string_view object, std::string_view reason) override;
    void page(std::uint64_t number, int copies) override;
};

// The values an option takes, for its message: "a", "a or b", "a, b or c".
std::string alternatives(const std::vector<std::string> &values);

} // namespace kanjilp
