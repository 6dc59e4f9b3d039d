/*
 * Finds the printers with the wanted identifiers, opens one as a pair of pipes and moves bytes
 * over them. EnumeratePrinters must run first, since OpenPrinter and LetGoOfPrinter take indexes
 * into the list it builds. WriteData and ReadData both go through Transfer, which applies the same
 * failure rules to either direction and records failures in lastError_. A WriteDeadline, while it
 * lives, bounds the writes by the time left until a common limit.
 */
#include "printer/printer_port.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace qj {

#if !defined(QJ_USB_VENDOR_ID) || !defined(QJ_USB_PRODUCT_ID)
#error "QJ_USB_VENDOR_ID and QJ_USB_PRODUCT_ID must be defined by the build"
#endif

// Checked before the casts below, which would otherwise silently cut a larger build value down to
// 16 bits.
static_assert(QJ_USB_VENDOR_ID >= 0 && QJ_USB_VENDOR_ID <= 0xFFFF);
static_assert(QJ_USB_PRODUCT_ID >= 0 && QJ_USB_PRODUCT_ID <= 0xFFFF);

std::uint16_t BuiltInVendorId() { return static_cast<std::uint16_t>(QJ_USB_VENDOR_ID); }
std::uint16_t BuiltInProductId() { return static_cast<std::uint16_t>(QJ_USB_PRODUCT_ID); }

namespace {

// Longest identification text or device name the library hands out.
constexpr std::size_t kMaxInfoText = kUsbInfoBufferSize - 1;

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Knows upper-case digits only, so the text must have passed through AsciiUpper; -1 marks anything
// else.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Matches literal at pos of text; advances pos on success.
bool MatchLiteral(std::string_view text, std::size_t& pos, std::string_view literal) {
  if (text.substr(pos, literal.size()) != literal) return false;
  pos += literal.size();
  return true;
}

// One to four hexadecimal digits at pos.
bool MatchHexField(std::string_view text, std::size_t& pos, std::uint16_t& value) {
  std::uint32_t v = 0;
  std::size_t digits = 0;
  // Stops after four digits, so the value fits 16 bits: "1A2B" gives 0x1A2B, and "1A&" gives 0x1A
  // with pos left on the "&". A fifth digit stays unread and makes a literal expected next fail.
  while (digits < 4 && pos < text.size()) {
    const int d = HexValue(text[pos]);
    if (d < 0) break;
    v = v * 16 + static_cast<std::uint32_t>(d);
    ++pos;
    ++digits;
  }
  if (digits == 0) return false;
  value = static_cast<std::uint16_t>(v);
  return true;
}

// The text that a zero-filled library buffer holds: up to its first zero
// byte, at most 255 characters even when the library left no terminator.
std::string InfoText(const std::array<char, kUsbInfoBufferSize>& buffer) {
  const auto end = std::find(buffer.begin(), buffer.begin() + kMaxInfoText, '\0');
  return std::string(buffer.begin(), end);
}

}  // namespace

bool ParseUsbId(std::string_view text, std::uint16_t& vendorId, std::uint16_t& productId) {
  // The cut keeps the text shorter than the working copy below, whatever length the caller passes.
  text = text.substr(0, std::min(text.size(), kMaxInfoText));
  text = text.substr(0, text.find('\0'));
  if (text.empty()) return false;

  // Upper-cased working copy, so that the prefix, the field names and the
  // digits match in either case.
  std::array<char, kUsbInfoBufferSize> copy{};
  std::transform(text.begin(), text.end(), copy.begin(), AsciiUpper);
  const std::string_view upper(copy.data(), text.size());

  // Text before the first "USB\" is skipped, but only that first occurrence is tried; if "VID_"
  // does not follow it, parsing fails even when a later one would match.
  std::size_t pos = upper.find("USB\\");
  if (pos == std::string_view::npos) return false;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  if (!MatchLiteral(upper, pos, "USB\\VID_") || !MatchHexField(upper, pos, vid) ||
      !MatchLiteral(upper, pos, "&PID_") || !MatchHexField(upper, pos, pid)) {
    return false;
  }
  // The results are written only after the whole pattern matched, so a failed parse leaves the
  // caller's values as they were.
  vendorId = vid;
  productId = pid;
  return true;
}

// Null is refused. The search for the terminator is bounded, so a text without one must offer
// kMaxInfoText readable bytes.
bool ParseUsbId(const char* text, std::uint16_t& vendorId, std::uint16_t& productId) {
  if (text == nullptr) return false;
  const void* end = std::memchr(text, '\0', kMaxInfoText);
  const std::size_t length =
      end == nullptr ? kMaxInfoText : static_cast<std::size_t>(static_cast<const char*>(end) - text);
  return ParseUsbId(std::string_view(text, length), vendorId, productId);
}

PrinterPort::PrinterPort(UsbLibrary& usb, Clock& clock)
    : PrinterPort(usb, clock, BuiltInVendorId(), BuiltInProductId()) {}

PrinterPort::PrinterPort(UsbLibrary& usb, Clock& clock, std::uint16_t vendorId,
                         std::uint16_t productId)
    : usb_(usb), clock_(clock), vendorId_(vendorId), productId_(productId) {}

PrinterPort::~PrinterPort() { ClosePrinter(); }

// Rebuilds the list from nothing, so indexes from an earlier call no longer hold. They count
// matching printers, not USB devices: if device 0 is something else and device 1 matches, that
// printer has index 0. A zero or negative device count gives an empty list.
int PrinterPort::EnumeratePrinters() {
  deviceList_.clear();
  const int n = usb_.UsbGetDeviceNum();
  for (int i = 0; i < n; ++i) {
    std::array<char, kUsbInfoBufferSize> identification{};
    std::array<char, kUsbInfoBufferSize> name{};
    // A device that gives no information is passed over, and the search goes on with the next.
    if (usb_.UsbGetDeviceInfo(i, UsbInfoBuffer(identification), UsbInfoBuffer(name)) == 0) continue;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    if (!ParseUsbId(identification.data(), vid, pid)) continue;
    if (vid != vendorId_ || pid != productId_) continue;
    deviceList_.push_back(InfoText(name));
  }
  return static_cast<int>(deviceList_.size());
}

// Needs a closed port and an index from the latest enumeration. A refused call leaves pipes that
// are already open untouched.
bool PrinterPort::OpenPrinter(std::uint32_t index) {
  if (writeHandle_ || readHandle_ || index >= deviceList_.size()) {
    lastError_ = kPortWrongState;
    return false;
  }
  const std::string& name = deviceList_[index];
  // Both opens are made even when the first fails.
  auto write = usb_.UsbOpenBulk3(kWritePipeName, name.c_str());
  auto read = usb_.UsbOpenBulk3(kReadPipeName, name.c_str());
  if (!write || !read) {
    lastError_ = kPortOpenFailed;
    return false;  // the one that did open closes here
  }
  // The pipes are stored only once both are open, so the port never holds half a printer.
  writeHandle_ = std::move(write);
  readHandle_ = std::move(read);
  lastError_ = 0;
  return true;
}

void PrinterPort::LetGoOfPrinter(std::uint32_t index) {
  if (index < deviceList_.size()) usb_.LetGo(deviceList_[index].c_str());
}

// Harmless on a closed port. The device list stays, so the same index can be opened again without
// a new enumeration.
void PrinterPort::ClosePrinter() {
  writeHandle_.reset();
  readHandle_.reset();
}

bool PrinterPort::IsPipeOpen(int pipe) const {
  if (pipe == kWritePipe) return writeHandle_ != nullptr;
  if (pipe == kReadPipe) return readHandle_ != nullptr;
  return false;
}

namespace {

// The byte count is returned as a signed 32-bit value, so a larger request could not be reported.
constexpr std::uint32_t kMaxTransfer = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());

}  // namespace

// One synchronous transfer over pipe; move does the platform call. The
// port's failure rules are the same both ways.
template <typename Move>
std::int32_t PrinterPort::Transfer(PipeHandle* pipe, bool haveBuffer, std::uint32_t count, Move move) {
  if (pipe == nullptr) {
    lastError_ = kPortWrongState;
    return 0;
  }
  std::uint32_t moved = 0;
  // The order matters: move runs only after the count and the buffer have passed. A null buffer is
  // accepted for a count of zero, and a library that claims more bytes than were asked for is
  // treated as failed.
  if (count > kMaxTransfer || (!haveBuffer && count != 0) || !move(*pipe, moved) || moved > count) {
    lastError_ = kPortTransferFailed;
    return 0;
  }
  // A short transfer returns its real count and still records an error: 10 of 64 bytes gives 10
  // with kPortTransferFailed. A full transfer leaves lastError_ as it was, so success is judged by
  // the count.
  if (moved != count) lastError_ = kPortTransferFailed;
  return static_cast<std::int32_t>(moved);
}

std::int32_t PrinterPort::WriteData(const std::uint8_t* data, std::uint32_t count) {
  return Transfer(writeHandle_.get(), data != nullptr, count, [&](PipeHandle& pipe, std::uint32_t& moved) {
    if (!writeDeadline_) return pipe.Write(data, count, moved);
    // Unsigned subtraction stays right when the tick counter wraps: from start 0xFFFFFFF0 to tick
    // 0x10 is 32 ms, which leaves 68 of a limit of 100.
    const std::uint32_t elapsed = clock_.TickCount() - writeDeadline_->start;
    const std::uint32_t left = elapsed < writeDeadline_->limitMs ? writeDeadline_->limitMs - elapsed : 0;
    // Once the limit is used up, the write is still attempted, with a bound of 1 ms instead of 0.
    return pipe.WriteWithin(data, count, std::max<std::uint32_t>(left, 1), moved);
  });
}

// The limit counts from start, not from each write, so all writes in the scope share it. The port
// holds a single deadline: scopes must not overlap, because the end of either clears it.
PrinterPort::WriteDeadline::WriteDeadline(PrinterPort& port, std::uint32_t start, std::uint32_t limitMs)
    : port_(port) {
  port_.writeDeadline_ = Deadline{start, limitMs};
}

PrinterPort::WriteDeadline::~WriteDeadline() { port_.writeDeadline_.reset(); }

// A write deadline has no effect here; reads keep the pipe's own bound.
std::int32_t PrinterPort::ReadData(std::uint8_t* data, std::uint32_t count) {
  return Transfer(readHandle_.get(), data != nullptr, count,
                  [&](PipeHandle& pipe, std::uint32_t& moved) { return pipe.Read(data, count, moved); });
}

}  // namespace qj
