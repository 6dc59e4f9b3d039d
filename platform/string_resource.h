#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/text_locale.h"

namespace qj {

// A text of the executable's string resources (its STRINGTABLE), in the
// table of locale's language (Japanese 1041, otherwise English 1033),
// converted to locale's character set as the platform's own string loading
// does (a character the set lacks becomes '?'); nullopt when that table has
// no text of the id. Windows only: on Linux the message tables are compiled
// into res/.
std::optional<std::string> LoadStringResource(std::uint32_t id, const TextLocale& locale);

}  // namespace qj
