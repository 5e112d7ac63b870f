// PDF and PostScript: rendered at the printer's resolution by Ghostscript, run as a child with
// no shell between, then dithered and sent as raster jobs are.
#pragma once

#include <pappl/pappl.h>
#include <string>
#include <vector>

namespace kanjilp::app {

// The MIME filter of application/pdf and application/postscript: page ranges and copies
// (collated) are done here, as PAPPL leaves them to the filter; a cancel stops Ghostscript.
bool print_pdf(pappl_job_t *job, pappl_device_t *device, void *data);

// Ghostscript's arguments for one rendering of the document: 8-bit gray PWG raster at 160 dpi
// on standard output, the media's size fixed, the pages of the list ("1-3,7-9"; empty: all).
std::vector<std::string> ghostscript_args(const std::string &document, bool pdf, int width_points,
                                          int length_points, const std::string &pages);

} // namespace kanjilp::app
