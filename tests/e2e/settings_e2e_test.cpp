// The settings file as the built dlqj417 reads it, through the real stack:
// a printer that stays off the bus for 3 s after its switch into loader mode
// is found again only when the settle time covers that.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/case_names.h"
#include "tests/support/expected_log.h"

namespace qj::test {
namespace {

using testing::ElementsAreArray;

// Milliseconds of the day of a stamped log line ("2026/12/16 11:36:30.042  ...").
std::int64_t StampMs(const std::string& line) {
  const int h = std::stoi(line.substr(11, 2));
  const int m = std::stoi(line.substr(14, 2));
  const int s = std::stoi(line.substr(17, 2));
  const int ms = std::stoi(line.substr(20, 3));
  return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

struct SettleCase {
  const char* name;
  const char* loaderTimer;  // the value as written
  bool typo;                // the default 10 s is waited, and standard error says so
  friend void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.name; }
};

class SettleTimeEndToEndTest : public EndToEndFixture, public testing::WithParamInterface<SettleCase> {};

TEST_P(SettleTimeEndToEndTest, ATypoGetsTheDefaultSettleTimeAndZeroStaysZero) {
  const SettleCase& c = GetParam();
  WriteSettings(std::string("LoaderTimer=") + c.loaderTimer + "\nResetTimer=0\n");

  const int exitCode = RunUnderEmulator({"--printer", "--reenumeration=3000"});

  const std::string notice = std::string("dlqj417: DLQJ417.ini: LoaderTimer=") + c.loaderTimer +
                             " is not a number; the default of 10 seconds is used\n";
  if (c.typo) {
    EXPECT_EQ(exitCode, 0);
    EXPECT_THAT(LogLines(), ElementsAreArray(OneSuccessfulRunLog(kFresh).lines));
    ExpectUpdated("printer1");
    EXPECT_THAT(Output(), testing::HasSubstr(notice));
    // From the start of the printer's download to its version report: the
    // wake-up, the settle time of 10 s, the reopen and the report's wait.
    const std::vector<std::string> stamped = StampedLogLines();
    const auto at = [&](const char* text) {
      for (const std::string& line : stamped) {
        if (line.find(text) != std::string::npos) return StampMs(line);
      }
      ADD_FAILURE() << "no line " << text;
      return std::int64_t{0};
    };
    EXPECT_GE(at(text::kBeforeDataHeading) - at(text::kStartDownload), 10000);
  } else {
    // No settle time: the printer is not back when the port is opened again.
    EXPECT_EQ(exitCode, 2);
    const auto log = ExpectedLog()
                         .Start()
                         .CarriedVersions()
                         .Discovered({"QJ417-0001"})
                         .PrinterStart("QJ417-0001")
                         .Failure(text::kOpenDownload, text::kNotConnected)
                         .PrinterEnd("QJ417-0001")
                         .End();
    EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
    EXPECT_THAT(Output(), testing::Not(testing::HasSubstr("DLQJ417.ini")));
    EXPECT_EQ(state_["printer1.mode"], "loader");
  }
}

INSTANTIATE_TEST_SUITE_P(Values, SettleTimeEndToEndTest,
                         testing::Values(SettleCase{"Ten", "ten", true}, SettleCase{"Zero", "0", false}),
                         NameMember());

}  // namespace
}  // namespace qj::test
