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
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <cups/cups.h>

#include "cups_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cupstest::cp932;
using cupstest::kanjilp_stream;
using cupstest::run_stream;

// All four margins 0: a job prints as kanjilp prints it.
const char *const MARGINS[] = {"page-left", "page-right", "page-top", "page-bottom"};

std::vector<std::string> lp(std::vector<std::string> args) {
    std::vector<std::string> all;
    for (const char *m : MARGINS) all.insert(all.end(), {"-o", std::string(m) + "=0"});
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// The printer on the network: every connection's bytes are one job.
class Listener {
  public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&addr), len) < 0 ||
            listen(fd_, 64) < 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) < 0 ||
            pipe2(stop_, O_CLOEXEC) < 0)
            throw std::runtime_error("cannot set up the listener");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Listener() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        (void)!write(stop_[1], "x", 1);
        thread_.join();
        close(fd_);
        close(stop_[0]);
        close(stop_[1]);
    }
    int port() const { return port_; }

    // The jobs so far, once n have come or the time is up.
    std::vector<std::string> jobs(std::size_t n, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return jobs_.size() >= n; });
        return jobs_;
    }

    // The next job is taken only up to `bytes`, and then not until release(): a printer busy
    // printing, with its buffer full.
    void hold_at(std::size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_at_ = bytes;
    }
    bool wait_held(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return held_; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hold_at_ = 0;
        }
        changed_.notify_all();
    }

  private:
    // Waits for fd to be readable; false when the listener stops.
    bool readable(int fd) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        while (poll(p, 2, -1) < 0)
            if (errno != EINTR) return false;
        return !(p[1].revents & POLLIN);
    }

    void serve() {
        while (readable(fd_)) {
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string job;
            char buf[65536];
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    if (hold_at_ && job.size() >= hold_at_) {
                        held_ = true;
                        changed_.notify_all();
                        changed_.wait(lock, [&] { return !hold_at_ || stopping_; });
                    }
                    if (stopping_) break;
                }
                if (!readable(c)) break;
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0) break;
                job.append(buf, static_cast<std::size_t>(n));
            }
            close(c);
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
            changed_.notify_all();
        }
    }

    int fd_ = -1, port_ = 0, stop_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> jobs_;
    std::size_t hold_at_ = 0;
    bool held_ = false, stopping_ = false;
};

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr *>(&addr), len);
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// cupsd in the foreground with everything of its own under one directory.
class PrivateCupsd {
  public:
    PrivateCupsd() : root_(make_root()), port_(free_port()), serverbin_(root_ + "/serverbin") {
        for (const char *d : {"etc/ppd", "spool/tmp", "cache", "state", "log"})
            fs::create_directories(root_ + "/" + d);
        sock_ = root_ + "/cups.sock";
        cupstest::write_file(root_ + "/etc/cupsd.conf",
                             "LogLevel debug\n"
                             "Listen " +
                                 sock_ +
                                 "\n"
                                 "Listen 127.0.0.1:" +
                                 std::to_string(port_) +
                                 "\n"
                                 "Browsing No\n"
                                 "BrowseLocalProtocols none\n"
                                 "DefaultAuthType None\n"
                                 "WebInterface No\n"
                                 "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                 "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                 "  </Limit>\n</Policy>\n");
        cupstest::write_file(root_ + "/etc/cups-files.conf", "ServerRoot " + root_ +
                                                                 "/etc\n"
                                                                 "ServerBin " +
                                                                 serverbin_.path() +
                                                                 "\n"
                                                                 "DataDir /usr/share/cups\n"
                                                                 "RequestRoot " +
                                                                 root_ +
                                                                 "/spool\n"
                                                                 "TempDir " +
                                                                 root_ +
                                                                 "/spool/tmp\n"
                                                                 "CacheDir " +
                                                                 root_ +
                                                                 "/cache\n"
                                                                 "StateDir " +
                                                                 root_ +
                                                                 "/state\n"
                                                                 "ErrorLog " +
                                                                 root_ +
                                                                 "/log/error_log\n"
                                                                 "AccessLog " +
                                                                 root_ +
                                                                 "/log/access_log\n"
                                                                 "PageLog " +
                                                                 root_ +
                                                                 "/log/page_log\n"
                                                                 "FileDevice No\n");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            int log = open((root_ + "/log/cupsd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, 1);
            dup2(log, 2);
            execlp("cupsd", "cupsd", "-f", "-c", (root_ + "/etc/cupsd.conf").c_str(), "-s",
                   (root_ + "/etc/cups-files.conf").c_str(), nullptr);
            _exit(127);
        }
        wait_ready();
    }
    ~PrivateCupsd() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    PrivateCupsd(const PrivateCupsd &) = delete;
    PrivateCupsd &operator=(const PrivateCupsd &) = delete;

    const std::string &socket_path() const { return sock_; }
    int port() const { return port_; }

    // A CUPS client program, talking to this cupsd only.
    proc::Result client(const std::string &program, std::vector<std::string> args) {
        args.insert(args.begin(), {program, "-h", sock_});
        return proc::spawn(args, "");
    }

    std::string log_tail(std::size_t lines) const {
        std::string log = proc::read_file(root_ + "/log/error_log");
        std::size_t at = log.size();
        for (std::size_t i = 0; i <= lines && at != std::string::npos && at > 0; i++)
            at = log.rfind('\n', at - 1);
        return at == std::string::npos ? log : log.substr(at);
    }

  private:
    static std::string make_root() {
        std::string tmpl = (fs::temp_directory_path() / "kanjilp-cupsd-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        chmod(tmpl.c_str(), 0755); // filters run as CUPS's user and must reach their ServerBin
        return tmpl;
    }

    void wait_ready() {
        for (int i = 0; i < 200; i++) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            sock_.copy(addr.sun_path, sizeof addr.sun_path - 1);
            bool up = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
            close(fd);
            if (up) return;
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("cupsd ended: " +
                                         proc::read_file(root_ + "/log/cupsd.out"));
            }
            std::this_thread::sleep_for(50ms);
        }
        throw std::runtime_error("cupsd did not come up");
    }

    std::string root_;
    int port_;
    cupstest::ServerBin serverbin_;
    std::string sock_;
    pid_t pid_ = -1;
};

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
    std::unique_ptr<proc::TempDir> dir;
    std::unique_ptr<Listener> printer;
    std::unique_ptr<PrivateCupsd> cupsd;

    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "the CUPS daemon tests start a private cupsd, which needs root; "
                            "run them as root";
        dir = std::make_unique<proc::TempDir>();
        printer = std::make_unique<Listener>();
        cupsd = std::make_unique<PrivateCupsd>();
        // snmp=false: no supply-level queries to a printer that has no SNMP agent.
        proc::Result r = cupsd->client(
            "lpadmin", {"-p", "kanjilp", "-E", "-v",
                        "socket://127.0.0.1:" + std::to_string(printer->port()) + "/?snmp=false",
                        "-P", KANJILP_TEST_PPD});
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
    std::string text = cupstest::japanese_lines(20000);
    std::string full = run_stream(kanjilp_stream(cp932(text)) + "\f");
    printer->hold_at(64 * 1024);
    proc::Result r = cupsd->client("lp", lp({"-d", "kanjilp", file("long.txt", text)}));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(printer->wait_held(60s)) << "the job never reached the printer";
    r = cupsd->client("cancel", {"-a", "kanjilp"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::this_thread::sleep_for(200ms); // the signals are on their way; then the printer goes on
    printer->release();

    std::vector<std::string> jobs = printer->jobs(1, 120s);
    ASSERT_EQ(jobs.size(), 1u);
    const std::string &got = jobs[0];
    ASSERT_LT(got.size(), full.size()) << "the job was not cut short";
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(cupstest::cut_at_a_line(got, full, 110));

    // The queue goes on with the next job as before.
    r = cupsd->client("lp", lp({"-d", "kanjilp", file("next.txt", "次の仕事\n")}));
    ASSERT_EQ(r.status, 0) << r.err;
    jobs = printer->jobs(2, 60s);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_TRUE(
        cupstest::same_stream(jobs[1], run_stream(kanjilp_stream(cp932("次の仕事\n")) + "\f")));
}

} // namespace
