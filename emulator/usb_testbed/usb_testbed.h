#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/printer_model.h"
#include "emulator/usb_testbed/transport_clock.h"
#include "emulator/usb_testbed/usb_descriptors.h"
#include "emulator/usb_testbed/usbfs_node.h"

namespace qjemu {

// A USB bus of emulated devices for programs that use the kernel's usbfs
// through libusb, unchanged: umockdev describes the devices in a private
// sysfs and /dev, and a program run under its preload library (with this
// process's UMOCKDEV_DIR) sees them as real devices. Each device sits on its
// own port of bus 1 ("1-1", "1-2", ... in the order added).
//
// A printer's device node is served by a UsbfsNode over its PrinterModel.
// When the printer leaves the bus (a mode switch, a disconnect) its node
// vanishes; when the model is present again it is enumerated anew: a new
// device number and node on the same port, as the kernel does.
//
//   TransportClock clock;
//   PrinterModel printer(clock);
//   UsbTestbed testbed(clock);          // goes before the printers do
//   testbed.AddDevice(identity, &printer);
//   testbed.Start();
//   ... run the program with LD_PRELOAD=libumockdev-preload.so.0 ...
//   testbed.Stop();
class UsbTestbed {
 public:
  // Creates the umockdev testbed, which sets UMOCKDEV_DIR in this process's
  // environment for the programs it starts. The clock is the printers'.
  explicit UsbTestbed(TransportClock& clock);
  UsbTestbed(const UsbTestbed&) = delete;
  UsbTestbed& operator=(const UsbTestbed&) = delete;
  ~UsbTestbed();

  // Adds a device on the next port; printer null for a device that is not a
  // printer of this model. The printer must be built on the testbed's clock
  // and outlive the testbed. False (and a message in error()) when umockdev
  // refuses the device.
  bool AddDevice(const UsbIdentity& identity, PrinterModel* printer);

  // Serving re-enumerations and held reaps runs on a thread of its own from
  // Start to Stop; the device nodes answer on umockdev's thread throughout.
  void Start();
  void Stop();

  struct PortReport {
    std::string portPath;            // "1-1"
    std::uint32_t enumerations = 0;  // nodes the device has had
    int deviceNumber = 0;            // of the latest node
    bool onBus = false;
    NodeCounters counters;           // summed over its nodes
    std::string kernelDriver;        // bound to the latest node now; empty: none
    bool rebindPending = false;      // the driver is about to bind again
  };
  std::vector<PortReport> Ports() const;

  const std::string& error() const;

  // The file that lists, one a line, the device nodes whose opens fail with
  // "permission denied" (printers with deny-open), kept up to date as
  // devices come and go. qj417-emu's open filter, preloaded into the
  // command, reads it.
  const std::string& deniedNodesFile() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The name of umockdev's preload library, as the dynamic loader finds it.
inline constexpr const char* kUmockdevPreload = "libumockdev-preload.so.0";

}  // namespace qjemu
