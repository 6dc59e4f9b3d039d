#pragma once

#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/printer_config.h"
#include "emulator/printer_model.h"
#include "platform/clock.h"
#include "platform/usb_library.h"

namespace qjemu {

// A device on the bus that is not a printer of this model: the updater must
// skip it. It has no printer pipes.
struct OtherDevice {
  std::uint16_t vendorId = 0x046D;
  std::uint16_t productId = 0xC52B;
  std::string serial = "OTHER0001";
  // When not empty, the identification text reported instead of
  // USB\VID_xxxx&PID_xxxx\<serial>.
  std::string identification;
  // False: UsbGetDeviceInfo fails for this device.
  bool infoReadable = true;
};

// The USB library backed by emulated printers, for tests that run the
// updater in the same thread. Devices sit on ports 1-1, 1-2, ... in the order
// they were added and are named like the libusb backend names them
// ("usb:1-1"); a printer keeps its name across re-enumerations. Only devices
// on the bus now are counted and listed, in port order.
//
//   qj::VirtualClock clock;
//   qjemu::EmulatedUsbBus bus(clock);
//   qjemu::PrinterModel& first = bus.AddPrinter();
//   bus.AddOtherDevice();
//   // ... run the updater with `bus` as its UsbLibrary, then look at `first`.
//
// Adding and removing devices is for the test's thread; the threads of
// printers updated side by side may count, list and open at the same time
// (the slots' counters are kept under a lock); each printer locks itself.
class EmulatedUsbBus final : public qj::UsbLibrary {
 public:
  explicit EmulatedUsbBus(qj::Clock& clock) : clock_(clock) {}

  // A printer with the default configuration and the serial "QJ417-000n",
  // n being its port number.
  PrinterModel& AddPrinter();
  PrinterModel& AddPrinter(PrinterConfig config);
  // A printer made elsewhere (a ReplayedPrinter), named as its config says.
  PrinterModel& AddPrinter(std::shared_ptr<PrinterModel> printer);
  // Returns the device name.
  std::string AddOtherDevice(OtherDevice device = {});

  // Printers in the order they were added (not counting other devices).
  std::size_t PrinterCount() const;
  PrinterModel& Printer(std::size_t index);
  std::string PrinterName(std::size_t index) const;
  // The printer of a device name, or null.
  PrinterModel* Find(std::string_view deviceName);

  // Takes a device off the bus and puts it back (for a printer: power off
  // and on). False for an unknown name.
  bool Unplug(std::string_view deviceName);
  bool Replug(std::string_view deviceName);

  // A time on the bus: from `from` to before `until` on the bus's clock.
  struct OnBus {
    std::uint32_t from = 0;
    std::uint32_t until = UINT32_MAX;
  };
  // The printer is on the bus only during the given times, as a technician
  // plugs it in and pulls it out: outside them it is unplugged (powered
  // off), and each time it comes back it is powered on anew. Every look at
  // the bus (count, information, open) follows the times. False for an
  // unknown name or a device that is not a printer.
  bool PlugDuring(std::string_view deviceName, std::vector<OnBus> times);

  // Pipes of the device open now, and the UsbOpenBulk3 calls that named it.
  int OpenPipes(std::string_view deviceName) const;
  int OpenAttempts(std::string_view deviceName) const;

  // Printers with a kernel driver (Faults::kernelDriver): the bus, like the
  // libusb backend, detaches the driver at the first open of each
  // enumeration and holds the printer until it lets go of it (LetGo, or the
  // bus's end); the kernel binds the driver again at every enumeration.
  int DriverDetaches(std::string_view deviceName) const;
  bool KernelDriverBound(std::string_view deviceName);
  // Gives the printer back to its kernel driver, as the libusb backend does
  // with a printer that the run only reads.
  void LetGo(const char* deviceName) override;

  bool ServesPrintersSideBySide() const override { return true; }
  int UsbGetDeviceNum() override;
  int UsbGetDeviceInfo(int index, qj::UsbInfoBuffer identification, qj::UsbInfoBuffer deviceName) override;
  std::unique_ptr<qj::PipeHandle> UsbOpenBulk3(const char* pipeName, const char* deviceName) override;

 private:
  struct Slot {
    std::string name;
    std::string identification;
    std::shared_ptr<PrinterModel> printer;  // null for other devices
    bool plugged = true;                    // other devices only
    bool infoReadable = true;
    std::shared_ptr<std::atomic<int>> openPipes = std::make_shared<std::atomic<int>>(0);
    int openAttempts = 0;
    int writePipeOpens = 0;           // one per OpenPrinter; deny-open counts these
    std::uint32_t heldGeneration = 0;  // the enumeration whose driver the bus detached; 0: none
    int driverDetaches = 0;
    std::vector<OnBus> timetable;  // empty: plugged in and out by the test only
    bool onTimetable = true;       // where the timetable had it at the last look
  };
  // Plugs in and pulls out the printers that follow a timetable.
  void FollowTimetables();

  std::string NextPortPath() const;
  // A slot on the next port; its identification text is the given one or
  // USB\VID_xxxx&PID_xxxx\ and the serial (the port path without one).
  Slot NewSlot(const std::string& identification, std::uint16_t vendorId, std::uint16_t productId,
               const std::string& serial) const;
  bool Present(Slot& slot);
  Slot* FindSlot(std::string_view deviceName);
  const Slot* FindSlot(std::string_view deviceName) const;
  std::vector<Slot*> PresentSlots();

  qj::Clock& clock_;
  std::vector<Slot> slots_;
  mutable std::mutex lock_;  // the slots' counters and held generations
};

// "USB\VID_xxxx&PID_xxxx\" and the serial, the digits in upper case.
std::string IdentificationText(std::uint16_t vendorId, std::uint16_t productId, const std::string& serial);

}  // namespace qjemu
