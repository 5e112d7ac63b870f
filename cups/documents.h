// The documents of a CUPS job, found in cupsd's spool. This depends on how cupsd lays out its
// spool (RequestRoot): a job's documents are the files dJOBID-001, dJOBID-002 ... beside each
// other, JOBID the job's id written at least five digits wide, as cupsd's scheduler names them. A
// cupsd that names them otherwise makes collated copies of a job of several documents fall back
// to each document's own copies.
#pragma once

#include <string>
#include <vector>

namespace kanjilp {

// The documents of the CUPS job that the file belongs to, in order, when it is one of several in
// cupsd's spool (RequestRoot/dJOBID-NNN, JOBID the job's id) and every one of them can be read as
// the text it is; otherwise nothing.
std::vector<std::string> job_documents(const char *job_id, const char *path);

} // namespace kanjilp
