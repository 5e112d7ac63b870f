// The text job's options as IPP attributes of the printer: texttopr201's options of the same
// names, their values and defaults taken from the tables the filter reads them with, stated once
// for the driver's -supported and -default attributes, for checking a job's values and for reading
// them.
#pragma once

#include <optional>
#include <pappl/pappl.h>
#include <span>
#include <string>
#include <vector>

namespace kanjilp::app {

struct VendorOption {
    std::string name;
    enum Kind { KEYWORD, INTEGERS, RANGE, BOOLEAN } kind;
    std::vector<std::string> keywords; // KEYWORD
    std::vector<int> integers;         // INTEGERS: the values
    int lower = 0, upper = 0;          // RANGE
    std::string default_value;         // the filter's own default, as a job option's text

    // Whether the text of a value (as ippAttributeString writes it) is one of the option's.
    bool takes(const std::string &value) const;
    // Its values as a message names them: "1 to 1000", "10, 12, 15, 17, 20".
    std::string values() const;
};

// The options, in the order the web interface shows them.
std::span<const VendorOption> vendor_options();

// Names the options in the driver data and adds their -supported and -default attributes.
void add_vendor_options(pappl_pr_driver_data_t *data, ipp_t *attrs);

// The job's value of a vendor option: its own, else the printer's default when that is not the
// filter's own (so that, as with texttopr201, an option left out keeps the filter's default
// where that depends on another, as lpi on kanjilp-height); nothing to pass on otherwise. A
// default the option does not take (PAPPL's printing defaults page stores what its form posts)
// is passed on neither, and the job's log says so.
std::optional<std::string> vendor_value(pappl_job_t *job, const pappl_pr_options_t *options,
                                        const VendorOption &option);

// Of options (a sub-command's -o NAME=VALUE, or a printer's defaults as PAPPL stores them), the
// first vendor option whose value the printer does not take: "NAME=VALUE" and why, for
// message(); empty when all are good. With `form`, a boolean may be "on" (a checked box). add's
// and modify's defaults are checked before they are sent, so that the message names the values
// the printer takes.
struct Refusal {
    std::string option, reason;
};
Refusal refused_option(int num_options, cups_option_t *options, bool form = false);

// The first vendor attribute of the request (NAME, or NAME-default with suffix "-default")
// whose value the printer does not take (more than one value, or one not in its -supported);
// nullptr when all are good.
ipp_attribute_t *bad_vendor_attribute(ipp_t *request, const char *suffix = "");

// For Print-Job, Validate-Job, Create-Job, Set-Printer-Attributes and Create-Printer (these two
// with the NAME-default attributes) with a bad vendor attribute: the response
// client-error-attributes-or-values-not-supported with the attribute in its unsupported group,
// sent at once, the document left unread, and a Create-Printer made one that makes no printer.
// True when the response was sent.
bool refuse_bad_vendor_values(pappl_client_t *client);

// Whether PAPPL's checks of a request's rights reach the program's, which refuse a bad vendor
// value before anything else, with or without a PAM service; otherwise says why not.
bool vendor_values_checked();

} // namespace kanjilp::app
