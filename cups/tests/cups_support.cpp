#include "cups_support.h"

#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <stdexcept>
#include <sys/stat.h>

namespace cupstest {

namespace fs = std::filesystem;

std::optional<std::string> iconv_all(const char *from, const char *to, const std::string &in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(in.size() * 4 + 8, '\0');
    char *ip = const_cast<char *>(in.data()), *op = out.data();
    std::size_t il = in.size(), ol = out.size();
    std::size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) return std::nullopt;
    out.resize(out.size() - ol);
    return out;
}

void write_file(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
    if (!f.flush()) throw std::runtime_error("cannot write " + path);
}

std::string convert(const char *from, const char *to, const std::string &in) {
    std::optional<std::string> s = iconv_all(from, to, in);
    if (!s) throw std::runtime_error(std::string("test text does not convert to ") + to);
    return *s;
}

std::string cp932(const std::string &utf8) {
    return convert("UTF-8", "CP932", utf8);
}

std::string kanjilp_stream(const std::string &sjis) {
    proc::TempDir dir;
    std::string prn = dir.path("job.prn");
    proc::Result r = proc::run(sjis, prn);
    if (r.status != 0) throw std::runtime_error("kanjilp failed: " + r.err);
    return proc::read_file(prn);
}

std::set<std::size_t> line_ends(const std::string &s) {
    static const std::string SETUP = "\x1bP\x1bT12";
    std::set<std::size_t> ends;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s.compare(i, SETUP.size(), SETUP) == 0)
            i += SETUP.size();
        else if (s.compare(i, 2, "\x1bI") == 0 && i + 6 <= s.size()) {
            std::string digits = s.substr(i + 2, 4);
            if (digits != "0008" && digits != "0016") return {};
            i += 6 + 2 * std::stoul(digits);
            if (i > s.size()) return {};
        } else if (s.compare(i, 2, "\r\n") == 0) {
            i += 2;
            ends.insert(i);
        } else if (s[i] == '\f')
            i++;
        else
            return {};
    }
    return ends;
}

::testing::AssertionResult same_stream(const std::string &got, const std::string &want) {
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
    auto around = [at](const std::string &s) {
        std::size_t from = at > 16 ? at - 16 : 0;
        return ::testing::PrintToString(s.substr(from, 48));
    };
    return ::testing::AssertionFailure()
           << got.size() << " bytes where " << want.size() << " were expected; they differ from "
           << "byte " << at << ": " << around(got) << " against " << around(want);
}

std::vector<std::string> lines_starting(const std::string &text, const std::string &prefix) {
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
        start = end + 1;
    }
    return found;
}

ServerBin::ServerBin(const std::string &dir) : dir_(dir) {
    fs::create_directories(dir_ + "/filter");
    for (const char *sub : {"backend", "cgi-bin", "daemon", "driver", "monitor", "notifier"})
        if (fs::exists(fs::path("/usr/lib/cups") / sub))
            fs::create_symlink(fs::path("/usr/lib/cups") / sub, fs::path(dir_) / sub);
    fs::copy_file(TEXTTOPR201_BIN, dir_ + "/filter/texttopr201",
                  fs::copy_options::overwrite_existing);
    // CUPS runs no filter from a directory that others can write, nor one they can change.
    for (const std::string &p : {dir_, dir_ + "/filter"}) chmod(p.c_str(), 0755);
    chmod((dir_ + "/filter/texttopr201").c_str(), 0755);
}

std::string japanese_lines(int lines, const std::string &tag) {
    std::string text;
    static const char *words[] = {"漢字の印字", "ｶﾀｶﾅ", "ＡＢＣ全角",
                                  "ascii text", "①②③",  "～－＼"};
    for (int i = 0; i < lines; i++) {
        text += tag + std::to_string(i + 1) + " ";
        for (int k = 0; k <= i % 7; k++) text += words[(i + k) % 6];
        text += "\n";
    }
    return text;
}

} // namespace cupstest
