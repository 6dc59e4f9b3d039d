#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qj {

// Full path of the running executable (the module file name). Empty if the
// system cannot tell. Tests hand the application another path instead.
std::string CurrentModulePath();

// Where the file name begins in path: after its last directory separator
// ('/' on Linux; '/', '\\' or a drive's ':' on Windows), 0 when it has none.
std::size_t FileNameStart(std::string_view path);

}  // namespace qj
