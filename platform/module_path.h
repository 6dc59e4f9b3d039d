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

// The program's name as its lines give it: the file name of path without
// its extension ("dlqj417" for /usr/lib/dlqj417/dlqj417, "Tool2" for
// C:\Tools\Tool2.exe).
inline std::string ProgramName(std::string_view path) {
  std::string name(path.substr(FileNameStart(path)));
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

}  // namespace qj
