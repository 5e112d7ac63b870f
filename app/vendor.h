// The text job's options as IPP attributes of the printer: name, kind, values and default,
// stated once for the driver's -supported and -default attributes and for reading a job's
// values.
#pragma once

#include <pappl/pappl.h>
#include <string>

namespace kanjilp::app {

struct VendorOption {
    const char *name;
    enum Kind { KEYWORD, RANGE, BOOLEAN } kind;
    const char *const *keywords; // KEYWORD: the values, nullptr-terminated
    int lower, upper;            // RANGE
    const char *default_value;   // as a job option's text
};

extern const VendorOption VENDOR_OPTIONS[];
extern const int NUM_VENDOR_OPTIONS;

// Names the options in the driver data and adds their -supported and -default attributes.
void add_vendor_options(pappl_pr_driver_data_t *data, ipp_t *attrs);

// The job's value of a vendor option (its own, or the printer's default), as text.
std::string vendor_value(pappl_job_t *job, const pappl_pr_options_t *options, const char *name);

} // namespace kanjilp::app
