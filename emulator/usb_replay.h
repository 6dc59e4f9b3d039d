#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulator/usb_recording.h"
#include "platform/clock.h"
#include "platform/usb_library.h"

namespace qjemu {

// A USB library that serves a recording (emulator/usb_recording.h) to the
// program, call by call in the recorded order:
// - device count and information answer as recorded, so the recorded
//   re-enumerations (a printer leaving the bus for loader mode, coming back)
//   happen where they happened;
// - each open, read, write and close must be the recorded one: reads get the
//   recorded bytes and result, writes are checked against the recorded bytes
//   (image data against its block hash) and get the recorded result;
// - each call takes the time it took in the recording on the clock, so that
//   a virtual clock sees the run's stalls and time-outs where they were.
// The first call that differs stops the replay: from then on every call
// fails (no device, no pipe, failed transfers), and Mismatch() reports the
// call's number and line, the printer and phase it belongs to, what was
// expected and what came, with a hex view of the first differing bytes. Calls
// are served one at a time (the program updates printers one after the
// other over this library).
class ReplayUsbLibrary final : public qj::UsbLibrary {
 public:
  ReplayUsbLibrary(UsbRecording recording, qj::Clock& clock);
  ~ReplayUsbLibrary() override;

  int UsbGetDeviceNum() override;
  int UsbGetDeviceInfo(int index, qj::UsbInfoBuffer identification, qj::UsbInfoBuffer deviceName) override;
  std::unique_ptr<qj::PipeHandle> UsbOpenBulk3(const char* pipeName, const char* deviceName) override;
  void LetGo(const char* deviceName) override;

  // The report of the first call that differed; empty while none did.
  std::string Mismatch() const;
  // Empty when the program made every recorded call and no other; else the
  // mismatch, or which recorded call the program never made.
  std::string Outcome() const;
  std::size_t CallsServed() const;
  std::size_t CallCount() const { return recording_.calls.size(); }

  // For the pipes it hands out.
  struct GotCall {
    CallKind kind;
    std::uint32_t handle = 0;
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    bool imageData = false;
  };
  // The recorded call that answers got, or null when the replay has stopped
  // (got differs, or the recording has ended).
  const RecordedCall* Serve(const GotCall& got, const std::string& text = {});

  // For a transport that sees only the transfers, such as qj417-emu's
  // device nodes: the recorded calls up to the next read or write (count,
  // information, opens and closes, which the transport answers its own way)
  // pass as made, and that read or write must be this one, on a pipe of the
  // recorded device. Takes no time on the clock: the transport's time is
  // real. The calls after the last transfer count as made.
  // The length of the next recorded transfer when it is a read from the
  // device, for a transport that hands replies over unasked.
  std::optional<std::uint32_t> NextRead(const std::string& device);
  const RecordedCall* ServeTransfer(const std::string& device, CallKind kind, const std::uint8_t* data,
                                    std::uint32_t length);

 private:
  struct DeviceState {
    int number = 0;       // 1-based, in the order first opened
    int writeOpens = 0;
    bool imagesStarted = false;
    std::string phase = "finding the printers";
    std::string image;    // the label of the image being sent
    int block = 0;        // image data blocks since its start command
  };

  const RecordedCall* ServeLocked(const GotCall& got, const std::string& text);
  std::string Compare(const RecordedCall& expected, const GotCall& got, const std::string& text);
  std::string Describe(const RecordedCall& call) const;
  std::string DescribeGot(const GotCall& got, const std::string& text) const;
  std::string PipeLabel(std::uint32_t handle) const;
  void Stop(const RecordedCall* expected, const std::string& why);
  void Advance(const RecordedCall& call);
  std::string PhaseOf(const RecordedCall& call);
  DeviceState* DeviceOfHandle(std::uint32_t handle);
  std::string ImageLabel(std::uint8_t letter) const;

  UsbRecording recording_;
  qj::Clock& clock_;
  mutable std::mutex mutex_;
  std::size_t next_ = 0;
  bool transfersOnly_ = false;
  std::string mismatch_;
  std::map<std::string, DeviceState> devices_;
  std::map<std::uint32_t, std::string> handleDevices_;
  std::map<std::uint32_t, std::string> handlePipes_;  // the recorded pipe name of each handle
};

}  // namespace qjemu
