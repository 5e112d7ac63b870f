// A kanjilp queue in a real CUPS: a private cupsd (its own configuration, spool, socket and port;
// the system's CUPS is never asked) prints through a socket:// device into a listener of the
// test, the way a port 9100 print server takes jobs for these printers.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <cups/cups.h>

#include "cups_support.h"
#include "cupsd_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cupstest::cp932;
using cupstest::kanjilp_stream;
using cupstest::Listener;
using cupstest::PrivateCupsd;
using cupstest::run_stream;

// All four margins 0: a job prints as kanjilp prints it.
const char *const MARGINS[] = {"page-left", "page-right", "page-top", "page-bottom"};

std::vector<std::string> lp(std::vector<std::string> args) {
    std::vector<std::string> all;
    for (const char *m : MARGINS) all.insert(all.end(), {"-o", std::string(m) + "=0"});
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// One Print-Job request with the file as its document; true when CUPS took the job.
bool print_job(http_t *http, int port, const std::string &path) {
    std::string uri = "ipp://127.0.0.1:" + std::to_string(port) + "/printers/kanjilp";
    ipp_t *request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 "kanjilp-test");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, path.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 "text/plain");
    for (const char *m : MARGINS) ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, m, 0);
    ipp_t *response = cupsDoFileRequest(http, request, "/printers/kanjilp", path.c_str());
    bool ok = response && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE &&
              ippFindAttribute(response, "job-id", IPP_TAG_INTEGER);
    ippDelete(response);
    return ok;
}

class Cupsd : public ::testing::Test {
  protected:
    bool stock_filters = false; // CUPS's own filters too (gziptoany sends raw documents' copies)
    std::unique_ptr<proc::TempDir> dir;
    std::unique_ptr<Listener> printer;
    std::unique_ptr<PrivateCupsd> cupsd;

    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "the CUPS daemon tests start a private cupsd, which needs root; "
                            "run them as root";
        dir = std::make_unique<proc::TempDir>();
        printer = std::make_unique<Listener>();
        cupsd = std::make_unique<PrivateCupsd>(stock_filters);
        proc::Result r = cupstest::add_kanjilp_queue(*cupsd, *printer);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    void TearDown() override {
        if (cupsd && HasFailure()) std::cerr << "cupsd's log:\n" << cupsd->log_tail(80) << "\n";
    }

    std::string file(const std::string &name, const std::string &text) {
        std::string path = dir->path(name);
        cupstest::write_file(path, text);
        return path;
    }

    // A long job, its first 64 KiB taken by a printer that then takes nothing until released:
    // the job's whole stream, or empty after a failure.
    std::string start_held_job() {
        std::string text = cupstest::japanese_lines(20000);
        printer->hold_at(64 * 1024);
        proc::Result r = cupsd->client("lp", lp({"-d", "kanjilp", file("long.txt", text)}));
        EXPECT_EQ(r.status, 0) << r.err;
        if (r.status != 0) return {};
        if (!printer->wait_held(std::chrono::seconds(60))) {
            ADD_FAILURE() << "the job never reached the printer";
            return {};
        }
        return run_stream(kanjilp_stream(cp932(text)) + "\f");
    }
};

TEST_F(Cupsd, LpPrintsTheJobByteForByte) {
    std::string text = cupstest::japanese_lines(30);
    std::string sjis = cp932(text);
    std::string utf8 = file("utf8.txt", text);
    std::string shift_jis = file("sjis.txt", sjis);

    proc::Result r = cupsd->client("lp", lp({"-d", "kanjilp", utf8}));
    ASSERT_EQ(r.status, 0) << r.err;
    r = cupsd->client("lp", lp({"-d", "kanjilp", "-o", "kanjilp-charset=cp932", shift_jis}));
    ASSERT_EQ(r.status, 0) << r.err;
    r = cupsd->client("lp", lp({"-d", "kanjilp", "-n", "2", utf8}));
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::string> jobs = printer->jobs(3, 60s);
    ASSERT_EQ(jobs.size(), 3u);
    std::string one = kanjilp_stream(sjis) + "\f";
    EXPECT_TRUE(cupstest::same_stream(jobs[0], run_stream(one)));
    EXPECT_TRUE(cupstest::same_stream(jobs[1], run_stream(one)));
    EXPECT_TRUE(cupstest::same_stream(jobs[2], run_stream(one + one)));
}

// cupsd filters each document of a job on its own, each time with the job's copies. Collated
// copies of several documents are the whole set again: A B A B, not A A B B. Each run of the
// filter begins with the printer's reset (R).
TEST_F(Cupsd, CopiesOfAJobOfSeveralDocumentsAreCollatedAsAsked) {
    const std::string texts[] = {"文書 A\nfirst document\n", "文書 B\nsecond document\n",
                                 "文書 C\nthird document\n"};
    const std::string &R = cupstest::reset();
    std::string one[3], again[3], paths[3]; // a copy; the page again within the same copy
    for (int d = 0; d < 3; d++) {
        one[d] = kanjilp_stream(cp932(texts[d])) + "\f";
        again[d] = one[d].substr(std::string("\x1bP\x1bT12").size());
        paths[d] = file(std::string("doc-") + "abc"[d] + ".txt", texts[d]);
    }
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {"collate=true",
         {"-n", "2", "-o", "collate=true", paths[0], paths[1]},
         R + one[0] + R + one[1] + one[0] + one[1]},
        {"collated by default, three documents",
         {"-n", "2", paths[0], paths[1], paths[2]},
         R + one[0] + R + one[1] + R + one[2] + one[0] + one[1] + one[2]},
        {"collate=false",
         {"-n", "2", "-o", "collate=false", paths[0], paths[1]},
         R + one[0] + again[0] + R + one[1] + again[1]},
        {"uncollated by multiple-document-handling",
         {"-n", "3", "-o", "multiple-document-handling=separate-documents-uncollated-copies",
          paths[1], paths[0]},
         R + one[1] + again[1] + again[1] + R + one[0] + again[0] + again[0]},
    };
    std::size_t n = 0;
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-d", "kanjilp"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        proc::Result r = cupsd->client("lp", lp(args));
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> jobs = printer->jobs(++n, 60s);
        ASSERT_EQ(jobs.size(), n) << c.what;
        EXPECT_TRUE(cupstest::same_stream(jobs.back(), c.expected)) << c.what;
    }
}

// Five clients at once, ten jobs each, over IPP on the TCP port: every job arrives once, whole,
// byte for byte, never mixed with another.
TEST_F(Cupsd, FiftyConcurrentJobsArriveWholeAndApart) {
    constexpr int CLIENTS = 5, JOBS = 10;
    std::vector<std::string> paths, expected;
    for (int c = 0; c < CLIENTS; c++)
        for (int j = 0; j < JOBS; j++) {
            std::string tag = "client " + std::to_string(c) + " job " + std::to_string(j) + ": ";
            std::string text = cupstest::japanese_lines(3 + (c * JOBS + j) % 17, tag);
            paths.push_back(
                file("job-" + std::to_string(c) + "-" + std::to_string(j) + ".txt", text));
            expected.push_back(run_stream(kanjilp_stream(cp932(text)) + "\f"));
        }

    std::atomic<int> submitted{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < CLIENTS; c++)
        clients.emplace_back([&, c] {
            http_t *http = httpConnect2("127.0.0.1", cupsd->port(), nullptr, AF_INET,
                                        HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
            if (!http) return;
            for (int j = 0; j < JOBS; j++) {
                const std::string &path = paths[static_cast<std::size_t>(c * JOBS + j)];
                if (print_job(http, cupsd->port(), path)) submitted++;
            }
            httpClose(http);
        });
    for (std::thread &t : clients) t.join();
    ASSERT_EQ(submitted, CLIENTS * JOBS) << cupsLastErrorString();

    std::vector<std::string> jobs = printer->jobs(CLIENTS * JOBS, 180s);
    ASSERT_EQ(jobs.size(), expected.size());
    std::sort(jobs.begin(), jobs.end());
    std::sort(expected.begin(), expected.end());
    for (std::size_t i = 0; i < jobs.size(); i++)
        EXPECT_TRUE(jobs[i] == expected[i]) << "job " << i << " differs (" << jobs[i].size()
                                            << " bytes, " << expected[i].size() << " expected)";
}

// cancel while the printer is busy: CUPS sends SIGTERM; the job ends on a line boundary with a
// form feed, so the next job starts on a fresh form, and nothing is cut inside a command.
TEST_F(Cupsd, CancelledJobEndsAtALineBoundary) {
    std::string full = start_held_job();
    ASSERT_FALSE(full.empty());
    proc::Result r = cupsd->client("cancel", {"-a", "kanjilp"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::this_thread::sleep_for(200ms); // the signals are on their way; then the printer goes on
    printer->release();

    std::vector<std::string> jobs = printer->jobs(1, 120s);
    ASSERT_EQ(jobs.size(), 1u);
    const std::string &got = jobs[0];
    ASSERT_LT(got.size(), full.size()) << "the job was not cut short";
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(cupstest::cut_at_a_line(got, full, 110));
    EXPECT_EQ(cupsd->last_job_state("kanjilp", 30s), IPP_JSTATE_CANCELED);

    // The queue goes on with the next job as before.
    r = cupsd->client("lp", lp({"-d", "kanjilp", file("next.txt", "次の仕事\n")}));
    ASSERT_EQ(r.status, 0) << r.err;
    jobs = printer->jobs(2, 60s);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_TRUE(
        cupstest::same_stream(jobs[1], run_stream(kanjilp_stream(cp932("次の仕事\n")) + "\f")));
}

// A job of a raw document (a printer stream, which cupsd sends without a filter) and a text one,
// two collated copies: the raw one is never printed again as glyphs; the text one prints its own
// copies.
class CupsdWithStockFilters : public Cupsd {
  protected:
    CupsdWithStockFilters() { stock_filters = true; }
};

TEST_F(CupsdWithStockFilters, ARawDocumentIsNeverPrintedAsText) {
    const std::string raw = std::string("\x1bP\x1bT12\x1bI0008\x01\x02\0\0\x10\x20\x40\x80", 20) +
                            std::string(8, '\0') + "\r\n\f";
    const std::string text = "文書\n";
    http_t *http = httpConnect2(cupsd->socket_path().c_str(), 0, nullptr, AF_UNSPEC,
                                HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    ASSERT_TRUE(http);
    cups_option_t *options = nullptr;
    int n = cupsAddOption("copies", "2", 0, &options);
    for (const char *m : MARGINS) n = cupsAddOption(m, "0", n, &options);
    int id = cupsCreateJob(http, "kanjilp", "raw and text", n, options);
    cupsFreeOptions(n, options);
    ASSERT_GT(id, 0) << cupsLastErrorString();
    struct Doc {
        const std::string &data;
        const char *format;
    } docs[] = {{raw, CUPS_FORMAT_RAW}, {text, CUPS_FORMAT_TEXT}};
    for (const Doc &d : docs) {
        bool last = &d == &docs[1];
        ASSERT_EQ(cupsStartDocument(http, "kanjilp", id, "doc", d.format, last),
                  HTTP_STATUS_CONTINUE);
        ASSERT_EQ(cupsWriteRequestData(http, d.data.data(), d.data.size()), HTTP_STATUS_CONTINUE);
        ASSERT_EQ(cupsFinishDocument(http, "kanjilp"), IPP_STATUS_OK) << cupsLastErrorString();
    }
    httpClose(http);

    std::vector<std::string> jobs = printer->jobs(1, 60s);
    ASSERT_EQ(jobs.size(), 1u);
    const std::string copy = kanjilp_stream(cp932(text)) + "\f";
    // cupsd sends the raw document with its copies itself, once or twice over.
    EXPECT_TRUE(jobs[0] == raw + run_stream(copy + copy) ||
                jobs[0] == raw + raw + run_stream(copy + copy))
        << jobs[0].size() << " bytes";
}

// The filter's children of cupsd named so.
std::vector<pid_t> processes_named(const std::string &name, pid_t parent) {
    std::vector<pid_t> found;
    for (const auto &e : fs::directory_iterator("/proc")) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = proc::read_file(e.path().string() + "/stat");
        std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (stat.substr(open + 1, close - open - 1) != name) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) found.push_back(std::stoi(pid));
    }
    return found;
}

// SIGTERM to the filter from anyone but cupsd (an administrator's kill, a service manager): the
// job stops at a line end and is not reported completed; cupsd stops it for the filter's fault.
TEST_F(Cupsd, AFilterEndedByAnotherIsNeverACompletedJob) {
    std::string full = start_held_job();
    ASSERT_FALSE(full.empty());
    std::vector<pid_t> filters = processes_named("texttopr201", cupsd->pid());
    ASSERT_EQ(filters.size(), 1u);
    ASSERT_EQ(kill(filters[0], SIGTERM), 0);
    proc::wait_until_taken(filters[0], SIGTERM);
    printer->release();

    std::vector<std::string> jobs = printer->jobs(1, 120s);
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_LT(jobs[0].size(), full.size()) << "the job was not cut short";
    EXPECT_TRUE(cupstest::cut_at_a_line(jobs[0], full, 110));
    EXPECT_EQ(cupsd->last_job_state("kanjilp", 30s), IPP_JSTATE_STOPPED);
}

} // namespace
