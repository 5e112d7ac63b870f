// The text filter as a library function, called in the test's own process as a second front end
// calls it: the same printer stream and the same log lines as the texttopr201 program, nothing
// on the process's standard streams, several jobs at once in threads, input from a descriptor,
// and the cancel flag.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cups_support.h"
#include "filter.h"
#include "memory.h"

namespace {

using namespace kanjilp;

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

struct Printed {
    int status = -1;
    std::string stream;
    std::vector<std::string> log;
};

// One job through the library, as texttopr201 would run it with these arguments.
Printed print_in_process(const FilterArgs &args, int fd = 0,
                         const volatile std::sig_atomic_t *cancel = nullptr) {
    Printed p;
    cupstest::RecordingLog log;
    std::optional<JobSettings> s = read_settings(args, log);
    if (s) {
        MemoryPrinter printer(&p.stream);
        p.status = print_text_job({.settings = *s,
                                   .path = args.file,
                                   .fd = fd,
                                   .cups_job_id = args.job_id,
                                   .printer = printer,
                                   .log = log,
                                   .cancel = cancel});
    }
    p.log = log.lines;
    return p;
}

class TextFilter : public cupstest::FilterTest {
  protected:
    std::string file(const std::string &name, const std::string &text) {
        std::string path = dir.path(name);
        cupstest::write_file(path, text);
        return path;
    }
};

// The library and the program agree byte for byte, in the stream and in every log line, over the
// options that take different paths through the job: copies collated and not, reversed, page
// ranges, the header, a named charset, an option refused, a paper refused.
TEST_F(TextFilter, PrintsAndLogsWhatTheProgramDoes) {
    const std::string text = cupstest::cp932(cupstest::japanese_lines(250)) + "\x1a\xff\x81tail";
    const std::string path = file("doc", text);
    const std::string utf8 = file("utf8", "日本語の文章\tです。\rline\n\x82\xa0\n");
    struct Case {
        std::string copies, options, path;
    } cases[] = {
        {"1", "", path},
        {"2", "", path},
        {"3", "collate=false", path},
        {"2", "outputorder=reverse page-ranges=2-3", path},
        {"1", "prettyprint time-at-creation=1700000000 page-set=even", path},
        {"1", "kanjilp-charset=utf-8 wrap=false page-left=300 page-right=200", utf8},
        {"1", "", utf8},
        {"1", "page-ranges=0", path},
        {"1", "page-top=700 page-bottom=100", path},
    };
    for (const Case &c : cases) {
        const std::string what = c.copies + " copies, " + c.options + " of " + c.path;
        proc::Result want = filter({"9", "user", "a title", c.copies, c.options, c.path});
        Printed got = print_in_process({.job_id = "9",
                                        .user = "user",
                                        .title = "a title",
                                        .copies = c.copies.c_str(),
                                        .options = c.options.c_str(),
                                        .file = c.path.c_str(),
                                        .ppd = KANJILP_TEST_PPD});
        EXPECT_EQ(got.status == -1 ? 1 : got.status, want.status) << what;
        EXPECT_TRUE(cupstest::same_stream(got.stream, want.out)) << what;
        EXPECT_EQ(got.log, split_lines(want.err)) << what;
    }
}

// A caller's standard output and standard error are its own: the job writes only to its printer
// and its log.
TEST_F(TextFilter, LeavesTheStandardStreamsAlone) {
    const std::string path = file("doc", "x\x82\xa0\xff\n");
    std::fflush(nullptr);
    int saved_out = ::dup(1), saved_err = ::dup(2);
    std::string sink = dir.path("streams");
    int fd = ::open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    Printed p = print_in_process({.copies = "2",
                                  .options = "prettyprint kanjilp-charset=cp932",
                                  .file = path.c_str(),
                                  .ppd = KANJILP_TEST_PPD});
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    ::close(fd);
    EXPECT_EQ(p.status, EXIT_OK);
    EXPECT_FALSE(p.stream.empty());
    EXPECT_FALSE(p.log.empty());
    struct stat st;
    ASSERT_EQ(::stat(sink.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << "bytes on the standard streams";
}

// Jobs of their own in threads at once, each with the header's date, print what each prints
// alone.
TEST_F(TextFilter, JobsInThreadsPrintWhatEachPrintsAlone) {
    std::vector<std::string> paths, options;
    for (int k = 0; k < 6; k++) {
        paths.push_back(file("doc" + std::to_string(k), cupstest::cp932(cupstest::japanese_lines(
                                                            60 + 40 * k, std::to_string(k)))));
        options.push_back("prettyprint time-at-creation=" + std::to_string(1700000000 + k * 86400) +
                          (k % 2 ? " collate=false" : " outputorder=reverse"));
    }
    auto job = [&](int k) {
        return print_in_process({.title = "threads",
                                 .copies = "2",
                                 .options = options[k].c_str(),
                                 .file = paths[k].c_str(),
                                 .ppd = KANJILP_TEST_PPD});
    };
    std::vector<Printed> alone, together(paths.size());
    for (std::size_t k = 0; k < paths.size(); k++) alone.push_back(job(static_cast<int>(k)));
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < paths.size(); k++)
        threads.emplace_back([&, k] { together[k] = job(static_cast<int>(k)); });
    for (std::thread &t : threads) t.join();
    for (std::size_t k = 0; k < paths.size(); k++) {
        EXPECT_EQ(together[k].status, EXIT_OK) << k;
        EXPECT_TRUE(cupstest::same_stream(together[k].stream, alone[k].stream)) << k;
        EXPECT_EQ(together[k].log, alone[k].log) << k;
    }
}

// The process's open descriptors.
std::size_t open_fds() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) n++;
    return n;
}

// A document on a descriptor (a pipe, read once and kept for the copies) prints as the same text
// in a file, and the descriptor stays the caller's; nothing else of the job stays open.
TEST_F(TextFilter, ReadsADescriptorAndLeavesItOpen) {
    const std::string text = cupstest::cp932(cupstest::japanese_lines(200));
    const std::string path = file("doc", text);
    Printed want = print_in_process({.copies = "2", .file = path.c_str()});
    const std::size_t fds = open_fds();
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::thread writer([&] {
        [[maybe_unused]] int err = write_all(p[1], text.data(), text.size());
        ::close(p[1]);
    });
    Printed got = print_in_process({.copies = "2"}, p[0]);
    writer.join();
    EXPECT_EQ(got.status, EXIT_OK);
    EXPECT_TRUE(cupstest::same_stream(got.stream, want.stream));
    EXPECT_NE(::fcntl(p[0], F_GETFD), -1) << "the caller's descriptor closed";
    ::close(p[0]);
    EXPECT_EQ(open_fds(), fds) << "a descriptor of the job left open";
}

// Whether a CR ends a line is decided by the whole text: a CR after 64 KiB of LF-ended lines (the
// text read in more than one piece) prints over its line, as a CR in a short text does.
TEST_F(TextFilter, LineEndsAreDecidedByTheWholeText) {
    const std::string margins = "page-left=0 page-right=0 page-top=0 page-bottom=0";
    auto lines_printed = [&](const std::string &text) {
        const std::string path = file("doc", text);
        Printed p = print_in_process({.options = margins.c_str(), .file = path.c_str()});
        EXPECT_EQ(p.status, EXIT_OK);
        return cupstest::line_ends(p.stream).size();
    };
    std::string lf_lines; // 64 KiB, the first piece read: the piece after it has no LF
    while (lf_lines.size() < 64 * 1024) lf_lines += "a line.\n";
    const std::size_t n = lf_lines.size() / 8;
    EXPECT_EQ(lines_printed(lf_lines + "AB\rCD"), n + 1) << "CD over AB";
    EXPECT_EQ(lines_printed("AB\rCD\n" + lf_lines), n + 1) << "CD over AB";
    EXPECT_EQ(lines_printed("AB\rCD\r" + lf_lines.substr(0, 8)), 1u)
        << "with an LF, CR prints over";
    EXPECT_EQ(lines_printed(std::string(70 * 1024, 'x') + "\rAB\rCD\r"), 70u * 1024 / 160 + 2)
        << "CR alone ends lines";
    EXPECT_EQ(lines_printed("AB\rCD\r" + std::string(70 * 1024, 'x')), 70u * 1024 / 160 + 2)
        << "CR alone ends lines, the last piece without one";
}

// A cancel before the job starts prints nothing and is no fault.
TEST_F(TextFilter, ACancelledJobPrintsNothing) {
    const std::string path = file("doc", "text\n");
    volatile std::sig_atomic_t cancel = 1;
    Printed p = print_in_process({.copies = "2", .file = path.c_str()}, 0, &cancel);
    EXPECT_EQ(p.status, EXIT_OK);
    EXPECT_EQ(p.stream, "");
    for (const std::string &line : p.log) EXPECT_NE(line.rfind("PAGE:", 0), 0u) << line;
}

} // namespace
