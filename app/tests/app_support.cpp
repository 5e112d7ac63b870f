/*
 * Runs the printer application as a child process with its own temporary directory, port and
 * control socket, and drives it from tests. Constructing an AppServer prepares the directory and
 * returns once the server answers; its sub-commands then add printers, and the free functions send
 * IPP requests built by new_request() and sent by request() or, for a paused upload, piece by
 * piece. A job is submitted first, its id is polled until it ends, and its output is read back by
 * job name. Other helpers write raster, PostScript and text inputs or parse tool output. Remote
 * puts the same server in a network namespace, so that it is reached at an address other than
 * loopback.
 */
#include "app_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cups/cups.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "cupsd_support.h"
#include "raster_support.h"

namespace apptest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Counts the AppServer objects made in this process. Together with the pid it keeps two servers of
// one test run from sharing a control socket.
int instances = 0;

// The control socket of the program of that name takes connections (root's, in /run).
bool control_socket_up(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // At most all but the last byte is copied, and addr was zeroed, so the path stays
    // NUL-terminated; a longer path is cut.
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    bool up = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return up;
}

// A request to the printer, its operation attributes first.
ipp_t *new_request(ipp_op_t op, const std::string &uri) {
    // The caller owns the result until it passes it to request(), which consumes it. Further
    // operation attributes must be added before any job attributes, as IPP sends the groups in
    // that order.
    ipp_t *req = ippNewRequest(op);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 "kanjilp-test");
    return req;
}

// A connection to the printer's host; its resource path in `resource`.
http_t *connect_to(const std::string &uri, char (&resource)[1024]) {
    char scheme[32], user[256], host[256];
    int port = 0;
    httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user, sizeof user,
                    host, sizeof host, &port, resource, sizeof resource);
    // IPv4 only and unencrypted, with 30 s to connect. The result is nullptr on failure, otherwise
    // the caller closes it.
    return httpConnect2(host, port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
}

// The request sent; the response, or nullptr.
ipp_t *request(const std::string &uri, ipp_t *req, const char *file = nullptr) {
    // Takes ownership of req on every path: cupsDoRequest() and cupsDoFileRequest() free it, and
    // without a connection it is deleted here. The response belongs to the caller, and each call
    // opens and closes a connection of its own.
    char resource[1024];
    http_t *http = connect_to(uri, resource);
    if (!http) {
        ippDelete(req);
        return nullptr;
    }
    ipp_t *resp =
        file ? cupsDoFileRequest(http, req, resource, file) : cupsDoRequest(http, req, resource);
    httpClose(http);
    return resp;
}

} // namespace

// The order matters: start() needs the directories, the link and the port, and the link's name
// decides the control socket's path.
AppServer::AppServer(std::vector<std::string> options, std::string netns,
                     std::vector<std::string> wrapper)
    : options_(std::move(options)), netns_(std::move(netns)), wrapper_(std::move(wrapper)) {
    std::string tmpl = (fs::temp_directory_path() / "kanjilp-app-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    fs::create_directories(out_dir());
    fs::create_directories(tmp_dir());
    // A name of its own: the control socket is /run/NAME.sock for root.
    program_ =
        root_ + "/kanjilp-app-test-" + std::to_string(getpid()) + "-" + std::to_string(++instances);
    // The server is run through this link, so it is the link's name, not the binary's, that
    // appears as argv[0].
    fs::create_symlink(KANJILP_APP_BIN, program_);
    port_ = cupstest::free_port();
    start();
}

AppServer::~AppServer() {
    // The server writes its logs, state and spool below root_, so it must have ended before the
    // tree is removed. The error_code overload keeps a failed removal from throwing out of the
    // destructor.
    stop();
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void AppServer::start() {
    // Two leading words, then pairs of "-o" and a setting; the loop below relies on this layout
    // when it walks from index 2 in steps of two.
    std::vector<std::string> args = {program_, "server",
                                     "-o",     "server-port=" + std::to_string(port_),
                                     "-o",     "listen-hostname=127.0.0.1",
                                     "-o",     "state-directory=" + root_ + "/state",
                                     "-o",     "spool-directory=" + root_ + "/spool",
                                     "-o",     "log-level=info",
                                     "-o",     "log-file=" + root_ + "/server.log"};
    for (const std::string &o : options_) {
        if (o.find('=') != std::string::npos) {
            // Appended behind the defaults, so a setting given here does not remove the default of
            // the same name.
            args.insert(args.end(), {"-o", o});
            continue;
        }
        // NAME alone: the tests' own of that name left out.
        for (std::size_t i = 2; i + 1 < args.size(); i += 2)
            if (args[i + 1].rfind(o + "=", 0) == 0) {
                // Both halves of the pair go. The option "log-file" drops "log-file=..." with the
                // "-o" before it, while "log" would match nothing, since the comparison includes
                // the "=".
                args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                           args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
                break;
            }
    }
    // Both inserts go to the front, so the later one ends up outermost: ip netns exec NS, then the
    // wrapper, then the program and its arguments. pid_ is therefore the process started for the
    // outermost command.
    args.insert(args.begin(), wrapper_.begin(), wrapper_.end());
    if (!netns_.empty()) args.insert(args.begin(), {"ip", "netns", "exec", netns_});
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Opened for appending, so the output of an earlier start() on the same object is kept.
        int out = open((root_ + "/server.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(out, 1);
        dup2(out, 2);
        setenv("TMPDIR", tmp_dir().c_str(), 1);
        std::vector<char *> argv;
        // The pointers refer into the strings of args, which must not change between here and
        // execvp().
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only if execvp() fails. _exit() ends the child without running the exit handlers
        // or flushing the stdio buffers it inherited from the test process; the parent then finds
        // it ended in the loop below.
        _exit(127);
    }
    // Up once the control socket listens too: PAPPL opens it after the port, and a sub-command
    // that finds no socket runs a server of its own on the default state.
    for (int i = 0; i < 200; i++) {
        if (control_socket_up(control_socket())) {
            // Served in a namespace, or elsewhere than 127.0.0.1: the control socket tells.
            bool elsewhere =
                std::any_of(options_.begin(), options_.end(), [](const std::string &o) {
                    return o.rfind("listen-hostname=", 0) == 0;
                });
            if (!netns_.empty() || elsewhere) return;
            // The port is tried as well, with a limit of 200 ms. If it does not answer yet, the
            // loop carries on to the check for an ended child and tries again.
            if (http_t *http = httpConnect2("127.0.0.1", port_, nullptr, AF_INET,
                                            HTTP_ENCRYPTION_NEVER, 0, 200, nullptr)) {
                httpClose(http);
                return;
            }
        }
        int status;
        // A child that ended early is reaped here and reported with its output at once, instead of
        // after the full wait. Clearing pid_ keeps stop() from signalling a process id that is no
        // longer ours.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("kanjilp-app ended: " +
                                     proc::read_file(root_ + "/server.out"));
        }
        // 200 rounds of 50 ms give about 10 s, plus the time spent on connection attempts.
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("kanjilp-app did not come up");
}

void AppServer::stop() {
    // pid_ is above zero only while there is a child not yet reaped, so a second call, or one
    // after running() saw the end, does nothing.
    if (pid_ <= 0) return;
    // SIGTERM, as systemd stops it: the shutdown sub-command is seen only when PAPPL's main loop
    // next wakes, up to 30 s later.
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; i++) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    // Still there after some 10 s: SIGKILL cannot be caught, so the blocking waitpid() that
    // follows gets its child.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool AppServer::running() {
    if (pid_ <= 0) return false;
    int status;
    // An ended child stays a zombie until it is waited for, so its end is learnt by reaping it.
    // That also clears pid_, which is why this method changes the object.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

std::string AppServer::uri(const std::string &printer) const {
    return "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print/" + printer;
}

std::string AppServer::control_socket() const {
    // Only the last part of the link's path counts: for process 4711 and its second server this is
    // /run/kanjilp-app-test-4711-2.sock.
    return "/run/" + fs::path(program_).filename().string() + ".sock";
}

std::string AppServer::log() const {
    // The two files one after the other, not merged by time: what went to stdout and stderr comes
    // first, then the server's own log.
    return proc::read_file(root_ + "/server.out") + proc::read_file(root_ + "/server.log");
}

proc::Result AppServer::cli(std::vector<std::string> args) const {
    // PAPPL's sub-commands leave their options unfreed, which LeakSanitizer would make their
    // failure.
    args.insert(args.begin(), {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", program_});
    proc::Options o;
    o.deadline = 60s;
    return proc::spawn(args, "", o);
}

void AppServer::add_printer(const std::string &name, const std::string &device_uri) {
    // Without a device URI the printer writes into out_dir(), which is where job_stream() looks
    // for a job's output.
    proc::Result r = cli({"add", "-d", name, "-m", "nec_pc-pr201", "-v",
                          device_uri.empty() ? "file://" + out_dir() : device_uri});
    if (r.status != 0) throw std::runtime_error("add " + name + ": " + r.out + r.err);
}

int print_file(const std::string &uri, const std::string &path, const std::string &format,
               const std::string &options, const std::string &job_name, std::string *status) {
    ipp_t *req = new_request(IPP_OP_PRINT_JOB, uri);
    // An empty job name is replaced by the file's name without its directory, so /tmp/a.txt prints
    // as "a.txt".
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                 job_name.empty() ? fs::path(path).filename().c_str() : job_name.c_str());
    if (!format.empty())
        ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                     format.c_str());
    cups_option_t *opts = nullptr;
    int n = cupsParseOptions(options.c_str(), 0, &opts);
    // Options come in the CUPS form "name=value name2=value2" and go into the job group, behind
    // the operation attributes above. They are encoded into the request, so the parsed list can be
    // freed right after.
    for (int i = 0; i < n; i++) cupsEncodeOption(req, IPP_TAG_JOB, opts[i].name, opts[i].value);
    cupsFreeOptions(n, opts);
    ipp_t *resp = request(uri, req, path.c_str());
    int id = 0;
    // The successful IPP status codes end at this one; anything above is an error and leaves the
    // id at 0, which callers get as the sign of failure.
    if (resp && ippGetStatusCode(resp) <= IPP_STATUS_OK_EVENTS_COMPLETE)
        if (ipp_attribute_t *a = ippFindAttribute(resp, "job-id", IPP_TAG_INTEGER))
            id = ippGetInteger(a, 0);
    // Has to be put together before resp is deleted, since the status code is read from it. With
    // no response only libcups' own last error is left to tell.
    if (status)
        *status =
            resp ? ippErrorString(ippGetStatusCode(resp)) + std::string(" ") + cupsLastErrorString()
                 : cupsLastErrorString();
    ippDelete(resp);
    return id;
}

int print_file_paused(const std::string &uri, const std::string &path, const std::string &format,
                      const std::string &job_name, std::size_t first,
                      const std::function<void()> &pause) {
    std::string data = proc::read_file(path);
    // A count beyond the document's end is reduced to its size, so the second write below never
    // starts behind the data.
    first = std::min(first, data.size());
    ipp_t *req = new_request(IPP_OP_PRINT_JOB, uri);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, job_name.c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 format.c_str());
    char resource[1024];
    http_t *http = connect_to(uri, resource);
    if (!http) {
        ippDelete(req);
        // pause() is called exactly once on every path, so a test that counts on its side effects
        // gets them even without a connection.
        pause();
        return 0;
    }
    // The first part on the wire before the pause, not in libcups' buffer. The length is the
    // request's with the document's, as cupsDoFileRequest() gives it.
    bool sent = cupsSendRequest(http, req, resource, ippLength(req) + data.size()) ==
                    HTTP_STATUS_CONTINUE &&
                cupsWriteRequestData(http, data.data(), first) == HTTP_STATUS_CONTINUE &&
                httpFlushWrite(http) >= 0;
    pause();
    // Skipped if the first part failed. The result is dropped because the outcome is judged by the
    // response alone.
    if (sent) (void)cupsWriteRequestData(http, data.data() + first, data.size() - first);
    ipp_t *resp = cupsGetResponse(http, resource);
    // Unlike cupsDoRequest(), cupsSendRequest() leaves the request to its caller.
    ippDelete(req);
    int id = 0;
    if (resp && ippGetStatusCode(resp) <= IPP_STATUS_OK_EVENTS_COMPLETE)
        if (ipp_attribute_t *a = ippFindAttribute(resp, "job-id", IPP_TAG_INTEGER))
            id = ippGetInteger(a, 0);
    ippDelete(resp);
    httpClose(http);
    return id;
}

Job wait_job(const std::string &uri, int id, int seconds) {
    Job job{id, "", "", ""};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The query comes before the time check, so zero seconds still gives one look at the job. When
    // time runs out the last values seen are returned, and the caller must check the state itself.
    do {
        ipp_t *req = new_request(IPP_OP_GET_JOB_ATTRIBUTES, uri);
        ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
        ipp_t *resp = request(uri, req);
        // An error response is turned into none at all, so that it takes the same branch as a
        // failed connection: the message is set and the state of an earlier round stays.
        if (resp && ippGetStatusCode(resp) > IPP_STATUS_OK_EVENTS_COMPLETE) {
            job.message = cupsLastErrorString();
            ippDelete(resp);
            resp = nullptr;
        }
        if (resp) {
            // The number becomes its IPP keyword, for example 5 "processing" and 9 "completed";
            // the comparisons below work on these words.
            if (ipp_attribute_t *a = ippFindAttribute(resp, "job-state", IPP_TAG_ENUM))
                job.state = ippEnumString("job-state", ippGetInteger(a, 0));
            char buf[1024] = "";
            if (ipp_attribute_t *a = ippFindAttribute(resp, "job-state-reasons", IPP_TAG_KEYWORD))
                ippAttributeString(a, buf, sizeof buf);
            job.reasons = buf;
            if (ipp_attribute_t *a = ippFindAttribute(resp, "job-state-message", IPP_TAG_TEXT))
                job.message = ippGetString(a, 0, nullptr);
            if (ipp_attribute_t *a =
                    ippFindAttribute(resp, "job-impressions-completed", IPP_TAG_INTEGER))
                job.impressions = ippGetInteger(a, 0);
            ippDelete(resp);
        } else {
            job.message = cupsLastErrorString();
        }
        // The three states a job does not leave again; in any other one the polling goes on.
        if (job.state == "completed" || job.state == "aborted" || job.state == "canceled")
            return job;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return job;
}

namespace {

// The one attribute the request asks for, as ippAttributeString writes it.
std::string requested(const std::string &uri, ipp_t *req, const std::string &name) {
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 name.c_str());
    ipp_t *resp = request(uri, req);
    char buf[4096] = "";
    // IPP_TAG_ZERO matches a value of any type, as the caller gives only a name. A failed request
    // and a missing attribute both yield an empty string, and text beyond the buffer is cut.
    if (ipp_attribute_t *a = resp ? ippFindAttribute(resp, name.c_str(), IPP_TAG_ZERO) : nullptr)
        ippAttributeString(a, buf, sizeof buf);
    ippDelete(resp);
    return buf;
}

} // namespace

std::string printer_attribute(const std::string &uri, const std::string &name) {
    return requested(uri, new_request(IPP_OP_GET_PRINTER_ATTRIBUTES, uri), name);
}

std::string job_attribute(const std::string &uri, int id, const std::string &name) {
    ipp_t *req = new_request(IPP_OP_GET_JOB_ATTRIBUTES, uri);
    ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    return requested(uri, req, name);
}

bool cancel_job(const std::string &uri, int id) {
    ipp_t *req = new_request(IPP_OP_CANCEL_JOB, uri);
    ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ipp_t *resp = request(uri, req);
    // True means that the printer accepted the request, not that the job has ended;
    // wait_stopping() or wait_job() follows it from there.
    bool ok = resp && ippGetStatusCode(resp) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    ippDelete(resp);
    return ok;
}

bool wait_stopping(const std::string &uri, int id, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
        // The reason is looked at first, then the state with a single query, because a job may
        // stop so fast that the reason is never seen. wait_job() itself sleeps 50 ms when the job
        // has not ended.
        if (job_attribute(uri, id, "job-state-reasons").find("processing-to-stop-point") !=
                std::string::npos ||
            wait_job(uri, id, 0).state != "processing")
            return true;
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

std::string job_stream(const AppServer &server, const std::string &job_name) {
    return proc::read_file(server.out_dir() + "/" + job_name + ".prn");
}

void write_pwg(const std::string &path, const std::vector<RasterPage> &pages) {
    std::vector<rastertest::RasterPage> raster;
    for (const RasterPage &p : pages) {
        rastertest::RasterPage r{};
        cups_page_header2_t &h = r.header;
        h.HWResolution[0] = static_cast<unsigned>(p.xdpi);
        h.HWResolution[1] = static_cast<unsigned>(p.ydpi);
        // Points, rounded down: 1280 pixels at 160 dpi give 576, which is 8 inches.
        h.PageSize[0] = static_cast<unsigned>(p.width * 72 / p.xdpi);
        h.PageSize[1] = static_cast<unsigned>(p.height * 72 / p.ydpi);
        h.cupsWidth = static_cast<unsigned>(p.width);
        h.cupsHeight = static_cast<unsigned>(p.height);
        h.cupsBitsPerColor = h.cupsBitsPerPixel = static_cast<unsigned>(p.bits);
        // Rounded up to whole bytes: 1001 one-bit pixels need 126 bytes.
        h.cupsBytesPerLine = static_cast<unsigned>((p.width * p.bits + 7) / 8);
        h.cupsColorOrder = CUPS_ORDER_CHUNKED;
        h.cupsColorSpace = static_cast<cups_cspace_t>(p.color_space);
        h.cupsNumColors = 1;
        h.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = static_cast<unsigned>(pages.size());
        // Zeroed first because the one-bit branch below only sets bits and never clears them.
        r.data.assign(static_cast<std::size_t>(h.cupsBytesPerLine) * h.cupsHeight, 0);
        for (int y = 0; y < p.height; y++) {
            std::uint8_t *line = r.data.data() + static_cast<std::size_t>(y) * h.cupsBytesPerLine;
            for (int x = 0; x < p.width; x++) {
                int v = p.pixel(x, y);
                // One byte per pixel at 8 bits; every other depth is packed as single bits,
                // leftmost pixel in the highest bit. Pixel 10 thus sets 0x20 in byte 1.
                if (p.bits == 8)
                    line[x] = static_cast<std::uint8_t>(v);
                else if (v)
                    line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        raster.push_back(std::move(r));
    }
    cupstest::write_file(path, rastertest::write_raster(raster));
}

namespace {

void put32(std::string &out, unsigned v) {
    // Highest byte first, so 300 becomes 0, 0, 1, 44.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift & 0xff);
}

// One line's runs: a repeated pixel as its count less one and the pixel, 2 to 128 differing
// pixels as 257 less their count and the pixels, and 128 for a line white to its end.
void put_line(std::string &out, const std::vector<std::uint8_t> &line) {
    const std::size_t width = line.size();
    std::size_t white_from = width; // where the line is white to its end
    while (white_from > 0 && line[white_from - 1] == 0xff) white_from--;
    for (std::size_t x = 0; x < width;) {
        // A run cannot jump over white_from, since the pixel before it is not white. A line that
        // is white throughout is this one byte.
        if (x >= white_from) {
            out += static_cast<char>(128);
            return;
        }
        std::size_t run = 1;
        while (x + run < width && run < 128 && line[x + run] == line[x]) run++;
        if (run > 1 || x + 1 == width || line[x + 1] == line[x]) {
            out += static_cast<char>(run - 1);
            out += static_cast<char>(line[x]);
            x += run;
            continue;
        }
        // Collects differing pixels until two equal ones begin; those are left for the repeat
        // branch of the next round.
        std::size_t n = 1;
        while (x + n < width && n < 128 && !(x + n + 1 < width && line[x + n + 1] == line[x + n]))
            n++;
        // 257 less one does not fit a byte, so a single pixel, like the 10 in 10 20 20, is written
        // as a repeat with count 0.
        if (n == 1) { // one pixel alone: a run of one
            out += static_cast<char>(0);
            out += static_cast<char>(line[x]);
        } else {
            out += static_cast<char>(257 - n);
            out.append(reinterpret_cast<const char *>(line.data() + x), n);
        }
        x += n;
    }
}

} // namespace

void write_urf(const std::string &path, const std::vector<RasterPage> &pages) {
    // The length is given because the text contains a NUL, at which the plain constructor would
    // stop.
    std::string out("UNIRAST\0", 8);
    put32(out, static_cast<unsigned>(pages.size()));
    for (const RasterPage &p : pages) {
        // Checked page by page before anything is written, so a refused page leaves no file
        // behind.
        if (p.bits != 8 || p.color_space != 18 || p.xdpi != p.ydpi)
            throw std::invalid_argument("write_urf: 8-bit sGray at one resolution only");
        std::string header(32, '\0');
        header[0] = 8; // bits per pixel
        header[1] = 0; // sGray
        header[3] = 4; // print-quality normal
        header[4] = 1; // stationery
        std::string fields;
        put32(fields, static_cast<unsigned>(p.width));
        put32(fields, static_cast<unsigned>(p.height));
        put32(fields, static_cast<unsigned>(p.xdpi));
        // The three numbers fill bytes 12 to 23 and replace as many, so the header keeps its 32
        // bytes.
        header.replace(12, 12, fields);
        out += header;
        auto line_of = [&](int y) {
            std::vector<std::uint8_t> line(static_cast<std::size_t>(p.width));
            for (int x = 0; x < p.width; x++)
                line[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(p.pixel(x, y));
            return line;
        };
        for (int y = 0; y < p.height;) {
            std::vector<std::uint8_t> line = line_of(y);
            // Equal lines are stored once, at most 256 at a time because the byte holds the count
            // less one: 600 equal lines give 255, 255 and 87. Lines are computed anew for each
            // comparison, so pixel() must return the same value for the same position.
            int repeat = 1;
            while (y + repeat < p.height && repeat < 256 && line_of(y + repeat) == line) repeat++;
            out += static_cast<char>(repeat - 1);
            put_line(out, line);
            y += repeat;
        }
    }
    cupstest::write_file(path, out);
}

void patch_header(const std::string &path, std::size_t offset, unsigned value) {
    std::string data = proc::read_file(path);
    // The offset counts from the start of the first page's header. The value is written highest
    // byte first over what is there, so the file must hold at least offset + 8 bytes.
    std::size_t at = 4 + offset; // behind the sync word
    for (int i = 0; i < 4; i++)
        data[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i) & 0xff);
    cupstest::write_file(path, data);
}

std::string texttopr201(const proc::TempDir &dir, const std::string &text,
                        const std::string &copies, const std::string &options) {
    std::string path = dir.path("texttopr201.txt");
    cupstest::write_file(path, text);
    proc::Result r =
        proc::spawn({TEXTTOPR201_BIN, "1", "kanjilp-test", "job", copies, options, path}, "");
    EXPECT_EQ(r.status, 0) << options << ": " << r.err;
    return r.out;
}

std::string pdf_of(const proc::TempDir &dir, const std::string &name,
                   const std::string &postscript) {
    std::string ps = dir.path(name + ".ps"), pdf = dir.path(name + ".pdf");
    cupstest::write_file(ps, postscript);
    proc::Result r = proc::spawn({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                  "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, ps},
                                 "");
    // A failed conversion is recorded without ending the test, so the path is returned in either
    // case.
    EXPECT_EQ(r.status, 0) << r.err;
    return pdf;
}

std::vector<int> job_ids(const std::string &out) {
    std::vector<int> ids;
    std::regex id(R"(job-id \(integer\) = (\d+))");
    // Ids are kept in the order they appear, repeats included: "job-id (integer) = 7" followed by
    // one with 12 gives 7, 12.
    for (auto m = std::sregex_iterator(out.begin(), out.end(), id); m != std::sregex_iterator();
         ++m)
        ids.push_back(std::stoi((*m)[1]));
    return ids;
}

Verdicts count_verdicts(const std::string &out) {
    Verdicts v;
    std::istringstream in(out);
    std::string line, last_fail;
    bool in_fail = false;
    // A failure stays open until the next PASS or SKIP line; the lines about expected and received
    // values or the status code in between are added to its text, and the same lines elsewhere are
    // ignored.
    while (std::getline(in, line)) {
        if (line.find("[PASS]") != std::string::npos)
            v.pass++, in_fail = false;
        else if (line.find("[SKIP]") != std::string::npos)
            v.skip++, in_fail = false;
        else if (line.find("[FAIL]") != std::string::npos) {
            v.fail++;
            in_fail = true;
            v.failed += line + "\n";
        } else if (in_fail && (line.find("EXPECTED") != std::string::npos ||
                               line.find("GOT") != std::string::npos ||
                               line.find("status-code") != std::string::npos))
            v.failed += line + "\n";
    }
    return v;
}

void Remote::SetUp() {
    // Skipping leaves ns empty and server unset, which TearDown() takes to mean that there is
    // nothing to undo.
    if (geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
    ns = "kanjilp-test-" + std::to_string(getpid());
    ASSERT_EQ(proc::spawn({"ip", "netns", "add", ns}, "").status, 0);
    // The loopback device of a new namespace starts out down. The address added to it next exists
    // only inside the namespace.
    ASSERT_EQ(proc::spawn({"ip", "-n", ns, "link", "set", "lo", "up"}, "").status, 0);
    ASSERT_EQ(proc::spawn({"ip", "-n", ns, "addr", "add", "10.250.0.1/32", "dev", "lo"}, "").status,
              0);
    std::vector<std::string> o = options();
    // Put ahead of the test's own options. It also makes start() settle for the control socket, as
    // the port cannot be reached from outside the namespace.
    o.insert(o.begin(), "listen-hostname=10.250.0.1");
    server = std::make_unique<AppServer>(o, ns);
    server->add_printer("pr201");
}

void Remote::TearDown() {
    // The server runs inside the namespace, so it is stopped before the namespace is deleted.
    server.reset();
    if (!ns.empty()) proc::spawn({"ip", "netns", "del", ns}, "");
}

Reply curl(const proc::TempDir &dir, std::vector<std::string> args, const std::string &url,
           const std::string &post) {
    std::string out = dir.path("reply");
    // A body left by an earlier call must not pass for this one's: if curl writes no file, the
    // reply's body is empty.
    unlink(out.c_str());
    // The body goes to the file and only the status code to stdout, which is why r.out can serve
    // as the code below.
    std::vector<std::string> cmd = {"curl", "-s", "-o", out, "-w", "%{http_code}"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    if (!post.empty()) cmd.insert(cmd.end(), {"--data", post});
    cmd.push_back(url);
    proc::Result r = proc::spawn(cmd, "");
    return {r.out, access(out.c_str(), F_OK) == 0 ? proc::read_file(out) : ""};
}

std::string session_of(const std::string &html) {
    std::smatch m;
    // Compiled once and reused. It expects the name directly before the value, in lowercase hex
    // digits; a page without such a field gives an empty string.
    static const std::regex token("name=\"session\" value=\"([0-9a-f]+)\"");
    return std::regex_search(html, m, token) ? m[1].str() : "";
}

std::string Remote::remote_uri() const {
    // Usable only from inside the namespace, so it is meant for commands run through remote().
    return "ipp://10.250.0.1:" + std::to_string(server->port()) + "/ipp/print/pr201";
}

std::string Remote::remote_base() const {
    return "http://10.250.0.1:" + std::to_string(server->port());
}

proc::Result Remote::remote(std::vector<std::string> args) {
    args.insert(args.begin(), {"ip", "netns", "exec", ns});
    proc::Options o;
    o.deadline = std::chrono::seconds(60);
    return proc::spawn(args, "", o);
}

std::string Remote::printers() {
    // No ip netns exec is needed here: the control socket is a path in the file system, which a
    // network namespace does not separate.
    return server->cli({"printers"}).out;
}

} // namespace apptest
