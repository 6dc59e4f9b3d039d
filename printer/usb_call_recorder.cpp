#include "printer/usb_call_recorder.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <span>

#include "platform/block_hash.h"
#include "platform/hex_text.h"
#include "platform/output_file.h"

namespace qj {

namespace {

using json = nlohmann::ordered_json;

// A zero-terminated text of at most size characters from a backend's buffer.
std::string BufferText(UsbInfoBuffer buffer) {
  const auto end = std::find(buffer.begin(), buffer.end(), '\0');
  return std::string(buffer.begin(), end);
}

class RecordedPipe final : public PipeHandle {
 public:
  RecordedPipe(std::unique_ptr<PipeHandle> inner, UsbCallRecorder& recorder, std::uint32_t handle)
      : inner_(std::move(inner)), recorder_(recorder), handle_(handle) {}
  RecordedPipe(const RecordedPipe&) = delete;
  RecordedPipe& operator=(const RecordedPipe&) = delete;
  ~RecordedPipe() override {
    const std::uint32_t start = recorder_.Now();
    // Closed explicitly, so that the measured time covers the closing. Left to member destruction,
    // it would happen after the line was written.
    inner_.reset();
    recorder_.Note(json{{"call", "close"}, {"handle", handle_}}, start);
  }

  bool Write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
    const std::uint32_t start = recorder_.Now();
    const bool ok = inner_->Write(data, count, moved);
    // Write takes no bound, so the library's common timeout is logged in its place.
    NoteWrite(data, count, kUsbTransferTimeoutMs, false, ok, moved, start);
    return ok;
  }

  bool WriteWithin(const std::uint8_t* data, std::uint32_t count, std::uint32_t timeoutMs,
                   std::uint32_t& moved) override {
    const std::uint32_t start = recorder_.Now();
    const bool ok = inner_->WriteWithin(data, count, timeoutMs, moved);
    NoteWrite(data, count, timeoutMs, true, ok, moved, start);
    return ok;
  }

  bool Read(std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
    const std::uint32_t start = recorder_.Now();
    const bool ok = inner_->Read(data, count, moved);
    json line{{"call", "read"}, {"handle", handle_}, {"length", count}, {"timeout", kUsbTransferTimeoutMs}};
    // Limits the logged bytes to the buffer: with count 256 and a claimed 300, 256 bytes are
    // logged while "moved" still says 300.
    const std::uint32_t kept = data != nullptr ? std::min(moved, count) : 0;
    line["bytes"] = LowerHex(std::span<const std::uint8_t>(data, kept));
    Finish(line, ok, moved);
    recorder_.Note(std::move(line), start);
    return ok;
  }

  std::int32_t LastError() const override { return inner_->LastError(); }

 private:
  void NoteWrite(const std::uint8_t* data, std::uint32_t count, std::uint32_t timeoutMs, bool imageData, bool ok,
                 std::uint32_t moved, std::uint32_t start) {
    json line{{"call", "write"}, {"handle", handle_}, {"length", count}, {"timeout", timeoutMs}};
    // A null buffer is logged as no bytes, while "length" keeps the count that was asked for.
    const std::span<const std::uint8_t> bytes(data, data != nullptr ? count : 0);
    if (imageData) {
      line["hash"] = BlockHash(bytes);
    } else {
      line["bytes"] = LowerHex(bytes);
    }
    Finish(line, ok, moved);
    recorder_.Note(std::move(line), start);
  }

  void Finish(json& line, bool ok, std::uint32_t moved) const {
    line["result"] = ok;
    line["moved"] = moved;
    line["lastError"] = inner_->LastError();
  }

  std::unique_ptr<PipeHandle> inner_;
  UsbCallRecorder& recorder_;
  std::uint32_t handle_;
};

}  // namespace

std::string UsbRecordingHeaderLine(std::string_view programVersion, const std::vector<RecordedImageInfo>& images,
                                   std::uint32_t startTick) {
  json list = json::array();
  for (const RecordedImageInfo& image : images) {
    list.push_back(json{{"label", image.label},
                        {"kind", image.kind},
                        {"version", image.version},
                        {"checksum", image.checksum},
                        {"size", image.size},
                        {"hash", image.hash}});
  }
  // Gives one line without its end, which the recorder's constructor adds. The texts must be valid
  // UTF-8, because dump throws on other bytes by default.
  return json{{"recording", kUsbRecordingKind},
              {"version", kUsbRecordingVersion},
              {"program", programVersion},
              {"startTick", startTick},
              {"images", std::move(list)}}
             .dump();
}

UsbCallRecorder::UsbCallRecorder(std::unique_ptr<UsbLibrary> target, Clock& clock, std::string headerLine,
                                 std::function<bool(std::string_view line)> writeLine,
                                 std::function<void(const std::string&)> problem)
    : target_(std::move(target)),
      clock_(clock),
      startTick_(clock.TickCount()),
      writeLine_(std::move(writeLine)),
      problem_(std::move(problem)) {
  // The header goes out before any call can be logged. writeLine must be callable, whereas problem
  // may be empty. If the header fails, Note drops every later line.
  headerLine += '\n';
  if (!writeLine_(headerLine)) {
    failed_ = true;
    if (problem_) problem_("dlqj417: the USB recording could not be written; nothing is recorded");
  }
}

UsbCallRecorder::~UsbCallRecorder() = default;

std::uint32_t UsbCallRecorder::NewHandle() {
  const std::lock_guard lock(mutex_);
  // Numbers start at 1, which leaves 0 to mark a failed open. Note takes the same non-recursive
  // mutex, so this must not be called while it is held.
  return nextHandle_++;
}

void UsbCallRecorder::Note(json line, std::uint32_t startTick) {
  // Taken before the lock, so that waiting for another thread's line does not count as time of the
  // call.
  const std::uint32_t end = clock_.TickCount();
  const std::lock_guard lock(mutex_);
  if (failed_) return;
  // Lines are numbered as they are written, not as calls begin: a call from 100 to 160 ms normally
  // follows one from 120 to 130 ms. The unsigned differences stay right across one wrap of the
  // tick counter.
  json ordered{{"i", nextCall_}, {"t", startTick - startTick_}};
  for (auto& [key, value] : line.items()) ordered[key] = std::move(value);
  if (end != startTick) ordered["ms"] = end - startTick;
  // An indent of -1 keeps the object on one line. Device texts may hold bytes that are not UTF-8;
  // they are replaced, where the default would throw.
  std::string text = ordered.dump(-1, ' ', false, json::error_handler_t::replace);
  text += '\n';
  if (!writeLine_(text)) {
    failed_ = true;
    // Called with the mutex held, so problem must not call back into the recorder.
    if (problem_) {
      problem_("dlqj417: the USB recording could not be written on; it ends before call " +
               std::to_string(nextCall_));
    }
    return;
  }
  ++nextCall_;
}

void UsbCallRecorder::LetGo(const char* deviceName) {
  const std::uint32_t start = Now();
  target_->LetGo(deviceName);
  // The target gets the null pointer as it came; only the log shows it as an empty text.
  Note(json{{"call", "letgo"}, {"device", deviceName != nullptr ? deviceName : ""}}, start);
}

int UsbCallRecorder::UsbGetDeviceNum() {
  const std::uint32_t start = Now();
  const int count = target_->UsbGetDeviceNum();
  Note(json{{"call", "count"}, {"result", count}}, start);
  return count;
}

int UsbCallRecorder::UsbGetDeviceInfo(int index, UsbInfoBuffer identification, UsbInfoBuffer deviceName) {
  const std::uint32_t start = Now();
  const int result = target_->UsbGetDeviceInfo(index, identification, deviceName);
  Note(json{{"call", "info"},
            {"index", index},
            {"result", result},
            {"id", BufferText(identification)},
            {"device", BufferText(deviceName)}},
       start);
  return result;
}

std::unique_ptr<PipeHandle> UsbCallRecorder::UsbOpenBulk3(const char* pipeName, const char* deviceName) {
  const std::uint32_t start = Now();
  auto inner = target_->UsbOpenBulk3(pipeName, deviceName);
  // Numbered before Note, so that the open line already carries the handle that later lines of
  // this pipe use.
  const std::uint32_t handle = inner ? NewHandle() : 0;
  Note(json{{"call", "open"},
            {"pipe", pipeName != nullptr ? pipeName : ""},
            {"device", deviceName != nullptr ? deviceName : ""},
            {"handle", handle}},
       start);
  if (!inner) return nullptr;
  return std::make_unique<RecordedPipe>(std::move(inner), *this, handle);
}

std::function<bool(std::string_view line)> OpenRecordingFile(const std::string& path, std::string& why) {
  return OpenLineFile(path, why);
}

}  // namespace qj
