/*
 * Pins how ParseUsbId reads the vendor and product numbers from a USB device id: hexadecimal
 * digits after USB\VID_ and &PID_, in either letter case, with both outputs left alone when the
 * text does not match. A table of texts goes through the pointer form and the string_view form,
 * which must agree. The separate tests cover null, embedded zero bytes, the limit of 255
 * characters and bytes above ASCII.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "printer/printer_port.h"
#include "tests/support/case_names.h"

namespace qj {
namespace {

// One text and what must come of it. In rows with ok false the two numbers are not looked at: the
// test then expects its own start values.
struct IdCase {
  const char* text;
  bool ok;
  std::uint16_t vendorId;
  std::uint16_t productId;
};

void PrintTo(const IdCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.text)); }

class ParseUsbIdTest : public testing::TestWithParam<IdCase> {};

TEST_P(ParseUsbIdTest, ReadsTheTwoFieldsAfterTheFirstPrefix) {
  const IdCase& c = GetParam();
  // Start values that no row expects, so an output written on failure shows. USB\VID_1209 has a
  // good vendor and no product, and vid must still be 0xDEAD: neither number may be stored before
  // both are read.
  std::uint16_t vid = 0xDEAD;
  std::uint16_t pid = 0xBEEF;
  EXPECT_EQ(ParseUsbId(c.text, vid, pid), c.ok);
  EXPECT_EQ(vid, c.ok ? c.vendorId : 0xDEAD);
  EXPECT_EQ(pid, c.ok ? c.productId : 0xBEEF);
  // The text form agrees with the pointer form.
  std::uint16_t vid2 = 0xDEAD;
  std::uint16_t pid2 = 0xBEEF;
  EXPECT_EQ(ParseUsbId(std::string_view(c.text), vid2, pid2), c.ok);
  EXPECT_EQ(vid2, vid);
  EXPECT_EQ(pid2, pid);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseUsbIdTest,
    testing::Values(IdCase{"USB\\VID_1209&PID_0417\\QJ0001", true, 0x1209, 0x0417},
                    IdCase{"USB\\VID_1209&PID_0417", true, 0x1209, 0x0417},
                    IdCase{"usb\\vid_abcd&pid_ef01\\sn", true, 0xABCD, 0xEF01},
                    IdCase{"Usb\\Vid_aBcD&Pid_0f0F", true, 0xABCD, 0x0F0F},
                    IdCase{"HID\\ROOT;USB\\VID_1209&PID_0417", true, 0x1209, 0x0417},
                    IdCase{"USB\\VID_9&PID_17", true, 0x0009, 0x0017},
                    IdCase{"USB\\VID_FFFF&PID_0000", true, 0xFFFF, 0x0000},
                    // A field takes at most four digits; what follows the product is free.
                    IdCase{"USB\\VID_1209&PID_04170", true, 0x1209, 0x0417},
                    IdCase{"USB\\VID_12090&PID_0417", false, 0, 0},
                    IdCase{"USB\\VID_&PID_0417", false, 0, 0},
                    IdCase{"USB\\VID_G209&PID_0417", false, 0, 0},
                    IdCase{"USB\\VID_ 1209&PID_0417", false, 0, 0},
                    IdCase{"USB\\VID_1209", false, 0, 0},
                    IdCase{"USB\\VID_1209&PID_", false, 0, 0},
                    IdCase{"USB\\VID_1209&PIX_0417", false, 0, 0},
                    IdCase{"USB\\PID_0417&VID_1209", false, 0, 0},
                    IdCase{"USB\\ROOT_HUB", false, 0, 0},
                    // Only the first prefix counts.
                    IdCase{"USB\\ROOT USB\\VID_1209&PID_0417", false, 0, 0},
                    IdCase{"USB/VID_1209&PID_0417", false, 0, 0},
                    IdCase{"VID_1209&PID_0417", false, 0, 0},
                    IdCase{"USB\\", false, 0, 0},
                    IdCase{"", false, 0, 0}),
    qj::test::NumberAndPrint());

TEST(ParseUsbId, NullTextIsFalse) {
  std::uint16_t vid = 1;
  std::uint16_t pid = 2;
  EXPECT_FALSE(ParseUsbId(static_cast<const char*>(nullptr), vid, pid));
  EXPECT_EQ(vid, 1);
  EXPECT_EQ(pid, 2);
}

TEST(ParseUsbId, TextEndsAtItsFirstZeroByte) {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  const std::string split("USB\\VID_1209\0&PID_0417", 22);
  EXPECT_FALSE(ParseUsbId(std::string_view(split), vid, pid));
  // The literal is split because \0 followed by 17 would be read as the one octal escape \017.
  // Both strings give their length, 22, to keep the zero byte inside.
  const std::string cut("USB\\VID_1209&PID_04\0" "17", 22);
  ASSERT_TRUE(ParseUsbId(std::string_view(cut), vid, pid));
  EXPECT_EQ(pid, 0x04);
}

// An unterminated buffer: only its first 255 characters are read. The
// allocation has exactly the bytes given, so a read beyond them is caught by
// AddressSanitizer.
std::unique_ptr<char[]> Unterminated(const std::string& text) {
  auto buffer = std::make_unique<char[]>(text.size());
  std::memcpy(buffer.get(), text.data(), text.size());
  return buffer;
}

TEST(ParseUsbId, UnterminatedTextOf255CharactersIsReadToItsEndAndNoFurther) {
  const std::string id = "USB\\VID_1209&PID_0417";
  // The id has 21 characters, so 234 fillers put its last digit at index 254, the last one that
  // may be read.
  const std::string text = std::string(255 - id.size(), 'x') + id;
  ASSERT_EQ(text.size(), 255u);
  const auto buffer = Unterminated(text);
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  ASSERT_TRUE(ParseUsbId(buffer.get(), vid, pid));
  EXPECT_EQ(vid, 0x1209);
  EXPECT_EQ(pid, 0x0417);
}

TEST(ParseUsbId, CharactersBeyondThe255thDoNotCount) {
  // The product field starts at character 253; only "04" of it is within
  // the first 255 characters.
  const std::string id = "USB\\VID_1209&PID_0417";
  // 236 fillers plus the 17 characters before the product put 0417 at index 253. Indexes 253 and
  // 254 hold 04, and 17 falls outside.
  const std::string text = std::string(253 - (id.size() - 4), 'x') + id + std::string(40, 'y');
  ASSERT_EQ(text.find("0417"), 253u);
  const auto buffer = Unterminated(text);
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  ASSERT_TRUE(ParseUsbId(buffer.get(), vid, pid));
  EXPECT_EQ(pid, 0x04);
  ASSERT_TRUE(ParseUsbId(std::string_view(text), vid, pid));
  EXPECT_EQ(pid, 0x04);

  // A prefix that starts beyond the 255th character is not seen at all.
  const std::string late = std::string(255, 'x') + id;
  EXPECT_FALSE(ParseUsbId(Unterminated(late).get(), vid, pid));
  EXPECT_FALSE(ParseUsbId(std::string_view(late), vid, pid));
}

TEST(ParseUsbId, BytesAboveAsciiAreKeptAsTheyAre) {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  // UTF-8 text around the identifiers, and an upper-half byte inside a field.
  EXPECT_TRUE(ParseUsbId("\xE3\x83\x97USB\\VID_1209&PID_0417\xC3\xA9", vid, pid));
  // Split so that the 9 does not join the hex escape \xE9.
  EXPECT_FALSE(ParseUsbId("USB\\VID_12\xE9" "9&PID_0417", vid, pid));
}

}  // namespace
}  // namespace qj
