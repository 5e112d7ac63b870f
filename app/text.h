// Text jobs: through the text path of the CUPS driver, the same library function texttopr201
// is, so that a text prints byte for byte as texttopr201 prints it with the same paper and
// options (the vendor attributes of vendor.h, page-ranges, copies and
// multiple-document-handling).
#pragma once

#include <pappl/pappl.h>
#include <string>

namespace kanjilp::app {

// The MIME filter of text/plain.
bool print_text(pappl_job_t *job, pappl_device_t *device, void *data);

// The paper of papers.def the media is, by its size; nullptr for none of them.
const char *paper_of(const pappl_media_col_t &media);

// The job's page-ranges as a list, "1-3,7-9", or empty for all pages.
std::string page_list(pappl_job_t *job);

// A value as cupsParseOptions reads it back whatever it holds: quoted, with its quotes and
// backslashes escaped.
std::string quoted(const std::string &value);

// The job's options as texttopr201's: name=value, as cupsParseOptions reads them.
std::string text_options(pappl_job_t *job, const pappl_pr_options_t *options);

} // namespace kanjilp::app
