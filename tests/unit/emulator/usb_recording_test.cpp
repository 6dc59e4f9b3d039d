// Reading a USB recording back: a well-formed one whole, anything else
// refused with the line at fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/usb_recording.h"

namespace qjemu {
namespace {

const std::string kHeader =
    R"J({"recording":"dlqj417 usb calls","version":1,"program":"2.0.0.0","startTick":5,)J"
    R"J("images":[{"label":"DATA1(M)","kind":0,"version":"316F83","checksum":"2878","size":8,"hash":"00"}]})J";
// The calls below use handle 1, so a recording must contain this line before them. The "i" values
// run from 1 without gaps, which the reordered case relies on.
const std::string kOpen = R"J({"i":1,"t":0,"call":"open","pipe":"PIPE01","device":"usb:1-1","handle":1})J";
// A short write carries its data as hex: eight digits for the four bytes given by "length".
const std::string kWrite =
    R"J({"i":2,"t":1,"call":"write","handle":1,"length":4,"timeout":5000,"bytes":"1b455755","result":true,"moved":4,"lastError":0,"ms":3})J";
// A long write carries a hash in place of the bytes. This one also failed, with a negative
// lastError, and has no "ms", which shows that the field may be absent.
const std::string kBlock =
    R"J({"i":3,"t":4,"call":"write","handle":1,"length":4096,"timeout":119000,"hash":"0123456789abcdef","result":false,"moved":0,"lastError":-7})J";
const std::string kClose = R"J({"i":4,"t":9,"call":"close","handle":1})J";

TEST(UsbRecordingTest, ReadsEveryKindOfCall) {
  // The last line has no newline after it and must still be read.
  const std::string text = kHeader + "\n" + kOpen + "\n" + kWrite + "\n" + kBlock + "\n" + kClose + "\n" +
                           R"J({"i":5,"t":9,"call":"count","result":2})J" + "\n" +
                           R"J({"i":6,"t":9,"call":"info","index":1,"result":1,"id":"USB\\VID_1209","device":"d"})J" +
                           "\n" + R"J({"i":7,"t":9,"call":"letgo","device":"d"})J";
  UsbRecording recording;
  std::string error;
  ASSERT_TRUE(ParseUsbRecording(text, recording, error)) << error;
  EXPECT_EQ(recording.program, "2.0.0.0");
  ASSERT_EQ(recording.images.size(), 1u);
  EXPECT_EQ(recording.images[0].checksum, "2878");
  ASSERT_EQ(recording.calls.size(), 7u);
  const RecordedCall& write = recording.calls[1];
  EXPECT_EQ(write.line, 3u);
  EXPECT_EQ(write.ms, 3u);
  EXPECT_EQ(write.bytes, (std::vector<std::uint8_t>{0x1B, 0x45, 0x57, 0x55}));
  const RecordedCall& block = recording.calls[2];
  EXPECT_EQ(block.hash, "0123456789abcdef");
  EXPECT_FALSE(block.ok);
  EXPECT_EQ(block.lastError, -7);
  EXPECT_EQ(recording.calls[4].result, 2);
  // The doubled backslash in the raw JSON text and the one in this ordinary literal both stand for
  // a single backslash.
  EXPECT_EQ(recording.calls[5].id, "USB\\VID_1209");
}

// The devices a replay puts on its bus: each once, in the order first
// listed, with the identifiers and serial of its identification text.
TEST(UsbRecordingTest, NamesTheRecordedDevicesInTheirOrder) {
  // Four info calls yield two devices. Index 1 has result 0 and an empty id, so usb:1-9 is left
  // out, and the last line repeats usb:1-2, which must not be listed twice.
  const std::string text =
      kHeader + "\n" + R"J({"i":1,"t":0,"call":"count","result":3})J" + "\n" +
      R"J({"i":2,"t":0,"call":"info","index":0,"result":1,"id":"USB\\VID_1209&PID_0417\\QJ417-0002","device":"usb:1-2"})J" +
      "\n" + R"J({"i":3,"t":0,"call":"info","index":1,"result":0,"id":"","device":"usb:1-9"})J" + "\n" +
      R"J({"i":4,"t":0,"call":"info","index":2,"result":1,"id":"USB\\VID_046d&PID_C52B","device":"usb:1-3"})J" +
      "\n" + R"J({"i":5,"t":9,"call":"info","index":0,"result":1,"id":"USB\\VID_1209&PID_0417\\QJ417-0002","device":"usb:1-2"})J";
  UsbRecording recording;
  std::string error;
  ASSERT_TRUE(ParseUsbRecording(text, recording, error)) << error;
  const std::vector<RecordedDevice> devices = RecordedDevices(recording);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].device, "usb:1-2");
  EXPECT_EQ(devices[0].vendorId, 0x1209);
  EXPECT_EQ(devices[0].productId, 0x0417);
  EXPECT_EQ(devices[0].serial, "QJ417-0002");
  EXPECT_EQ(devices[1].device, "usb:1-3");
  // The text has 046d in lower case and PID_C52B in upper case; hex digits of either case are
  // accepted.
  EXPECT_EQ(devices[1].vendorId, 0x046D);
  EXPECT_EQ(devices[1].productId, 0xC52B);
  // Nothing follows the product number in this identification, so the serial is empty rather than
  // an error.
  EXPECT_EQ(devices[1].serial, "");
  // The identifications come back exactly as recorded, with the lower-case 046d kept, under the
  // same rules: failed calls are skipped and repeats dropped.
  EXPECT_EQ(RecordedIdentifications(recording),
            (std::vector<std::string>{"USB\\VID_1209&PID_0417\\QJ417-0002", "USB\\VID_046d&PID_C52B"}));
}

// One text that must be refused. The name becomes part of the test's name, where gtest takes only
// letters, digits and underscores.
struct BadRecording {
  const char* name;
  std::string text;
  const char* error;  // the start of the expected error
};

class BadRecordingTest : public testing::TestWithParam<BadRecording> {};

TEST_P(BadRecordingTest, IsRefusedNamingItsLine) {
  UsbRecording recording;
  std::string error;
  EXPECT_FALSE(ParseUsbRecording(GetParam().text, recording, error));
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix and leaves the rest of the message free; the refused text is then known by its line and
  // reason.
  EXPECT_EQ(error.rfind(GetParam().error, 0), 0u) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadRecordingTest,
    testing::Values(
        BadRecording{"empty", "", "line 1: empty"},
        BadRecording{"not_json", "hello\n", "line 1: not a JSON object"},
        BadRecording{"other_json", R"J({"name":"x"})J", "line 1: not a dlqj417 USB recording"},
        BadRecording{"newer_version",
                     R"J({"recording":"dlqj417 usb calls","version":2,"program":"9","images":[]})J",
                     "line 1: recording format version 2"},
        BadRecording{"header_cut_short", kHeader.substr(0, 60), "line 1: cut short"},
        BadRecording{"cut_short_before_the_last_line",
                     kHeader + "\n" + kOpen + "\n" + kWrite.substr(0, 40) + "\n" + kBlock + "\n",
                     "line 3: not a JSON object"},
        BadRecording{"reordered", kHeader + "\n" + kOpen + "\n" + kBlock + "\n" + kWrite,
                     "line 3: call 3 where call 2 comes"},
        BadRecording{"pipe_never_opened", kHeader + "\n" + R"J({"i":1,"t":0,"call":"close","handle":4})J",
                     "line 2: handle 4 is closed but not open"},
        BadRecording{"write_after_close", kHeader + "\n" + kOpen + "\n" +
                         R"J({"i":2,"t":0,"call":"close","handle":1})J" + "\n" + kBlock,
                     "line 4: handle 1 is used but not open"},
        BadRecording{"huge_length", kHeader + "\n" + kOpen + "\n" +
                         R"J({"i":2,"t":1,"call":"write","handle":1,"length":4294967295,"timeout":1,"hash":"0","result":true,"moved":0,"lastError":0})J",
                     "line 3: \"length\" is not a whole number from 0 to"},
        BadRecording{"bytes_not_matching_length", kHeader + "\n" + kOpen + "\n" +
                         R"J({"i":2,"t":1,"call":"write","handle":1,"length":9,"timeout":1,"bytes":"00","result":true,"moved":0,"lastError":0})J",
                     "line 3: \"bytes\" holds 1 bytes, not 9"},
        BadRecording{"more_read_than_asked", kHeader + "\n" + R"J({"i":1,"t":0,"call":"open","pipe":"PIPE02","device":"d","handle":2})J" +
                         "\n" + R"J({"i":2,"t":1,"call":"read","handle":2,"length":1,"timeout":1,"bytes":"0000","result":true,"moved":2,"lastError":0})J",
                     "line 3: more bytes moved than asked for"},
        BadRecording{"unknown_call", kHeader + "\n" + R"J({"i":1,"t":0,"call":"reset"})J",
                     "line 2: unknown call \"reset\""},
        BadRecording{"nested_deep", kHeader + "\n" + std::string(100000, '[') , "line 2: not a line of a recording"},
        BadRecording{"negative_time", kHeader + "\n" + R"J({"i":1,"t":-5,"call":"count","result":0})J",
                     "line 2: \"t\" is not a whole number"}),
    [](const testing::TestParamInfo<BadRecording>& info) { return std::string(info.param.name); });

// A recording that ends inside a line (a run cut off by a full disk or a
// kill) is read up to its last whole call, at every byte where the cut may
// fall in its last lines; a cut at a line's end loses nothing.
TEST(UsbRecordingTest, ACutRecordingIsReadUpToItsLastWholeCall) {
  const std::vector<std::string> lines = {kHeader, kOpen, kWrite, kBlock, kClose};
  std::string text;
  std::vector<std::size_t> ends;  // of each line, its end included
  for (const std::string& line : lines) {
    text += line + "\n";
    ends.push_back(text.size());
  }
  for (std::size_t cut = ends[0]; cut <= text.size(); ++cut) {
    UsbRecording recording;
    std::string error;
    ASSERT_TRUE(ParseUsbRecording(text.substr(0, cut), recording, error)) << "cut at " << cut << ": " << error;
    // Lines that end at or before the cut, or whose last byte before the
    // end is in, are whole.
    std::size_t whole = 0;
    while (whole < ends.size() && ends[whole] - 1 <= cut) ++whole;
    const bool inside = whole < ends.size() && cut > ends[whole - 1];
    EXPECT_EQ(recording.calls.size(), whole - 1) << "cut at " << cut;
    EXPECT_EQ(recording.cutInLine, inside ? whole + 1 : 0u) << "cut at " << cut;
    const std::string note = RecordingEndNote(recording);
    if (inside) {
      EXPECT_EQ(note, "line " + std::to_string(whole + 1) + " is cut short: the recording ends after call " +
                          std::to_string(whole - 1) + ", its last whole call");
    } else {
      EXPECT_EQ(note, "") << "cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace qjemu
