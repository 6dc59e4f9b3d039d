#pragma once

#include <string>

namespace qj {

// What --version prints: the program's version and, for each carried image,
// its version and checksum as a printer reports them once it holds it.
std::string VersionText();

// The program's version ("2.0.0.0").
std::string ProgramVersion();

}  // namespace qj
