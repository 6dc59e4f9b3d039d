#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/usb_recording_format.h"

namespace qjemu {

// A recording of the calls a run made across the USB library (dlqj417
// --record=FILE), as read back for a replay. Format: JSON lines; the first
// names the format ("recording": "dlqj417 usb calls", "version": 1), the
// program's version and its carried images; each further line is one call,
// numbered from 1 in "i", with its start "t" and its duration "ms" in
// milliseconds of the run's clock.

enum class CallKind : std::uint8_t { kCount, kInfo, kOpen, kClose, kWrite, kRead, kLetGo };

struct RecordedCall {
  std::size_t line = 0;      // in the file, from 1
  std::uint64_t number = 0;  // "i"
  std::uint32_t t = 0;
  std::uint32_t ms = 0;
  CallKind kind = CallKind::kCount;
  int result = 0;          // count, info: the returned number
  int index = 0;           // info: the index asked for
  std::string id;          // info: the identification text
  std::string device;      // info, open, letgo: the device name
  std::string pipe;        // open: the pipe's name
  std::uint32_t handle = 0;  // open (0: no pipe), close, read, write
  std::uint32_t length = 0;  // read, write: the count asked for
  std::uint32_t timeout = 0;
  std::vector<std::uint8_t> bytes;  // write: what was written; read: what came
  std::optional<std::string> hash;  // write of image data: BlockHash instead of bytes
  bool ok = false;                  // read, write: the result
  std::uint32_t moved = 0;
  std::int32_t lastError = 0;
};

struct UsbRecording {
  int version = 0;
  std::string program;
  std::vector<qj::RecordedImageInfo> images;
  std::vector<RecordedCall> calls;
  // The line, from 1, inside which the text ends, when it ends inside one
  // (the recording of a run cut off by a full disk or a kill): that line is
  // left out and the calls before it are served; 0 when the text ends with
  // a whole line.
  std::size_t cutInLine = 0;
};

inline constexpr int kReadableRecordingVersion = qj::kUsbRecordingVersion;
// Bounds of what a recording may hold: no transfer longer than this, no line
// longer, no file larger.
inline constexpr std::uint32_t kMaxRecordedTransfer = 16u * 1024u * 1024u;
inline constexpr std::size_t kMaxRecordingLine = 1024u * 1024u;
inline constexpr std::size_t kMaxRecordingSize = 64u * 1024u * 1024u;

// Reads a recording's text. Any text is either read whole or refused with
// error "line N: why", N a line of the text: not a recording, another format
// version, a line cut short before the last, calls out of order, a pipe used
// that was not open, a length beyond the bounds, bytes that do not fit their
// length. A text that ends inside its last line, after a whole first line,
// is read up to its last whole call, and cutInLine says where it ends
// (RecordingEndNote).
bool ParseUsbRecording(std::string_view text, UsbRecording& recording, std::string& error);

// Where a recording that ends inside a line ends, in words ("line 441 is
// cut short: the recording ends after call 439, its last whole call"); ""
// for a recording that ends with a whole line.
std::string RecordingEndNote(const UsbRecording& recording);

// ParseUsbRecording for a file of at most kMaxRecordingSize bytes; error
// names the file.
bool ReadUsbRecordingFile(const std::string& path, UsbRecording& recording, std::string& error);

// A device as the recording's device information names it, in the order
// first listed: the device name, and from the identification text
// ("USB\VID_1209&PID_0417\QJ417-0001") its identifiers and serial.
struct RecordedDevice {
  std::string device;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string serial;
};
std::vector<RecordedDevice> RecordedDevices(const UsbRecording& recording);
// Their identification texts as recorded, in the same order.
std::vector<std::string> RecordedIdentifications(const UsbRecording& recording);

// "count", "info", ... as the recording writes the call.
std::string_view CallName(CallKind kind);

}  // namespace qjemu
