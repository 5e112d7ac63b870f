// mkcorpus: a deterministic Shift_JIS corpus for the benchmarks.
//
//   mkcorpus MIB > corpus.txt
//
// Lines of 40 full-width characters (kana and kanji) with runs of ASCII and half-width katakana
// between them, about 13 single-byte characters a line; the same bytes on every run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::uint32_t state = 0x9801;

std::uint32_t next() { // xorshift32
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

void full_width(std::string &out) {
    unsigned lead, trail;
    switch (next() % 4) {
    case 0: lead = 0x82, trail = 0x9F + next() % 83; break;        // hiragana
    case 1: lead = 0x83, trail = 0x40 + next() % 63; break;        // katakana
    default: lead = 0x88 + next() % 8, trail = 0x9F + next() % 94; // kanji, rows 30h-3Fh
    }
    out += static_cast<char>(lead);
    out += static_cast<char>(trail);
}

void single_run(std::string &out, unsigned n) {
    bool kana = next() % 3 == 0;
    for (unsigned i = 0; i < n; i++)
        out += static_cast<char>(kana ? 0xA6 + next() % 58 : 0x20 + next() % 95);
}

} // namespace

int main(int argc, char **argv) {
    long mib = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (mib <= 0) {
        std::fputs("usage: mkcorpus MIB > corpus.txt\n", stderr);
        return 2;
    }
    const std::size_t size = static_cast<std::size_t>(mib) << 20;
    std::string line;
    std::size_t written = 0;
    while (written < size) {
        line.clear();
        unsigned singles = 9 + next() % 10; // 9-18, about 13.5 a line
        unsigned at = next() % 40, second = next() % 40;
        for (unsigned c = 0; c < 40; c++) {
            if (c == at) single_run(line, singles / 2);
            if (c == second) single_run(line, singles - singles / 2);
            full_width(line);
        }
        line += '\n';
        if (written + line.size() > size) line.resize(size - written);
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) {
            std::perror("mkcorpus");
            return 1;
        }
        written += line.size();
    }
    return std::fclose(stdout) == 0 ? 0 : 1;
}
