/*
 * Prints a text job by handing the text path what a CUPS filter gets: job id, user, title, copies,
 * an option string and a file name, all drawn from the PAPPL job. print_text checks the paper
 * first, has text_options join paper, vendor values and page ranges into one string, and reads
 * that back as settings. The text path then writes through JobPrinter and reports through
 * PapplLog, while a cancel flag raised during a write lets it stop early.
 */
#include "text.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "filter.h"
#include "papers.h"
#include "sink.h"
#include "vendor.h"

namespace kanjilp::app {

namespace {

// The text path's messages in the job's log, and its pages as the job's impressions.
class PapplLog final : public JobLog {
  public:
    explicit PapplLog(pappl_job_t *job) : job_(job) {}
    // A lead other than the three named is logged as debug. The line passes through "%s" so that a
    // percent sign in it is not read as a format.
    void message(std::string_view lead, std::string_view object, std::string_view reason) override {
        pappl_loglevel_t level = lead == "ERROR"     ? PAPPL_LOGLEVEL_ERROR
                                 : lead == "WARNING" ? PAPPL_LOGLEVEL_WARN
                                 : lead == "INFO"    ? PAPPL_LOGLEVEL_INFO
                                                     : PAPPL_LOGLEVEL_DEBUG;
        std::string line = escaped(object) + ": " + escaped(reason);
        papplLogJob(job_, level, "%s", line.c_str());
        if (level == PAPPL_LOGLEVEL_ERROR) papplJobSetMessage(job_, "%s", line.c_str());
    }
    // PAPPL adds this number to the job's count: two calls with 3 copies give 6.
    void page(std::uint64_t, int copies) override { papplJobSetImpressionsCompleted(job_, copies); }

  private:
    pappl_job_t *job_;
};

// The device, with the job's cancel seen at every write: the text path then ends at a line.
class JobPrinter final : public PrinterSink {
  public:
    JobPrinter(pappl_job_t *job, pappl_device_t *device, volatile std::sig_atomic_t *cancel)
        : job_(job), sink_(job, device), cancel_(cancel) {}
    int write(std::span<const std::uint8_t> bytes) override {
        // The bytes in hand are still sent after the flag is set; the text path decides where to
        // end.
        if (papplJobIsCanceled(job_)) *cancel_ = 1;
        return sink_.write(bytes);
    }
    std::string name() const override { return "printer"; }
    bool flush() { return sink_.flush(); }

  private:
    pappl_job_t *job_;
    DeviceSink sink_;
    volatile std::sig_atomic_t *cancel_;
};

} // namespace

const char *paper_of(const pappl_media_col_t &media) {
    // Points become hundredths of a millimetre, PAPPL's unit, and each side may differ by 1 mm: a
    // width of 595 points gives 20990, which matches media of 21000. The first match in the table
    // wins.
    for (const PaperSize &p : PAPERS)
        if (std::abs(static_cast<int>(p.width * 2540 / 72 + 0.5) - media.size_width) <= 100 &&
            std::abs(static_cast<int>(p.length * 2540 / 72 + 0.5) - media.size_length) <= 100)
            return p.name;
    return nullptr;
}

std::string page_list(pappl_job_t *job) {
    ipp_attribute_t *a = papplJobGetAttribute(job, "page-ranges");
    if (!a || ippGetValueTag(a) != IPP_TAG_RANGE) return "";
    std::string list;
    for (int i = 0; i < ippGetCount(a); i++) {
        int last = 0, first = ippGetRange(a, i, &last);
        if (i) list += ",";
        list += std::to_string(first) + "-" + std::to_string(last);
    }
    return list;
}

std::string quoted(const std::string &value) {
    std::string q = "'";
    for (char c : value) {
        // Without its own escape, a backslash at the end of the value would escape the closing
        // quote.
        if (c == '\'' || c == '\\') q += '\\';
        q += c;
    }
    return q + "'";
}

std::string text_options(pappl_job_t *job, const pappl_pr_options_t *options) {
    std::string o;
    if (const char *paper = paper_of(options->media)) o += std::string("media=") + paper;
    // An option without a value here is left out, so the filter's default holds.
    for (const VendorOption &option : vendor_options())
        if (std::optional<std::string> v = vendor_value(job, options, option))
            o += " " + option.name + "=" + quoted(*v);
    if (std::string pages = page_list(job); !pages.empty()) o += " page-ranges=" + pages;
    // Uncollated copies: each page copies times.
    if (ipp_attribute_t *a = papplJobGetAttribute(job, "multiple-document-handling"))
        if (const char *v = ippGetString(a, 0, nullptr))
            o += std::string(" multiple-document-handling=") + quoted(v);
    return o;
}

bool print_text(pappl_job_t *job, pappl_device_t *device, void *) {
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 0, false);
    if (!options) return false;
    PapplLog log(job);
    bool ok = false;
    try {
        if (!paper_of(options->media)) {
            log.message("ERROR", options->media.size_name, "no paper of the text path");
        } else {
            std::string opts = text_options(job, options);
            std::string copies = std::to_string(std::max(options->copies, 1));
            std::string id = std::to_string(papplJobGetID(job));
            // The arguments only point into id, copies and opts, so those strings must outlive
            // them.
            FilterArgs args{id.c_str(),
                            papplJobGetUsername(job),
                            papplJobGetName(job),
                            copies.c_str(),
                            opts.c_str(),
                            papplJobGetFilename(job),
                            nullptr};
            if (std::optional<JobSettings> s = read_settings(args, log)) {
                s->time = papplJobGetTimeCreated(job);
                // Shared by address: the printer sets it, the text path reads it.
                volatile std::sig_atomic_t cancel = 0;
                JobPrinter printer(job, device, &cancel);
                bool printed = print_text_job({.settings = *s,
                                               .path = papplJobGetFilename(job),
                                               .printer = printer,
                                               .log = log,
                                               .cancel = &cancel}) == EXIT_OK;
                // The flush comes first so that it also runs when printing failed or was canceled.
                ok = printer.flush() && printed;
            }
        }
    } catch (const std::bad_alloc &) {
        // Caught here so that the print options are still freed below.
        log.message("ERROR", "memory", std::strerror(ENOMEM));
    }
    papplJobDeletePrintOptions(options);
    return ok;
}

} // namespace kanjilp::app
