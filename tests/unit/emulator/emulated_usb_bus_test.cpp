/*
 * Runs the emulated USB bus in process on a virtual clock, from listing devices and opening pipes
 * by name to moving bytes to and from the printer behind them. The fixture wraps the bus calls so
 * that a test gets plain values back: Info for the device list, Open for a pipe, Write and Read
 * for the transfers. A pipe belongs to the enumeration in which it was opened, so after a mode
 * switch or a replug the tests must open new ones. Waits move the clock and take no real time,
 * which lets the tests compare elapsed milliseconds exactly.
 */
#include "emulator/emulated_usb_bus.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/unit/emulator/emulator_test_support.h"
#include "tests/support/virtual_clock.h"

namespace qjemu {
namespace {

using test::Bytes;

// One answer of UsbGetDeviceInfo: the result is 1 when the device could be read and 0 when not,
// with both texts copied out of the buffers.
struct DeviceInfo {
  int result = 0;
  std::string identification;
  std::string name;
};

class EmulatedUsbBusTest : public testing::Test {
 protected:
  // The buffers start zeroed, so a call that writes nothing gives empty texts instead of
  // leftovers.
  DeviceInfo Info(int index) {
    std::array<char, qj::kUsbInfoBufferSize> id{};
    std::array<char, qj::kUsbInfoBufferSize> name{};
    DeviceInfo info;
    info.result = bus_.UsbGetDeviceInfo(index, id, name);
    info.identification = id.data();
    info.name = name.data();
    return info;
  }
  // The identification expected of a printer with the default ids, each as four upper-case hex
  // digits. The 64-byte buffer leaves room for a serial of 41 characters; snprintf would cut a
  // longer one.
  static std::string PrinterId(const std::string& serial) {
    char text[64];
    std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X\\%s", PrinterVendorId(), PrinterProductId(),
                  serial.c_str());
    return text;
  }
  std::unique_ptr<qj::PipeHandle> Open(const char* pipe, const std::string& name) {
    return bus_.UsbOpenBulk3(pipe, name.c_str());
  }
  static bool Write(qj::PipeHandle& pipe, const Bytes& bytes, std::uint32_t* moved = nullptr) {
    // Starts at a value no transfer here can give, so a pipe that leaves the count unset is
    // noticed.
    std::uint32_t n = 12345;
    const bool ok = pipe.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), n);
    if (moved != nullptr) *moved = n;
    return ok;
  }
  static Bytes Read(qj::PipeHandle& pipe, std::uint32_t count, bool* ok = nullptr) {
    Bytes out(count);
    std::uint32_t n = 12345;
    const bool result = pipe.Read(out.data(), count, n);
    // Cuts the buffer to the count reported, so the size of the result is the number of bytes
    // moved and a failed read should give an empty one.
    out.resize(n);
    if (ok != nullptr) *ok = result;
    return out;
  }

  // Must stay declared before the bus: members are built in this order, and the bus is given a
  // reference to the clock.
  qj::VirtualClock clock_;
  EmulatedUsbBus bus_{clock_};
};

// Ports are handed out in the order of adding, across both sorts of device, while Printer(i)
// counts printers alone: Printer(1) is the device at list index 2. Find gives null for the other
// device's name.
TEST_F(EmulatedUsbBusTest, TwoPrintersAndAnOtherDeviceInPortOrder) {
  PrinterModel& first = bus_.AddPrinter();
  const std::string mouse = bus_.AddOtherDevice();
  PrinterConfig config;
  config.serial = "SERIAL-B";
  PrinterModel& second = bus_.AddPrinter(config);

  ASSERT_EQ(bus_.UsbGetDeviceNum(), 3);
  const DeviceInfo expected[] = {{1, PrinterId("QJ417-0001"), "usb:1-1"},
                                 {1, "USB\\VID_046D&PID_C52B\\OTHER0001", "usb:1-2"},
                                 {1, PrinterId("SERIAL-B"), "usb:1-3"}};
  for (int i = 0; i < 3; ++i) {
    const DeviceInfo info = Info(i);
    EXPECT_EQ(info.result, expected[i].result) << i;
    EXPECT_EQ(info.identification, expected[i].identification) << i;
    EXPECT_EQ(info.name, expected[i].name) << i;
  }
  EXPECT_EQ(mouse, "usb:1-2");
  EXPECT_EQ(bus_.PrinterCount(), 2u);
  EXPECT_EQ(&bus_.Printer(0), &first);
  EXPECT_EQ(&bus_.Printer(1), &second);
  EXPECT_EQ(bus_.PrinterName(1), "usb:1-3");
  EXPECT_EQ(bus_.Find("usb:1-3"), &second);
  EXPECT_EQ(bus_.Find("usb:1-2"), nullptr);
  EXPECT_THROW(bus_.Printer(2), std::out_of_range);
}

TEST_F(EmulatedUsbBusTest, IndexesOutsideTheListGiveNothing) {
  bus_.AddPrinter();
  // With one printer the valid index is 0, so these are one below, one past the end and far
  // outside.
  for (int index : {-1, 1, 1000}) {
    const DeviceInfo info = Info(index);
    EXPECT_EQ(info.result, 0) << index;
    EXPECT_EQ(info.identification, "") << index;
  }
  EXPECT_EQ(EmulatedUsbBus(clock_).UsbGetDeviceNum(), 0);
}

// Short ids are padded, so 0xF becomes 000F. An empty serial is replaced by the port, "1-2" for
// the second device. A configured identification is used as it stands, except that 300 characters
// come back as 255. A device that cannot be read still counts in the device number.
TEST_F(EmulatedUsbBusTest, IdentificationTextsAsConfigured) {
  PrinterConfig otherIds;
  otherIds.serial = "X1";
  otherIds.vendorId = 0x00AB;
  otherIds.productId = 0xF;
  bus_.AddPrinter(otherIds);
  PrinterConfig noSerial;
  noSerial.serial = "";
  bus_.AddPrinter(noSerial);
  PrinterConfig text;
  text.identification = "usb\\vid_1209&pid_0417\\lower";
  bus_.AddPrinter(text);
  PrinterConfig longSerial;
  longSerial.identification = std::string(300, 'A');
  bus_.AddPrinter(longSerial);
  OtherDevice unreadable;
  unreadable.infoReadable = false;
  bus_.AddOtherDevice(unreadable);

  EXPECT_EQ(Info(0).identification, "USB\\VID_00AB&PID_000F\\X1");
  EXPECT_EQ(Info(1).identification, PrinterId("1-2"));
  EXPECT_EQ(Info(2).identification, "usb\\vid_1209&pid_0417\\lower");
  EXPECT_EQ(Info(3).identification, std::string(255, 'A'));
  EXPECT_EQ(Info(4).result, 0);
  EXPECT_EQ(bus_.UsbGetDeviceNum(), 5);
}

TEST_F(EmulatedUsbBusTest, PipesOpenByNameAndTalkToThePrinter) {
  bus_.AddPrinter();
  const std::string other = bus_.AddOtherDevice();
  auto out = Open("PIPE01", "usb:1-1");
  auto in = Open("PIPE02", "usb:1-1");
  ASSERT_TRUE(out && in);
  EXPECT_EQ(bus_.OpenPipes("usb:1-1"), 2);
  EXPECT_TRUE(Write(*out, test::StatusRequest('0')));
  bool ok = false;
  const Bytes report = Read(*in, 256, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(report.size(), 256u);
  EXPECT_EQ(std::string(report.begin() + 40, report.begin() + 50), "QJ417-0001");
  // Each pipe goes one way only.
  std::uint32_t moved = 1;
  EXPECT_FALSE(Write(*in, test::kWakeUp, &moved));
  EXPECT_EQ(moved, 0u);
  EXPECT_TRUE(Read(*out, 4, &ok).empty());
  EXPECT_FALSE(ok);

  EXPECT_EQ(Open("PIPE03", "usb:1-1"), nullptr);
  EXPECT_EQ(Open("pipe01", "usb:1-1"), nullptr);
  EXPECT_EQ(Open("PIPE01", "usb:1-9"), nullptr);
  // The other device is on the bus, but it has no pipes to open.
  EXPECT_EQ(Open("PIPE01", other), nullptr);
  EXPECT_EQ(bus_.UsbOpenBulk3(nullptr, "usb:1-1"), nullptr);
  EXPECT_EQ(bus_.UsbOpenBulk3("PIPE01", nullptr), nullptr);
  EXPECT_EQ(bus_.OpenAttempts(other), 1);
  // Failed attempts count too: PIPE01, PIPE02, PIPE03 and pipe01 make 4. The call with a null pipe
  // name is not among them.
  EXPECT_EQ(bus_.OpenAttempts("usb:1-1"), 4);
  // OpenPipes follows the life of the handles: destroying one takes it off the count, from 2 to 1
  // and then to 0.
  out.reset();
  EXPECT_EQ(bus_.OpenPipes("usb:1-1"), 1);
  in.reset();
  EXPECT_EQ(bus_.OpenPipes("usb:1-1"), 0);
}

// The read waits out the 5000 ms timeout on the virtual clock. The empty sleep list shows that
// this time is added without a Sleep call, so sleeps made by the code under test can be told apart
// from waits in the transport.
TEST_F(EmulatedUsbBusTest, ReadWithNothingToReadTimesOut) {
  bus_.AddPrinter();
  auto in = Open("PIPE02", "usb:1-1");
  bool ok = true;
  EXPECT_TRUE(Read(*in, 256, &ok).empty());
  EXPECT_FALSE(ok);
  EXPECT_EQ(clock_.Elapsed(), 5000u);
  EXPECT_TRUE(clock_.Sleeps().empty());
}

// The second of two printers is switched, so the test also shows that the first stays listed and
// in normal mode. The absence lasts 300 ms: 299 is still away and one more brings it back.
TEST_F(EmulatedUsbBusTest, LoaderModeSwitchNeedsThePipesReopened) {
  bus_.AddPrinter();
  bus_.AddPrinter();
  auto out = Open("PIPE01", "usb:1-2");
  auto in = Open("PIPE02", "usb:1-2");
  ASSERT_TRUE(Write(*out, test::kEnterLoader));

  // Away: not counted, not listed, not openable; the old pipes fail.
  EXPECT_EQ(bus_.UsbGetDeviceNum(), 1);
  EXPECT_EQ(Info(0).name, "usb:1-1");
  EXPECT_EQ(Info(1).result, 0);
  EXPECT_EQ(Open("PIPE01", "usb:1-2"), nullptr);
  EXPECT_FALSE(Write(*out, test::kVersionRequest));
  clock_.Sleep(299);
  EXPECT_EQ(bus_.UsbGetDeviceNum(), 1);

  // Back under the same name; the old pipes still fail, new ones work.
  clock_.Sleep(1);
  EXPECT_EQ(bus_.UsbGetDeviceNum(), 2);
  EXPECT_EQ(Info(1).name, "usb:1-2");
  std::uint32_t moved = 1;
  EXPECT_FALSE(Write(*out, test::kVersionRequest, &moved));
  EXPECT_EQ(moved, 0u);
  bool ok = true;
  Read(*in, 48, &ok);
  EXPECT_FALSE(ok);
  auto out2 = Open("PIPE01", "usb:1-2");
  auto in2 = Open("PIPE02", "usb:1-2");
  ASSERT_TRUE(out2 && in2);
  EXPECT_TRUE(Write(*out2, test::kVersionRequest));
  const Bytes report = Read(*in2, 48, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(report.size(), 48u);
  EXPECT_EQ(bus_.Printer(1).mode(), Mode::kLoader);
  EXPECT_EQ(bus_.Printer(0).mode(), Mode::kNormal);
  // The failed read on the old pipe added nothing, so a stale pipe fails at once instead of
  // waiting for the read timeout.
  EXPECT_EQ(clock_.Elapsed(), 300u);
}

// While the printer is unplugged the list closes up, and the other device moves to index 0.
// Replugging keeps the name but does not revive the old pipe. Both calls return false for a name
// the bus does not know.
TEST_F(EmulatedUsbBusTest, UnplugAndReplugByName) {
  bus_.AddPrinter();
  const std::string other = bus_.AddOtherDevice();
  auto out = Open("PIPE01", "usb:1-1");
  EXPECT_TRUE(bus_.Unplug("usb:1-1"));
  EXPECT_TRUE(bus_.Unplug(other));
  EXPECT_FALSE(bus_.Unplug("usb:9-9"));
  EXPECT_EQ(bus_.UsbGetDeviceNum(), 0);
  EXPECT_FALSE(Write(*out, test::kWakeUp));
  EXPECT_TRUE(bus_.Replug(other));
  EXPECT_EQ(bus_.UsbGetDeviceNum(), 1);
  EXPECT_EQ(Info(0).name, other);
  EXPECT_TRUE(bus_.Replug("usb:1-1"));
  EXPECT_EQ(bus_.UsbGetDeviceNum(), 2);
  EXPECT_FALSE(Write(*out, test::kWakeUp));
  auto fresh = Open("PIPE01", "usb:1-1");
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(Write(*fresh, test::kWakeUp));
  EXPECT_FALSE(bus_.Replug("usb:9-9"));
}

// The run lets go of a printer it only read: that printer alone goes back
// to its kernel driver; the other stays held.
TEST_F(EmulatedUsbBusTest, APrinterLetGoOfHasItsKernelDriverBackAlone) {
  for (int i = 0; i < 2; ++i) {
    bus_.AddPrinter().Change([](Behaviour& b) { b.faults.kernelDriver = "usblp"; });
  }
  // These pipes are temporaries and are closed again at the end of the statement. The drivers stay
  // detached all the same: closing a pipe does not give the printer back, LetGo does.
  EXPECT_TRUE(Open("PIPE01", "usb:1-1") && Open("PIPE01", "usb:1-2"));
  EXPECT_FALSE(bus_.KernelDriverBound("usb:1-1"));
  EXPECT_FALSE(bus_.KernelDriverBound("usb:1-2"));

  bus_.LetGo("usb:1-1");
  // An unknown name and a null name are ignored; the checks below find the second printer still
  // held.
  bus_.LetGo("usb:1-9");
  bus_.LetGo(nullptr);
  EXPECT_TRUE(bus_.KernelDriverBound("usb:1-1"));
  EXPECT_FALSE(bus_.KernelDriverBound("usb:1-2"));
  EXPECT_EQ(bus_.DriverDetaches("usb:1-1"), 1);
  // Opened again, it is taken from the driver again.
  EXPECT_TRUE(Open("PIPE01", "usb:1-1"));
  EXPECT_EQ(bus_.DriverDetaches("usb:1-1"), 2);
}

}  // namespace
}  // namespace qjemu
