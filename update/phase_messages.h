#pragma once

#include <cstdint>
#include <string>

namespace qj {

// Message lines of the update run: the text of a message id, loaded when it
// is used and logged unchanged.
void LogInfoMessage(std::uint32_t id);
void LogTraceMessage(std::uint32_t id);
void LogErrorMessage(std::uint32_t id);
// A failure's two error lines: what failed, then the advice to the user.
void LogFailure(std::uint32_t technicalId, std::uint32_t adviceId);

// The text of a message id with one number or one text put into its
// placeholder, formatted once.
std::string LoadAndFormat(std::uint32_t id, int value);
std::string LoadAndFormat(std::uint32_t id, const std::string& text);
std::string LoadAndFormat(std::uint32_t id, int value, const std::string& text);

}  // namespace qj
