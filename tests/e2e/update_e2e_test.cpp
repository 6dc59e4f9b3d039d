// The built dlqj417 against emulated printers through the real libusb stack:
// each case asserts the exit code, the log's lines in order and the printers'
// end state as qj417-emu reports it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/case_names.h"
#include "tests/support/expected_commands.h"
#include "tests/support/expected_log.h"

namespace qj::test {
namespace {

using testing::ElementsAreArray;
using testing::UnorderedElementsAre;

const char* const kErasedVersion = "\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF";

using EndToEndTest = EndToEndFixture;

TEST_F(EndToEndTest, OnePrinterIsUpdated) {
  ASSERT_EQ(RunUnderEmulator({"--printer"}), 0);

  const auto log = OneSuccessfulRunLog(kFresh);
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  ExpectUpdated("printer1");
  EXPECT_THAT(state_.Numbered("printer1.command"), ElementsAreArray(ExpectedCommands().DiscoveredAndUpdated().names));
  EXPECT_EQ(state_["run.exit"], "0");
  EXPECT_EQ(state_["run.timed-out"], "no");
}

// Three printers and a device of another kind between them: the other
// device is skipped, the printers are updated one after the other in the
// order the USB library lists them.
TEST_F(EndToEndTest, ThreePrintersBesideAnotherDeviceAreUpdatedOneAfterTheOther) {
  ASSERT_EQ(RunUnderEmulator({"--printer", "--other", "--printer", "--printer"}), 0);

  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 10u);
  // Discovery lists every printer once; the library's order decides the
  // numbers, so the expected log follows the order found here.
  const std::vector<std::string> listed(lines.begin() + 6, lines.begin() + 9);
  ASSERT_THAT(listed, UnorderedElementsAre(testing::HasSubstr(" iSerial : QJ417-0001"),
                                           testing::HasSubstr(" iSerial : QJ417-0002"),
                                           testing::HasSubstr(" iSerial : QJ417-0003")));
  std::vector<std::string> order;
  for (const std::string& line : listed) order.push_back(line.substr(line.rfind(' ') + 1));
  ExpectedLog log;
  log.Start().CarriedVersions().Discovered(order);
  for (const std::string& serial : order) log.Updated(serial, kFresh);
  log.Success().End();
  EXPECT_THAT(lines, ElementsAreArray(log.lines));

  for (const char* printer : {"printer1", "printer2", "printer3"}) ExpectUpdated(printer);
  EXPECT_EQ(state_["other1.port"], "1-2");
  EXPECT_EQ(state_["other1.opens"], "0") << "a device of another kind is never opened";
}

// "dlqj417 2" with three printers: every serial is read, only the second
// printer in the library's order is updated, the others are only listed.
TEST_F(EndToEndTest, TheSecondOfThreePrintersAloneIsUpdated) {
  ASSERT_EQ(RunUnderEmulator({"--printers=3"}, {program_, "2"}), 0);

  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 10u);
  const std::vector<std::string> listed(lines.begin() + 7, lines.begin() + 10);
  ASSERT_THAT(listed, UnorderedElementsAre(testing::HasSubstr(" iSerial : QJ417-0001"),
                                           testing::HasSubstr(" iSerial : QJ417-0002"),
                                           testing::HasSubstr(" iSerial : QJ417-0003")));
  std::vector<std::string> order;
  for (const std::string& line : listed) order.push_back(line.substr(line.rfind(' ') + 1));
  const auto log = ExpectedLog()
                       .Start()
                       .CarriedVersions()
                       .Target(2)
                       .Discovered(order)
                       .Updated(order[1], kFresh)
                       .Success()
                       .End();
  EXPECT_THAT(lines, ElementsAreArray(log.lines));

  for (const char* printer : {"printer1", "printer2", "printer3"}) {
    if (state_[std::string(printer) + ".serial"] == order[1]) {
      ExpectUpdated(printer);
      continue;
    }
    SCOPED_TRACE(printer);
    EXPECT_EQ(state_[std::string(printer) + ".images"], "none");
    EXPECT_EQ(AreasIn(printer), kFresh);
    EXPECT_EQ(state_[std::string(printer) + ".enumerations"], "1") << "never switched into loader mode";
  }
}

// Run twice on one state file: the second run finds the carried data in
// the printer, enters and leaves loader mode, and sends nothing.
TEST_F(EndToEndTest, APrinterThatHoldsTheNewestDataIsLeftAsItIs) {
  const std::string stateFile = dir_ / "printer.state";
  ASSERT_EQ(RunUnderEmulator({"--printer", "--state-file=" + stateFile}), 0);
  ExpectUpdated("printer1");
  EXPECT_EQ(state_["printer1.state-file.at-start"], "absent");
  EXPECT_EQ(state_["printer1.state-file.at-end"], "saved");
  std::filesystem::remove(logPath_);

  ASSERT_EQ(RunUnderEmulator({"--printer", "--state-file=" + stateFile}), 0);

  const auto log = ExpectedLog()
                       .Start()
                       .CarriedVersions()
                       .Discovered({"QJ417-0001"})
                       .PrinterStart("QJ417-0001")
                       .LoaderMode()
                       .Before(Carried())
                       .Line(ErrorLine(text::kNewest))
                       .PrinterEnd("QJ417-0001")
                       .Success()
                       .End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_EQ(state_["printer1.state-file.at-start"], "loaded");
  EXPECT_EQ(state_["printer1.mode"], "normal");
  EXPECT_EQ(AreasIn("printer1"), Carried());
  EXPECT_EQ(state_["printer1.images"], "none");
  const auto commands = ExpectedCommands()
                            .StatusConversation()
                            .StatusConversation()
                            .EnterLoader()
                            .VersionRequest()
                            .Reset();
  EXPECT_THAT(state_.Numbered("printer1.command"), ElementsAreArray(commands.names));
}

// A printer that stops answering: the run fails with its lines and exit
// code once the libusb backend's transfer timeout has passed, and the tool
// never hangs (qj417-emu's and CTest's time limits would fail the case).
struct StalledCase {
  const char* name;
  const char* fault;
  int exitCode;
  ExpectedLog log;
  const char* mode;
  const char* images;
  const char* discardedUrbs;  // transfers libusb gave up on
  const char* clearHalts;     // endpoints cleared before their next use

  friend void PrintTo(const StalledCase& c, std::ostream* os) { *os << c.name; }
};

class StalledPrinterTest : public EndToEndTest, public testing::WithParamInterface<StalledCase> {};

TEST_P(StalledPrinterTest, TheRunFailsWithItsLinesAfterTheTransferTimeout) {
  const StalledCase& c = GetParam();
  EXPECT_EQ(RunUnderEmulator({"--printer", std::string("--") + c.fault}), c.exitCode);

  EXPECT_THAT(LogLines(), ElementsAreArray(c.log.lines));
  EXPECT_EQ(state_["run.timed-out"], "no");
  EXPECT_EQ(state_["printer1.mode"], c.mode);
  EXPECT_EQ(state_["printer1.images"], c.images);
  EXPECT_EQ(state_["printer1.discarded-urbs"], c.discardedUrbs);
  EXPECT_EQ(state_["printer1.clear-halts"], c.clearHalts);
  EXPECT_EQ(state_["printer1.violations"], "0");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StalledPrinterTest,
    testing::Values(
        StalledCase{"NoStatusReply", "no-reply=status", 1,
                    ExpectedLog().Start().CarriedVersions().Failure(text::kCommandGetSerial, text::kFailed).End(),
                    "normal", "none", "1", "0"},
        StalledCase{"NoVersionReply", "no-reply=version", 2,
                    UpToLoaderMode()
                        .Failure(text::kVersionCheckBefore, text::kFailedVersionInformation)
                        .PrinterEnd("QJ417-0001")
                        .End(),
                    "normal", "none", "1", "0"},
        StalledCase{"StalledImageStart", "stall=start:f", 2,
                    UpToLoaderMode()
                        .Before(kFresh)
                        .Loading()
                        .Failure(text::kCommandDownload, text::kFailed)
                        .PrinterEnd("QJ417-0001")
                        .End(),
                    // A timed-out transfer leaves the endpoint as it was: no halt to clear.
                    "normal", "DATA1(M):accepted DATA2(T):accepted", "1", "0"}),
    NameMember());

// The printer is unplugged while DATA2(T) arrives: the transfer fails, the
// reset of loader mode finds no printer, and the printer keeps what it had:
// DATA1(M) new, DATA2(T) erased, DATA3(F) old.
TEST_F(EndToEndTest, APrinterUnpluggedDuringTheTransferFailsTheRun) {
  EXPECT_EQ(RunUnderEmulator({"--printer", "--disconnect=data:t@5000"}), 2);

  const auto log = UpToLoaderMode()
                       .Before(kFresh)
                       .Loading(2)
                       .Failure(text::kCommandDownload, text::kFailed)
                       .Failure(text::kCommandReset, text::kFailed)
                       .PrinterEnd("QJ417-0001")
                       .End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_EQ(state_["printer1.on-bus"], "no");
  EXPECT_EQ(state_["printer1.mode"], "loader");
  EXPECT_EQ(state_["printer1.images"], "DATA1(M):accepted DATA2(T):interrupted");
  const AreaTexts left{{Carried().versions[0], kErasedVersion, kFresh.versions[2]},
                       {Carried().checksums[0], "0000", kFresh.checksums[2]}};
  EXPECT_EQ(AreasIn("printer1"), left);
}

// The kernel's printer driver is bound to both printers, and binds again
// 50 ms after any release. "dlqj417 2": the first printer is only listed,
// the second updated. The tool detaches each driver once per enumeration,
// holds the printers between the phases, and gives the driver back at the
// end: afterwards both printers have it again.
TEST_F(EndToEndTest, APrinterDriverBoundByTheKernelIsDetachedOnceAndGivenBack) {
  const std::vector<std::string> driver = {"--kernel-driver=usblp", "--rebind-delay=50"};
  std::vector<std::string> options = {"--printer"};
  options.insert(options.end(), driver.begin(), driver.end());
  options.push_back("--printer");
  options.insert(options.end(), driver.begin(), driver.end());
  // A second at the end, so the updated printer is back on the bus before
  // the tool ends.
  WriteSettings("LoaderTimer=1\nResetTimer=1\n");
  ASSERT_EQ(RunUnderEmulator(options, {program_, "2"}), 0);
  EXPECT_THAT(ReadFile(dir_ / "emu.out"), testing::Not(testing::HasSubstr("dlqj417:"))) << "no USB failure";

  const auto log = ExpectedLog()
                       .Start()
                       .CarriedVersions()
                       .Target(2)
                       .Discovered({"QJ417-0001", "QJ417-0002"})
                       .Updated("QJ417-0002", kFresh)
                       .Success()
                       .End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  ExpectUpdated("printer2");
  // Listed only: opened once, its driver detached once and given back when
  // the tool ended.
  EXPECT_EQ(state_["printer1.kernel-driver"], "usblp");
  EXPECT_EQ(state_["printer1.kernel-driver-detaches"], "1");
  EXPECT_EQ(state_["printer1.kernel-driver-attaches"], "1");
  EXPECT_EQ(state_["printer1.opens"], "2") << "the serial read, then the one open held to the end";
  // Updated: detached in normal mode and again in loader mode; bound by the
  // kernel again when it came back after the reset.
  EXPECT_EQ(state_["printer2.kernel-driver"], "usblp");
  EXPECT_EQ(state_["printer2.kernel-driver-detaches"], "2");
  EXPECT_EQ(state_["printer2.enumerations"], "3");
}

// The printer holds a block of DATA1(M) for 8 s while it writes its flash:
// more than the 5 s a command may take, well inside the image's limit.
TEST_F(EndToEndTest, ABlockHeldForEightSecondsIsWaitedFor) {
  ASSERT_EQ(RunUnderEmulator({"--printer", "--slow-block=data:p@500000:8000"}), 0);

  EXPECT_THAT(LogLines(), ElementsAreArray(OneSuccessfulRunLog(kFresh).lines));
  ExpectUpdated("printer1");
  EXPECT_EQ(state_["printer1.discarded-urbs"], "0");
}

// The device node cannot be opened: the run stops while finding the
// printers, the log holds exactly its lines, and standard error tells the
// operator what to do.
TEST_F(EndToEndTest, ADeniedOpenEndsWithExitCodeOneAndThePermissionHint) {
  EXPECT_EQ(RunUnderEmulator({"--printer", "--deny-open=yes"}), 1);

  const auto log = ExpectedLog().Start().CarriedVersions().Failure(text::kOpenGetSerial, text::kNotConnected).End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  const std::string output = ReadFile(dir_ / "emu.out");
  EXPECT_THAT(output, testing::ContainsRegex("dlqj417: usb:1-1 \\(/dev/bus/usb/001/[0-9]{3}\\): open the device: "
                                             "LIBUSB_ERROR_ACCESS: permission denied: install the udev rule"));
  EXPECT_EQ(state_["printer1.commands"], "0");
}

// The printer takes only part of a block of DATA2(T): the write reports
// what moved, the transfer fails with its lines, and the trace shows the
// count.
TEST_F(EndToEndTest, AShortWriteReportsTheBytesThatMoved) {
  setenv("DLQJ417_DEBUG", "1", 1);
  const int exitCode = RunUnderEmulator({"--printer", "--short-write=data:t@5000"});
  unsetenv("DLQJ417_DEBUG");
  EXPECT_EQ(exitCode, 2);

  const auto log = UpToLoaderMode()
                       .Before(kFresh)
                       .Loading(2)
                       .Failure(text::kCommandDownload, text::kFailed)
                       .PrinterEnd("QJ417-0001")
                       .End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_EQ(state_["printer1.mode"], "normal");
  EXPECT_EQ(state_["printer1.images"], "DATA1(M):accepted DATA2(T):interrupted");
  const std::string output = ReadFile(dir_ / "emu.out");
  // 4096 bytes from the image's byte 4096 on: the printer stops before 5000.
  EXPECT_THAT(output, testing::HasSubstr("dlqj417: trace usb:1-1 write PIPE01 asked 4096 moved 904 LIBUSB_SUCCESS"));
  EXPECT_THAT(output, testing::HasSubstr("write PIPE01: LIBUSB_SUCCESS (moved 904 of 4096 bytes)"));
}

// The debug trace piped into "head -n 5": head ends after five lines, and
// every later write of the tool meets a pipe without a reader. That ends
// the tool's standard error only: the printer is updated fully, with every
// log line, and the exit code is that of a good run.
TEST_F(EndToEndTest, APipeThatClosesOnStandardErrorEndsOnlyThatStream) {
  const std::string toolExit = dir_ / "tool.exit";
  const std::string headOutput = dir_ / "head.out";
  setenv("DLQJ417_DEBUG", "1", 1);
  const int exitCode = RunUnderEmulator(
      {"--printer"}, {"/bin/sh", "-c", "{ \"$0\"; echo $? > \"$1\"; } 2>&1 | head -n 5 > \"$2\"", program_, toolExit,
                      headOutput});
  unsetenv("DLQJ417_DEBUG");

  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(ReadFile(toolExit), "0\n");
  EXPECT_THAT(LogLines(), ElementsAreArray(OneSuccessfulRunLog(kFresh).lines));
  ExpectUpdated("printer1");
  const std::string head = ReadFile(headOutput);
  EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 5);
  EXPECT_THAT(head, testing::StartsWith("dlqj417: trace usb:1-1 ")) << "the trace was on, and ran into the closed pipe";
}

TEST_F(EndToEndTest, NoPrinterEndsTheRunWithExitCodeOne) {
  EXPECT_EQ(RunUnderEmulator({"--other"}), 1);

  const auto log =
      ExpectedLog().Start().CarriedVersions().Failure(text::kCheckConnectedPrinters, text::kNotConnected).End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_EQ(state_["other1.opens"], "0");
}

// Two copies in one network namespace: the second, started once the first
// has written its first line, ends at once with 3 and writes nothing; the
// first is not disturbed.
TEST_F(EndToEndTest, ASecondInstanceEndsWithThreeAndWritesNothing) {
  const std::string script = dir_ / "two_copies.sh";
  const std::string secondCode = dir_ / "second.code";
  WriteFile(script,
            "\"$1\" & first=$!\n"
            "i=0\n"
            "while [ ! -s \"$2\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done\n"
            "\"$1\"; echo $? > \"$3\"\n"
            "wait $first\n");

  EXPECT_EQ(RunUnderEmulator({"--printer"}, {"/bin/sh", script, program_, logPath_, secondCode}), 0);

  EXPECT_EQ(ReadFile(secondCode), "3\n");
  const auto log = OneSuccessfulRunLog(kFresh);
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  ExpectUpdated("printer1");
}

// What cmake --install lays out: the tool started through its link in bin/
// reads the settings through the link in its program directory, and the udev
// rule names the printer's identifiers.
TEST_F(EndToEndTest, TheInstalledToolReadsTheSettingsInItsProgramDirectory) {
  const std::string prefix = dir_ / "prefix";
  ASSERT_EQ(Spawn({QJ_CMAKE_COMMAND, "--install", QJ_BUILD_DIR, "--prefix", prefix}), 0);
  const std::string link = prefix + "/bin/dlqj417";
  const std::string programDir = prefix + "/lib/dlqj417";
  ASSERT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), "../lib/dlqj417/dlqj417");
  EXPECT_THAT(ReadFile(prefix + "/lib/udev/rules.d/70-dlqj417.rules"),
              testing::HasSubstr("ATTR{idVendor}==\"" QJ_UDEV_VENDOR "\", ATTR{idProduct}==\"" QJ_UDEV_PRODUCT
                                 "\", TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""));
  // The settings are a configuration file under the prefix's etc/; the
  // name beside the executable is a link to it that moves with the tree.
  EXPECT_EQ(std::filesystem::read_symlink(programDir + "/DLQJ417.ini"), "../../etc/dlqj417/DLQJ417.ini");
  EXPECT_TRUE(std::filesystem::is_regular_file(prefix + "/etc/dlqj417/DLQJ417.ini"));
  for (const char* file : {"/share/man/man1/dlqj417.1.gz", "/share/doc/dlqj417/copyright",
                           "/share/doc/dlqj417/changelog.gz", "/share/doc/dlqj417/operator.md"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix + file)) << file;
  }
  // The shipped settings log into the prefix's var/log/dlqj417/, which the
  // installation makes, whatever the current directory.
  const std::string installedLog = prefix + "/var/log/dlqj417/DLQJ417.log";
  const std::string shipped = ReadFile(programDir + "/DLQJ417.ini");
  for (const std::string& key : {"\nLogFilePath=" + installedLog + "\n", std::string("\nLoaderTimer=10\n"),
                                 std::string("\nResetTimer=10\n")}) {
    EXPECT_THAT(shipped, testing::HasSubstr(key));
  }
  EXPECT_EQ(std::filesystem::status(prefix + "/var/log/dlqj417").permissions(),
            std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                std::filesystem::perms::others_exec);

  EXPECT_EQ(RunUnderEmulator({"--other"}, {link}), 1);

  const auto log =
      ExpectedLog().Start().CarriedVersions().Failure(text::kCheckConnectedPrinters, text::kNotConnected).End();
  EXPECT_THAT(LogLines(installedLog), ElementsAreArray(log.lines));
  EXPECT_FALSE(std::filesystem::exists(logPath_)) << "the settings beside the copied tool were not read";
}

}  // namespace
}  // namespace qj::test
