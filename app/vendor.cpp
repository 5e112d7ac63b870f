#include "vendor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "charset.h"
#include "pappls.h"
#include "render/render.h"
#include "settings.h"
#include "sys/sys.h"
#include "typesize.h"
#include "units.h"

// PAPPL's check of a printer's rights, which its headers keep private.
extern "C" bool _papplPrinterIsAuthorized(pappl_client_t *client);

namespace kanjilp::app {

namespace {

template <class T, std::size_t N> std::vector<std::string> names(const Keyword<T> (&table)[N]) {
    std::vector<std::string> v;
    for (const Keyword<T> &k : table) v.emplace_back(k.name);
    return v;
}

template <class T, std::size_t N> std::string name_of(const Keyword<T> (&table)[N], T value) {
    for (const Keyword<T> &k : table)
        if (k.value == value) return k.name;
    return table[0].name;
}

std::string text(bool b) {
    return b ? "true" : "false";
}

// Whole lines per inch whose line feed, 120/n rounded, the filter takes at the single height.
std::pair<int, int> lpi_range() {
    auto feed = [](int lpi) { return static_cast<int>(std::lround(double(FEED.per_inch) / lpi)); };
    int lower = 1, upper = 1;
    while (feed(lower) > MAX_FEED) lower++;
    while (feed(upper + 1) >= LINE_FEED) upper++;
    return {lower, upper};
}

std::vector<VendorOption> make_options() {
    const JobSettings d; // the filter's defaults
    std::vector<std::string> charsets;
    for (Charset cs : CHARSETS) charsets.emplace_back(charset_name(cs));
    std::vector<int> sizes;
    for (const TypeSize &t : TYPE_SIZES) sizes.push_back(t.cpi);
    auto [lpi_lower, lpi_upper] = lpi_range();
    using O = VendorOption;
    return {
        {"kanjilp-charset", O::KEYWORD, charsets, {}, 0, 0, charset_name(d.charset)},
        {"kanjilp-ambiguous",
         O::KEYWORD,
         names(AMBIGUOUS_WIDTHS),
         {},
         0,
         0,
         name_of(AMBIGUOUS_WIDTHS, d.ambiguous_wide)},
        {"kanjilp-tab", O::RANGE, {}, {}, 1, MAX_TAB, std::to_string(d.tab)},
        {"cpi", O::INTEGERS, {}, sizes, 0, 0, std::to_string(d.cpi)},
        {"kanjilp-height", O::RANGE, {}, {}, 1, MAX_HEIGHT, std::to_string(d.height)},
        {"lpi", O::RANGE, {}, {}, lpi_lower, lpi_upper, std::to_string(FEED.per_inch / d.pitch)},
        {"columns", O::RANGE, {}, {}, 1, MAX_PAGE_COLUMNS, std::to_string(d.page_columns)},
        {"kanjilp-line-numbers", O::BOOLEAN, {}, {}, 0, 0, text(d.line_numbers)},
        {"wrap", O::BOOLEAN, {}, {}, 0, 0, text(d.wrap)},
        {"prettyprint", O::BOOLEAN, {}, {}, 0, 0, text(d.prettyprint)},
        {"page-set", O::KEYWORD, names(PAGE_SETS), {}, 0, 0, name_of(PAGE_SETS, d.pages.set)},
        {"outputorder",
         O::KEYWORD,
         names(OUTPUT_ORDERS),
         {},
         0,
         0,
         name_of(OUTPUT_ORDERS, d.copies.reverse)},
    };
}

std::optional<int> integer(const std::string &s) {
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

} // namespace

bool VendorOption::takes(const std::string &value) const {
    switch (kind) {
    case KEYWORD: return std::find(keywords.begin(), keywords.end(), value) != keywords.end();
    case INTEGERS: {
        std::optional<int> v = integer(value);
        return v && std::find(integers.begin(), integers.end(), *v) != integers.end();
    }
    case RANGE: {
        std::optional<int> v = integer(value);
        return v && *v >= lower && *v <= upper;
    }
    case BOOLEAN: return value == "true" || value == "false";
    }
    return false;
}

std::string VendorOption::values() const {
    std::string list;
    auto add = [&](const std::string &v) { list += (list.empty() ? "" : ", ") + v; };
    switch (kind) {
    case KEYWORD:
        for (const std::string &k : keywords) add(k);
        break;
    case INTEGERS:
        for (int v : integers) add(std::to_string(v));
        break;
    case RANGE: list = std::to_string(lower) + " to " + std::to_string(upper); break;
    case BOOLEAN: list = "true, false"; break;
    }
    return list;
}

std::span<const VendorOption> vendor_options() {
    static const std::vector<VendorOption> options = make_options();
    return options;
}

void add_vendor_options(pappl_pr_driver_data_t *data, ipp_t *attrs) {
    for (const VendorOption &o : vendor_options()) {
        data->vendor[data->num_vendor++] = o.name.c_str();
        std::string supported = o.name + "-supported";
        std::string def = o.name + "-default";
        switch (o.kind) {
        case VendorOption::KEYWORD: {
            std::vector<const char *> values;
            for (const std::string &k : o.keywords) values.push_back(k.c_str());
            ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, supported.c_str(),
                          static_cast<int>(values.size()), nullptr, values.data());
            ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, def.c_str(), nullptr,
                         o.default_value.c_str());
            break;
        }
        case VendorOption::INTEGERS:
            ippAddIntegers(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, supported.c_str(),
                           static_cast<int>(o.integers.size()), o.integers.data());
            ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, def.c_str(),
                          *integer(o.default_value));
            break;
        case VendorOption::RANGE:
            ippAddRange(attrs, IPP_TAG_PRINTER, supported.c_str(), o.lower, o.upper);
            ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, def.c_str(),
                          *integer(o.default_value));
            break;
        case VendorOption::BOOLEAN:
            ippAddBoolean(attrs, IPP_TAG_PRINTER, supported.c_str(), 1);
            ippAddBoolean(attrs, IPP_TAG_PRINTER, def.c_str(), o.default_value == "true");
            break;
        }
    }
}

std::optional<std::string> vendor_value(pappl_job_t *job, const pappl_pr_options_t *options,
                                        const VendorOption &option) {
    const char *name = option.name.c_str();
    if (const char *v = cupsGetOption(name, options->num_vendor, options->vendor)) return v;
    ipp_t *attrs = papplPrinterGetDriverAttributes(papplJobGetPrinter(job));
    std::string def = option.name + "-default";
    ipp_attribute_t *a = ippFindAttribute(attrs, def.c_str(), IPP_TAG_ZERO);
    char value[256] = "";
    if (a) ippAttributeString(a, value, sizeof value);
    ippDelete(attrs);
    if (!a || value == option.default_value) return std::nullopt;
    if (!option.takes(value)) {
        papplLogJob(job, PAPPL_LOGLEVEL_WARN,
                    "The printer's default %s=%s is not one of its values (%s): the filter's "
                    "own, %s, is used.",
                    def.c_str(), value, option.values().c_str(), option.default_value.c_str());
        return std::nullopt;
    }
    return value;
}

Refusal refused_option(int num_options, cups_option_t *options, bool form) {
    for (const VendorOption &o : vendor_options()) {
        const char *v = cupsGetOption(o.name.c_str(), num_options, options);
        if (!v || o.takes(v) || (form && o.kind == VendorOption::BOOLEAN && !std::strcmp(v, "on")))
            continue;
        return {o.name + "=" + v, "not one of the printer's values (" + o.values() + ")"};
    }
    return {};
}

ipp_attribute_t *bad_vendor_attribute(ipp_t *request, const char *suffix) {
    for (const VendorOption &o : vendor_options()) {
        std::string name = o.name + suffix;
        ipp_attribute_t *a = ippFindAttribute(request, name.c_str(), IPP_TAG_ZERO);
        if (!a) continue;
        // Two values or more read "a,b", which no option takes; a value the buffer cuts is
        // none of theirs either.
        char value[256];
        ippAttributeString(a, value, sizeof value);
        if (!o.takes(value)) return a;
    }
    return nullptr;
}

bool refuse_bad_vendor_values(pappl_client_t *client) {
    ipp_t *request = papplClientGetRequest(client);
    if (!request) return false;
    ipp_op_t op = papplClientGetOperation(client);
    bool defaults = op == IPP_OP_SET_PRINTER_ATTRIBUTES || op == IPP_OP_CREATE_PRINTER;
    if (!defaults && op != IPP_OP_PRINT_JOB && op != IPP_OP_VALIDATE_JOB && op != IPP_OP_CREATE_JOB)
        return false;
    ipp_attribute_t *bad = bad_vendor_attribute(request, defaults ? "-default" : "");
    if (!bad) return false;
    http_t *http = papplClientGetHTTP(client);
    char buffer[8192];
    while (httpRead2(http, buffer, sizeof buffer) > 0) {
    } // the document, unread: the connection stays in step
    char value[256];
    ippAttributeString(bad, value, sizeof value);
    ipp_t *response = papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES,
                                            "Unsupported %s value %s.", ippGetName(bad), value);
    ipp_attribute_t *copy = ippCopyAttribute(response, bad, 0);
    ippSetGroupTag(response, &copy, IPP_TAG_UNSUPPORTED_GROUP);
    papplClientRespond(client, HTTP_STATUS_OK, nullptr, "application/ipp", 0, ippLength(response));
    // A job's request ends here. A printer's goes on, its answer sent, and must change nothing:
    // a Set-Printer-Attributes sets nothing once the response holds an error; a Create-Printer
    // with no printer-service-type is refused before a printer is made.
    if (op == IPP_OP_CREATE_PRINTER)
        ippDeleteAttribute(request,
                           ippFindAttribute(request, "printer-service-type", IPP_TAG_ZERO));
    return true;
}

bool vendor_values_checked() {
    if (ours("_papplPrinterIsAuthorized", _papplPrinterIsAuthorized) &&
        ours("papplClientIsAuthorized", papplClientIsAuthorized) &&
        ours("papplPrinterSetDriverDefaults", papplPrinterSetDriverDefaults) &&
        pappls<decltype(_papplPrinterIsAuthorized)>("_papplPrinterIsAuthorized") &&
        pappls<decltype(papplClientIsAuthorized)>("papplClientIsAuthorized") &&
        pappls<decltype(papplPrinterSetDriverDefaults)>("papplPrinterSetDriverDefaults"))
        return true;
    message("kanjilp-app", "PAPPL", "the program's checks of a request are not those PAPPL calls");
    return false;
}

} // namespace kanjilp::app

// PAPPL's checks of a request's rights, which it makes before it takes a job (Print-Job,
// Validate-Job, Create-Job: the printer's) or a printer's defaults (Set-Printer-Attributes,
// Create-Printer: the client's), whether or not anyone is asked for a password. PAPPL checks
// only its own attributes and has no hook for a driver's: a vendor value the printer does not
// take is refused here, before PAPPL looks at the request. A refused job's request ends; a
// printer's is answered, and PAPPL then goes on with it to no effect.
extern "C" bool _papplPrinterIsAuthorized(pappl_client_t *client) {
    static auto *const next =
        kanjilp::app::pappls<decltype(_papplPrinterIsAuthorized)>("_papplPrinterIsAuthorized");
    if (kanjilp::app::refuse_bad_vendor_values(client)) return false;
    return next(client);
}

extern "C" http_status_t papplClientIsAuthorized(pappl_client_t *client) {
    static auto *const next =
        kanjilp::app::pappls<decltype(papplClientIsAuthorized)>("papplClientIsAuthorized");
    if (kanjilp::app::refuse_bad_vendor_values(client)) return HTTP_STATUS_CONTINUE;
    return next(client);
}

// Where PAPPL stores a printer's defaults: from Set-Printer-Attributes (checked before), and
// from the web interface's printing defaults form, which has no other hook. A value the printer
// does not take refuses them all, and the page says "Bad printer defaults.". The form sends a
// checked box as "on", which PAPPL reads as true.
extern "C" bool papplPrinterSetDriverDefaults(pappl_printer_t *printer,
                                              pappl_pr_driver_data_t *data, int num_vendor,
                                              cups_option_t *vendor) {
    static auto *const next = kanjilp::app::pappls<decltype(papplPrinterSetDriverDefaults)>(
        "papplPrinterSetDriverDefaults");
    if (kanjilp::app::Refusal r = kanjilp::app::refused_option(num_vendor, vendor, true);
        !r.option.empty()) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "The default %s is refused: %s.",
                        r.option.c_str(), r.reason.c_str());
        return false;
    }
    return next(printer, data, num_vendor, vendor);
}
