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

#include "tests/support/case_names.h"
#include "tests/support/expected_log.h"
#include "tests/support/window_test_access.h"
#include "tests/unit/update/phase_fixture.h"

namespace qj::test {
namespace {

using qjemu::Behaviour;
using qjemu::Step;
using qjemu::Trigger;
using Texts = std::array<std::string, 3>;

// Each table is indexed by image, 0 to 2, in the same order as the entries of Texts. The i-th
// control is therefore compared with the i-th version or checksum, and reordering one table would
// pair a control with another image's text.
constexpr int kBeforeVersionIds[3] = {kIdcData1BeforeVersion, kIdcData2BeforeVersion, kIdcData3BeforeVersion};
constexpr int kBeforeChecksumIds[3] = {kIdcData1BeforeChecksum, kIdcData2BeforeChecksum, kIdcData3BeforeChecksum};
constexpr int kAfterVersionIds[3] = {kIdcData1AfterVersion, kIdcData2AfterVersion, kIdcData3AfterVersion};
constexpr int kAfterChecksumIds[3] = {kIdcData1AfterChecksum, kIdcData2AfterChecksum, kIdcData3AfterChecksum};

// The width and zero flag keep leading zeros, so 0x00A5 becomes "00A5" and 0x000F becomes "000F".
// A 16-bit value needs at most four digits and the terminator, which fits the eight-byte buffer.
std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// A heading's info line, then the three image lines.
std::vector<std::string> ReportLines(const char* heading, const Texts& versions, const Texts& checksums) {
  // ImageLine takes a zero-based image index, and the same index picks the version and the
  // checksum. The order of the lines matters because the tests compare the log as a whole vector.
  return {InfoLine(heading), ImageLine(0, versions[0], checksums[0]), ImageLine(1, versions[1], checksums[1]),
          ImageLine(2, versions[2], checksums[2])};
}

// The standard library has no plus for vectors. The left operand is taken by value, so a shared
// constant such as kVerifyFails is never changed by building an expectation from it, and the order
// of the operands is the order of the log lines.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Common ground for the version tests. MarkForm gives the form a known state, Controls reads back
// what is on display, and Reported works out the expected texts from the printer model rather than
// from the form under test.
class VersionCheckTest : public PhaseTest {
 protected:
  // The form's members and controls hold marks, so a check that must leave
  // them alone can be seen to.
  void MarkForm() {
    // Both the before and the after texts are marked, so a check that writes into the other half
    // of the form is noticed as well.
    for (auto* texts : {&dialog_.beforeVersion, &dialog_.beforeChecksum, &dialog_.afterVersion,
                        &dialog_.afterChecksum}) {
      texts->fill("mark");
    }
    // False copies from the members to the controls, so both hold marks afterwards. A failing
    // ASSERT leaves only this function, which is why the caller wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(dialog_.UpdateData(false));
  }
  // Reads the controls and not the members behind them, so a check that fills a member without
  // updating the display fails its test. The parameter is a reference to an array of exactly three
  // ids, so a table of another length does not compile.
  Texts Controls(const int (&ids)[3]) const {
    return {dialog_.GetDlgItemText(ids[0]), dialog_.GetDlgItemText(ids[1]), dialog_.GetDlgItemText(ids[2])};
  }
  // Must stay the same text that MarkForm fills in, or every comparison for an untouched form
  // fails.
  static Texts Marks() { return {"mark", "mark", "mark"}; }

  // What the emulated printer reports now, as the checks format it.
  static void Reported(const qjemu::PrinterModel& printer, Texts& versions, Texts& checksums) {
    const qjemu::VersionInfo info = printer.Versions();
    for (int i = 0; i < 3; ++i) {
      // The text ends at the first zero byte. Without one, find returns npos and substr keeps the
      // whole field, so a field filled to its last byte also comes out right.
      versions[i] = info.versions[i].substr(0, info.versions[i].find('\0'));
      checksums[i] = Hex4(info.checksums[i]);
    }
  }
};

// ---------------------------------------------------------------- failures

struct FailureCase {
  const char* name;
  bool after;  // CheckVersionAfter, else CheckVersionBefore
  // Sets the fault on the emulated printer. The test applies it after the form and the dialog have
  // been set up, just before measuring starts.
  std::function<void(Behaviour&)> arrange;
  bool reportLogged;  // the report arrived (and failed the verification)
  // The failure lines alone. When reportLogged is set, the test puts the report's heading and
  // image lines in front of them.
  std::vector<std::string> lines;
  // The length of each sleep in milliseconds, in order. Empty means the check failed at the
  // request, before its one-second wait began.
  std::vector<std::uint32_t> sleeps;
  // Emulated milliseconds, counting blocked transfers as well as sleeps. With no reply, ten sleeps
  // of 100 and a further 5000 give 6000.
  std::uint64_t elapsed;
  // What the port holds after the check. It stays 0 where the transfer itself worked and the check
  // rejected the content, as with a wrong header or a failed verification.
  std::int32_t lastError;
};

// GoogleTest finds this overload through the type's namespace and prints the case name when a row
// fails. Without it the struct would be dumped as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// These three vectors are built at run time in the order of their definitions, and the table of
// failure cases copies them. They have to stay above that table, or it would copy vectors that are
// not yet constructed.
const std::vector<std::string> kBeforeFails = FailureLines(text::kVersionCheckBefore, text::kFailedVersionInformation);
const std::vector<std::string> kAfterFails = FailureLines(text::kVersionAfter, text::kFailed);
// Used for a report that arrived but did not match, as opposed to kAfterFails for one that could
// not be read. AfterVerifyTest appends the same lines.
const std::vector<std::string> kVerifyFails = FailureLines(text::kVerifyAfter, text::kFailed);

// The request fails at once: the rows expect no sleep and no elapsed time.
const auto kRequestNotWritten = [](Behaviour& b) {
  b.faults.shortWrite = qjemu::ByteFault{Trigger{Step::kVersionRequest}, 0};
};
// The request blocks instead of failing at once, so 5000 ms pass although the check has not slept.
const auto kRequestStalls = [](Behaviour& b) { b.faults.stall = Trigger{Step::kVersionRequest}; };
// The printer vanishes at the request. The rows expect the same quick failure as for an unwritten
// request, and the port's pipes still open afterwards.
const auto kGoneAtTheRequest = [](Behaviour& b) {
  b.faults.disconnect = qjemu::ByteFault{Trigger{Step::kVersionRequest}, 0};
};
// The request goes out, so the full second is waited first. Only then does the read run for
// another 5000 ms.
const auto kNoReply = [](Behaviour& b) { b.faults.noReply = Trigger{Step::kVersionRequest}; };
// The reply arrives cut short. The rows expect failure straight after the one-second wait, without
// the extra 5000 ms that a missing reply costs.
const auto kShortReply = [](Behaviour& b) {
  b.faults.shortRead = qjemu::ByteFault{Trigger{Step::kVersionRequest}, 47};
};
// The reply can be read but is not accepted, so this is the one fault here that leaves the port's
// last error at 0.
const auto kWrongHeader = [](Behaviour& b) { b.faults.wrongHeader = Trigger{Step::kVersionRequest}; };

// The six faults are run against both checks with the same sleeps, elapsed time and last error, so
// the two differ only in their log lines. The last row has no fault and applies to the after-check
// alone, because the before-check does not fail on differing data.
const FailureCase kFailureCases[] = {
    {.name = "BeforeRequestNotWritten", .after = false, .arrange = kRequestNotWritten, .reportLogged = false,
     .lines = kBeforeFails, .sleeps = {}, .elapsed = 0, .lastError = 101},
    {.name = "BeforeRequestStalls", .after = false, .arrange = kRequestStalls, .reportLogged = false,
     .lines = kBeforeFails, .sleeps = {}, .elapsed = 5000, .lastError = 101},
    {.name = "BeforePrinterGoneAtTheRequest", .after = false, .arrange = kGoneAtTheRequest, .reportLogged = false,
     .lines = kBeforeFails, .sleeps = {}, .elapsed = 0, .lastError = 101},
    {.name = "BeforeNoReply", .after = false, .arrange = kNoReply, .reportLogged = false, .lines = kBeforeFails,
     .sleeps = Repeated(100, 10), .elapsed = 6000, .lastError = 101},
    {.name = "BeforeShortReply", .after = false, .arrange = kShortReply, .reportLogged = false, .lines = kBeforeFails,
     .sleeps = Repeated(100, 10), .elapsed = 1000, .lastError = 101},
    {.name = "BeforeWrongHeader", .after = false, .arrange = kWrongHeader, .reportLogged = false, .lines = kBeforeFails,
     .sleeps = Repeated(100, 10), .elapsed = 1000, .lastError = 0},
    {.name = "AfterRequestNotWritten", .after = true, .arrange = kRequestNotWritten, .reportLogged = false,
     .lines = kAfterFails, .sleeps = {}, .elapsed = 0, .lastError = 101},
    {.name = "AfterRequestStalls", .after = true, .arrange = kRequestStalls, .reportLogged = false,
     .lines = kAfterFails, .sleeps = {}, .elapsed = 5000, .lastError = 101},
    {.name = "AfterPrinterGoneAtTheRequest", .after = true, .arrange = kGoneAtTheRequest, .reportLogged = false,
     .lines = kAfterFails, .sleeps = {}, .elapsed = 0, .lastError = 101},
    {.name = "AfterNoReply", .after = true, .arrange = kNoReply, .reportLogged = false, .lines = kAfterFails,
     .sleeps = Repeated(100, 10), .elapsed = 6000, .lastError = 101},
    {.name = "AfterShortReply", .after = true, .arrange = kShortReply, .reportLogged = false, .lines = kAfterFails,
     .sleeps = Repeated(100, 10), .elapsed = 1000, .lastError = 101},
    {.name = "AfterWrongHeader", .after = true, .arrange = kWrongHeader, .reportLogged = false, .lines = kAfterFails,
     .sleeps = Repeated(100, 10), .elapsed = 1000, .lastError = 0},
    // The printer still holds its old data: the report arrives and differs.
    {.name = "AfterVerifyFails", .after = true, .arrange = [](Behaviour&) {}, .reportLogged = true,
     .lines = kVerifyFails, .sleeps = Repeated(100, 10), .elapsed = 1000, .lastError = 0},
};

// Joins the shared fixture with the row parameter, which TEST_P needs for GetParam.
class VersionFailureTest : public VersionCheckTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(VersionFailureTest, LogsTheFailureAndKeepsTheFormAsSpecified) {
  const FailureCase& c = GetParam();
  qjemu::PrinterModel& printer = LoaderModePrinter();
  ASSERT_NO_FATAL_FAILURE(MarkForm());
  // Stays null for the before-check, which opens a dialog of its own. The after-check borrows this
  // one, and the test remains its owner.
  std::unique_ptr<ProgressDialog> transfer;
  if (c.after) transfer = OpenTransferDialog();
  printer.Change(c.arrange);
  // Last step of the set-up, so that Sleeps and Elapsed cover the check and not the preparation.
  StartMeasuring();

  // Starts at true so that the expectation further down proves a failing before-check wrote false,
  // rather than leaving the variable alone.
  bool newest = true;
  const int result = c.after ? dialog_.CheckVersionAfter(port_, transfer.get())
                             : dialog_.CheckVersionBefore(port_, &newest);

  EXPECT_EQ(result, 0);
  Texts versions, checksums;
  // Read from the model after the check. In the row without a fault these are the printer's old
  // texts, which the log and the form must show.
  Reported(printer, versions, checksums);
  // The report is logged before it is judged, so its four lines come ahead of the failure lines.
  // In the other rows nothing but the failure is logged.
  const std::vector<std::string> expected =
      c.reportLogged ? ReportLines(text::kAfterDataHeading, versions, checksums) + c.lines : c.lines;
  EXPECT_EQ(LogLines(), expected);
  // Before: no move to 100 and no 500 ms pause; the dialog is gone.
  EXPECT_EQ(Sleeps(), c.sleeps);
  // Checked apart from the sleeps because a stalled request or a missing reply uses time without
  // sleeping.
  EXPECT_EQ(Elapsed(), c.elapsed);
  // A failed check closes neither pipe, not even when the printer has gone. Closing is left to the
  // caller.
  EXPECT_TRUE(port_.IsPipeOpen(kWritePipe));
  EXPECT_TRUE(port_.IsPipeOpen(kReadPipe));
  EXPECT_EQ(port_.lastError(), c.lastError);
  // A fault must not lead the check to send the printer something out of turn.
  EXPECT_EQ(printer.ProtocolViolations(), 0u);

  // The before texts keep their marks in every row: a failing before-check writes nothing into the
  // form, and the after-check has no business with them.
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
    // The check must not destroy a dialog it was only lent, even when it fails.
    EXPECT_TRUE(transfer->Exists());
  } else {
    // On failure the before-check answers that the printer is not up to date, but the return value
    // of 0 is what tells the caller that the answer rests on no report.
    EXPECT_FALSE(newest);
    // The check's own dialog has to be gone and the main window enabled again on the failure path
    // too, or the user would be left with a form that takes no input.
    EXPECT_EQ(LiveProgressDialog(), nullptr);
    EXPECT_TRUE(dialog_.IsWindowEnabled());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, VersionFailureTest, testing::ValuesIn(kFailureCases),
                         NameMember());

// ---------------------------------------------------------------- before

TEST_F(VersionCheckTest, LoadExpectedVersionsLogsTheCarriedVersions) {
  dialog_.LoadExpectedVersions();
  EXPECT_EQ(LogLines(), ReportLines(text::kDownloadVersionHeading, {"316F83", "318D81", "B31"},
                                    {"2878", "BF3E", "5EBC"}));
  // The log lines alone would not show that the values were stored, so the entries that later
  // checks compare against are examined as well.
  const std::array<const char*, 3> versions{"316F83", "318D81", "B31"};
  const std::array<const char*, 3> checksums{"2878", "BF3E", "5EBC"};
  for (int i = 0; i < 3; ++i) {
    // STREQ compares the characters. EXPECT_EQ on C strings would compare addresses.
    EXPECT_STREQ(dialog_.expected[i].version, versions[i]);
    EXPECT_STREQ(dialog_.expected[i].checksum, checksums[i]);
  }
}

TEST_F(VersionCheckTest, BeforeCheckShowsAndLogsWhatThePrinterHolds) {
  qjemu::PrinterModel& printer = LoaderModePrinter();
  StartMeasuring();
  // Makes the fixture record the progress dialog at each sleep into seenAtSleeps_, the only way to
  // see a dialog that no longer exists once the check returns.
  watchSleeps_ = true;
  bool newest = true;

  EXPECT_EQ(dialog_.CheckVersionBefore(port_, &newest), 1);

  // The printer holds 316F80 where 316F83 is expected, so it needs the update. The variable
  // started at true, so the false was written by the check.
  EXPECT_FALSE(newest);
  Texts versions, checksums;
  Reported(printer, versions, checksums);
  // Pins the model's starting versions. Without this the comparisons below could pass on empty
  // texts, since both sides come from the same printer.
  EXPECT_EQ(versions, (Texts{"316F80", "318D80", "B30"}));
  EXPECT_EQ(LogLines(), ReportLines(text::kBeforeDataHeading, versions, checksums));
  EXPECT_EQ(dialog_.beforeVersion, versions);
  EXPECT_EQ(dialog_.beforeChecksum, checksums);
  EXPECT_EQ(Controls(kBeforeVersionIds), versions);
  EXPECT_EQ(Controls(kBeforeChecksumIds), checksums);
  // The before-check leaves the after half of the form empty.
  EXPECT_EQ(Controls(kAfterVersionIds), (Texts{"", "", ""}));

  // Ten steps of 100 ms moving the bar over its one-second time base, then
  // 500 ms with the bar at 100 before the dialog goes.
  EXPECT_EQ(Sleeps(), Joined({Repeated(100, 10), {500}}));
  // Ten times 100 plus 500. Reading the report adds no emulated time when the printer answers.
  EXPECT_EQ(Elapsed(), 1500u);
  std::vector<ProgressSeen> expected;
  // Each entry is what was on display when a sleep began, so the bar lags one step behind: the
  // first sleep sees 0% and the tenth sees 90%.
  for (int k = 0; k < 10; ++k) {
    expected.push_back({k * 10, std::to_string(k * 10) + "%", "Version Check...", "", false});
  }
  // The eleventh sleep is the 500 ms pause, which begins with the bar already at 100.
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
  // Strings rather than C strings, because a field may hold a zero byte. Such rows pass an
  // explicit length, as in std::string("31\0F83", 6), since the plain constructor would stop after
  // "31".
  std::string data1, data2, data3;  // raw version fields
  std::uint16_t checksum1, checksum2, checksum3;
  // The answer expected through the pointer. The return value is 1 in every row, because the
  // report was read.
  bool newest;
  // Differs from the raw fields only where a zero byte cuts the text: "31\0F83" is expected as
  // "31".
  Texts versions;  // as put into the form and the log
  Texts checksums;
};

void PrintTo(const BeforeCase& c, std::ostream* os) { *os << c.name; }

// The rows start from the versions 316F83, 318D81 and B31 and mostly change one detail. In
// ZeroByteInsideData3 the literal is split as "B\0" "1" because "\01" in one piece would be read
// as a single octal escape.
const BeforeCase kBeforeCases[] = {
    // Only the versions decide.
    {.name = "SameVersionsOtherChecksums", .data1 = "316F83", .data2 = "318D81", .data3 = "B31", .checksum1 = 0x1111,
     .checksum2 = 0x2222, .checksum3 = 0x3333, .newest = true, .versions = {"316F83", "318D81", "B31"},
     .checksums = {"1111", "2222", "3333"}},
    {.name = "SameVersionsSameChecksums", .data1 = "316F83", .data2 = "318D81", .data3 = "B31", .checksum1 = 0x2878,
     .checksum2 = 0xBF3E, .checksum3 = 0x5EBC, .newest = true, .versions = {"316F83", "318D81", "B31"},
     .checksums = {"2878", "BF3E", "5EBC"}},
    // Versions are not ordered: older or newer, any other text is updated.
    {.name = "Data1LastCharacterBelow", .data1 = "316F82", .data2 = "318D81", .data3 = "B31", .checksum1 = 0x2878,
     .checksum2 = 0xBF3E, .checksum3 = 0x5EBC, .newest = false, .versions = {"316F82", "318D81", "B31"},
     .checksums = {"2878", "BF3E", "5EBC"}},
    {.name = "Data1LastCharacterAbove", .data1 = "316F84", .data2 = "318D81", .data3 = "B31", .checksum1 = 0x2878,
     .checksum2 = 0xBF3E, .checksum3 = 0x5EBC, .newest = false, .versions = {"316F84", "318D81", "B31"},
     .checksums = {"2878", "BF3E", "5EBC"}},
    {.name = "Data2Differs", .data1 = "316F83", .data2 = "318D80", .data3 = "B31", .checksum1 = 0, .checksum2 = 0,
     .checksum3 = 0, .newest = false, .versions = {"316F83", "318D80", "B31"}, .checksums = {"0000", "0000", "0000"}},
    {.name = "Data3Differs", .data1 = "316F83", .data2 = "318D81", .data3 = "B32", .checksum1 = 0, .checksum2 = 0,
     .checksum3 = 0, .newest = false, .versions = {"316F83", "318D81", "B32"}, .checksums = {"0000", "0000", "0000"}},
    {.name = "CaseMatters", .data1 = "316f83", .data2 = "318D81", .data3 = "B31", .checksum1 = 0, .checksum2 = 0,
     .checksum3 = 0, .newest = false, .versions = {"316f83", "318D81", "B31"}, .checksums = {"0000", "0000", "0000"}},
    // Four upper-case digits, leading zeros kept.
    {.name = "ChecksumsKeepTheirLeadingZeros", .data1 = "316F80", .data2 = "318D80", .data3 = "B30",
     .checksum1 = 0x00A5, .checksum2 = 0xBF3E, .checksum3 = 0x000F, .newest = false,
     .versions = {"316F80", "318D80", "B30"}, .checksums = {"00A5", "BF3E", "000F"}},
    // A zero byte ends the text: copied and compared only up to it.
    {.name = "ZeroByteInsideData1", .data1 = std::string("31\0F83", 6), .data2 = "318D81", .data3 = "B31",
     .checksum1 = 0, .checksum2 = 0, .checksum3 = 0, .newest = false, .versions = {"31", "318D81", "B31"},
     .checksums = {"0000", "0000", "0000"}},
    {.name = "ZeroByteInsideData3", .data1 = "316F83", .data2 = "318D81", .data3 = std::string("B\0" "1", 3),
     .checksum1 = 0, .checksum2 = 0, .checksum3 = 0, .newest = false, .versions = {"316F83", "318D81", "B"},
     .checksums = {"0000", "0000", "0000"}},
    {.name = "EmptyVersions", .data1 = "", .data2 = "", .data3 = "", .checksum1 = 0xFFFF, .checksum2 = 0xFFFF,
     .checksum3 = 0xFFFF, .newest = false, .versions = {"", "", ""}, .checksums = {"FFFF", "FFFF", "FFFF"}},
    // Raw bytes, unchecked (an erased area reports 0xFF).
    {.name = "ErasedVersions", .data1 = "\xFF\xFF\xFF\xFF\xFF\xFF", .data2 = "318D81", .data3 = "\xFF\xFF\xFF",
     .checksum1 = 0, .checksum2 = 0, .checksum3 = 0, .newest = false,
     .versions = {"\xFF\xFF\xFF\xFF\xFF\xFF", "318D81", "\xFF\xFF\xFF"}, .checksums = {"0000", "0000", "0000"}},
};

class BeforeDecisionTest : public VersionCheckTest, public testing::WithParamInterface<BeforeCase> {};

TEST_P(BeforeDecisionTest, OnlyTheThreeVersionTextsDecide) {
  const BeforeCase& c = GetParam();
  UseScriptedDevice();
  OpenPort();
  // Queues one complete report as the device's answer. It must be in place before the check runs,
  // and the end of the test confirms that it was consumed.
  scripted_.AddRead(
      VersionReportBytes(c.data1, c.data2, c.data3, c.checksum1, c.checksum2, c.checksum3));
  StartMeasuring();
  // Starts at the opposite of the expected answer, so each row fails unless the check really
  // writes its result.
  bool newest = !c.newest;

  // Returns 1 whether or not an update is needed. The return value says that the check worked, and
  // newest carries the decision.
  EXPECT_EQ(dialog_.CheckVersionBefore(port_, &newest), 1);

  EXPECT_EQ(newest, c.newest);
  std::vector<std::string> expected = ReportLines(text::kBeforeDataHeading, c.versions, c.checksums);
  // The notice follows the report's lines and has the form of an error line, although the check
  // succeeded.
  if (c.newest) expected.push_back(ErrorLine(text::kNewest));
  EXPECT_EQ(LogLines(), expected);
  EXPECT_EQ(dialog_.beforeVersion, c.versions);
  EXPECT_EQ(dialog_.beforeChecksum, c.checksums);
  EXPECT_EQ(Controls(kBeforeVersionIds), c.versions);
  EXPECT_EQ(Controls(kBeforeChecksumIds), c.checksums);
  // Being up to date does not shorten the check: the bar still runs its second and rests at 100
  // for 500 ms.
  EXPECT_EQ(Sleeps(), Joined({Repeated(100, 10), {500}}));
  EXPECT_TRUE(scripted_.reads.empty());
}

INSTANTIATE_TEST_SUITE_P(Reports, BeforeDecisionTest, testing::ValuesIn(kBeforeCases),
                         NameMember());

TEST_F(VersionCheckTest, NewestIsLoggedAlsoWithoutAPlaceForTheAnswer) {
  UseScriptedDevice();
  OpenPort();
  scripted_.AddRead(VersionReportBytes("316F83", "318D81", "B31", 0, 0, 0));
  StartMeasuring();
  // The pointer for the answer may be null. The check must then skip the write but still decide,
  // as the logged notice shows.
  EXPECT_EQ(dialog_.CheckVersionBefore(port_, nullptr), 1);
  EXPECT_EQ(LogLines(), ReportLines(text::kBeforeDataHeading, {"316F83", "318D81", "B31"},
                                    {"0000", "0000", "0000"}) + std::vector<std::string>{ErrorLine(text::kNewest)});
}

TEST_F(VersionCheckTest, BeforeCheckWithAFailingDialogStillChecks) {
  UseScriptedDevice();
  OpenPort();
  scripted_.AddRead(VersionReportBytes("316F83", "318D81", "B31", 0x2878, 0xBF3E, 0x5EBC));
  // Makes the next window creation fail, which is the check's own progress dialog. It is set last
  // so that no window of the set-up uses up the failure.
  FailNextWindowCreations(1);
  // Starts at false so that the true below has to come from the check.
  bool newest = false;
  EXPECT_EQ(dialog_.CheckVersionBefore(port_, &newest), 1);
  EXPECT_TRUE(newest);
  // The main window must be usable afterwards even though the dialog it would have been disabled
  // for never appeared.
  EXPECT_TRUE(dialog_.IsWindowEnabled());
  // The timing is unchanged without a visible dialog: still ten steps and the pause. Passing a
  // null dialog to the after-check gives one sleep of 1000 instead.
  EXPECT_EQ(Sleeps(), Joined({Repeated(100, 10), {500}}));
}

// ---------------------------------------------------------------- after

struct AfterCase {
  const char* name;
  std::string data1, data2, data3;
  std::uint16_t checksum1, checksum2, checksum3;
  // Decides both the return value, 1 or 0, and whether kVerifyFails follows the report in the log.
  bool verified;
  Texts versions;
  Texts checksums;
};

void PrintTo(const AfterCase& c, std::ostream* os) { *os << c.name; }

// Each row after the first departs from the expected set in a single field. The changes fall on
// different digits, 2879 in the last and 0EBC in the first, so comparing just part of a checksum
// would be caught. The zero-byte row is the one that covers the second version: "318D8" against
// "318D81".
const AfterCase kAfterCases[] = {
    {.name = "EverythingMatches", .data1 = "316F83", .data2 = "318D81", .data3 = "B31", .checksum1 = 0x2878,
     .checksum2 = 0xBF3E, .checksum3 = 0x5EBC, .verified = true, .versions = {"316F83", "318D81", "B31"},
     .checksums = {"2878", "BF3E", "5EBC"}},
    // After the download the checksums count too, each one.
    {.name = "Data1ChecksumDiffers", .data1 = "316F83", .data2 = "318D81", .data3 = "B31", .checksum1 = 0x2879,
     .checksum2 = 0xBF3E, .checksum3 = 0x5EBC, .verified = false, .versions = {"316F83", "318D81", "B31"},
     .checksums = {"2879", "BF3E", "5EBC"}},
    {.name = "Data2ChecksumDiffers", .data1 = "316F83", .data2 = "318D81", .data3 = "B31", .checksum1 = 0x2878,
     .checksum2 = 0xBF3F, .checksum3 = 0x5EBC, .verified = false, .versions = {"316F83", "318D81", "B31"},
     .checksums = {"2878", "BF3F", "5EBC"}},
    {.name = "Data3ChecksumDiffers", .data1 = "316F83", .data2 = "318D81", .data3 = "B31", .checksum1 = 0x2878,
     .checksum2 = 0xBF3E, .checksum3 = 0x0EBC, .verified = false, .versions = {"316F83", "318D81", "B31"},
     .checksums = {"2878", "BF3E", "0EBC"}},
    {.name = "Data1VersionDiffers", .data1 = "316F84", .data2 = "318D81", .data3 = "B31", .checksum1 = 0x2878,
     .checksum2 = 0xBF3E, .checksum3 = 0x5EBC, .verified = false, .versions = {"316F84", "318D81", "B31"},
     .checksums = {"2878", "BF3E", "5EBC"}},
    {.name = "Data3VersionDiffers", .data1 = "316F83", .data2 = "318D81", .data3 = "b31", .checksum1 = 0x2878,
     .checksum2 = 0xBF3E, .checksum3 = 0x5EBC, .verified = false, .versions = {"316F83", "318D81", "b31"},
     .checksums = {"2878", "BF3E", "5EBC"}},
    {.name = "ZeroByteInsideData2", .data1 = "316F83", .data2 = std::string("318D8\0", 6), .data3 = "B31",
     .checksum1 = 0x2878, .checksum2 = 0xBF3E, .checksum3 = 0x5EBC, .verified = false,
     .versions = {"316F83", "318D8", "B31"}, .checksums = {"2878", "BF3E", "5EBC"}},
};

class AfterVerifyTest : public VersionCheckTest, public testing::WithParamInterface<AfterCase> {};

TEST_P(AfterVerifyTest, EveryVersionAndChecksumMustMatch) {
  const AfterCase& c = GetParam();
  UseScriptedDevice();
  OpenPort();
  scripted_.AddRead(
      VersionReportBytes(c.data1, c.data2, c.data3, c.checksum1, c.checksum2, c.checksum3));
  auto transfer = OpenTransferDialog();
  StartMeasuring();

  // Unlike the before-check, a mismatch here is a failure and returns 0.
  EXPECT_EQ(dialog_.CheckVersionAfter(port_, transfer.get()), c.verified ? 1 : 0);

  std::vector<std::string> expected = ReportLines(text::kAfterDataHeading, c.versions, c.checksums);
  // The failure lines come after the report, so the log shows the values that were rejected.
  if (!c.verified) expected = expected + kVerifyFails;
  EXPECT_EQ(LogLines(), expected);
  // The form is filled in matching and failing rows alike, so the user can see what the printer
  // reported.
  EXPECT_EQ(dialog_.afterVersion, c.versions);
  EXPECT_EQ(dialog_.afterChecksum, c.checksums);
  EXPECT_EQ(Controls(kAfterVersionIds), c.versions);
  EXPECT_EQ(Controls(kAfterChecksumIds), c.checksums);
  // No 500 ms pause follows the ten steps. That pause belongs to the before-check, which closes
  // its own dialog.
  EXPECT_EQ(Sleeps(), Repeated(100, 10));
  EXPECT_EQ(Elapsed(), 1000u);
  // The borrowed dialog is left at 99 for the run to finish.
  EXPECT_EQ(Bar(*transfer), 99);
  EXPECT_TRUE(transfer->Exists());
}

INSTANTIATE_TEST_SUITE_P(Reports, AfterVerifyTest, testing::ValuesIn(kAfterCases),
                         NameMember());

TEST_F(VersionCheckTest, AfterCheckWithoutADialogWaitsOnePlainSecond) {
  UseScriptedDevice();
  OpenPort();
  scripted_.AddRead(VersionReportBytes("316F83", "318D81", "B31", 0x2878, 0xBF3E, 0x5EBC));
  // Posted before the check as a probe: it stays in the queue only if nothing handles messages
  // during the wait.
  ASSERT_TRUE(dialog_.PostMessage(Msg::User));
  StartMeasuring();
  EXPECT_EQ(dialog_.CheckVersionAfter(port_, nullptr), 1);
  // Without a dialog there is no bar to move, so the second is slept in one piece and not in ten
  // steps. The total wait before the report is read stays the same.
  EXPECT_EQ(Sleeps(), (std::vector<std::uint32_t>{1000}));
  EXPECT_EQ(LogLines(),
            ReportLines(text::kAfterDataHeading, {"316F83", "318D81", "B31"}, {"2878", "BF3E", "5EBC"}));
  // Nothing pumped the thread's messages.
  EXPECT_EQ(QueuedMessageCount(), 1u);
}

}  // namespace
}  // namespace qj::test
