#pragma once

#include <array>

#include "tools/image_gen/image_plan.h"

namespace qj::imagegen {

// The three images the updater carries, in transfer order.
const std::array<ImagePlan, 3>& CarriedPlans();

}  // namespace qj::imagegen
