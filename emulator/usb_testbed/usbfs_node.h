#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emulator/printer_model.h"
#include "emulator/usb_testbed/ioctl_conversation.h"
#include "emulator/usb_testbed/transport_clock.h"
#include "emulator/usb_testbed/urb_ledger.h"
#include "emulator/usb_testbed/usb_descriptors.h"

namespace qjemu {

// What happened on a node, for the end-of-run report.
struct NodeCounters {
  std::uint32_t opens = 0;
  std::uint32_t claims = 0;
  std::uint32_t clearHalts = 0;
  std::uint32_t discards = 0;
  std::uint32_t shutdownUrbs = 0;  // URBs ended by the device leaving the bus
  std::uint32_t driverDetaches = 0;  // the kernel driver taken off the interface by a client
  std::uint32_t driverAttaches = 0;  // the kernel driver bound again at a client's request
};

// One device node /dev/bus/usb/BBB/DDD of one enumeration of a device: it
// answers the usbdevfs ioctls of the program under test. A printer's bulk
// OUT endpoint writes into the PrinterModel, its bulk IN endpoint reads the
// printer's replies; control transfers get the device's descriptors. URBs,
// claims and held reaps are kept per open file, as the kernel keeps them.
//
// The node listens on the socket through which umockdev's preload library
// passes the calls on the node's open files (an IoctlConversation each) and
// answers them on a thread of its own, under a lock of its own: so the
// printers of a bus answer side by side, each as fast as a bus of one, and
// no thread of the bus waits for another node's client. The same thread
// answers its held reaps when they are due. `wake` is called when the
// transport thread has something to do: the device gone from the bus.
class UsbfsNode {
 public:
  // Listens on socketPath (error() says why not) from construction on.
  UsbfsNode(std::string socketPath, TransportClock& clock, const UsbIdentity& identity, PrinterModel* printer,
            std::uint32_t generation, std::function<void()> wake);
  UsbfsNode(const UsbfsNode&) = delete;
  UsbfsNode& operator=(const UsbfsNode&) = delete;
  ~UsbfsNode();

  bool listening() const { return listenFd_ >= 0; }
  const std::string& error() const { return error_; }
  std::uint32_t generation() const { return generation_; }

  // Each of the following takes the node's lock.
  // The device left the bus: unfinished URBs end with -ESHUTDOWN, every
  // later call fails with ENODEV, and the node takes no new opens.
  void Vanish();
  bool gone() const;
  // The kernel driver bound to the printer's interface now; empty for none.
  std::string kernelDriver() const;
  bool rebindPending() const;
  NodeCounters counters() const;

  // How long a reap may wait for a URB in flight.
  static constexpr std::uint32_t kReapHoldMs = 4;

 private:
  struct UrbRecord;
  struct HeldReap;
  struct ClientState;
  using Request = IoctlConversation::Request;

  // The node's thread: takes new opens, answers calls and held reaps.
  void Serve();
  void Wake();
  void Accept();
  void CloseListener();

  // Lock held for the rest.
  // Answers one call of a client, or holds a reap to answer it later.
  void Handle(ClientState& state, const Request& request);
  void Forget(int fd);
  void VanishLocked();
  // Answers the held reaps that are due at now, and binds the kernel driver
  // again once its rebind delay has passed.
  void ServeHeldReaps(std::uint32_t now);
  // When the next held reap or rebind is due.
  std::optional<std::uint32_t> NextDeadline() const;

  // Each returns the ioctl result; errno in err.
  long Answer(ClientState& state, const Request& request, int& err);
  long Capabilities(ClientState& state, std::uint64_t arg, int& err);
  long Claim(ClientState& state, unsigned interface, int& err);
  long DisconnectClaim(ClientState& state, std::uint64_t arg, int& err);
  long GetDriver(ClientState& state, std::uint64_t arg, int& err);
  long DriverIoctl(ClientState& state, std::uint64_t arg, int& err);
  // The interface is free again: the kernel driver binds after its delay.
  void ScheduleRebind();
  long Release(ClientState& state, unsigned interface, int& err);
  long Submit(ClientState& state, std::uint64_t arg, int& err);
  long SyncControl(ClientState& state, std::uint64_t arg, int& err);
  long Discard(ClientState& state, std::uint64_t arg, int& err);
  long ClearHalt(ClientState& state, std::uint64_t arg, int& err);
  // Answers the reap now or holds it; returns false when it was held.
  bool Reap(ClientState& state, std::uint64_t target, long& result, int& err);
  // Writes a finished URB's status, length and data back into the client's
  // memory and points the reap's target at it.
  bool DeliverUrb(ClientState& state, std::uint64_t target, UrbId id, const UrbResult& result);

  // The transfer of a bulk URB with the printer; nullopt leaves it open-ended.
  std::optional<UrbResult> Transfer(std::uint8_t endpoint, UrbRecord& record, std::uint32_t& delay);
  std::optional<UrbResult> Control(UrbRecord& record);
  void CheckPresence();

  mutable std::mutex lock_;
  std::string socketPath_;
  std::string error_;
  int listenFd_ = -1;
  int wakeFd_ = -1;  // an eventfd: Vanish and the end wake the node's thread
  bool ending_ = false;
  TransportClock& clock_;
  UsbIdentity identity_;
  PrinterModel* printer_;
  std::uint32_t generation_;
  std::function<void()> wake_;
  bool gone_ = false;
  std::map<unsigned, int> claims_;  // interface -> the client's file
  std::string boundDriver_;  // the driver the printer's interface gets from the kernel; empty: none
  std::uint32_t rebindDelayMs_ = 0;
  std::string driver_;       // bound now
  std::optional<std::uint32_t> rebindAt_;
  std::map<int, std::unique_ptr<ClientState>> clients_;  // by the socket of the open file
  NodeCounters counters_;
  std::thread thread_;  // last: starts once the rest is built
};

}  // namespace qjemu
