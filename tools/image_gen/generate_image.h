#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/image_gen/image_plan.h"

namespace qj::imagegen {

// One data record of a generated image.
struct RecordPlace {
  std::uint32_t address = 0;
  std::uint32_t count = 0;
};

struct GeneratedImage {
  std::vector<std::uint8_t> bytes;  // the image file; empty on error
  std::vector<RecordPlace> records;
  std::string error;                // why the plan cannot be met
};

// Record sizes that make an image of exactly length bytes: as many 16-byte
// records as fit, then one or two shorter ones for the rest. nullopt when no
// records can make that length.
std::optional<std::vector<std::uint32_t>> RecordCounts(std::uint32_t length);

// Builds the image of the plan, deterministically from its seed. The records
// stand in ascending address order in two runs, one from the area's start
// and one ending at the area's end, the shorter records closing the first
// run; any bytes between the runs stay unwritten. The data is pseudo-random
// except the version text at kVersionOffset and the area's last word, which
// is chosen so that the area's checksum is the plan's.
GeneratedImage GenerateImage(const ImagePlan& plan);

// The printer's checksum of an area: the 16-bit sum of its big-endian words.
std::uint16_t AreaChecksum(const std::vector<std::uint8_t>& area);

// The manifest line of a plan: label,file,kind,length,version,checksum,time.
std::string ManifestLine(const ImagePlan& plan);

}  // namespace qj::imagegen
