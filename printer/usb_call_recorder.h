#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/clock.h"
#include "platform/usb_library.h"
#include "platform/usb_recording_format.h"

namespace qj {

// The first line of a recording: the format's version, the program's, the
// carried images and the clock's tick at the start.
std::string UsbRecordingHeaderLine(std::string_view programVersion, const std::vector<RecordedImageInfo>& images,
                                   std::uint32_t startTick);

// A USB library that passes every call to its target and writes one JSON
// line per call: device count and information, the open and close of each
// pipe, and each read and write with its length, timeout, bytes, result,
// count moved and LastError, at the run's clock time (milliseconds since the
// start) and with the time it took. Commands and reports are kept whole; image
// data (writes with a bound of their own, WriteWithin) as its length and
// BlockHash. Nothing the target answers is changed.
//
// writeLine takes one whole line with its end and hands it on at once (a
// file written per line), so that an interrupted run keeps what it did; when
// it fails, the recording stops there, after its last whole line, and
// problem hears of it once.
class UsbCallRecorder final : public UsbLibrary {
 public:
  UsbCallRecorder(std::unique_ptr<UsbLibrary> target, Clock& clock, std::string headerLine,
                  std::function<bool(std::string_view line)> writeLine,
                  std::function<void(const std::string&)> problem = nullptr);
  ~UsbCallRecorder() override;

  bool IsAvailable() const override { return target_->IsAvailable(); }
  bool ServesPrintersSideBySide() const override { return target_->ServesPrintersSideBySide(); }
  void LetGo(const char* deviceName) override;
  int UsbGetDeviceNum() override;
  int UsbGetDeviceInfo(int index, UsbInfoBuffer identification, UsbInfoBuffer deviceName) override;
  std::unique_ptr<PipeHandle> UsbOpenBulk3(const char* pipeName, const char* deviceName) override;

  // Writes one call's line, begun at startTick; the pipes call it too.
  void Note(nlohmann::ordered_json line, std::uint32_t startTick);
  std::uint32_t Now() { return clock_.TickCount(); }
  std::uint32_t NewHandle();

 private:
  std::unique_ptr<UsbLibrary> target_;
  Clock& clock_;
  std::uint32_t startTick_;
  std::function<bool(std::string_view)> writeLine_;
  std::function<void(const std::string&)> problem_;
  std::mutex mutex_;
  std::uint64_t nextCall_ = 1;
  std::uint32_t nextHandle_ = 1;
  bool failed_ = false;
};

// Opens path for a recording (created, or emptied when it is a regular file
// with a single name; never through a link, never a FIFO or a device, the
// open never waiting) and returns the line writer for UsbCallRecorder, which
// writes each line in one write and leaves no part of a line it could not
// write whole (platform/output_file.h); null with why when the file cannot
// be opened.
std::function<bool(std::string_view line)> OpenRecordingFile(const std::string& path, std::string& why);

}  // namespace qj
