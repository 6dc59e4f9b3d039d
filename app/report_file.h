#pragma once

#include <optional>
#include <string>

namespace qj {

// Writes text as the file at path, whole or not at all: into a temporary
// file beside it (path + ".partial"), synced, then renamed over path. On
// failure nothing is left behind and the reason is returned, in words.
std::optional<std::string> WriteWholeFile(const std::string& path, const std::string& text);

}  // namespace qj
