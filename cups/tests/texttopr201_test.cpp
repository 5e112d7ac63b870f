// The texttopr201 filter, run by CUPS's own cupsfilter (no daemon) and on its own. With all four
// margins 0, a text that needs no layout is the stream kanjilp prints for it in Shift_JIS, each
// page closed at the top of a form.
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cups_support.h"
#include "unichar/unichar.h"

namespace {

using cupstest::cp932;
using cupstest::kanjilp_stream;
using cupstest::lines_starting;
using cupstest::run_stream;

const std::string FF = "\f";
const std::string SETUP = "\x1bP\x1bT12";

// All four margins 0: the kanjilp program's page, its lines from the top left corner.
const std::vector<std::string> NO_MARGINS = {"-o", "page-left=0", "-o", "page-right=0",
                                             "-o", "page-top=0",  "-o", "page-bottom=0"};
const std::string NO_MARGIN_OPTIONS = "page-left=0 page-right=0 page-top=0 page-bottom=0";

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string replace(std::string s, const std::string &from, const std::string &to) {
    std::size_t at = s.find(from);
    if (at == std::string::npos) throw std::runtime_error("PPD has no " + from);
    return s.replace(at, from.size(), to);
}

class Cupsfilter : public ::testing::Test {
  protected:
    proc::TempDir dir;
    cupstest::Cupsfilter cupsfilter{dir};

    proc::Result print(const std::string &text, const std::vector<std::string> &args = {},
                       const std::string &ppd = KANJILP_TEST_PPD) {
        return cupsfilter.print(text, args, ppd);
    }
};

// The charsets a job arrives in, each against the kanjilp stream of its Shift_JIS form.
TEST_F(Cupsfilter, EveryCharsetPrintsAsKanjilpPrintsShiftJis) {
    // Shift_JIS and EUC-JP have no FULLWIDTH TILDE (CP932's 8160h); their 8160h is WAVE DASH.
    const std::string text = "日本語の印刷、ＡＢＣ ｶﾀｶﾅ ＼\nsecond line\n\n全角　空白\n";
    const std::string windows = "～－∥￢ from Windows\n";
    const std::string text2022 = "日本語の印刷、ＡＢＣ\nsecond line\n";
    struct Case {
        const char *what;
        std::string input;
        std::vector<std::string> args;
        std::string sjis;     // what kanjilp is given for the same text
        std::size_t warnings; // the count in the WARNING line; 0: no such line
    } cases[] = {
        {"utf-8", text, {}, cp932(text), 0},
        {"utf-8 named", text, {"-o", "kanjilp-charset=utf-8"}, cp932(text), 0},
        // ∥ is of ambiguous width: full-width, as the Japanese charsets have it, when asked.
        {"utf-8 of CP932's own forms",
         windows,
         {"-o", "kanjilp-ambiguous=wide"},
         cp932(windows),
         0},
        {"cp932", cp932(windows), {}, cp932(windows), 0},
        {"cp932 named", cp932(windows), {"-o", "kanjilp-charset=cp932"}, cp932(windows), 0},
        {"shift_jis, found out", cupstest::convert("UTF-8", "SHIFT_JIS", text), {}, cp932(text), 0},
        {"shift_jis named",
         cupstest::convert("UTF-8", "SHIFT_JIS", text),
         {"-o", "kanjilp-charset=shift_jis"},
         cp932(text),
         0},
        {"euc-jp named",
         cupstest::convert("UTF-8", "EUC-JP", text),
         {"-o", "kanjilp-charset=euc-jp"},
         cp932(text),
         0},
        {"iso-2022-jp, found out",
         cupstest::convert("UTF-8", "ISO-2022-JP", text2022),
         {},
         cp932(text2022),
         0},
        {"iso-2022-jp named",
         cupstest::convert("UTF-8", "ISO-2022-JP", text2022),
         {"-o", "kanjilp-charset=iso-2022-jp"},
         cp932(text2022),
         0},
        // As Windows writes them: the IBM codes of ⅰ and 髙, the NEC code of ①. 髙 prints from
        // the character generator's cell that Unifont filled.
        {"cp932 with IBM extension codes",
         "\x87\x40\xFB\xFC\xFA\x40\n",
         {},
         "\x87\x40\xEE\xE0\xEE\xEF\n",
         0},
        {"utf-8 of the same",
         "①髙ⅰ\n",
         {"-o", "kanjilp-ambiguous=wide"},
         "\x87\x40\xEE\xE0\xEE\xEF\n",
         0},
        {"utf-8 with a stray byte, found out",
         "日本語の\xFF印刷\n",
         {},
         cp932("日本語の〓印刷\n"),
         1},
        {"forced utf-8 on shift_jis",
         "\x82\xA0\x82\xA2z\n",
         {"-o", "kanjilp-charset=utf-8"},
         "\x81\xAC\x81\xAC\x81\xAC\x81\xACz\n",
         4},
        {"no glyph in any font", "\U0001F600\U0001F64F ok\n", {}, "\x81\xAC\x81\xAC ok\n", 2},
    };
    // The reference Shift_JIS for ①髙ⅰ is what iconv decodes back to the same characters.
    EXPECT_EQ(cupstest::iconv_all("CP932", "UTF-8", "\x87\x40\xEE\xE0\xEE\xEF"), "①髙ⅰ");
    for (const Case &c : cases) {
        proc::Result r = print(c.input, c.args + NO_MARGINS);
        ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_TRUE(cupstest::same_stream(r.out, run_stream(kanjilp_stream(c.sjis) + FF)))
            << c.what;
        std::vector<std::string> warnings = lines_starting(r.err, "WARNING:");
        if (c.warnings) {
            ASSERT_EQ(warnings.size(), 1u) << c.what << "\n" << r.err;
            EXPECT_EQ(warnings[0].find("WARNING: " + std::to_string(c.warnings) + " character"), 0u)
                << warnings[0];
        } else {
            EXPECT_TRUE(warnings.empty()) << c.what << "\n" << r.err;
        }
        EXPECT_EQ(lines_starting(r.err, "PAGE:"), std::vector<std::string>{"PAGE: 1 1"}) << c.what;
    }
}

TEST_F(Cupsfilter, CopiesArePrintedWholeEachFromTheTopOfAForm) {
    std::string text = cupstest::japanese_lines(150); // two forms of 110 lines
    std::string one = kanjilp_stream(cp932(text)) + FF;
    proc::Result r = print(text, std::vector<std::string>{"-n", "2"} + NO_MARGINS);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(cupstest::same_stream(r.out, run_stream(one + one)));
    EXPECT_EQ(lines_starting(r.err, "PAGE:"),
              (std::vector<std::string>{"PAGE: 1 1", "PAGE: 2 1", "PAGE: 1 1", "PAGE: 2 1"}));
}

// A copy is the bytes of the first again, whatever state the first left the printer's line feed
// in: a double-height form that ends on a lower band leaves out its last line feed.
TEST_F(Cupsfilter, EachFurtherCopyIsTheFirstOnesBytes) {
    const std::string text = cupstest::japanese_lines(38); // 2 forms of 19 lines at 70/120 inch
    const std::vector<std::string> tall = {"-o", "kanjilp-height=2", "-o", "lpi=1.72"};
    struct Case {
        const char *what;
        std::vector<std::string> args;
    } cases[] = {
        {"double height, no margins", tall + NO_MARGINS},
        {"double height, last page first",
         tall + NO_MARGINS + std::vector<std::string>{"-o", "outputorder=reverse"}},
        {"double height with the PPD's margins", tall},
        {"another pitch", {"-o", "lpi=4"}},
    };
    for (const Case &c : cases) {
        proc::Result one = print(text, c.args);
        ASSERT_EQ(one.status, 0) << c.what << ": " << one.err;
        ASSERT_EQ(one.out.compare(0, cupstest::reset().size(), cupstest::reset()), 0) << c.what;
        const std::string copy = one.out.substr(cupstest::reset().size());
        proc::Result three = print(text, std::vector<std::string>{"-n", "3"} + c.args);
        ASSERT_EQ(three.status, 0) << c.what << ": " << three.err;
        EXPECT_TRUE(cupstest::same_stream(three.out, run_stream(copy + copy + copy))) << c.what;
    }
}

// Continuous forms: 110 lines fill an 11-inch form exactly, so no form feed follows them. An A4
// form (1871 dots) holds 116 lines of 16 dots; the 117th starts the next sheet after a form
// feed, never across the sheet's edge.
TEST_F(Cupsfilter, FormLengthComesFromThePageSize) {
    struct Case {
        int lines;
        std::vector<std::string> args;
        int per_page;   // lines on a page
        bool form_feed; // after a full page
    } cases[] = {
        {110, {}, 110, false},
        {111, {}, 110, false},
        {220, {"-o", "PageSize=15x11"}, 110, false},
        {110, {"-o", "PageSize=A4"}, 116, true},
        {117, {"-o", "media=A4"}, 116, true},
        {300, {"-o", "PageSize=A4"}, 116, true},
        {1, {"-n", "3"}, 110, false},
    };
    for (const Case &c : cases) {
        std::string text = cupstest::japanese_lines(c.lines);
        // The pages, each the kanjilp stream of its lines, without the set-up after the first.
        std::string copy;
        int pages = 0;
        for (int first = 0; first < c.lines; first += c.per_page, pages++) {
            std::string lines;
            std::size_t from = 0;
            for (int i = 0; i < first; i++) from = text.find('\n', from) + 1;
            std::size_t to = from;
            for (int i = first; i < std::min(c.lines, first + c.per_page); i++)
                to = text.find('\n', to) + 1;
            std::string page = kanjilp_stream(cp932(text.substr(from, to - from)));
            copy += first ? page.substr(SETUP.size()) : page;
            bool full = first + c.per_page <= c.lines;
            if (!full || c.form_feed) copy += FF;
        }
        int copies = c.args.size() == 2 && c.args[0] == "-n" ? std::stoi(c.args[1]) : 1;
        proc::Result r = print(text, c.args + NO_MARGINS);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expected = cupstest::reset();
        for (int i = 0; i < copies; i++) expected += copy;
        EXPECT_TRUE(cupstest::same_stream(r.out, expected)) << c.lines << " lines";
        EXPECT_EQ(lines_starting(r.err, "PAGE:").size(), std::size_t(pages * copies))
            << c.lines << " lines\n"
            << r.err;
    }
}

TEST_F(Cupsfilter, ThePpdDefaultsHoldUnlessTheJobSaysOtherwise) {
    std::string ppd = proc::read_file(KANJILP_TEST_PPD);
    ppd = replace(ppd, "*Defaultkanjilp-charset: auto", "*Defaultkanjilp-charset: euc-jp");
    ppd = replace(ppd, "*DefaultPageSize: 8x11", "*DefaultPageSize: A4");
    std::string path = dir.path("euc.ppd");
    cupstest::write_file(path, ppd);

    std::string text;
    for (int i = 0; i < 110; i++) text += "行 " + std::to_string(i) + " 日本語 ｶﾀｶﾅ\n";
    proc::Result r = print(cupstest::convert("UTF-8", "EUC-JP", text), NO_MARGINS, path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(cupstest::same_stream(
        r.out, run_stream(kanjilp_stream(cp932(text)) + FF))); // read as EUC-JP, on A4 forms

    r = print(text,
              std::vector<std::string>{"-o", "kanjilp-charset=utf-8", "-o", "PageSize=8x11"} +
                  NO_MARGINS,
              path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(cupstest::same_stream(r.out, run_stream(kanjilp_stream(cp932(text)))));
}

TEST_F(Cupsfilter, AnUnknownCharsetFailsTheJob) {
    proc::Result r = print("text\n", {"-o", "kanjilp-charset=latin-1"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    std::vector<std::string> errors =
        lines_starting(r.err, "ERROR: kanjilp-charset=latin-1: unknown charset");
    ASSERT_EQ(errors.size(), 1u) << r.err;
}

TEST(Cupstestppd, BothPpdsPass) {
    for (const char *ppd : {KANJILP_TEST_PPD, KANJILP_PPD}) {
        proc::Result r = proc::spawn({"cupstestppd", "-W", "all", ppd}, "");
        EXPECT_EQ(r.status, 0) << ppd << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(": PASS"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    }
}

// The filter on its own, as CUPS starts it.
class Texttopr201 : public cupstest::FilterTest {
  protected:
    static std::size_t error_lines(const proc::Result &r) {
        return lines_starting(r.err, "ERROR:").size();
    }
};

TEST_F(Texttopr201, ReadsStandardInputWithoutAFile) {
    std::string text = cupstest::japanese_lines(3);
    proc::Result r = filter({"1", "user", "title", "1", NO_MARGIN_OPTIONS}, text);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(cupstest::same_stream(r.out, run_stream(kanjilp_stream(cp932(text)) + FF)));
    // Its messages call it so.
    proc::Result marked = filter({"1", "user", "title", "1", ""}, "a\x1a"
                                                                  "b\n");
    EXPECT_EQ(lines_starting(marked.err, "WARNING: standard input: 1 1Ah byte").size(), 1u)
        << marked.err;
}

// Standard input that cannot be read again (a pipe, as from a filter before this one) and a FIFO
// given as the file are kept in a temporary file for the second reading: the job prints as from
// a file.
TEST_F(Texttopr201, TextFromAPipeOrAFifoPrintsAsFromAFile) {
    std::string text = cupstest::japanese_lines(400) + "\ttab\r\n";
    std::string file = dir.path("job.txt");
    cupstest::write_file(file, text);
    proc::Result want = filter({"1", "u", "t", "2", "", file});
    ASSERT_EQ(want.status, 0) << want.err;
    std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (bool as_fifo : {false, true}) {
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        std::thread writer([&] {
            int fd = as_fifo ? open(fifo.c_str(), O_WRONLY | O_CLOEXEC) : p[1];
            for (std::size_t at = 0; at < text.size(); at += 1000) // in pieces, as a pipe gives it
                if (write(fd, text.data() + at, std::min<std::size_t>(1000, text.size() - at)) < 0)
                    break;
            close(fd);
            if (as_fifo) close(p[1]);
        });
        proc::Options in;
        in.stdin_fd = p[0];
        std::vector<std::string> args = {"1", "u", "t", "2", ""};
        if (as_fifo) args.push_back(fifo);
        proc::Result r = filter(args, "", in);
        close(p[0]);
        writer.join();
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(cupstest::same_stream(r.out, want.out)) << (as_fifo ? "FIFO" : "pipe");
    }
}

// libcups, and the libraries it brings (GnuTLS among them), are loaded only while the job's
// settings are read: once the filter lays out its text, none of them is left in it.
TEST_F(Texttopr201, LibcupsIsGoneOnceTheSettingsAreRead) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer libcups stays, for the names of its own leaks";
#else
    int in[2], err[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(err[1], 2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(TEXTTOPR201_BIN, TEXTTOPR201_BIN, "1", "u", "t", "1", "kanjilp-charset=utf-8",
              nullptr);
        _exit(127);
    }
    close(in[0]);
    close(err[1]);
    // The charset named and a line end read, the filter lays out the text it has and waits for
    // more: its settings are read long before.
    ASSERT_EQ(write(in[1], "first line\n", 11), 11);
    std::string log;
    char buf[4096];
    for (ssize_t n;
         log.find("text read as") == std::string::npos && (n = read(err[0], buf, sizeof buf)) > 0;)
        log.append(buf, static_cast<std::size_t>(n));
    std::ifstream f("/proc/" + std::to_string(pid) + "/maps");
    std::string maps((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    close(in[1]);
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
        log.append(buf, static_cast<std::size_t>(n));
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    ASSERT_NE(maps.find("texttopr201"), std::string::npos) << maps;
    EXPECT_EQ(maps.find("libcups.so"), std::string::npos) << maps;
    EXPECT_EQ(maps.find("libgnutls"), std::string::npos) << maps;
#endif
}

// A long text from a pipe whose first reading ends early (its charset named, or settled by its
// first blocks, and an LF seen): the second reads what the first kept, then the rest from the
// pipe, and the job prints whole, as from a file.
TEST_F(Texttopr201, TextFromAPipeReadOnlyInPartTheFirstTimePrintsWhole) {
    const std::string utf8 = cupstest::japanese_lines(6000);
    ASSERT_GT(utf8.size(), 4u * 64 * 1024);
    struct Case {
        std::string text, options;
    } cases[] = {{cupstest::cp932(utf8), "kanjilp-charset=cp932"}, {utf8, ""}};
    for (const Case &c : cases) {
        std::string file = dir.path("job.txt");
        cupstest::write_file(file, c.text);
        proc::Result want = filter({"1", "u", "t", "1", c.options, file});
        ASSERT_EQ(want.status, 0) << want.err;
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        std::thread writer([&] {
            for (std::size_t at = 0; at < c.text.size(); at += 1000)
                if (write(p[1], c.text.data() + at,
                          std::min<std::size_t>(1000, c.text.size() - at)) < 0)
                    break;
            close(p[1]);
        });
        proc::Options in;
        in.stdin_fd = p[0];
        proc::Result r = filter({"1", "u", "t", "1", c.options}, "", in);
        close(p[0]);
        writer.join();
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(cupstest::same_stream(r.out, want.out)) << c.options;
    }
}

TEST_F(Texttopr201, EachFaultIsOneErrorLineAndStatusOne) {
    std::string text = dir.path("job.txt");
    cupstest::write_file(text, "text\n");
    proc::Options full, gone;
    full.stdout_path = "/dev/full";
    gone.close_stdout = true;
    struct Case {
        const char *what;
        std::vector<std::string> args;
        proc::Options opts;
        std::string message;
    } cases[] = {
        {"missing file",
         {"1", "u", "t", "1", "", dir.path("nothing.txt")},
         {},
         "ERROR: " + dir.path("nothing.txt") + ": No such file or directory"},
        {"a directory",
         {"1", "u", "t", "1", "", dir.path("")},
         {},
         "ERROR: " + dir.path("") + ": Is a directory"},
        {"unknown charset",
         {"1", "u", "t", "1", "kanjilp-charset=jis", text},
         {},
         "ERROR: kanjilp-charset=jis: unknown charset"},
        // A value with a line break in it cannot start a line of its own in CUPS's log.
        {"unknown charset with a newline",
         {"1", "u", "t", "1", "kanjilp-charset='x\nPAGE: 1 1'", text},
         {},
         "ERROR: kanjilp-charset=x\\nPAGE: 1 1: unknown charset"},
        {"printer full",
         {"1", "u", "t", "1", "", text},
         full,
         "ERROR: printer: No space left on device"},
        {"printer gone", {"1", "u", "t", "1", "", text}, gone, "ERROR: printer: Broken pipe"},
    };
    for (const Case &c : cases) {
        proc::Result r = filter(c.args, "", c.opts);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(error_lines(r), 1u) << c.what << "\n" << r.err;
        EXPECT_EQ(lines_starting(r.err, c.message).size(), 1u) << c.what << "\n" << r.err;
        EXPECT_TRUE(lines_starting(r.err, "PAGE:").empty()) << c.what << "\n" << r.err;
    }
    // Five arguments and a file at most; the options are never left out.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"1", "u", "t"}, {"1", "u", "t", "1"}, {"1", "u", "t", "1", "", "a", "b"}}) {
        proc::Result usage = filter(args);
        EXPECT_EQ(usage.status, 2) << args.size() << " arguments";
        EXPECT_EQ(lines_starting(usage.err, "ERROR: usage: texttopr201 ").size(), 1u) << usage.err;
    }
}

// What the filter tells CUPS besides its pages, line by line and whole: each condition's line
// with its counts, names and lists as the log shows them.
TEST_F(Texttopr201, ItsMessagesInWholeLines) {
    struct Case {
        const char *what, *options;
        std::string text;
        std::vector<std::string> lines; // every line but PAGE (and DEBUG, unless `debug`)
        bool debug = false;
        const char *ppd = nullptr; // the job's PPD, where set
    } cases[] = {
        {"a line cut",
         "wrap=false page-left=0 page-right=500",
         std::string(49, 'a') + "\n",
         {"WARNING: wrap=false: 28 characters past the right edge of the paper cut off"}},
        {"one character cut",
         "wrap=false page-left=0 page-right=500",
         std::string(22, 'a') + "\n",
         {"WARNING: wrap=false: 1 character past the right edge of the paper cut off"}},
        {"no page chosen",
         "page-ranges=3",
         "a\n",
         {"INFO: page-ranges: none of the text's 1 page chosen; nothing printed"}},
        {"end-of-file marks",
         "",
         "a\x1a"
         "b\x1a\n",
         {"WARNING: standard input: 2 1Ah bytes (MS-DOS end-of-file marks) inside the text "
          "dropped"}},
        {"a page size the printer has not",
         "PageSize=Letter",
         "a\n",
         {"ERROR: PageSize=Letter: not a page size of this printer (8x11, 10x11, 15x11 or A4)"}},
        {"a byte strict Shift_JIS cannot read",
         "kanjilp-charset=shift_jis",
         "a\x81\n",
         {"WARNING: 1 character printed as geta marks: 1 not readable as shift_jis"}},
        {"line numbers with no room",
         "kanjilp-line-numbers page-left=0 page-right=561.6",
         "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n",
         {"ERROR: kanjilp-line-numbers: the numbers of 10 lines leave a column of 4 no room for "
          "a full-width character"}},
        {"a guess on two kanji",
         "",
         cupstest::convert("UTF-8", "SHIFT_JIS", "漢字\n"),
         {"INFO: kanjilp-charset=auto: little to go on, read as cp932; choose the charset if "
          "the print is wrong"}},
        {"an option not carried out",
         "number-up=4",
         "a\n",
         {"WARNING: number-up=4: not carried out by this filter: the job prints as without it"}},
        {"what the text was read as",
         "kanjilp-charset=cp932",
         "a\rb\r",
         {"DEBUG: text read as cp932, 8x11 paper: 160 columns, 106 lines a page; every CR ends a "
          "line"},
         true},
        {"what the text was read as, 15x11 and 6 lines an inch",
         "kanjilp-charset=utf-8 PageSize=15x11 lpi=6",
         "a\n",
         {"DEBUG: text read as utf-8, 15x11 paper: 272 columns, 64 lines a page"},
         true},
        {"no PPD",
         "",
         "x\n",
         {"WARNING: /nonexistent: cannot be read (Unable to open PPD file); the defaults hold"},
         false,
         "/nonexistent"},
    };
    const std::string ppd = getenv("PPD");
    for (const Case &c : cases) {
        if (c.ppd) setenv("PPD", c.ppd, 1);
        proc::Result r = filter({"1", "u", "t", "1", c.options}, c.text);
        setenv("PPD", ppd.c_str(), 1);
        std::vector<std::string> lines;
        std::istringstream in(r.err);
        for (std::string l; std::getline(in, l);)
            if (l.rfind("PAGE: ", 0) != 0 &&
                (c.debug ? l.rfind("DEBUG: text", 0) == 0 : l.rfind("DEBUG: ", 0) != 0))
                lines.push_back(l);
        EXPECT_EQ(lines, c.lines) << c.what << "\n" << r.err;
    }
}

// auto names the charset it read the text as in a DEBUG line, and says in an INFO line when it
// had little to go on.
TEST_F(Texttopr201, AutoNamesTheCharsetAndSaysWhenItGuessed) {
    struct Case {
        const char *what;
        std::string text;
        std::string charset;
        bool guessed;
    } cases[] = {
        {"utf-8", cupstest::japanese_lines(20), "utf-8", false},
        {"cp932", cp932(cupstest::japanese_lines(20)), "cp932", false},
        {"one line of shift_jis, two kanji", cupstest::convert("UTF-8", "SHIFT_JIS", "漢字\n"),
         "cp932", true},
    };
    for (const Case &c : cases) {
        proc::Result r = filter({"1", "u", "t", "1", ""}, c.text);
        ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_EQ(lines_starting(r.err, "DEBUG: text read as " + c.charset + ",").size(), 1u)
            << c.what << "\n"
            << r.err;
        std::vector<std::string> info = lines_starting(r.err, "INFO: kanjilp-charset=auto: ");
        EXPECT_EQ(info.size(), c.guessed ? 1u : 0u) << c.what << "\n" << r.err;
        if (c.guessed && !info.empty()) {
            EXPECT_NE(info[0].find("read as " + c.charset), std::string::npos) << info[0];
        }
    }
}

// Without glibc's conversion modules (an empty directory mounted over them, in a mount namespace
// of the test's own) a job in a charset only iconv reads fails with one ERROR line.
TEST_F(Texttopr201, MissingConversionModulesAreOneErrorLine) {
    if (geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
    if (proc::spawn({"unshare", "-m", "true"}, "").status != 0)
        GTEST_SKIP() << "no mount namespaces here";
    std::string gconv;
    for (const auto &d : std::filesystem::directory_iterator("/usr/lib")) {
        std::filesystem::path p = d.path() / "gconv" / "gconv-modules";
        if (std::filesystem::exists(p)) gconv = p.parent_path();
    }
    for (const char *d : {"/usr/lib64/gconv", "/usr/lib/gconv"})
        if (gconv.empty() && std::filesystem::exists(std::string(d) + "/gconv-modules")) gconv = d;
    ASSERT_FALSE(gconv.empty()) << "where are glibc's gconv modules?";
    std::string empty = dir.path("empty");
    std::filesystem::create_directory(empty);
    std::string job = dir.path("job.txt");
    cupstest::write_file(job, cp932(cupstest::japanese_lines(3)));

    // UTF-8 and Shift_JIS are read by the filter itself and print without them.
    for (const char *options : {"", "kanjilp-charset=utf-8"}) {
        proc::Result r = proc::spawn({"unshare", "-m", "sh", "-c",
                                      "mount --bind \"$1\" \"$2\" && exec \"$3\" 1 u t 1 \"$4\" "
                                      "\"$5\"",
                                      "sh", empty, gconv, TEXTTOPR201_BIN, options, job},
                                     "");
        EXPECT_EQ(r.status, 0) << options << "\n" << r.err;
        EXPECT_EQ(error_lines(r), 0u) << options << "\n" << r.err;
    }
    for (const char *options : {"kanjilp-charset=euc-jp", "kanjilp-charset=latin1"}) {
        proc::Result r = proc::spawn({"unshare", "-m", "sh", "-c",
                                      "mount --bind \"$1\" \"$2\" && exec \"$3\" 1 u t 1 \"$4\" "
                                      "\"$5\"",
                                      "sh", empty, gconv, TEXTTOPR201_BIN, options, job},
                                     "");
        EXPECT_EQ(r.status, 1) << options << "\n" << r.err;
        EXPECT_TRUE(r.out == cupstest::reset()) << options << ": the reset alone";
        EXPECT_EQ(error_lines(r), 1u) << options << "\n" << r.err;
        EXPECT_EQ(lines_starting(r.err, "ERROR: iconv: cannot convert ").size(), 1u)
            << options << "\n"
            << r.err;
        EXPECT_TRUE(lines_starting(r.err, "PAGE:").empty()) << options;
    }
}

// SIGTERM while the printer is busy: the line being printed is finished, then a form feed, and
// nothing more; the job ends with status 1, as a job that is not complete.
TEST_F(Texttopr201, TerminatedJobEndsAtALineBoundary) {
    std::string text = cupstest::japanese_lines(4000);
    std::string full = run_stream(kanjilp_stream(cp932(text)) + FF);
    std::string file = dir.path("job.txt");
    cupstest::write_file(file, text);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(out[0]);
        execl(TEXTTOPR201_BIN, "texttopr201", "1", "u", "t", "1", NO_MARGIN_OPTIONS.c_str(),
              file.c_str(), nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string got;
    char buf[4096];
    while (got.size() < 100000) {
        ssize_t n = read(out[0], buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<std::size_t>(n));
    }
    kill(pid, SIGTERM);
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status; // not complete

    ASSERT_LT(got.size(), full.size()) << "the job ended before the signal";
    EXPECT_TRUE(cupstest::cut_at_a_line(got, full, 110));
}

} // namespace

// Every character prints from a real glyph: the character generator's, else Unifont's, as the font
// files read through FreeType have them; the expected streams are built here from those glyphs.
class EveryCharacter : public Texttopr201 {
  protected:
    // The job's stream with all four margins 0, for text on one line.
    proc::Result print(const std::string &text, const std::string &options = "") {
        return filter({"1", "u", "t", "1", NO_MARGIN_OPTIONS + " " + options}, text);
    }
    // The stream of one line of bit images, closed as the filter closes it.
    static std::string line_of(const std::string &images) {
        return run_stream(SETUP + images + "\r\n" + FF);
    }
    // Unifont's glyph of a code point as one bit image.
    static std::string unifont(char32_t c) {
        std::optional<ft::Glyph> g = ft::unifont(c);
        if (!g) throw std::runtime_error("Unifont has no such glyph");
        return std::string("\x1bI00") + (g->width == 8 ? "08" : "16") + ft::columns(*g);
    }
    // The character generator's glyph of a JIS X 0208 character.
    static std::string full(const std::string &utf8) {
        std::string ucs4 = cupstest::convert("UTF-8", "UCS-4BE", utf8);
        unsigned c = 0;
        for (char b : ucs4) c = c << 8 | static_cast<unsigned char>(b);
        return ft::full(ft::jisx0208(c));
    }
    static std::string half(const std::string &ascii) {
        std::string s;
        for (char c : ascii) s += ft::half(static_cast<unsigned char>(c));
        return s;
    }
    static std::vector<std::string> warnings(const proc::Result &r) {
        return lines_starting(r.err, "WARNING:");
    }
};

// Bold and underline of full-width characters as groff and less write them: one backspace goes
// back over the whole character.
TEST_F(EveryCharacter, FullWidthOverstrike) {
    ft::Glyph name = *ft::cell(ft::jisx0208(U'名')).glyph;
    ft::Glyph bold = name, under = name;
    std::optional<ft::Glyph> underscore = ft::ank('_');
    for (int r = 0; r < 16; r++)
        for (int x = 1; x < 16; x++) bold.dot[r][x] = bold.dot[r][x] || name.dot[r][x - 1];
    for (int r = 0; r < 16; r++)
        for (int x = 0; x < 16; x++) under.dot[r][x] = under.dot[r][x] || underscore->dot[r][x % 8];
    proc::Result r = print("名\b名 _\b名\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(cupstest::same_stream(r.out, line_of("\x1bI0016" + ft::columns(bold) + half(" ") +
                                                     "\x1bI0016" + ft::columns(under))));
}

TEST_F(EveryCharacter, DecomposedKanaPrintComposed) {
    proc::Result r = print("か\u3099ハ\u309A\n"); // NFD of がパ, as macOS file names have it
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(cupstest::same_stream(r.out, line_of(full("が") + full("パ"))));
    EXPECT_TRUE(warnings(r).empty()) << r.err;
}

// Notepad's "Unicode": UTF-16 with a byte order mark, found out and named.
TEST_F(EveryCharacter, Utf16WithAByteOrderMark) {
    const std::string text = "日本語の印刷、ＡＢＣ\n";
    const std::string want = run_stream(kanjilp_stream(cp932(text)) + FF);
    for (const char *order : {"UTF-16LE", "UTF-16BE"}) {
        std::string bom = order[6] == 'L' ? "\xFF\xFE" : "\xFE\xFF";
        std::string utf16 = bom + cupstest::convert("UTF-8", order, text);
        for (const char *options : {"", "kanjilp-charset=utf-16"}) {
            proc::Result r = print(utf16, options);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(cupstest::same_stream(r.out, want)) << order << " " << options;
        }
    }
}

// Format characters take no cell: ❤️ is the heart alone, and the bar right behind it.
TEST_F(EveryCharacter, InvisibleFormatCharactersPrintNothing) {
    proc::Result r = print("\u2764\uFE0F|a\u200Db\U000E0041|\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(cupstest::same_stream(r.out, line_of(unifont(0x2764) + half("|ab|"))));
    EXPECT_TRUE(warnings(r).empty()) << r.err;
}

// Accented Latin from Unifont, in UTF-8 and in a Latin-1 file found out as such.
TEST_F(EveryCharacter, AccentedLatin) {
    const std::string want =
        line_of(half("caf") + unifont(U'é') + half(" na") + unifont(U'ï') + half("ve"));
    for (const std::string &text :
         {std::string("café naïve\n"), cupstest::convert("UTF-8", "ISO-8859-1", "café naïve\n")}) {
        proc::Result r = print(text);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(cupstest::same_stream(r.out, want)) << r.err;
        EXPECT_TRUE(warnings(r).empty()) << r.err;
    }
}

// From UTF-8 a backslash and a tilde are themselves; ¥ is the JIS-Roman cell. Shift_JIS keeps
// the PC-98's meaning of its bytes.
TEST_F(EveryCharacter, BackslashTildeAndYen) {
    proc::Result r = print("C:\\dir ~user ¥100\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(cupstest::same_stream(r.out, line_of(half("C:") + unifont('\\') + half("dir ") +
                                                     unifont('~') + half("user ") + half("\\") +
                                                     half("100"))));
    proc::Result sjis = print("C:\\dir ~user\n", "kanjilp-charset=shift_jis");
    EXPECT_TRUE(cupstest::same_stream(sjis.out, line_of(half("C:\\dir ~user"))));
}

// kanjilp-charset=shift_jis is the PC-98's code: NEC's row 13 and the IBM codes print.
TEST_F(EveryCharacter, ShiftJisIsThePc98sCode) {
    const std::string text = "\x87\x40\x87\x54\xFA\x40\xFB\xFC\xED\x40\n"; // ① Ⅰ ⅰ 髙 纊
    proc::Result named = print(text, "kanjilp-charset=shift_jis");
    proc::Result cp932 = print(text, "kanjilp-charset=cp932");
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_TRUE(warnings(named).empty()) << named.err;
    EXPECT_EQ(named.out, cp932.out);
    EXPECT_TRUE(cupstest::same_stream(named.out, line_of(ft::full(0x2D21) + ft::full(0x2D35) +
                                                         ft::full(0x7C71) + ft::full(0x7C62) +
                                                         ft::full(0x7921))));
}

// The charset error lists every charset the option takes, from the table it takes them from.
TEST_F(EveryCharacter, TheCharsetErrorListsEveryCharset) {
    proc::Result r = print("x\n", "kanjilp-charset=latin-1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_starting(r.err, "ERROR: kanjilp-charset=latin-1: unknown charset (auto, "
                                    "utf-8, utf-16, utf-16le, utf-16be, shift_jis, cp932, euc-jp, "
                                    "iso-2022-jp, latin1 or cp1252)")
                  .size(),
              1u)
        << r.err;
}

// The geta WARNING says what each mark stands for, and names the first characters no font has.
TEST_F(EveryCharacter, TheGetaWarningCountsByReason) {
    proc::Result r = print("a\xFF\U0001F600\uE000 \U0001F601\n", "kanjilp-charset=utf-8");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(warnings(r),
              std::vector<std::string>{"WARNING: 4 characters printed as geta marks: 1 not "
                                       "readable as utf-8, 3 without a glyph in any font (U+1F600 "
                                       "U+E000 U+1F601)"});
    proc::Result many = print("\U0001F600\U0001F601\U0001F602\U0001F603\U0001F604\U0001F605\n");
    EXPECT_EQ(warnings(many),
              std::vector<std::string>{
                  "WARNING: 6 characters printed as geta marks: 6 without a "
                  "glyph in any font (U+1F600 U+1F601 U+1F602 U+1F603 U+1F604 ...)"});
    proc::Result five = print("\U0001F600\U0001F601\U0001F602\U0001F603\U0001F604\n");
    EXPECT_EQ(warnings(five), std::vector<std::string>{
                                  "WARNING: 5 characters printed as geta marks: 5 without a "
                                  "glyph in any font (U+1F600 U+1F601 U+1F602 U+1F603 U+1F604)"});
}

// Ambiguous characters are half-width unless the job asks for them full-width.
TEST_F(EveryCharacter, AmbiguousWidth) {
    proc::Result narrow = print("\u201Cok\u201D|\n");
    EXPECT_TRUE(cupstest::same_stream(
        narrow.out, line_of(unifont(0x201C) + half("ok") + unifont(0x201D) + half("|"))));
    proc::Result wide = print("\u201Cok\u201D|\n", "kanjilp-ambiguous=wide");
    EXPECT_TRUE(
        cupstest::same_stream(wide.out, line_of(full("“") + half("ok") + full("”") + half("|"))));
    proc::Result bad = print("x\n", "kanjilp-ambiguous=half");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(lines_starting(bad.err, "ERROR: kanjilp-ambiguous=half: not narrow or wide").size(),
              1u)
        << bad.err;
}

// A TMPDIR the filter cannot make its file in (for text from a pipe) is named in the ERROR line.
TEST_F(EveryCharacter, TheTemporaryDirectoryIsNamed) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(write(p[1], "text\n", 5), 5);
    close(p[1]);
    proc::Options in;
    in.stdin_fd = p[0];
    in.env.push_back({"TMPDIR", "/nonexistent"});
    proc::Result r = filter({"1", "u", "t", "1", ""}, "", in);
    close(p[0]);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_starting(r.err, "ERROR: temporary file in /nonexistent: No such file or "
                                    "directory")
                  .size(),
              1u)
        << r.err;
}

// Every assigned character of Plane 0 in one text (surrogates and the C0 and C1 controls aside):
// geta marks only for those that neither the character generator nor Unifont has a glyph for,
// and the count in the WARNING is their number. Unifont has every character but private use; of
// that, the PC-98's blank cells FDh-FFh hold U+F8F0-F8F2.
TEST_F(EveryCharacter, EveryAssignedCharacterOfPlane0) {
    std::string text;
    std::size_t without = 0, chars = 0;
    for (char32_t c = 0x20; c < 0x10000; c++) {
        if (!ft::assigned(c) || (c >= 0xD800 && c <= 0xDFFF) || (c >= 0x7F && c < 0xA0)) continue;
        text += cupstest::utf8(c);
        if (++chars % 64 == 0) text += "\n";
        bool blank_cell = c >= 0xF8F0 && c <= 0xF8F2;
        if (!ft::unifont(c) && !blank_cell && !kanjilp::default_ignorable(c)) without++;
    }
    EXPECT_EQ(without, 6400u - 3); // private use
    proc::Result r = print(text + "\n");
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    std::vector<std::string> w = warnings(r);
    ASSERT_EQ(w.size(), 1u) << r.err.substr(0, 2000);
    EXPECT_EQ(w[0].find("WARNING: " + std::to_string(without) +
                        " characters printed as geta marks: " + std::to_string(without) +
                        " without a glyph in any font (U+E000 U+E001 U+E002 U+E003 U+E004 ...)"),
              0u)
        << w[0];
}

// No option is ignored silently: each standard option the filter does not carry out is one
// WARNING naming it, and the job prints as without it; the values that ask for what it prints
// anyway (portrait, one side, one page a sheet) are no warning.
TEST_F(Texttopr201, OptionsNotCarriedOutAreEachOneWarning) {
    std::string text = dir.path("job.txt");
    cupstest::write_file(text, "text\n");
    proc::Result plain = filter({"1", "u", "t", "1", "", text});
    proc::Result r = filter({"1", "u", "t", "1",
                             "landscape number-up=2 sides=two-sided-long-edge "
                             "orientation-requested=4 fit-to-page mirror=true",
                             text});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    const std::vector<std::string> want = {
        "landscape=true",          "number-up=2",      "sides=two-sided-long-edge",
        "orientation-requested=4", "fit-to-page=true", "mirror=true"};
    std::vector<std::string> w = lines_starting(r.err, "WARNING:");
    EXPECT_EQ(w.size(), want.size()) << r.err;
    for (const std::string &o : want)
        EXPECT_EQ(lines_starting(r.err, "WARNING: " + o + ": not carried out").size(), 1u)
            << o << "\n"
            << r.err;
    // Each value of each option that asks for what the filter prints anyway, in any spelling.
    for (const char *options :
         {"orientation-requested=3 sides=one-sided number-up=1 cpi=20 columns=1 landscape=false",
          "orientation-requested=portrait landscape=no fit-to-page=off fitplot=false mirror=no "
          "number-up-layout=lrtb page-border=none",
          "landscape=off fit-to-page=no fitplot=off mirror=off",
          "fit-to-page=false mirror=false fitplot=no"}) {
        proc::Result asked = filter({"1", "u", "t", "1", options, text});
        EXPECT_TRUE(lines_starting(asked.err, "WARNING:").empty()) << options << "\n" << asked.err;
        EXPECT_EQ(asked.out, plain.out) << options;
    }
}

// A page size the PPD does not have fails the job with one ERROR, where it printed on the default
// paper; the PPD's own sizes by any of their names print.
TEST_F(Texttopr201, APageSizeThePpdLacksIsAnError) {
    std::string text = dir.path("job.txt");
    cupstest::write_file(text, "text\n");
    for (const char *options : {"PageSize=Letter", "media=na_letter_8.5x11in",
                                "PageSize=Custom.8x12in", "media=Legal,Tray1"}) {
        proc::Result r = filter({"1", "u", "t", "1", options, text});
        EXPECT_EQ(r.status, 1) << options;
        EXPECT_EQ(r.out, "") << options;
        EXPECT_EQ(lines_starting(r.err, "ERROR:").size(), 1u) << options << "\n" << r.err;
        EXPECT_NE(r.err.find("not a page size of this printer (8x11, 10x11, 15x11 or A4)"),
                  std::string::npos)
            << r.err;
    }
    for (const char *options :
         {"PageSize=A4", "media=iso_a4_210x297mm", "media=A4,Tray1", "PageSize=8x11"}) {
        proc::Result r = filter({"1", "u", "t", "1", options, text});
        EXPECT_EQ(r.status, 0) << options << "\n" << r.err;
        EXPECT_TRUE(lines_starting(r.err, "ERROR:").empty()) << options << "\n" << r.err;
    }
}
