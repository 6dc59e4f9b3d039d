/*
 * Checks the bytes an emulated USB device shows its host, all derived from a UsbIdentity: device
 * and configuration descriptors, strings, and answers to control requests. Most checks compare
 * bytes at fixed offsets of the USB layout. The built descriptors are also parsed back into
 * interface settings and given to the printer backend's own ChooseBulkPipes, so that both sides
 * must agree on the pipes.
 */
#include "emulator/usb_testbed/usb_descriptors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "printer/usb_interface_choice.h"
#include "tests/support/case_names.h"

namespace qjemu {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ElementsAre;

UsbIdentity Printer() { return {0x1209, 0x0417, 0x0100, "ORVAN", "QJ417", "QJ417-0001", true}; }
UsbIdentity Mouse() { return {0x046D, 0xC52B, 0x1201, "", "USB Receiver", "", false}; }

// USB words have the low byte first: 0x09, 0x12 reads as 0x1209. Both bytes must lie within b.
std::uint16_t Word(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

// The interface settings as a USB library reads them from the
// configuration descriptor that follows the device descriptor.
std::vector<qj::UsbAltSettingInfo> SettingsOf(const Bytes& descriptors) {
  std::vector<qj::UsbAltSettingInfo> settings;
  // The walk starts after the 18-byte device descriptor and steps by each descriptor's own length
  // byte. A length below 2 ends it, since a zero would never advance.
  for (std::size_t at = 18; at + 2 <= descriptors.size() && descriptors[at] >= 2; at += descriptors[at]) {
    if (descriptors[at + 1] == 4) {
      settings.push_back({descriptors[at + 2], descriptors[at + 3], descriptors[at + 5], {}});
    } else if (descriptors[at + 1] == 5 && !settings.empty()) {
      // An endpoint descriptor (type 5) names no interface; it belongs to the interface descriptor
      // (type 4) last seen before it.
      settings.back().endpoints.push_back({descriptors[at + 2], descriptors[at + 3]});
    }
  }
  return settings;
}

TEST(BuildDescriptors, DeviceDescriptorCarriesTheIdentityInBusOrder) {
  const Bytes d = BuildDescriptors(Printer());
  ASSERT_GE(d.size(), 18u);
  EXPECT_EQ(d[0], 18);
  EXPECT_EQ(d[1], 1);
  EXPECT_EQ(Word(d, 8), 0x1209);
  EXPECT_EQ(Word(d, 10), 0x0417);
  EXPECT_EQ(Word(d, 12), 0x0100);
  EXPECT_EQ(d[14], kManufacturerIndex);
  EXPECT_EQ(d[15], kProductIndex);
  EXPECT_EQ(d[16], kSerialIndex);
  EXPECT_EQ(d[17], 1) << "one configuration";
  EXPECT_EQ(BuildDescriptors(Mouse())[14], 0) << "no manufacturer string";
  EXPECT_EQ(BuildDescriptors(Mouse())[16], 0) << "no serial string";
}

TEST(BuildDescriptors, ConfigurationTotalLengthCoversEveryDescriptor) {
  for (const UsbIdentity& id : {Printer(), Mouse()}) {
    const Bytes d = BuildDescriptors(id);
    ASSERT_GE(d.size(), 18u + 9u);
    EXPECT_EQ(d[19], 2);
    // The total counts the configuration descriptor itself and all that follow it, but not the
    // device descriptor in front.
    EXPECT_EQ(Word(d, 20), d.size() - 18);
    std::size_t walked = 18;
    while (walked < d.size()) walked += d[walked];
    EXPECT_EQ(walked, d.size()) << "descriptor lengths chain exactly to the end";
  }
}

TEST(BuildDescriptors, TheBackendFindsThePrinterPipesAndNoneOnOtherDevices) {
  const auto pipes = qj::ChooseBulkPipes(SettingsOf(BuildDescriptors(Printer())));
  ASSERT_TRUE(pipes.has_value());
  EXPECT_EQ(pipes->interfaceNumber, kPrinterInterface);
  EXPECT_EQ(pipes->outEndpoint, kPrinterOutEndpoint);
  EXPECT_EQ(pipes->inEndpoint, kPrinterInEndpoint);
  EXPECT_EQ(SettingsOf(BuildDescriptors(Printer()))[0].interfaceClass, qj::kUsbClassPrinter);
  EXPECT_FALSE(qj::ChooseBulkPipes(SettingsOf(BuildDescriptors(Mouse()))).has_value());
}

TEST(StringDescriptor, LanguageListAndTextsInUtf16) {
  EXPECT_THAT(*StringDescriptor(Printer(), 0), ElementsAre(4, 3, 0x09, 0x04));
  // Two header bytes and five characters of two bytes each make 12.
  EXPECT_THAT(*StringDescriptor(Printer(), kProductIndex),
              ElementsAre(12, 3, 'Q', 0, 'J', 0, '4', 0, '1', 0, '7', 0));
  EXPECT_FALSE(StringDescriptor(Mouse(), kSerialIndex).has_value());
  EXPECT_FALSE(StringDescriptor(Printer(), 9).has_value());
}

TEST(StringDescriptor, OutsideTextIsKeptWithinOneDescriptor) {
  UsbIdentity id = Printer();
  id.serial = std::string(200, 'A');
  const auto longest = StringDescriptor(id, kSerialIndex);
  ASSERT_TRUE(longest.has_value());
  // The length must fit in one byte, so the 200 letters are cut to 126: 2 + 2 * 126 = 254.
  EXPECT_EQ(longest->size(), 254u);
  EXPECT_EQ((*longest)[0], 254);
  id.serial = "\xC3\xA9t\xFF";
  // Each byte outside ASCII becomes its own question mark: the two UTF-8 bytes of one accented
  // letter give two, the stray 0xFF one more, so four characters make 2 + 8 = 10 bytes.
  EXPECT_THAT(*StringDescriptor(id, kSerialIndex), ElementsAre(10, 3, '?', 0, '?', 0, 't', 0, '?', 0));
}

TEST(ParseSetup, ReadsLittleEndianFieldsAndNeedsEightBytes) {
  // The two value bytes are equal, so it is index and length that prove the byte order.
  const Bytes setup = {0x80, 6, 0x03, 0x03, 0x09, 0x04, 0xFF, 0x00};
  const auto parsed = ParseSetup(setup);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->requestType, 0x80);
  EXPECT_EQ(parsed->request, 6);
  EXPECT_EQ(parsed->value, 0x0303);
  EXPECT_EQ(parsed->index, 0x0409);
  EXPECT_EQ(parsed->length, 255);
  EXPECT_FALSE(ParseSetup(Bytes(7, 0)).has_value());
}

struct ControlCase {
  const char* name;
  SetupPacket setup;
  // Empty Bytes mean a request accepted without data, which is not the same as a stall.
  std::optional<Bytes> answer;  // nothing: stalled

  friend void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }
};

class AnswerControlTest : public testing::TestWithParam<ControlCase> {};

TEST_P(AnswerControlTest, AnswersStandardRequestsAndStallsTheRest) {
  EXPECT_EQ(AnswerControl(Printer(), GetParam().setup), GetParam().answer);
}

// The setup fields are request type, request, value, index and length; for a descriptor request
// the value holds the kind in its high byte and the index in its low one. Cutting an answer leaves
// its length byte alone: the ten-letter serial still announces 2 + 20 = 22 when two bytes are
// sent. VendorRequest repeats the device descriptor request but for its type, 0xC0, which alone
// makes it stall.
INSTANTIATE_TEST_SUITE_P(
    Requests, AnswerControlTest,
    testing::Values(
        ControlCase{"DeviceDescriptorCutToLength", {0x80, 6, 0x0100, 0, 8}, Bytes{18, 1, 0, 2, 0, 0, 0, 64}},
        ControlCase{"ConfigurationHeader", {0x80, 6, 0x0200, 0, 4}, Bytes{9, 2, 32, 0}},
        ControlCase{"LanguageList", {0x80, 6, 0x0300, 0, 255}, Bytes{4, 3, 0x09, 0x04}},
        ControlCase{"SerialCutToTwoBytes", {0x80, 6, 0x0303, 0x0409, 2}, Bytes{22, 3}},
        ControlCase{"MissingString", {0x80, 6, 0x0307, 0x0409, 255}, std::nullopt},
        ControlCase{"OtherDescriptorKind", {0x80, 6, 0x0600, 0, 10}, std::nullopt},
        ControlCase{"GetConfiguration", {0x80, 8, 0, 0, 1}, Bytes{1}},
        ControlCase{"GetDeviceStatus", {0x80, 0, 0, 0, 2}, Bytes{1, 0}},
        ControlCase{"SetTheOneConfiguration", {0x00, 9, 1, 0, 0}, Bytes{}},
        ControlCase{"SetAnotherConfiguration", {0x00, 9, 2, 0, 0}, std::nullopt},
        ControlCase{"SetTheOneInterfaceSetting", {0x01, 11, 0, 0, 0}, Bytes{}},
        ControlCase{"ClassRequest", {0xA1, 1, 0, 0, 255}, std::nullopt},
        ControlCase{"VendorRequest", {0xC0, 6, 0x0100, 0, 18}, std::nullopt}),
    qj::test::NameMember());

}  // namespace
}  // namespace qjemu
