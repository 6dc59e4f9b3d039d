#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qj {

// How the libusb backend names the devices it reports.

// The identification text of a device: "USB\VID_xxxx&PID_xxxx\" (upper-case
// hexadecimal) followed by suffix, the device's serial or its port path.
// Bytes of suffix outside printable ASCII become '?', since a device's serial
// is outside input. At most 255 characters.
std::string BuildIdentificationText(std::uint16_t vendorId, std::uint16_t productId,
                                    std::string_view suffix);

// The port path of a device: the bus number and the hub ports from the root
// to the device, e.g. "1-4.2"; a root hub, with no ports, is "1". It stays the
// same when the device re-enumerates on the same port, unlike its address.
std::string BuildPortPath(std::uint8_t bus, std::span<const std::uint8_t> ports);

// Orders port paths by bus, then port by port from the root ("1-2" before
// "1-10", "1-4" before "1-4.1"), so that printers are numbered in the order
// of the sockets they are plugged into, whatever order the system lists them.
bool PortPathLess(std::string_view a, std::string_view b);

// The device name that UsbOpenBulk3 accepts: "usb:" and the port path.
inline constexpr std::string_view kDeviceNamePrefix = "usb:";
std::string BuildDeviceName(std::uint8_t bus, std::span<const std::uint8_t> ports);
std::string DeviceNameOfPortPath(std::string_view portPath);
// The port path of a device name; the whole name when it lacks the prefix.
std::string_view PortPathOfDeviceName(std::string_view deviceName);

}  // namespace qj
