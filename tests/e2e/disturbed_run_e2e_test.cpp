// The built dlqj417 disturbed in the middle of a run, through the real
// stack: requests to stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT, ...) inside and outside the
// printers' critical windows, SIGTSTP, SIGKILL followed by the next run,
// and the shutdown inhibitor on a system bus of the case's own. qj417-emu
// sends each signal when a printer receives a chosen command (its `signal`
// setting), so the signal lands at a known step of the update.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shutdown_inhibitor.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/expected_commands.h"
#include "tests/e2e/mock_logind_fixture.h"
#include "tests/support/linux/private_system_bus.h"
#include "tests/support/log_blocks.h"
#include "tests/support/system.h"

namespace qj::test {
namespace {
// The test files of this executable may be compiled together: these names
// stay in a namespace of their own.
namespace disturbed_e2e {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::UnorderedElementsAreArray;

// The printer's driver is bound at each enumeration and, after a release,
// only when the tool gives it back: the emulated system would take a minute.
const std::vector<std::string> kDriverOnlyTheToolGivesBack = {"--kernel-driver=usblp", "--rebind-delay=60000"};
// A new printer whose versions are those the tool carries: its update
// switches into loader mode, reads the versions and switches back, in about
// 2 s. (The checksums of its areas are not the carried ones; only the
// versions decide.)
constexpr const char* kHoldsTheNewest = "--versions=316F83,318D81,317B31";

std::string InterruptedLine(const std::string& notStarted) {
  return ErrorLine(std::string(text::kInterrupted) + notStarted);
}

std::string PrinterStartLine(const std::string& serial) { return InfoLine("iSerial : " + serial + " start"); }

// The milliseconds of a log line's stamp, counted from a fixed day; nothing
// for a line without a stamp.
std::optional<std::int64_t> StampMs(const std::string& line) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  if (std::sscanf(line.c_str(), "%4d/%2d/%2d %2d:%2d:%2d.%3d", &year, &month, &day, &hour, &minute, &second, &ms) !=
      7) {
    return std::nullopt;
  }
  const std::chrono::sys_days date{std::chrono::year{year} / month / day};
  return date.time_since_epoch().count() * 86'400'000LL + ((hour * 60LL + minute) * 60 + second) * 1000 + ms;
}

// The time from the last printer's end line to the run's end line, from
// the stamped log: the final wait, when there is one.
std::int64_t MsFromLastPrinterToTheEnd(const std::vector<std::string>& stamped) {
  std::optional<std::int64_t> lastPrinterEnd;
  for (const std::string& line : stamped) {
    if (line.find("[I]iSerial : ") != std::string::npos && line.ends_with(" end")) lastPrinterEnd = StampMs(line);
  }
  const std::optional<std::int64_t> end = stamped.empty() ? std::nullopt : StampMs(stamped.back());
  EXPECT_TRUE(lastPrinterEnd && end) << "no printer's end line, or no end line";
  return lastPrinterEnd && end ? *end - *lastPrinterEnd : -1;
}

class DisturbedRunEndToEndTest : public EndToEndFixture {
 protected:
  // The report's number of the printer with this serial ("printer2").
  std::string PrinterWithSerial(const std::string& serial) const {
    for (int p = 1; p <= 3; ++p) {
      const std::string printer = "printer" + std::to_string(p);
      if (state_[printer + ".serial"] == serial) return printer;
    }
    ADD_FAILURE() << "no printer with the serial " << serial;
    return "printer0";
  }

  // A printer that the run read but did not begin: as it was, with its
  // driver given back by the tool.
  void ExpectUntouchedAndGivenBack(const std::string& printer) const {
    SCOPED_TRACE(printer);
    EXPECT_EQ(state_[printer + ".mode"], "normal");
    EXPECT_EQ(state_[printer + ".images"], "none");
    EXPECT_EQ(AreasIn(printer), kFresh);
    EXPECT_EQ(state_[printer + ".enumerations"], "1") << "never switched into loader mode";
    EXPECT_EQ(state_[printer + ".kernel-driver"], "usblp");
    EXPECT_EQ(state_[printer + ".kernel-driver-attaches"], state_[printer + ".kernel-driver-detaches"]);
  }

  // The journals and commit records beside the log.
  std::vector<std::string> JournalFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("DLQJ417.log.") && (name.ends_with(".journal") || name.ends_with(".commit"))) {
        names.push_back(name);
      }
    }
    return names;
  }
};

// ------------------------------------------------ a request inside a window

struct WindowCase {
  const char* name;
  const char* signal;      // as the signal setting names it
  int number;
  const char* parallel;    // "": one printer after the other
  bool onEveryPrinter;     // else on the printer of port 1-1 alone
  std::size_t begun;       // printers that begin, in the library's order
  const char* notStarted;  // as the interrupted line gives them
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class RequestInsideTheWindowEndToEndTest : public DisturbedRunEndToEndTest,
                                           public testing::WithParamInterface<WindowCase> {};

// Three printers; the signal comes with the start command of DATA2(T). The
// printers inside their windows finish their whole update, none begins
// after it, the final wait is cut and the run ends with the interrupted
// line and 128 + the signal.
TEST_P(RequestInsideTheWindowEndToEndTest, ThePrintersInsideFinishAndNoOtherBegins) {
  const WindowCase& c = GetParam();
  // A final wait that was not cut would add half a minute.
  WriteSettings("LoaderTimer=1\nResetTimer=30\n");
  std::vector<std::string> options;
  for (int p = 1; p <= 3; ++p) {
    options.push_back("--printer");
    options.insert(options.end(), kDriverOnlyTheToolGivesBack.begin(), kDriverOnlyTheToolGivesBack.end());
    if (c.onEveryPrinter || p == 1) options.push_back(std::string("--signal=") + c.signal + "@start:t");
  }
  std::vector<std::string> command = {program_};
  if (*c.parallel != '\0') command.push_back(c.parallel);
  EXPECT_EQ(RunUnderEmulator(options, command), 128 + c.number);
  EXPECT_EQ(state_["run.exit"], std::to_string(128 + c.number));
  EXPECT_THAT(Output(), HasSubstr(std::string("dlqj417: SIG") + c.signal + ": finishing #"));

  const std::vector<std::string> lines = LogLines();
  const std::vector<std::string> order = ListedSerials(lines);
  ASSERT_EQ(order.size(), 3u) << "discovery lists the three printers";
  const std::vector<std::string> begun(order.begin(), order.begin() + static_cast<long>(c.begun));
  ExpectedLog head;
  head.Start().CarriedVersions().Discovered(order);
  ExpectedLog tail;
  tail.Line(InterruptedLine(c.notStarted)).End();
  // Between them, a whole block of each printer that began, and nothing else.
  ASSERT_EQ(lines.size(), head.lines.size() + c.begun * ExpectedLog().Updated("", kFresh).lines.size() +
                              tail.lines.size())
      << testing::PrintToString(lines);
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(head.lines.size())),
              ElementsAreArray(head.lines));
  EXPECT_THAT(std::vector<std::string>(lines.end() - static_cast<long>(tail.lines.size()), lines.end()),
              ElementsAreArray(tail.lines));
  PrinterBlocks blocks;
  ASSERT_TRUE(PrinterBlocksAreContiguous(lines, &blocks));
  EXPECT_TRUE(PrinterBlocksAreContiguous(StampedLogLines()));
  EXPECT_THAT(blocks.serials, UnorderedElementsAreArray(begun));
  for (const std::string& serial : begun) {
    EXPECT_THAT(blocks.lines[serial], ElementsAreArray(ExpectedLog().Updated(serial, kFresh).lines)) << serial;
  }
  EXPECT_LT(MsFromLastPrinterToTheEnd(StampedLogLines()), 15'000) << "the final wait of 30 s was not cut";

  for (const std::string& serial : order) {
    const std::string printer = PrinterWithSerial(serial);
    if (std::find(begun.begin(), begun.end(), serial) != begun.end()) {
      ExpectUpdated(printer);
    } else {
      ExpectUntouchedAndGivenBack(printer);
    }
  }
  EXPECT_EQ(state_[PrinterWithSerial(order[0]) + ".signals-sent"], c.signal);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, RequestInsideTheWindowEndToEndTest,
    testing::Values(WindowCase{"SigintOneAfterTheOther", "INT", SIGINT, "", true, 1, "2, 3"},
                    WindowCase{"SigtermOneAfterTheOther", "TERM", SIGTERM, "", true, 1, "2, 3"},
                    WindowCase{"SighupOneAfterTheOther", "HUP", SIGHUP, "", true, 1, "2, 3"},
                    WindowCase{"SigintAllSideBySide", "INT", SIGINT, "--parallel", false, 3, "-"},
                    WindowCase{"SigtermTwoAtATime", "TERM", SIGTERM, "--parallel=2", true, 2, "3"},
                    WindowCase{"SighupAllSideBySide", "HUP", SIGHUP, "--parallel", false, 3, "-"},
                    // Signals whose default action would end the process in
                    // mid-image are requests to stop as well.
                    WindowCase{"SigquitOneAfterTheOther", "QUIT", SIGQUIT, "", true, 1, "2, 3"},
                    WindowCase{"SigalrmOneAfterTheOther", "ALRM", SIGALRM, "", true, 1, "2, 3"},
                    WindowCase{"Sigusr1AllSideBySide", "USR1", SIGUSR1, "--parallel", false, 3, "-"},
                    WindowCase{"Sigusr2TwoAtATime", "USR2", SIGUSR2, "--parallel=2", true, 2, "3"},
                    WindowCase{"SigrtminAllSideBySide", "RTMIN", SIGRTMIN, "--parallel", false, 3, "-"}),
    [](const testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------- a request outside a window

// SIGTERM while the first of two printers is read: the run ends at once,
// before the second is read, and no printer is switched into loader mode.
TEST_F(DisturbedRunEndToEndTest, ARequestWhileThePrintersAreReadEndsTheRunBeforeAnyIsTouched) {
  std::vector<std::string> options;
  for (int p = 1; p <= 2; ++p) {
    options.push_back("--printer");
    options.insert(options.end(), kDriverOnlyTheToolGivesBack.begin(), kDriverOnlyTheToolGivesBack.end());
    // Only the printer read first sends it: the run ends before the other.
    options.push_back("--signal=TERM@status");
  }
  EXPECT_EQ(RunUnderEmulator(options), 128 + SIGTERM);

  const auto log = ExpectedLog().Start().CarriedVersions().Line(InterruptedLine("1, 2")).End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_THAT(Output(), HasSubstr("dlqj417: SIGTERM: stopping; no printer is in loader mode\n"));
  const bool firstReadFirst = state_["printer1.signals-sent"] == "TERM";
  const std::string read = firstReadFirst ? "printer1" : "printer2";
  const std::string unread = firstReadFirst ? "printer2" : "printer1";
  EXPECT_EQ(state_[read + ".signals-sent"], "TERM");
  EXPECT_THAT(state_.Numbered(read + ".command"), ElementsAre("wake-up", "status request '0'"));
  EXPECT_EQ(state_[unread + ".commands"], "0") << "the run ended before it read the other printer";
  ExpectUntouchedAndGivenBack("printer1");
  ExpectUntouchedAndGivenBack("printer2");
}

// SIGTERM two seconds after the printer was switched back into normal
// mode: its window has closed and the final wait of 30 s runs. The wait
// ends at once, the run with the interrupted line.
TEST_F(DisturbedRunEndToEndTest, ARequestDuringTheFinalWaitEndsItAtOnce) {
  WriteSettings("LoaderTimer=1\nResetTimer=30\n");
  EXPECT_EQ(RunUnderEmulator({"--printer", kHoldsTheNewest, "--signal=TERM@reset-loader/2000"}), 128 + SIGTERM);

  const auto log = ExpectedLog()
                       .Start()
                       .CarriedVersions()
                       .Discovered({"QJ417-0001"})
                       .PrinterStart("QJ417-0001")
                       .LoaderMode()
                       .Before(AreasIn("printer1"))
                       .Line(ErrorLine(text::kNewest))
                       .PrinterEnd("QJ417-0001")
                       .Line(InterruptedLine("-"))
                       .End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
  EXPECT_THAT(Output(), HasSubstr("dlqj417: SIGTERM: stopping; no printer is in loader mode\n"))
      << "the signal came after the printer's window";
  EXPECT_LT(MsFromLastPrinterToTheEnd(StampedLogLines()), 15'000) << "the final wait of 30 s was not cut";
  EXPECT_EQ(state_["printer1.signals-sent"], "TERM");
  EXPECT_EQ(state_["printer1.mode"], "normal");
  EXPECT_EQ(state_["printer1.images"], "none");
}

// -------------------------------------------------------------- SIGTSTP

// SIGTSTP while DATA1(M) goes out: the tool goes on until the printer has
// left loader mode, then stops. qj417-emu continues it after half a second
// and the run ends as an undisturbed one.
TEST_F(DisturbedRunEndToEndTest, SigtstpInsideTheWindowStopsTheToolOnlyOnceThePrinterIsDone) {
  ASSERT_EQ(RunUnderEmulator({"--printer", "--signal=TSTP@start:p", "--continue-stopped=500"}), 0);

  EXPECT_THAT(LogLines(), ElementsAreArray(OneSuccessfulRunLog(kFresh).lines));
  ExpectUpdated("printer1");
  EXPECT_THAT(Output(), HasSubstr("dlqj417: SIGTSTP: the tool stops once #1 QJ417-0001 has left loader mode\n"));
  EXPECT_EQ(state_["printer1.signals-sent"], "TSTP");
  EXPECT_EQ(state_["run.stops"], "1") << "the tool stopped once";
  // When it stopped, the printer had received every command of its update,
  // the switch back into normal mode the last.
  EXPECT_EQ(state_["printer1.at-stop.1.mode"], "normal");
  EXPECT_EQ(state_["printer1.at-stop.1.commands"], state_["printer1.commands"]);
  EXPECT_THAT(state_.Numbered("printer1.command"), ElementsAreArray(ExpectedCommands().DiscoveredAndUpdated().names));
}

// -------------------------------------------------------------- SIGKILL

// What an updated printer's block holds, and where each of its commands
// falls: the lines of a block that the run has written once the printer
// has received `commands` commands of its discovery and update (at least
// those written before the last of them, at most those written before the
// next).
struct LineRange {
  std::size_t least;
  std::size_t most;
};
LineRange BlockLinesAfter(std::size_t commands) {
  // Index: commands received. Discovery takes 2 (no block yet); then the
  // wake-up, the status request, the switch into loader mode, the version
  // request, prepare and start of each image, the version request after,
  // the switch back.
  static constexpr LineRange kRanges[] = {{0, 0},  {0, 0},  {0, 2},   {2, 2},   {2, 2},
                                          {2, 3},  {3, 8},  {8, 8},   {8, 9},   {9, 9},
                                          {9, 10}, {10, 10}, {10, 10}, {10, 14}, {14, 15}};
  return commands < std::size(kRanges) ? kRanges[commands] : LineRange{0, 0};
}

struct KillCase {
  const char* name;
  const char* trigger;  // the printer at port 1-1's command that brings SIGKILL
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledRunEndToEndTest : public DisturbedRunEndToEndTest, public testing::WithParamInterface<KillCase> {};

// One block of the log: a printer's lines from its start line on, and
// whether the recovery's marker line stands before it.
struct FoundBlock {
  std::string serial;
  bool recovered = false;
  std::vector<std::string> lines;
};

// Three printers side by side; SIGKILL when one of them receives a chosen
// command. The next run (on a bus without printers, so that it ends in
// discovery) brings the lines that the killed run had not written into the
// log before its own start line: every line each printer produced, as one
// block per printer, once.
TEST_P(KilledRunEndToEndTest, TheNextRunBringsEveryLineOfTheKilledRunIntoTheLogOnce) {
  ASSERT_EQ(RunUnderEmulator({"--printer", std::string("--signal=KILL@") + GetParam().trigger, "--printers=2"},
                             {program_, "--parallel"}),
            128 + SIGKILL);
  const EndState killed = state_;
  ASSERT_EQ(killed["printer1.signals-sent"], "KILL");
  EXPECT_THAT(JournalFiles(), testing::Not(IsEmpty())) << "the killed run left its printers' lines";

  ASSERT_EQ(RunUnderEmulator({"--other"}), 1);
  EXPECT_THAT(JournalFiles(), IsEmpty());

  const std::vector<std::string> lines = LogLines();
  const std::vector<std::string> order = ListedSerials(lines);
  ASSERT_EQ(order.size(), 3u);
  ExpectedLog head;
  head.Start().CarriedVersions().Discovered(order);
  ExpectedLog next;
  next.Start().CarriedVersions().Failure(text::kCheckConnectedPrinters, text::kNotConnected).End();
  ASSERT_GE(lines.size(), head.lines.size() + next.lines.size());
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(head.lines.size())),
              ElementsAreArray(head.lines));
  EXPECT_THAT(std::vector<std::string>(lines.end() - static_cast<long>(next.lines.size()), lines.end()),
              ElementsAreArray(next.lines))
      << "the next run's own lines come after the brought ones";

  // Between the two runs' lines: the blocks the killed run wrote, then those
  // the next run brought in, each after a marker line.
  std::vector<FoundBlock> blocks;
  bool marked = false;
  for (std::size_t i = head.lines.size(); i < lines.size() - next.lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line == ErrorLine(text::kRecoveredLines)) {
      EXPECT_FALSE(marked) << "line " << i + 1 << ": a marker line without lines after it";
      marked = true;
      continue;
    }
    const auto serial = std::find_if(order.begin(), order.end(), [&](const std::string& s) {
      return line == PrinterStartLine(s);
    });
    if (serial != order.end()) {
      blocks.push_back({*serial, marked, {}});
      marked = false;
    }
    ASSERT_FALSE(blocks.empty()) << "line " << i + 1 << " belongs to no printer: " << line;
    EXPECT_FALSE(marked) << "line " << i + 1 << ": a marker line before a line that starts no block";
    blocks.back().lines.push_back(line);
  }
  EXPECT_FALSE(marked) << "a marker line at the end";
  std::vector<std::string> serials;
  for (const FoundBlock& block : blocks) serials.push_back(block.serial);
  EXPECT_THAT(serials, UnorderedElementsAreArray(order)) << "one block of each printer";
  EXPECT_TRUE(std::is_partitioned(blocks.begin(), blocks.end(), [](const FoundBlock& b) { return !b.recovered; }))
      << "blocks the killed run wrote come before those brought in";

  for (const FoundBlock& block : blocks) {
    SCOPED_TRACE(block.serial);
    const std::vector<std::string> whole = ExpectedLog().Updated(block.serial, kFresh).lines;
    ASSERT_LE(block.lines.size(), whole.size());
    EXPECT_THAT(block.lines, ElementsAreArray(whole.begin(), whole.begin() + static_cast<long>(block.lines.size())))
        << "the printer's lines in the order of its update";
    if (!block.recovered) {
      EXPECT_EQ(block.lines.size(), whole.size()) << "a block the run wrote is whole";
    }
    // What the printer had received when the process was killed tells which
    // lines the run had produced for it.
    std::string printer;
    for (const char* p : {"printer1", "printer2", "printer3"}) {
      if (killed[std::string(p) + ".serial"] == block.serial) printer = p;
    }
    const std::vector<std::string> commands = killed.Numbered(printer + ".command");
    const std::vector<std::string> update = ExpectedCommands().DiscoveredAndUpdated().names;
    ASSERT_LE(commands.size(), update.size());
    EXPECT_THAT(commands, ElementsAreArray(update.begin(), update.begin() + static_cast<long>(commands.size())));
    const LineRange range = BlockLinesAfter(commands.size());
    EXPECT_GE(block.lines.size(), range.least) << "lines produced before its last command are missing";
    EXPECT_LE(block.lines.size(), range.most);
    if (printer == "printer1") {
      // Its thread waited for the command that brought the signal.
      EXPECT_TRUE(block.recovered);
      EXPECT_EQ(block.lines.size(), range.least);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Points, KilledRunEndToEndTest,
                         testing::Values(KillCase{"AtTheStartOfData1", "start:p"},
                                         KillCase{"AtTheVersionCheckAfter", "version+1"},
                                         KillCase{"AtTheSwitchBack", "reset-loader"}),
                         [](const testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------- the shutdown inhibitor

// The state letter of a process ('R', 'S', 'T' for stopped, ...); 0 when
// there is no such process.
char ProcessState(const std::string& pid, pid_t* parent = nullptr) {
  // Read with the system's calls: a process that ends meanwhile makes the
  // read fail (ESRCH), which a stream would throw for.
  const int fd = open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[1024];
  const ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n <= 0) return 0;
  const std::string stat(buffer, static_cast<std::size_t>(n));
  // "pid (name) S ppid ...": the name may hold anything, up to the last ')'.
  const std::size_t close = stat.rfind(')');
  char state = 0;
  int ppid = 0;
  if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return 0;
  if (parent != nullptr) *parent = ppid;
  return state;
}

// The command's process under qj417-emu (its child) once it is stopped,
// waiting up to 120 s; empty when none stopped.
std::string StoppedChildOf(pid_t emulator) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;  // not a process
      pid_t parent = 0;
      if (ProcessState(name, &parent) == 'T' && parent == emulator) return name;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

// Waits up to 10 s for a stopped process to run again.
void WaitUntilContinued(const std::string& pid) {
  for (int i = 0; i < 1000 && ProcessState(pid) == 'T'; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

using ShutdownInhibitorEndToEndTest = WithMockLogind<DisturbedRunEndToEndTest>;

// A system bus of the case's own with a mock logind. The tool is stopped
// for 3 s (SIGSTOP and SIGCONT from qj417-emu) before the printer's window,
// with its status request, and inside it, with the version request in
// loader mode; each time the case reads logind's inhibitors meanwhile.
TEST_F(ShutdownInhibitorEndToEndTest, IsHeldInsideThePrintersWindowAndGivenBackAfter) {
  const pid_t emulator = StartUnderEmulator(
      {"--printer", kHoldsTheNewest, "--signal=STOP@status+1", "--signal=STOP@version", "--continue-stopped=3000"});
  ASSERT_GT(emulator, 0);
  std::vector<std::optional<std::vector<ListedInhibitor>>> seen;
  for (int stop = 0; stop < 2; ++stop) {
    const std::string tool = StoppedChildOf(emulator);
    if (tool.empty()) break;
    seen.push_back(bus_->Inhibitors());
    EXPECT_EQ(ProcessState(tool), 'T') << "the list was read while the tool was stopped";
    WaitUntilContinued(tool);
  }
  EXPECT_EQ(FinishUnderEmulator(emulator), 0);

  const ListedInhibitor block{"shutdown:sleep", "dlqj417", kShutdownInhibitorWhy, "block"};
  const ListedInhibitor delay{"shutdown:sleep", "dlqj417", kShutdownInhibitorWhy, "delay"};
  ASSERT_EQ(seen.size(), 2u) << "the tool did not stop twice";
  EXPECT_THAT(seen[0], testing::Optional(IsEmpty())) << "before the window";
  EXPECT_THAT(seen[1], testing::Optional(testing::UnorderedElementsAre(block, delay))) << "inside the window";
  EXPECT_THAT(bus_->WaitForInhibitors(0), testing::Optional(IsEmpty())) << "given back after the window";
  std::size_t inhibits = 0;
  const std::string calls = bus_->MockLog();
  for (std::size_t at = calls.find(" Inhibit "); at != std::string::npos; at = calls.find(" Inhibit ", at + 1)) {
    ++inhibits;
  }
  EXPECT_EQ(inhibits, 2u) << calls;
  EXPECT_THAT(calls, HasSubstr("Inhibit \"shutdown:sleep\" \"dlqj417\""));

  EXPECT_EQ(state_["run.stops"], "2");
  EXPECT_EQ(state_["printer1.at-stop.1.mode"], "normal");
  EXPECT_EQ(state_["printer1.at-stop.2.mode"], "loader");
  const auto log = ExpectedLog()
                       .Start()
                       .CarriedVersions()
                       .Discovered({"QJ417-0001"})
                       .PrinterStart("QJ417-0001")
                       .LoaderMode()
                       .Before(AreasIn("printer1"))
                       .Line(ErrorLine(text::kNewest))
                       .PrinterEnd("QJ417-0001")
                       .Success()
                       .End();
  EXPECT_THAT(LogLines(), ElementsAreArray(log.lines));
}

}  // namespace disturbed_e2e
}  // namespace
}  // namespace qj::test
