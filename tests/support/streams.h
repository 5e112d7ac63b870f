// The text streams' rules as a table of whole jobs: input, echo and printer stream. The same
// table runs in the built binary and in process with the text read in pieces.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

struct StreamCase {
    const char *name;
    std::string input;
    std::string echo;
    std::string paper;
};

void PrintTo(const StreamCase &c, std::ostream *os);

const std::vector<StreamCase> &stream_cases();

// The half-width glyphs of every byte of s.
std::string halves(std::string_view s);
std::string rep(char c, std::size_t n);
