// UnicodeData.txt, as the build-time generators read it: one record a code point, its fields
// split at the semicolons, ranges (<..., First> and <..., Last>) as one record of each end.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kanjilp::ucd {

// Calls each(code point, fields) for every record; dies when the file cannot be read.
void read_unicodedata(const std::string &path,
                      const std::function<void(unsigned, const std::vector<std::string> &)> &each);

// The canonical decompositions to one code point (no <tag>, no second code point).
std::map<unsigned, unsigned> singletons(const std::string &path);

// The code points the file assigns, ranges included, as a bit a code point up to U+10FFFF.
std::vector<bool> assigned(const std::string &path);

} // namespace kanjilp::ucd
