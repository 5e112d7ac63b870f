/*
 * Splits semicolon-separated character records and builds two lookup tables from them.
 * read_unicodedata passes the records to a callback one at a time, and singletons and assigned
 * each fill their own table that way. A file that gives a table no entries ends the process, as an
 * unreadable one does.
 */
#include "ucd.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "pcf.h"

namespace kanjilp::ucd {

void read_unicodedata(const std::string &path,
                      const std::function<void(unsigned, const std::vector<std::string> &)> &each) {
    std::ifstream in(path);
    if (!in) pcf::die(path, std::strerror(errno));
    std::string line;
    std::vector<std::string> field;
    while (std::getline(in, line)) {
        field.clear();
        std::size_t start = 0;
        for (std::size_t semi; (semi = line.find(';', start)) != std::string::npos;
             start = semi + 1)
            field.push_back(line.substr(start, semi - start));
        field.push_back(line.substr(start));
        // Blank or short lines are skipped, so callbacks may index fields 0 to 14 without
        // checking.
        if (field.size() < 15) continue;
        each(static_cast<unsigned>(std::stoul(field[0], nullptr, 16)), field);
    }
    if (in.bad()) pcf::die(path, std::strerror(errno));
}

std::map<unsigned, unsigned> singletons(const std::string &path) {
    std::map<unsigned, unsigned> m;
    read_unicodedata(path, [&](unsigned cp, const std::vector<std::string> &field) {
        // Of the values 00C5 and 0041 030A, only the first is kept.
        if (field[5].empty() || field[5][0] == '<' || field[5].find(' ') != std::string::npos)
            return;
        m[cp] = static_cast<unsigned>(std::stoul(field[5], nullptr, 16));
    });
    if (m.empty()) pcf::die(path, "no decompositions");
    return m;
}

std::vector<bool> assigned(const std::string &path) {
    std::vector<bool> a(0x110000, false);
    unsigned first = 0;
    std::size_t n = 0;
    read_unicodedata(path, [&](unsigned cp, const std::vector<std::string> &f) {
        if (cp >= a.size()) return;
        const std::string &name = f[1];
        if (name.find(", First>") != std::string::npos) {
            // Held until the Last record, which must come next: First 4E00 and Last 4E05 mark six
            // code points.
            first = cp;
            return;
        }
        unsigned from = name.find(", Last>") != std::string::npos ? first : cp;
        for (unsigned c = from; c <= cp; c++) a[c] = true;
        n++;
    });
    if (!n) pcf::die(path, "no characters");
    return a;
}

} // namespace kanjilp::ucd
