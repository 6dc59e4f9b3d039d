#pragma once

#include <cstdint>
#include <string>

#include "ui/run_observer.h"

namespace qj {

// Message lines of the update run: the text of a message id, loaded when it
// is used and logged unchanged, and told to the watch of the printer (or of
// the run) whose line it is.
void LogInfoMessage(const PrinterWatch& watch, std::uint32_t id);
void LogTraceMessage(const PrinterWatch& watch, std::uint32_t id);
void LogErrorMessage(const PrinterWatch& watch, std::uint32_t id);
// A failure's two error lines: what failed, then the advice to the user.
void LogFailure(const PrinterWatch& watch, std::uint32_t technicalId, std::uint32_t adviceId);

// The text of a message id with one number or one text put into its
// placeholder, formatted once.
std::string LoadAndFormat(std::uint32_t id, int value);
std::string LoadAndFormat(std::uint32_t id, const std::string& text);
std::string LoadAndFormat(std::uint32_t id, int value, const std::string& text);

}  // namespace qj
