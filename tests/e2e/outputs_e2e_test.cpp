// The built dlqj417's outputs on a disturbed or hostile machine, against
// emulated printers through the real libusb stack: standard streams closed
// at the start, a report into a standard output that takes nothing or is
// never read, a report and a recording on paths of every kind, and two
// copies racing for one report. A copy refused at the guard touches no file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "emulator/usb_recording.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/case_names.h"
#include "tests/support/expected_log.h"

namespace qj::test {
namespace {
namespace outputs_e2e {

using nlohmann::json;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;

// A printer that already holds the carried data: its run goes through
// loader mode and the version check in a few seconds and sends no image.
const std::vector<std::string> kNewestPrinter = {"--printer", "--versions=316F83,318D81,317B31"};

// The printer's areas hold the carried versions with checksums of their
// own, and are left as they were.
ExpectedLog NewestPrinterLog(const AreaTexts& areas) {
  return ExpectedLog()
      .Start()
      .CarriedVersions()
      .Discovered({"QJ417-0001"})
      .PrinterStart("QJ417-0001")
      .LoaderMode()
      .Before(areas)
      .Line(ErrorLine(text::kNewest))
      .PrinterEnd("QJ417-0001")
      .Success()
      .End();
}

class OutputsEndToEndTest : public EndToEndFixture {
 protected:
  // The tool with its standard streams redirected by a shell ("<&-",
  // ">/dev/full", ...), then the arguments.
  std::vector<std::string> Redirected(const std::string& redirections, const std::vector<std::string>& args,
                                      bool trace = false) const {
    const std::string exec = (trace ? "DLQJ417_DEBUG=1; export DLQJ417_DEBUG; " : "") + std::string("exec \"$0\" \"$@\" ");
    std::vector<std::string> command = {"/bin/sh", "-c", exec + redirections, program_};
    command.insert(command.end(), args.begin(), args.end());
    return command;
  }
  // How often a line holds text in what the tool said.
  std::size_t Said(const std::string& text) const {
    const std::string output = Output();
    std::size_t count = 0;
    for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++count;
    return count;
  }
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.find(".partial") != std::string::npos) names.push_back(name);
    }
    return names;
  }
};

// --- Standard streams closed at the start -----------------------------------

enum class Action { kUpdate, kList, kReportToStandardOutput };

struct ClosedCase {
  const char* name;
  const char* redirections;
  bool stdoutOpen;
  bool stderrOpen;
  Action action;

  friend void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }
};

class ClosedStreamsEndToEndTest : public OutputsEndToEndTest, public testing::WithParamInterface<ClosedCase> {};

// With a standard stream closed, no file the tool opens takes its number:
// nothing it writes (the debug trace on standard error, the list or the
// report on standard output) is read back as a request to stop, the printer
// is updated, the log is whole, and what goes to an open stream arrives.
TEST_P(ClosedStreamsEndToEndTest, NothingIsReadBackAsARequestToStop) {
  const ClosedCase& c = GetParam();
  switch (c.action) {
    case Action::kUpdate:
      ASSERT_EQ(RunUnderEmulator({"--printer"}, Redirected(c.redirections, {}, true)), 0);
      ExpectUpdated("printer1");
      EXPECT_THAT(LogLines(), ElementsAreArray(OneSuccessfulRunLog(kFresh).lines));
      break;
    case Action::kList:
      ASSERT_EQ(RunUnderEmulator({"--printer"}, Redirected(c.redirections, {"--list"}, true)), 0);
      if (c.stdoutOpen) {
        EXPECT_THAT(Output(), HasSubstr("QJ417-0001"));
      }
      EXPECT_EQ(state_["printer1.mode"], "normal");
      EXPECT_FALSE(std::filesystem::exists(logPath_)) << "--list writes no log";
      break;
    case Action::kReportToStandardOutput:
      ASSERT_EQ(RunUnderEmulator(kNewestPrinter, Redirected(c.redirections, {"--report=-"}, true)), 0);
      EXPECT_THAT(LogLines(), ElementsAreArray(NewestPrinterLog(AreasIn("printer1")).lines));
      if (c.stdoutOpen) {
        EXPECT_THAT(Output(), HasSubstr("\"exit\""));
      }
      EXPECT_EQ(Said("was not written"), 0u);
      break;
  }
  EXPECT_EQ(Said("stopping"), 0u);
  EXPECT_EQ(Said("SIG"), 0u);
  if (c.stderrOpen) {
    EXPECT_THAT(Output(), HasSubstr("dlqj417: trace usb:1-1 ")) << "the trace reaches standard error";
  }
}

std::vector<ClosedCase> ClosedCases() {
  struct Closed {
    const char* name;
    const char* redirections;
    bool stdoutOpen;
    bool stderrOpen;
  };
  const Closed closed[] = {{"Stdin", "<&-", true, true},
                           {"Stdout", ">&-", false, true},
                           {"Stderr", "2>&-", true, false},
                           {"AllThree", "<&- >&- 2>&-", false, false}};
  const std::pair<const char*, Action> actions[] = {
      {"Update", Action::kUpdate}, {"List", Action::kList}, {"ReportToStdout", Action::kReportToStandardOutput}};
  std::vector<ClosedCase> cases;
  static std::deque<std::string> names;  // the cases' names point into it
  for (const Closed& s : closed) {
    for (const auto& [actionName, action] : actions) {
      names.push_back(std::string(s.name) + "Closed_" + actionName);
      cases.push_back({names.back().c_str(), s.redirections, s.stdoutOpen, s.stderrOpen, action});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Matrix, ClosedStreamsEndToEndTest, testing::ValuesIn(ClosedCases()), NameMember());

// --- The report on standard output ------------------------------------------

// A standard output that takes nothing loses the report, and says so once.
TEST_F(OutputsEndToEndTest, AReportIntoAFullStandardOutputIsSaidToBeLost) {
  ASSERT_EQ(RunUnderEmulator(kNewestPrinter, Redirected(">/dev/full", {"--report=-"})), 0);

  EXPECT_EQ(Said("dlqj417: the report - was not written: standard output takes nothing (a full disk?)\n"), 1u);
  EXPECT_THAT(LogLines(), ElementsAreArray(NewestPrinterLog(AreasIn("printer1")).lines));
}

// A reader that holds standard output open and never reads (its pipe full)
// holds the end of the process no longer than the bound of standard error,
// and the loss is said.
TEST_F(OutputsEndToEndTest, AReportIntoAReaderThatDoesNotReadIsGivenUpAfterTheBound) {
  const std::string fifo = dir_ / "stdout.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::string block(4096, 'x');
  while (write(held, block.data(), block.size()) > 0) {
  }

  const int code = RunUnderEmulator(kNewestPrinter, Redirected(">'" + fifo + "'", {"--report=-"}));
  close(held);

  EXPECT_EQ(code, 0) << "the run ended by itself, well before qj417-emu's limit";
  EXPECT_EQ(Said("dlqj417: the report - was not written: standard output took not all of it within 1000 ms "
                 "(nobody reads it?)\n"),
            1u);
  EXPECT_THAT(LogLines(), ElementsAreArray(NewestPrinterLog(AreasIn("printer1")).lines));
}

// --- The report on paths of every kind ----------------------------------------

struct ReportPathCase {
  const char* name;
  // Makes what the path names, in dir; returns the path.
  std::string (*make)(const std::filesystem::path& dir);
  // What the tool says; empty: nothing.
  const char* said;
  void (*check)(const std::filesystem::path& dir, const std::string& path, const std::string& output);

  friend void PrintTo(const ReportPathCase& c, std::ostream* os) { *os << c.name; }
};

class ReportPathEndToEndTest : public OutputsEndToEndTest, public testing::WithParamInterface<ReportPathCase> {};

// A run that finds no printer (exit 1) still writes its report; the target
// is written, or refused and left as it was.
TEST_P(ReportPathEndToEndTest, WritesOrRefusesByWhatThePathNames) {
  const std::string path = GetParam().make(dir_.path());
  ASSERT_EQ(RunUnderEmulator({"--printers=0"}, {program_, "--report=" + path}), 1);
  if (*GetParam().said == '\0') {
    EXPECT_EQ(Said("was not written"), 0u) << Output();
  } else {
    EXPECT_EQ(Said("dlqj417: the report " + path + " was not written: " + GetParam().said), 1u) << Output();
  }
  GetParam().check(dir_.path(), path, Output());
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

bool IsCharacterDevice(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReportPathEndToEndTest,
    testing::Values(
        ReportPathCase{"Regular",
                       [](const std::filesystem::path& dir) {
                         WriteFile(dir / "report.json", "old\n");
                         return std::string(dir / "report.json");
                       },
                       "",
                       [](const std::filesystem::path&, const std::string& path, const std::string&) {
                         EXPECT_EQ(json::parse(ReadFile(path))["exit"]["code"], 1);
                       }},
        // Standard output is the file the harness gathers the output in:
        // the report lands in it, and /dev/stdout stays the link it is.
        ReportPathCase{"DevStdout", [](const std::filesystem::path&) { return std::string("/dev/stdout"); }, "",
                       [](const std::filesystem::path&, const std::string& path, const std::string& output) {
                         EXPECT_THAT(output, HasSubstr("\"exit\": {"));
                         EXPECT_TRUE(std::filesystem::is_symlink(path));
                       }},
        // The tool runs as root here when the test does: /dev/null must
        // stay the device every program writes into.
        ReportPathCase{"DevNull", [](const std::filesystem::path&) { return std::string("/dev/null"); }, "",
                       [](const std::filesystem::path&, const std::string& path, const std::string&) {
                         EXPECT_TRUE(IsCharacterDevice(path));
                       }},
        ReportPathCase{"FifoThatNobodyReads",
                       [](const std::filesystem::path& dir) {
                         EXPECT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
                         return std::string(dir / "fifo");
                       },
                       "it is a FIFO that nobody reads",
                       [](const std::filesystem::path&, const std::string& path, const std::string&) {
                         EXPECT_TRUE(std::filesystem::is_fifo(path));
                       }},
        ReportPathCase{"LinkToARootOnlyFile",
                       [](const std::filesystem::path& dir) {
                         WriteFile(dir / "shadow", "root's secret\n");
                         chmod((dir / "shadow").c_str(), 0600);
                         std::filesystem::create_symlink(dir / "shadow", dir / "report.json");
                         return std::string(dir / "report.json");
                       },
                       "it is a symbolic link, which the report does not follow",
                       [](const std::filesystem::path& dir, const std::string& path, const std::string&) {
                         EXPECT_TRUE(std::filesystem::is_symlink(path));
                         EXPECT_EQ(ReadFile(dir / "shadow"), "root's secret\n");
                       }}),
    NameMember());

// --- The recording and the guard ---------------------------------------------

// A second copy started while the first records ends with 3 and touches no
// file: the first's recording replays whole, and the second's log line,
// report and recording are nowhere.
TEST_F(OutputsEndToEndTest, ACopyRefusedAtTheGuardTouchesNoFile) {
  const std::string script = dir_ / "two_copies.sh";
  const std::string recording = dir_ / "run.jsonl";
  const std::string secondCodes = dir_ / "second.codes";
  WriteFile(script,
            "\"$1\" --record=\"$4\" & first=$!\n"
            "i=0\n"
            "while [ ! -s \"$2\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done\n"
            "\"$1\" --record=\"$4\" --report=second.json; echo $? >> \"$3\"\n"
            "\"$1\" --record=second.jsonl; echo $? >> \"$3\"\n"
            "\"$1\" --list --record=\"$4\"; echo $? >> \"$3\"\n"
            "wait $first\n");

  EXPECT_EQ(RunUnderEmulator(kNewestPrinter, {"/bin/sh", script, program_, logPath_, secondCodes, recording}), 0);

  EXPECT_EQ(ReadFile(secondCodes), "3\n3\n3\n");
  EXPECT_THAT(LogLines(), ElementsAreArray(NewestPrinterLog(AreasIn("printer1")).lines));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "second.json"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "second.jsonl"));
  qjemu::UsbRecording recorded;
  std::string error;
  ASSERT_TRUE(qjemu::ReadUsbRecordingFile(recording, recorded, error)) << error;
  EXPECT_EQ(recorded.cutInLine, 0u);
  EXPECT_GT(recorded.calls.size(), 10u);
}

// A FIFO that nobody reads, or a device, is no place for a recording: the
// run is refused at once, before its first log line, and the FIFO is left.
TEST_F(OutputsEndToEndTest, ARecordingIntoAFifoOrADeviceIsRefusedAtOnce) {
  const std::string fifo = dir_ / "rec.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    EXPECT_EQ(RunUnderEmulator({"--printer"}, {program_, "--record=" + path}), 64) << path;
    EXPECT_EQ(Said("dlqj417: cannot write the recording '" + path +
                   "': it is not a regular file (a FIFO or a device?)\n"),
              1u)
        << path;
    EXPECT_EQ(state_["printer1.commands"], "0");
    EXPECT_FALSE(std::filesystem::exists(logPath_));
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(IsCharacterDevice("/dev/null"));
}

// --- Two copies racing for one report ------------------------------------------

// Two copies started together with the same --report, round after round: the
// one refused at the guard writes no report, the other's report is always
// there and whole, and no temporary file is left.
TEST_F(OutputsEndToEndTest, TwoCopiesWithOneReportNeverCollide) {
  constexpr int kRounds = 40;
  const std::string script = dir_ / "race.sh";
  WriteFile(script,
            "i=0\n"
            "while [ $i -lt " + std::to_string(kRounds) + " ]; do\n"
            "  rm -f report.json\n"
            "  \"$1\" --report=report.json & a=$!\n"
            "  \"$1\" --report=report.json & b=$!\n"
            "  wait $a; ea=$?; wait $b; eb=$?\n"
            "  echo \"$ea $eb\" >> codes\n"
            "  cp report.json \"report.$i\" 2>/dev/null || : > \"report.$i\"\n"
            "  i=$((i + 1))\n"
            "done\n");

  // The printer prints: each run wakes it, finds it printing after its busy
  // time and ends with 1, long enough for the copies to meet at the guard.
  ASSERT_EQ(RunUnderEmulator({"--printer", "--first-block=printing", "--busy-after-wakeup=300"},
                             {"/bin/sh", script, program_}),
            0);

  const std::string codes = ReadFile(dir_ / "codes");
  int refused = 0;
  int ran = 0;
  std::size_t at = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::size_t end = codes.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "round " << round;
    const std::string pair = codes.substr(at, end - at);
    at = end + 1;
    ASSERT_TRUE(pair == "1 3" || pair == "3 1" || pair == "1 1") << "round " << round << ": " << pair;
    refused += pair == "1 1" ? 0 : 1;
    ran += pair == "1 1" ? 2 : 1;
    const std::string report = ReadFile(dir_ / ("report." + std::to_string(round)));
    const json parsed = json::parse(report, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "round " << round << ": the report is whole JSON:\n" << report;
    EXPECT_EQ(parsed["exit"]["code"], 1) << "round " << round << ": the winner's report, not the refused copy's";
  }
  EXPECT_GT(refused, kRounds / 2) << "the copies met at the guard in most rounds";
  EXPECT_EQ(Said("was not written"), 0u);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  // Each copy that ran wrote its start line; a refused one wrote nothing.
  std::size_t starts = 0;
  for (const std::string& line : LogLines()) starts += line.find(">>> start [dlqj417]") != std::string::npos ? 1 : 0;
  EXPECT_EQ(starts, static_cast<std::size_t>(ran));
}

}  // namespace outputs_e2e
}  // namespace
}  // namespace qj::test
