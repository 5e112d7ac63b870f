// The document formats kanjilp-app takes besides raster: the printer's own stream, text, PDF and
// PostScript, and the typing of untyped documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pappl/pappl.h>
#include <span>

namespace kanjilp::app {

// Registers the filters and the typing callback with the system.
void add_formats(pappl_system_t *system);

// The format of an untyped document from its first bytes (PAPPL has tried PDF, PostScript,
// JPEG, PNG and raster): the printer's stream when it starts with one of the printer's
// commands, text when it holds no NUL byte, nothing otherwise, so that no text is ever sent
// to the printer as it stands.
const char *type_document(const unsigned char *header, std::size_t size, void *data);

// Where a printer stream stands: between commands, or inside one and how much of it is still
// to come. A bit image (ESC I, ESC J) holds up to 9999 columns, more than the NULs of the next
// job's reset take up (Ghostscript's pr201 device sends 2400 on 15-inch paper): a stream cut
// inside one must end it itself, or the printer takes the next job's first bytes as dots.
class CommandEnd {
  public:
    void feed(std::span<const std::uint8_t> bytes);
    // The NULs that end the command the stream stands in: one after ESC or US (no command, no
    // feed), zero digits for the rest of a count, blank columns for the rest of an image; 0
    // between commands.
    std::size_t missing() const;
    // The form feeds between commands so far: the pages the stream has ended.
    int form_feeds() const { return form_feeds_; }

  private:
    enum class State { BETWEEN, ESC, US, DIGITS, COLUMNS } state_ = State::BETWEEN;
    std::uint8_t command_ = 0;
    int digits_left_ = 0, count_ = 0;
    std::size_t columns_left_ = 0; // bytes
    int form_feeds_ = 0;
};

// The printfile callback: the printer's own stream, copied to the device as it is. Cancelled,
// or ended by its document inside an image, it ends that image with blank columns; cancelled, it
// then ejects the page.
bool print_native(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

// What a document of the job's format has here: the filter PAPPL runs when the job prints.
enum class Document { PRINTED, FAILED, NO_FILTER };

// The job's document through that filter to the device, as PAPPL runs it; NO_FILTER for the
// formats only PAPPL's own code prints (JPEG, PNG, streamed raster).
Document print_document(pappl_job_t *job, pappl_device_t *device);

} // namespace kanjilp::app
