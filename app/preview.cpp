#include "preview.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "auth.h"
#include "driver.h"
#include "formats.h"
#include "paper.h"
#include "pngout.h"
#include "sink.h"
#include "sys/sys.h"

namespace kanjilp::app {

namespace {

// The jobs of a printer whose streams are kept.
constexpr int KEPT_JOBS = 20;

std::string spool_directory; // the system's, where the streams are kept in preview/

std::string stream_file(int printer_id, int job_id) {
    return spool_directory + "/preview/" + std::to_string(printer_id) + "-" +
           std::to_string(job_id) + ".prn";
}

// One held job's stream is made at a time: a request for it waits for the one making it, and
// the requests of many jobs take one job's memory and one Ghostscript.
std::mutex making;

// What making a held job's stream came to, by its file: what the page says of it, and whether
// it is whole, so that the job prints it once released, with the impressions its filter counted.
struct Made {
    std::string note;
    bool whole = false;
    int impressions = 0;
};
std::mutex made_lock; // of `made`
std::map<std::string, Made> made;

void set_made(const std::string &path, Made m) {
    std::lock_guard<std::mutex> lock(made_lock);
    made[path] = std::move(m);
}

// The entry of the file, taken out of the table when `take`.
Made made_of(const std::string &path, bool take = false) {
    std::lock_guard<std::mutex> lock(made_lock);
    auto it = made.find(path);
    if (it == made.end()) return {};
    Made m = it->second;
    if (take) made.erase(it);
    return m;
}

// A number of the query string NAME=VALUE&NAME=VALUE; 0 when it has none.
int option(const char *query, const char *name) {
    std::string q = query ? query : "";
    std::string key = std::string(name) + "=";
    for (std::size_t at = 0; at <= q.size();) {
        std::size_t end = q.find('&', at);
        if (end == std::string::npos) end = q.size();
        if (q.compare(at, key.size(), key) == 0) return std::atoi(q.c_str() + at + key.size());
        at = end + 1;
    }
    return 0;
}

// The job's paper for prn2png: its width and length.
prn2png::Options paper_of(pappl_job_t *job) {
    prn2png::Options opt;
    pappl_pr_options_t *o = papplJobCreatePrintOptions(job, 0, false);
    if (o && o->media.size_width > 0 && o->media.size_length > 0) {
        opt.width = static_cast<int>((o->media.size_width * 160L + 1270) / 2540);
        opt.length = static_cast<int>((o->media.size_length * 160L + 1270) / 2540);
    }
    papplJobDeletePrintOptions(o);
    return opt;
}

struct Pages {
    bool found = false; // the stream is there
    int count = 0;      // pages up to where it stopped
    std::string fault;  // what stopped it before its end
};

// The job's kept stream through prn2png's paper, read from its file as it goes, up to the end
// of page `last` (0: to its end); each page to the sink.
Pages run_stream(const std::string &path, pappl_job_t *job, int last,
                 const prn2png::PageSink &sink) {
    Pages result;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return result;
    result.found = true;
    prn2png::Reader in([fd](std::uint8_t *dst, std::size_t len) -> std::size_t {
        ssize_t n;
        while ((n = read(fd, dst, len)) < 0 && errno == EINTR) {
        }
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    });
    prn2png::Options opt = paper_of(job);
    if (last > 0) opt.last = last;
    try {
        prn2png::print(in, opt, [&](const prn2png::Page &p, int number) {
            result.count = number;
            sink(p, number);
        });
    } catch (const std::exception &e) { // the pages before it are shown
        result.fault = e.what();
    }
    close(fd);
    return result;
}

// A held job's stream, made now if it is not yet there: its document through its format's
// filter with the null device in the printer's place, the bytes kept as a printing job's are.
// The job's impressions stay as they were: nothing has printed.
void make_stream(pappl_system_t *system, pappl_job_t *job, const std::string &path) {
    std::lock_guard<std::mutex> lock(making);
    if (papplJobGetState(job) != IPP_JSTATE_HELD || access(path.c_str(), F_OK) == 0) return;
    pappl_device_t *none =
        papplDeviceOpen("file:///dev/null", papplJobGetName(job), papplLogDevice, system);
    if (!none) {
        set_made(path, {"The null device could not be opened."});
        return;
    }
    int before = papplJobGetImpressionsCompleted(job);
    Document done = print_document(job, none);
    papplDeviceClose(none);
    int impressions = papplJobGetImpressionsCompleted(job) - before;
    papplJobSetImpressionsCompleted(job, -impressions);
    struct stat st {};
    bool whole = done == Document::PRINTED && stat(path.c_str(), &st) == 0 &&
                 static_cast<std::uint64_t>(st.st_size) < MAX_STREAM;
    if (done == Document::NO_FILTER)
        set_made(path, {std::string("PAPPL prints ") + papplJobGetFormat(job) +
                        " itself: its pages are seen once it has printed."});
    else if (done == Document::FAILED)
        set_made(path, {"The document did not print whole: the job's log says why."});
    else
        set_made(path, {"", whole, impressions});
}

struct Request {
    pappl_printer_t *printer = nullptr;
    pappl_job_t *job = nullptr;
    int printer_id = 0, job_id = 0, page = 0;
    std::string stream; // the kept stream's file
};

Request request_of(pappl_client_t *client, const char *query) {
    Request r;
    r.printer_id = option(query, "printer");
    r.job_id = option(query, "job");
    r.page = option(query, "page");
    r.printer =
        papplSystemFindPrinter(papplClientGetSystem(client), nullptr, r.printer_id, nullptr);
    if (r.printer) r.job = papplPrinterFindJob(r.printer, r.job_id);
    r.stream = stream_file(r.printer_id, r.job_id);
    return r;
}

// Who may see a job's pages and stream, and act on it: the admin, as for PAPPL's own Jobs page
// (which, where PAPPL asks no one for anything, is anyone's; the preview, with the documents
// themselves in it, is then loopback's alone). False when the client was answered.
bool may_view(pappl_client_t *client) {
    return web_admin(client, "Print preview");
}

bool not_found(pappl_client_t *client) {
    return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
}

bool held(pappl_job_t *job) {
    return papplJobGetState(job) == IPP_JSTATE_HELD;
}

// A line of the list of jobs with a preview: those held and those whose stream is kept.
void list_job(pappl_job_t *job, void *data) {
    auto *client = static_cast<pappl_client_t *>(data);
    int printer = papplPrinterGetID(papplJobGetPrinter(job)), id = papplJobGetID(job);
    if (!held(job) && access(stream_file(printer, id).c_str(), R_OK) != 0) return;
    papplClientHTMLPrintf(client, "<li><a href=\"/preview?printer=%d&amp;job=%d\">", printer, id);
    papplClientHTMLEscape(client, papplPrinterGetName(papplJobGetPrinter(job)), 0);
    papplClientHTMLPrintf(client, " job %d: ", id);
    papplClientHTMLEscape(client, papplJobGetName(job), 0);
    papplClientHTMLPrintf(client, "</a> (%s)</li>\n",
                          held(job) ? "held" : ippEnumString("job-state", papplJobGetState(job)));
}

void list_printer(pappl_printer_t *printer, void *data) {
    papplPrinterIterateAllJobs(printer, list_job, data, 1, 0);
}

// The body of a page as PAPPL's own pages lay it out.
constexpr const char CONTENT[] =
    "<div class=\"content\"><div class=\"row\"><div class=\"col-12\">\n";
constexpr const char END_CONTENT[] = "</div></div></div>\n";

bool job_list(pappl_client_t *client) {
    if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0)) return false;
    papplClientHTMLHeader(client, "Print Preview", 0);
    papplClientHTMLPuts(client, CONTENT);
    papplClientHTMLPuts(client, "<h1 class=\"title\">Print Preview</h1><ul>\n");
    papplSystemIteratePrinters(papplClientGetSystem(client), list_printer, client);
    papplClientHTMLPuts(client, "</ul>");
    papplClientHTMLPuts(client, END_CONTENT);
    papplClientHTMLFooter(client);
    return true;
}

// A button of the page: a form of PAPPL's, with its session token, posted to /preview.
void action_form(pappl_client_t *client, const Request &r, const char *action, const char *label) {
    papplClientHTMLStartForm(client, "/preview", false);
    papplClientHTMLPrintf(client,
                          "<input type=\"hidden\" name=\"printer\" value=\"%d\">"
                          "<input type=\"hidden\" name=\"job\" value=\"%d\">"
                          "<input type=\"hidden\" name=\"action\" value=\"%s\">"
                          "<input type=\"submit\" value=\"%s\"></form>\n",
                          r.printer_id, r.job_id, action, label);
}

// The job's page: what it is, its actions while it is held, and its pages.
bool job_page(pappl_client_t *client, const Request &r, http_status_t status, const char *banner) {
    if (held(r.job)) make_stream(papplClientGetSystem(client), r.job, r.stream);
    Pages pages = run_stream(r.stream, r.job, 0, [](const prn2png::Page &, int) {});
    std::string note = made_of(r.stream).note;
    struct stat st {};
    bool cut =
        stat(r.stream.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= MAX_STREAM;

    if (!papplClientRespond(client, status, nullptr, "text/html", 0, 0)) return false;
    papplClientHTMLHeader(client, "Print Preview", 0);
    papplClientHTMLPuts(client, CONTENT);
    if (banner) papplClientHTMLPrintf(client, "<div class=\"banner\">%s</div>\n", banner);
    papplClientHTMLPuts(client, "<h1 class=\"title\">");
    papplClientHTMLEscape(client, papplJobGetName(r.job), 0);
    papplClientHTMLPrintf(client, "</h1>\n<p>Job %d on ", r.job_id);
    papplClientHTMLEscape(client, papplPrinterGetName(r.printer), 0);
    if (held(r.job))
        papplClientHTMLPrintf(client,
                              ", held: nothing of it has gone to the printer. "
                              "%d page(s) as the printer will print them.</p>\n",
                              pages.count);
    else
        papplClientHTMLPrintf(client, ", %s. %d page(s) as the printer %s them.</p>\n",
                              ippEnumString("job-state", papplJobGetState(r.job)), pages.count,
                              papplJobGetState(r.job) < IPP_JSTATE_CANCELED ? "prints" : "printed");
    if (held(r.job)) {
        papplClientHTMLPuts(client, "<div class=\"preview-actions\">\n");
        action_form(client, r, "release-job", "Release (print)");
        action_form(client, r, "cancel-job", "Cancel");
        papplClientHTMLPuts(client, "</div>\n");
    }
    if (!note.empty()) {
        papplClientHTMLPuts(client, "<p>");
        papplClientHTMLEscape(client, note.c_str(), 0);
        papplClientHTMLPuts(client, "</p>\n");
    }
    if (!pages.fault.empty()) {
        papplClientHTMLPuts(client, "<p>The stream stops being the printer's: ");
        papplClientHTMLEscape(client, pages.fault.c_str(), 0);
        papplClientHTMLPuts(client, ".</p>\n");
    }
    if (cut)
        papplClientHTMLPrintf(client, "<p>The preview shows the first %d MiB of the stream.</p>\n",
                              static_cast<int>(MAX_STREAM >> 20));
    if (pages.found)
        papplClientHTMLPrintf(client,
                              "<p><a href=\"/preview.prn?printer=%d&amp;job=%d\">The printer's "
                              "stream</a>, %lld bytes.</p>\n",
                              r.printer_id, r.job_id, static_cast<long long>(st.st_size));
    int shown = std::min(pages.count, MAX_PREVIEW_PAGES);
    if (shown < pages.count)
        papplClientHTMLPrintf(client, "<p>The first %d pages are shown.</p>\n", shown);
    for (int i = 1; i <= shown; i++)
        papplClientHTMLPrintf(client,
                              "<p><img class=\"preview\" alt=\"page %d\" style=\"width: 100%%; "
                              "border: 1px solid #888\" src=\"/preview.png?printer=%d&amp;job=%d"
                              "&amp;page=%d\"></p>\n",
                              i, r.printer_id, r.job_id, i);
    papplClientHTMLPuts(client, END_CONTENT);
    papplClientHTMLFooter(client);
    return true;
}

// Release or Cancel from the job's page, with the authentication and session token PAPPL's own
// forms need; the page again, saying what was done.
bool job_action(pappl_client_t *client) {
    // Refused and answered; the form is left unread, so the connection closes.
    if (!may_view(client)) return false;
    cups_option_t *form = nullptr;
    int n = papplClientGetForm(client, &form);
    const char *refused = nullptr;
    if (n == 0)
        refused = "Invalid form data.";
    else if (!papplClientIsValidForm(client, n, form))
        refused = "Invalid form submission.";
    std::string query;
    for (const char *name : {"printer", "job"})
        if (const char *v = cupsGetOption(name, n, form))
            query += std::string(name) + "=" + v + "&";
    std::string action = cupsGetOption("action", n, form) ? cupsGetOption("action", n, form) : "";
    cupsFreeOptions(n, form);
    Request r = request_of(client, query.c_str());
    if (!r.job) return not_found(client);
    if (refused) return job_page(client, r, HTTP_STATUS_BAD_REQUEST, refused);

    const char *user = papplClientGetUsername(client);
    if (!user || !*user) user = "guest";
    const char *done;
    if (action == "release-job")
        done =
            held(r.job) && papplJobRelease(r.job, user) ? "Job released." : "The job is not held.";
    else if (action == "cancel-job" && papplJobGetState(r.job) < IPP_JSTATE_CANCELED)
        papplJobCancel(r.job), done = "Job canceled.";
    else if (action == "cancel-job")
        done = "The job has ended.";
    else
        return job_page(client, r, HTTP_STATUS_BAD_REQUEST, "Unknown action.");
    papplLogClient(client, PAPPL_LOGLEVEL_INFO, "Print preview of job %d: %s", r.job_id, done);
    return job_page(client, r, HTTP_STATUS_OK, done);
}

bool preview_page(pappl_client_t *client, void *) {
    if (papplClientGetMethod(client) == HTTP_STATE_POST) return job_action(client);
    if (!may_view(client)) return false;
    Request r = request_of(client, papplClientGetOptions(client));
    if (!r.job_id) return job_list(client);
    if (!r.job) return not_found(client);
    return job_page(client, r, HTTP_STATUS_OK, nullptr);
}

// The whole of a file; empty when it cannot be read.
std::string read_file(const std::string &path) {
    std::string data;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return data;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return n < 0 ? std::string() : data;
}

bool preview_png(pappl_client_t *client, void *) {
    if (!may_view(client)) return false;
    Request r = request_of(client, papplClientGetOptions(client));
    if (!r.job || r.page < 1 || r.page > MAX_PREVIEW_PAGES) return not_found(client);
    char tmp[1024];
    int fd = papplCreateTempFile(tmp, sizeof tmp, "preview", "png");
    if (fd < 0) return papplClientRespond(client, HTTP_STATUS_SERVER_ERROR, nullptr, nullptr, 0, 0);
    close(fd);
    bool written = false;
    std::string png;
    try {
        run_stream(r.stream, r.job, r.page, [&](const prn2png::Page &p, int number) {
            if (number == r.page) prn2png::write_png(p, tmp), written = true;
        });
        if (written) png = read_file(tmp);
    } catch (const std::exception &) {
    }
    unlink(tmp);
    if (!written) return not_found(client);
    if (png.empty())
        return papplClientRespond(client, HTTP_STATUS_SERVER_ERROR, nullptr, nullptr, 0, 0);
    if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "image/png", 0, png.size()))
        return false;
    return httpWrite2(papplClientGetHTTP(client), png.data(), png.size()) ==
           static_cast<ssize_t>(png.size());
}

// The kept stream as it is, a chunk at a time.
bool preview_prn(pappl_client_t *client, void *) {
    if (!may_view(client)) return false;
    Request r = request_of(client, papplClientGetOptions(client));
    int fd = r.job ? open(r.stream.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) < 0) {
        if (fd >= 0) close(fd);
        return not_found(client);
    }
    bool ok = papplClientRespond(client, HTTP_STATUS_OK, nullptr, PR201_FORMAT, 0,
                                 static_cast<std::size_t>(st.st_size));
    std::vector<char> buf(65536);
    ssize_t n;
    for (off_t left = st.st_size; ok && left > 0; left -= n) {
        n = read(fd, buf.data(), static_cast<std::size_t>(std::min<off_t>(left, 65536)));
        ok = n > 0 &&
             httpWrite2(papplClientGetHTTP(client), buf.data(), static_cast<std::size_t>(n)) == n;
    }
    close(fd);
    return ok;
}

} // namespace

PreviewCopy::PreviewCopy(pappl_job_t *job) {
    if (spool_directory.empty()) return;
    int printer = papplPrinterGetID(papplJobGetPrinter(job)), id = papplJobGetID(job);
    mkdir((spool_directory + "/preview").c_str(), 0700);
    // The streams of older jobs of the printer go.
    if (id > KEPT_JOBS) {
        std::string old = stream_file(printer, id - KEPT_JOBS);
        unlink(old.c_str());
        made_of(old, true);
    }
    path_ = stream_file(printer, id);
    temp_ = path_ + ".XXXXXX";
    fd_ = mkostemp(temp_.data(), O_CLOEXEC);
}

PreviewCopy::~PreviewCopy() {
    if (fd_ < 0) return;
    if (close(fd_) == 0)
        rename(temp_.c_str(), path_.c_str());
    else
        unlink(temp_.c_str());
}

void PreviewCopy::write(std::span<const std::uint8_t> bytes) {
    // The stream up to the limit, and nothing after it: a later, shorter write would leave a
    // hole in it.
    if (fd_ < 0 || size_ >= MAX_STREAM) return;
    std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), MAX_STREAM - size_));
    if (write_all(fd_, bytes.data(), n) == 0) {
        size_ += n;
        return;
    }
    close(fd_); // a full spool keeps no half stream
    unlink(temp_.c_str());
    fd_ = -1;
}

Kept print_previewed(pappl_job_t *job, pappl_device_t *device) {
    if (spool_directory.empty()) return Kept::NONE;
    std::string path = stream_file(papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job));
    Made m;
    {
        // A preview being made now, by a request that came before the release, is waited for.
        std::lock_guard<std::mutex> lock(making);
        m = made_of(path, true);
    }
    int fd = m.whole ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) return Kept::NONE;
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Printing the stream its print preview showed.");
    std::vector<std::uint8_t> buf(64 * 1024);
    bool ok = true;
    {
        DeviceSink sink(job, device);
        while (ok && !papplJobIsCanceled(job)) {
            ssize_t n = read(fd, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            ok = sink.write(std::span(buf.data(), static_cast<std::size_t>(n))) == 0;
        }
        if (!sink.flush()) ok = false;
    }
    close(fd);
    if (ok && !papplJobIsCanceled(job)) papplJobSetImpressionsCompleted(job, m.impressions);
    return ok ? Kept::PRINTED : Kept::FAILED;
}

void add_preview(pappl_system_t *system, const std::string &spool) {
    spool_directory = spool;
    papplSystemAddLink(system, "Print Preview", "/preview", PAPPL_LOPTIONS_NAVIGATION);
    papplSystemAddResourceCallback(system, "/preview", "text/html", preview_page, nullptr);
    papplSystemAddResourceCallback(system, "/preview.png", "image/png", preview_png, nullptr);
    papplSystemAddResourceCallback(system, "/preview.prn", PR201_FORMAT, preview_prn, nullptr);
}

} // namespace kanjilp::app
