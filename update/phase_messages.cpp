/*
 * Turns message ids into log lines and finished texts. Each level function loads the text, logs it
 * and then tells the watch the id with a letter for the level; the failure pair goes through the
 * error one, so it reaches the watch as two messages.
 */
#include "update/phase_messages.h"

#include <cstdio>
#include <vector>

#include "diag/log_file.h"
#include "res/string_table.h"
#include "ui/run_observer.h"

namespace qj {
namespace {

// The message text is the format, used once; the result is logged as it
// stands.
template <typename... Args>
std::string FormatLoaded(std::uint32_t id, Args... args) {
  // The placeholders must match the arguments in type and order: the compiler cannot check a text
  // loaded at run time.
  const std::string format = LoadString(id);
  // Only measures: for "No. %d" and 12 it gives 6, so the buffer gets 7 bytes, the last for the
  // terminating zero.
  const int needed = std::snprintf(nullptr, 0, format.c_str(), args...);
  if (needed < 0) return format;
  std::vector<char> out(static_cast<std::size_t>(needed) + 1);
  std::snprintf(out.data(), out.size(), format.c_str(), args...);
  return std::string(out.data(), static_cast<std::size_t>(needed));
}

}  // namespace

std::string LoadAndFormat(std::uint32_t id, int value) { return FormatLoaded(id, value); }
std::string LoadAndFormat(std::uint32_t id, const std::string& text) { return FormatLoaded(id, text.c_str()); }
std::string LoadAndFormat(std::uint32_t id, int value, const std::string& text) {
  return FormatLoaded(id, value, text.c_str());
}

void LogInfoMessage(const PrinterWatch& watch, std::uint32_t id) {
  LogText(LogLevel::kInfo, LoadString(id));
  watch.MessageLogged(id, 'I');
}
void LogTraceMessage(const PrinterWatch& watch, std::uint32_t id) {
  LogText(LogLevel::kTrace, LoadString(id));
  watch.MessageLogged(id, 'T');
}
void LogErrorMessage(const PrinterWatch& watch, std::uint32_t id) {
  LogText(LogLevel::kError, LoadString(id));
  watch.MessageLogged(id, 'E');
}

void LogFailure(const PrinterWatch& watch, std::uint32_t technicalId, std::uint32_t adviceId) {
  LogErrorMessage(watch, technicalId);
  LogErrorMessage(watch, adviceId);
}

}  // namespace qj
