// The built dlqj417's JSON documents against emulated printers through the
// real libusb stack: the run's report and the printer list for two printers,
// one of them failing, validated against docs/report.schema.json; a report
// that cannot be written, and the command lines that are refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/report_schema.h"

namespace qj::test {
namespace {
namespace report_e2e {

using nlohmann::json;
using testing::HasSubstr;

// Printer 1 already holds the carried data; printer 2 answers the version
// request with a damaged report, so its update fails early.
const std::vector<std::string> kNewestAndFailing = {
    "--printer", "--versions=316F83,318D81,317B31", "--printer", "--wrong-header=version"};

using ReportEndToEndTest = EndToEndFixture;

TEST_F(ReportEndToEndTest, TheRunsReportAndTheListOfTwoPrintersOneFailing) {
  const std::string reportPath = dir_ / "report.json";
  ASSERT_EQ(RunUnderEmulator(kNewestAndFailing, {program_, "--report=" + reportPath}), 2);
  const std::vector<std::string> runLog = LogLines();

  const std::string listPath = dir_ / "list.json";
  ASSERT_EQ(RunUnderEmulator(kNewestAndFailing, {program_, "--list", "--json"}), 0);
  // qj417-emu's output file holds what both runs wrote; the list is the
  // document after the run's lines.
  const std::string output = Output();
  const std::size_t listStart = output.find("{\n  \"schema_version\"");
  ASSERT_NE(listStart, std::string::npos) << output;
  WriteFile(listPath, output.substr(listStart));

  ExpectValidAgainstSchema({reportPath, listPath});
  const json report = json::parse(ReadFile(reportPath));
  EXPECT_EQ(report["exit"]["code"], 2);
  ASSERT_EQ(report["printers"].size(), 2u);
  EXPECT_EQ(report["printers"][0]["outcome"], "already_newest");
  EXPECT_EQ(report["printers"][1]["outcome"], "failed");
  EXPECT_EQ(report["printers"][1]["failed_step"], "checking_versions");
  EXPECT_EQ(report["printers"][0]["serial"]["text"], "QJ417-0001");
  EXPECT_EQ(report["printers"][1]["socket"]["text"], "usb:1-2");
  EXPECT_THAT(runLog, testing::Contains(InfoLine("iSerial : QJ417-0002 end")));

  const json list = json::parse(ReadFile(listPath));
  ASSERT_EQ(list["printers"].size(), 2u);
  EXPECT_EQ(list["printers"][0]["serial"]["text"], "QJ417-0001");
  EXPECT_EQ(list["printers"][1]["serial"]["text"], "QJ417-0002");
  EXPECT_EQ(list["printers"][1]["state"], "idle");
  if (!ReportsAreValidated()) GTEST_SKIP() << "no validator for the schema in this build";
}

TEST_F(ReportEndToEndTest, AReportIntoAFolderIsOneLineOnStandardErrorAndNothingElse) {
  ASSERT_EQ(RunUnderEmulator({"--printer", "--versions=316F83,318D81,317B31"},
                             {program_, "--report=" + dir_.path().string()}),
            0);
  EXPECT_THAT(Output(), HasSubstr("dlqj417: the report " + dir_.path().string() + " was not written: it is a folder\n"));
  EXPECT_THAT(LogLines(), testing::Contains(InfoLine("Success!")));
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* error;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedReportEndToEndTest : public EndToEndFixture, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedReportEndToEndTest, ExitsWith64AndTouchesNothing) {
  std::vector<std::string> command = {program_};
  for (const std::string& a : GetParam().arguments) command.push_back(a);
  const std::string reportPath = dir_ / "report.json";
  EXPECT_EQ(RunUnderEmulator({"--printer"}, command), 64);
  EXPECT_THAT(Output(), HasSubstr(GetParam().error));
  EXPECT_EQ(state_["printer1.commands"], "0");
  EXPECT_EQ(state_["printer1.opens"], "0");
  EXPECT_FALSE(std::filesystem::exists(logPath_));
  EXPECT_FALSE(std::filesystem::exists(reportPath));
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, RefusedReportEndToEndTest,
    testing::Values(RefusedCase{"ReportTwice", {"--report=report.json", "--report=other.json"}, "given twice"},
                    RefusedCase{"JsonWithoutList", {"--json"}, "'--json' is for --list only"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace report_e2e
}  // namespace
}  // namespace qj::test
