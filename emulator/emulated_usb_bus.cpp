/*
 * Serves the USB library interface from a list of slots, one per emulated device, so that the
 * updater can run without hardware. The Add calls append slots, and an open looks a slot up by
 * name and returns a pipe that passes its transfers to the slot's printer model. Counting, listing
 * and opening first bring the printers' timetables up to the clock, then ask who is present. Slots
 * are never erased, only marked or unplugged, so ports and names stay put.
 */
#include "emulator/emulated_usb_bus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qjemu {

namespace {

// One open pipe of an emulated printer, bound to the generation it was
// opened in.
class EmulatedPipe final : public qj::PipeHandle {
 public:
  EmulatedPipe(std::shared_ptr<PrinterModel> printer, std::uint32_t generation, bool writes,
               std::shared_ptr<std::atomic<int>> openPipes)
      : printer_(std::move(printer)), generation_(generation), writes_(writes), openPipes_(std::move(openPipes)) {
    // The counter is shared with the slot, not reached through it, so a pipe can still count
    // itself out after the slots have moved or the bus is gone.
    ++*openPipes_;
  }
  ~EmulatedPipe() override { --*openPipes_; }
  // A copy would count down in its destructor without ever having counted up.
  EmulatedPipe(const EmulatedPipe&) = delete;
  EmulatedPipe& operator=(const EmulatedPipe&) = delete;

  bool Write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
    return WriteWithin(data, count, kTransferTimeoutMs, moved);
  }

  bool WriteWithin(const std::uint8_t* data, std::uint32_t count, std::uint32_t timeoutMs,
                   std::uint32_t& moved) override {
    moved = 0;
    // A pipe works in one direction only: writing to a read pipe fails with nothing moved.
    if (!writes_) return false;
    const IoResult result = printer_->Write(generation_, data, count, timeoutMs);
    // Set before the status is judged, so a failed transfer still tells how many bytes went
    // through.
    moved = result.moved;
    return result.status == IoStatus::kOk;
  }

  bool Read(std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
    moved = 0;
    if (writes_) return false;
    const IoResult result = printer_->Read(generation_, data, count);
    moved = result.moved;
    return result.status == IoStatus::kOk;
  }

 private:
  std::shared_ptr<PrinterModel> printer_;
  std::uint32_t generation_;
  bool writes_;
  std::shared_ptr<std::atomic<int>> openPipes_;
};

// Cuts the text to leave room for the terminator. The buffer must hold at least one character, as
// size() - 1 would wrap at zero.
void CopyText(const std::string& text, qj::UsbInfoBuffer out) {
  const std::size_t n = std::min(text.size(), out.size() - 1);
  std::memcpy(out.data(), text.data(), n);
  out[n] = '\0';
}

}  // namespace

std::string IdentificationText(std::uint16_t vendorId, std::uint16_t productId, const std::string& serial) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "USB\\VID_%04X&PID_%04X\\", vendorId, productId);
  return prefix + serial;
}

// Counts slots of every kind, present or not: with two devices added, the next is 1-3. Must be
// called before the new slot is appended.
std::string EmulatedUsbBus::NextPortPath() const { return "1-" + std::to_string(slots_.size() + 1); }

PrinterModel& EmulatedUsbBus::AddPrinter() {
  PrinterConfig config;
  char serial[16];
  std::snprintf(serial, sizeof serial, "QJ417-%04zu", slots_.size() + 1);
  config.serial = serial;
  return AddPrinter(std::move(config));
}

EmulatedUsbBus::Slot EmulatedUsbBus::NewSlot(const std::string& identification, std::uint16_t vendorId,
                                             std::uint16_t productId, const std::string& serial) const {
  const std::string port = NextPortPath();
  Slot slot;
  slot.name = "usb:" + port;
  slot.identification = !identification.empty()
                            ? identification
                            : IdentificationText(vendorId, productId, serial.empty() ? port : serial);
  return slot;
}

PrinterModel& EmulatedUsbBus::AddPrinter(PrinterConfig config) {
  // The slot is built first because the next line moves config away.
  Slot slot = NewSlot(config.identification, config.vendorId, config.productId, config.serial);
  slot.printer = std::make_shared<PrinterModel>(clock_, std::move(config));
  slots_.push_back(std::move(slot));
  // The reference is to the model on the heap, so it stays valid when slots_ grows.
  return *slots_.back().printer;
}

PrinterModel& EmulatedUsbBus::AddPrinter(std::shared_ptr<PrinterModel> printer) {
  const PrinterConfig& config = printer->config();
  Slot slot = NewSlot(config.identification, config.vendorId, config.productId, config.serial);
  slot.printer = std::move(printer);
  slots_.push_back(std::move(slot));
  return *slots_.back().printer;
}

// The slot's printer stays null, which is what marks it as another device in all the lookups.
std::string EmulatedUsbBus::AddOtherDevice(OtherDevice device) {
  Slot slot = NewSlot(device.identification, device.vendorId, device.productId, device.serial);
  slot.infoReadable = device.infoReadable;
  slots_.push_back(std::move(slot));
  return slots_.back().name;
}

std::size_t EmulatedUsbBus::PrinterCount() const {
  return static_cast<std::size_t>(
      std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.printer != nullptr; }));
}

PrinterModel& EmulatedUsbBus::Printer(std::size_t index) {
  for (Slot& slot : slots_) {
    // The index goes down only on printer slots: with another device on 1-1 and printers on 1-2
    // and 1-3, index 1 is the one on 1-3.
    if (slot.printer && index-- == 0) return *slot.printer;
  }
  throw std::out_of_range("no printer " + std::to_string(index) + " on the bus");
}

std::string EmulatedUsbBus::PrinterName(std::size_t index) const {
  for (const Slot& slot : slots_) {
    if (slot.printer && index-- == 0) return slot.name;
  }
  return {};
}

// One search for the const and the plain FindSlot. The pointer leads into slots_, so it holds only
// until a device is added.
template <typename Slots>
static auto* FindIn(Slots& slots, std::string_view deviceName) {
  const auto it = std::find_if(slots.begin(), slots.end(), [&](const auto& s) { return s.name == deviceName; });
  return it != slots.end() ? &*it : nullptr;
}

EmulatedUsbBus::Slot* EmulatedUsbBus::FindSlot(std::string_view deviceName) { return FindIn(slots_, deviceName); }

const EmulatedUsbBus::Slot* EmulatedUsbBus::FindSlot(std::string_view deviceName) const {
  return FindIn(slots_, deviceName);
}

PrinterModel* EmulatedUsbBus::Find(std::string_view deviceName) {
  Slot* slot = FindSlot(deviceName);
  return slot != nullptr ? slot->printer.get() : nullptr;
}

bool EmulatedUsbBus::Unplug(std::string_view deviceName) {
  Slot* slot = FindSlot(deviceName);
  if (slot == nullptr) return false;
  // A printer keeps its own presence; the plugged flag decides only for other devices.
  if (slot->printer) slot->printer->Unplug();
  slot->plugged = false;
  return true;
}

bool EmulatedUsbBus::Replug(std::string_view deviceName) {
  Slot* slot = FindSlot(deviceName);
  if (slot == nullptr) return false;
  if (slot->printer) slot->printer->Plug();
  slot->plugged = true;
  return true;
}

bool EmulatedUsbBus::PlugDuring(std::string_view deviceName, std::vector<OnBus> times) {
  const std::lock_guard<std::mutex> hold(lock_);
  Slot* slot = FindSlot(deviceName);
  if (slot == nullptr || !slot->printer) return false;
  slot->timetable = std::move(times);
  // Takes the printer as on the bus now, so the next look pulls it out if no time covers that
  // moment.
  slot->onTimetable = true;
  return true;
}

void EmulatedUsbBus::FollowTimetables() {
  const std::lock_guard<std::mutex> hold(lock_);
  const std::uint32_t now = clock_.TickCount();
  for (Slot& slot : slots_) {
    if (slot.timetable.empty()) continue;
    // The end is exclusive: a time from 1000 to 5000 has the printer on at 1000 and off at 5000.
    const bool on = std::any_of(slot.timetable.begin(), slot.timetable.end(),
                                [&](const OnBus& time) { return now >= time.from && now < time.until; });
    // Acts only on a change, since each Plug is a new power-on and must not be repeated at every
    // look.
    if (on == slot.onTimetable) continue;
    slot.onTimetable = on;
    if (on) {
      // The printer is not null here: PlugDuring gives a timetable to printers only.
      slot.printer->Plug();
    } else {
      slot.printer->Unplug();
    }
  }
}

int EmulatedUsbBus::OpenPipes(std::string_view deviceName) const {
  const Slot* slot = FindSlot(deviceName);
  // Atomic and read without the lock, because pipes count themselves out without taking it.
  return slot != nullptr ? slot->openPipes->load() : 0;
}

int EmulatedUsbBus::OpenAttempts(std::string_view deviceName) const {
  const std::lock_guard<std::mutex> hold(lock_);
  const Slot* slot = FindSlot(deviceName);
  return slot != nullptr ? slot->openAttempts : 0;
}

bool EmulatedUsbBus::Present(Slot& slot) { return slot.printer ? slot.printer->Present() : slot.plugged; }

// A position in this list is the index UsbGetDeviceInfo takes, so it shifts as devices go: with
// 1-1 unplugged, index 0 is 1-2.
std::vector<EmulatedUsbBus::Slot*> EmulatedUsbBus::PresentSlots() {
  std::vector<Slot*> present;
  for (Slot& slot : slots_) {
    if (Present(slot)) present.push_back(&slot);
  }
  return present;
}

int EmulatedUsbBus::UsbGetDeviceNum() {
  FollowTimetables();
  return static_cast<int>(PresentSlots().size());
}

int EmulatedUsbBus::UsbGetDeviceInfo(int index, qj::UsbInfoBuffer identification, qj::UsbInfoBuffer deviceName) {
  FollowTimetables();
  const std::vector<Slot*> present = PresentSlots();
  // The bus may have changed since the count, so an index past the end is an ordinary failure; the
  // buffers are left as they were.
  if (index < 0 || static_cast<std::size_t>(index) >= present.size()) return 0;
  const Slot& slot = *present[static_cast<std::size_t>(index)];
  if (!slot.infoReadable) return 0;
  CopyText(slot.identification, identification);
  CopyText(slot.name, deviceName);
  return 1;
}

std::unique_ptr<qj::PipeHandle> EmulatedUsbBus::UsbOpenBulk3(const char* pipeName, const char* deviceName) {
  if (pipeName == nullptr || deviceName == nullptr) return nullptr;
  // Must come before the lock below: it takes the same mutex, which is not recursive.
  FollowTimetables();
  const std::lock_guard<std::mutex> hold(lock_);
  Slot* slot = FindSlot(deviceName);
  if (slot == nullptr) return nullptr;
  // Counted before any refusal, so attempts on an absent printer or with a wrong pipe name show up
  // too.
  ++slot->openAttempts;
  const bool writes = std::strcmp(pipeName, qj::kWritePipeName) == 0;
  if (!slot->printer || !slot->printer->Present()) return nullptr;
  if (!writes && std::strcmp(pipeName, qj::kReadPipeName) != 0) return nullptr;
  const Faults faults = slot->printer->behaviour().faults;
  if (writes) ++slot->writePipeOpens;
  // Refused write opens count as well, so the refusal lasts. With denyOpenAfter 1 the first write
  // open passes and the second fails, as does every read open after it.
  if (faults.denyOpenAfter && slot->writePipeOpens > static_cast<int>(*faults.denyOpenAfter)) return nullptr;
  const std::uint32_t generation = slot->printer->Generation();
  // Detaches once per enumeration: the second pipe of the same generation finds it already held.
  // Refused opens never get this far.
  if (!faults.kernelDriver.empty() && slot->heldGeneration != generation) {
    ++slot->driverDetaches;
    slot->heldGeneration = generation;
  }
  return std::make_unique<EmulatedPipe>(slot->printer, generation, writes, slot->openPipes);
}

int EmulatedUsbBus::DriverDetaches(std::string_view deviceName) const {
  const std::lock_guard<std::mutex> hold(lock_);
  const Slot* slot = FindSlot(deviceName);
  return slot != nullptr ? slot->driverDetaches : 0;
}

bool EmulatedUsbBus::KernelDriverBound(std::string_view deviceName) {
  const std::lock_guard<std::mutex> hold(lock_);
  Slot* slot = FindSlot(deviceName);
  if (slot == nullptr || !slot->printer || slot->printer->behaviour().faults.kernelDriver.empty()) return false;
  // Nothing has to clear the hold on a re-enumeration: the new generation no longer matches the
  // held one, and the driver counts as bound again.
  return slot->heldGeneration != slot->printer->Generation();
}

void EmulatedUsbBus::LetGo(const char* deviceName) {
  if (deviceName == nullptr) return;
  const std::lock_guard<std::mutex> hold(lock_);
  // The search for the terminator is bounded, so a name that fills the buffer without one is cut,
  // not read past its end.
  const char* end = std::find(deviceName, deviceName + qj::kUsbInfoBufferSize - 1, '\0');
  Slot* slot = FindSlot(std::string_view(deviceName, static_cast<std::size_t>(end - deviceName)));
  // With the hold forgotten, the next open counts a new detach even within the same enumeration.
  if (slot != nullptr) slot->heldGeneration = 0;
}

}  // namespace qjemu
