// Servers of the tests' own: a printer on the network that takes each connection's bytes as one
// job, a free port of the loopback interface, and a private cupsd (its own configuration, spool,
// socket and port; the system's CUPS is never asked). The CUPS driver's tests and the Printer
// Application's use them.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <cups/cups.h>

#include "cups_support.h"

namespace cupstest {

// The printer on the network: every connection's bytes are one job.
class Listener {
  public:
    // Port 0 in the zeroed address makes the kernel pick a free port, which getsockname then reads
    // back for port(). The thread starts last, in the body, because serve() uses the socket, the
    // stop pipe and members declared after thread_.
    Listener() {
        // Close-on-exec keeps cupsd and the client programs, started by this same process, from
        // inheriting the socket.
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
            // The flag is set under the mutex so that serve() cannot miss it between testing its
            // condition and going to sleep.
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        // Two wake-ups are needed: the notify ends a wait in a held job, the byte in the pipe ends
        // a poll. Nobody reads that byte, so the pipe stays readable and each later readable()
        // returns false too.
        changed_.notify_all();
        (void)!write(stop_[1], "x", 1);
        // The descriptors are closed only after the join, since the thread polls them until it
        // ends.
        thread_.join();
        close(fd_);
        close(stop_[0]);
        close(stop_[1]);
    }
    int port() const { return port_; }

    // The jobs so far, once n have come or the time is up.
    std::vector<std::string> jobs(std::size_t n, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        // When the time runs out the result is shorter than n, so callers check the size. It can
        // also be longer, as it holds every job since the start.
        changed_.wait_for(lock, limit, [&] { return jobs_.size() >= n; });
        return jobs_;
    }

    // The next job is taken only up to `bytes`, and then not until release(): a printer busy
    // printing, with its buffer full.
    void hold_at(std::size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_at_ = bytes;
    }
    // True once serve() has stopped reading a job at the mark; false when the limit passes first.
    // A test calls it before it cancels or kills, so that the job is known to be under way.
    bool wait_held(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return held_; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Zero means no hold, which is what serve() waits for; later jobs then run through
            // unless hold_at() is called again.
            hold_at_ = 0;
        }
        changed_.notify_all();
    }

  private:
    // Waits for fd to be readable; false when the listener stops.
    bool readable(int fd) {
        // The stop pipe is polled next to fd with no timeout, so a silent peer cannot keep the
        // destructor waiting.
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        while (poll(p, 2, -1) < 0)
            if (errno != EINTR) return false;
        // A stop wins even when fd has data as well. A closed connection counts as readable, and
        // the read after it then returns 0.
        return !(p[1].revents & POLLIN);
    }

    // Connections are served one at a time, the others waiting in the listen backlog, so jobs_ is
    // in the order of acceptance and the bytes of two jobs cannot mix. A held job therefore holds
    // up those behind it.
    void serve() {
        while (readable(fd_)) {
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string job;
            char buf[65536];
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    // The size is tested between reads, so a job may pass the mark by part of a
                    // buffer. With a mark of 65536 and 60000 bytes so far, one more read is made;
                    // if it brings 10000, the job is held at 70000. The sender then stalls once
                    // the socket buffers are full.
                    if (hold_at_ && job.size() >= hold_at_) {
                        held_ = true;
                        changed_.notify_all();
                        // The wait gives up the mutex while it sleeps, which lets release(),
                        // wait_held() and the destructor take it.
                        changed_.wait(lock, [&] { return !hold_at_ || stopping_; });
                    }
                    if (stopping_) break;
                }
                if (!readable(c)) break;
                ssize_t n = read(c, buf, sizeof buf);
                // End of file and a read error both end the job, and what came before is kept.
                if (n <= 0) break;
                job.append(buf, static_cast<std::size_t>(n));
            }
            close(c);
            std::lock_guard<std::mutex> lock(mutex_);
            // A connection that sent nothing is stored as an empty job, and one cut off by the
            // stop with what it had.
            jobs_.push_back(std::move(job));
            changed_.notify_all();
        }
    }

    // Set before the thread starts and closed after it ends, so these need no lock; the members
    // below the condition variable are guarded by mutex_.
    int fd_ = -1, port_ = 0, stop_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> jobs_;
    std::size_t hold_at_ = 0;
    bool held_ = false, stopping_ = false;
};

// Binds to port 0, notes the number the kernel chose and closes the socket again, leaving the port
// for the caller to bind. The number is chosen, not reserved.
inline int free_port() {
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
    // stock_filters: CUPS's own filters in the ServerBin too, for driverless queues.
    explicit PrivateCupsd(bool stock_filters = false)
        : root_(make_root()), port_(free_port()), serverbin_(root_ + "/serverbin", stock_filters) {
        // These must exist before the fork: the child opens its output file in log before cupsd
        // runs.
        for (const char *d : {"etc/ppd", "spool/tmp", "cache", "state", "log"})
            std::filesystem::create_directories(root_ + "/" + d);
        sock_ = root_ + "/cups.sock";
        // cupsd listens twice: on the socket file for client() and the state queries, and on the
        // loopback port for tests that speak IPP over TCP. No authentication is asked for, so
        // lpadmin and cancel run without a password.
        write_file(root_ + "/etc/cupsd.conf",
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
        // The paths lie under root_, so removing that directory clears them away; only DataDir
        // points to the installed CUPS data.
        write_file(root_ + "/etc/cups-files.conf", "ServerRoot " + root_ +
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
            // cupsd's own output goes to a file so that wait_ready() can put it in its exception
            // if the daemon ends early.
            int log = open((root_ + "/log/cupsd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, 1);
            dup2(log, 2);
            // With -f cupsd stays in the foreground and keeps the forked pid, which the destructor
            // signals and the tests look up as the filters' parent.
            execlp("cupsd", "cupsd", "-f", "-c", (root_ + "/etc/cupsd.conf").c_str(), "-s",
                   (root_ + "/etc/cups-files.conf").c_str(), nullptr);
            // Reached only when execlp fails. _exit skips the exit handlers and stream buffers
            // copied from the test process; wait_ready() then finds the child ended.
            _exit(127);
        }
        wait_ready();
    }
    ~PrivateCupsd() {
        // The guard matters because kill with -1 would signal every process the caller may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            // cupsd must be gone before its directory is removed, or it could still write there.
            // The error_code overload reports a failed removal without throwing out of the
            // destructor.
            waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // A copy would stop the same process and remove the same directory a second time.
    PrivateCupsd(const PrivateCupsd &) = delete;
    PrivateCupsd &operator=(const PrivateCupsd &) = delete;

    const std::string &socket_path() const { return sock_; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // The state of the queue's last job, once it is no longer pending or processing, or when
    // the time is up.
    ipp_jstate_t last_job_state(const char *queue, std::chrono::seconds limit) {
        using namespace std::chrono_literals;
        auto end = std::chrono::steady_clock::now() + limit;
        // Also the answer when the queue has no job or no connection succeeds before the time is
        // up.
        ipp_jstate_t state = IPP_JSTATE_PENDING;
        do {
            // Each round opens a new connection, and a failed one just leads to another try. The
            // do-while asks at least once, even with a limit of zero.
            http_t *http = httpConnect2(sock_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER,
                                        1, 30000, nullptr);
            if (http) {
                cups_job_t *jobs = nullptr;
                // The 0 asks for the jobs of all users, and CUPS_WHICHJOBS_ALL includes finished
                // ones, which are the ones waited for.
                int n = cupsGetJobs2(http, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
                int last = -1;
                // The highest id is the newest job, whatever order the list comes in.
                for (int i = 0; i < n; i++)
                    if (last < 0 || jobs[i].id > jobs[last].id) last = i;
                if (last >= 0) state = jobs[last].state;
                cupsFreeJobs(n, jobs);
                httpClose(http);
            }
            // IPP numbers the states pending 3, held 4, processing 5, stopped 6, canceled 7,
            // aborted 8 and completed 9, so anything above 5 is returned. A held job is waited for
            // like a pending one.
            if (state > IPP_JSTATE_PROCESSING) return state;
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < end);
        return state;
    }

    // A CUPS client program, talking to this cupsd only.
    proc::Result client(const std::string &program, std::vector<std::string> args) {
        // The program and server go in front of the caller's arguments: {"-a", "kanjilp"} for
        // cancel becomes cancel -h, the socket path, -a kanjilp.
        args.insert(args.begin(), {program, "-h", sock_});
        return proc::spawn(args, "");
    }

    std::string log_tail(std::size_t lines) const {
        std::string log = proc::read_file(root_ + "/log/error_log");
        std::size_t at = log.size();
        // One search more than lines, because the first finds the newline that ends the log. For
        // "a\nb\n" and one line the searches stop at 3 and then 1, giving "\nb\n". A log with
        // fewer lines is returned whole.
        for (std::size_t i = 0; i <= lines && at != std::string::npos && at > 0; i++)
            at = log.rfind('\n', at - 1);
        return at == std::string::npos ? log : log.substr(at);
    }

  private:
    // Static, since it runs in the initializer list before the object has any members. mkdtemp
    // replaces the X's in the string itself, which is then the path.
    static std::string make_root() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "kanjilp-cupsd-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        chmod(tmpl.c_str(), 0755); // filters run as CUPS's user and must reach their ServerBin
        return tmpl;
    }

    void wait_ready() {
        // Up to 200 tries 50 ms apart, about ten seconds. A connection to the socket file succeeds
        // only once cupsd listens on it.
        for (int i = 0; i < 200; i++) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            // At most one byte less than the field is copied, so the zeroed address keeps its
            // terminating null.
            sock_.copy(addr.sun_path, sizeof addr.sun_path - 1);
            bool up = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
            close(fd);
            if (up) return;
            int status;
            // WNOHANG only looks whether the child has ended. If so it is reaped here, and pid_ is
            // reset because the system may give that number to another process.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("cupsd ended: " +
                                         proc::read_file(root_ + "/log/cupsd.out"));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("cupsd did not come up");
    }

    // Members are initialized in this order, and serverbin_ is built from root_, so root_ must
    // stay ahead of it.
    std::string root_;
    int port_;
    ServerBin serverbin_;
    std::string sock_;
    pid_t pid_ = -1;
};
// The queue "kanjilp" of the tests' PPD on the cupsd, printing to the printer on the network;
// lpadmin's result. snmp=false: no supply-level queries to a printer that has no SNMP agent.
inline proc::Result add_kanjilp_queue(PrivateCupsd &cupsd, const Listener &printer) {
    return cupsd.client("lpadmin",
                        {"-p", "kanjilp", "-E", "-v",
                         "socket://127.0.0.1:" + std::to_string(printer.port()) + "/?snmp=false",
                         "-P", KANJILP_TEST_PPD});
}

} // namespace cupstest
