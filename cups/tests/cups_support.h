// What the CUPS tests share: the stream kanjilp prints for a text, the line structure of a
// printer stream, iconv as the reference conversion, and a ServerBin of the tests' own.
#pragma once

#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "process.h"

namespace cupstest {

// iconv over the whole text; nothing when it stops on an invalid or unconvertible byte.
std::optional<std::string> iconv_all(const char *from, const char *to, const std::string &in);

// The same, where the test text must convert.
std::string convert(const char *from, const char *to, const std::string &in);

void write_file(const std::string &path, const std::string &data);

// UTF-8 to CP932.
std::string cp932(const std::string &utf8);

// The printer stream of the kanjilp program for Shift_JIS text.
std::string kanjilp_stream(const std::string &sjis);

// The offsets just behind each CR LF of a printer stream of set-up sequences, 16-dot images,
// line ends and form feeds; empty when the stream holds anything else.
std::set<std::size_t> line_ends(const std::string &stream);

// Two printer streams the same, byte for byte; where they differ if not (streams are too long
// to show whole).
::testing::AssertionResult same_stream(const std::string &got, const std::string &want);

// Lines matching "PREFIX..." in a filter's standard error.
std::vector<std::string> lines_starting(const std::string &text, const std::string &prefix);

// A ServerBin that CUPS accepts for the filter: a root-owned directory of mode 0755 holding
// filter/texttopr201 (a copy of the built one) and the stock backends and helpers by link.
class ServerBin {
  public:
    explicit ServerBin(const std::string &dir);
    const std::string &path() const { return dir_; }

  private:
    std::string dir_;
};

// A text of `lines` numbered lines of Japanese, ASCII and half-width katakana.
std::string japanese_lines(int lines, const std::string &tag = "");

} // namespace cupstest
