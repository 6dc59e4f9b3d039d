#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/usb_library.h"

namespace qj {

// A USB library whose calls are recorded (--record=FILE) from StartRecording
// on: the program makes it before the single-instance guard and starts the
// recording only once the guard has passed, so that a copy that ends with 3
// never touches the file.
class RecordableUsb final : public UsbLibrary {
 public:
  explicit RecordableUsb(std::unique_ptr<UsbLibrary> usb) : inner_(std::move(usb)) {}

  // From now on the calls are written to path (printer/usb_call_recorder.h),
  // the first line naming this program's version and carried images. False,
  // with why, when path cannot be written (nothing recorded, the calls go on
  // unrecorded); a later failure to write is said once on standard error
  // and the run goes on unrecorded. Called before any call is made.
  bool StartRecording(Clock& clock, const std::string& path, Console& console, std::string& why);

  bool IsAvailable() const override { return inner_->IsAvailable(); }
  bool ServesPrintersSideBySide() const override { return inner_->ServesPrintersSideBySide(); }
  void LetGo(const char* deviceName) override { inner_->LetGo(deviceName); }
  int UsbGetDeviceNum() override { return inner_->UsbGetDeviceNum(); }
  int UsbGetDeviceInfo(int index, UsbInfoBuffer identification, UsbInfoBuffer deviceName) override {
    return inner_->UsbGetDeviceInfo(index, identification, deviceName);
  }
  std::unique_ptr<PipeHandle> UsbOpenBulk3(const char* pipeName, const char* deviceName) override {
    return inner_->UsbOpenBulk3(pipeName, deviceName);
  }

 private:
  std::unique_ptr<UsbLibrary> inner_;
};

}  // namespace qj
