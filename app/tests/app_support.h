// What the tests of kanjilp-app share: a server of its own (own name, port, spool, state and
// control socket) on 127.0.0.1, an IPP client of it through libcups, and ipptool's verdicts.
#pragma once

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"

namespace apptest {

// kanjilp-app serving on a free port of 127.0.0.1, everything of its own under one directory.
// The program runs under a name of its own (a link), so that its control socket is its own too.
class AppServer {
  public:
    // options: -o NAME=VALUE of the server sub-command, over the tests' own; a NAME alone
    // leaves the tests' own of that name out. netns: a network
    // namespace of `ip netns` to serve in (then only its clients reach the port; the control
    // socket is a file and reaches across). wrapper: a command the server runs under, its
    // arguments the program's command line (unshare, for namespaces of its own).
    explicit AppServer(std::vector<std::string> options = {}, std::string netns = "",
                       std::vector<std::string> wrapper = {});
    ~AppServer();
    AppServer(const AppServer &) = delete;
    AppServer &operator=(const AppServer &) = delete;

    void start(); // again, after stop(): the same state, spool and port
    void stop();  // SIGTERM, then the process is waited for
    bool running();

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // The control socket, which takes HTTP as the port does, from a client PAPPL trusts.
    std::string control_socket() const;
    std::string uri(const std::string &printer) const;
    const std::string &dir() const { return root_; }
    // The directory of the file:// device of add_printer(): one file a job, named after it.
    std::string out_dir() const { return root_ + "/out"; }
    // The server's TMPDIR, where PAPPL and Ghostscript make their temporary files.
    std::string tmp_dir() const { return root_ + "/tmp"; }
    std::string log() const;

    // A sub-command of the program, talking to this server through its control socket.
    proc::Result cli(std::vector<std::string> args) const;
    // A printer of the driver on a file:// device (out_dir() by default).
    void add_printer(const std::string &name, const std::string &device_uri = "");

  private:
    std::string root_, program_;
    std::vector<std::string> options_;
    std::string netns_;
    std::vector<std::string> wrapper_;
    int port_ = 0;
    pid_t pid_ = -1;
};

struct Job {
    int id = 0;
    std::string state;   // job-state as a keyword: completed, aborted, canceled, ...
    std::string reasons; // job-state-reasons, comma separated
    std::string message; // job-state-message
    int impressions = 0; // job-impressions-completed
};

// Print-Job over IPP with the file as its document, the options as job template attributes
// (name=value, as lp -o gives them); the job's id, or 0 when the printer refused it (status
// then holds the reason).
int print_file(const std::string &uri, const std::string &path, const std::string &format,
               const std::string &options = "", const std::string &job_name = "",
               std::string *status = nullptr);

// print_file's Print-Job with the document sent in two parts: its first `first` bytes, then,
// once pause() returns, the rest. The job's id, or 0.
int print_file_paused(const std::string &uri, const std::string &path, const std::string &format,
                      const std::string &job_name, std::size_t first,
                      const std::function<void()> &pause);

// The job once it has ended (completed, aborted or canceled), or as it stands after `seconds`
// (long enough for Ghostscript's pages under the sanitizers on a loaded machine: a minute was
// not).
Job wait_job(const std::string &uri, int id, int seconds = 180);

// A printer attribute as ippAttributeString writes it; empty when there is none.
std::string printer_attribute(const std::string &uri, const std::string &name);

// A job attribute as ippAttributeString writes it; empty when there is none.
std::string job_attribute(const std::string &uri, int id, const std::string &name);

// Cancel-Job; true when the printer took the request.
bool cancel_job(const std::string &uri, int id);

// Whether the job, within `seconds`, is processing to its stop point (it has seen its cancel and
// will end at the next point its filter stops at) or has ended.
bool wait_stopping(const std::string &uri, int id, int seconds = 60);

// The job's stream as the file:// device wrote it: out_dir/NAME.prn.
std::string job_stream(const AppServer &server, const std::string &job_name);

// texttopr201's stream for the text with the options and copies, run as CUPS runs it (title
// "job"); the text is written under dir.
std::string texttopr201(const proc::TempDir &dir, const std::string &text,
                        const std::string &copies, const std::string &options);

// The PDF Ghostscript makes of the PostScript, as dir/NAME.pdf (beside dir/NAME.ps): its path.
std::string pdf_of(const proc::TempDir &dir, const std::string &name,
                   const std::string &postscript);

// The job ids of an ipptool run's output (-tv), in the order of its tests.
std::vector<int> job_ids(const std::string &ipptool_output);

// A page of PWG raster to write: its header's size, resolution and type, and each pixel's
// value (0 or 1 for 1-bit, 0-255 for 8-bit, as the color space reads it).
struct RasterPage {
    int width = 0, height = 0, xdpi = 160, ydpi = 160;
    int bits = 1;
    unsigned color_space = 3; // CUPS_CSPACE_K; 18 for sgray
    std::function<int(int x, int y)> pixel;
};

// The pages as a PWG raster file, written by libcups (the raster filter's tests' writer).
void write_pwg(const std::string &path, const std::vector<RasterPage> &pages);

// The pages as an Apple raster (URF) file, written here rather than by libcups, whose reader
// PAPPL uses: "UNIRAST\0", the page count, and per page a 32-byte header and its lines, each a
// repeat count and PackBits-like runs (a run of one pixel, literals, the rest of a line white).
// 8-bit sGray only (bits 8, color_space 18), one resolution for both sides.
void write_urf(const std::string &path, const std::vector<RasterPage> &pages);

// A 32-bit field of the first page header of a PWG raster file, set after it was written:
// `offset` into cups_page_header2_t (cupsWidth is at 372, cupsBitsPerColor at 384).
void patch_header(const std::string &path, std::size_t offset, unsigned value);

// An answer of the web interface: its HTTP status and its body.
struct Reply {
    std::string code, body;
};

// curl with these arguments (-s, the status and the body asked for), the body kept under dir;
// a request with `post` posts it as a form.
Reply curl(const proc::TempDir &dir, std::vector<std::string> args, const std::string &url,
           const std::string &post = "");

// The session token of a page's forms, as PAPPL puts it in each; empty when there is none.
std::string session_of(const std::string &html);

// ipptool's verdicts: the [PASS], [FAIL] and [SKIP] lines of its test output.
struct Verdicts {
    int pass = 0, fail = 0, skip = 0;
    std::string failed; // the names of the failed tests with ipptool's reasons
};
Verdicts count_verdicts(const std::string &ipptool_output);

// A test with a server of its own and a printer "pr201" on it; a failing test shows the log.
class OnePrinter : public ::testing::Test {
  protected:
    proc::TempDir dir;
    AppServer server;
    int jobs = 0;

    void SetUp() override { server.add_printer("pr201"); }
    void TearDown() override {
        if (HasFailure()) std::cerr << server.log().substr(0, 20000) << "\n";
    }
};

// A server in a network namespace of the test's own, where 10.250.0.1 is an address of its
// loopback interface: a client there reaches the server from an address that is not loopback's.
class Remote : public ::testing::Test {
  protected:
    std::string ns;
    std::unique_ptr<AppServer> server;
    proc::TempDir dir;

    void SetUp() override;
    void TearDown() override;
    // The server's options besides listen-hostname.
    virtual std::vector<std::string> options() const { return {}; }
    std::string remote_uri() const;  // the printer pr201's
    std::string remote_base() const; // http://10.250.0.1:PORT
    // A program run in the namespace.
    proc::Result remote(std::vector<std::string> args);
    std::string printers();
};

} // namespace apptest
