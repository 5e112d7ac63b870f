// The document formats kanjilp-app takes besides raster: the printer's own stream, text, PDF and
// PostScript, and the typing of untyped documents.
#pragma once

#include <cstddef>
#include <pappl/pappl.h>

namespace kanjilp::app {

// Registers the filters and the typing callback with the system.
void add_formats(pappl_system_t *system);

// The format of an untyped document from its first bytes (PAPPL has tried PDF, PostScript,
// JPEG, PNG and raster): the printer's stream when it starts with one of the printer's
// commands, text when it holds no NUL byte, nothing otherwise, so that no text is ever sent
// to the printer as it stands.
const char *type_document(const unsigned char *header, std::size_t size, void *data);

// The printfile callback: the printer's own stream, copied to the device as it is.
bool print_native(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

// What a document of the job's format has here: the filter PAPPL runs when the job prints.
enum class Document { PRINTED, FAILED, NO_FILTER };

// The job's document through that filter to the device, as PAPPL runs it; NO_FILTER for the
// formats only PAPPL's own code prints (JPEG, PNG, streamed raster).
Document print_document(pappl_job_t *job, pappl_device_t *device);

} // namespace kanjilp::app
