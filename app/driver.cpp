// The driver "NEC PC-PR201": 160 dots per inch, continuous forms and A4 cut sheets, monochrome.
#include "driver.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "formats.h"
#include "papers.h"
#include "raster.h"
#include "vendor.h"

namespace kanjilp::app {

namespace {

// The 1284 device ID the printers of the class answer with, as far as a cable tells one.
constexpr const char DEVICE_ID[] = "MFG:NEC;MDL:PC-PR201;CMD:PR201;";

// Raster resolutions: the printer's own and those clients send. The middle one is the default
// of print-quality=normal in PAPPL, so 160 stays there.
constexpr int RESOLUTIONS[] = {150, 160, 300};

// 1/72 inch to 1/100 mm.
constexpr int hundredths_mm(double points) {
    return static_cast<int>(points * 2540 / 72 + 0.5);
}

struct Media {
    char name[64];
};

// The PWG names of papers.def, made once: continuous forms in the "oe" class, cut sheets by
// their standard names.
const Media *media_table() {
    static Media table[std::size(PAPERS)];
    static bool made = [] {
        for (std::size_t i = 0; i < std::size(PAPERS); i++) {
            const PaperSize &p = PAPERS[i];
            pwg_media_t *std_size =
                pwgMediaForSize(hundredths_mm(p.width), hundredths_mm(p.length));
            if (!std::strstr(p.label, "continuous") && std_size &&
                std::strncmp(std_size->pwg, "custom_", 7) != 0)
                papplCopyString(table[i].name, std_size->pwg, sizeof table[i].name);
            else
                std::snprintf(table[i].name, sizeof table[i].name, "oe_%s-continuous_%gx%gin",
                              p.name, p.width / 72, p.length / 72);
        }
        return true;
    }();
    (void)made;
    return table;
}

bool continuous(const PaperSize &p) {
    return std::strstr(p.label, "continuous") != nullptr;
}

pappl_media_col_t media_col(std::size_t i) {
    const PaperSize &p = PAPERS[i];
    pappl_media_col_t m{};
    papplCopyString(m.size_name, media_table()[i].name, sizeof m.size_name);
    // A standard size as PWG states it, so that PAPPL finds it in its own table.
    pwg_media_t *pwg = pwgMediaForPWG(m.size_name);
    m.size_width = pwg ? pwg->width : hundredths_mm(p.width);
    m.size_length = pwg ? pwg->length : hundredths_mm(p.length);
    m.left_margin = hundredths_mm(p.llx);
    m.right_margin = hundredths_mm(p.width - p.urx);
    m.bottom_margin = hundredths_mm(p.lly);
    m.top_margin = hundredths_mm(p.length - p.ury);
    papplCopyString(m.source, continuous(p) ? "tractor" : "manual", sizeof m.source);
    papplCopyString(m.type, continuous(p) ? "continuous" : "stationery", sizeof m.type);
    m.tracking = continuous(p) ? PAPPL_MEDIA_TRACKING_CONTINUOUS : 0;
    return m;
}

// The printer has no display, light or bell: the request is logged for whoever looks.
void identify(pappl_printer_t *printer, pappl_identify_actions_t, const char *message) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s",
                    message && *message ? message : "here");
}

} // namespace

pappl_pr_driver_t DRIVERS[] = {
    {"nec_pc-pr201", "NEC PC-PR201", DEVICE_ID, nullptr},
};
const int NUM_DRIVERS = static_cast<int>(std::size(DRIVERS));

const char *autoadd_driver(const char *, const char *, const char *device_id, void *) {
    if (!device_id) return nullptr;
    cups_option_t *pairs = nullptr;
    int n = papplDeviceParseID(device_id, &pairs);
    const char *mfg = cupsGetOption("MFG", n, pairs);
    if (!mfg) mfg = cupsGetOption("MANUFACTURER", n, pairs);
    const char *cmd = cupsGetOption("CMD", n, pairs);
    if (!cmd) cmd = cupsGetOption("COMMAND SET", n, pairs);
    bool ours = (mfg && !strcasecmp(mfg, "NEC")) || (cmd && std::strstr(cmd, "PR201"));
    cupsFreeOptions(n, pairs);
    return ours ? DRIVERS[0].name : nullptr;
}

bool fill_driver(pappl_system_t *, const char *driver_name, const char *, const char *,
                 pappl_pr_driver_data_t *data, ipp_t **attrs, void *) {
    if (std::strcmp(driver_name, DRIVERS[0].name) != 0) return false;
    papplCopyString(data->make_and_model, DRIVERS[0].description, sizeof data->make_and_model);
    data->format = PR201_FORMAT;
    data->printfile_cb = print_native;
    data->identify_cb = identify;
    set_raster_callbacks(data);

    data->ppm = 1;
    data->kind = PAPPL_KIND_DOCUMENT;
    data->has_supplies = true;
    data->input_face_up = true;
    data->output_face_up = true;
    data->orient_default = IPP_ORIENT_PORTRAIT;
    data->color_supported =
        PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME | PAPPL_COLOR_MODE_BI_LEVEL;
    data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
    data->content_default = PAPPL_CONTENT_AUTO;
    data->quality_default = IPP_QUALITY_NORMAL;
    data->scaling_default = PAPPL_SCALING_AUTO;
    // Gray and black as clients send them; the driver dithers and scales. A forced type would
    // have PAPPL dither lines wider than its own buffer.
    data->raster_types = PAPPL_PWG_RASTER_TYPE_BLACK_1 | PAPPL_PWG_RASTER_TYPE_BLACK_8 |
                         PAPPL_PWG_RASTER_TYPE_SGRAY_8;
    data->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;
    data->duplex = PAPPL_DUPLEX_NONE;
    data->sides_supported = PAPPL_SIDES_ONE_SIDED;
    data->sides_default = PAPPL_SIDES_ONE_SIDED;
    data->finishings = PAPPL_FINISHINGS_NONE;
    data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;

    data->num_resolution = static_cast<int>(std::size(RESOLUTIONS));
    for (int i = 0; i < data->num_resolution; i++)
        data->x_resolution[i] = data->y_resolution[i] = RESOLUTIONS[i];
    data->x_default = data->y_default = PRINTER_DPI;

    // The continuous forms' margins for the media database; each ready paper has its own.
    data->left_right = 0;
    data->bottom_top = hundredths_mm(DEFAULT_PAPER.lly);
    data->num_media = static_cast<int>(std::size(PAPERS));
    for (int i = 0; i < data->num_media; i++) data->media[i] = media_table()[i].name;
    data->num_source = 2;
    data->source[0] = "tractor";
    data->source[1] = "manual";
    data->media_ready[0] = media_col(0);
    for (std::size_t i = 0; i < std::size(PAPERS); i++)
        if (!continuous(PAPERS[i])) {
            data->media_ready[1] = media_col(i);
            break;
        }
    data->media_default = data->media_ready[0];
    data->tracking_supported = PAPPL_MEDIA_TRACKING_CONTINUOUS;
    data->num_type = 2;
    data->type[0] = "continuous";
    data->type[1] = "stationery";

    *attrs = ippNew();
    // What ipp-everywhere.test asks for and PAPPL leaves out.
    ippAddBoolean(*attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default",
                 nullptr, "auto");
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported",
                 nullptr, "auto");
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back",
                 nullptr, "normal");
    static const char *const overrides[] = {"document-number", "pages"};
    ippAddStrings(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "overrides-supported", 2, nullptr,
                  overrides);
    add_vendor_options(data, *attrs);
    return true;
}

void printer_created(pappl_printer_t *printer, void *) {
    pappl_supply_t ribbon{};
    ribbon.color = PAPPL_SUPPLY_COLOR_BLACK;
    papplCopyString(ribbon.description, "Black Ribbon", sizeof ribbon.description);
    ribbon.is_consumed = true;
    ribbon.level = -1; // the printer cannot tell
    ribbon.type = PAPPL_SUPPLY_TYPE_INK_RIBBON;
    papplPrinterSetSupplies(printer, 1, &ribbon);
}

} // namespace kanjilp::app
