#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_locale.h"

namespace qj {

// The English and Japanese message tables. Both hold the same ids; where the
// Japanese table has no text of its own it holds the English one.

// The text of id in UTF-8, or nullopt for an id the tables do not hold.
std::optional<std::string_view> FindText(std::uint32_t id, bool japanese);

// Every id the tables hold, in ascending order.
std::vector<std::uint16_t> AllMessageIds();

// The text of id from the table that locale selects, in locale's character
// set; an unknown id gives an empty text. Linux reads the tables compiled
// into the program, Windows the executable's STRINGTABLE resources.
std::string LoadString(std::uint32_t id, const TextLocale& locale);

// The same for the user's locale (CurrentTextLocale).
std::string LoadString(std::uint32_t id);

}  // namespace qj
