// The texttopr201 filter, run by CUPS's own cupsfilter (no daemon) and on its own: every job is
// the stream kanjilp prints for the text in Shift_JIS, each copy closed at the top of a form.
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cups_support.h"

namespace {

using cupstest::cp932;
using cupstest::kanjilp_stream;
using cupstest::lines_starting;

const std::string FF = "\f";

std::string replace(std::string s, const std::string &from, const std::string &to) {
    std::size_t at = s.find(from);
    if (at == std::string::npos) throw std::runtime_error("PPD has no " + from);
    return s.replace(at, from.size(), to);
}

class Cupsfilter : public ::testing::Test {
  protected:
    proc::TempDir dir;
    cupstest::ServerBin serverbin{dir.path("serverbin")};

    void SetUp() override {
        std::string conf = "ServerBin " + serverbin.path() + "\n";
        cupstest::write_file(dir.path("cups-files.conf"), conf);
    }

    // cupsfilter with the PPD's filters only, to the printer's own format.
    proc::Result print(const std::string &text, const std::vector<std::string> &args = {},
                       const std::string &ppd = KANJILP_TEST_PPD) {
        std::string file = dir.path("job.txt");
        cupstest::write_file(file, text);
        std::vector<std::string> argv = {"cupsfilter", "-c", dir.path("cups-files.conf"), "-p",
                                         ppd,          "-m", "printer/kanjilp",           "-e"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(file);
        return proc::spawn(argv, "");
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
        {"utf-8 of CP932's own forms", windows, {}, cp932(windows), 0},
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
        // As Windows writes them: the IBM codes of ⅰ and 髙, the NEC code of ①. No free font
        // has 髙: it prints as geta, and is counted.
        {"cp932 with IBM extension codes",
         "\x87\x40\xFB\xFC\xFA\x40\n",
         {},
         "\x87\x40\xEE\xE0\xEE\xEF\n",
         1},
        {"utf-8 of the same", "①髙ⅰ\n", {}, "\x87\x40\xEE\xE0\xEE\xEF\n", 1},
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
        {"no Shift_JIS code", "한글 ok\n", {}, "\x81\xAC\x81\xAC ok\n", 2},
    };
    // The reference Shift_JIS for ①髙ⅰ is what iconv decodes back to the same characters.
    EXPECT_EQ(cupstest::iconv_all("CP932", "UTF-8", "\x87\x40\xEE\xE0\xEE\xEF"), "①髙ⅰ");
    for (const Case &c : cases) {
        proc::Result r = print(c.input, c.args);
        ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, kanjilp_stream(c.sjis) + FF) << c.what;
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
    proc::Result r = print(text, {"-n", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, one + one);
    EXPECT_EQ(lines_starting(r.err, "PAGE:"),
              (std::vector<std::string>{"PAGE: 1 1", "PAGE: 2 1", "PAGE: 1 1", "PAGE: 2 1"}));
}

// Continuous forms: 110 lines fill an 11-inch form exactly, so no form feed follows them; an
// A4 form (1871 dots) is never filled exactly by 16-dot lines.
TEST_F(Cupsfilter, FormLengthComesFromThePageSize) {
    struct Case {
        int lines;
        std::vector<std::string> args;
        bool form_feed;
        int pages;
    } cases[] = {
        {110, {}, false, 1},
        {111, {}, true, 2},
        {220, {"-o", "PageSize=15x11"}, false, 2},
        {110, {"-o", "PageSize=A4"}, true, 1},
        {117, {"-o", "media=A4"}, true, 2},
        {1, {"-n", "3"}, true, 1},
    };
    for (const Case &c : cases) {
        std::string text = cupstest::japanese_lines(c.lines);
        std::string copy = kanjilp_stream(cp932(text)) + (c.form_feed ? FF : "");
        int copies = c.args.size() == 2 && c.args[0] == "-n" ? std::stoi(c.args[1]) : 1;
        proc::Result r = print(text, c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expected;
        for (int i = 0; i < copies; i++) expected += copy;
        EXPECT_EQ(r.out, expected) << c.lines << " lines";
        EXPECT_EQ(lines_starting(r.err, "PAGE:").size(), std::size_t(c.pages * copies))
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
    proc::Result r = print(cupstest::convert("UTF-8", "EUC-JP", text), {}, path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kanjilp_stream(cp932(text)) + FF); // read as EUC-JP, on A4 forms

    r = print(text, {"-o", "kanjilp-charset=utf-8", "-o", "PageSize=8x11"}, path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kanjilp_stream(cp932(text)));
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
class Texttopr201 : public ::testing::Test {
  protected:
    proc::TempDir dir;
    void SetUp() override { setenv("PPD", KANJILP_TEST_PPD, 1); }
    void TearDown() override { unsetenv("PPD"); }

    proc::Result filter(const std::vector<std::string> &args, const std::string &stdin_text = "",
                        const proc::Options &opts = {}) {
        std::vector<std::string> argv = {TEXTTOPR201_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return proc::spawn(argv, stdin_text, opts);
    }

    static std::size_t error_lines(const proc::Result &r) {
        return lines_starting(r.err, "ERROR:").size();
    }
};

TEST_F(Texttopr201, ReadsStandardInputWithoutAFile) {
    std::string text = cupstest::japanese_lines(3);
    proc::Result r = filter({"1", "user", "title", "1", ""}, text);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kanjilp_stream(cp932(text)) + FF);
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
    proc::Result usage = filter({"1", "u", "t"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(lines_starting(usage.err, "usage: texttopr201 ").size(), 1u) << usage.err;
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
// of the test's own) the job fails with one ERROR line, whatever the charset.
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

    for (const char *options : {"", "kanjilp-charset=utf-8", "kanjilp-charset=euc-jp"}) {
        proc::Result r = proc::spawn({"unshare", "-m", "sh", "-c",
                                      "mount --bind \"$1\" \"$2\" && exec \"$3\" 1 u t 1 \"$4\" "
                                      "\"$5\"",
                                      "sh", empty, gconv, TEXTTOPR201_BIN, options, job},
                                     "");
        EXPECT_EQ(r.status, 1) << options << "\n" << r.err;
        EXPECT_EQ(r.out, "") << options;
        EXPECT_EQ(error_lines(r), 1u) << options << "\n" << r.err;
        EXPECT_EQ(lines_starting(r.err, "ERROR: iconv: cannot convert ").size(), 1u)
            << options << "\n"
            << r.err;
        EXPECT_TRUE(lines_starting(r.err, "PAGE:").empty()) << options;
    }
}

// SIGTERM while the printer is busy: the line being printed is finished, then a form feed, and
// nothing more; the job ends well.
TEST_F(Texttopr201, TerminatedJobEndsAtALineBoundary) {
    std::string text = cupstest::japanese_lines(4000);
    std::string full = kanjilp_stream(cp932(text)) + FF;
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
        execl(TEXTTOPR201_BIN, "texttopr201", "1", "u", "t", "1", "", file.c_str(), nullptr);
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
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    ASSERT_LT(got.size(), full.size()) << "the job ended before the signal";
    ASSERT_EQ(got.back(), '\f');
    std::string body = got.substr(0, got.size() - 1);
    EXPECT_EQ(full.compare(0, body.size(), body), 0) << "not a prefix of the whole job";
    EXPECT_EQ(cupstest::line_ends(full).count(body.size()), 1u) << "cut inside a line";
}

} // namespace
