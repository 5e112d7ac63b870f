// One job of a printer at a time. PAPPL 1.3 can start a printer's jobs side by side: it picks
// the next pending job and starts a thread for it, but marks it processing only once that
// thread runs, so two submissions ending together start the same job twice, or the next job
// too; and a job that ends closes its device after it has let the next one start, which then
// writes to a device that is gone. jobs.cpp defines PAPPL's job entry points in the program,
// ahead of the library's in symbol lookup (the job thread's, and for a raster PAPPL reads from
// its client as it prints, the document's and the stream's), and runs each printer's jobs
// through them one at a time, each to the end of PAPPL's processing, its device closed.
#pragma once

namespace kanjilp::app {

// Whether the job entry points PAPPL calls are this program's, with PAPPL's own behind them;
// false, with a message, when they are not (jobs could then print side by side).
bool jobs_one_at_a_time();

} // namespace kanjilp::app
