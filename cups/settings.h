// The settings of a text job: the filter's arguments, the job's options and the queue's PPD, all
// read with libcups, every value checked before anything is printed.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "charset.h"
#include "copies.h"
#include "layout.h"
#include "listing.h"
#include "log.h"
#include "pagechoice.h"
#include "printout.h"

namespace kanjilp {

// The values of the text options, stated once: read_settings takes a job's values from them, and
// the Printer Application offers them as its printers' attributes.
template <class T> struct Keyword {
    const char *name;
    T value;
};
inline constexpr Keyword<PageChoice::Set> PAGE_SETS[] = {
    {"all", PageChoice::ALL}, {"odd", PageChoice::ODD}, {"even", PageChoice::EVEN}};
// reversed?, wide?
inline constexpr Keyword<bool> OUTPUT_ORDERS[] = {{"normal", false}, {"reverse", true}};
inline constexpr Keyword<bool> AMBIGUOUS_WIDTHS[] = {{"narrow", false}, {"wide", true}};
inline constexpr int MAX_TAB = 1000;
// Far more than any line holds: the listing's plan says what fits.
inline constexpr int MAX_PAGE_COLUMNS = 100;

struct Paper {
    std::string name;
    double width = 0, length = 0;                    // points
    double left = 0, bottom = 0, right = 0, top = 0; // the printable area's margins, points
};

struct JobSettings {
    Charset charset = Charset::AUTO;
    bool ambiguous_wide = false; // East Asian ambiguous characters of Unicode text full-width
    Paper paper;
    double left = 0, right = 0, top = 0, bottom = 0; // margins, points
    int pitch = 12;                                  // line feed, 1/120 inch
    int cpi = 20;                                    // half-width characters an inch (typesize.h)
    int height = 1;                                  // 2: lines of double height
    int page_columns = 1;                            // text columns side by side (listing.h)
    bool line_numbers = false;
    int tab = 8;
    bool wrap = true, prettyprint = false;
    PageChoice pages;
    CopyPlan copies;
    std::string title;    // as the job has it (UTF-8)
    std::time_t time = 0; // when the job was made
};

// A filter's arguments as cupsd passes them: job-id user title copies options [file].
struct FilterArgs {
    const char *job_id = "";
    const char *user = "";
    const char *title = "";
    const char *copies = "1";
    const char *options = "";   // name=value ..., as cupsParseOptions reads them
    const char *file = nullptr; // nullptr: standard input
    const char *ppd = nullptr;  // the queue's PPD, $PPD; nullptr: none (the filter run by hand)
    // libcups unloaded once the settings are read (cupslib.h): only for a program that reads
    // them in its one thread, as libcups frees its data for a thread when the thread ends.
    bool unload_cups = false;
};

// The settings of the job the filter is run for, or nothing after one ERROR line has said which
// value cannot be used. An unreadable PPD is a WARNING; the defaults hold.
std::optional<JobSettings> read_settings(const FilterArgs &args, JobLog &log);

// The text on the paper: the layout's columns and lines, and where the printout puts them. The
// layout's columns are those of the whole line; the listing divides them (its line numbers'
// field is the text's to fill in, once its lines are counted).
struct Placement {
    LayoutSettings layout;
    PageGeometry page;
    ListingPlan listing;
    bool line_numbers = false;
};

// Nothing after one ERROR line when the paper and margins leave no room for text.
std::optional<Placement> place(const JobSettings &settings, JobLog &log);

} // namespace kanjilp
