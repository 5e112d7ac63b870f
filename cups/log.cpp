/*
 * Writes a job's messages and page counts to standard error, and words lists of option values.
 */
#include "log.h"

#include <string>

#include "sys/sys.h"

namespace kanjilp {

void CupsLog::message(std::string_view lead, std::string_view object, std::string_view reason) {
    // Qualified, or the call would find this method again and never end.
    kanjilp::message(lead, object, reason);
}

void CupsLog::page(std::uint64_t number, int copies) {
    std::string line = "PAGE: " + std::to_string(number) + " " + std::to_string(copies) + "\n";
    write_all(2, line.data(), line.size()); // in one piece, as message() writes its lines
}

std::string alternatives(const std::vector<std::string> &values) {
    std::string s;
    // No values give an empty string.
    for (std::size_t i = 0; i < values.size(); i++)
        s += (i == 0 ? "" : i + 1 == values.size() ? " or " : ", ") + values[i];
    return s;
}

} // namespace kanjilp
