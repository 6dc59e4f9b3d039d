// The libusb backend's plain parts (naming, choice of pipes) and its answers
// to calls that must fail whatever is connected.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "printer/libusb_library.h"
#include "printer/printer_port.h"
#include "printer/usb_device_naming.h"
#include "printer/usb_diagnostics.h"
#include "printer/usb_interface_choice.h"
#include "tests/support/case_names.h"

namespace qj {
namespace {

TEST(IdentificationText, PrefixWithUpperCaseIdentifiersThenTheSuffix) {
  // Both identifiers are padded to four hexadecimal digits, so 0x00ef becomes 00EF and the suffix
  // starts at the same offset for each device.
  EXPECT_EQ(BuildIdentificationText(0x1209, 0x0417, "QJ0001"), "USB\\VID_1209&PID_0417\\QJ0001");
  EXPECT_EQ(BuildIdentificationText(0xabcd, 0x00ef, "1-4.2"), "USB\\VID_ABCD&PID_00EF\\1-4.2");
  EXPECT_EQ(BuildIdentificationText(0, 0, ""), "USB\\VID_0000&PID_0000\\");
}

TEST(IdentificationText, DeviceBytesOutsidePrintableAsciiBecomeQuestionMarks) {
  // The explicit length of 8 keeps the embedded zero byte, at which a plain C string would end.
  // The literal is split before D because D is a hexadecimal digit and would be read as part of
  // the \xFF escape.
  const std::string serial("A\0B\nC\x7F\xFF" "D", 8);
  EXPECT_EQ(BuildIdentificationText(0x1209, 0x0417, serial), "USB\\VID_1209&PID_0417\\A?B?C??D");
}

TEST(IdentificationText, IsCutTo255CharactersAndParsesBack) {
  // The prefix with both identifiers takes 22 characters, so 233 of the 400 serial characters
  // remain in the 255. The cut falls at the end, which is why the identifiers can still be parsed.
  const std::string text = BuildIdentificationText(0x1209, 0x0417, std::string(400, 'S'));
  EXPECT_EQ(text.size(), 255u);
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  ASSERT_TRUE(ParseUsbId(text.c_str(), vid, pid));
  EXPECT_EQ(vid, 0x1209);
  EXPECT_EQ(pid, 0x0417);
}

struct NameCase {
  std::uint8_t bus;
  std::vector<std::uint8_t> ports;
  const char* name;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class DeviceNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(DeviceNameTest, BusThenPortPath) {
  const NameCase& c = GetParam();
  EXPECT_EQ(BuildDeviceName(c.bus, c.ports), c.name);
  // Ties the three functions together: the device name is the prefix plus the port path, and
  // taking the prefix off gives the same path back. A change to one of them has to keep the other
  // two in step.
  EXPECT_EQ("usb:" + BuildPortPath(c.bus, c.ports), c.name);
  EXPECT_EQ(PortPathOfDeviceName(c.name), BuildPortPath(c.bus, c.ports));
}

TEST(DeviceName, APathWithoutThePrefixIsItsOwnPortPath) {
  EXPECT_EQ(PortPathOfDeviceName("1-4.2"), "1-4.2");
  // The prefix counts only with its colon: "usb:" leaves an empty path, while "usb" is returned
  // unchanged.
  EXPECT_EQ(PortPathOfDeviceName("usb:"), "");
  EXPECT_EQ(PortPathOfDeviceName("usb"), "usb");
}

// The first port follows the bus after a hyphen and further ports follow after dots, so bus 3 with
// ports 10, 1 and 12 gives "usb:3-10.1.12". A device without ports has the bus number alone, with
// no trailing hyphen.
INSTANTIATE_TEST_SUITE_P(Paths, DeviceNameTest,
                         testing::Values(NameCase{1, {}, "usb:1"}, NameCase{1, {4}, "usb:1-4"},
                                         NameCase{1, {4, 2}, "usb:1-4.2"},
                                         NameCase{3, {10, 1, 12}, "usb:3-10.1.12"},
                                         NameCase{255, {1, 2, 3, 4, 5, 6, 7}, "usb:255-1.2.3.4.5.6.7"},
                                         NameCase{0, {0}, "usb:0-0"}),
    qj::test::NumberAndPrint());

// Transfer types as USB encodes them in the low two bits of an endpoint descriptor's attributes.
constexpr std::uint8_t kBulk = 0x02;
constexpr std::uint8_t kInterrupt = 0x03;
constexpr std::uint8_t kIsochronous = 0x01;

UsbAltSettingInfo Setting(std::uint8_t number, std::uint8_t alt, std::uint8_t cls,
                          std::vector<UsbEndpointInfo> endpoints) {
  return UsbAltSettingInfo{number, alt, cls, std::move(endpoints)};
}

// The expected pipes are listed as interface number, alternate setting, outgoing endpoint and
// incoming endpoint. An empty optional means that no setting qualifies.
struct ChoiceCase {
  const char* name;
  std::vector<UsbAltSettingInfo> settings;
  std::optional<BulkPipes> pipes;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class PipeChoiceTest : public testing::TestWithParam<ChoiceCase> {};

struct OrderCase {
  const char* a;
  const char* b;
  bool less;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.a << " before " << c.b; }

class PortOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(PortOrderTest, BusThenPortsFromTheRoot) {
  EXPECT_EQ(PortPathLess(GetParam().a, GetParam().b), GetParam().less)
      << GetParam().a << " < " << GetParam().b;
}

// Numbers are compared as numbers: "1-2" comes before "1-10", which a text comparison would turn
// round. The bus decides first, then the ports from left to right, and a path comes before its own
// extensions, as "1-4" before "1-4.1". Equal paths are not less than each other, which sorting
// with this function requires.
INSTANTIATE_TEST_SUITE_P(Paths, PortOrderTest,
                         testing::Values(OrderCase{"1-2", "1-10", true}, OrderCase{"1-10", "1-2", false},
                                         OrderCase{"1-4", "1-4.1", true}, OrderCase{"1-4.1", "1-4", false},
                                         OrderCase{"1-4.2", "1-4.10", true}, OrderCase{"2-1", "10-1", true},
                                         OrderCase{"1-9", "2-1", true}, OrderCase{"1-3", "1-3", false},
                                         OrderCase{"1", "1-1", true}),
    qj::test::NumberAndPrint());

// A setting is a candidate when it has a bulk endpoint in each direction. Among the candidates the
// first of the printer class, 7, wins, and failing that the first of any class. Within the chosen
// setting the first bulk endpoint of each direction is taken, even if a later one has a lower
// address.
TEST_P(PipeChoiceTest, ChoosesTheInterfaceWithBothBulkEndpoints) {
  EXPECT_EQ(ChooseBulkPipes(GetParam().settings), GetParam().pipes);
}

// Bit 7 of an endpoint address gives the direction: 0x82 is endpoint 2 towards the host, 0x02 the
// same number away from it. In PrinterClassPreferred interface 0 has both directions but class
// 0xFF, so interface 1 with class 7 is chosen. In PrinterClassWithoutBothIsNoCandidate the class
// does not help interface 0, which lacks an incoming endpoint, and interface 1 is taken.
INSTANTIATE_TEST_SUITE_P(
    Configurations, PipeChoiceTest,
    testing::Values(
        ChoiceCase{"SinglePrinterInterface",
                   {Setting(0, 0, 7, {{0x01, kBulk}, {0x82, kBulk}})},
                   BulkPipes{0, 0, 0x01, 0x82}},
        ChoiceCase{"InFirstThenOut",
                   {Setting(0, 0, 0xFF, {{0x81, kBulk}, {0x02, kBulk}})},
                   BulkPipes{0, 0, 0x02, 0x81}},
        ChoiceCase{"OtherEndpointTypesIgnored",
                   {Setting(0, 0, 7, {{0x81, kInterrupt}, {0x03, kIsochronous}, {0x02, kBulk}, {0x83, kBulk}})},
                   BulkPipes{0, 0, 0x02, 0x83}},
        ChoiceCase{"FirstOfEachDirection",
                   {Setting(0, 0, 7, {{0x01, kBulk}, {0x03, kBulk}, {0x84, kBulk}, {0x82, kBulk}})},
                   BulkPipes{0, 0, 0x01, 0x84}},
        ChoiceCase{"UnidirectionalSettingSkipped",
                   {Setting(0, 0, 7, {{0x01, kBulk}}), Setting(0, 1, 7, {{0x01, kBulk}, {0x82, kBulk}})},
                   BulkPipes{0, 1, 0x01, 0x82}},
        ChoiceCase{"PrinterClassPreferred",
                   {Setting(0, 0, 0xFF, {{0x01, kBulk}, {0x81, kBulk}}),
                    Setting(1, 0, 7, {{0x02, kBulk}, {0x82, kBulk}})},
                   BulkPipes{1, 0, 0x02, 0x82}},
        ChoiceCase{"FirstPrinterClassAmongSeveral",
                   {Setting(0, 0, 7, {{0x01, kBulk}, {0x81, kBulk}}),
                    Setting(1, 0, 7, {{0x02, kBulk}, {0x82, kBulk}})},
                   BulkPipes{0, 0, 0x01, 0x81}},
        ChoiceCase{"FirstWhenNoneIsPrinterClass",
                   {Setting(0, 0, 3, {{0x81, kInterrupt}}), Setting(1, 0, 0xFF, {{0x02, kBulk}, {0x82, kBulk}}),
                    Setting(2, 0, 8, {{0x03, kBulk}, {0x83, kBulk}})},
                   BulkPipes{1, 0, 0x02, 0x82}},
        ChoiceCase{"PrinterClassWithoutBothIsNoCandidate",
                   {Setting(0, 0, 7, {{0x01, kBulk}}), Setting(1, 0, 0xFF, {{0x02, kBulk}, {0x82, kBulk}})},
                   BulkPipes{1, 0, 0x02, 0x82}},
        ChoiceCase{"OnlyOut", {Setting(0, 0, 7, {{0x01, kBulk}})}, std::nullopt},
        ChoiceCase{"OnlyInterrupt", {Setting(0, 0, 3, {{0x01, kInterrupt}, {0x81, kInterrupt}})}, std::nullopt},
        ChoiceCase{"NoEndpoints", {Setting(0, 0, 7, {})}, std::nullopt},
        ChoiceCase{"NoInterfaces", {}, std::nullopt}),
    qj::test::NameMember());

// Whatever the machine has connected: the snapshot's entries carry
// terminated texts of the backend's forms, and every call outside what it can
// serve fails without harm.
TEST(LibusbLibrary, AnswersFromItsSnapshotAndRefusesTheRest) {
  std::vector<std::string> told;
  // The callback collects the reported lines for the check at the end. The false turns transfer
  // tracing off.
  LibusbLibrary usb(0x1209, 0x0417, UsbDiagnostics([&](const std::string& line) { told.push_back(line); }, false));
  const int n = usb.UsbGetDeviceNum();
  EXPECT_GE(n, 0);
  for (int i = 0; i < n; ++i) {
    std::array<char, kUsbInfoBufferSize> id{};
    std::array<char, kUsbInfoBufferSize> name{};
    // A nonzero result means success here, unlike libusb's own calls, where zero does.
    ASSERT_NE(usb.UsbGetDeviceInfo(i, UsbInfoBuffer(id), UsbInfoBuffer(name)), 0) << i;
    // The terminator is looked for within the buffer's size, because the string conversions below
    // read up to the first zero byte.
    EXPECT_NE(std::memchr(id.data(), '\0', id.size()), nullptr);
    EXPECT_THAT(std::string(id.data()), testing::StartsWith("USB\\VID_"));
    EXPECT_THAT(std::string(name.data()), testing::StartsWith("usb:"));
  }
  std::array<char, kUsbInfoBufferSize> id{};
  std::array<char, kUsbInfoBufferSize> name{};
  // Valid indices run from 0 to n - 1, so n is the first one past the end, and with no device
  // connected even 0 is refused.
  for (int index : {-1, n, n + 1, 1 << 30}) {
    EXPECT_EQ(usb.UsbGetDeviceInfo(index, UsbInfoBuffer(id), UsbInfoBuffer(name)), 0) << index;
  }
  // The refused calls must leave the caller's buffers as they were, with no partial text in them.
  EXPECT_EQ(id, (std::array<char, kUsbInfoBufferSize>{}));
  EXPECT_EQ(name, (std::array<char, kUsbInfoBufferSize>{}));
  // An unknown pipe name and the null arguments must fail even on a machine where a device sits at
  // usb:1-1.
  EXPECT_EQ(usb.UsbOpenBulk3("PIPE03", "usb:1-1"), nullptr);
  EXPECT_EQ(usb.UsbOpenBulk3(nullptr, "usb:1-1"), nullptr);
  EXPECT_EQ(usb.UsbOpenBulk3(kWritePipeName, nullptr), nullptr);
  // Name and pipe are well formed here, so the refusal comes from the search on the bus, and that
  // step is what the reported line names.
  EXPECT_EQ(usb.UsbOpenBulk3(kWritePipeName, "usb:250-9.9.9.9"), nullptr);
  EXPECT_EQ(usb.UsbOpenBulk3(kReadPipeName, ""), nullptr);
  // A printer name that is not on the bus is told as a device gone.
  EXPECT_THAT(told, testing::Contains("dlqj417: usb:250-9.9.9.9: find the printer on the bus: LIBUSB_ERROR_NO_DEVICE: " +
                                      UsbProblemHint(UsbProblem::kGone)));
}

// ------------------------------------------------------------ diagnostics

struct FailureCase {
  const char* name;
  UsbFailure failure;
  const char* line;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class UsbFailureLineTest : public testing::TestWithParam<FailureCase> {};

// The whole line is compared, since it is what the operator reads; changing a hint's wording means
// changing the expected text here as well.
TEST_P(UsbFailureLineTest, NamesTheDeviceTheStepTheErrorAndWhatToDo) {
  EXPECT_EQ(FormatUsbFailure(GetParam().failure), GetParam().line);
}

// The parts of a line depend on what is known. The device node appears in brackets after the name,
// or not at all when it is empty, as in GoneWithoutANode. A detail such as "moved 904 of 4096
// bytes" follows the error in brackets, and the advice comes last, left out for kOther.
INSTANTIATE_TEST_SUITE_P(
    Problems, UsbFailureLineTest,
    testing::Values(
        FailureCase{"PermissionDenied",
                    {"usb:1-4.2", "/dev/bus/usb/001/007", "open the device", "LIBUSB_ERROR_ACCESS", "",
                     UsbProblem::kPermissionDenied},
                    "dlqj417: usb:1-4.2 (/dev/bus/usb/001/007): open the device: LIBUSB_ERROR_ACCESS: permission "
                    "denied: install the udev rule 70-dlqj417.rules (it comes with the package), or run as a user "
                    "logged in at the bench's seat"},
        FailureCase{"Busy",
                    {"usb:3-1", "/dev/bus/usb/003/012", "claim the printer's interface", "LIBUSB_ERROR_BUSY", "",
                     UsbProblem::kBusy},
                    "dlqj417: usb:3-1 (/dev/bus/usb/003/012): claim the printer's interface: LIBUSB_ERROR_BUSY: "
                    "device busy: another program or driver holds the printer (a print queue, another updater); "
                    "stop it and run again"},
        FailureCase{"GoneWithoutANode",
                    {"usb:1-2", "", "find the printer on the bus", "LIBUSB_ERROR_NO_DEVICE", "", UsbProblem::kGone},
                    "dlqj417: usb:1-2: find the printer on the bus: LIBUSB_ERROR_NO_DEVICE: device gone: the printer "
                    "left the bus; check its cable and power, then run again"},
        // Nothing the operator can do there: no advice, only the facts.
        FailureCase{"TimeoutWithItsBound",
                    {"usb:1-1", "/dev/bus/usb/001/002", "read PIPE02", "LIBUSB_ERROR_TIMEOUT",
                     "nothing finished within 5000 ms", UsbProblem::kOther},
                    "dlqj417: usb:1-1 (/dev/bus/usb/001/002): read PIPE02: LIBUSB_ERROR_TIMEOUT (nothing finished "
                    "within 5000 ms)"},
        FailureCase{"ShortWrite",
                    {"usb:1-1", "/dev/bus/usb/001/002", "write PIPE01", "LIBUSB_SUCCESS", "moved 904 of 4096 bytes",
                     UsbProblem::kOther},
                    "dlqj417: usb:1-1 (/dev/bus/usb/001/002): write PIPE01: LIBUSB_SUCCESS (moved 904 of 4096 bytes)"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(UsbDiagnostics, ALineIsNotRepeatedWhileNothingElseHappens) {
  std::vector<std::string> lines;
  UsbDiagnostics diagnostics([&](const std::string& line) { lines.push_back(line); }, false);
  const UsbFailure gone{"usb:1-1", "", "write PIPE01", "LIBUSB_ERROR_NO_DEVICE", "", UsbProblem::kGone};
  // Differs from the first failure in the device name alone, which is enough to make it another
  // line.
  const UsbFailure other{"usb:1-2", "", "write PIPE01", "LIBUSB_ERROR_NO_DEVICE", "", UsbProblem::kGone};
  diagnostics.Report(gone);
  diagnostics.Report(gone);
  diagnostics.Report(other);
  // Reported again because another line came in between: a report is compared with the one just
  // before it, not with all earlier ones. Four reports therefore give three lines.
  diagnostics.Report(gone);
  EXPECT_EQ(lines, (std::vector<std::string>{FormatUsbFailure(gone), FormatUsbFailure(other), FormatUsbFailure(gone)}));
}

TEST(UsbDiagnostics, TransfersAreTracedOnlyWhenAskedFor) {
  // The true marks a write and false a read. After it come the bytes asked for and moved, the
  // result, and the time taken and allowed in milliseconds.
  const UsbTransferTrace trace{"usb:1-4.2", "PIPE01", true, 4096, 904, "LIBUSB_SUCCESS", 3, 118000};
  EXPECT_EQ(FormatUsbTrace(trace),
            "dlqj417: trace usb:1-4.2 write PIPE01 asked 4096 moved 904 LIBUSB_SUCCESS 3 ms (bound 118000 ms)");
  for (const bool asked : {false, true}) {
    std::vector<std::string> lines;
    UsbDiagnostics diagnostics([&](const std::string& line) { lines.push_back(line); }, asked);
    EXPECT_EQ(diagnostics.tracing(), asked);
    // Called in both rounds: the object itself drops the trace when tracing is off, so a caller
    // need not ask tracing() first.
    diagnostics.Trace(trace);
    EXPECT_EQ(lines.size(), asked ? 1u : 0u);
  }
}

// A device name past what a line of 256 characters held: the trace still
// ends with its bound.
TEST(UsbDiagnostics, ATraceOfALongDeviceNameIsNotCut) {
  // The name alone has 308 characters. The bound stands at the very end of the line, so comparing
  // the whole text would reveal a cut anywhere.
  const std::string name = "usb:" + std::string(300, '1') + "-4.2";
  const UsbTransferTrace trace{name, "PIPE02", false, 512, 0, "LIBUSB_ERROR_TIMEOUT", 5000, 5000};
  EXPECT_EQ(FormatUsbTrace(trace),
            "dlqj417: trace " + name + " read PIPE02 asked 512 moved 0 LIBUSB_ERROR_TIMEOUT 5000 ms (bound 5000 ms)");
}

TEST(UsbDiagnostics, TheTraceIsAskedForByAnyValueButEmptyOrZero) {
  // Null counts as not asked for, so a caller can pass on a missing value without checking it.
  EXPECT_FALSE(TraceRequested(nullptr));
  EXPECT_FALSE(TraceRequested(""));
  EXPECT_FALSE(TraceRequested("0"));
  EXPECT_TRUE(TraceRequested("1"));
  EXPECT_TRUE(TraceRequested("yes"));
}

}  // namespace
}  // namespace qj
