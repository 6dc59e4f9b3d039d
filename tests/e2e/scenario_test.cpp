/*
 * Turns text into emulator settings at three levels and compares the result field by field: single
 * key and value pairs applied to a device or to the run, a scenario text with sections, and a
 * whole command line. The parsers report success through their return value and explain a refusal
 * in an error string, so accepted input is checked with that string as the failure message and
 * refused input by a fragment of it. Tables of cases feed the parameterised tests. The tests build
 * their own devices or scenarios, so none depends on another having run, but calls within one test
 * often build on the state left by earlier ones.
 */
#include "emulator/usb_testbed/scenario.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/usb_testbed/command_line.h"
#include "tests/support/temp_dir.h"

namespace qjemu {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// ---------------------------------------------------------------- settings

struct TriggerCase {
  // The setting's text, which also serves as the case's label in test output.
  const char* value;
  Step step;
  // Kind expected after the colon, or kAnyKind when the text has none. The tables here pair p with
  // 0, t with 1, c with 2 and f with 3.
  int kind;
  // Number expected after the plus sign, 0 when there is none: "status+3" gives 3.
  std::uint32_t skip;

  // GoogleTest finds this by argument-dependent lookup. Without it a failing case would be shown
  // as the raw bytes of the struct, pointers included.
  friend void PrintTo(const TriggerCase& c, std::ostream* os) { *os << c.value; }
};

class TriggerSettingTest : public testing::TestWithParam<TriggerCase> {};

// Triggers are tested through the stall setting, whose value is a bare trigger with no byte or
// delay after it. The optional is asserted before it is dereferenced, since reading an empty one
// is undefined.
TEST_P(TriggerSettingTest, StepKindAndSkipAreRead) {
  DeviceSpec device = DefaultPrinter();
  std::string error;
  // The empty argument is the folder for relative paths, which a stall value does not use.
  ASSERT_TRUE(ApplyPrinterSetting(device, "stall", GetParam().value, {}, error)) << error;
  ASSERT_TRUE(device.config.behaviour.faults.stall.has_value());
  EXPECT_EQ(device.config.behaviour.faults.stall->step, GetParam().step);
  EXPECT_EQ(device.config.behaviour.faults.stall->kind, GetParam().kind);
  EXPECT_EQ(device.config.behaviour.faults.stall->skip, GetParam().skip);
}

// "start:f+2" splits into the step start, the kind f, which is 3, and a skip of 2. A kind may be
// written as a letter or a digit: "data:0" gives 0 just as "data:p" does in the slow block test.
INSTANTIATE_TEST_SUITE_P(Values, TriggerSettingTest,
                         testing::Values(TriggerCase{"any", Step::kAny, kAnyKind, 0},
                                         TriggerCase{"WakeUp", Step::kWakeUp, kAnyKind, 0},
                                         TriggerCase{"status+3", Step::kStatusRequest, kAnyKind, 3},
                                         TriggerCase{"enter-loader", Step::kEnterLoaderMode, kAnyKind, 0},
                                         TriggerCase{"reset-loader+1", Step::kResetLoaderMode, kAnyKind, 1},
                                         TriggerCase{"prepare:t", Step::kPrepareImage, 1, 0},
                                         TriggerCase{"start:f+2", Step::kStartImage, 3, 2},
                                         TriggerCase{"data:0", Step::kImageData, 0, 0},
                                         TriggerCase{"data:c", Step::kImageData, 2, 0}));

TEST(PrinterSettings, ByteFaultsTakeTheirByteAndOffClearsThem) {
  DeviceSpec device = DefaultPrinter();
  std::string error;
  ASSERT_TRUE(ApplyPrinterSetting(device, "disconnect", "data:t@5000", {}, error)) << error;
  // A reference, not a copy, so the checks further down see what the later calls change.
  const Faults& f = device.config.behaviour.faults;
  ASSERT_TRUE(f.disconnect.has_value());
  EXPECT_EQ(f.disconnect->when.step, Step::kImageData);
  EXPECT_EQ(f.disconnect->when.kind, 1);
  EXPECT_EQ(f.disconnect->atByte, 5000u);
  // This trigger has no kind, so the byte follows the step directly.
  ASSERT_TRUE(ApplyPrinterSetting(device, "short-read", "version@20", {}, error)) << error;
  EXPECT_EQ(f.shortRead->atByte, 20u);
  // "off" empties the optional instead of being read as the name of a step.
  ASSERT_TRUE(ApplyPrinterSetting(device, "disconnect", "off", {}, error));
  EXPECT_FALSE(f.disconnect.has_value());
}

TEST(PrinterSettings, HostConditionsAndTheSlowBlock) {
  DeviceSpec device = DefaultPrinter();
  std::string error;
  const Faults& f = device.config.behaviour.faults;
  // The value has two colons with different meanings: the first belongs to the trigger data:p, and
  // the one after the byte starts the hold time. The expected parts are kind 0, byte 500000 and
  // 8000 ms.
  ASSERT_TRUE(ApplyPrinterSetting(device, "slow-block", "data:p@500000:8000", {}, error)) << error;
  ASSERT_TRUE(f.slowBlock.has_value());
  EXPECT_EQ(f.slowBlock->at.when.step, Step::kImageData);
  EXPECT_EQ(f.slowBlock->at.when.kind, 0);
  EXPECT_EQ(f.slowBlock->at.atByte, 500000u);
  EXPECT_EQ(f.slowBlock->holdMs, 8000u);
  // "yes" is stored as 0, "2" as 2 and "no" as an empty optional. Zero and empty therefore mean
  // different things, and comparing whole optionals keeps them apart without dereferencing.
  ASSERT_TRUE(ApplyPrinterSetting(device, "deny-open", "yes", {}, error)) << error;
  EXPECT_EQ(f.denyOpenAfter, std::optional<std::uint32_t>(0));
  ASSERT_TRUE(ApplyPrinterSetting(device, "deny-open", "2", {}, error)) << error;
  EXPECT_EQ(f.denyOpenAfter, std::optional<std::uint32_t>(2));
  ASSERT_TRUE(ApplyPrinterSetting(device, "deny-open", "no", {}, error)) << error;
  EXPECT_FALSE(f.denyOpenAfter.has_value());
  ASSERT_TRUE(ApplyPrinterSetting(device, "kernel-driver", "usblp", {}, error)) << error;
  ASSERT_TRUE(ApplyPrinterSetting(device, "rebind-delay", "50", {}, error)) << error;
  EXPECT_EQ(f.kernelDriver, "usblp");
  EXPECT_EQ(f.rebindDelayMs, 50u);
  // "off" clears the name here, so it cannot be used as the name of a driver.
  ASSERT_TRUE(ApplyPrinterSetting(device, "kernel-driver", "off", {}, error)) << error;
  EXPECT_EQ(f.kernelDriver, "");
  ASSERT_TRUE(ApplyPrinterSetting(device, "slow-block", "off", {}, error)) << error;
  EXPECT_FALSE(f.slowBlock.has_value());
}

// The settings all go to one device before anything is checked, so one that overwrote another's
// field would show up here.
TEST(PrinterSettings, IdentityBehaviourAndMemory) {
  DeviceSpec device = DefaultPrinter();
  std::string error;
  // A vector of pairs keeps the order and allows the key "corrupt" twice, which a map would merge.
  // The list also mixes key case and writes hexadecimal values both with and without 0x.
  const std::vector<std::pair<const char*, const char*>> settings = {
      {"serial", "SN-42"},          {"vid", "0x04b8"},         {"PID", "0e20"},
      {"versions", "316F81,,317B2"}, {"busy-after-wakeup", "1500"}, {"reenumeration", "2000"},
      {"second-block-in-use", "yes"}, {"first-block", "printing"}, {"second-block", "error:0x05"},
      {"busy-forever", "on"},        {"corrupt", "F0200"},        {"corrupt", "0x170101:80"},
      {"link-rate", "250000"},       {"save-after-changes", "true"},
  };
  for (const auto& [key, value] : settings) {
    // The loop shares this one line among all settings, so the key is put in the message to tell
    // which one failed.
    ASSERT_TRUE(ApplyPrinterSetting(device, key, value, {}, error)) << key << ": " << error;
  }
  const PrinterConfig& c = device.config;
  EXPECT_EQ(c.serial, "SN-42");
  // Setting a serial also raises this flag, which records that the serial was given apart from
  // what it says.
  EXPECT_TRUE(device.serialGiven);
  EXPECT_EQ(c.vendorId, 0x04B8);
  // Identifiers are hexadecimal even without a prefix: "0e20" is 0x0E20, not a decimal number.
  EXPECT_EQ(c.productId, 0x0E20);
  // The empty field between the two commas stays as an element, so the third version keeps its
  // position.
  EXPECT_THAT(c.initialVersions, ElementsAre("316F81", "", "317B2"));
  EXPECT_EQ(c.behaviour.busyAfterWakeUpMs, 1500u);
  EXPECT_EQ(c.behaviour.reEnumerationMs, 2000u);
  EXPECT_TRUE(c.behaviour.secondBlockInUse);
  EXPECT_EQ(c.behaviour.firstBlock, kPrinting);
  EXPECT_EQ(c.behaviour.secondBlock, ErrorStatus(5));
  EXPECT_TRUE(c.behaviour.faults.busyForever);
  // Repeated corruptions add up, unlike stall or disconnect, which hold one value. The assertion
  // also guards the indexing below.
  ASSERT_EQ(c.behaviour.faults.corruptions.size(), 2u);
  EXPECT_EQ(c.behaviour.faults.corruptions[0].address, 0xF0200u);
  // "F0200" names no mask, and the expected default of 0x01 flips the lowest bit. In the second
  // entry the 80 after the colon is hexadecimal, giving 0x80.
  EXPECT_EQ(c.behaviour.faults.corruptions[0].xorMask, 0x01);
  EXPECT_EQ(c.behaviour.faults.corruptions[1].xorMask, 0x80);
  EXPECT_EQ(c.behaviour.faults.linkBytesPerSecond, 250000u);
  EXPECT_TRUE(c.saveAfterChanges);
}

struct SerialCase {
  const char* name;
  // The setting as a user would type it. The doubled backslashes in the table are C++ escapes, so
  // the parser receives a backslash, an x and the digits as separate characters.
  const char* value;
  // The bytes the serial must hold once the escapes are resolved.
  std::string bytes;
};

// A free function works like the friends elsewhere, as long as it stays in the namespace of
// SerialCase, where argument-dependent lookup searches.
void PrintTo(const SerialCase& c, std::ostream* os) { *os << c.name; }

class SerialBytesTest : public testing::TestWithParam<SerialCase> {};

// A serial can hold any byte, written as the report writes it: a printer
// whose serial carries a terminal's control sequence, for instance.
TEST_P(SerialBytesTest, HexEscapesStandForTheirBytes) {
  DeviceSpec device = DefaultPrinter();
  std::string error;
  ASSERT_TRUE(ApplyPrinterSetting(device, "serial", GetParam().value, {}, error)) << error;
  EXPECT_EQ(device.config.serial, GetParam().bytes);
}

// Two hexadecimal digits in either case make an escape; "\xZZ" and a final "\x4" lack them and
// stay as typed. The last case is 96 characters long but stands for 24 bytes, so the length limit
// has to be applied after decoding. GoogleTest accepts only letters, digits and underscores in
// test names, which is why the cases carry a name apart from their value.
INSTANTIATE_TEST_SUITE_P(
    Values, SerialBytesTest,
    testing::Values(SerialCase{"Plain", "QJ417-0001", "QJ417-0001"},
                    SerialCase{"TitleSequence", "QJ\\x1B]0;owned\\x07", "QJ\x1b]0;owned\x07"},
                    SerialCase{"Backslashes", "\\x5C\\x5c", "\\\\"},
                    SerialCase{"NotHexDigits", "a\\xZZ", "a\\xZZ"},
                    SerialCase{"OneDigitAtTheEnd", "end\\x4", "end\\x4"},
                    SerialCase{"TwentyFourBytesWrittenLonger",
                               "\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF"
                               "\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF",
                               std::string(24, '\xFF')}),
    [](const testing::TestParamInfo<SerialCase>& info) { return std::string(info.param.name); });

struct SignalCase {
  const char* value;
  // Expected name in upper case without the SIG prefix: "sigterm" becomes "TERM".
  const char* name;
  Step step;
  int kind;
  std::uint32_t skip;
  // Milliseconds expected after the slash, 0 when there is none.
  std::uint32_t delayMs;
  // True when the step is written with "reply-" before it. The default lets the other rows leave
  // this field out.
  bool atReply = false;

  friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.value; }
};

class SignalSettingTest : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalSettingTest, NameTriggerAndDelayAreRead) {
  DeviceSpec device = DefaultPrinter();
  std::string error;
  ASSERT_TRUE(ApplyPrinterSetting(device, "signal", GetParam().value, {}, error)) << error;
  // Exactly one entry must have been added, which also makes the index below valid.
  ASSERT_EQ(device.signals.size(), 1u);
  const CommandSignal& s = device.signals[0];
  EXPECT_EQ(s.name, GetParam().name);
  EXPECT_EQ(s.when.step, GetParam().step);
  EXPECT_EQ(s.when.kind, GetParam().kind);
  EXPECT_EQ(s.when.skip, GetParam().skip);
  EXPECT_EQ(s.delayMs, GetParam().delayMs);
  EXPECT_EQ(s.atReply, GetParam().atReply);
}

// In "rtmin+3@reply-version/10" the plus stands before the @ and belongs to the signal's name, so
// the skip is 0; the prefix sets atReply, the step is the version request and the delay is 10 ms.
// In "TSTP@version+1/5" the plus comes after the @, so the skip is 1 and the delay 5 ms.
INSTANTIATE_TEST_SUITE_P(
    Values, SignalSettingTest,
    testing::Values(SignalCase{"INT@start:t", "INT", Step::kStartImage, 1, 0, 0},
                    SignalCase{"sigterm@status", "TERM", Step::kStatusRequest, kAnyKind, 0, 0},
                    SignalCase{"Hup@prepare:f+1", "HUP", Step::kPrepareImage, 3, 1, 0},
                    SignalCase{"KILL@reset-loader/2000", "KILL", Step::kResetLoaderMode, kAnyKind, 0, 2000},
                    SignalCase{"TSTP@version+1/5", "TSTP", Step::kVersionRequest, kAnyKind, 1, 5},
                    SignalCase{"CONT@any", "CONT", Step::kAny, kAnyKind, 0, 0},
                    SignalCase{"STOP@enter-loader", "STOP", Step::kEnterLoaderMode, kAnyKind, 0, 0},
                    SignalCase{"STOP@reply-status+1", "STOP", Step::kStatusRequest, kAnyKind, 1, 0, true},
                    SignalCase{"rtmin+3@reply-version/10", "RTMIN+3", Step::kVersionRequest, kAnyKind, 0, 10, true}));

// Two signals may share one trigger and differ in delay. They are kept in the order given, so the
// stop comes before the continue that follows 3000 ms later.
TEST(PrinterSettings, SignalsAddUpAndOffClearsThem) {
  DeviceSpec device = DefaultPrinter();
  std::string error;
  ASSERT_TRUE(ApplyPrinterSetting(device, "signal", "TSTP@start:p", {}, error)) << error;
  ASSERT_TRUE(ApplyPrinterSetting(device, "signal", "CONT@start:p/3000", {}, error)) << error;
  ASSERT_EQ(device.signals.size(), 2u);
  EXPECT_EQ(device.signals[0].name, "TSTP");
  EXPECT_EQ(device.signals[1].name, "CONT");
  EXPECT_EQ(device.signals[1].delayMs, 3000u);
  // A single "off" removes all signals gathered so far, not just the last.
  ASSERT_TRUE(ApplyPrinterSetting(device, "signal", "off", {}, error)) << error;
  EXPECT_TRUE(device.signals.empty());
}

TEST(PrinterSettings, AtMostSixteenSignalsAPrinter) {
  DeviceSpec device = DefaultPrinter();
  std::string error;
  // Sixteen identical signals must all be accepted, so duplicates are neither merged nor refused
  // and each takes a place.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(ApplyPrinterSetting(device, "signal", "USR1@any", {}, error)) << i;
  EXPECT_FALSE(ApplyPrinterSetting(device, "signal", "USR1@any", {}, error));
  EXPECT_THAT(error, HasSubstr("at most 16"));
  // The refused seventeenth signal must leave the list as it was.
  EXPECT_EQ(device.signals.size(), 16u);
}

TEST(PrinterSettings, StateFilesOfAScenarioLieBesideIt) {
  DeviceSpec device = DefaultPrinter();
  std::string error;
  // The last argument is the folder a relative path is joined to. An absolute path, as in the
  // second call, ignores it.
  ASSERT_TRUE(ApplyPrinterSetting(device, "state-file", "one.state", "/srv/cases", error));
  EXPECT_EQ(device.config.stateFile, "/srv/cases/one.state");
  ASSERT_TRUE(ApplyPrinterSetting(device, "state-file", "/tmp/two.state", "/srv/cases", error));
  EXPECT_EQ(device.config.stateFile, "/tmp/two.state");
}

struct BadSetting {
  const char* key;
  const char* value;
  // A fragment the error must contain, not its full text, so the rest of the wording can change
  // freely.
  const char* message;

  friend void PrintTo(const BadSetting& c, std::ostream* os) { *os << c.key << "=" << c.value; }
};

class BadPrinterSettingTest : public testing::TestWithParam<BadSetting> {};

TEST_P(BadPrinterSettingTest, IsRefusedWithAMessage) {
  DeviceSpec device = DefaultPrinter();
  // Copied before the call, so the serial can be compared afterwards. A refused serial must leave
  // the old one in place, and a refused stall must leave no trigger behind.
  const DeviceSpec before = device;
  std::string error;
  EXPECT_FALSE(ApplyPrinterSetting(device, GetParam().key, GetParam().value, {}, error));
  EXPECT_THAT(error, HasSubstr(GetParam().message));
  EXPECT_EQ(device.config.serial, before.config.serial);
  EXPECT_FALSE(device.config.behaviour.faults.stall.has_value());
}

// Many values sit just past a limit. The escaped serial has 22 plain characters and three escapes,
// 25 bytes against 24; "12345" needs more than 16 bits; 99999999999 exceeds the 32-bit maximum of
// 4294967295; "error:256" does not fit in a byte. A raw control byte is refused although its
// escaped form is accepted, and a mask of 00 would change nothing in an XOR. "TERM@data:t"
// contains a valid trigger, but data is no command step, hence its different message.
INSTANTIATE_TEST_SUITE_P(
    Values, BadPrinterSettingTest,
    testing::Values(BadSetting{"colour", "red", "unknown printer setting"},
                    BadSetting{"serial", "0123456789012345678901234", "up to 24"},
                    BadSetting{"serial", "bad\x01", "up to 24"},
                    BadSetting{"serial", "0123456789012345678901\\x41\\x42\\x43", "up to 24"},
                    BadSetting{"vid", "12345", "16-bit"},
                    BadSetting{"vid", "", "16-bit"},
                    BadSetting{"busy-after-wakeup", "-1", "whole number"},
                    BadSetting{"busy-after-wakeup", "99999999999", "whole number"},
                    BadSetting{"busy-after-wakeup", "12ms", "whole number"},
                    BadSetting{"stall", "sideways", "STEP"},
                    BadSetting{"stall", "status:p", "STEP"},
                    BadSetting{"stall", "start:q", "STEP"},
                    BadSetting{"stall", "start+", "STEP"},
                    BadSetting{"disconnect", "data:t", "@BYTE"},
                    BadSetting{"disconnect", "data:t@x", "@BYTE"},
                    BadSetting{"first-block", "error:0", "error:CODE"},
                    BadSetting{"first-block", "error:256", "error:CODE"},
                    BadSetting{"first-block", "0102030405", "12 hexadecimal"},
                    BadSetting{"versions", "1,2", "three"},
                    BadSetting{"versions", "1,2,3,4", "three"},
                    BadSetting{"versions", "1234567,2,3", "three"},
                    BadSetting{"corrupt", "20100:00", "ADDRESS"},
                    BadSetting{"busy-forever", "maybe", "yes or no"},
                    BadSetting{"state-file", "", "file path"},
                    BadSetting{"slow-block", "data:p@500000", "@BYTE:MS"},
                    BadSetting{"slow-block", "data:p@5:x", "@BYTE:MS"},
                    BadSetting{"deny-open", "maybe", "yes, no"},
                    BadSetting{"kernel-driver", "usb lp", "driver name"},
                    BadSetting{"kernel-driver", "a-driver-name-longer-than-thirty-one", "driver name"},
                    BadSetting{"rebind-delay", "-5", "milliseconds"},
                    BadSetting{"signal", "TERM", "NAME@STEP"},
                    BadSetting{"signal", "@status", "NAME@STEP"},
                    BadSetting{"signal", "SIG@status", "NAME@STEP"},
                    BadSetting{"signal", "BREAK@status", "NAME@STEP"},
                    BadSetting{"signal", "TERM@data:t", "a command step"},
                    BadSetting{"signal", "STOP@reply-wakeup", "a command step"},
                    BadSetting{"signal", "STOP@reply-any", "a command step"},
                    BadSetting{"signal", "TERM@start:q", "NAME@STEP"},
                    BadSetting{"signal", "TERM@status/", "NAME@STEP"},
                    BadSetting{"signal", "TERM@status/-1", "NAME@STEP"},
                    BadSetting{"signal", "TERM@status/99999999999", "NAME@STEP"},
                    BadSetting{"signal", "TERM@status@start", "NAME@STEP"}));

TEST(OtherSettings, IdentityOnlyAndChecked) {
  DeviceSpec device = DefaultOther();
  std::string error;
  ASSERT_TRUE(ApplyOtherSetting(device, "vid", "1d6b", error));
  ASSERT_TRUE(ApplyOtherSetting(device, "product", "Hub", error));
  EXPECT_EQ(device.other.vendorId, 0x1D6B);
  EXPECT_EQ(device.other.product, "Hub");
  EXPECT_FALSE(device.other.printer);
  // A setting that exists for printers gets its own message here, so the user learns that the
  // device is wrong, not the spelling.
  EXPECT_FALSE(ApplyOtherSetting(device, "stall", "any", error));
  EXPECT_THAT(error, HasSubstr("another kind"));
  // A USB string descriptor has a one-byte length that counts 2 header bytes and 2 bytes per
  // character. 126 characters take 254 bytes and fit; 127 would need 256.
  EXPECT_FALSE(ApplyOtherSetting(device, "serial", std::string(127, 'x'), error));
}

TEST(RunSettings, TimeoutNamespaceAndReport) {
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ApplyRunSetting(scenario, "timeout", "90", {}, error));
  // Keys are matched without regard to case, and the word "private" maps to kRequired.
  ASSERT_TRUE(ApplyRunSetting(scenario, "NetNS", "private", {}, error));
  ASSERT_TRUE(ApplyRunSetting(scenario, "report", "end.txt", "/cases", error));
  EXPECT_EQ(scenario.timeoutSeconds, 90u);
  EXPECT_EQ(scenario.netns, NetNamespace::kRequired);
  EXPECT_EQ(scenario.report, "/cases/end.txt");
  // A lone dash is kept as it is and not joined to the folder, unlike the file name before it.
  ASSERT_TRUE(ApplyRunSetting(scenario, "report", "-", "/cases", error));
  EXPECT_EQ(scenario.report, "-");
  EXPECT_FALSE(ApplyRunSetting(scenario, "netns", "host", {}, error));
  EXPECT_FALSE(ApplyRunSetting(scenario, "timeout", "soon", {}, error));
  // A printer's key is no run setting, so it is refused here even though ApplyPrinterSetting takes
  // it.
  EXPECT_FALSE(ApplyRunSetting(scenario, "serial", "x", {}, error));
}

TEST(RunSettings, AStoppedCommandIsContinuedOnlyWhenAsked) {
  Scenario scenario;
  std::string error;
  // Continuing is off until asked for. "no" returns to this empty state, which is distinct from a
  // delay of 0.
  EXPECT_FALSE(scenario.continueStoppedMs.has_value());
  ASSERT_TRUE(ApplyRunSetting(scenario, "continue-stopped", "250", {}, error)) << error;
  EXPECT_EQ(scenario.continueStoppedMs, std::optional<std::uint32_t>(250));
  ASSERT_TRUE(ApplyRunSetting(scenario, "continue-stopped", "no", {}, error)) << error;
  EXPECT_FALSE(scenario.continueStoppedMs.has_value());
  EXPECT_FALSE(ApplyRunSetting(scenario, "continue-stopped", "later", {}, error));
  EXPECT_THAT(error, HasSubstr("milliseconds or no"));
}

// ----------------------------------------------------------- scenario file

TEST(ScenarioText, SectionsBecomeDevicesInPortOrder) {
  // One text covers the layout variants: both comment signs, a blank line, a quoted value, CRLF
  // line ends, and a section name with spaces and capitals around and in it.
  const char* text =
      "; two printers and a mouse\n"
      "[Run]\n"
      "timeout = 120\n"
      "netns = shared\n"
      "\n"
      "[Printer]\n"
      "serial = \"QJ417-A\"\n"
      "state-file = a.state\n"
      "no-reply = version+1\n"
      "# another comment style\n"
      "[other]\r\n"
      "vid = 046d\r\n"
      "  [ PRINTER ]  \n"
      "busy-forever = yes\n";
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenarioText(text, "/cases", scenario, error)) << error;
  EXPECT_EQ(scenario.timeoutSeconds, 120u);
  EXPECT_EQ(scenario.netns, NetNamespace::kShared);
  ASSERT_EQ(scenario.devices.size(), 3u);
  EXPECT_TRUE(scenario.devices[0].printer);
  // The quotes are removed from the value.
  EXPECT_EQ(scenario.devices[0].config.serial, "QJ417-A");
  EXPECT_EQ(scenario.devices[0].config.stateFile, "/cases/a.state");
  EXPECT_EQ(scenario.devices[0].config.behaviour.faults.noReply->skip, 1u);
  EXPECT_FALSE(scenario.devices[1].printer);
  // This line ended in CRLF, so the carriage return must be stripped before the number is read.
  EXPECT_EQ(scenario.devices[1].other.vendorId, 0x046D);
  EXPECT_TRUE(scenario.devices[2].config.behaviour.faults.busyForever);

  // Naming is a separate step after parsing. It leaves a given serial alone and numbers by
  // position among the printers: the device at index 2 is the second printer, because the mouse
  // between them does not count, and so gets 0002.
  NameUnnamedPrinters(scenario);
  EXPECT_EQ(scenario.devices[0].config.serial, "QJ417-A");
  EXPECT_EQ(scenario.devices[2].config.serial, "QJ417-0002") << "the second printer";
}

struct BadText {
  const char* text;
  // Includes the line number where the case expects one, since that is what lets a user find the
  // mistake.
  const char* message;

  friend void PrintTo(const BadText& c, std::ostream* os) { *os << c.message; }
};

class BadScenarioTextTest : public testing::TestWithParam<BadText> {};

TEST_P(BadScenarioTextTest, NamesTheLineAndTheProblem) {
  Scenario scenario;
  std::string error;
  EXPECT_FALSE(ParseScenarioText(GetParam().text, {}, scenario, error));
  EXPECT_THAT(error, HasSubstr(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BadScenarioTextTest,
    testing::Values(BadText{"serial = x\n", "line 1: a setting before the first section"},
                    BadText{"[Printer]\n[Printers]\n", "line 2: unknown section [printers]"},
                    BadText{"[Printer\n", "line 1: a section name must end"},
                    BadText{"[Printer]\nserial\n", "line 2: expected key = value"},
                    BadText{"[Run]\n\n\ntimeout = x\n", "line 4: bad value"},
                    BadText{"[Other]\nno-reply = status\n", "line 2: unknown setting"},
                    BadText{"[Printer]\nsignal = INT@start:t\nsignal = TERM@data\n", "line 3: bad value"},
                    BadText{"[Other]\nsignal = INT@status\n", "line 2: unknown setting"}));

TEST(ScenarioText, TakesAsManyDevicesAsABusAndNoMore) {
  std::string text;
  // Each device takes exactly one line, so device number and line number agree and the first one
  // too many stands on line kMaxDevices + 1.
  for (std::size_t i = 0; i < kMaxDevices; ++i) text += "[Printer]\n";
  Scenario scenario;
  std::string error;
  EXPECT_TRUE(ParseScenarioText(text, {}, scenario, error)) << error;
  EXPECT_EQ(scenario.devices.size(), kMaxDevices);
  text += "[Printer]\n";
  // A fresh scenario keeps the devices of the first parse out of this one.
  Scenario tooMany;
  EXPECT_FALSE(ParseScenarioText(text, {}, tooMany, error));
  EXPECT_THAT(error, HasSubstr("line " + std::to_string(kMaxDevices + 1) + ": at most " +
                               std::to_string(kMaxDevices) + " devices"));
}

TEST(ScenarioFile, IsReadWithPathsBesideIt) {
  qj::test::TempDir dir;
  // The state file is named relatively, and the test expects it in the folder of the scenario
  // file, not in the working directory.
  qj::test::WriteFile(dir / "case.ini", "[Printer]\nstate-file = p.state\n");
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(LoadScenarioFile(dir / "case.ini", scenario, error)) << error;
  ASSERT_EQ(scenario.devices.size(), 1u);
  EXPECT_EQ(scenario.devices[0].config.stateFile, dir / "p.state");
  // A file that cannot be opened is reported as such, not treated as an empty scenario.
  EXPECT_FALSE(LoadScenarioFile(dir / "missing.ini", scenario, error));
  EXPECT_THAT(error, HasSubstr("cannot read"));
}

// ------------------------------------------------------------ command line

std::optional<Invocation> Parse(std::vector<std::string> args, std::string& error) {
  // The vector parameter of this helper lets the tests pass a braced list of arguments. The list
  // starts with the first option; there is no program name in it.
  return ParseCommandLine(args, error);
}

TEST(CommandLine, WithoutDeviceOptionsOnePrinterIsServed) {
  std::string error;
  const auto invocation = Parse({"--", "dlqj417", "2"}, error);
  ASSERT_TRUE(invocation.has_value()) << error;
  ASSERT_EQ(invocation->scenario.devices.size(), 1u);
  // The default printer has already been given its numbered serial, so parsing a command line
  // includes the naming step.
  EXPECT_EQ(invocation->scenario.devices[0].config.serial, "QJ417-0001");
  EXPECT_THAT(invocation->command, ElementsAre("dlqj417", "2"));
  EXPECT_EQ(invocation->scenario.netns, NetNamespace::kAuto);
  EXPECT_EQ(invocation->scenario.timeoutSeconds, 0u);
}

TEST(CommandLine, SettingsApplyToTheDeviceBeforeThem) {
  std::string error;
  // A setting goes to the device most recently added: the stall to FIRST, the product to the other
  // device, and busy-forever to the second of the two printers that one option adds.
  const auto invocation = Parse({"--printer=FIRST", "--stall=start:f", "--other=1d6b:0002", "--product=Hub",
                                 "--printers=2", "--busy-forever", "--timeout=30", "--report=-", "--", "tool",
                                 "--printer"},
                                error);
  ASSERT_TRUE(invocation.has_value()) << error;
  const auto& devices = invocation->scenario.devices;
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].config.serial, "FIRST");
  EXPECT_TRUE(devices[0].config.behaviour.faults.stall.has_value());
  EXPECT_FALSE(devices[1].printer);
  EXPECT_EQ(devices[1].other.vendorId, 0x1D6B);
  EXPECT_EQ(devices[1].other.product, "Hub");
  // FIRST counts as printer one although it has its own serial, and the other device is not
  // counted, so the next two are 0002 and 0003.
  EXPECT_EQ(devices[2].config.serial, "QJ417-0002");
  EXPECT_FALSE(devices[2].config.behaviour.faults.busyForever);
  EXPECT_EQ(devices[3].config.serial, "QJ417-0003");
  EXPECT_TRUE(devices[3].config.behaviour.faults.busyForever);
  EXPECT_EQ(invocation->scenario.timeoutSeconds, 30u);
  EXPECT_EQ(invocation->scenario.report, "-");
  EXPECT_THAT(invocation->command, ElementsAre("tool", "--printer")) << "after -- everything is the command's";
}

TEST(CommandLine, APrinterSettingFirstAddsAPrinterAndNoneMeansNone) {
  std::string error;
  // With no device yet, a printer setting creates the printer it applies to.
  auto invocation = Parse({"--no-reply=status", "--", "x"}, error);
  ASSERT_TRUE(invocation.has_value()) << error;
  ASSERT_EQ(invocation->scenario.devices.size(), 1u);
  EXPECT_TRUE(invocation->scenario.devices[0].config.behaviour.faults.noReply.has_value());
  // An explicit zero differs from giving no device option at all, which would serve one printer.
  invocation = Parse({"--printers=0", "--", "x"}, error);
  ASSERT_TRUE(invocation.has_value()) << error;
  EXPECT_TRUE(invocation->scenario.devices.empty());
}

TEST(CommandLine, SignalsGoToTheirPrinterAndContinueStoppedIsARunSetting) {
  std::string error;
  // Both signals belong to the second printer, the latest one when they are read. The run setting
  // after them goes to the scenario, and the third printer starts with no signals.
  const auto invocation = Parse({"--printer", "--printer", "--signal=INT@start:t", "--signal=CONT@status/100",
                                 "--continue-stopped=40", "--printer", "--", "tool"},
                                error);
  ASSERT_TRUE(invocation.has_value()) << error;
  const auto& devices = invocation->scenario.devices;
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_TRUE(devices[0].signals.empty());
  ASSERT_EQ(devices[1].signals.size(), 2u);
  EXPECT_EQ(devices[1].signals[1].delayMs, 100u);
  EXPECT_TRUE(devices[2].signals.empty());
  EXPECT_EQ(invocation->scenario.continueStoppedMs, std::optional<std::uint32_t>(40));
}

TEST(CommandLine, HelpNeedsNoCommand) {
  std::string error;
  const auto invocation = Parse({"--help"}, error);
  // The same list without a command would normally be refused, so help has to be recognised before
  // that check decides.
  ASSERT_TRUE(invocation.has_value());
  EXPECT_TRUE(invocation->help);
  EXPECT_THAT(UsageText(), HasSubstr("disconnect=TRIGGER@BYTE"));
  EXPECT_THAT(UsageText(), HasSubstr("signal=NAME@TRIGGER[/MS]"));
}

struct BadArguments {
  std::vector<std::string> args;
  // Fragment expected in the error, and also the case's label when printed.
  std::string message;

  friend void PrintTo(const BadArguments& c, std::ostream* os) { *os << c.message; }
};

class BadCommandLineTest : public testing::TestWithParam<BadArguments> {};

TEST_P(BadCommandLineTest, IsRefusedWithAMessage) {
  std::string error;
  EXPECT_FALSE(Parse(GetParam().args, error).has_value());
  EXPECT_THAT(error, HasSubstr(GetParam().message));
}

// A separator with nothing after it counts as no command, just like a missing one. In the case
// with "--other" and "--stall=any" the latest device is not a printer, so the setting is refused
// instead of adding one. An unknown option with a value is reported as a printer setting. Limits
// are built from kMaxDevices, so the cases follow a change of that constant.
INSTANTIATE_TEST_SUITE_P(
    Arguments, BadCommandLineTest,
    testing::Values(BadArguments{{"--printer"}, "no command"},
                    BadArguments{{"--printer", "--"}, "no command"},
                    BadArguments{{"dlqj417"}, "unexpected argument"},
                    BadArguments{{"--printers=" + std::to_string(kMaxDevices + 1), "--", "x"},
                                 "0 to " + std::to_string(kMaxDevices)},
                    BadArguments{{"--printers=two", "--", "x"}, "0 to " + std::to_string(kMaxDevices)},
                    BadArguments{{"--other=046d", "--", "x"}, "VID:PID"},
                    BadArguments{{"--scenario", "--", "x"}, "--scenario=FILE"},
                    BadArguments{{"--scenario=/nonexistent/case.ini", "--", "x"}, "cannot read"},
                    BadArguments{{"--timeout", "--", "x"}, "needs a value"},
                    BadArguments{{"--other", "--stall=any", "--", "x"}, "another kind"},
                    BadArguments{{"--wobble=1", "--", "x"}, "unknown printer setting"}));

}  // namespace
}  // namespace qjemu
