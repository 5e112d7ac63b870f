// kanjilp-app: the Printer Application of PC-PR201-class printers. PAPPL's main loop serves
// them over IPP Everywhere and runs the sub-commands that talk to the server.
#include <cstring>
#include <pappl/pappl.h>
#include <string>

#include "driver.h"
#include "sys/sys.h"
#include "system.h"
#include "vendor.h"

namespace {

// A default of add's or modify's -o NAME=VALUE that the printer does not take, named on standard
// error; PAPPL would store it unchecked, and every text job would then fail.
bool refuse_bad_defaults(int argc, char **argv) {
    if (argc < 2 || (std::strcmp(argv[1], "add") && std::strcmp(argv[1], "modify"))) return false;
    int n = 0;
    cups_option_t *options = nullptr;
    for (int i = 2; i < argc; i++) {
        const char *list = nullptr;
        if (!std::strcmp(argv[i], "-o") && i + 1 < argc)
            list = argv[++i];
        else if (!std::strncmp(argv[i], "-o", 2))
            list = argv[i] + 2;
        if (list) n = cupsParseOptions(list, n, &options);
    }
    kanjilp::app::Refusal bad = kanjilp::app::refused_option(n, options);
    cupsFreeOptions(n, options);
    if (bad.option.empty()) return false;
    kanjilp::message("kanjilp-app", bad.option, bad.reason + "; nothing was changed");
    return true;
}

} // namespace

#ifndef KANJILP_VERSION
#define KANJILP_VERSION "0"
#endif

int main(int argc, char **argv) {
    if (refuse_bad_defaults(argc, argv)) return 1;
    return papplMainloop(argc, argv, KANJILP_VERSION, nullptr, kanjilp::app::NUM_DRIVERS,
                         kanjilp::app::DRIVERS, kanjilp::app::autoadd_driver,
                         kanjilp::app::fill_driver, nullptr, nullptr, kanjilp::app::make_system,
                         nullptr, nullptr);
}
