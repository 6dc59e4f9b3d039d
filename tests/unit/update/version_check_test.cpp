// The version checks before and after the download: the report read after a
// one-second wait, its texts put into the form and the log, the decision
// whether the printer needs the update, the verification after it, and every
// way the report can fail to arrive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/unit/update/log_lines.h"
#include "tests/unit/update/phase_fixture.h"

namespace qj::test {
namespace {

using qjemu::Behaviour;
using qjemu::Step;
using qjemu::Trigger;
using Texts = std::array<std::string, 3>;

constexpr int kBeforeVersionIds[3] = {kIdcData1BeforeVersion, kIdcData2BeforeVersion, kIdcData3BeforeVersion};
constexpr int kBeforeChecksumIds[3] = {kIdcData1BeforeChecksum, kIdcData2BeforeChecksum, kIdcData3BeforeChecksum};
constexpr int kAfterVersionIds[3] = {kIdcData1AfterVersion, kIdcData2AfterVersion, kIdcData3AfterVersion};
constexpr int kAfterChecksumIds[3] = {kIdcData1AfterChecksum, kIdcData2AfterChecksum, kIdcData3AfterChecksum};

std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

std::vector<std::string> ReportLines(const std::string& heading, const Texts& versions, const Texts& checksums) {
  return {heading, line::Image(0, versions[0], checksums[0]), line::Image(1, versions[1], checksums[1]),
          line::Image(2, versions[2], checksums[2])};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class VersionCheckTest : public PhaseTest {
 protected:
  // The form's members and controls hold marks, so a check that must leave
  // them alone can be seen to.
  void MarkForm() {
    for (auto* texts : {&dialog_.beforeVersion, &dialog_.beforeChecksum, &dialog_.afterVersion,
                        &dialog_.afterChecksum}) {
      texts->fill("mark");
    }
    ASSERT_TRUE(dialog_.UpdateData(false));
  }
  Texts Controls(const int (&ids)[3]) const {
    return {dialog_.GetDlgItemText(ids[0]), dialog_.GetDlgItemText(ids[1]), dialog_.GetDlgItemText(ids[2])};
  }
  static Texts Marks() { return {"mark", "mark", "mark"}; }

  // What the emulated printer reports now, as the checks format it.
  static void Reported(const qjemu::PrinterModel& printer, Texts& versions, Texts& checksums) {
    const qjemu::VersionInfo info = printer.Versions();
    for (int i = 0; i < 3; ++i) {
      versions[i] = info.versions[i].substr(0, info.versions[i].find('\0'));
      checksums[i] = Hex4(info.checksums[i]);
    }
  }
};

// ---------------------------------------------------------------- failures

struct FailureCase {
  const char* name;
  bool after;  // CheckVersionAfter, else CheckVersionBefore
  std::function<void(Behaviour&)> arrange;
  bool reportLogged;  // the report arrived (and failed the verification)
  std::vector<std::string> lines;
  std::vector<std::uint32_t> sleeps;
  std::uint64_t elapsed;
  std::int32_t lastError;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kBeforeFails{line::kVersionCheckErrorBefore, line::kFailedVersionInformation};
const std::vector<std::string> kAfterFails{line::kVersionErrorAfter, line::kFailed};
const std::vector<std::string> kVerifyFails{line::kVerifyErrorAfter, line::kFailed};

const auto kRequestNotWritten = [](Behaviour& b) {
  b.faults.shortWrite = qjemu::ByteFault{Trigger{Step::kVersionRequest}, 0};
};
const auto kRequestStalls = [](Behaviour& b) { b.faults.stall = Trigger{Step::kVersionRequest}; };
const auto kGoneAtTheRequest = [](Behaviour& b) {
  b.faults.disconnect = qjemu::ByteFault{Trigger{Step::kVersionRequest}, 0};
};
const auto kNoReply = [](Behaviour& b) { b.faults.noReply = Trigger{Step::kVersionRequest}; };
const auto kShortReply = [](Behaviour& b) {
  b.faults.shortRead = qjemu::ByteFault{Trigger{Step::kVersionRequest}, 47};
};
const auto kWrongHeader = [](Behaviour& b) { b.faults.wrongHeader = Trigger{Step::kVersionRequest}; };

const FailureCase kFailureCases[] = {
    {"BeforeRequestNotWritten", false, kRequestNotWritten, false, kBeforeFails, {}, 0, 101},
    {"BeforeRequestStalls", false, kRequestStalls, false, kBeforeFails, {}, 5000, 101},
    {"BeforePrinterGoneAtTheRequest", false, kGoneAtTheRequest, false, kBeforeFails, {}, 0, 101},
    {"BeforeNoReply", false, kNoReply, false, kBeforeFails, Repeated(100, 10), 6000, 101},
    {"BeforeShortReply", false, kShortReply, false, kBeforeFails, Repeated(100, 10), 1000, 101},
    {"BeforeWrongHeader", false, kWrongHeader, false, kBeforeFails, Repeated(100, 10), 1000, 0},
    {"AfterRequestNotWritten", true, kRequestNotWritten, false, kAfterFails, {}, 0, 101},
    {"AfterRequestStalls", true, kRequestStalls, false, kAfterFails, {}, 5000, 101},
    {"AfterPrinterGoneAtTheRequest", true, kGoneAtTheRequest, false, kAfterFails, {}, 0, 101},
    {"AfterNoReply", true, kNoReply, false, kAfterFails, Repeated(100, 10), 6000, 101},
    {"AfterShortReply", true, kShortReply, false, kAfterFails, Repeated(100, 10), 1000, 101},
    {"AfterWrongHeader", true, kWrongHeader, false, kAfterFails, Repeated(100, 10), 1000, 0},
    // The printer still holds its old data: the report arrives and differs.
    {"AfterVerifyFails", true, [](Behaviour&) {}, true, kVerifyFails, Repeated(100, 10), 1000, 0},
};

class VersionFailureTest : public VersionCheckTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(VersionFailureTest, LogsTheFailureAndKeepsTheFormAsSpecified) {
  const FailureCase& c = GetParam();
  qjemu::PrinterModel& printer = LoaderModePrinter();
  ASSERT_NO_FATAL_FAILURE(MarkForm());
  std::unique_ptr<ProgressDialog> transfer;
  if (c.after) transfer = OpenTransferDialog();
  printer.Change(c.arrange);
  StartMeasuring();

  bool newest = true;
  const int result = c.after ? dialog_.CheckVersionAfter(port_, transfer.get())
                             : dialog_.CheckVersionBefore(port_, &newest);

  EXPECT_EQ(result, 0);
  Texts versions, checksums;
  Reported(printer, versions, checksums);
  const std::vector<std::string> expected =
      c.reportLogged ? ReportLines(line::kAfterDataHeading, versions, checksums) + c.lines : c.lines;
  EXPECT_EQ(LogLines(), expected);
  // Before: no move to 100 and no 500 ms pause; the dialog is gone.
  EXPECT_EQ(Sleeps(), c.sleeps);
  EXPECT_EQ(Elapsed(), c.elapsed);
  EXPECT_TRUE(port_.IsPipeOpen(kWritePipe));
  EXPECT_TRUE(port_.IsPipeOpen(kReadPipe));
  EXPECT_EQ(port_.lastError(), c.lastError);
  EXPECT_EQ(printer.ProtocolViolations(), 0u);

  EXPECT_EQ(dialog_.beforeVersion, Marks());
  EXPECT_EQ(dialog_.beforeChecksum, Marks());
  EXPECT_EQ(Controls(kBeforeVersionIds), Marks());
  EXPECT_EQ(Controls(kBeforeChecksumIds), Marks());
  if (c.reportLogged) {
    // A failed verification has put what the printer reported into the form.
    EXPECT_EQ(dialog_.afterVersion, versions);
    EXPECT_EQ(dialog_.afterChecksum, checksums);
    EXPECT_EQ(Controls(kAfterVersionIds), versions);
    EXPECT_EQ(Controls(kAfterChecksumIds), checksums);
  } else {
    EXPECT_EQ(dialog_.afterVersion, Marks());
    EXPECT_EQ(dialog_.afterChecksum, Marks());
    EXPECT_EQ(Controls(kAfterVersionIds), Marks());
  }
  if (c.after) {
    // The borrowed dialog goes to 99 only once the report is in the form.
    EXPECT_EQ(Bar(*transfer) == 99, c.reportLogged);
    EXPECT_TRUE(transfer->Exists());
  } else {
    EXPECT_FALSE(newest);
    EXPECT_EQ(LiveProgressDialog(), nullptr);
    EXPECT_TRUE(dialog_.IsWindowEnabled());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, VersionFailureTest, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- before

TEST_F(VersionCheckTest, LoadExpectedVersionsLogsTheCarriedVersions) {
  dialog_.LoadExpectedVersions();
  EXPECT_EQ(LogLines(), ReportLines(line::kDownloadVersionHeading, {"316F83", "318D81", "B31"},
                                    {"2878", "BF3E", "5EBC"}));
  const std::array<const char*, 3> versions{"316F83", "318D81", "B31"};
  const std::array<const char*, 3> checksums{"2878", "BF3E", "5EBC"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(dialog_.expected[i].version, versions[i]);
    EXPECT_STREQ(dialog_.expected[i].checksum, checksums[i]);
  }
}

TEST_F(VersionCheckTest, BeforeCheckShowsAndLogsWhatThePrinterHolds) {
  qjemu::PrinterModel& printer = LoaderModePrinter();
  StartMeasuring();
  watchSleeps_ = true;
  bool newest = true;

  EXPECT_EQ(dialog_.CheckVersionBefore(port_, &newest), 1);

  EXPECT_FALSE(newest);
  Texts versions, checksums;
  Reported(printer, versions, checksums);
  EXPECT_EQ(versions, (Texts{"316F80", "318D80", "B30"}));
  EXPECT_EQ(LogLines(), ReportLines(line::kBeforeDataHeading, versions, checksums));
  EXPECT_EQ(dialog_.beforeVersion, versions);
  EXPECT_EQ(dialog_.beforeChecksum, checksums);
  EXPECT_EQ(Controls(kBeforeVersionIds), versions);
  EXPECT_EQ(Controls(kBeforeChecksumIds), checksums);
  EXPECT_EQ(Controls(kAfterVersionIds), (Texts{"", "", ""}));

  // Ten steps of 100 ms moving the bar over its one-second time base, then
  // 500 ms with the bar at 100 before the dialog goes.
  EXPECT_EQ(Sleeps(), Joined({Repeated(100, 10), {500}}));
  EXPECT_EQ(Elapsed(), 1500u);
  std::vector<ProgressSeen> expected;
  for (int k = 0; k < 10; ++k) {
    expected.push_back({k * 10, std::to_string(k * 10) + "%", "Version Check...", "", false});
  }
  expected.push_back({100, "100%", "Version Check...", "", false});
  EXPECT_EQ(seenAtSleeps_, expected);
  EXPECT_EQ(LiveProgressDialog(), nullptr);
  EXPECT_TRUE(dialog_.IsWindowEnabled());
  EXPECT_TRUE(port_.IsPipeOpen(kWritePipe));
  EXPECT_EQ(port_.lastError(), 0);
}

// A byte-exact report from a scripted device, and what the before-check
// makes of it.
struct BeforeCase {
  const char* name;
  std::string data1, data2, data3;  // raw version fields
  std::uint16_t checksum1, checksum2, checksum3;
  bool newest;
  Texts versions;  // as put into the form and the log
  Texts checksums;
};

void PrintTo(const BeforeCase& c, std::ostream* os) { *os << c.name; }

const BeforeCase kBeforeCases[] = {
    // Only the versions decide.
    {"SameVersionsOtherChecksums", "316F83", "318D81", "B31", 0x1111, 0x2222, 0x3333, true,
     {"316F83", "318D81", "B31"}, {"1111", "2222", "3333"}},
    {"SameVersionsSameChecksums", "316F83", "318D81", "B31", 0x2878, 0xBF3E, 0x5EBC, true,
     {"316F83", "318D81", "B31"}, {"2878", "BF3E", "5EBC"}},
    // Versions are not ordered: older or newer, any other text is updated.
    {"Data1LastCharacterBelow", "316F82", "318D81", "B31", 0x2878, 0xBF3E, 0x5EBC, false,
     {"316F82", "318D81", "B31"}, {"2878", "BF3E", "5EBC"}},
    {"Data1LastCharacterAbove", "316F84", "318D81", "B31", 0x2878, 0xBF3E, 0x5EBC, false,
     {"316F84", "318D81", "B31"}, {"2878", "BF3E", "5EBC"}},
    {"Data2Differs", "316F83", "318D80", "B31", 0, 0, 0, false, {"316F83", "318D80", "B31"}, {"0000", "0000", "0000"}},
    {"Data3Differs", "316F83", "318D81", "B32", 0, 0, 0, false, {"316F83", "318D81", "B32"}, {"0000", "0000", "0000"}},
    {"CaseMatters", "316f83", "318D81", "B31", 0, 0, 0, false, {"316f83", "318D81", "B31"}, {"0000", "0000", "0000"}},
    // Four upper-case digits, leading zeros kept.
    {"ChecksumsKeepTheirLeadingZeros", "316F80", "318D80", "B30", 0x00A5, 0xBF3E, 0x000F, false,
     {"316F80", "318D80", "B30"}, {"00A5", "BF3E", "000F"}},
    // A zero byte ends the text: copied and compared only up to it.
    {"ZeroByteInsideData1", std::string("31\0F83", 6), "318D81", "B31", 0, 0, 0, false, {"31", "318D81", "B31"},
     {"0000", "0000", "0000"}},
    {"ZeroByteInsideData3", "316F83", "318D81", std::string("B\0" "1", 3), 0, 0, 0, false, {"316F83", "318D81", "B"},
     {"0000", "0000", "0000"}},
    {"EmptyVersions", "", "", "", 0xFFFF, 0xFFFF, 0xFFFF, false, {"", "", ""}, {"FFFF", "FFFF", "FFFF"}},
    // Raw bytes, unchecked (an erased area reports 0xFF).
    {"ErasedVersions", "\xFF\xFF\xFF\xFF\xFF\xFF", "318D81", "\xFF\xFF\xFF", 0, 0, 0, false,
     {"\xFF\xFF\xFF\xFF\xFF\xFF", "318D81", "\xFF\xFF\xFF"}, {"0000", "0000", "0000"}},
};

class BeforeDecisionTest : public VersionCheckTest, public testing::WithParamInterface<BeforeCase> {};

TEST_P(BeforeDecisionTest, OnlyTheThreeVersionTextsDecide) {
  const BeforeCase& c = GetParam();
  UseScriptedDevice();
  OpenPort();
  scripted_.replies.push_back(
      VersionReportBytes(c.data1, c.data2, c.data3, c.checksum1, c.checksum2, c.checksum3));
  StartMeasuring();
  bool newest = !c.newest;

  EXPECT_EQ(dialog_.CheckVersionBefore(port_, &newest), 1);

  EXPECT_EQ(newest, c.newest);
  std::vector<std::string> expected = ReportLines(line::kBeforeDataHeading, c.versions, c.checksums);
  if (c.newest) expected.push_back(line::kNewestVersion);
  EXPECT_EQ(LogLines(), expected);
  EXPECT_EQ(dialog_.beforeVersion, c.versions);
  EXPECT_EQ(dialog_.beforeChecksum, c.checksums);
  EXPECT_EQ(Controls(kBeforeVersionIds), c.versions);
  EXPECT_EQ(Controls(kBeforeChecksumIds), c.checksums);
  EXPECT_EQ(Sleeps(), Joined({Repeated(100, 10), {500}}));
  EXPECT_TRUE(scripted_.replies.empty());
}

INSTANTIATE_TEST_SUITE_P(Reports, BeforeDecisionTest, testing::ValuesIn(kBeforeCases),
                         [](const testing::TestParamInfo<BeforeCase>& info) { return std::string(info.param.name); });

TEST_F(VersionCheckTest, NewestIsLoggedAlsoWithoutAPlaceForTheAnswer) {
  UseScriptedDevice();
  OpenPort();
  scripted_.replies.push_back(VersionReportBytes("316F83", "318D81", "B31", 0, 0, 0));
  StartMeasuring();
  EXPECT_EQ(dialog_.CheckVersionBefore(port_, nullptr), 1);
  EXPECT_EQ(LogLines(), ReportLines(line::kBeforeDataHeading, {"316F83", "318D81", "B31"},
                                    {"0000", "0000", "0000"}) + std::vector<std::string>{line::kNewestVersion});
}

TEST_F(VersionCheckTest, BeforeCheckWithAFailingDialogStillChecks) {
  UseScriptedDevice();
  OpenPort();
  scripted_.replies.push_back(VersionReportBytes("316F83", "318D81", "B31", 0x2878, 0xBF3E, 0x5EBC));
  FailNextWindowCreations(1);
  bool newest = false;
  EXPECT_EQ(dialog_.CheckVersionBefore(port_, &newest), 1);
  EXPECT_TRUE(newest);
  EXPECT_TRUE(dialog_.IsWindowEnabled());
  EXPECT_EQ(Sleeps(), Joined({Repeated(100, 10), {500}}));
}

// ---------------------------------------------------------------- after

struct AfterCase {
  const char* name;
  std::string data1, data2, data3;
  std::uint16_t checksum1, checksum2, checksum3;
  bool verified;
  Texts versions;
  Texts checksums;
};

void PrintTo(const AfterCase& c, std::ostream* os) { *os << c.name; }

const AfterCase kAfterCases[] = {
    {"EverythingMatches", "316F83", "318D81", "B31", 0x2878, 0xBF3E, 0x5EBC, true, {"316F83", "318D81", "B31"},
     {"2878", "BF3E", "5EBC"}},
    // After the download the checksums count too, each one.
    {"Data1ChecksumDiffers", "316F83", "318D81", "B31", 0x2879, 0xBF3E, 0x5EBC, false, {"316F83", "318D81", "B31"},
     {"2879", "BF3E", "5EBC"}},
    {"Data2ChecksumDiffers", "316F83", "318D81", "B31", 0x2878, 0xBF3F, 0x5EBC, false, {"316F83", "318D81", "B31"},
     {"2878", "BF3F", "5EBC"}},
    {"Data3ChecksumDiffers", "316F83", "318D81", "B31", 0x2878, 0xBF3E, 0x0EBC, false, {"316F83", "318D81", "B31"},
     {"2878", "BF3E", "0EBC"}},
    {"Data1VersionDiffers", "316F84", "318D81", "B31", 0x2878, 0xBF3E, 0x5EBC, false, {"316F84", "318D81", "B31"},
     {"2878", "BF3E", "5EBC"}},
    {"Data3VersionDiffers", "316F83", "318D81", "b31", 0x2878, 0xBF3E, 0x5EBC, false, {"316F83", "318D81", "b31"},
     {"2878", "BF3E", "5EBC"}},
    {"ZeroByteInsideData2", "316F83", std::string("318D8\0", 6), "B31", 0x2878, 0xBF3E, 0x5EBC, false,
     {"316F83", "318D8", "B31"}, {"2878", "BF3E", "5EBC"}},
};

class AfterVerifyTest : public VersionCheckTest, public testing::WithParamInterface<AfterCase> {};

TEST_P(AfterVerifyTest, EveryVersionAndChecksumMustMatch) {
  const AfterCase& c = GetParam();
  UseScriptedDevice();
  OpenPort();
  scripted_.replies.push_back(
      VersionReportBytes(c.data1, c.data2, c.data3, c.checksum1, c.checksum2, c.checksum3));
  auto transfer = OpenTransferDialog();
  StartMeasuring();

  EXPECT_EQ(dialog_.CheckVersionAfter(port_, transfer.get()), c.verified ? 1 : 0);

  std::vector<std::string> expected = ReportLines(line::kAfterDataHeading, c.versions, c.checksums);
  if (!c.verified) expected = expected + kVerifyFails;
  EXPECT_EQ(LogLines(), expected);
  EXPECT_EQ(dialog_.afterVersion, c.versions);
  EXPECT_EQ(dialog_.afterChecksum, c.checksums);
  EXPECT_EQ(Controls(kAfterVersionIds), c.versions);
  EXPECT_EQ(Controls(kAfterChecksumIds), c.checksums);
  EXPECT_EQ(Sleeps(), Repeated(100, 10));
  EXPECT_EQ(Elapsed(), 1000u);
  // The borrowed dialog is left at 99 for the run to finish.
  EXPECT_EQ(Bar(*transfer), 99);
  EXPECT_TRUE(transfer->Exists());
}

INSTANTIATE_TEST_SUITE_P(Reports, AfterVerifyTest, testing::ValuesIn(kAfterCases),
                         [](const testing::TestParamInfo<AfterCase>& info) { return std::string(info.param.name); });

TEST_F(VersionCheckTest, AfterCheckWithoutADialogWaitsOnePlainSecond) {
  UseScriptedDevice();
  OpenPort();
  scripted_.replies.push_back(VersionReportBytes("316F83", "318D81", "B31", 0x2878, 0xBF3E, 0x5EBC));
  ASSERT_TRUE(dialog_.PostMessage(Msg::User));
  StartMeasuring();
  EXPECT_EQ(dialog_.CheckVersionAfter(port_, nullptr), 1);
  EXPECT_EQ(Sleeps(), (std::vector<std::uint32_t>{1000}));
  EXPECT_EQ(LogLines(), ReportLines(line::kAfterDataHeading, {"316F83", "318D81", "B31"}, {"2878", "BF3E", "5EBC"}));
  // Nothing pumped the thread's messages.
  EXPECT_EQ(QueuedMessageCount(), 1u);
}

}  // namespace
}  // namespace qj::test
