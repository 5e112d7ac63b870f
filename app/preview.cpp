#include "preview.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "paper.h"
#include "pngout.h"
#include "sys/sys.h"

namespace kanjilp::app {

namespace {

namespace fs = std::filesystem;

// A job's stream beyond this is not kept: the preview shows the pages before it.
constexpr std::uint64_t MAX_KEPT = 32 << 20;
// The jobs of a printer whose streams are kept.
constexpr int KEPT_JOBS = 20;

std::string spool_directory; // the system's, where the streams are kept in preview/

std::string read_all(const std::string &path, std::uint64_t limit) {
    std::string data;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return data;
    char buf[65536];
    ssize_t n;
    while (data.size() < limit && (n = read(fd, buf, sizeof buf)) > 0)
        data.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return data;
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

// The job's pages as prn2png prints them; the paper is the job's (its width and length).
std::vector<prn2png::Page> pages_of(const std::string &stream, pappl_job_t *job) {
    prn2png::Options opt;
    if (job) {
        pappl_pr_options_t *o = papplJobCreatePrintOptions(job, 0, false);
        if (o && o->media.size_width > 0 && o->media.size_length > 0) {
            opt.width = static_cast<int>((o->media.size_width * 160L + 1270) / 2540);
            opt.length = static_cast<int>((o->media.size_length * 160L + 1270) / 2540);
        }
        papplJobDeletePrintOptions(o);
    }
    std::vector<prn2png::Page> pages;
    std::size_t at = 0;
    prn2png::Reader in([&](std::uint8_t *dst, std::size_t len) {
        std::size_t n = std::min(len, stream.size() - at);
        std::memcpy(dst, stream.data() + at, n);
        at += n;
        return n;
    });
    opt.last = 100; // a preview, not a print run
    try {
        prn2png::print(in, opt, [&](const prn2png::Page &p, int) { pages.push_back(p); });
    } catch (const std::exception &) { // the pages before a fault are shown
    }
    return pages;
}

struct Request {
    pappl_printer_t *printer = nullptr;
    pappl_job_t *job = nullptr;
    int printer_id = 0, job_id = 0, page = 0;
};

Request request_of(pappl_client_t *client) {
    Request r;
    const char *query = papplClientGetOptions(client);
    r.printer_id = option(query, "printer");
    r.job_id = option(query, "job");
    r.page = option(query, "page");
    r.printer =
        papplSystemFindPrinter(papplClientGetSystem(client), nullptr, r.printer_id, nullptr);
    if (r.printer) r.job = papplPrinterFindJob(r.printer, r.job_id);
    return r;
}

// A line of the list of jobs with a preview.
void list_job(pappl_job_t *job, void *data) {
    auto *client = static_cast<pappl_client_t *>(data);
    int printer = papplPrinterGetID(papplJobGetPrinter(job)), id = papplJobGetID(job);
    if (access(preview_file(nullptr, printer, id).c_str(), R_OK) != 0) return;
    papplClientHTMLPrintf(client, "<li><a href=\"/preview?printer=%d&amp;job=%d\">", printer, id);
    papplClientHTMLEscape(client, papplPrinterGetName(papplJobGetPrinter(job)), 0);
    papplClientHTMLPrintf(client, " job %d: ", id);
    papplClientHTMLEscape(client, papplJobGetName(job), 0);
    papplClientHTMLPuts(client, "</a></li>\n");
}

void list_printer(pappl_printer_t *printer, void *data) {
    papplPrinterIterateAllJobs(printer, list_job, data, 1, KEPT_JOBS);
}

bool preview_page(pappl_client_t *client, void *) {
    Request r = request_of(client);
    if (!r.job_id) { // the jobs there are previews of
        if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0)) return false;
        papplClientHTMLHeader(client, "Print Preview", 0);
        papplClientHTMLPuts(client, "<div class=\"content\"><h1 class=\"title\">Print Preview</h1>"
                                    "<ul>\n");
        papplSystemIteratePrinters(papplClientGetSystem(client), list_printer, client);
        papplClientHTMLPuts(client, "</ul></div>\n");
        papplClientHTMLFooter(client);
        return true;
    }
    if (!r.printer || !r.job)
        return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
    std::string stream =
        read_all(preview_file(papplClientGetSystem(client), r.printer_id, r.job_id), MAX_KEPT);
    std::vector<prn2png::Page> pages = pages_of(stream, r.job);
    if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0)) return false;
    papplClientHTMLHeader(client, "Print Preview", 0);
    papplClientHTMLPrintf(client, "<div class=\"content\"><h1 class=\"title\">");
    papplClientHTMLEscape(client, papplJobGetName(r.job), 0);
    papplClientHTMLPrintf(client, "</h1><p>%d page(s) as the printer prints them.</p>\n",
                          static_cast<int>(pages.size()));
    for (std::size_t i = 1; i <= pages.size(); i++)
        papplClientHTMLPrintf(client,
                              "<p><img class=\"preview\" alt=\"page %d\" style=\"width: 100%%; "
                              "border: 1px solid #888\" src=\"/preview.png?printer=%d&amp;job=%d"
                              "&amp;page=%d\"></p>\n",
                              static_cast<int>(i), r.printer_id, r.job_id, static_cast<int>(i));
    papplClientHTMLPuts(client, "</div>\n");
    papplClientHTMLFooter(client);
    return true;
}

bool preview_png(pappl_client_t *client, void *) {
    Request r = request_of(client);
    std::string stream =
        r.job
            ? read_all(preview_file(papplClientGetSystem(client), r.printer_id, r.job_id), MAX_KEPT)
            : "";
    std::vector<prn2png::Page> pages = pages_of(stream, r.job);
    if (r.page < 1 || r.page > static_cast<int>(pages.size()))
        return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
    char tmp[1024];
    int fd = papplCreateTempFile(tmp, sizeof tmp, "preview", "png");
    if (fd < 0) return papplClientRespond(client, HTTP_STATUS_SERVER_ERROR, nullptr, nullptr, 0, 0);
    close(fd);
    std::string png;
    try {
        prn2png::write_png(pages[static_cast<std::size_t>(r.page - 1)], tmp);
        png = read_all(tmp, MAX_KEPT);
    } catch (const std::exception &) {
    }
    unlink(tmp);
    if (png.empty())
        return papplClientRespond(client, HTTP_STATUS_SERVER_ERROR, nullptr, nullptr, 0, 0);
    if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "image/png", 0, png.size()))
        return false;
    return httpWrite2(papplClientGetHTTP(client), png.data(), png.size()) ==
           static_cast<ssize_t>(png.size());
}

} // namespace

std::string preview_file(pappl_system_t *, int printer_id, int job_id) {
    return spool_directory + "/preview/" + std::to_string(printer_id) + "-" +
           std::to_string(job_id) + ".prn";
}

PreviewCopy::PreviewCopy(pappl_job_t *job) {
    if (spool_directory.empty()) return;
    int printer = papplPrinterGetID(papplJobGetPrinter(job)), id = papplJobGetID(job);
    mkdir((spool_directory + "/preview").c_str(), 0700);
    // The streams of older jobs of the printer go.
    if (id > KEPT_JOBS) unlink(preview_file(nullptr, printer, id - KEPT_JOBS).c_str());
    fd_ = open(preview_file(nullptr, printer, id).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
               0600);
}

PreviewCopy::~PreviewCopy() {
    if (fd_ >= 0) close(fd_);
}

void PreviewCopy::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0 || size_ + bytes.size() > MAX_KEPT) return;
    if (write_all(fd_, bytes.data(), bytes.size()) == 0) size_ += bytes.size();
}

void add_preview(pappl_system_t *system, const std::string &spool) {
    spool_directory = spool;
    papplSystemAddLink(system, "Print Preview", "/preview", PAPPL_LOPTIONS_NAVIGATION);
    papplSystemAddResourceCallback(system, "/preview", "text/html", preview_page, nullptr);
    papplSystemAddResourceCallback(system, "/preview.png", "image/png", preview_png, nullptr);
}

} // namespace kanjilp::app
