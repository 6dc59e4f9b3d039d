// Windows: the texts come from the executable's STRINGTABLE resources, which
// the build makes from the same list as the compiled-in tables.
#include "platform/string_resource.h"
#include "res/string_table.h"

namespace qj {

std::string LoadString(std::uint32_t id, const TextLocale& locale) {
  return LoadStringResource(id, locale).value_or(std::string());
}

}  // namespace qj
