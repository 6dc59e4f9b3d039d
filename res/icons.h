#pragma once

#include <cstdint>

#include "platform/window/window.h"

namespace qj {

// The program's icon resources (res/qj417.ico holds the pictures that a
// packaged build installs). Null for an id that is not a resource.
const Icon* LoadIconResource(std::uint16_t id);

}  // namespace qj
