/*
 * Compiles the message list into one table by including it under two macros, one for entries with
 * Japanese text and one without, and searches that table from front to back. LoadString without a
 * locale hands over to the platform's own overload.
 */
#include "res/string_table.h"

#include <algorithm>
#include <iterator>

#include "res/message_ids.h"

namespace qj {
namespace {

struct Entry {
  std::uint16_t id;
  const char* english;
  const char* japanese;  // null: the English text
};

// The texts of res/message_texts.inc, in UTF-8.
constexpr Entry kTable[] = {
#define QJ_TEXT(name, id, english) {name, english, nullptr},
#define QJ_TEXT_JA(name, id, english, japanese) {name, english, japanese},
#include "res/message_texts.inc"
#undef QJ_TEXT
#undef QJ_TEXT_JA
};

}  // namespace

std::optional<std::string_view> FindText(std::uint32_t id, bool japanese) {
  const auto* it = std::find_if(std::begin(kTable), std::end(kTable), [id](const Entry& e) { return e.id == id; });
  if (it == std::end(kTable)) return std::nullopt;
  return std::string_view(japanese && it->japanese != nullptr ? it->japanese : it->english);
}

std::vector<std::uint16_t> AllMessageIds() {
  // Nothing is sorted here: the ascending order rests on the order of entries in
  // res/message_texts.inc.
  std::vector<std::uint16_t> ids;
  for (const Entry& e : kTable) ids.push_back(e.id);
  return ids;
}

std::string LoadString(std::uint32_t id) { return LoadString(id, CurrentTextLocale()); }

}  // namespace qj
