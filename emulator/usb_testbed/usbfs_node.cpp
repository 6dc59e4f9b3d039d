#include "emulator/usb_testbed/usbfs_node.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

namespace qjemu {

namespace {

// The largest buffer a URB may carry here; the updater moves at most a few
// kilobytes at a time.
constexpr int kMaxUrbBytes = 1 << 20;
constexpr std::size_t kSetupSize = 8;

constexpr std::uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// Owns one reference to a GObject.
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* object) : object_(object) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      Reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~Ref() { Reset(); }
  static Ref Take(T* object) {
    if (object != nullptr) g_object_ref(object);
    return Ref(object);
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void Reset() {
    if (object_ != nullptr) g_object_unref(object_);
    object_ = nullptr;
  }

 private:
  T* object_ = nullptr;
};

// The client memory an ioctl argument points to, len bytes of it; null when
// it cannot be read.
Ref<UMockdevIoctlData> ResolveArg(UMockdevIoctlClient* client, std::size_t len) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  GError* error = nullptr;
  UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, len, &error);
  if (error != nullptr) g_error_free(error);
  if (data != nullptr && static_cast<std::size_t>(data->data_len) < len) {
    g_object_unref(data);
    return {};
  }
  return Ref<UMockdevIoctlData>(data);
}

// The value of the ioctl argument itself (DISCARDURB passes the URB's
// address there).
std::uint64_t ArgValue(UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  std::uint64_t value = 0;
  if (arg != nullptr && arg->data_len >= static_cast<int>(sizeof(void*))) {
    std::memcpy(&value, arg->data, sizeof(void*));
  }
  return value;
}

template <typename T>
T ReadStruct(const UMockdevIoctlData* data) {
  T value{};
  std::memcpy(&value, data->data, sizeof(T));
  return value;
}

// The unsigned int an ioctl argument points to (an interface or endpoint).
std::optional<unsigned> UnsignedArg(UMockdevIoctlClient* client) {
  const auto data = ResolveArg(client, sizeof(unsigned));
  if (!data) return std::nullopt;
  return ReadStruct<unsigned>(data.get());
}

// An ioctl's failure: errno in err, -1 as the result.
long Fail(int code, int& err) {
  err = code;
  return -1;
}

}  // namespace

struct UsbfsNode::UrbRecord {
  Ref<UMockdevIoctlData> urb;
  Ref<UMockdevIoctlData> buffer;  // null for a URB without data
  std::uint8_t type = 0;
  std::uint8_t endpoint = 0;
  std::size_t replyOffset = 0;  // where the data stage starts in the buffer
  std::vector<std::uint8_t> reply;
};

struct UsbfsNode::HeldReap {
  Ref<UMockdevIoctlClient> client;
  Ref<UMockdevIoctlData> target;  // the client's pointer that receives the URB
  std::uint32_t until = 0;
};

struct UsbfsNode::ClientState {
  UrbLedger ledger;
  std::map<UrbId, UrbRecord> urbs;
  std::optional<HeldReap> held;
  std::set<unsigned> claimed;
};

UsbfsNode::UsbfsNode(TransportClock& clock, const UsbIdentity& identity, PrinterModel* printer,
                     std::uint32_t generation, std::function<void()> wake)
    : clock_(clock),
      identity_(identity),
      printer_(printer),
      generation_(generation),
      wake_(std::move(wake)),
      handler_(umockdev_ioctl_base_new()) {
  // The kernel binds its driver when the device is enumerated.
  if (printer_ != nullptr) {
    const Faults faults = printer_->behaviour().faults;
    boundDriver_ = faults.kernelDriver;
    rebindDelayMs_ = faults.rebindDelayMs;
    driver_ = boundDriver_;
  }
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbfsNode::OnIoctl), this);
  g_signal_connect(handler_, "client-vanished", G_CALLBACK(&UsbfsNode::OnClientVanished), this);
  thread_ = std::thread([this] { Serve(); });
}

UsbfsNode::~UsbfsNode() {
  g_signal_handlers_disconnect_by_data(handler_, this);
  {
    std::lock_guard<std::mutex> guard(lock_);
    ending_ = true;
  }
  changed_.notify_one();
  thread_.join();
  for (const Event& event : events_) g_object_unref(event.client);
  events_.clear();
  clients_.clear();
  g_object_unref(handler_);
}

int UsbfsNode::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  static_cast<UsbfsNode*>(self)->Queue(client, false);
  return TRUE;
}

void UsbfsNode::OnClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  static_cast<UsbfsNode*>(self)->Queue(client, true);
}

void UsbfsNode::Queue(UMockdevIoctlClient* client, bool vanished) {
  g_object_ref(client);
  {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(Event{client, vanished});
  }
  changed_.notify_one();
}

void UsbfsNode::Serve() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!ending_) {
    if (!events_.empty()) {
      const Event event = events_.front();
      events_.pop_front();
      if (event.vanished) {
        Forget(event.client);
      } else {
        Handle(event.client);
      }
      g_object_unref(event.client);
    }
    const std::uint32_t now = clock_.TickCount();
    ServeHeldReaps(now);
    if (!events_.empty() || ending_) continue;
    const auto next = NextDeadline();
    if (!next) {
      changed_.wait(guard);
    } else if (const auto wait = static_cast<std::int32_t>(*next - now); wait > 0) {
      changed_.wait_for(guard, std::chrono::milliseconds(wait));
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

bool UsbfsNode::rebindPending() const {
  std::lock_guard<std::mutex> guard(lock_);
  return rebindAt_.has_value();
}

NodeCounters UsbfsNode::counters() const {
  std::lock_guard<std::mutex> guard(lock_);
  return counters_;
}

UsbfsNode::ClientState& UsbfsNode::StateOf(UMockdevIoctlClient* client) {
  auto& state = clients_[client];
  if (!state) {
    state = std::make_unique<ClientState>();
    ++counters_.opens;
  }
  return *state;
}

void UsbfsNode::Forget(UMockdevIoctlClient* client) {
  const auto it = clients_.find(client);
  if (it == clients_.end()) return;
  const bool released = !it->second->claimed.empty();
  for (unsigned interface : it->second->claimed) claims_.erase(interface);
  clients_.erase(it);
  // Closing the node releases what the client had claimed.
  if (released) ScheduleRebind();
}

void UsbfsNode::Handle(UMockdevIoctlClient* client) {
  ClientState& state = StateOf(client);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  long result = -1;
  int err = 0;
  if (request == USBDEVFS_REAPURBNDELAY) {
    const auto target = ResolveArg(client, sizeof(void*));
    if (!target) {
      err = EFAULT;
    } else if (!Reap(state, client, target.get(), result, err)) {
      return;  // held: answered later
    }
  } else {
    result = Answer(state, client, request, err);
  }
  if (result >= 0) err = 0;
  umockdev_ioctl_client_complete(client, result, err);
}

long UsbfsNode::Answer(ClientState& state, UMockdevIoctlClient* client, unsigned long request, int& err) {
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES:
      return Capabilities(client, err);
    case USBDEVFS_CLAIMINTERFACE: {
      const auto interface = UnsignedArg(client);
      return interface ? Claim(state, client, *interface, err) : Fail(EFAULT, err);
    }
    case USBDEVFS_DISCONNECT_CLAIM:
      return DisconnectClaim(state, client, err);
    case USBDEVFS_RELEASEINTERFACE: {
      const auto interface = UnsignedArg(client);
      return interface ? Release(state, client, *interface, err) : Fail(EFAULT, err);
    }
    case USBDEVFS_SUBMITURB:
      return Submit(state, client, err);
    case USBDEVFS_DISCARDURB:
      return Discard(state, client, err);
    case USBDEVFS_CONTROL:
      return SyncControl(client, err);
    case USBDEVFS_CLEAR_HALT:
      return ClearHalt(client, err);
    case USBDEVFS_RESETEP:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_RESET:
      return gone_ ? Fail(ENODEV, err) : 0;
    case USBDEVFS_GETDRIVER:
      return GetDriver(client, err);
    case USBDEVFS_IOCTL:
      return DriverIoctl(client, err);
    default:
      return Fail(ENOTTY, err);
  }
}

long UsbfsNode::ClearHalt(UMockdevIoctlClient* client, int& err) {
  if (gone_) return Fail(ENODEV, err);
  if (!UnsignedArg(client)) return Fail(EFAULT, err);
  ++counters_.clearHalts;
  return 0;
}

long UsbfsNode::Capabilities(UMockdevIoctlClient* client, int& err) {
  const auto data = ResolveArg(client, sizeof(std::uint32_t));
  if (!data) return Fail(EFAULT, err);
  std::memcpy(data.get()->data, &kCapabilities, sizeof kCapabilities);
  return 0;
}

long UsbfsNode::Claim(ClientState& state, UMockdevIoctlClient* client, unsigned interface, int& err) {
  if (gone_) return Fail(ENODEV, err);
  if (interface != kPrinterInterface) return Fail(ENOENT, err);
  const auto it = claims_.find(interface);
  if (it != claims_.end() && it->second != client) return Fail(EBUSY, err);
  // A kernel driver holds the interface until a client detaches it.
  if (!driver_.empty()) return Fail(EBUSY, err);
  claims_[interface] = client;
  state.claimed.insert(interface);
  ++counters_.claims;
  return 0;
}

long UsbfsNode::Release(ClientState& state, UMockdevIoctlClient* client, unsigned interface, int& err) {
  if (gone_) return Fail(ENODEV, err);
  const auto it = claims_.find(interface);
  if (it == claims_.end() || it->second != client) return Fail(EINVAL, err);
  claims_.erase(it);
  state.claimed.erase(interface);
  ScheduleRebind();
  return 0;
}

long UsbfsNode::DisconnectClaim(ClientState& state, UMockdevIoctlClient* client, int& err) {
  if (gone_) return Fail(ENODEV, err);
  const auto data = ResolveArg(client, sizeof(usbdevfs_disconnect_claim));
  if (!data) return Fail(EFAULT, err);
  auto request = ReadStruct<usbdevfs_disconnect_claim>(data.get());
  request.driver[sizeof request.driver - 1] = '\0';
  if (!driver_.empty()) {
    const bool named = driver_ == request.driver;
    const bool detach = (request.flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) != 0       ? named
                        : (request.flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) != 0 ? !named
                                                                                          : true;
    if (!detach) return Fail(EBUSY, err);
    if (request.interface == kPrinterInterface) {
      driver_.clear();
      rebindAt_.reset();
      ++counters_.driverDetaches;
    }
  }
  return Claim(state, client, request.interface, err);
}

long UsbfsNode::GetDriver(UMockdevIoctlClient* client, int& err) {
  if (gone_) return Fail(ENODEV, err);
  const auto data = ResolveArg(client, sizeof(usbdevfs_getdriver));
  if (!data) return Fail(EFAULT, err);
  auto request = ReadStruct<usbdevfs_getdriver>(data.get());
  if (request.interface != kPrinterInterface) return Fail(EINVAL, err);
  // A client's claim shows as the usbfs driver, as the kernel shows it.
  const std::string name = claims_.count(request.interface) != 0 ? std::string("usbfs") : driver_;
  if (name.empty()) return Fail(ENODATA, err);
  std::memset(request.driver, 0, sizeof request.driver);
  std::memcpy(request.driver, name.data(), std::min(name.size(), sizeof request.driver - 1));
  std::memcpy(data.get()->data, &request, sizeof request);
  return 0;
}

long UsbfsNode::DriverIoctl(UMockdevIoctlClient* client, int& err) {
  if (gone_) return Fail(ENODEV, err);
  const auto data = ResolveArg(client, sizeof(usbdevfs_ioctl));
  if (!data) return Fail(EFAULT, err);
  const auto request = ReadStruct<usbdevfs_ioctl>(data.get());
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

void UsbfsNode::ScheduleRebind() {
  if (gone_ || boundDriver_.empty() || !driver_.empty() || claims_.count(kPrinterInterface) != 0) return;
  rebindAt_ = clock_.TickCount() + rebindDelayMs_;
}

long UsbfsNode::Submit(ClientState& state, UMockdevIoctlClient* client, int& err) {
  if (gone_) return Fail(ENODEV, err);
  auto urbData = ResolveArg(client, sizeof(usbdevfs_urb));
  if (!urbData) return Fail(EFAULT, err);
  const auto urb = ReadStruct<usbdevfs_urb>(urbData.get());
  if (urb.buffer_length < 0 || urb.buffer_length > kMaxUrbBytes) return Fail(EINVAL, err);
  UrbRecord record;
  record.type = urb.type;
  record.endpoint = urb.endpoint;
  if (urb.buffer_length > 0) {
    GError* error = nullptr;
    record.buffer = Ref<UMockdevIoctlData>(umockdev_ioctl_data_resolve(
        urbData.get(), offsetof(usbdevfs_urb, buffer), static_cast<std::size_t>(urb.buffer_length), &error));
    if (error != nullptr) g_error_free(error);
    if (!record.buffer || record.buffer.get()->data_len != urb.buffer_length) return Fail(EFAULT, err);
  }
  const UrbId id = urbData.get()->client_addr;
  if (state.urbs.count(id) != 0) return Fail(EINVAL, err);  // still in flight
  record.urb = std::move(urbData);

  std::optional<UrbResult> result;
  std::uint32_t delay = 0;
  if (urb.type == USBDEVFS_URB_TYPE_CONTROL && urb.endpoint == 0) {
    result = Control(record);
  } else if (urb.type == USBDEVFS_URB_TYPE_BULK && printer_ != nullptr &&
             (urb.endpoint == kPrinterOutEndpoint || urb.endpoint == kPrinterInEndpoint)) {
    result = Transfer(urb.endpoint, record, delay);
  } else if (urb.type == USBDEVFS_URB_TYPE_INTERRUPT && printer_ == nullptr && urb.endpoint == 0x81) {
    // A foreign device with nothing to report: the URB waits.
  } else {
    return Fail(ENOENT, err);
  }
  if (!state.ledger.Submit(id, result, clock_.TickCount() + delay)) return Fail(EINVAL, err);
  state.urbs[id] = std::move(record);
  CheckPresence();
  return 0;
}

std::optional<UrbResult> UsbfsNode::Control(UrbRecord& record) {
  if (!record.buffer) return UrbResult{-EPIPE, 0};
  const std::span<const std::uint8_t> bytes(record.buffer.get()->data,
                                            static_cast<std::size_t>(record.buffer.get()->data_len));
  const auto setup = ParseSetup(bytes);
  if (!setup) return UrbResult{-EPIPE, 0};
  const auto answer = AnswerControl(identity_, *setup);
  if (!answer) return UrbResult{-EPIPE, 0};
  record.replyOffset = kSetupSize;
  record.reply = *answer;
  record.reply.resize(std::min(record.reply.size(), bytes.size() - kSetupSize));
  return UrbResult{0, static_cast<std::uint32_t>(record.reply.size())};
}

std::optional<UrbResult> UsbfsNode::Transfer(std::uint8_t endpoint, UrbRecord& record, std::uint32_t& delay) {
  const std::uint32_t count = record.buffer ? static_cast<std::uint32_t>(record.buffer.get()->data_len) : 0;
  IoResult io;
  if (endpoint == kPrinterOutEndpoint) {
    // The host's timeout is its own: a held or stalled URB is ended by its
    // discard.
    io = printer_->Write(generation_, count > 0 ? record.buffer.get()->data : nullptr, count, kUnboundedMs);
  } else {
    record.reply.resize(count);
    io = printer_->Read(generation_, record.reply.data(), count);
    record.reply.resize(io.status == IoStatus::kOk ? io.moved : 0);
  }
  const std::uint64_t owed = clock_.TakeOwed();
  switch (io.status) {
    case IoStatus::kOk:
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

long UsbfsNode::SyncControl(UMockdevIoctlClient* client, int& err) {
  if (gone_) return Fail(ENODEV, err);
  const auto data = ResolveArg(client, sizeof(usbdevfs_ctrltransfer));
  if (!data) return Fail(EFAULT, err);
  const auto transfer = ReadStruct<usbdevfs_ctrltransfer>(data.get());
  const SetupPacket setup{transfer.bRequestType, transfer.bRequest, transfer.wValue, transfer.wIndex,
                          transfer.wLength};
  const auto answer = AnswerControl(identity_, setup);
  if (!answer) return Fail(EPIPE, err);
  if (answer->empty() || (setup.requestType & 0x80) == 0) return 0;
  GError* error = nullptr;
  Ref<UMockdevIoctlData> buffer(umockdev_ioctl_data_resolve(
      data.get(), offsetof(usbdevfs_ctrltransfer, data), transfer.wLength, &error));
  if (error != nullptr) g_error_free(error);
  if (!buffer) return Fail(EFAULT, err);
  const std::size_t n = std::min(answer->size(), static_cast<std::size_t>(buffer.get()->data_len));
  std::memcpy(buffer.get()->data, answer->data(), n);
  return static_cast<long>(n);
}

long UsbfsNode::Discard(ClientState& state, UMockdevIoctlClient* client, int& err) {
  if (!state.ledger.Discard(ArgValue(client), clock_.TickCount())) return Fail(EINVAL, err);
  ++counters_.discards;
  return 0;
}

bool UsbfsNode::Reap(ClientState& state, UMockdevIoctlClient* client, UMockdevIoctlData* target, long& result,
                     int& err) {
  const auto reap = state.ledger.NextReap(clock_.TickCount(), kReapHoldMs);
  switch (reap.kind) {
    case UrbLedger::ReapKind::kUrb:
      DeliverUrb(state, target, reap.id, reap.result);
      result = 0;
      return true;
    case UrbLedger::ReapKind::kHold:
      state.held = HeldReap{Ref<UMockdevIoctlClient>::Take(client), Ref<UMockdevIoctlData>::Take(target),
                            reap.holdUntil};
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

void UsbfsNode::DeliverUrb(ClientState& state, UMockdevIoctlData* target, UrbId id, const UrbResult& result) {
  auto it = state.urbs.find(id);
  if (it == state.urbs.end()) return;
  UrbRecord& record = it->second;
  if (result.status == -ESHUTDOWN) ++counters_.shutdownUrbs;
  auto* urb = reinterpret_cast<usbdevfs_urb*>(record.urb.get()->data);
  urb->status = result.status;
  urb->actual_length = static_cast<int>(result.actualLength);
  if (record.buffer && !record.reply.empty()) {
    UMockdevIoctlData* buffer = record.buffer.get();
    const auto room = static_cast<std::size_t>(buffer->data_len);
    if (record.replyOffset < room) {
      std::memcpy(buffer->data + record.replyOffset, record.reply.data(),
                  std::min(record.reply.size(), room - record.replyOffset));
    }
  }
  // The target keeps the URB (and through it its buffer) until the answer
  // has been written back to the client.
  umockdev_ioctl_data_set_ptr(target, 0, record.urb.get());
  state.urbs.erase(it);
}

void UsbfsNode::CheckPresence() {
  if (gone_ || printer_ == nullptr) return;
  if (printer_->Present() && printer_->Generation() == generation_) return;
  VanishLocked();
}

void UsbfsNode::Vanish() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    VanishLocked();
  }
  changed_.notify_one();
}

void UsbfsNode::VanishLocked() {
  if (gone_) return;
  gone_ = true;
  const std::uint32_t now = clock_.TickCount();
  for (auto& [client, state] : clients_) state->ledger.Vanish(now);
  claims_.clear();
  wake_();
}

void UsbfsNode::ServeHeldReaps(std::uint32_t now) {
  if (rebindAt_ && TickReached(now, *rebindAt_)) {
    rebindAt_.reset();
    if (!gone_ && claims_.count(kPrinterInterface) == 0) driver_ = boundDriver_;
  }
  for (auto& [client, state] : clients_) {
    if (!state->held) continue;
    const bool due = gone_ || TickReached(now, state->held->until) ||
                     (state->ledger.NextReadyAt() && TickReached(now, *state->ledger.NextReadyAt()));
    if (!due) continue;
    HeldReap held = std::move(*state->held);
    state->held.reset();
    const auto reap = state->ledger.NextReap(now, 0);
    long result = -1;
    int err = 0;
    switch (reap.kind) {
      case UrbLedger::ReapKind::kUrb:
        DeliverUrb(*state, held.target.get(), reap.id, reap.result);
        result = 0;
        break;
      case UrbLedger::ReapKind::kHold:
      case UrbLedger::ReapKind::kAgain:
        err = EAGAIN;
        break;
      case UrbLedger::ReapKind::kNoDevice:
        err = ENODEV;
        break;
    }
    umockdev_ioctl_client_complete(held.client.get(), result, err);
  }
}

std::optional<std::uint32_t> UsbfsNode::NextDeadline() const {
  std::optional<std::uint32_t> next = rebindAt_;
  for (const auto& [client, state] : clients_) {
    if (!state->held) continue;
    std::uint32_t at = state->held->until;
    if (const auto ready = state->ledger.NextReadyAt(); ready && static_cast<std::int32_t>(*ready - at) < 0) {
      at = *ready;
    }
    if (gone_) at = clock_.TickCount();
    if (!next || static_cast<std::int32_t>(at - *next) < 0) next = at;
  }
  return next;
}

}  // namespace qjemu
