// The whole-run harness on inputs of known meaning: the layout scripts the
// printers as documented, sound runs break no invariant, and a run altered
// in one respect breaks the invariant that guards it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/memory_map.h"
#include "tests/fuzz/whole_run/whole_run.h"
#include "tests/support/case_names.h"
#include "tests/support/message_texts.h"

namespace qj::fuzz {
namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::IsEmpty;

const Workspace& SharedWorkspace() {
  static const Workspace workspace;
  return workspace;
}

// A run kept with its input, which it reads from while it lives.
struct KeptRun {
  explicit KeptRun(std::vector<std::uint8_t> bytes) : input(std::move(bytes)), run(input.data(), input.size()) {
    run.Execute(SharedWorkspace());
  }
  std::vector<std::uint8_t> input;
  WholeRun run;
};

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
  return bytes;
}

std::vector<std::uint8_t> Joined(std::vector<std::uint8_t> a, const std::string& text) {
  a.insert(a.end(), text.begin(), text.end());
  return a;
}

// Decisions of one printer's discovery in a run of good printers: the open,
// the wake-up, the status request with its content byte.
constexpr int kDiscoveryDecisions = 4;
// A header and the decisions of one good printer up to its version request
// before the transfer: its discovery, then the open, the wake-up, the status
// request with its content byte, the switch and the reopen of its update.
std::vector<std::uint8_t> UpToBeforeCheck(std::vector<std::uint8_t> header) {
  header.insert(header.end(), kDiscoveryDecisions + 6, 0);
  return header;
}

struct LayoutCase {
  const char* name;
  std::vector<std::uint8_t> input;
  int exitCode;
  std::vector<std::string> errors;  // the error lines' texts
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

std::vector<LayoutCase> LayoutCases() {
  namespace text = test::text;
  const std::vector<std::uint8_t> onePrinter = Bytes({0x00, 0x00});
  std::vector<std::uint8_t> newest = UpToBeforeCheck(onePrinter);
  newest.push_back(0x00);  // the version request: good
  newest.push_back(0x07);  // its content: all three version texts follow
  newest = Joined(newest, "316F83318D81B31");
  std::vector<std::uint8_t> dataStall = UpToBeforeCheck(onePrinter);
  // The version request and its content, DATA1(M)'s prepare and start, then
  // at its first data write a plan that stalls the sixth.
  for (int b : {0x00, 0x00, 0x00, 0x00, 0x01, 0x05}) dataStall.push_back(static_cast<std::uint8_t>(b));
  return {
      {"EmptyInputUpdatesOnePrinter", {}, 0, {}},
      {"FourPrintersTargetThree", Bytes({0x0F, 0x00}), 0, {}},
      {"TargetBeyondTheCount", Bytes({0x15, 0x00}), 1, {text::kNoTarget, text::kNotConnected}},
      {"PrintingAtDiscovery", Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01}), 1, {text::kUnderPrinting}},
      {"NoReplyAtDiscovery", Bytes({0x00, 0x00, 0x00, 0x00, 0x05}), 1, {text::kCommandGetSerial, text::kFailed}},
      {"DeniedReopen", Bytes({0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08}), 2,
       {text::kOpenDownload, text::kNotConnected}},
      {"ZeroTimersReopenWhileAway", Bytes({0x80, 0x00}), 2, {text::kOpenDownload, text::kNotConnected}},
      {"NewestVersionTextsInMemory", newest, 0, {text::kNewest}},
      {"StalledDataWrite", dataStall, 2, {text::kTimeOutDownload, text::kFailedTimeOut}},
  };
}

std::vector<std::string> ErrorTexts(const std::string& log) {
  std::vector<std::string> errors;
  for (std::size_t at = log.find("[E]"); at != std::string::npos; at = log.find("[E]", at + 1)) {
    errors.push_back(log.substr(at + 3, log.find("\r\n", at) - at - 3));
  }
  return errors;
}

class LayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, ScriptsThePrintersAsDocumentedAndBreaksNothing) {
  KeptRun kept(GetParam().input);
  const std::vector<std::string> problems = CheckRun(kept.run.Record());
  EXPECT_THAT(problems, IsEmpty()) << kept.run.Report(problems);
  EXPECT_EQ(kept.run.exitCode(), GetParam().exitCode);
  EXPECT_EQ(ErrorTexts(kept.run.log()), GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(Inputs, LayoutTest, testing::ValuesIn(LayoutCases()), test::NameMember());

// A sound run whose record a case alters in one respect.
class AlteredRunTest : public testing::Test {
 protected:
  // One good printer updated; or its transfer failing at a stalled block.
  void RunGood() { kept_ = std::make_unique<KeptRun>(Bytes({})); }
  void RunFailingTransfer() {
    kept_ = std::make_unique<KeptRun>(LayoutCases()[8].input);
    ASSERT_EQ(kept_->run.exitCode(), 2);
  }

  std::vector<std::string> Check(RunRecord record) { return CheckRun(record); }
  RunRecord Record() { return kept_->run.Record(); }
  std::vector<std::string> CheckWithLog(const std::string& log) {
    RunRecord record = Record();
    record.log = log;
    return CheckRun(record);
  }
  std::string Log() const { return kept_->run.log(); }

  std::unique_ptr<KeptRun> kept_;
};

std::string Without(std::string log, const std::string& line) {
  const std::size_t at = log.find(line);
  if (at == std::string::npos) return log;
  const std::size_t begin = log.rfind("\r\n", at) + 2;
  return log.erase(begin, log.find("\r\n", at) + 2 - begin);
}

TEST_F(AlteredRunTest, LogsThatBreakTheRulesOfFailureLines) {
  namespace text = test::text;
  RunFailingTransfer();
  ASSERT_THAT(Check(Record()), IsEmpty());
  const std::string log = Log();
  const std::size_t pairAt = log.rfind("\r\n", log.find(text::kTimeOutDownload)) + 2;
  const std::size_t pairEnd = log.find("\r\n", log.find(text::kFailedTimeOut, pairAt)) + 2;
  std::string twice = log;
  twice.insert(pairEnd, log.substr(pairAt, pairEnd - pairAt));

  EXPECT_THAT(CheckWithLog(Without(log, text::kFailedTimeOut)), Contains(HasSubstr("without its advice line")));
  EXPECT_THAT(CheckWithLog(Without(log, text::kTimeOutDownload)), Contains(HasSubstr("advice without the line")));
  EXPECT_THAT(CheckWithLog(twice), Contains(HasSubstr("reported twice")));
  EXPECT_THAT(CheckWithLog(Without(log, "end [dlqj417] <<<")), Contains(HasSubstr("last line is not the end line")));
  EXPECT_THAT(CheckWithLog(log.substr(0, log.size() - 2)), Contains(HasSubstr("ends without CR LF")));
  EXPECT_THAT(CheckWithLog(Without(log, "Printer number")), Contains(HasSubstr("without the printer count")));
}

TEST_F(AlteredRunTest, ExitCodesThatTheLogDoesNotBearOut) {
  RunGood();
  ASSERT_THAT(Check(Record()), IsEmpty());
  for (const auto& [exitCode, problem] : std::vector<std::pair<int, std::string>>{
           {1, "exit code 1 without exactly one discovery failure"},
           {2, "exit code 2 without one or two failures"},
           {3, "not 0, 1 or 2"}}) {
    RunRecord record = Record();
    record.exitCode = exitCode;
    EXPECT_THAT(Check(record), Contains(HasSubstr(problem))) << exitCode;
  }
  EXPECT_THAT(CheckWithLog(Without(Log(), test::text::kSuccess)), Contains(HasSubstr("exit code 0 without")));
}

TEST_F(AlteredRunTest, ARunLongerThanItsBound) {
  RunGood();
  RunRecord record = Record();
  record.elapsedMs = RunBoundMs(kept_->run.setup());
  EXPECT_THAT(Check(record), IsEmpty());
  record.elapsedMs += 1;
  EXPECT_THAT(Check(record), Contains(HasSubstr("more than its bound")));
}

TEST_F(AlteredRunTest, APrinterLeftInLoaderModeOrOpenedOutOfTurn) {
  RunGood();
  std::vector<PrinterLedger> ledgers = kept_->run.printers().ledgers();
  ledgers[0].resetTriedInLoaderMode = false;
  RunRecord record = Record();
  EXPECT_THAT(CheckRun({record.setup, record.exitCode, record.log, record.elapsedMs, record.bus, ledgers, record.clock}),
              Contains(HasSubstr("left in loader mode without the reset command")));

  ledgers = kept_->run.printers().ledgers();
  ledgers[0].opens.resize(1);
  EXPECT_THAT(CheckRun({record.setup, record.exitCode, record.log, record.elapsedMs, record.bus, ledgers, record.clock}),
              Contains(HasSubstr("not the selected ones")));
}

TEST_F(AlteredRunTest, APrinterNotStartedWrittenToAfterDiscovery) {
  // Two printers, the first the target: the second gives its serial only.
  kept_ = std::make_unique<KeptRun>(Bytes({0x05, 0x00}));
  ASSERT_EQ(kept_->run.exitCode(), 0);
  RunRecord record = Record();
  ASSERT_THAT(Check(record), IsEmpty());
  std::vector<PrinterLedger> ledgers = kept_->run.printers().ledgers();
  ASSERT_TRUE(ledgers[1].lastWrite.has_value());
  ASSERT_TRUE(ledgers[0].lastWrite.has_value());
  // The second printer written to last, after the first's update.
  ledgers[1].lastWrite = *ledgers[0].lastWrite + 1;
  EXPECT_THAT(CheckRun({record.setup, record.exitCode, record.log, record.elapsedMs, record.bus, ledgers, record.clock}),
              Contains(HasSubstr("printer 2 received a command after discovery")));
}

TEST_F(AlteredRunTest, SuccessWithoutTheCarriedDataOrWithAPipeLeftOpen) {
  RunGood();
  const qjemu::Area& data2 = qjemu::kAreas[1];
  const std::uint8_t other[6] = {'3', '1', '8', 'D', '8', '0'};
  ASSERT_TRUE(kept_->run.bus().Printer(0).WriteMemory(data2.start + qjemu::kVersionOffset, other));
  EXPECT_THAT(Check(Record()), Contains(HasSubstr("exit code 0, but printer 1 holds")));

  auto pipe = kept_->run.bus().UsbOpenBulk3(kWritePipeName, kept_->run.bus().PrinterName(0).c_str());
  ASSERT_NE(pipe, nullptr);
  EXPECT_THAT(Check(Record()), Contains(HasSubstr("pipe open after the run")));
}

}  // namespace
}  // namespace qj::fuzz
