// The temporary file a page is written to beside its own name, then renamed into place: a page
// is whole under its name or not there at all, after a failed write and after a cancel signal
// too. One temporary file at a time.
#pragma once

#include <string>

namespace prn2png {

// On SIGINT, SIGTERM and SIGHUP, removes the temporary file being written, then ends the process
// with the signal's default action. Pages already in place stay.
void remove_temp_on_interrupt();

// Creates the temporary file for `path`, mode as a plain new file's; its descriptor, or -1 with
// errno set.
int create_temp(const std::string &path);

// Renames the temporary file to `path`: 0, or the errno of a failed rename (the temporary file is
// then removed).
int keep_temp(const std::string &path);

// Removes the temporary file: the page is not kept.
void remove_temp();

} // namespace prn2png
