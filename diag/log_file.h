#pragma once

#include <string>
#include <string_view>

#include "diag/log_block.h"
#include "diag/log_line.h"
#include "diag/log_sink.h"
#include "platform/formatted_text.h"  // for text to log that is built from values

namespace qj {

// The process-wide log: one line per call (diag/log_line.h), appended to the
// file named by the settings (diag/log_sink.h), or kept by the thread's
// block until the block is written (diag/log_block.h). No operation reports
// a failure to its caller or lets an exception out: a line that cannot be
// written is lost whole.

// One line of finished text at the level given: time-stamped for info,
// trace and error, without stamp for plain. The text is not interpreted.
void LogText(LogLevel level, std::string_view text);

#define QJ_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))

// The same with the text formatted first, printf-style.
void LogInfo(const char* format, ...) QJ_PRINTF_FORMAT;
void LogTrace(const char* format, ...) QJ_PRINTF_FORMAT;
void LogError(const char* format, ...) QJ_PRINTF_FORMAT;
void LogPlain(const char* format, ...) QJ_PRINTF_FORMAT;

#undef QJ_PRINTF_FORMAT

// Writes one line, in the time-stamped layout or in the one without stamp.
void WriteLogLine(LogLevel level, std::string_view text, bool withStamp);

// Writes what the system holds of the log to the disk, at the points where a
// printer's state changes for good. On a thread whose lines go into a block
// with a journal it does nothing: the journal is on the disk line by line.
void SyncLog();

}  // namespace qj
