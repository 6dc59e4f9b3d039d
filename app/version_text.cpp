/*
 * Builds the version text from the build's version macro and one line for each image of a
 * FirmwareImageSet.
 */
#include "app/version_text.h"

#include "images/firmware_image_set.h"
#include "platform/formatted_text.h"

#ifndef QJ_PROGRAM_VERSION
#error "QJ_PROGRAM_VERSION must be defined by the build"
#endif

namespace qj {

std::string VersionText() {
  std::string text = "dlqj417 " QJ_PROGRAM_VERSION " (ORVAN QJ417 Update Tool)\n";
  const FirmwareImageSet images;  // only the carried texts are read: no buffer is loaded
  for (const FirmwareImage& image : images.images()) {
    // A version shorter than six characters is padded on the right, so "1.02" gets two blanks; a
    // longer one is not cut.
    text += FormatText("  %s  version %-6s  checksum %s\n", image.label().c_str(), image.expectedVersion().c_str(),
                       image.expectedChecksum().c_str());
  }
  return text;
}

std::string ProgramVersion() { return QJ_PROGRAM_VERSION; }

}  // namespace qj
