#include "printer/libusb_library.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/formatted_text.h"
#include "printer/usb_device_naming.h"
#include "printer/usb_interface_choice.h"

#if !defined(QJ_USB_VENDOR_ID) || !defined(QJ_USB_PRODUCT_ID)
#error "QJ_USB_VENDOR_ID and QJ_USB_PRODUCT_ID must be defined by the build"
#endif

namespace qj {

namespace {

// Owns the libusb context; shared with every open device, so that a pipe
// that outlives the library still has its context.
class Context {
 public:
  Context() {
    if (libusb_init(&context_) != LIBUSB_SUCCESS) context_ = nullptr;
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() {
    if (context_ != nullptr) libusb_exit(context_);
  }
  libusb_context* get() const { return context_; }

 private:
  libusb_context* context_ = nullptr;
};

// A snapshot of libusb's device list, freed (and the devices unreferenced)
// when it goes.
class DeviceList {
 public:
  explicit DeviceList(libusb_context* context) {
    if (context == nullptr) return;
    const ssize_t n = libusb_get_device_list(context, &list_);
    if (n < 0) {
      list_ = nullptr;
      return;
    }
    size_ = static_cast<std::size_t>(n);
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;
  ~DeviceList() {
    if (list_ != nullptr) libusb_free_device_list(list_, 1);
  }
  std::span<libusb_device*> devices() const { return {list_, size_}; }

 private:
  libusb_device** list_ = nullptr;
  std::size_t size_ = 0;
};

std::string PortPathOf(libusb_device* device) {
  std::uint8_t ports[8] = {};
  const int n = libusb_get_port_numbers(device, ports, static_cast<int>(sizeof ports));
  return BuildPortPath(libusb_get_bus_number(device),
                       std::span<const std::uint8_t>(ports, n > 0 ? static_cast<std::size_t>(n) : 0));
}

std::string DeviceNameOf(libusb_device* device) { return DeviceNameOfPortPath(PortPathOf(device)); }

std::vector<UsbAltSettingInfo> DescribeConfig(const libusb_config_descriptor& config) {
  std::vector<UsbAltSettingInfo> settings;
  for (int i = 0; i < config.bNumInterfaces; ++i) {
    const libusb_interface& interface = config.interface[i];
    for (int a = 0; a < interface.num_altsetting; ++a) {
      const libusb_interface_descriptor& alt = interface.altsetting[a];
      UsbAltSettingInfo info;
      info.interfaceNumber = alt.bInterfaceNumber;
      info.alternateSetting = alt.bAlternateSetting;
      info.interfaceClass = alt.bInterfaceClass;
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        info.endpoints.push_back({alt.endpoint[e].bEndpointAddress, alt.endpoint[e].bmAttributes});
      }
      settings.push_back(std::move(info));
    }
  }
  return settings;
}

std::string DeviceNodeOf(libusb_device* device) {
  return FormatText("/dev/bus/usb/%03u/%03u", libusb_get_bus_number(device), libusb_get_device_address(device));
}

// libusb's name of a result; success has two names there, one is enough.
const char* ResultName(int rc) { return rc == LIBUSB_SUCCESS ? "LIBUSB_SUCCESS" : libusb_error_name(rc); }

UsbProblem ProblemOf(int rc) {
  switch (rc) {
    case LIBUSB_ERROR_ACCESS: return UsbProblem::kPermissionDenied;
    case LIBUSB_ERROR_BUSY: return UsbProblem::kBusy;
    case LIBUSB_ERROR_NO_DEVICE: return UsbProblem::kGone;
    default: return UsbProblem::kOther;
  }
}

// One printer held by this process: its device handle, shared by its pipes,
// with the interface claimed. The handle lives in a libusb context of its
// own, so that the thread that moves the printer's data handles the events
// of its printer alone: in a shared context one thread at a time handles
// the events of every printer, reaping their finished transfers one device
// after the other, and each printer's next transfer waits for its turn.
// listed is the same device in the library's shared context, whose
// snapshots tell whether it is still on the bus. It is held from its first open until the
// library goes (the end of the process) or the device leaves the bus, so
// that closing the pipes between two phases never hands the printer to the
// kernel's printer driver or to another program. A kernel driver that was
// bound is detached once, when the interface is claimed, and given back when
// the printer is let go.
class HeldDevice {
 public:
  HeldDevice(std::shared_ptr<Context> context, std::shared_ptr<Context> shared, libusb_device* listed,
             std::shared_ptr<UsbDiagnostics> diagnostics, libusb_device_handle* handle, BulkPipes pipes,
             bool detachedDriver, std::string name, std::string node)
      : context_(std::move(context)),
        shared_(std::move(shared)),
        listed_(libusb_ref_device(listed)),
        diagnostics_(std::move(diagnostics)),
        handle_(handle),
        pipes_(pipes),
        detachedDriver_(detachedDriver),
        name_(std::move(name)),
        node_(std::move(node)) {}
  HeldDevice(const HeldDevice&) = delete;
  HeldDevice& operator=(const HeldDevice&) = delete;
  ~HeldDevice() {
    if (!gone_) {
      libusb_release_interface(handle_, pipes_.interfaceNumber);
      if (detachedDriver_) {
        const int rc = libusb_attach_kernel_driver(handle_, pipes_.interfaceNumber);
        if (rc != LIBUSB_SUCCESS && rc != LIBUSB_ERROR_NO_DEVICE) {
          Report("give the printer back to its kernel driver", rc);
        }
      }
    }
    libusb_close(handle_);
    libusb_unref_device(listed_);
  }

  libusb_device_handle* handle() const { return handle_; }
  // The device in the library's shared context.
  libusb_device* device() const { return listed_; }
  const BulkPipes& pipes() const { return pipes_; }
  bool gone() const { return gone_; }

  // error: the transfer's libusb result (0 for success).
  bool Transfer(std::uint8_t endpoint, std::uint8_t* data, std::uint32_t count, std::uint32_t timeoutMs,
                std::uint32_t& moved, std::int32_t& error) {
    moved = 0;
    error = LIBUSB_SUCCESS;
    const bool in = (endpoint & LIBUSB_ENDPOINT_IN) != 0;
    const char* pipe = in ? kReadPipeName : kWritePipeName;
    if (gone_) {
      error = LIBUSB_ERROR_NO_DEVICE;
      Report(std::string(in ? "read " : "write ") + pipe, LIBUSB_ERROR_NO_DEVICE);
      return false;
    }
    if (count == 0) return true;
    if (count > static_cast<std::uint32_t>(INT_MAX) || data == nullptr) return false;
    // Only an endpoint that stalled is halted. A timed-out or cancelled
    // transfer leaves the endpoint as it was, and clearing it would reset the
    // data toggle of an endpoint the printer never halted.
    bool& halted = in ? inHalted_ : outHalted_;
    if (halted) {
      const int rc = libusb_clear_halt(handle_, endpoint);
      if (rc == LIBUSB_ERROR_NO_DEVICE) gone_ = true;
      if (rc != LIBUSB_SUCCESS) {
        error = rc;
        Report(std::string("clear the halt of ") + pipe, rc);
        return false;
      }
      halted = false;
    }
    const auto began = std::chrono::steady_clock::now();
    int transferred = 0;
    // libusb takes 0 as no limit at all: every transfer keeps one.
    const unsigned int bound = std::max<std::uint32_t>(timeoutMs, 1);
    int rc = libusb_bulk_transfer(handle_, endpoint, data, static_cast<int>(count), &transferred, bound);
    moved = transferred > 0 ? std::min(static_cast<std::uint32_t>(transferred), count) : 0;
    // A transfer that moved every byte has completed, whatever libusb says of
    // its deadline: a process that was stopped (SIGSTOP) past the deadline
    // wakes to an expired timer and a finished transfer at once, and libusb
    // may take the timeout first. Nothing is lost by keeping it.
    const bool completedLate = rc == LIBUSB_ERROR_TIMEOUT && moved == count;
    if (completedLate) rc = LIBUSB_SUCCESS;
    error = rc;
    if (diagnostics_->tracing()) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
      diagnostics_->Trace({name_, pipe, !in, count, moved,
                           completedLate ? "LIBUSB_ERROR_TIMEOUT (all moved)" : ResultName(rc),
                           static_cast<std::uint32_t>(elapsed.count()), bound});
    }
    const std::string step = std::string(in ? "read " : "write ") + pipe;
    if (rc == LIBUSB_SUCCESS) {
      // A short completion moved what it moved; the port reports it as short.
      if (moved < count) {
        Report(step, rc, "moved " + std::to_string(moved) + " of " + std::to_string(count) + " bytes");
      }
      return true;
    }
    if (rc == LIBUSB_ERROR_PIPE) halted = true;
    if (rc == LIBUSB_ERROR_NO_DEVICE) gone_ = true;
    Report(step, rc,
           rc == LIBUSB_ERROR_TIMEOUT ? "nothing finished within " + std::to_string(bound) + " ms" : std::string());
    return false;
  }

 private:
  void Report(const std::string& step, int rc, const std::string& detail = {}) {
    diagnostics_->Report({name_, node_, step, ResultName(rc), detail, ProblemOf(rc)});
  }

  // The handle's own context, and the shared one that listed the device.
  std::shared_ptr<Context> context_;
  std::shared_ptr<Context> shared_;
  libusb_device* listed_;
  std::shared_ptr<UsbDiagnostics> diagnostics_;
  libusb_device_handle* handle_;
  BulkPipes pipes_;
  bool detachedDriver_;
  std::string name_;
  std::string node_;
  bool gone_ = false;
  bool outHalted_ = false;
  bool inHalted_ = false;
};

class LibusbPipe final : public PipeHandle {
 public:
  LibusbPipe(std::shared_ptr<HeldDevice> device, bool isWritePipe)
      : device_(std::move(device)), isWritePipe_(isWritePipe) {}

  bool Write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
    return WriteWithin(data, count, kUsbTransferTimeoutMs, moved);
  }

  bool WriteWithin(const std::uint8_t* data, std::uint32_t count, std::uint32_t timeoutMs,
                   std::uint32_t& moved) override {
    moved = 0;
    if (!isWritePipe_) return false;
    // libusb takes a mutable buffer for both directions; an OUT transfer only reads it.
    return device_->Transfer(device_->pipes().outEndpoint, const_cast<std::uint8_t*>(data), count, timeoutMs,
                             moved, lastError_);
  }

  bool Read(std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
    moved = 0;
    if (isWritePipe_) return false;
    return device_->Transfer(device_->pipes().inEndpoint, data, count, kUsbTransferTimeoutMs, moved, lastError_);
  }

  std::int32_t LastError() const override { return lastError_; }

 private:
  std::shared_ptr<HeldDevice> device_;
  bool isWritePipe_;
  std::int32_t lastError_ = 0;
};

void CopyInfoText(const std::string& text, UsbInfoBuffer buffer) {
  const std::size_t n = std::min(text.size(), buffer.size() - 1);
  std::memcpy(buffer.data(), text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

struct LibusbLibrary::Impl {
  struct Entry {
    std::string identification;
    std::string name;
  };

  Impl(std::uint16_t vendor, std::uint16_t product, UsbDiagnostics diagnosticsGiven)
      : vendorId(vendor),
        productId(product),
        diagnostics(std::make_shared<UsbDiagnostics>(std::move(diagnosticsGiven))) {}

  // The held printers go before the context they use. libusb starts with
  // the first call that needs it, so that a program that only prints its
  // usage never starts the USB stack.
  std::shared_ptr<Context> context;
  // Guards the context's start, the snapshot and the held printers, which
  // the threads of printers updated side by side share.
  std::mutex lock;
  std::uint16_t vendorId;
  std::uint16_t productId;
  std::shared_ptr<UsbDiagnostics> diagnostics;
  std::vector<Entry> snapshot;
  std::map<std::string, std::shared_ptr<HeldDevice>> held;

  const std::shared_ptr<Context>& StartedContext() {
    if (!context) context = std::make_shared<Context>();
    return context;
  }

  bool IsPrinter(const libusb_device_descriptor& descriptor) const {
    return descriptor.idVendor == vendorId && descriptor.idProduct == productId;
  }

  // The printer held under that name, if it is still the device on the bus
  // now: a printer that re-enumerated (a mode switch) is a new device, and
  // the old handle is let go.
  std::shared_ptr<HeldDevice> HeldNow(const std::string& name, libusb_device* current) {
    const auto it = held.find(name);
    if (it == held.end()) return nullptr;
    if (it->second->gone() || current == nullptr || it->second->device() != current) {
      held.erase(it);
      return nullptr;
    }
    return it->second;
  }

  std::string ReadSerial(libusb_device* device, std::uint8_t serialIndex, const std::string& name) {
    if (serialIndex == 0) return {};
    unsigned char text[kUsbInfoBufferSize] = {};
    int n = 0;
    if (const auto shared = HeldNow(name, device)) {
      n = libusb_get_string_descriptor_ascii(shared->handle(), serialIndex, text, sizeof text);
    } else {
      libusb_device_handle* handle = nullptr;
      if (libusb_open(device, &handle) != LIBUSB_SUCCESS) return {};
      n = libusb_get_string_descriptor_ascii(handle, serialIndex, text, sizeof text);
      libusb_close(handle);
    }
    if (n <= 0) return {};
    const std::size_t length = std::min(static_cast<std::size_t>(n), sizeof text - 1);
    return std::string(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), length));
  }

  void Report(const std::string& name, libusb_device* device, const char* step, int rc) {
    diagnostics->Report({name, device != nullptr ? DeviceNodeOf(device) : std::string(), step,
                         ResultName(rc), {}, ProblemOf(rc)});
  }

  // The printer as the context of its own (fresh, or one started here)
  // lists it, in own; without one (a context that could not start, a device
  // it does not see) the printer is opened in the shared context.
  libusb_device* OwnContextDevice(libusb_device* listed, std::shared_ptr<Context> fresh,
                                  std::shared_ptr<Context>& own) {
    if (!fresh) fresh = std::make_shared<Context>();
    if (fresh->get() == nullptr) return listed;
    const DeviceList list(fresh->get());
    for (libusb_device* device : list.devices()) {
      libusb_device_descriptor descriptor{};
      if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS || !IsPrinter(descriptor)) continue;
      if (libusb_get_bus_number(device) == libusb_get_bus_number(listed) &&
          libusb_get_device_address(device) == libusb_get_device_address(listed)) {
        own = std::move(fresh);
        // Still referenced by the list until it goes: one more for the caller.
        return libusb_ref_device(device);
      }
    }
    return listed;
  }

  std::shared_ptr<HeldDevice> Open(libusb_device* listed, const std::string& name, std::shared_ptr<Context> fresh) {
    std::shared_ptr<Context> own;
    libusb_device* device = OwnContextDevice(listed, std::move(fresh), own);
    auto opened = OpenIn(own ? own : StartedContext(), listed, device, name);
    // The open's reference of the own context's device; its handle keeps one.
    if (own) libusb_unref_device(device);
    return opened;
  }

  std::shared_ptr<HeldDevice> OpenIn(const std::shared_ptr<Context>& owner, libusb_device* listed,
                                     libusb_device* device, const std::string& name) {
    libusb_config_descriptor* config = nullptr;
    if (const int rc = libusb_get_active_config_descriptor(device, &config); rc != LIBUSB_SUCCESS) {
      Report(name, device, "read the configuration", rc);
      return nullptr;
    }
    const auto settings = DescribeConfig(*config);
    libusb_free_config_descriptor(config);
    const auto pipes = ChooseBulkPipes(settings);
    if (!pipes) {
      diagnostics->Report({name, DeviceNodeOf(device), "find the bulk pipes", "no bulk OUT and IN endpoints", {},
                           UsbProblem::kOther});
      return nullptr;
    }

    libusb_device_handle* handle = nullptr;
    if (const int rc = libusb_open(device, &handle); rc != LIBUSB_SUCCESS) {
      Report(name, device, "open the device", rc);
      return nullptr;
    }
    // A bound kernel driver (the printer class driver) is detached and the
    // interface claimed in one step; it is given back only when the printer
    // is let go, not at every release. Not every platform can detach a
    // kernel driver; the claim tells.
    const bool driverBound = libusb_kernel_driver_active(handle, pipes->interfaceNumber) == 1;
    libusb_set_auto_detach_kernel_driver(handle, 1);
    const int claimed = libusb_claim_interface(handle, pipes->interfaceNumber);
    libusb_set_auto_detach_kernel_driver(handle, 0);
    if (claimed != LIBUSB_SUCCESS) {
      Report(name, device, "claim the printer's interface", claimed);
      libusb_close(handle);
      return nullptr;
    }
    auto opened = std::make_shared<HeldDevice>(owner, StartedContext(), listed, diagnostics, handle, *pipes,
                                               driverBound, name, DeviceNodeOf(device));
    if (pipes->alternateSetting != 0) {
      if (const int rc = libusb_set_interface_alt_setting(handle, pipes->interfaceNumber, pipes->alternateSetting);
          rc != LIBUSB_SUCCESS) {
        Report(name, device, "choose the interface's setting", rc);
        return nullptr;
      }
    }
    return opened;
  }
};

LibusbLibrary::LibusbLibrary(std::uint16_t vendorId, std::uint16_t productId, UsbDiagnostics diagnostics)
    : impl_(std::make_unique<Impl>(vendorId, productId, std::move(diagnostics))) {}

LibusbLibrary::~LibusbLibrary() = default;

bool LibusbLibrary::IsAvailable() const {
  const std::lock_guard<std::mutex> hold(impl_->lock);
  return impl_->StartedContext()->get() != nullptr;
}

namespace {

// libusb's hot-plug notices for one vendor and product. libusb delivers them
// to whichever thread handles its events: here the waiting thread, beside
// the synchronous transfers of other threads, which libusb allows.
class LibusbBusChanges final : public BusChanges {
 public:
  LibusbBusChanges(std::shared_ptr<Context> context) : context_(std::move(context)) {}
  ~LibusbBusChanges() override {
    if (registered_) libusb_hotplug_deregister_callback(context_->get(), handle_);
  }
  LibusbBusChanges(const LibusbBusChanges&) = delete;
  LibusbBusChanges& operator=(const LibusbBusChanges&) = delete;

  bool Register(std::uint16_t vendorId, std::uint16_t productId) {
    const int rc = libusb_hotplug_register_callback(
        context_->get(), LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
        LIBUSB_HOTPLUG_NO_FLAGS, vendorId, productId, LIBUSB_HOTPLUG_MATCH_ANY, &LibusbBusChanges::Heard, this,
        &handle_);
    registered_ = rc == LIBUSB_SUCCESS;
    return registered_;
  }

  bool WaitForChange(std::uint32_t ms) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!changed_.exchange(false)) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // In steps, so that a notice handled by another thread's transfer is
      // seen here soon too.
      const long step = static_cast<long>(std::min<std::int64_t>(left.count(), 50000));
      timeval timeout{0, step};
      libusb_handle_events_timeout_completed(context_->get(), &timeout, nullptr);
    }
    return true;
  }

 private:
  static int LIBUSB_CALL Heard(libusb_context*, libusb_device*, libusb_hotplug_event, void* self) {
    static_cast<LibusbBusChanges*>(self)->changed_ = true;
    return 0;  // stay registered
  }

  std::shared_ptr<Context> context_;
  libusb_hotplug_callback_handle handle_{};
  bool registered_ = false;
  std::atomic<bool> changed_{false};
};

}  // namespace

std::unique_ptr<BusChanges> LibusbLibrary::NoticeBusChanges() {
  std::shared_ptr<Context> context;
  {
    const std::lock_guard<std::mutex> hold(impl_->lock);
    context = impl_->StartedContext();
  }
  if (context->get() == nullptr || libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0) return nullptr;
  auto changes = std::make_unique<LibusbBusChanges>(context);
  if (!changes->Register(impl_->vendorId, impl_->productId)) return nullptr;
  return changes;
}

int LibusbLibrary::UsbGetDeviceNum() {
  const std::lock_guard<std::mutex> hold(impl_->lock);
  impl_->snapshot.clear();
  const DeviceList list(impl_->StartedContext()->get());
  for (libusb_device* device : list.devices()) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) continue;
    const std::string portPath = PortPathOf(device);
    const std::string name = DeviceNameOfPortPath(portPath);
    std::string suffix;
    // Foreign devices are never opened.
    if (impl_->IsPrinter(descriptor)) suffix = impl_->ReadSerial(device, descriptor.iSerialNumber, name);
    if (suffix.empty()) suffix = portPath;
    impl_->snapshot.push_back(
        {BuildIdentificationText(descriptor.idVendor, descriptor.idProduct, suffix), name});
    if (impl_->snapshot.size() == static_cast<std::size_t>(INT_MAX)) break;
  }
  // The system lists devices newest first; printers are numbered by socket.
  std::stable_sort(impl_->snapshot.begin(), impl_->snapshot.end(), [](const Impl::Entry& a, const Impl::Entry& b) {
    return PortPathLess(PortPathOfDeviceName(a.name), PortPathOfDeviceName(b.name));
  });
  return static_cast<int>(impl_->snapshot.size());
}

int LibusbLibrary::UsbGetDeviceInfo(int index, UsbInfoBuffer identification,
                                    UsbInfoBuffer deviceName) {
  const std::lock_guard<std::mutex> hold(impl_->lock);
  if (index < 0 || static_cast<std::size_t>(index) >= impl_->snapshot.size()) return 0;
  const Impl::Entry& entry = impl_->snapshot[static_cast<std::size_t>(index)];
  CopyInfoText(entry.identification, identification);
  CopyInfoText(entry.name, deviceName);
  return 1;
}

std::unique_ptr<PipeHandle> LibusbLibrary::UsbOpenBulk3(const char* pipeName,
                                                        const char* deviceName) {
  if (pipeName == nullptr || deviceName == nullptr) return nullptr;
  bool isWritePipe = false;
  if (std::strcmp(pipeName, kWritePipeName) == 0) {
    isWritePipe = true;
  } else if (std::strcmp(pipeName, kReadPipeName) != 0) {
    return nullptr;
  }
  const std::string name(deviceName, strnlen(deviceName, kUsbInfoBufferSize - 1));

  // A printer that is not held yet will be opened in a context of its own,
  // started here outside the lock: a start scans the bus, and the printers of
  // a fleet are opened side by side.
  bool heldAlready = false;
  {
    const std::lock_guard<std::mutex> hold(impl_->lock);
    const auto it = impl_->held.find(name);
    heldAlready = it != impl_->held.end() && !it->second->gone();
  }
  // Goes after the lock below, when it was not needed.
  const std::shared_ptr<Context> fresh = heldAlready ? nullptr : std::make_shared<Context>();
  // Held while a printer is opened and claimed, which takes milliseconds;
  // transfers do not take it.
  const std::lock_guard<std::mutex> hold(impl_->lock);
  const DeviceList list(impl_->StartedContext()->get());
  libusb_device* current = nullptr;
  for (libusb_device* device : list.devices()) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) continue;
    if (impl_->IsPrinter(descriptor) && DeviceNameOf(device) == name) {
      current = device;
      break;
    }
  }
  auto opened = impl_->HeldNow(name, current);
  if (!opened) {
    if (current == nullptr) {
      impl_->Report(name, nullptr, "find the printer on the bus", LIBUSB_ERROR_NO_DEVICE);
      return nullptr;
    }
    opened = impl_->Open(current, name, fresh);
    if (!opened) return nullptr;
    impl_->held[name] = opened;
  }
  return std::make_unique<LibusbPipe>(std::move(opened), isWritePipe);
}

void LibusbLibrary::LetGo(const char* deviceName) {
  if (deviceName == nullptr) return;
  const std::string name(deviceName, strnlen(deviceName, kUsbInfoBufferSize - 1));
  std::shared_ptr<HeldDevice> letGo;
  {
    const std::lock_guard<std::mutex> hold(impl_->lock);
    const auto it = impl_->held.find(name);
    if (it == impl_->held.end()) return;
    letGo = std::move(it->second);
    impl_->held.erase(it);
  }
  // Released here, outside the lock, unless a pipe still holds it.
}

}  // namespace qj
