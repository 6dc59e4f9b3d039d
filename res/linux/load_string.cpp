// Linux: the texts come from the tables compiled into the program.
#include "res/string_table.h"

namespace qj {

std::string LoadString(std::uint32_t id, const TextLocale& locale) {
  const auto text = FindText(id, locale.japanese);
  if (!text) return {};
  return ConvertFromUtf8(*text, locale.codeset);
}

}  // namespace qj
