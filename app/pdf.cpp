/*
 * Turns a PDF or PostScript job into the printer's bytes. print_pdf opens one sink and one encoder
 * for the whole job, sends the reset, then calls render once per copy. render runs Ghostscript
 * with its standard output on a pipe, and print_raster_stream reads the pages from that pipe into
 * the encoder while Ghostscript is still working. One cancel flag is shared by all of these, and
 * the sink is flushed only after the last copy.
 */
#include "pdf.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "band.h"
#include "papers.h"
#include "raster.h"
#include "reset.h"
#include "sink.h"
#include "text.h"

extern char **environ;

namespace kanjilp::app {

std::vector<std::string> ghostscript_args(const std::string &document, bool pdf, int width_points,
                                          int length_points, const std::string &pages) {
    // Standard output carries the raster, so -sstdout=%stderr keeps what the document itself
    // prints out of it. -dBATCH and -dNOPAUSE let Ghostscript run through all pages and exit with
    // nobody at a prompt.
    std::vector<std::string> args = {"gs",
                                     "-q",
                                     "-dSAFER",
                                     "-dBATCH",
                                     "-dNOPAUSE",
                                     "-dNOINTERACT",
                                     "-sDEVICE=pwgraster",
                                     "-r" + std::to_string(PRINTER_DPI),
                                     "-dcupsColorSpace=18",
                                     "-dcupsBitsPerColor=8",
                                     "-dDEVICEWIDTHPOINTS=" + std::to_string(width_points),
                                     "-dDEVICEHEIGHTPOINTS=" + std::to_string(length_points),
                                     "-dFIXEDMEDIA",
                                     pdf ? "-dPDFFitPage" : "-dPSFitPage",
                                     "-sstdout=%stderr",
                                     "-sOutputFile=%stdout"};
    if (!pages.empty()) args.push_back("-sPageList=" + pages);
    args.push_back("-f");
    args.push_back(document);
    return args;
}

namespace {

// Ghostscript's messages, kept in a file of the spool until it ends.
std::string error_text(int fd) {
    std::string text;
    char buf[4096];
    // The child wrote through a duplicate of this descriptor and so moved the same file offset;
    // without the rewind the read would start at the end.
    if (lseek(fd, 0, SEEK_SET) < 0) return text;
    ssize_t n;
    while (text.size() < 2000 && (n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    // Line breaks become spaces so that the messages stay on one log line.
    for (char &c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text.substr(0, 2000);
}

// One rendering of the document straight to the printer; false after a log line.
bool render(pappl_job_t *job, const pappl_pr_options_t *options, BandEncoder &out,
            volatile std::sig_atomic_t *cancel, bool pdf) {
    // PAPPL gives sizes in hundredths of a millimetre; points are cut down to whole ones. A4,
    // 21000 by 29700, gives 595 by 841.
    int width = static_cast<int>(options->media.size_width * 72L / 2540);
    int length = static_cast<int>(options->media.size_length * 72L / 2540);
    std::vector<std::string> args =
        ghostscript_args(papplJobGetFilename(job), pdf, width, length, page_list(job));
    // These pointers lead into the strings of args, which must stay unchanged until the spawn.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) < 0) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to make a pipe: %s", std::strerror(errno));
        return false;
    }
    char errname[1024];
    int errfd = papplCreateTempFile(errname, sizeof errname, "gs", "txt");
    if (errfd >= 0) { // PAPPL opens it for writing only: the messages are read back from it
        int rw = open(errname, O_RDWR | O_CLOEXEC);
        close(errfd);
        errfd = rw;
        // The open descriptor keeps the nameless file alive, and closing it frees the space on
        // every path out.
        unlink(errname);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    if (errfd >= 0) posix_spawn_file_actions_adddup2(&actions, errfd, 2);
    pid_t pid = -1;
    int err = posix_spawnp(&pid, "gs", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, the reader would never see the end of the raster.
    close(out_pipe[1]);
    if (err) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to run Ghostscript: %s", std::strerror(err));
        close(out_pipe[0]);
        if (errfd >= 0) close(errfd);
        return false;
    }
    // The encoder is shared by all copies, so only the count taken before this one shows whether
    // it added a page.
    std::uint64_t pages = out.pages();
    bool ok = print_raster_stream(job, options, out, out_pipe[0], cancel);
    // Stopped before the wait below, which would otherwise last as long as the rest of the
    // document takes.
    if (*cancel || !ok) kill(pid, SIGTERM);
    close(out_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Ghostscript ends with status 0 on a file it cannot read at all, having rendered nothing.
    bool failed = !(WIFEXITED(status) && WEXITSTATUS(status) == 0) || out.pages() == pages;
    // A canceled job's Ghostscript was killed on purpose, so its status is not held against the
    // document.
    if (!*cancel && failed) {
        std::string why = errfd >= 0 ? error_text(errfd) : "";
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Ghostscript could not render the document: %s",
                    why.empty() ? "no page, no message" : why.c_str());
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        ok = false;
    }
    if (errfd >= 0) close(errfd);
    return ok;
}

} // namespace

bool print_pdf(pappl_job_t *job, pappl_device_t *device, void *) {
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 0, false);
    if (!options) return false;
    bool pdf = std::strcmp(papplJobGetFormat(job), "application/pdf") == 0;
    DeviceSink sink(job, device);
    volatile std::sig_atomic_t cancel = 0;
    BandEncoder out(sink, &cancel);
    // Whatever a job cut short left the printer in, this one starts from its reset.
    bool ok = sink.write(reset_prefix()) == 0;
    // Each copy is a fresh rendering, which collates them: two copies of three pages come out 1 2
    // 3 1 2 3. A count of 0 still prints once.
    for (int copy = 0; ok && copy < std::max(options->copies, 1) && !papplJobIsCanceled(job);
         copy++)
        ok = render(job, options, out, &cancel, pdf);
    if (!sink.flush()) ok = false;
    papplJobDeletePrintOptions(options);
    // A canceled job is not reported as a failed one, though its output was cut short.
    return ok || papplJobIsCanceled(job);
}

} // namespace kanjilp::app
