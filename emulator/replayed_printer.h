#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "emulator/printer_model.h"
#include "emulator/usb_replay.h"

namespace qjemu {

// A printer of a transport that sees only transfers (qj417-emu's device
// nodes) which answers from a recording instead of its model: each write
// must be the next recorded transfer of its device, each read gets the
// recorded bytes (ReplayUsbLibrary::ServeTransfer). A recorded transfer that
// failed fails the same way: one that ran into its time limit stays pending
// until the program gives up on it, any other ends as the device leaving.
// After a recorded mode switch (the loader-mode commands) the printer leaves
// the bus for the re-enumeration time and comes back as a new generation,
// as the emulated printer does. Once the replay has stopped, every transfer
// fails at once.
class ReplayedPrinter final : public PrinterModel {
 public:
  // device: the recorded device name that this printer stands for; config:
  // its identifiers and identification text on the bus. With repliesPushed
  // the transport hands replies over unasked (the emulated DLL's read
  // pipes): a reply is pending when the next recorded transfer is a read of
  // this printer, and a read takes the recorded length.
  ReplayedPrinter(qj::Clock& clock, ReplayUsbLibrary& replay, std::string device, PrinterConfig config = {},
                  bool repliesPushed = false);

  bool Present() override;
  std::uint32_t Generation() override;
  IoResult Write(std::uint32_t generation, const std::uint8_t* data, std::uint32_t count,
                 std::uint32_t timeoutMs) override;
  IoResult Read(std::uint32_t generation, std::uint8_t* data, std::uint32_t count) override;
  bool ReplyPending() const override;

 private:
  IoResult Answer(const RecordedCall* call);
  bool PresentLocked();

  qj::Clock& clock_;
  ReplayUsbLibrary& replay_;
  std::string device_;
  bool repliesPushed_;
  std::mutex mutex_;
  std::uint32_t generation_ = 1;
  std::optional<std::uint32_t> awaySince_;
};

}  // namespace qjemu
