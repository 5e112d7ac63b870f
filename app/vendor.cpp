#include "vendor.h"

#include <cstring>

namespace kanjilp::app {

namespace {
const char *const CHARSETS[] = {"auto",   "utf-8",       "shift_jis", "cp932",
                                "euc-jp", "iso-2022-jp", nullptr};
} // namespace

// The texttopr201 options of the same names and ranges.
const VendorOption VENDOR_OPTIONS[] = {
    {"kanjilp-charset", VendorOption::KEYWORD, CHARSETS, 0, 0, "auto"},
    {"kanjilp-tab", VendorOption::RANGE, nullptr, 1, 1000, "8"},
    {"wrap", VendorOption::BOOLEAN, nullptr, 0, 0, "true"},
    {"prettyprint", VendorOption::BOOLEAN, nullptr, 0, 0, "false"},
    {"lpi", VendorOption::RANGE, nullptr, 2, 10, "10"},
};
const int NUM_VENDOR_OPTIONS = static_cast<int>(std::size(VENDOR_OPTIONS));

void add_vendor_options(pappl_pr_driver_data_t *data, ipp_t *attrs) {
    for (const VendorOption &o : VENDOR_OPTIONS) {
        data->vendor[data->num_vendor++] = o.name;
        std::string supported = std::string(o.name) + "-supported";
        std::string def = std::string(o.name) + "-default";
        switch (o.kind) {
        case VendorOption::KEYWORD: {
            int n = 0;
            while (o.keywords[n]) n++;
            ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, supported.c_str(), n, nullptr,
                          o.keywords);
            ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, def.c_str(), nullptr,
                         o.default_value);
            break;
        }
        case VendorOption::RANGE:
            ippAddRange(attrs, IPP_TAG_PRINTER, supported.c_str(), o.lower, o.upper);
            ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, def.c_str(),
                          std::atoi(o.default_value));
            break;
        case VendorOption::BOOLEAN:
            ippAddBoolean(attrs, IPP_TAG_PRINTER, supported.c_str(), 1);
            ippAddBoolean(attrs, IPP_TAG_PRINTER, def.c_str(),
                          std::strcmp(o.default_value, "true") == 0);
            break;
        }
    }
}

std::string vendor_value(pappl_job_t *job, const pappl_pr_options_t *options, const char *name) {
    if (const char *v = cupsGetOption(name, options->num_vendor, options->vendor)) return v;
    ipp_t *attrs = papplPrinterGetDriverAttributes(papplJobGetPrinter(job));
    std::string def = std::string(name) + "-default";
    ipp_attribute_t *a = ippFindAttribute(attrs, def.c_str(), IPP_TAG_ZERO);
    char value[256] = "";
    if (a) ippAttributeString(a, value, sizeof value);
    ippDelete(attrs);
    if (a) return value;
    for (const VendorOption &o : VENDOR_OPTIONS)
        if (std::strcmp(o.name, name) == 0) return o.default_value;
    return "";
}

} // namespace kanjilp::app
