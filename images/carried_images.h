#pragma once

#include <cstddef>
#include <span>

#include "images/image_source.h"

namespace qj {

inline constexpr std::size_t kImageCount = 3;

// The images built into the program, in transfer order, as the build's image
// manifest names them. Their bytes were checked when the program was built.
std::span<const ImageSource, kImageCount> CarriedImages();

}  // namespace qj
