/*
 * Runs the built programs as child processes and gives the tests two ways to judge a printer
 * stream. As bytes, a stream is compared with an expected one or walked command by command, so
 * that image data is not mistaken for line ends or form feeds. As dots, render turns it into
 * bitmaps, while plain_lines and page_of build the expected page from font glyphs. Set-up failures
 * such as an unwritable file or a failed conversion throw, whereas stream mismatches come back as
 * assertion results for the test to report.
 */
#include "cups_support.h"

#include "reset.h"
#include "sys/sys.h"

#include <algorithm>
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
    // Text can grow: a half-width katakana is one byte in CP932 and three in UTF-8. The extra 8
    // keep the buffer from being empty when the input is.
    std::string out(in.size() * 4 + 8, '\0');
    char *ip = const_cast<char *>(in.data()), *op = out.data();
    std::size_t il = in.size(), ol = out.size();
    std::size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) return std::nullopt;
    // iconv counts ol down to the room left over. One katakana byte to UTF-8 starts with 12 bytes
    // of room, leaves 9, and so keeps 3.
    out.resize(out.size() - ol);
    return out;
}

void write_file(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
    // The flush pushes buffered data out so that a failed write shows here; a failed open has
    // already marked the stream and is caught by the same test.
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

std::string utf8(char32_t c) {
    // Big-endian with the zero bytes kept, as the list constructor does not stop at a NUL: U+6F22
    // becomes 00 00 6F 22.
    std::string ucs4 = {static_cast<char>(c >> 24), static_cast<char>(c >> 16 & 0xFF),
                        static_cast<char>(c >> 8 & 0xFF), static_cast<char>(c & 0xFF)};
    return convert("UCS-4BE", "UTF-8", ucs4);
}

std::string kanjilp_stream(const std::string &sjis) {
    proc::TempDir dir;
    std::string prn = dir.path("job.prn");
    proc::Result r = proc::run(sjis, prn);
    // Without this, a failed run would hand the tests a short or missing stream as their
    // reference.
    if (r.status != 0) throw std::runtime_error("kanjilp failed: " + r.err);
    return proc::read_file(prn);
}

const std::string &reset() {
    // Built from pointer and length, since the sequence begins with NULs and a C string would end
    // at the first one.
    static const std::string r(reinterpret_cast<const char *>(kanjilp::reset_prefix().data()),
                               kanjilp::reset_prefix().size());
    return r;
}

std::string run_stream(const std::string &body) {
    return reset() + body;
}

// Strict on purpose: one unknown byte empties the result, so callers see no line ends at all
// rather than doubtful ones. Set-up (6 bytes), CR LF and FF give {8}.
std::set<std::size_t> line_ends(const std::string &s) {
    static const std::string SETUP = "\x1bP\x1bT12";
    std::set<std::size_t> ends;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s.compare(i, reset().size(), reset()) == 0)
            i += reset().size();
        else if (s.compare(i, SETUP.size(), SETUP) == 0)
            i += SETUP.size();
        else if (s.compare(i, 2, "\x1bI") == 0 && i + 6 <= s.size()) {
            // The digits count image columns of two bytes each, so 0016 skips 6 + 32 = 38 bytes,
            // and a CR LF inside the image is not seen. Comparing the text first also means stoul
            // gets nothing but digits.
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

// Accepts more than line_ends does: any two-digit pitch, head positions, and CR or LF on their
// own.
std::vector<std::size_t> page_ends(const std::string &s) {
    std::vector<std::size_t> ends;
    // Yields -1 for a field that runs past the end or holds a non-digit, which the walk below
    // takes as a malformed command.
    auto digits = [&](std::size_t at, std::size_t n) -> long {
        if (at + n > s.size()) return -1;
        long v = 0;
        for (std::size_t i = at; i < at + n; i++) {
            if (s[i] < '0' || s[i] > '9') return -1;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        if (s.compare(i, reset().size(), reset()) == 0) {
            i += reset().size();
        } else if (c == '\r' || c == '\n') {
            i++;
        } else if (c == '\f') {
            ends.push_back(++i);
        } else if (c == '\x1b' && i + 1 < s.size()) {
            char cmd = s[i + 1];
            long n = cmd == 'T'                 ? digits(i + 2, 2)
                     : cmd == 'F' || cmd == 'I' ? digits(i + 2, 4)
                                                : 0;
            // P carries no number, so it is handled before the check that rejects bad digits and
            // unknown commands.
            if (cmd == 'P')
                i += 2;
            else if (n < 0 || (cmd != 'T' && cmd != 'F' && cmd != 'I'))
                return {};
            else
                i += cmd == 'T' ? 4 : cmd == 'F' ? 6 : 6 + 2 * static_cast<std::size_t>(n);
        } else {
            return {};
        }
    }
    return ends;
}

::testing::AssertionResult cut_at_a_line(const std::string &got, const std::string &full,
                                         std::size_t form_lines) {
    // A stream as long as the whole job was not cut short, so it fails too.
    if (got.empty() || got.size() >= full.size())
        return ::testing::AssertionFailure() << got.size() << " bytes of " << full.size();
    // A cancelled job may end in a form feed that the whole job does not have at that place, so it
    // is set aside before the prefix comparison.
    bool fed = got.back() == '\f';
    std::string body = fed ? got.substr(0, got.size() - 1) : got;
    if (full.compare(0, body.size(), body) != 0)
        return ::testing::AssertionFailure() << "not a prefix of the whole job";
    std::set<std::size_t> ends = line_ends(full);
    if (!ends.count(body.size())) return ::testing::AssertionFailure() << "cut inside a line";
    // Counts the ends up to and including the cut: with ends {8, 20, 32} and a body of 20 bytes, 2
    // lines. The check above ensures at least one.
    std::size_t lines =
        static_cast<std::size_t>(std::distance(ends.begin(), ends.upper_bound(body.size())));
    // With no form feed, only whole forms leave the paper at a top: for 66 lines a form, 132 lines
    // pass and 100 do not. form_lines must not be zero.
    if (!fed && lines % form_lines != 0)
        return ::testing::AssertionFailure() << lines << " lines and no form feed";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_stream(const std::string &got, const std::string &want) {
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
    auto around = [at](const std::string &s) {
        // The offset is unsigned, so it is held at 0 near the start. A difference at byte 100
        // shows bytes 84 to 131. As at never exceeds either length, substr stays in range even
        // when one stream is a prefix of the other.
        std::size_t from = at > 16 ? at - 16 : 0;
        return ::testing::PrintToString(s.substr(from, 48));
    };
    return ::testing::AssertionFailure()
           << got.size() << " bytes where " << want.size() << " were expected; they differ from "
           << "byte " << at << ": " << around(got) << " against " << around(want);
}

void RecordingLog::message(std::string_view lead, std::string_view object,
                           std::string_view reason) {
    lines.push_back(std::string(lead) + ": " + kanjilp::escaped(object) + ": " +
                    kanjilp::escaped(reason));
}

// The print run tests cut exactly the six characters of "PAGE: " off and compare the rest, such as
// "2 3" for page 2 printed three times.
void RecordingLog::page(std::uint64_t number, int copies) {
    lines.push_back("PAGE: " + std::to_string(number) + " " + std::to_string(copies));
}

std::vector<std::string> lines_starting(const std::string &text, const std::string &prefix) {
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline still counts; start then moves past the end and stops the
        // loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
        start = end + 1;
    }
    return found;
}

// Making a link fails if its name is taken, so a directory can't simply be filled twice. The
// raster tests remove theirs after each use for that reason.
ServerBin::ServerBin(const std::string &dir, bool stock_filters) : dir_(dir) {
    fs::create_directories(dir_ + "/filter");
    const std::pair<const char *, const char *> ours[] = {{"texttopr201", TEXTTOPR201_BIN},
                                                          {"rastertopr201", RASTERTOPR201_BIN}};
    // Stock filters with our names are left out; otherwise the copy below would follow the link
    // and write over the installed filter.
    if (stock_filters)
        for (const fs::directory_entry &f : fs::directory_iterator("/usr/lib/cups/filter"))
            if (std::none_of(std::begin(ours), std::end(ours),
                             [&](const auto &o) { return f.path().filename() == o.first; }))
                fs::create_symlink(f.path(), fs::path(dir_) / "filter" / f.path().filename());
    for (const char *sub : {"backend", "cgi-bin", "daemon", "driver", "monitor", "notifier"})
        if (fs::exists(fs::path("/usr/lib/cups") / sub))
            fs::create_symlink(fs::path("/usr/lib/cups") / sub, fs::path(dir_) / sub);
    // CUPS runs no filter from a directory that others can write, nor one they can change.
    for (const std::string &p : {dir_, dir_ + "/filter"}) chmod(p.c_str(), 0755);
    // Copies rather than links, because chmod follows a link and would change the built program
    // itself.
    for (const auto &[name, built] : ours) {
        const std::string path = dir_ + "/filter/" + name;
        fs::copy_file(built, path, fs::copy_options::overwrite_existing);
        chmod(path.c_str(), 0755);
    }
}

// Keeps a reference to dir, which must outlive this object. The configuration file is written once
// the ServerBin it points to is in place.
Cupsfilter::Cupsfilter(const proc::TempDir &dir) : dir_(dir), serverbin_(dir.path("serverbin")) {
    write_file(dir_.path("cups-files.conf"), "ServerBin " + serverbin_.path() + "\n");
}

proc::Result Cupsfilter::print(const std::string &text, const std::vector<std::string> &args,
                               const std::string &ppd) const {
    std::string file = dir_.path("job.txt");
    // Each call overwrites the previous job's text. The exit status is left for the caller to
    // check.
    write_file(file, text);
    std::vector<std::string> argv = {
        "cupsfilter", "-c", dir_.path("cups-files.conf"), "-p", ppd, "-m", "printer/kanjilp", "-e"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(file);
    return proc::spawn(argv, "");
}

void FilterTest::SetUp() {
    // Set in the test's own process for the spawned filter to inherit, replacing any PPD already
    // there; TearDown removes it without restoring the old value.
    setenv("PPD", KANJILP_TEST_PPD, 1);
}

void FilterTest::TearDown() {
    unsetenv("PPD");
}

proc::Result FilterTest::filter(const std::vector<std::string> &args, const std::string &stdin_text,
                                const proc::Options &opts) {
    std::vector<std::string> argv = {TEXTTOPR201_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return proc::spawn(argv, stdin_text, opts);
}

std::vector<pages::Bitmap> render(const std::string &stream, int width, int length) {
    proc::TempDir dir;
    write_file(dir.path("job.prn"), stream);
    // The program takes inches at 160 dots each: 1280 dots become 8. Dividing by 160.0 keeps
    // fractions, so 1360 gives 8.5.
    proc::Result r =
        proc::spawn({PRN2PNG_BIN, "--width", std::to_string(width / 160.0), "--length",
                     std::to_string(length / 160.0), dir.path("job.prn"), dir.path("page")},
                    "");
    if (r.status != 0) throw std::runtime_error("prn2png: " + r.err);
    std::vector<pages::Bitmap> got;
    // Pages are numbered from 1 without padding, and the first missing number ends the list; no
    // pages give an empty result.
    for (int n = 1; fs::exists(dir.path("page-" + std::to_string(n) + ".png")); n++)
        got.push_back(pages::read_png(dir.path("page-" + std::to_string(n) + ".png")));
    return got;
}

ft::Glyph glyph(const std::string &sjis) {
    ft::Glyph blank;
    blank.width = sjis.size() == 2 ? 16 : 8;
    if (sjis.size() == 1) return ft::ank(static_cast<unsigned char>(sjis[0])).value_or(blank);
    std::optional<std::string> euc = iconv_all("CP932", "EUC-JP", sjis);
    // Each EUC-JP byte is the JIS byte plus 0x80: 漢 is B4 C1, hence 0x3441. A failed conversion or
    // a three-byte result gives 0 and leads to the geta mark, which the font must have.
    unsigned jis = euc && euc->size() == 2 ? (static_cast<unsigned char>((*euc)[0]) - 0x80u) << 8 |
                                                 (static_cast<unsigned char>((*euc)[1]) - 0x80u)
                                           : 0;
    std::optional<ft::Glyph> g = jis ? ft::cell(jis).glyph : std::nullopt;
    return g ? *g : *ft::kanji(0x222E);
}

pages::Bitmap page_of(const std::vector<Placed> &cells, int width, int length) {
    pages::Bitmap page;
    page.width = width;
    page.height = length;
    page.ink.assign(static_cast<std::size_t>(width) * length, false);
    for (const Placed &c : cells) {
        ft::Glyph g = glyph(c.sjis);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < g.width; x++) {
                // Bold repeats each dot one place to the right, so 0110 becomes 0111. It stays
                // inside the cell: a dot in the last column does not reach the next character.
                bool dot = g.dot[y][x] || (c.bold && x > 0 && g.dot[y][x - 1]);
                // Glyphs are clipped at the right and bottom edges only, so positions must not be
                // negative.
                int px = c.x + x, py = c.y + y;
                if (dot && px < width && py < length)
                    page.ink[static_cast<std::size_t>(py) * width + px] = true;
            }
    }
    return page;
}

std::vector<Placed> plain_lines(const std::vector<std::string> &lines, int left, int top_feed,
                                int pitch) {
    std::vector<Placed> cells;
    for (std::size_t k = 0; k < lines.size(); k++) {
        // top_feed counts in the same 1/120-inch steps as pitch; only left is in dots. Dividing
        // the whole sum keeps rounding from adding up: a pitch of 20 puts lines at 0, 26, 53 and
        // 80, where adding 26 each time would reach 78.
        int x = left, y = 4 * (top_feed + static_cast<int>(k) * pitch) / 3;
        const std::string &l = lines[k];
        for (std::size_t i = 0; i < l.size(); i++) {
            auto b = static_cast<unsigned char>(l[i]);
            // These are the Shift_JIS lead bytes; the gap from 0xA0 to 0xDF holds half-width
            // katakana, one byte and 8 dots wide.
            std::size_t n = ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) ? 2 : 1;
            cells.push_back({l.substr(i, n), x, y});
            x += 8 * static_cast<int>(n);
            i += n - 1;
        }
    }
    return cells;
}

std::string japanese_lines(int lines, const std::string &tag) {
    std::string text;
    static const char *words[] = {"漢字の印字", "ｶﾀｶﾅ", "ＡＢＣ全角",
                                  "ascii text", "①②③",  "～－＼"};
    for (int i = 0; i < lines; i++) {
        text += tag + std::to_string(i + 1) + " ";
        // Line i takes i % 7 + 1 words starting at word i % 6, so lengths and mixtures vary: for i
        // = 8, the line numbered 9 has words 2 and 3. The circled digits are in CP932 but not in
        // JIS X 0208.
        for (int k = 0; k <= i % 7; k++) text += words[(i + k) % 6];
        text += "\n";
    }
    return text;
}

} // namespace cupstest
