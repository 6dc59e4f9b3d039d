#include "emulator/usb_testbed/usb_testbed.h"

#include <umockdev.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

namespace qjemu {

namespace {

constexpr int kBus = 1;
constexpr int kUsbDeviceMajor = 189;
// How often a printer that is off the bus is looked at for its return.
constexpr std::uint32_t kPresencePollMs = 10;

// Lowercase, with width as the minimum number of digits: 0x123 gives "0123" at width 4 and "123"
// at width 1.
std::string Hex(std::uint32_t value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", width, value);
  return text;
}

// Zero-padded to at least width digits, as usbfs paths need: 5 at width 3 gives "005".
std::string Decimal(int value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return text;
}

// A device text as a sysfs attribute or udev property value: printable ASCII
// only, the backslash escaped as the record format wants it.
std::string RecordText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      out += '_';
    }
  }
  return out;
}

// Two uppercase digits a byte with nothing between them: the bytes 0x12, 0x01 give "1201".
std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", b);
    out += pair;
  }
  return out;
}

}  // namespace

struct UsbTestbed::Impl {
  // A place on the bus that outlasts its device: node is null while the device is off the bus, and
  // the same port takes the next node. The printer is borrowed, not owned.
  struct Port {
    int number = 0;
    UsbIdentity identity;
    PrinterModel* printer = nullptr;
    UsbfsNode* node = nullptr;  // the node on the bus now, if any
    std::string devnode;        // its /dev path
    std::uint32_t enumerations = 0;
    int deviceNumber = 0;
    // Borrowed from Impl::nodes, which drops nothing before the testbed ends, so these pointers
    // stay good after a device has left.
    std::vector<const UsbfsNode*> history;  // every node it has had

    std::string PortPath() const { return std::to_string(kBus) + "-" + std::to_string(number); }
    std::string SysPath() const { return "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + PortPath(); }
  };

  explicit Impl(TransportClock& c) : clock(c) {
    char* root = umockdev_testbed_get_root_dir(testbed);
    deniedNodesFile = std::string(root) + "/qj417-denied-nodes";
    // umockdev's preload library connects each open of a node to the socket
    // of the node's path under the testbed's "ioctl" folder, when there is
    // one (and to umockdev's own default handler otherwise).
    socketDir = std::string(root) + "/ioctl/dev/bus/usb/" + Decimal(kBus, 3);
    g_free(root);
    std::error_code ignored;
    std::filesystem::create_directories(socketDir, ignored);
    WriteDeniedNodes();
  }

  UMockdevTestbed* testbed = umockdev_testbed_new();
  TransportClock& clock;
  mutable std::mutex lock;  // the ports and the bus; taken before a node's own lock
  std::mutex wakeLock;      // woken, for the transport thread's wait; taken last
  std::condition_variable wakeUp;
  std::atomic<bool> running = false;
  bool woken = false;
  std::thread thread;
  std::vector<std::unique_ptr<Port>> ports;
  std::vector<std::unique_ptr<UsbfsNode>> nodes;  // every node ever made, for old open files
  int nextDeviceNumber = 2;                       // 1 is the root hub's
  std::string error;
  std::string deniedNodesFile;
  std::string socketDir;

  ~Impl() {
    // The nodes' sockets live in the testbed's folder.
    {
      std::lock_guard<std::mutex> guard(lock);
      nodes.clear();
    }
    g_object_unref(testbed);
  }

  void Wake() {
    {
      std::lock_guard<std::mutex> guard(wakeLock);
      woken = true;
    }
    wakeUp.notify_one();
  }

  int TakeDeviceNumber() {
    const int number = nextDeviceNumber;
    // USB addresses end at 127, so the number after 127 is 2 again.
    nextDeviceNumber = nextDeviceNumber >= 127 ? 2 : nextDeviceNumber + 1;
    return number;
  }

  // The device in umockdev's record format: P is the sysfs path, N the node, E a udev property, A
  // a text attribute and H a binary one in hex. Text attributes end in an escaped newline, as
  // sysfs files end in a real one. The port's deviceNumber must be set first, because the paths
  // and numbers here derive from it.
  std::string Record(const Port& port) const {
    const UsbIdentity& id = port.identity;
    const std::string bus = Decimal(kBus, 3);
    const std::string dev = Decimal(port.deviceNumber, 3);
    std::string r;
    // Drops the leading "/sys", which P lines leave out.
    r += "P: " + port.SysPath().substr(4) + "\n";
    r += "N: bus/usb/" + bus + "/" + dev + "\n";
    r += "E: SUBSYSTEM=usb\n";
    r += "E: DEVTYPE=usb_device\n";
    r += "E: DEVNAME=/dev/bus/usb/" + bus + "/" + dev + "\n";
    r += "E: BUSNUM=" + bus + "\n";
    r += "E: DEVNUM=" + dev + "\n";
    r += "E: MAJOR=" + std::to_string(kUsbDeviceMajor) + "\n";
    // The kernel gives each bus 128 minors and counts devices from 1: device 5 on bus 1 has minor
    // 4.
    r += "E: MINOR=" + std::to_string((kBus - 1) * 128 + port.deviceNumber - 1) + "\n";
    // PRODUCT carries its numbers without padding, unlike the four-digit ID properties below.
    r += "E: PRODUCT=" + Hex(id.vendorId, 1) + "/" + Hex(id.productId, 1) + "/" + Hex(id.bcdDevice, 1) + "\n";
    r += "E: ID_VENDOR_ID=" + Hex(id.vendorId, 4) + "\n";
    r += "E: ID_MODEL_ID=" + Hex(id.productId, 4) + "\n";
    if (!id.serial.empty()) r += "E: ID_SERIAL_SHORT=" + RecordText(id.serial) + "\n";
    r += "A: busnum=" + std::to_string(kBus) + "\\n\n";
    r += "A: devnum=" + std::to_string(port.deviceNumber) + "\\n\n";
    r += "A: devpath=" + std::to_string(port.number) + "\\n\n";
    r += "A: idVendor=" + Hex(id.vendorId, 4) + "\\n\n";
    r += "A: idProduct=" + Hex(id.productId, 4) + "\\n\n";
    r += "A: bcdDevice=" + Hex(id.bcdDevice, 4) + "\\n\n";
    r += "A: bDeviceClass=00\\n\n";
    r += "A: bNumConfigurations=1\\n\n";
    r += "A: bConfigurationValue=1\\n\n";
    // The kernel prints this count two places wide, hence the space.
    r += "A: bNumInterfaces= 1\\n\n";
    r += "A: speed=480\\n\n";
    if (!id.manufacturer.empty()) r += "A: manufacturer=" + RecordText(id.manufacturer) + "\\n\n";
    if (!id.product.empty()) r += "A: product=" + RecordText(id.product) + "\\n\n";
    if (!id.serial.empty()) r += "A: serial=" + RecordText(id.serial) + "\\n\n";
    r += "H: descriptors=" + HexBytes(BuildDescriptors(id)) + "\n";
    return r;
  }

  // Lists the nodes on the bus now of the printers that refuse every open.
  void WriteDeniedNodes() const {
    std::string text;
    for (const auto& port : ports) {
      // A path is listed only while its node is on the bus, since the next enumeration brings a
      // different one.
      if (port->node == nullptr || port->printer == nullptr) continue;
      if (port->printer->behaviour().faults.denyOpenAfter) text += port->devnode + "\n";
    }
    if (FILE* file = std::fopen(deniedNodesFile.c_str(), "w")) {
      std::fputs(text.c_str(), file);
      std::fclose(file);
    }
  }

  // Puts the port's device on the bus with a new device number and node.
  // The node listens before the device appears, so that a client that opens
  // it at once (on the device's uevent) reaches it.
  bool Enumerate(Port& port) {
    port.deviceNumber = TakeDeviceNumber();
    const std::uint32_t generation = port.printer != nullptr ? port.printer->Generation() : 1;
    port.devnode = "/dev/bus/usb/" + Decimal(kBus, 3) + "/" + Decimal(port.deviceNumber, 3);
    auto node = std::make_unique<UsbfsNode>(socketDir + port.devnode.substr(port.devnode.rfind('/')), clock,
                                            port.identity, port.printer, generation, [this] { Wake(); });
    if (!node->listening()) {
      error = "cannot serve " + port.devnode + ": " + node->error();
      return false;
    }
    GError* failure = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, Record(port).c_str(), &failure)) {
      error = std::string("cannot add the device on port ") + port.PortPath() + ": " +
              (failure != nullptr ? failure->message : "unknown error");
      if (failure != nullptr) g_error_free(failure);
      return false;
    }
    port.node = node.get();
    port.history.push_back(node.get());
    ++port.enumerations;
    nodes.push_back(std::move(node));
    WriteDeniedNodes();
    return true;
  }

  // Takes the port's device off the bus; its node has vanished already (and
  // takes no new opens).
  void TakeOff(Port& port) {
    const std::string syspath = port.SysPath();
    umockdev_testbed_uevent(testbed, syspath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed, syspath.c_str());
    port.node = nullptr;
    WriteDeniedNodes();
  }

  // One round of the transport thread, lock held: follows the printers on
  // and off the bus. The nodes answer their reaps on their own threads.
  void Round() {
    for (auto& port : ports) {
      if (port->node != nullptr && port->printer != nullptr && !port->node->gone() &&
          (!port->printer->Present() || port->printer->Generation() != port->node->generation())) {
        port->node->Vanish();
      }
      if (port->node != nullptr && port->node->gone()) TakeOff(*port);
      if (port->node == nullptr && port->printer != nullptr && port->printer->Present()) Enumerate(*port);
    }
  }

  void Run() {
    while (true) {
      {
        std::lock_guard<std::mutex> guard(lock);
        if (!running) return;
        Round();
      }
      std::unique_lock<std::mutex> guard(wakeLock);
      wakeUp.wait_for(guard, std::chrono::milliseconds(kPresencePollMs), [this] { return woken || !running; });
      woken = false;
    }
  }
};

UsbTestbed::UsbTestbed(TransportClock& clock) : impl_(std::make_unique<Impl>(clock)) {}

// The thread uses impl_, so it must have ended before that is destroyed.
UsbTestbed::~UsbTestbed() { Stop(); }

bool UsbTestbed::AddDevice(const UsbIdentity& identity, PrinterModel* printer) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  auto port = std::make_unique<Impl::Port>();
  // Ports are never removed, so the count gives a number not used before: the third device gets 3.
  port->number = static_cast<int>(impl_->ports.size()) + 1;
  port->identity = identity;
  port->printer = printer;
  // A printer that is away gets its port now and its first node from a later round.
  if (printer != nullptr && !printer->Present()) {
    impl_->ports.push_back(std::move(port));
    return true;
  }
  const bool added = impl_->Enumerate(*port);
  impl_->ports.push_back(std::move(port));
  // Enumerate wrote the list before this port was in ports, so it is written again with the port
  // included.
  impl_->WriteDeniedNodes();
  return added;
}

void UsbTestbed::Start() {
  std::lock_guard<std::mutex> guard(impl_->lock);
  if (impl_->running) return;
  // Set before the thread exists, or Run could find it false and return immediately.
  impl_->running = true;
  impl_->thread = std::thread([this] { impl_->Run(); });
}

void UsbTestbed::Stop() {
  {
    std::lock_guard<std::mutex> guard(impl_->lock);
    if (!impl_->running) return;
    impl_->running = false;
  }
  impl_->Wake();
  impl_->thread.join();
}

std::vector<UsbTestbed::PortReport> UsbTestbed::Ports() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  std::vector<PortReport> reports;
  for (const auto& port : impl_->ports) {
    PortReport report;
    report.portPath = port->PortPath();
    report.enumerations = port->enumerations;
    report.deviceNumber = port->deviceNumber;
    // False from the moment the node vanishes, even if the transport thread has not yet taken the
    // device off.
    report.onBus = port->node != nullptr && !port->node->gone();
    // Sums over re-enumerations: two opens on the first node and one on the second report three.
    for (const UsbfsNode* node : port->history) {
      const NodeCounters& c = node->counters();
      report.counters.opens += c.opens;
      report.counters.claims += c.claims;
      report.counters.clearHalts += c.clearHalts;
      report.counters.discards += c.discards;
      report.counters.shutdownUrbs += c.shutdownUrbs;
      report.counters.driverDetaches += c.driverDetaches;
      report.counters.driverAttaches += c.driverAttaches;
    }
    if (!port->history.empty()) {
      report.kernelDriver = port->history.back()->kernelDriver();
      report.rebindPending = port->history.back()->rebindPending();
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

const std::string& UsbTestbed::error() const { return impl_->error; }

const std::string& UsbTestbed::deniedNodesFile() const { return impl_->deniedNodesFile; }

}  // namespace qjemu
