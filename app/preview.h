// The print preview of the web interface: each job's pages as the printer prints them, rendered
// from the job's own printer stream by prn2png's interpreter. Every job's stream is kept beside
// the spool as it goes to the printer (the last jobs of each printer, up to a size), and
//
//   /preview?printer=ID&job=ID              a page of the job's page images
//   /preview.png?printer=ID&job=ID&page=N   page N as prn2png writes it
#pragma once

#include <cstdint>
#include <pappl/pappl.h>
#include <span>
#include <string>

namespace kanjilp::app {

// The preview's pages, the streams kept under spool/preview/.
void add_preview(pappl_system_t *system, const std::string &spool);

// Where a job's stream is kept while it is printed; closed and complete at destruction.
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
};

// The file of a job's kept stream.
std::string preview_file(pappl_system_t *system, int printer_id, int job_id);

} // namespace kanjilp::app
