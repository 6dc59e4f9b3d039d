#include "emulator/usb_replay.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "emulator/commands.h"
#include "emulator/memory_map.h"
#include "platform/block_hash.h"

namespace qjemu {

namespace {

std::string HexRow(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t width) {
  std::string row;
  for (std::size_t i = from; i < from + width && i < bytes.size(); ++i) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02x ", bytes[i]);
    row += cell;
  }
  if (!row.empty()) row.pop_back();
  return row;
}

// The two byte strings around their first difference: up to two rows of 16
// bytes each, and a mark under the differing byte.
std::string HexView(std::span<const std::uint8_t> expected, std::span<const std::uint8_t> got) {
  // If one string is the start of the other, first ends at the shorter length.
  std::size_t first = 0;
  while (first < expected.size() && first < got.size() && expected[first] == got[first]) ++first;
  constexpr std::size_t kRow = 16;
  const std::size_t rowStart = first / kRow * kRow;
  // The row before the difference is shown too, where there is one. For first = 37, rowStart is
  // 32, from 16 and width 32, and the mark stands (37 - 16) * 3 = 63 columns in, three per byte;
  // for first = 5, from is 0 and width 16.
  const std::size_t from = rowStart >= kRow ? rowStart - kRow : rowStart;
  const std::size_t width = rowStart - from + kRow;
  char offset[24];
  std::snprintf(offset, sizeof offset, "%04zx", from);
  std::string view = "  first difference at byte " + std::to_string(first) + ":\n";
  view += "    expected " + std::string(offset) + "  " + HexRow(expected, from, width) + "\n";
  view += "    got      " + std::string(offset) + "  " + HexRow(got, from, width) + "\n";
  view += "                   " + std::string((first - from) * 3, ' ') + "^^\n";
  return view;
}

// The command that a 4-byte write carries, in words; "" for other writes.
std::string CommandWords(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kFrameSize) return {};
  Frame frame{};
  std::copy(bytes.begin(), bytes.end(), frame.begin());
  return DescribeCommand(frame);
}

// An open pipe of the replay, known by its handle in the recording. It keeps a reference to the
// library and uses it in its destructor, so it must be destroyed before the library.
class ReplayPipe final : public qj::PipeHandle {
 public:
  ReplayPipe(ReplayUsbLibrary& replay, std::uint32_t handle) : replay_(replay), handle_(handle) {}
  ReplayPipe(const ReplayPipe&) = delete;
  ReplayPipe& operator=(const ReplayPipe&) = delete;
  // Destroying the pipe is itself a call that has to come where the recording has its close.
  ~ReplayPipe() override { replay_.Serve({CallKind::kClose, handle_}); }

  bool Write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
    // The last member tells Compare which form the recording must hold: false here asks for the
    // bytes, true in WriteWithin for a hash.
    return Transfer({CallKind::kWrite, handle_, data, count, false}, moved);
  }
  bool WriteWithin(const std::uint8_t* data, std::uint32_t count, std::uint32_t /*timeoutMs*/,
                   std::uint32_t& moved) override {
    return Transfer({CallKind::kWrite, handle_, data, count, true}, moved);
  }
  bool Read(std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
    moved = 0;
    const RecordedCall* call = replay_.Serve({CallKind::kRead, handle_, nullptr, count, false});
    if (call == nullptr) return false;
    // Serve has matched count with the recorded length, and the parser keeps bytes within it. A
    // null data skips the copy but still reports the recorded count.
    const std::size_t n = std::min<std::size_t>(call->bytes.size(), count);
    if (data != nullptr) std::copy_n(call->bytes.begin(), n, data);
    moved = call->moved;
    lastError_ = call->lastError;
    return call->ok;
  }
  std::int32_t LastError() const override { return lastError_; }

 private:
  bool Transfer(const ReplayUsbLibrary::GotCall& got, std::uint32_t& moved) {
    moved = 0;
    // The pointer leads into recording_, whose calls no method here changes, so it stays good
    // after Serve has given up the lock.
    const RecordedCall* call = replay_.Serve(got);
    if (call == nullptr) return false;
    moved = call->moved;
    lastError_ = call->lastError;
    return call->ok;
  }

  ReplayUsbLibrary& replay_;
  std::uint32_t handle_;
  std::int32_t lastError_ = 0;
};

}  // namespace

ReplayUsbLibrary::ReplayUsbLibrary(UsbRecording recording, qj::Clock& clock)
    : recording_(std::move(recording)), clock_(clock) {}

ReplayUsbLibrary::~ReplayUsbLibrary() = default;

int ReplayUsbLibrary::UsbGetDeviceNum() {
  const RecordedCall* call = Serve({CallKind::kCount});
  return call != nullptr ? call->result : 0;
}

int ReplayUsbLibrary::UsbGetDeviceInfo(int index, qj::UsbInfoBuffer identification, qj::UsbInfoBuffer deviceName) {
  const std::string asked = std::to_string(index);
  const RecordedCall* call = Serve({CallKind::kInfo, static_cast<std::uint32_t>(index)}, asked);
  if (call == nullptr) return 0;
  // Each copy stops before the buffer's last element and writes no terminator, so what follows the
  // text is what the caller put there.
  std::copy_n(call->id.begin(), std::min(call->id.size(), identification.size() - 1), identification.begin());
  std::copy_n(call->device.begin(), std::min(call->device.size(), deviceName.size() - 1), deviceName.begin());
  return call->result;
}

std::unique_ptr<qj::PipeHandle> ReplayUsbLibrary::UsbOpenBulk3(const char* pipeName, const char* deviceName) {
  // Both names go into one string, parted by a newline, so that Compare can check them at once and
  // DescribeGot can split them again. Null counts as empty.
  const std::string text = std::string(pipeName != nullptr ? pipeName : "") + "\n" + (deviceName != nullptr ? deviceName : "");
  const RecordedCall* call = Serve({CallKind::kOpen}, text);
  if (call == nullptr || call->handle == 0) return nullptr;
  return std::make_unique<ReplayPipe>(*this, call->handle);
}

void ReplayUsbLibrary::LetGo(const char* deviceName) { Serve({CallKind::kLetGo}, deviceName != nullptr ? deviceName : ""); }

const RecordedCall* ReplayUsbLibrary::Serve(const GotCall& got, const std::string& text) {
  const RecordedCall* call = nullptr;
  {
    const std::lock_guard lock(mutex_);
    call = ServeLocked(got, text);
  }
  // The recorded duration passes on the clock after the lock is released, so other threads are not
  // held up by Consume.
  if (call != nullptr && call->ms != 0) clock_.Consume(call->ms);
  return call;
}

// Looks ahead without serving: gives the length of the next recorded read if it is on device and
// no write comes before it, and nothing otherwise. Neither next_ nor the device state changes.
std::optional<std::uint32_t> ReplayUsbLibrary::NextRead(const std::string& device) {
  const std::lock_guard lock(mutex_);
  if (!mismatch_.empty()) return std::nullopt;
  for (std::size_t i = next_; i < recording_.calls.size(); ++i) {
    const RecordedCall& call = recording_.calls[i];
    if (call.kind == CallKind::kWrite) return std::nullopt;
    if (call.kind != CallKind::kRead) continue;
    const auto recordedDevice = handleDevices_.find(call.handle);
    // A pipe opened after next_ is not yet known: its open comes first.
    std::string owner = recordedDevice != handleDevices_.end() ? recordedDevice->second : std::string();
    if (owner.empty()) {
      // Only the opens between next_ and the read can be missing from handleDevices_, because
      // Advance has entered the earlier ones.
      for (std::size_t j = next_; j < i; ++j) {
        if (recording_.calls[j].kind == CallKind::kOpen && recording_.calls[j].handle == call.handle) {
          owner = recording_.calls[j].device;
        }
      }
    }
    if (owner != device) return std::nullopt;
    return call.length;
  }
  return std::nullopt;
}

// Serves a caller that has only transfers to offer and names a device instead of a pipe. Unlike
// Serve, it does not let the recorded ms pass on the clock.
const RecordedCall* ReplayUsbLibrary::ServeTransfer(const std::string& device, CallKind kind,
                                                    const std::uint8_t* data, std::uint32_t length) {
  const std::lock_guard lock(mutex_);
  // Outcome then disregards recorded calls of other kinds left at the end.
  transfersOnly_ = true;
  if (!mismatch_.empty()) return nullptr;
  while (next_ < recording_.calls.size() && recording_.calls[next_].kind != CallKind::kRead &&
         recording_.calls[next_].kind != CallKind::kWrite) {
    // Skipped opens must still go through Advance, or the handle of the next transfer would have
    // no device.
    Advance(recording_.calls[next_]);
    ++next_;
  }
  GotCall got{kind, 0, data, length, false};
  if (next_ < recording_.calls.size()) {
    const RecordedCall& expected = recording_.calls[next_];
    const auto recordedDevice = handleDevices_.find(expected.handle);
    // The device is checked here because Compare sees only handles, and the one it gets is copied
    // from the recording just below.
    if (recordedDevice == handleDevices_.end() || recordedDevice->second != device) {
      Stop(&expected, "  expected: " + Describe(expected) + "\n  got:      " + DescribeGot(got, {}) +
                          " on the printer of device '" + device + "'\n");
      return nullptr;
    }
    got.handle = expected.handle;
    got.imageData = expected.hash.has_value();
  }
  return ServeLocked(got, {});
}

const RecordedCall* ReplayUsbLibrary::ServeLocked(const GotCall& got, const std::string& text) {
  if (!mismatch_.empty()) return nullptr;
  if (next_ >= recording_.calls.size()) {
    const std::string cut = recording_.cutInLine == 0 ? std::string()
                                                      : ", its last whole call (line " +
                                                            std::to_string(recording_.cutInLine) + " is cut short)";
    Stop(nullptr, "the recording ends after call " + std::to_string(recording_.calls.size()) + cut +
                      ", but the program makes another:\n  got:      " + DescribeGot(got, text) + "\n");
    return nullptr;
  }
  const RecordedCall& expected = recording_.calls[next_];
  if (const std::string why = Compare(expected, got, text); !why.empty()) {
    Stop(&expected, why);
    return nullptr;
  }
  Advance(expected);
  ++next_;
  return &expected;
}

std::string ReplayUsbLibrary::Compare(const RecordedCall& expected, const GotCall& got, const std::string& text) {
  const std::string both =
      "  expected: " + Describe(expected) + "\n  got:      " + DescribeGot(got, text) + "\n";
  if (expected.kind != got.kind) return both;
  switch (expected.kind) {
    case CallKind::kCount:
      return {};
    case CallKind::kInfo:
      return std::to_string(expected.index) == text ? std::string() : both;
    case CallKind::kOpen:
      return expected.pipe + "\n" + expected.device == text ? std::string() : both;
    case CallKind::kLetGo:
      return expected.device == text ? std::string() : both;
    case CallKind::kClose:
    case CallKind::kRead:
      if (expected.handle != got.handle) return both;
      if (expected.kind == CallKind::kRead && expected.length != got.length) return both;
      return {};
    case CallKind::kWrite:
      break;
  }
  if (expected.handle != got.handle) return both;
  // Null data gives an empty span whatever the length, so it is not read.
  const std::span<const std::uint8_t> sent(got.data, got.data != nullptr ? got.length : 0);
  if (expected.hash) {
    // Image data is recorded as a hash, so a difference can be placed only to the block, not to
    // the byte.
    if (!got.imageData || got.length != expected.length || qj::BlockHash(sent) != *expected.hash) {
      const DeviceState* device = DeviceOfHandle(expected.handle);
      // The question mark stands until a prepare or start command has named an image on this
      // device.
      const std::string label = device != nullptr && !device->image.empty() ? device->image : std::string("?");
      std::string why = both;
      const auto image = std::find_if(recording_.images.begin(), recording_.images.end(),
                                      [&](const qj::RecordedImageInfo& recorded) { return recorded.label == label; });
      why += "  the program sends another " + label + " than the recording's";
      if (image != recording_.images.end()) {
        why += " (version " + image->version + ", checksum " + image->checksum + ", " +
               std::to_string(image->size) + " bytes)";
      }
      why += ": block " + std::to_string(device != nullptr ? device->block + 1 : 0) + " of " + label +
             " differs\n";
      return why;
    }
    return {};
  }
  if (got.imageData || sent.size() != expected.bytes.size() || !std::equal(sent.begin(), sent.end(), expected.bytes.begin())) {
    std::string why = both;
    const std::string expectedCommand = CommandWords(expected.bytes);
    const std::string gotCommand = CommandWords(sent);
    // Two writes may differ in bytes yet read the same in words; then the hex view has to tell.
    if (!expectedCommand.empty() && expectedCommand != gotCommand) {
      why += "  the program sends another command: " + (gotCommand.empty() ? std::string("not a command") : gotCommand) +
             " instead of " + expectedCommand + "\n";
    }
    return why + HexView(expected.bytes, sent);
  }
  return {};
}

// A pipe by the name the diagnostics use ("PIPE01"), with the recording's
// number for it.
std::string ReplayUsbLibrary::PipeLabel(std::uint32_t handle) const {
  const auto it = handlePipes_.find(handle);
  if (it == handlePipes_.end() || it->second.empty()) return "handle " + std::to_string(handle);
  return it->second + " (handle " + std::to_string(handle) + ")";
}

std::string ReplayUsbLibrary::Describe(const RecordedCall& call) const {
  std::string text(CallName(call.kind));
  switch (call.kind) {
    case CallKind::kCount:
      return "device count";
    case CallKind::kInfo:
      return "device information of index " + std::to_string(call.index);
    case CallKind::kOpen:
      return "open of " + call.pipe + " of device '" + call.device + "'";
    case CallKind::kLetGo:
      return "let go of device '" + call.device + "'";
    case CallKind::kClose:
      return "close of " + PipeLabel(call.handle);
    case CallKind::kRead:
      return "read of " + std::to_string(call.length) + " bytes on " + PipeLabel(call.handle);
    case CallKind::kWrite:
      break;
  }
  text = "write of " + std::to_string(call.length) + " bytes on " + PipeLabel(call.handle);
  if (call.hash) return text + " (image data, hash " + *call.hash + ")";
  const std::string command = CommandWords(call.bytes);
  return text + (command.empty() ? std::string() : ": " + command);
}

std::string ReplayUsbLibrary::DescribeGot(const GotCall& got, const std::string& text) const {
  switch (got.kind) {
    case CallKind::kCount:
      return "device count";
    case CallKind::kInfo:
      return "device information of index " + text;
    case CallKind::kOpen: {
      const std::size_t split = text.find('\n');
      return "open of " + text.substr(0, split) + " of device '" + text.substr(split + 1) + "'";
    }
    case CallKind::kLetGo:
      return "let go of device '" + text + "'";
    case CallKind::kClose:
      return "close of " + PipeLabel(got.handle);
    case CallKind::kRead:
      return "read of " + std::to_string(got.length) + " bytes on " + PipeLabel(got.handle);
    case CallKind::kWrite:
      break;
  }
  const std::span<const std::uint8_t> sent(got.data, got.data != nullptr ? got.length : 0);
  std::string described = "write of " + std::to_string(got.length) + " bytes on " + PipeLabel(got.handle);
  if (got.imageData) return described + " (image data, hash " + qj::BlockHash(sent) + ")";
  const std::string command = CommandWords(sent);
  return described + (command.empty() ? std::string() : ": " + command);
}

void ReplayUsbLibrary::Stop(const RecordedCall* expected, const std::string& why) {
  std::string report;
  if (expected != nullptr) {
    report = "replay stopped at call " + std::to_string(expected->number) + " (line " +
             std::to_string(expected->line) + " of the recording, at " + std::to_string(expected->t) + " ms):\n";
    std::string device = expected->device;
    if (device.empty()) {
      const auto it = handleDevices_.find(expected->handle);
      if (it != handleDevices_.end()) device = it->second;
    }
    const auto state = devices_.find(device);
    if (state != devices_.end()) {
      report += "  printer " + std::to_string(state->second.number) + " (device '" + device + "'), phase: " +
                PhaseOf(*expected) + "\n";
    } else {
      report += "  phase: " + PhaseOf(*expected) + "\n";
    }
  } else {
    report = "replay stopped after the last recorded call:\n";
  }
  // The program's calls fail from here on as for a device that left the
  // bus: its advice about the cable and power is not meant for a replay.
  mismatch_ = report + why +
              "\n  every later call of the program failed as for a device gone: what it said of a device gone "
              "came from this stop, not from a cable or the power";
}

ReplayUsbLibrary::DeviceState* ReplayUsbLibrary::DeviceOfHandle(std::uint32_t handle) {
  const auto it = handleDevices_.find(handle);
  if (it == handleDevices_.end()) return nullptr;
  const auto state = devices_.find(it->second);
  return state == devices_.end() ? nullptr : &state->second;
}

// The image that the letter of a prepare or start command names, as the
// recording's first line labels it.
std::string ReplayUsbLibrary::ImageLabel(std::uint8_t letter) const {
  // The letter leads to the area, and the area's kind to the first recorded image of that kind,
  // whose label is given. An area without a recorded image gives its own label, and an unknown
  // letter is quoted: x gives "image 'x'".
  const int area = AreaIndexOfLetter(letter);
  if (area < 0) return "image '" + std::string(1, static_cast<char>(letter)) + "'";
  for (const qj::RecordedImageInfo& image : recording_.images) {
    if (image.kind == kAreas[static_cast<std::size_t>(area)].kind) return image.label;
  }
  return kAreas[static_cast<std::size_t>(area)].label;
}

// The phase of the run that a recorded call belongs to, read from the
// commands the printer has had so far.
std::string ReplayUsbLibrary::PhaseOf(const RecordedCall& call) {
  if (call.kind == CallKind::kCount || call.kind == CallKind::kInfo) {
    // devices_ gets its first entry at the first successful open, so a count or info call after
    // that means another search.
    return devices_.empty() ? "finding the printers" : "finding the printers again (re-enumeration)";
  }
  if (call.kind == CallKind::kOpen || call.kind == CallKind::kLetGo) return "opening the printer";
  DeviceState* device = DeviceOfHandle(call.handle);
  if (device == nullptr) return "unknown";
  if (call.kind != CallKind::kWrite) return device->phase;
  if (call.hash) return "transfer of " + device->image + ", block " + std::to_string(device->block + 1);
  if (call.bytes.size() != kFrameSize) return device->phase;
  Frame frame{};
  std::copy(call.bytes.begin(), call.bytes.end(), frame.begin());
  switch (DecodeCommand(frame)) {
    case Command::kWakeUp:
    case Command::kStatusRequest:
      // The same commands are worded by how often the write pipe has been opened: up to the first
      // time as the reading of serial and status, later as a wake-up.
      return device->writeOpens <= 1 ? "reading the serial and status" : "wake-up and status";
    case Command::kEnterLoaderMode:
      return "change to loader mode";
    case Command::kVersionRequest:
      return device->imagesStarted ? "version check after the transfer" : "version check before the transfer";
    case Command::kPrepareImage:
    case Command::kStartImage:
      return "transfer of " + ImageLabel(frame[3]);
    case Command::kResetLoaderMode:
      return "leaving loader mode";
    case Command::kUnknown:
      break;
  }
  return device->phase;
}

void ReplayUsbLibrary::Advance(const RecordedCall& call) {
  if (call.kind == CallKind::kOpen && call.handle != 0) {
    DeviceState& device = devices_[call.device];
    if (device.number == 0) device.number = static_cast<int>(devices_.size());
    if (call.pipe == qj::kWritePipeName) ++device.writeOpens;
    handleDevices_[call.handle] = call.device;
    handlePipes_[call.handle] = call.pipe;
    return;
  }
  if (call.kind != CallKind::kWrite) return;
  DeviceState* device = DeviceOfHandle(call.handle);
  if (device == nullptr) return;
  device->phase = PhaseOf(call);
  if (call.hash) {
    ++device->block;
    return;
  }
  if (call.bytes.size() != kFrameSize) return;
  Frame frame{};
  std::copy(call.bytes.begin(), call.bytes.end(), frame.begin());
  const Command command = DecodeCommand(frame);
  if (command == Command::kPrepareImage || command == Command::kStartImage) {
    device->imagesStarted = true;
    device->image = ImageLabel(frame[3]);
    device->block = 0;
  }
}

std::string ReplayUsbLibrary::Mismatch() const {
  const std::lock_guard lock(mutex_);
  return mismatch_;
}

std::string ReplayUsbLibrary::Outcome() const {
  const std::lock_guard lock(mutex_);
  if (!mismatch_.empty()) return mismatch_;
  std::size_t pending = next_;
  // A caller of ServeTransfer offers no opens, closes or device queries, so of what is left at the
  // end only a transfer counts as unfinished.
  while (transfersOnly_ && pending < recording_.calls.size() && recording_.calls[pending].kind != CallKind::kRead &&
         recording_.calls[pending].kind != CallKind::kWrite) {
    ++pending;
  }
  if (pending < recording_.calls.size()) {
    // Names the first call not served, which may come before the transfer found above.
    const RecordedCall& call = recording_.calls[next_];
    return "the program ended after call " + std::to_string(next_) + " of " +
           std::to_string(recording_.calls.size()) + "; the recording goes on at line " + std::to_string(call.line) +
           " with: " + Describe(call) + "\n";
  }
  return {};
}

std::size_t ReplayUsbLibrary::CallsServed() const {
  const std::lock_guard lock(mutex_);
  return next_;
}

}  // namespace qjemu
