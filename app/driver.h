// The driver "NEC PC-PR201": what the printer takes, as PAPPL's driver data and the IPP
// attributes PAPPL does not make itself.
#pragma once

#include <pappl/pappl.h>

namespace kanjilp::app {

// The printer's own stream, passed through untouched.
inline constexpr const char PR201_FORMAT[] = "application/vnd.nec-pr201";

// The drivers of papplMainloop and papplSystemSetPrinterDrivers.
extern pappl_pr_driver_t DRIVERS[];
extern const int NUM_DRIVERS;

// The driver for a printer's IEEE 1284 device ID, or nullptr when it is none of the class.
const char *autoadd_driver(const char *device_info, const char *device_uri, const char *device_id,
                           void *data);

// Fills the driver data and the extra attributes of a new printer.
bool fill_driver(pappl_system_t *system, const char *driver_name, const char *device_uri,
                 const char *device_id, pappl_pr_driver_data_t *data, ipp_t **attrs, void *cbdata);

// Sets the supplies of a printer created with the driver (a ribbon).
void printer_created(pappl_printer_t *printer, void *data);

} // namespace kanjilp::app
