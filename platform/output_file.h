#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qj {

// The files the tool writes for the operator besides its log: the run's
// report and the USB recording. Either may be named in a folder that other
// users can write to, so neither follows a link planted there, and neither
// open waits for a reader.

// True when path names this process's standard output ("-", /dev/stdout,
// /dev/fd/1, /proc/self/fd/1), which is written as standard output is
// rather than as a file of that name.
bool NamesStandardOutput(const std::string& path);

// How long a write straight into a device or a FIFO may take, as long as a
// write to standard error may (ErrLineQueue::kFinishBound).
inline constexpr std::chrono::milliseconds kOutputWriteBound{1000};

// Writes text as the file at path, whole or not at all, by what path names:
// - nothing, or a regular file: into a temporary file beside it (named
//   after path, this process and a random number, created anew, never
//   through a link), synced, then renamed over path;
// - a character device (/dev/null, a terminal) or a FIFO: straight into it,
//   the open never waiting for a reader and the writes bounded by bound;
// - a folder, a symbolic link, a block device or a socket: refused, and
//   nothing is touched.
// On failure nothing of the temporary file is left and the reason is
// returned, in words.
std::optional<std::string> WriteOutputFile(const std::string& path, std::string_view text,
                                           std::chrono::milliseconds bound = kOutputWriteBound);

// A file written line by line from its start, as a recording is: path is
// created, or emptied when it is a regular file with a single name; a link,
// a FIFO, a device, a folder or a file with a second name is refused, and
// the open never waits. Each line goes to the file in one write; a write
// that fails or is short (a full disk, a size limit) is taken back, so the
// file always ends with a whole line. Returns the writer (true when the line
// is in the file), or null with why.
std::function<bool(std::string_view line)> OpenLineFile(const std::string& path, std::string& why);

}  // namespace qj
