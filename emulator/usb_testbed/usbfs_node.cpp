/*
 * Plays the kernel's usbfs for one emulated device node: clients connect over a Unix socket, and
 * their ioctls are answered from a PrinterModel or from fixed descriptors. A thread per node runs
 * Serve, which polls the sockets, reads a request and passes it through Handle to Answer or Reap.
 * A submitted URB runs against the printer at once, but its result waits in the client's UrbLedger
 * until it is due, and a later reap delivers it with DeliverUrb. A reap with nothing to deliver
 * can be held and answered by ServeHeldReaps. The state is shared under lock_, which the thread
 * gives up while it polls, so Vanish and the getters can be called from other threads.
 */
#include "emulator/usb_testbed/usbfs_node.h"

#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

namespace qjemu {

namespace {

// The largest buffer a URB may carry here; the updater moves at most a few
// kilobytes at a time.
constexpr int kMaxUrbBytes = 1 << 20;
// A control URB's buffer starts with the 8-byte setup packet, and the data stage follows it.
constexpr std::size_t kSetupSize = 8;
constexpr int kListenBacklog = 16;

// REAP_AFTER_DISCONNECT promises clients that finished URBs can still be reaped from a device that
// has gone, which is why Reap and Discard leave gone_ to the ledger instead of refusing at once.
constexpr std::uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// A view of the value's own bytes, not a copy: what ReadMemory puts there lands in the value. T
// has to be a plain structure laid out as the client's ioctl argument is.
template <typename T>
std::span<std::uint8_t> BytesOf(T& value) {
  return {reinterpret_cast<std::uint8_t*>(&value), sizeof value};
}

template <typename T>
std::span<const std::uint8_t> BytesOf(const T& value) {
  return {reinterpret_cast<const std::uint8_t*>(&value), sizeof value};
}

// An ioctl's failure: errno in err, -1 as the result.
long Fail(int code, int& err) {
  err = code;
  return -1;
}

// Pointers inside a client's structures belong to the client's address space. They are kept as
// numbers and used through ReadMemory and WriteMemory, since dereferencing them here would touch
// this process's memory.
std::uint64_t AddressOf(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

}  // namespace

// What a URB needs between Submit and DeliverUrb, which removes the record when the URB is reaped.
struct UsbfsNode::UrbRecord {
  std::array<std::uint8_t, sizeof(usbdevfs_urb)> raw{};  // the URB as the client submitted it
  std::uint8_t endpoint = 0;
  std::uint64_t buffer = 0;   // the client's address of its buffer
  std::uint32_t length = 0;   // the buffer's
  std::uint64_t address = 0;  // the client's address of the URB
  std::vector<std::uint8_t> out;  // what the client's buffer held (OUT and control URBs)
  // 8 for an answered control URB, whose buffer begins with the setup packet; 0 for bulk.
  std::size_t replyOffset = 0;    // where the data stage starts in the buffer
  std::vector<std::uint8_t> reply;
};

// A reap whose ioctl has no answer yet. The client stays blocked in the call until ServeHeldReaps
// completes it, at tick `until` at the latest.
struct UsbfsNode::HeldReap {
  std::uint64_t target = 0;  // the client's pointer that receives the URB
  std::uint32_t until = 0;
};

// One connection, which stands for one open file of the node. The ledger and urbs share the same
// ids, and claimed mirrors this client's entries in claims_ so that Forget can release them.
struct UsbfsNode::ClientState {
  explicit ClientState(int fd) : conversation(fd) {}
  IoctlConversation conversation;
  bool counted = false;  // its first call has been counted as an open
  UrbLedger ledger;
  std::map<UrbId, UrbRecord> urbs;
  std::optional<HeldReap> held;
  std::set<unsigned> claimed;
};

// A socket that cannot be set up is reported through error_ instead of an exception, and the
// thread is started in either case, so the destructor can join it unconditionally.
UsbfsNode::UsbfsNode(std::string socketPath, TransportClock& clock, const UsbIdentity& identity,
                     PrinterModel* printer, std::uint32_t generation, std::function<void()> wake)
    : socketPath_(std::move(socketPath)),
      clock_(clock),
      identity_(identity),
      printer_(printer),
      generation_(generation),
      wake_(std::move(wake)) {
  // The kernel binds its driver when the device is enumerated.
  if (printer_ != nullptr) {
    const Faults faults = printer_->behaviour().faults;
    // boundDriver_ is the driver that returns after a release; driver_ is the one bound now and is
    // empty while detached.
    boundDriver_ = faults.kernelDriver;
    rebindDelayMs_ = faults.rebindDelayMs;
    driver_ = boundDriver_;
  }
  // Non-blocking, so that the read in Serve cannot stall the thread while it holds the lock.
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero has to fit too: with Linux's 108-byte sun_path the longest usable path
  // has 107 characters.
  if (socketPath_.size() >= sizeof address.sun_path) {
    error_ = "the socket path " + socketPath_ + " is too long";
  } else if (wakeFd_ < 0) {
    error_ = std::string("eventfd: ") + std::strerror(errno);
  } else {
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind fails on a path that already exists, so a socket file left under the same name is
    // removed first.
    unlink(socketPath_.c_str());
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, kListenBacklog) != 0) {
      error_ = "cannot listen on " + socketPath_ + ": " + std::strerror(errno);
      if (listenFd_ >= 0) close(listenFd_);
      listenFd_ = -1;
    }
  }
  thread_ = std::thread([this] { Serve(); });
  pthread_setname_np(thread_.native_handle(), "qj417-emu-node");
}

// The flag is set under the lock and the thread woken, since it may be in a poll without a
// timeout. The descriptors are closed after the join, when the thread can no longer be polling
// them.
UsbfsNode::~UsbfsNode() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ending_ = true;
  }
  Wake();
  thread_.join();
  for (const auto& [fd, state] : clients_) close(fd);
  clients_.clear();
  CloseListener();
  if (wakeFd_ >= 0) close(wakeFd_);
}

// Needs no lock. The eventfd keeps its count, so a wake that comes just before the thread enters
// poll still ends that poll.
void UsbfsNode::Wake() {
  const std::uint64_t one = 1;
  if (wakeFd_ >= 0 && write(wakeFd_, &one, sizeof one) < 0) {
    // Full only when the count is at its maximum: the thread is woken anyway.
  }
}

// Can be called again after the listener has gone. Removing the path as well as the descriptor
// leaves later opens no socket to connect to.
void UsbfsNode::CloseListener() {
  if (listenFd_ < 0) return;
  close(listenFd_);
  listenFd_ = -1;
  unlink(socketPath_.c_str());
}

void UsbfsNode::Accept() {
  const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  clients_[fd] = std::make_unique<ClientState>(fd);
}

// Holds lock_ for the whole round except inside poll, so the handlers below run with it held and
// must not take it again.
void UsbfsNode::Serve() {
  std::unique_lock<std::mutex> guard(lock_);
  std::vector<pollfd> fds;
  while (!ending_) {
    const std::uint32_t now = clock_.TickCount();
    ServeHeldReaps(now);
    int timeout = -1;
    // The signed difference stays right when the tick counter wraps: now 0xFFFFFFFB and a deadline
    // of 5 give 10 ms. A deadline already past gives a negative number, which becomes 0.
    if (const auto next = NextDeadline()) timeout = std::max(0, static_cast<std::int32_t>(*next - now));
    fds.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});  // -1 once gone: ignored by poll
    // Clients start at index 2, after the wake descriptor and the listener; the loop below relies
    // on that.
    for (const auto& [fd, state] : clients_) fds.push_back({fd, POLLIN, 0});
    guard.unlock();
    const int ready = poll(fds.data(), fds.size(), timeout);
    guard.lock();
    // A timeout comes back here to the top of the loop, where ServeHeldReaps does what has fallen
    // due.
    if (ready <= 0) continue;
    // Reading resets the eventfd's count; otherwise each later poll would return at once.
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      if (read(wakeFd_, &count, sizeof count) < 0) {
        // Nothing to take: another round looks at the state anyway.
      }
    }
    // Vanish may have closed the listener while the lock was free during poll, so listenFd_ is
    // looked at again.
    if ((fds[1].revents & POLLIN) != 0 && listenFd_ >= 0) Accept();
    for (std::size_t i = 2; i < fds.size() && !ending_; ++i) {
      // Hang-ups and errors are let through along with input, so that a closed connection reaches
      // ReadRequest and is forgotten.
      if (fds[i].revents == 0) continue;
      const auto it = clients_.find(fds[i].fd);
      if (it == clients_.end()) continue;
      ClientState& state = *it->second;
      const auto request = state.conversation.ReadRequest();
      if (request) Handle(state, *request);
      // Checked after Handle as well, because the connection can also break while the answer is
      // being sent.
      if (!request || state.conversation.broken()) Forget(fds[i].fd);
    }
  }
}

bool UsbfsNode::gone() const {
  std::lock_guard<std::mutex> guard(lock_);
  return gone_;
}

std::string UsbfsNode::kernelDriver() const {
  std::lock_guard<std::mutex> guard(lock_);
  return driver_;
}

// True while a rebind deadline is running, that is, from a release until ServeHeldReaps reaches
// the deadline or a detach or connect cancels it.
bool UsbfsNode::rebindPending() const {
  std::lock_guard<std::mutex> guard(lock_);
  return rebindAt_.has_value();
}

NodeCounters UsbfsNode::counters() const {
  std::lock_guard<std::mutex> guard(lock_);
  return counters_;
}

// Drops a connection together with its URBs in flight. The claims must leave claims_ before
// ScheduleRebind runs, as it does nothing while the interface is claimed.
void UsbfsNode::Forget(int fd) {
  const auto it = clients_.find(fd);
  if (it == clients_.end()) return;
  const bool released = !it->second->claimed.empty();
  for (unsigned interface : it->second->claimed) claims_.erase(interface);
  clients_.erase(it);
  close(fd);
  // Closing the node releases what the client had claimed.
  if (released) ScheduleRebind();
}

void UsbfsNode::Handle(ClientState& state, const Request& request) {
  if (request.kind != IoctlConversation::Kind::kIoctl) {
    // Reads and writes of the node are the file's own.
    state.conversation.Complete(IoctlConversation::kUnhandled, 0);
    return;
  }
  // An open is counted at the connection's first ioctl, so a client that only reads or writes the
  // node does not count.
  if (!std::exchange(state.counted, true)) ++counters_.opens;
  long result = -1;
  int err = 0;
  // Reap is the one request that may go without an answer here; the others are completed before
  // Handle returns.
  if (request.request == USBDEVFS_REAPURBNDELAY) {
    if (!Reap(state, request.arg, result, err)) return;  // held: answered later
  } else {
    result = Answer(state, request, err);
  }
  if (result >= 0) err = 0;
  state.conversation.Complete(result, err);
}

long UsbfsNode::Answer(ClientState& state, const Request& request, int& err) {
  IoctlConversation& client = state.conversation;
  // For the ioctls whose argument points to an unsigned in the client's memory. An unreadable
  // pointer gives no value, which the callers turn into EFAULT.
  const auto unsignedArg = [&]() -> std::optional<unsigned> {
    unsigned value = 0;
    if (!client.ReadMemory(request.arg, BytesOf(value))) return std::nullopt;
    return value;
  };
  switch (request.request) {
    case USBDEVFS_GET_CAPABILITIES:
      return Capabilities(state, request.arg, err);
    case USBDEVFS_CLAIMINTERFACE: {
      const auto interface = unsignedArg();
      return interface ? Claim(state, *interface, err) : Fail(EFAULT, err);
    }
    case USBDEVFS_DISCONNECT_CLAIM:
      return DisconnectClaim(state, request.arg, err);
    case USBDEVFS_RELEASEINTERFACE: {
      const auto interface = unsignedArg();
      return interface ? Release(state, *interface, err) : Fail(EFAULT, err);
    }
    case USBDEVFS_SUBMITURB:
      return Submit(state, request.arg, err);
    case USBDEVFS_DISCARDURB:
      return Discard(state, request.arg, err);
    case USBDEVFS_CONTROL:
      return SyncControl(state, request.arg, err);
    case USBDEVFS_CLEAR_HALT:
      return ClearHalt(state, request.arg, err);
    // Accepted without any effect on the printer model, the claims or the URBs in flight.
    case USBDEVFS_RESETEP:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_RESET:
      return gone_ ? Fail(ENODEV, err) : 0;
    case USBDEVFS_GETDRIVER:
      return GetDriver(state, request.arg, err);
    case USBDEVFS_IOCTL:
      return DriverIoctl(state, request.arg, err);
    default:
      return Fail(ENOTTY, err);
  }
}

// The endpoint is read just to reject a bad pointer; the halt is counted and the model is not
// told.
long UsbfsNode::ClearHalt(ClientState& state, std::uint64_t arg, int& err) {
  if (gone_) return Fail(ENODEV, err);
  unsigned endpoint = 0;
  if (!state.conversation.ReadMemory(arg, BytesOf(endpoint))) return Fail(EFAULT, err);
  ++counters_.clearHalts;
  return 0;
}

long UsbfsNode::Capabilities(ClientState& state, std::uint64_t arg, int& err) {
  if (!state.conversation.WriteMemory(arg, BytesOf(kCapabilities))) return Fail(EFAULT, err);
  return 0;
}

// A client may claim again what it already holds, and that counts as another claim. The
// connection's descriptor identifies the owner. claims_ and the client's own set have to change
// together, here as in Release.
long UsbfsNode::Claim(ClientState& state, unsigned interface, int& err) {
  if (gone_) return Fail(ENODEV, err);
  if (interface != kPrinterInterface) return Fail(ENOENT, err);
  const int client = state.conversation.fd();
  const auto it = claims_.find(interface);
  if (it != claims_.end() && it->second != client) return Fail(EBUSY, err);
  // A kernel driver holds the interface until a client detaches it.
  if (!driver_.empty()) return Fail(EBUSY, err);
  claims_[interface] = client;
  state.claimed.insert(interface);
  ++counters_.claims;
  return 0;
}

long UsbfsNode::Release(ClientState& state, unsigned interface, int& err) {
  if (gone_) return Fail(ENODEV, err);
  const auto it = claims_.find(interface);
  if (it == claims_.end() || it->second != state.conversation.fd()) return Fail(EINVAL, err);
  claims_.erase(it);
  state.claimed.erase(interface);
  ScheduleRebind();
  return 0;
}

// Detaches the driver and claims in one request, so no rebind can come between the two steps.
long UsbfsNode::DisconnectClaim(ClientState& state, std::uint64_t arg, int& err) {
  if (gone_) return Fail(ENODEV, err);
  usbdevfs_disconnect_claim request{};
  if (!state.conversation.ReadMemory(arg, BytesOf(request))) return Fail(EFAULT, err);
  // The client may have filled the whole array, and the comparison below needs a terminated
  // string.
  request.driver[sizeof request.driver - 1] = '\0';
  if (!driver_.empty()) {
    const bool named = driver_ == request.driver;
    // IF_DRIVER detaches just the named driver, EXCEPT_DRIVER any but the named one, and no flag
    // detaches whatever is bound. With usblp bound, EXCEPT_DRIVER and the name "usbfs" detach it;
    // IF_DRIVER with that name gives EBUSY. IF_DRIVER wins when both are set.
    const bool detach = (request.flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) != 0       ? named
                        : (request.flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) != 0 ? !named
                                                                                          : true;
    if (!detach) return Fail(EBUSY, err);
    // Another interface number leaves the driver alone, and Claim then refuses it with ENOENT.
    if (request.interface == kPrinterInterface) {
      driver_.clear();
      rebindAt_.reset();
      ++counters_.driverDetaches;
    }
  }
  return Claim(state, request.interface, err);
}

long UsbfsNode::GetDriver(ClientState& state, std::uint64_t arg, int& err) {
  if (gone_) return Fail(ENODEV, err);
  usbdevfs_getdriver request{};
  if (!state.conversation.ReadMemory(arg, BytesOf(request))) return Fail(EFAULT, err);
  if (request.interface != kPrinterInterface) return Fail(EINVAL, err);
  // A client's claim shows as the usbfs driver, as the kernel shows it.
  const std::string name = claims_.count(request.interface) != 0 ? std::string("usbfs") : driver_;
  if (name.empty()) return Fail(ENODATA, err);
  // Clearing the array and copying at most its size less one keeps the name terminated.
  std::memset(request.driver, 0, sizeof request.driver);
  std::memcpy(request.driver, name.data(), std::min(name.size(), sizeof request.driver - 1));
  if (!state.conversation.WriteMemory(arg, BytesOf(request))) return Fail(EFAULT, err);
  return 0;
}

// USBDEVFS_IOCTL wraps a second request meant for the interface's driver; its code selects the
// case below. A detach made here starts no rebind timer: that takes a release or a closed
// connection.
long UsbfsNode::DriverIoctl(ClientState& state, std::uint64_t arg, int& err) {
  if (gone_) return Fail(ENODEV, err);
  usbdevfs_ioctl request{};
  if (!state.conversation.ReadMemory(arg, BytesOf(request))) return Fail(EFAULT, err);
  if (request.ifno != kPrinterInterface) return Fail(EINVAL, err);
  switch (request.ioctl_code) {
    case USBDEVFS_DISCONNECT:
      if (driver_.empty()) return Fail(ENODATA, err);
      driver_.clear();
      rebindAt_.reset();
      ++counters_.driverDetaches;
      return 0;
    case USBDEVFS_CONNECT:
      // As the kernel's driver probe answers: 1 when a driver is bound now.
      if (claims_.count(kPrinterInterface) != 0) return Fail(EBUSY, err);
      // A driver that is already bound is not counted as a new attach, and neither is the timed
      // rebind in ServeHeldReaps.
      if (driver_.empty() && !boundDriver_.empty()) {
        driver_ = boundDriver_;
        ++counters_.driverAttaches;
      }
      rebindAt_.reset();
      return driver_.empty() ? 0 : 1;
    default:
      return Fail(ENOTTY, err);
  }
}

// Starts the driver's return after a release: with a delay of 200, a release at tick 5000 binds it
// at 5200. If a client claims the interface before then, the deadline still runs out but binds
// nothing, and the next release sets a new one. This keeps a bound driver and a claim from
// existing together.
void UsbfsNode::ScheduleRebind() {
  if (gone_ || boundDriver_.empty() || !driver_.empty() || claims_.count(kPrinterInterface) != 0) return;
  rebindAt_ = clock_.TickCount() + rebindDelayMs_;
}

// Checks the URB, runs it and files its result for a later reap. Failures of the request itself
// are returned here, while a transfer's own failure becomes the URB's status.
long UsbfsNode::Submit(ClientState& state, std::uint64_t arg, int& err) {
  if (gone_) return Fail(ENODEV, err);
  UrbRecord record;
  if (!state.conversation.ReadMemory(arg, record.raw)) return Fail(EFAULT, err);
  usbdevfs_urb urb{};
  std::memcpy(&urb, record.raw.data(), sizeof urb);
  if (urb.buffer_length < 0 || urb.buffer_length > kMaxUrbBytes) return Fail(EINVAL, err);
  record.endpoint = urb.endpoint;
  record.buffer = AddressOf(urb.buffer);
  record.length = static_cast<std::uint32_t>(urb.buffer_length);
  // Three kinds are taken: control on endpoint 0, bulk on the printer's two endpoints, and, for a
  // device without a printer model, interrupt on 0x81.
  const bool control = urb.type == USBDEVFS_URB_TYPE_CONTROL && urb.endpoint == 0;
  const bool bulk = urb.type == USBDEVFS_URB_TYPE_BULK && printer_ != nullptr &&
                    (urb.endpoint == kPrinterOutEndpoint || urb.endpoint == kPrinterInEndpoint);
  const bool waiting = urb.type == USBDEVFS_URB_TYPE_INTERRUPT && printer_ == nullptr && urb.endpoint == 0x81;
  if (!control && !bulk && !waiting) return Fail(ENOENT, err);
  // Only what the device reads is taken from the client: an IN buffer is
  // written, never read.
  if (urb.buffer_length > 0 && (control || urb.endpoint == kPrinterOutEndpoint)) {
    record.out.resize(static_cast<std::size_t>(urb.buffer_length));
    if (!state.conversation.ReadMemory(record.buffer, record.out)) return Fail(EFAULT, err);
  }
  const UrbId id = arg;
  // Has to come before the transfer below: running a duplicate would send its data to the printer
  // a second time.
  if (state.urbs.count(id) != 0) return Fail(EINVAL, err);  // still in flight
  record.address = arg;

  // Left empty, the result means the URB is still pending.
  std::optional<UrbResult> result;
  std::uint32_t delay = 0;
  if (control) {
    result = Control(record);
  } else if (bulk) {
    result = Transfer(urb.endpoint, record, delay);
  }
  // A foreign device's interrupt URB has nothing to report: it waits.
  if (!state.ledger.Submit(id, result, clock_.TickCount() + delay)) return Fail(EINVAL, err);
  state.urbs[id] = std::move(record);
  // The transfer may have made the printer leave the bus. The URB is filed first so that the
  // vanishing reaches it too.
  CheckPresence();
  return 0;
}

// A request the device does not support ends with -EPIPE, the status of a stalled endpoint, while
// the submit itself succeeds.
std::optional<UrbResult> UsbfsNode::Control(UrbRecord& record) {
  if (record.out.empty()) return UrbResult{-EPIPE, 0};
  const auto setup = ParseSetup(record.out);
  if (!setup) return UrbResult{-EPIPE, 0};
  const auto answer = AnswerControl(identity_, *setup);
  if (!answer) return UrbResult{-EPIPE, 0};
  record.replyOffset = kSetupSize;
  record.reply = *answer;
  // The reply is cut to the room after the setup packet: an 18-byte answer to a 17-byte buffer
  // becomes 9 bytes, and 9 is the length reported. The subtraction needs a buffer of at least 8
  // bytes.
  record.reply.resize(std::min(record.reply.size(), record.out.size() - kSetupSize));
  return UrbResult{0, static_cast<std::uint32_t>(record.reply.size())};
}

// Runs a bulk transfer on the printer at once; delay tells Submit how long to keep the result
// back.
std::optional<UrbResult> UsbfsNode::Transfer(std::uint8_t endpoint, UrbRecord& record, std::uint32_t& delay) {
  const std::uint32_t count = record.length;
  IoResult io;
  if (endpoint == kPrinterOutEndpoint) {
    // The host's timeout is its own: a held or stalled URB is ended by its
    // discard.
    io = printer_->Write(generation_, count > 0 ? record.out.data() : nullptr, count, kUnboundedMs);
  } else {
    // Sized to the full request so the model has room to write, then cut to the bytes it
    // delivered.
    record.reply.resize(count);
    io = printer_->Read(generation_, record.reply.data(), count);
    record.reply.resize(io.status == IoStatus::kOk ? io.moved : 0);
  }
  // Taken whatever the status, so that time owed for this transfer is not charged to the next one.
  const std::uint64_t owed = clock_.TakeOwed();
  switch (io.status) {
    case IoStatus::kOk:
      // With 250 owed at tick 1000 the URB can be reaped from 1250. The cap keeps the due time
      // within the half range that signed tick comparisons can order.
      delay = static_cast<std::uint32_t>(std::min<std::uint64_t>(owed, 0x7FFFFFFF));
      return UrbResult{0, io.moved};
    case IoStatus::kTimedOut:
      // The printer does not answer: the URB stays until the client gives up
      // on it, as a real stalled transfer does.
      return std::nullopt;
    case IoStatus::kNoDevice:
      return UrbResult{-ESHUTDOWN, io.moved};
  }
  return std::nullopt;
}

// The blocking form of Control: the data has a buffer of its own with no setup packet in front,
// and the ioctl's result is the byte count.
long UsbfsNode::SyncControl(ClientState& state, std::uint64_t arg, int& err) {
  if (gone_) return Fail(ENODEV, err);
  usbdevfs_ctrltransfer transfer{};
  if (!state.conversation.ReadMemory(arg, BytesOf(transfer))) return Fail(EFAULT, err);
  const SetupPacket setup{transfer.bRequestType, transfer.bRequest, transfer.wValue, transfer.wIndex,
                          transfer.wLength};
  const auto answer = AnswerControl(identity_, setup);
  if (!answer) return Fail(EPIPE, err);
  // Bit 0x80 marks a device-to-host request; without it there is nothing to copy back.
  if (answer->empty() || (setup.requestType & 0x80) == 0) return 0;
  const std::size_t n = std::min(answer->size(), static_cast<std::size_t>(transfer.wLength));
  if (!state.conversation.WriteMemory(AddressOf(transfer.data), std::span(answer->data(), n))) {
    return Fail(EFAULT, err);
  }
  return static_cast<long>(n);
}

// The record stays in state.urbs, so the client still has to reap the URB before it can submit the
// same address again.
long UsbfsNode::Discard(ClientState& state, std::uint64_t arg, int& err) {
  // DISCARDURB passes the URB's address itself.
  if (!state.ledger.Discard(arg, clock_.TickCount())) return Fail(EINVAL, err);
  ++counters_.discards;
  return 0;
}

// Returns false when the reap is held and must not be completed yet. The caller presets result to
// -1, so the failing cases set just err.
bool UsbfsNode::Reap(ClientState& state, std::uint64_t target, long& result, int& err) {
  if (target == 0) {
    err = EFAULT;
    return true;
  }
  const auto reap = state.ledger.NextReap(clock_.TickCount(), kReapHoldMs);
  switch (reap.kind) {
    case UrbLedger::ReapKind::kUrb:
      if (DeliverUrb(state, target, reap.id, reap.result)) {
        result = 0;
      } else {
        err = EFAULT;
      }
      return true;
    case UrbLedger::ReapKind::kHold:
      state.held = HeldReap{target, reap.holdUntil};
      return false;
    case UrbLedger::ReapKind::kAgain:
      err = EAGAIN;
      return true;
    case UrbLedger::ReapKind::kNoDevice:
      err = ENODEV;
      return true;
  }
  return true;
}

// Hands a finished URB to the client. False, when the record is missing or a write fails, becomes
// EFAULT in the callers.
bool UsbfsNode::DeliverUrb(ClientState& state, std::uint64_t target, UrbId id, const UrbResult& result) {
  auto it = state.urbs.find(id);
  if (it == state.urbs.end()) return false;
  // Taken out before the writes, so the address is free for a new submit even if one of them
  // fails.
  UrbRecord record = std::move(it->second);
  state.urbs.erase(it);
  if (result.status == -ESHUTDOWN) ++counters_.shutdownUrbs;
  const int status = result.status;
  const auto actualLength = static_cast<int>(result.actualLength);
  // Two fields are patched in the saved bytes; the others, such as the user context, go back as
  // the client set them.
  std::memcpy(record.raw.data() + offsetof(usbdevfs_urb, status), &status, sizeof status);
  std::memcpy(record.raw.data() + offsetof(usbdevfs_urb, actual_length), &actualLength, sizeof actualLength);
  IoctlConversation& client = state.conversation;
  const std::size_t room = record.length;
  if (!record.reply.empty() && record.replyOffset < room) {
    const std::size_t n = std::min(record.reply.size(), room - record.replyOffset);
    if (!client.WriteMemory(record.buffer + record.replyOffset, std::span(record.reply.data(), n))) {
      return false;
    }
  }
  // The URB's status and length, then the reap's pointer to it.
  const std::uint64_t address = record.address;
  // The pointer is written last, so the client does not receive a URB whose status is not yet in
  // place.
  return client.WriteMemory(address, record.raw) &&
         client.WriteMemory(target, std::span(reinterpret_cast<const std::uint8_t*>(&address), sizeof(void*)));
}

// A printer that left and came back is present under a new generation, and this node still belongs
// to the old one.
void UsbfsNode::CheckPresence() {
  if (gone_ || printer_ == nullptr) return;
  if (printer_->Present() && printer_->Generation() == generation_) return;
  VanishLocked();
}

// For callers on other threads. The wake gets the node's thread out of poll to answer the held
// reaps; CheckPresence runs on that thread and needs none.
void UsbfsNode::Vanish() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    VanishLocked();
  }
  Wake();
}

// Happens once, as gone_ is not set back. Connections stay open so that clients can reap what is
// left and learn of ENODEV.
void UsbfsNode::VanishLocked() {
  if (gone_) return;
  gone_ = true;
  const std::uint32_t now = clock_.TickCount();
  for (auto& [fd, state] : clients_) state->ledger.Vanish(now);
  claims_.clear();
  // The node takes no new opens: a later open finds no device.
  CloseListener();
  // Called with lock_ held: the callback must not call back into this node or take a lock that
  // others hold while calling it.
  wake_();
}

void UsbfsNode::ServeHeldReaps(std::uint32_t now) {
  if (rebindAt_ && TickReached(now, *rebindAt_)) {
    rebindAt_.reset();
    if (!gone_ && claims_.count(kPrinterInterface) == 0) driver_ = boundDriver_;
  }
  // Collected first, since Forget erases from clients_ and would invalidate the loop's iterator.
  std::vector<int> broken;
  for (auto& [fd, state] : clients_) {
    if (!state->held) continue;
    // A held reap is due when the device has gone, its hold has run out, or a URB has become
    // ready.
    const bool due = gone_ || TickReached(now, state->held->until) ||
                     (state->ledger.NextReadyAt() && TickReached(now, *state->ledger.NextReadyAt()));
    if (!due) continue;
    const HeldReap held = *state->held;
    state->held.reset();
    // Asked with no hold time: the reap has had its wait, so anything still undelivered is
    // answered with EAGAIN.
    const auto reap = state->ledger.NextReap(now, 0);
    long result = -1;
    int err = 0;
    switch (reap.kind) {
      case UrbLedger::ReapKind::kUrb:
        if (DeliverUrb(*state, held.target, reap.id, reap.result)) {
          result = 0;
        } else {
          err = EFAULT;
        }
        break;
      case UrbLedger::ReapKind::kHold:
      case UrbLedger::ReapKind::kAgain:
        err = EAGAIN;
        break;
      case UrbLedger::ReapKind::kNoDevice:
        err = ENODEV;
        break;
    }
    state->conversation.Complete(result, err);
    if (state->conversation.broken()) broken.push_back(fd);
  }
  for (const int fd : broken) Forget(fd);
}

// The earliest tick at which ServeHeldReaps has work, or nothing. A URB that becomes ready counts
// just for clients with a held reap, as there is otherwise no call to answer.
std::optional<std::uint32_t> UsbfsNode::NextDeadline() const {
  std::optional<std::uint32_t> next = rebindAt_;
  for (const auto& [fd, state] : clients_) {
    if (!state->held) continue;
    std::uint32_t at = state->held->until;
    // With a hold until 1050 and a URB ready at 1020, the thread wakes at 1020.
    if (const auto ready = state->ledger.NextReadyAt(); ready && static_cast<std::int32_t>(*ready - at) < 0) {
      at = *ready;
    }
    if (gone_) at = clock_.TickCount();
    if (!next || static_cast<std::int32_t>(at - *next) < 0) next = at;
  }
  return next;
}

}  // namespace qjemu
