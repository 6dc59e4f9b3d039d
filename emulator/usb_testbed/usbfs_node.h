#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/printer_model.h"
#include "emulator/usb_testbed/transport_clock.h"
#include "emulator/usb_testbed/urb_ledger.h"
#include "emulator/usb_testbed/usb_descriptors.h"

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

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
// umockdev reads every client's requests on its one worker thread, and its
// handler would answer them there too: then each answer's reads of the
// client's memory (a round trip to the client process each) would hold up
// every other node's clients. So the handler only queues the request, and
// each node answers its clients on a thread of its own, under a lock of its
// own; the worker thread writes the answers back without waiting. A node's
// thread also answers its held reaps when they are due, so no other thread
// lies between a URB's completion and its reap. `wake` is called when the
// transport thread has something to do: the device gone from the bus.
class UsbfsNode {
 public:
  UsbfsNode(TransportClock& clock, const UsbIdentity& identity, PrinterModel* printer,
            std::uint32_t generation, std::function<void()> wake);
  UsbfsNode(const UsbfsNode&) = delete;
  UsbfsNode& operator=(const UsbfsNode&) = delete;
  ~UsbfsNode();

  // The object to attach to the node with umockdev_testbed_attach_ioctl.
  UMockdevIoctlBase* handler() const { return handler_; }
  std::uint32_t generation() const { return generation_; }

  // Each of the following takes the node's lock.
  // The device left the bus: unfinished URBs end with -ESHUTDOWN, every
  // later call fails with ENODEV.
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

  // A request of a client, or its close, in the order umockdev saw them.
  struct Event {
    UMockdevIoctlClient* client = nullptr;  // holds a reference
    bool vanished = false;
  };

  static int OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
  static void OnClientVanished(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
  void Queue(UMockdevIoctlClient* client, bool vanished);
  // The node's thread: answers the queued requests and the held reaps.
  void Serve();

  // Lock held for the rest.
  void VanishLocked();
  // Answers the held reaps that are due at now, and binds the kernel driver
  // again once its rebind delay has passed.
  void ServeHeldReaps(std::uint32_t now);
  // When the next held reap or rebind is due.
  std::optional<std::uint32_t> NextDeadline() const;

  // Answers one ioctl of a client, or holds a reap to answer it later.
  void Handle(UMockdevIoctlClient* client);
  ClientState& StateOf(UMockdevIoctlClient* client);
  void Forget(UMockdevIoctlClient* client);

  // Each returns the ioctl result; errno in err.
  long Answer(ClientState& state, UMockdevIoctlClient* client, unsigned long request, int& err);
  long Capabilities(UMockdevIoctlClient* client, int& err);
  long Claim(ClientState& state, UMockdevIoctlClient* client, unsigned interface, int& err);
  long DisconnectClaim(ClientState& state, UMockdevIoctlClient* client, int& err);
  long GetDriver(UMockdevIoctlClient* client, int& err);
  long DriverIoctl(UMockdevIoctlClient* client, int& err);
  // The interface is free again: the kernel driver binds after its delay.
  void ScheduleRebind();
  long Release(ClientState& state, UMockdevIoctlClient* client, unsigned interface, int& err);
  long Submit(ClientState& state, UMockdevIoctlClient* client, int& err);
  long SyncControl(UMockdevIoctlClient* client, int& err);
  long Discard(ClientState& state, UMockdevIoctlClient* client, int& err);
  long ClearHalt(UMockdevIoctlClient* client, int& err);
  // Answers the reap now or holds it; returns false when it was held.
  bool Reap(ClientState& state, UMockdevIoctlClient* client, UMockdevIoctlData* target, long& result,
            int& err);
  // Writes a finished URB's status, length and data back into the client's
  // memory and points the reap's target at it.
  void DeliverUrb(ClientState& state, UMockdevIoctlData* target, UrbId id, const UrbResult& result);

  // The transfer of a bulk URB with the printer; nullopt leaves it open-ended.
  std::optional<UrbResult> Transfer(std::uint8_t endpoint, UrbRecord& record, std::uint32_t& delay);
  std::optional<UrbResult> Control(UrbRecord& record);
  void CheckPresence();

  mutable std::mutex lock_;
  std::condition_variable changed_;  // an event queued, the device gone, the node ending
  std::deque<Event> events_;
  bool ending_ = false;
  TransportClock& clock_;
  UsbIdentity identity_;
  PrinterModel* printer_;
  std::uint32_t generation_;
  std::function<void()> wake_;
  UMockdevIoctlBase* handler_ = nullptr;
  bool gone_ = false;
  std::map<unsigned, UMockdevIoctlClient*> claims_;
  std::string boundDriver_;  // the driver the printer's interface gets from the kernel; empty: none
  std::uint32_t rebindDelayMs_ = 0;
  std::string driver_;       // bound now
  std::optional<std::uint32_t> rebindAt_;
  std::map<UMockdevIoctlClient*, std::unique_ptr<ClientState>> clients_;
  NodeCounters counters_;
  std::thread thread_;  // last: starts once the rest is built
};

}  // namespace qjemu
