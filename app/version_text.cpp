/*
 * Builds the version texts from the version the build defines and the image set's labels, versions
 * and checksums.
 */
#include "app/version_text.h"

#include <cstdio>

#include "images/firmware_image_set.h"

#ifndef QJ_PROGRAM_VERSION
#error "QJ_PROGRAM_VERSION must be defined by the build"
#endif

namespace qj {

std::string VersionText() {
  std::string text = "dlqj417 " QJ_PROGRAM_VERSION " (ORVAN QJ417 Update Tool)\n";
  const FirmwareImageSet images;  // only the carried texts are read: no buffer is loaded
  for (const FirmwareImage& image : images.images()) {
    char line[128];
    // A version shorter than six characters is padded to six; a line over 127 characters would be
    // cut, its line break included.
    std::snprintf(line, sizeof line, "  %s  version %-6s  checksum %s\n", image.label().c_str(),
                  image.expectedVersion().c_str(), image.expectedChecksum().c_str());
    text += line;
  }
  return text;
}

std::string ProgramVersion() { return QJ_PROGRAM_VERSION; }

}  // namespace qj
