/*
 * Supplies the printer model's USB identifiers from two build-time macros.
 */
#include "emulator/printer_config.h"

namespace qjemu {

std::uint16_t PrinterVendorId() { return QJ_USB_VENDOR_ID; }
std::uint16_t PrinterProductId() { return QJ_USB_PRODUCT_ID; }

}  // namespace qjemu
