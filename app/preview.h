// The print preview of the web interface: each job's pages as the printer prints them, rendered
// from the job's own printer stream by prn2png's interpreter. Every job's stream is kept beside
// the spool as it goes to the printer (the last jobs of each printer, each up to MAX_STREAM); a
// held job's stream is made when its preview is first asked for, by the job's own filter with
// the null device in the printer's place, so the paper does not move until the job is released.
//
//   /preview                                 the jobs there are previews of
//   /preview?printer=ID&job=ID               the job's pages; Release and Cancel while it is held
//   /preview.png?printer=ID&job=ID&page=N    page N as prn2png writes it, rendered when asked for
//   /preview.prn?printer=ID&job=ID           the stream itself
//
// A page is rendered alone, from the kept file, when its image is asked for: a request holds
// the page under prn2png's head (528 KB on the widest paper, 15 x 11 in, which PAPPL takes only
// from the driver's media), its PNG (about as large at most), 64 KiB of the stream and one bit
// image (30 KB): about 1.2 MB, however long the job. Making a held job's stream takes the memory
// printing it takes, one job at a time. Seeing a job's pages needs what PAPPL's Jobs page
// needs (the admin, or the control socket), as they are its document; the actions need that
// and PAPPL's session token, as its other web forms do.
#pragma once

#include <cstdint>
#include <pappl/pappl.h>
#include <span>
#include <string>

namespace kanjilp::app {

// The most of a job's stream that is kept; the preview shows the pages in it.
inline constexpr std::uint64_t MAX_STREAM = 32 << 20;
// The most pages a preview shows.
inline constexpr int MAX_PREVIEW_PAGES = 100;

// The preview's pages, the streams kept under spool/preview/.
void add_preview(pappl_system_t *system, const std::string &spool);

// What printing a released job from the stream its preview made came to.
enum class Kept { NONE, PRINTED, FAILED };

// A job held and previewed prints the very stream that was shown: it goes to the device as it
// is, and the job counts the impressions its filter counted then. NONE when the preview made
// no whole stream (never asked for, cut at MAX_STREAM, failed, or made before a restart): the
// job's filter prints it.
Kept print_previewed(pappl_job_t *job, pappl_device_t *device);

// Where a job's stream is kept while it is printed: under a name of its own, renamed into place
// when it is closed, so that a reader never sees half of it.
class PreviewCopy {
  public:
    explicit PreviewCopy(pappl_job_t *job);
    ~PreviewCopy();
    PreviewCopy(const PreviewCopy &) = delete;
    PreviewCopy &operator=(const PreviewCopy &) = delete;
    void write(std::span<const std::uint8_t> bytes);

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::string temp_, path_;
};

} // namespace kanjilp::app
