#pragma once

#include <cstdint>
#include <vector>

#include "platform/window/dialog.h"

namespace qj {

// A dialog template in the system's in-memory form (DLGTEMPLATE and its
// items), built from the template's data, for dialogs that have no dialog
// resource of their own in the program. Held in 32-bit units, since the
// system wants the template and each item on a 4-byte boundary.
std::vector<std::uint32_t> BuildDialogTemplate(const DialogTemplate& dialogTemplate);

}  // namespace qj
