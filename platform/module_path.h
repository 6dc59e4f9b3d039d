#pragma once

#include <string>

namespace qj {

// Full path of the running executable (the module file name). Empty if the
// system cannot tell. Tests hand the application another path instead.
std::string CurrentModulePath();

}  // namespace qj
