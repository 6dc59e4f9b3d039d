#include "emulator/usb_recording.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

namespace qjemu {

namespace {

using nlohmann::json;

// A line's fault, carried to the parse's one place that adds the line's number.
struct LineError {
  // The reason alone, without a line number, as the field readers do not know which line they are
  // in.
  std::string why;
};

// Texts of device names and identifications are at most 255 characters; a
// little room for other fields.
constexpr std::size_t kMaxText = 1024;

// Call lines nest one level, the first line three (its list of images): anything deeper
// is no recording, and is refused before a parser has to descend into it.
bool NestsTooDeep(std::string_view line, int limit) {
  int depth = 0;
  // Brackets inside a string do not count, so a device name with a brace in it passes; escaped
  // keeps a quote after a backslash from ending the string.
  bool inString = false;
  bool escaped = false;
  for (const char c : line) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      // The first line reaches depth 3 with its object, the images list and an image in it; a call
      // line stays at 1.
      if (++depth > limit) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

// The reference points into object, so it is good only while the parsed line lives.
const json& Field(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) throw LineError{std::string("no \"") + name + "\""};
  return *it;
}

std::uint64_t Unsigned(const json& object, const char* name, std::uint64_t max) {
  const json& value = Field(object, name);
  // The JSON library keeps a whole number without a sign as unsigned; -1, 3.0 and numbers too
  // large for 64 bits are held as other types and fail here.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
    throw LineError{std::string("\"") + name + "\" is not a whole number from 0 to " + std::to_string(max)};
  }
  return value.get<std::uint64_t>();
}

std::int64_t Signed(const json& object, const char* name) {
  const json& value = Field(object, name);
  if (!value.is_number_integer()) throw LineError{std::string("\"") + name + "\" is not a whole number"};
  const std::int64_t number = value.get<std::int64_t>();
  // Compared in 64 bits, so callers can narrow the returned number to int or std::int32_t without
  // loss.
  if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
    throw LineError{std::string("\"") + name + "\" is beyond 32 bits"};
  }
  return number;
}

std::string Text(const json& object, const char* name) {
  const json& value = Field(object, name);
  if (!value.is_string()) throw LineError{std::string("\"") + name + "\" is not a text"};
  std::string text = value.get<std::string>();
  if (text.size() > kMaxText) throw LineError{std::string("\"") + name + "\" is too long"};
  return text;
}

bool Boolean(const json& object, const char* name) {
  const json& value = Field(object, name);
  if (!value.is_boolean()) throw LineError{std::string("\"") + name + "\" is not true or false"};
  return value.get<bool>();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::uint8_t> HexBytes(const json& object, const char* name, std::size_t expected) {
  const json& value = Field(object, name);
  if (!value.is_string()) throw LineError{std::string("\"") + name + "\" is not a text"};
  const std::string& text = value.get_ref<const std::string&>();
  // The length is settled before the loop, which makes text[2 * i + 1] valid for every i below
  // expected. The value is not read through Text, whose bound of 1024 characters would allow only
  // 512 bytes.
  if (text.size() != expected * 2) {
    throw LineError{std::string("\"") + name + "\" holds " + std::to_string(text.size() / 2) + " bytes, not " +
                    std::to_string(expected)};
  }
  std::vector<std::uint8_t> bytes(expected);
  for (std::size_t i = 0; i < expected; ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) throw LineError{std::string("\"") + name + "\" is not hexadecimal"};
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return bytes;
}

void ReadHeader(const json& line, UsbRecording& recording) {
  const auto kind = line.find("recording");
  // Looked up without Field, so that any other JSON object is reported as not a recording instead
  // of as lacking a field.
  if (kind == line.end() || !kind->is_string() || kind->get<std::string>() != qj::kUsbRecordingKind) {
    throw LineError{"not a dlqj417 USB recording"};
  }
  recording.version = static_cast<int>(Unsigned(line, "version", 1000000));
  // Settled before the other fields are read, so that another version is named as such even if its
  // first line is laid out differently.
  if (recording.version != kReadableRecordingVersion) {
    throw LineError{"recording format version " + std::to_string(recording.version) + ", this reader knows version " +
                    std::to_string(kReadableRecordingVersion)};
  }
  recording.program = Text(line, "program");
  const json& images = Field(line, "images");
  if (!images.is_array() || images.size() > 16) throw LineError{"\"images\" is not a list of at most 16 images"};
  for (const json& image : images) {
    if (!image.is_object()) throw LineError{"an image is not an object"};
    recording.images.push_back({Text(image, "label"), static_cast<std::uint16_t>(Unsigned(image, "kind", 0xFFFF)),
                                Text(image, "version"), Text(image, "checksum"),
                                static_cast<std::uint32_t>(Unsigned(image, "size", 0xFFFFFFFFu)),
                                Text(image, "hash")});
  }
}

// One table serves both directions: ReadCall looks up the name, CallName searches for the kind.
// Being static, it also keeps alive the characters that CallName's string_view points to.
const std::map<std::string, CallKind, std::less<>>& CallKinds() {
  static const std::map<std::string, CallKind, std::less<>> kinds = {
      {"count", CallKind::kCount}, {"info", CallKind::kInfo},   {"open", CallKind::kOpen},
      {"close", CallKind::kClose}, {"write", CallKind::kWrite}, {"read", CallKind::kRead},
      {"letgo", CallKind::kLetGo}};
  return kinds;
}

// The pipes open at this point of the recording, and those it ever opened.
struct OpenPipes {
  std::set<std::uint32_t> open;
  // Handles stay here after their close, so a number stands for one pipe throughout the recording
  // and the replay can tie it to one device.
  std::set<std::uint32_t> used;
};

RecordedCall ReadCall(const json& line, std::uint64_t expectedNumber, OpenPipes& pipes) {
  RecordedCall call;
  call.number = Unsigned(line, "i", std::numeric_limits<std::uint64_t>::max());
  if (call.number != expectedNumber) {
    throw LineError{"call " + std::to_string(call.number) + " where call " + std::to_string(expectedNumber) +
                    " comes: the calls are out of order or missing"};
  }
  call.t = static_cast<std::uint32_t>(Unsigned(line, "t", 0xFFFFFFFFu));
  if (line.contains("ms")) call.ms = static_cast<std::uint32_t>(Unsigned(line, "ms", 0xFFFFFFFFu));
  const std::string name = Text(line, "call");
  const auto kind = CallKinds().find(name);
  if (kind == CallKinds().end()) throw LineError{"unknown call \"" + name + "\""};
  call.kind = kind->second;
  switch (call.kind) {
    case CallKind::kCount:
      call.result = static_cast<int>(Signed(line, "result"));
      break;
    case CallKind::kInfo:
      call.index = static_cast<int>(Signed(line, "index"));
      call.result = static_cast<int>(Signed(line, "result"));
      call.id = Text(line, "id");
      call.device = Text(line, "device");
      if (call.id.size() > 255 || call.device.size() > 255) throw LineError{"a device text is longer than 255"};
      break;
    case CallKind::kLetGo:
      call.device = Text(line, "device");
      break;
    case CallKind::kOpen:
      call.pipe = Text(line, "pipe");
      call.device = Text(line, "device");
      call.handle = static_cast<std::uint32_t>(Unsigned(line, "handle", 0xFFFFFFFFu));
      if (call.handle != 0) {
        if (pipes.used.count(call.handle) != 0) {
          throw LineError{"handle " + std::to_string(call.handle) + " is opened a second time"};
        }
        pipes.used.insert(call.handle);
        pipes.open.insert(call.handle);
      }
      break;
    case CallKind::kClose:
      call.handle = static_cast<std::uint32_t>(Unsigned(line, "handle", 0xFFFFFFFFu));
      if (pipes.open.erase(call.handle) == 0) {
        throw LineError{"handle " + std::to_string(call.handle) + " is closed but not open"};
      }
      break;
    case CallKind::kWrite:
    case CallKind::kRead:
      call.handle = static_cast<std::uint32_t>(Unsigned(line, "handle", 0xFFFFFFFFu));
      if (pipes.open.count(call.handle) == 0) {
        throw LineError{"handle " + std::to_string(call.handle) + " is used but not open"};
      }
      call.length = static_cast<std::uint32_t>(Unsigned(line, "length", kMaxRecordedTransfer));
      call.timeout = static_cast<std::uint32_t>(Unsigned(line, "timeout", 0xFFFFFFFFu));
      call.ok = Boolean(line, "result");
      call.moved = static_cast<std::uint32_t>(Unsigned(line, "moved", 0xFFFFFFFFu));
      call.lastError = static_cast<std::int32_t>(Signed(line, "lastError"));
      if (call.kind == CallKind::kRead) {
        if (call.moved > call.length) throw LineError{"more bytes moved than asked for"};
        call.bytes = HexBytes(line, "bytes", call.moved);
      } else if (line.contains("hash")) {
        call.hash = Text(line, "hash");
      } else {
        call.bytes = HexBytes(line, "bytes", call.length);
      }
      break;
  }
  return call;
}

// The hexadecimal number after key in text, 0 without one.
std::uint16_t HexAfter(const std::string& text, std::string_view key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return 0;
  std::uint32_t value = 0;
  // Stops after four digits or at the first other character, so the value fits 16 bits: after
  // "VID_" in "VID_1209&PID_0417" it reads 0x1209.
  for (std::size_t i = at + key.size(); i < text.size() && i < at + key.size() + 4 && HexDigit(text[i]) >= 0; ++i) {
    value = value * 16 + static_cast<std::uint32_t>(HexDigit(text[i]));
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::vector<RecordedDevice> RecordedDevices(const UsbRecording& recording) {
  std::vector<RecordedDevice> devices;
  for (const RecordedCall& call : recording.calls) {
    if (call.kind != CallKind::kInfo || call.result == 0 || call.device.empty()) continue;
    const bool known = std::any_of(devices.begin(), devices.end(),
                                   [&](const RecordedDevice& device) { return device.device == call.device; });
    if (known) continue;
    // Only a separator after the product identifier starts a serial. "USB\VID_1209&PID_0417" has
    // its last one at 3 and "PID_" at 13, so the serial stays empty.
    const std::size_t lastSeparator = call.id.rfind('\\');
    const std::string serial = lastSeparator != std::string::npos && call.id.find("PID_") < lastSeparator
                                   ? call.id.substr(lastSeparator + 1)
                                   : std::string();
    devices.push_back({call.device, HexAfter(call.id, "VID_"), HexAfter(call.id, "PID_"), serial});
  }
  return devices;
}

std::vector<std::string> RecordedIdentifications(const UsbRecording& recording) {
  std::vector<std::string> texts;
  std::vector<std::string> seen;
  for (const RecordedCall& call : recording.calls) {
    // The same filter and the same rule of first listing as in RecordedDevices, so entry k of both
    // lists belongs to the same device; a later text for a known device is dropped.
    if (call.kind != CallKind::kInfo || call.result == 0 || call.device.empty()) continue;
    if (std::find(seen.begin(), seen.end(), call.device) != seen.end()) continue;
    seen.push_back(call.device);
    texts.push_back(call.id);
  }
  return texts;
}

std::string_view CallName(CallKind kind) {
  for (const auto& [name, known] : CallKinds()) {
    if (known == kind) return name;
  }
  return "?";
}

bool ParseUsbRecording(std::string_view text, UsbRecording& recording, std::string& error) {
  recording = {};
  if (text.size() > kMaxRecordingSize) {
    error = "line 1: the recording is larger than " + std::to_string(kMaxRecordingSize) + " bytes";
    return false;
  }
  OpenPipes pipes;
  std::size_t lineNumber = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    ++lineNumber;
    const std::size_t end = text.find('\n', position);
    const bool complete = end != std::string_view::npos;
    const std::string_view line = text.substr(position, complete ? end - position : std::string_view::npos);
    position = complete ? end + 1 : text.size();
    try {
      if (line.size() > kMaxRecordingLine) throw LineError{"the line is longer than its bound"};
      if (NestsTooDeep(line, lineNumber == 1 ? 3 : 1)) throw LineError{"not a line of a recording (nested too deep)"};
      const json parsed = json::parse(line, nullptr, false);
      if (parsed.is_discarded() && !complete && lineNumber > 1) {
        // The text ends inside this line: the run that wrote it was cut off
        // there. What came before it is whole and is served.
        recording.cutInLine = lineNumber;
        break;
      }
      if (parsed.is_discarded() || !parsed.is_object()) {
        throw LineError{complete ? "not a JSON object" : "cut short (the recording ends inside this line)"};
      }
      if (lineNumber == 1) {
        ReadHeader(parsed, recording);
      } else {
        recording.calls.push_back(ReadCall(parsed, recording.calls.size() + 1, pipes));
        recording.calls.back().line = lineNumber;
      }
    } catch (const LineError& fault) {
      error = "line " + std::to_string(lineNumber) + ": " + fault.why;
      return false;
    } catch (const json::exception& fault) {
      error = "line " + std::to_string(lineNumber) + ": " + fault.what();
      return false;
    }
  }
  if (lineNumber == 0) {
    error = "line 1: empty, not a recording";
    return false;
  }
  return true;
}

std::string RecordingEndNote(const UsbRecording& recording) {
  if (recording.cutInLine == 0) return "";
  return "line " + std::to_string(recording.cutInLine) + " is cut short: the recording ends after call " +
         std::to_string(recording.calls.size()) + ", its last whole call";
}

bool ReadUsbRecordingFile(const std::string& path, UsbRecording& recording, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = path + ": cannot be opened";
    return false;
  }
  std::string text;
  char buffer[65536];
  std::size_t got = 0;
  // Stops once the text has passed the bound, by at most one buffer, which is enough for
  // ParseUsbRecording to refuse it by its size.
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() <= kMaxRecordingSize) {
    text.append(buffer, got);
  }
  std::fclose(file);
  if (!ParseUsbRecording(text, recording, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace qjemu
