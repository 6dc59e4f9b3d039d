#include "printer/libusb_library.h"

#include <libusb.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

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

std::string DeviceNameOf(libusb_device* device) { return "usb:" + PortPathOf(device); }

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

// One opened printer: the device handle its pipes share, with the interface
// claimed. Released and closed when the last pipe goes.
class OpenDevice {
 public:
  OpenDevice(std::shared_ptr<Context> context, libusb_device_handle* handle, BulkPipes pipes)
      : context_(std::move(context)), handle_(handle), pipes_(pipes) {}
  OpenDevice(const OpenDevice&) = delete;
  OpenDevice& operator=(const OpenDevice&) = delete;
  ~OpenDevice() {
    libusb_release_interface(handle_, pipes_.interfaceNumber);
    libusb_close(handle_);
  }

  libusb_device_handle* handle() const { return handle_; }
  const BulkPipes& pipes() const { return pipes_; }
  bool gone() const { return gone_; }

  bool Transfer(std::uint8_t endpoint, std::uint8_t* data, std::uint32_t count,
                std::uint32_t& moved) {
    moved = 0;
    if (gone_) return false;
    if (count == 0) return true;
    if (count > static_cast<std::uint32_t>(INT_MAX) || data == nullptr) return false;
    bool& haltPending = (endpoint & LIBUSB_ENDPOINT_IN) != 0 ? inHaltPending_ : outHaltPending_;
    if (haltPending) {
      const int rc = libusb_clear_halt(handle_, endpoint);
      if (rc == LIBUSB_ERROR_NO_DEVICE) {
        gone_ = true;
        return false;
      }
      if (rc == LIBUSB_SUCCESS) haltPending = false;
    }
    int transferred = 0;
    const int rc = libusb_bulk_transfer(handle_, endpoint, data, static_cast<int>(count),
                                        &transferred, kUsbTransferTimeoutMs);
    moved = transferred > 0 ? std::min(static_cast<std::uint32_t>(transferred), count) : 0;
    if (rc == LIBUSB_SUCCESS) return moved == count;
    if (rc == LIBUSB_ERROR_TIMEOUT || rc == LIBUSB_ERROR_PIPE) haltPending = true;
    if (rc == LIBUSB_ERROR_NO_DEVICE) gone_ = true;
    return false;
  }

 private:
  std::shared_ptr<Context> context_;
  libusb_device_handle* handle_;
  BulkPipes pipes_;
  bool gone_ = false;
  bool outHaltPending_ = false;
  bool inHaltPending_ = false;
};

class LibusbPipe final : public PipeHandle {
 public:
  LibusbPipe(std::shared_ptr<OpenDevice> device, bool isWritePipe)
      : device_(std::move(device)), isWritePipe_(isWritePipe) {}

  bool Write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
    moved = 0;
    if (!isWritePipe_) return false;
    // libusb takes a mutable buffer for both directions; an OUT transfer only reads it.
    return device_->Transfer(device_->pipes().outEndpoint, const_cast<std::uint8_t*>(data), count,
                             moved);
  }

  bool Read(std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
    moved = 0;
    if (isWritePipe_) return false;
    return device_->Transfer(device_->pipes().inEndpoint, data, count, moved);
  }

 private:
  std::shared_ptr<OpenDevice> device_;
  bool isWritePipe_;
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

  std::shared_ptr<Context> context = std::make_shared<Context>();
  std::uint16_t vendorId;
  std::uint16_t productId;
  std::vector<Entry> snapshot;
  std::map<std::string, std::weak_ptr<OpenDevice>> openDevices;

  bool IsPrinter(const libusb_device_descriptor& descriptor) const {
    return descriptor.idVendor == vendorId && descriptor.idProduct == productId;
  }

  // The printer's open device of that name, if a pipe of it is open and the
  // device has not gone since.
  std::shared_ptr<OpenDevice> SharedDevice(const std::string& name) {
    const auto it = openDevices.find(name);
    if (it == openDevices.end()) return nullptr;
    auto device = it->second.lock();
    if (!device || device->gone()) {
      openDevices.erase(it);
      return nullptr;
    }
    return device;
  }

  std::string ReadSerial(libusb_device* device, std::uint8_t serialIndex, const std::string& name) {
    if (serialIndex == 0) return {};
    unsigned char text[kUsbInfoBufferSize] = {};
    int n = 0;
    if (const auto shared = SharedDevice(name)) {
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

  std::shared_ptr<OpenDevice> Open(libusb_device* device) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS) return nullptr;
    const auto settings = DescribeConfig(*config);
    libusb_free_config_descriptor(config);
    const auto pipes = ChooseBulkPipes(settings);
    if (!pipes) return nullptr;

    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) != LIBUSB_SUCCESS) return nullptr;
    // Not every platform can detach a kernel driver; the claim tells.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    if (libusb_claim_interface(handle, pipes->interfaceNumber) != LIBUSB_SUCCESS) {
      libusb_close(handle);
      return nullptr;
    }
    auto opened = std::make_shared<OpenDevice>(context, handle, *pipes);
    if (pipes->alternateSetting != 0 &&
        libusb_set_interface_alt_setting(handle, pipes->interfaceNumber, pipes->alternateSetting) !=
            LIBUSB_SUCCESS) {
      return nullptr;
    }
    return opened;
  }
};

LibusbLibrary::LibusbLibrary()
    : LibusbLibrary(static_cast<std::uint16_t>(QJ_USB_VENDOR_ID),
                    static_cast<std::uint16_t>(QJ_USB_PRODUCT_ID)) {}

LibusbLibrary::LibusbLibrary(std::uint16_t vendorId, std::uint16_t productId)
    : impl_(std::make_unique<Impl>()) {
  impl_->vendorId = vendorId;
  impl_->productId = productId;
}

LibusbLibrary::~LibusbLibrary() = default;

bool LibusbLibrary::IsAvailable() const { return impl_->context->get() != nullptr; }

int LibusbLibrary::UsbGetDeviceNum() {
  impl_->snapshot.clear();
  const DeviceList list(impl_->context->get());
  for (libusb_device* device : list.devices()) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) continue;
    const std::string portPath = PortPathOf(device);
    const std::string name = "usb:" + portPath;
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
    return PortPathLess(a.name.substr(4), b.name.substr(4));
  });
  return static_cast<int>(impl_->snapshot.size());
}

int LibusbLibrary::UsbGetDeviceInfo(int index, UsbInfoBuffer identification,
                                    UsbInfoBuffer deviceName) {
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

  auto opened = impl_->SharedDevice(name);
  if (!opened) {
    const DeviceList list(impl_->context->get());
    for (libusb_device* device : list.devices()) {
      libusb_device_descriptor descriptor{};
      if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) continue;
      if (!impl_->IsPrinter(descriptor) || DeviceNameOf(device) != name) continue;
      opened = impl_->Open(device);
      break;
    }
    if (!opened) return nullptr;
    impl_->openDevices[name] = opened;
  }
  return std::make_unique<LibusbPipe>(std::move(opened), isWritePipe);
}

}  // namespace qj
