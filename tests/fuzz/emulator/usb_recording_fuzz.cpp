// A USB recording is outside bytes (it travels with a bug report): any text
// is either read whole within its bounds or refused with the number of one of
// its lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "emulator/usb_recording.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qjemu::UsbRecording recording;
  std::string error;
  if (!qjemu::ParseUsbRecording(text, recording, error)) {
    if (error.rfind("line ", 0) != 0) std::abort();
    const unsigned long line = std::strtoul(error.c_str() + 5, nullptr, 10);
    const auto lines = static_cast<unsigned long>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (line == 0 || line > lines) std::abort();
    return 0;
  }
  if (recording.version != qjemu::kReadableRecordingVersion) std::abort();
  for (std::size_t i = 0; i < recording.calls.size(); ++i) {
    const qjemu::RecordedCall& call = recording.calls[i];
    if (call.number != i + 1 || call.length > qjemu::kMaxRecordedTransfer) std::abort();
    if (call.kind == qjemu::CallKind::kRead && call.bytes.size() != call.moved) std::abort();
    if (call.kind == qjemu::CallKind::kWrite && !call.hash && call.bytes.size() != call.length) std::abort();
  }
  return 0;
}
