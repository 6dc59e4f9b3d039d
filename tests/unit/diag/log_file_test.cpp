/*
 * Checks the way of a message from a logging call to bytes in a file: the layout of one line
 * first, then appending, rotation, many threads and blocks. The logging calls take no path; they
 * use the process-wide one that LoadLogFilePath reads from the DLQJ417.ini beside a module path,
 * so a test has to load its own before it logs. A message goes straight to the file unless its
 * thread has an open LogBlock, which holds it until the outermost block ends. The tests then read
 * the file back and compare its text, mostly without the time, which differs from run to run.
 */
#include "diag/log_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/message_texts.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include "platform/windows/windows_api.h"

#include <cstdlib>
#include <optional>

#include "tests/support/windows/test_objects.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qj {
namespace {

namespace fs = std::filesystem;

// Single-digit month, day, hour parts and a two-digit millisecond show the zero padding: 3 becomes
// 03 and 42 becomes 042, which keeps the stamp 23 characters wide.
const LocalTime kNoon{2026, 3, 7, 12, 5, 9, 42};

// A value outside the four named levels still gets a mark of three characters, so the text after
// it stays in its column.
TEST(LevelMark, EachLevelHasItsThreeCharacterMark) {
  EXPECT_EQ(LevelMark(LogLevel::kInfo), "[I]");
  EXPECT_EQ(LevelMark(LogLevel::kTrace), "[T]");
  EXPECT_EQ(LevelMark(LogLevel::kError), "[E]");
  EXPECT_EQ(LevelMark(LogLevel::kPlain), "   ");
  for (int other : {0, 1, 0x401, 0x4000, -1}) EXPECT_EQ(LevelMark(static_cast<LogLevel>(other)), "[U]") << other;
}

// The stamp takes 23 characters, two spaces follow and the mark takes three, so the text begins at
// offset 28. An empty message still gives a complete line.
TEST(BuildLogLine, StampedLayout) {
  EXPECT_EQ(BuildLogLine(kNoon, LogLevel::kInfo, "Success!", true), "2026/03/07 12:05:09.042  [I]Success!\r\n");
  EXPECT_EQ(BuildLogLine(kNoon, LogLevel::kError, "", true), "2026/03/07 12:05:09.042  [E]\r\n");
}

// The 30 blanks are 27 in place of the stamp and the three blanks that are the plain level's own
// mark.
TEST(BuildLogLine, PlainLayoutStartsTheTextAtColumn31) {
  const std::string line = BuildLogLine(kNoon, LogLevel::kPlain, "DATA1(M):version[x]", false);
  EXPECT_EQ(line, std::string(30, ' ') + "DATA1(M):version[x]\r\n");
  EXPECT_EQ(BuildLogLine(kNoon, LogLevel::kPlain, "", false), std::string(30, ' ') + "\r\n");
}

// Without a stamp the line is padded with 27 blanks, two more than the 25 characters of stamp and
// gap, and the mark follows as usual. The level decides nothing but the mark, even for a value
// that has no name.
TEST(BuildLogLine, TheStampGoesWithTheFlagNotWithTheLevel) {
  EXPECT_EQ(BuildLogLine(kNoon, LogLevel::kInfo, "x", false), std::string(27, ' ') + "[I]x\r\n");
  EXPECT_EQ(BuildLogLine(kNoon, static_cast<LogLevel>(7), "x", true), "2026/03/07 12:05:09.042  [U]x\r\n");
}

// A text as the caller passes it, and the form it must have in the file.
struct BreakCase {
  const char* text;
  const char* written;
};

// Going through std::string makes googletest print the breaks as escapes, so a case's text does
// not split the test output.
void PrintTo(const BreakCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.text)); }

class LineBreakTest : public testing::TestWithParam<BreakCase> {};

// Each CR and each LF is replaced by itself and in its order, so "\r\n" gives two marks and "\n\r"
// gives them the other way round. The only real break left is the CR LF at the end, which keeps
// one call to one line of the file.
TEST_P(LineBreakTest, BreaksInsideTheTextAreSpelledOut) {
  EXPECT_EQ(BuildLogLine(kNoon, LogLevel::kError, GetParam().text, true),
            std::string("2026/03/07 12:05:09.042  [E]") + GetParam().written + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Texts, LineBreakTest,
                         testing::Values(BreakCase{"a\r\nb", "a<CR><LF>b"}, BreakCase{"a\nb", "a<LF>b"},
                                         BreakCase{"a\rb", "a<CR>b"}, BreakCase{"\n\r", "<LF><CR>"},
                                         BreakCase{"end\n", "end<LF>"}),
    qj::test::NumberAndPrint());

// Gives each test a directory of its own, with the settings file and, by default, the log inside
// it.
class LogFileTest : public testing::Test {
 protected:
  // The module path only tells where to look for DLQJ417.ini; no executable has to exist there.
  // The ASSERT leaves this helper alone, not the test that called it.
  void UsePath(const std::string& logPath) {
    test::WriteFile(dir_ / "DLQJ417.ini", "[Main]\nLogFilePath=" + logPath + "\n");
    LoadLogFilePath(dir_ / "dlqj417");
    // A configured path is cut to 255 characters; for a shorter one substr returns it unchanged.
    ASSERT_EQ(LogFilePath(), logPath.substr(0, 255));
  }
  // Splits at LF alone, so the CR stays at the end of each line. That is why the expected texts
  // end in "\r": a line written without its CR would fail.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(test::ReadFile(log_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Must stay declared before log_, whose initializer uses it.
  test::TempDir dir_;
  std::string log_ = dir_ / "DLQJ417.log";
};

TEST_F(LogFileTest, EachLevelAppendsOneCrLfLine) {
  UsePath(log_);
  LogInfo(">>> start [%s]", "dlqj417");
  LogTrace("%s", "Start F/W Download");
  // The message goes in with real line feeds and must come out as kFailed itself, which has them
  // spelled out.
  LogError("%s", test::text::WithLineFeeds(test::text::kFailed).c_str());
  LogPlain("Printer%d iSerial : %s", 1, "SN0001");
  // The pattern is exactly 25 characters long, 23 of stamp and two spaces, so a search in the
  // first 25 characters of a line can only match all of them.
  const std::regex stamped(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}  )");
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  // The fourth line is the plain one, which has no stamp to match.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::regex_search(lines[i].substr(0, 25), stamped)) << lines[i];
  }
  EXPECT_EQ(lines[0].substr(25), "[I]>>> start [dlqj417]\r");
  EXPECT_EQ(lines[1].substr(25), "[T]Start F/W Download\r");
  EXPECT_EQ(lines[2].substr(25), std::string("[E]") + test::text::kFailed + "\r");
  EXPECT_EQ(lines[3], std::string(30, ' ') + "Printer1 iSerial : SN0001\r");
}

// The argument contains conversions of its own. If the finished text were used as a format a
// second time, they would read arguments that nobody passed.
TEST_F(LogFileTest, PercentSignInAnArgumentIsKept) {
  UsePath(log_);
  LogInfo("%s", "100% done %d %s");
  EXPECT_THAT(test::ReadFile(log_), testing::EndsWith("[I]100% done %d %s\r\n"));
}

// The finished text goes in as it stands, percent signs and all, in the
// layout of its level's printf-style operation given "%s".
TEST_F(LogFileTest, TheTextFormWritesWhatTheFormatFormWritesWithPercentS) {
  UsePath(log_);
  const std::string text = "100% %d %s\nnext";
  const struct {
    LogLevel level;
    void (*formatted)(const char*, ...);
  } levels[] = {{LogLevel::kInfo, LogInfo}, {LogLevel::kTrace, LogTrace}, {LogLevel::kError, LogError},
                {LogLevel::kPlain, LogPlain}};
  // Each level writes a pair, the text form at an even index and the format form right after it,
  // so four levels give eight lines.
  for (const auto& level : levels) {
    LogText(level.level, text);
    level.formatted("%s", text.c_str());
  }
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 8u);
  for (std::size_t i = 0; i < 8; i += 2) {
    // The two calls of a pair may fall into different milliseconds, so the stamp is left out of
    // the comparison for the pairs at 0, 2 and 4. The plain pair at 6 has no stamp and is compared
    // whole.
    const std::size_t stamp = i < 6 ? 25 : 0;
    EXPECT_EQ(lines[i].substr(stamp), lines[i + 1].substr(stamp)) << i;
    EXPECT_THAT(lines[i], testing::EndsWith("100% %d %s<LF>next\r")) << i;
  }
  // The pairs only show that both forms agree; this pins down the plain layout they agree on.
  EXPECT_EQ(lines[6], std::string(30, ' ') + "100% %d %s<LF>next\r");
}

// Lines far longer than any buffer of a fixed size, formatted or finished,
// written straight or through a block with its journal: each arrives whole.
TEST_F(LogFileTest, LongLinesAreWrittenWhole) {
  UsePath(log_);
  // The "|end" after 70000 letters shows that the tail arrived too, not merely a long beginning.
  const std::string longText = std::string(70000, 'a') + "|end";
  LogError("%s:%d:%s", longText.c_str(), 2063, longText.c_str());
  LogText(LogLevel::kPlain, longText);
  {
    // The tag gives the block a journal, so the long lines take that route as well. The block has
    // to close before the file is read, since its end is what writes them to the log.
    LogBlock block(JournalTag(kNoon, 1));
    LogText(LogLevel::kTrace, longText);
    LogInfo("[%s]", longText.c_str());
  }
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(25), "[E]" + longText + ":2063:" + longText + "\r");
  EXPECT_EQ(lines[1], std::string(30, ' ') + longText + "\r");
  EXPECT_EQ(lines[2].substr(25), "[T]" + longText + "\r");
  EXPECT_EQ(lines[3].substr(25), "[I][" + longText + "]\r");
}

// Spelling out the break happens on the way to the file; the caller's string keeps its real line
// feed.
TEST_F(LogFileTest, WriteLogLineLeavesTheCallersTextAlone) {
  UsePath(log_);
  const std::string text = "a\nb";
  WriteLogLine(LogLevel::kTrace, text, true);
  EXPECT_EQ(text, "a\nb");
  EXPECT_THAT(test::ReadFile(log_), testing::EndsWith("[T]a<LF>b\r\n"));
}

// The path is loaded while another directory is current and used after the change. The line lands
// in the new directory, so a relative path is resolved at the write, not at the load.
TEST_F(LogFileTest, RelativePathFollowsTheCurrentDirectory) {
  UsePath("./rel.log");
  const auto old = fs::current_path();
  fs::current_path(dir_.path());
  LogInfo("here");
  // The current directory belongs to the whole process, so it is put back before later tests use
  // relative paths.
  fs::current_path(old);
  EXPECT_THAT(test::ReadFile(dir_ / "rel.log"), testing::EndsWith("[I]here\r\n"));
}

#ifdef _WIN32
TEST_F(LogFileTest, PipeInPlaceOfTheLogIsRefusedWithoutWaiting) {
  const test::PipeServer pipe;
  // Without a pipe the check for no received bytes would pass without testing anything.
  ASSERT_TRUE(pipe.created());
  UsePath(pipe.path());
  LogError("%s", "dropped");  // a pipe is no log file, whoever serves it
  EXPECT_EQ(pipe.Received(), "");
}

TEST_F(LogFileTest, LogHeldOpenByAnotherProgramDropsTheLine) {
  test::WriteFile(log_, "kept\r\n");
  UsePath(log_);
  {
    // The line logged while the file is held is lost, not kept for later. Once this scope closes
    // the handle, the next line goes in, which leaves two line feeds: that of "kept" and that of
    // "written".
    const test::ExclusiveOpen held(log_);
    ASSERT_TRUE(held.held());
    LogError("%s", "dropped");
  }
  LogError("%s", "written");
  const std::string text = test::ReadFile(log_);
  EXPECT_THAT(text, testing::StartsWith("kept\r\n"));
  EXPECT_THAT(text, testing::EndsWith("[E]written\r\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}
#else
TEST_F(LogFileTest, FifoInPlaceOfTheLogIsRefusedWithoutWaiting) {
  const std::string fifo = dir_ / "fifo.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  UsePath(fifo);
  LogError("%s", "dropped");  // would wait for a reader for ever if opened blindly
  // With a reader present the FIFO is still no log file.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  // A non-blocking open for reading succeeds even with no writer, so the test itself cannot hang
  // here.
  ASSERT_GE(reader, 0);
  LogError("%s", "dropped too");
  char byte;
  // A read of 0 means that nobody has the FIFO open for writing and nothing is in it. Log bytes
  // would give 1, and a writing end still held open would give -1.
  EXPECT_EQ(read(reader, &byte, 1), 0);
  close(reader);
}

TEST_F(LogFileTest, FilesThatRefuseWritesDropTheLine) {
  // /proc/version refuses even root, who writes into read-only files.
  for (const char* path : {"/dev/full", "/proc/version"}) {
    // Writes to /dev/full fail as on a full disk. Whichever step refuses the path, the logging
    // calls have to return normally.
    UsePath(path);
    LogError("%s", "dropped");
    LogPlain("%s", "dropped");
  }
  EXPECT_THAT(test::ReadFile("/proc/version"), testing::Not(testing::HasSubstr("dropped")));
}
#endif

// The log creates no missing directories and leaves a directory that stands in its place as it is;
// the caller sees no error from the logging call.
TEST_F(LogFileTest, UnwritablePlacesDropTheLineSilently) {
  fs::create_directory(dir_ / "adir");
  std::vector<std::string> places = {dir_ / "missing/dir/x.log", dir_ / "adir"};
  // Root (and Wine run by root) writes into read-only files.
  const std::string readOnly = dir_ / "ro.log";
  // An account that may write anywhere would succeed in appending to the read-only file, so that
  // place is tried only where the refusal can happen.
  if (!test::WritesAnywhere()) {
    test::WriteFile(readOnly, "unchanged");
    ASSERT_TRUE(test::MakeReadOnly(readOnly));
    places.push_back(readOnly);
  }
  for (const std::string& path : places) {
    UsePath(path);
    LogError("%s", "dropped");
    LogPlain("%s", "dropped");
    EXPECT_FALSE(fs::exists(dir_ / "missing")) << path;
    EXPECT_TRUE(fs::is_directory(dir_ / "adir")) << path;
  }
  // The same condition as above, because otherwise the read-only file was not created.
  if (!test::WritesAnywhere()) {
    EXPECT_EQ(test::ReadFile(readOnly), "unchanged");
  }
}

// Loads the path directly instead of through UsePath, which expects the value back as written and
// so cannot show a default or stripped quotes.
TEST_F(LogFileTest, PathDefaultsAndLimits) {
  const std::string module = dir_ / "dlqj417";
  LoadLogFilePath(module);  // no settings file
  EXPECT_EQ(LogFilePath(), "./DLQJ417.log");
  test::WriteFile(dir_ / "DLQJ417.ini", "[Main]\nLogFilePath=\n");
  LoadLogFilePath(module);
  EXPECT_EQ(LogFilePath(), "./DLQJ417.log");
  // A quoted empty value counts as empty, like a missing file and a bare "LogFilePath=".
  test::WriteFile(dir_ / "DLQJ417.ini", "[Main]\nLogFilePath=\"\"\n");
  LoadLogFilePath(module);
  EXPECT_EQ(LogFilePath(), "./DLQJ417.log");
  // The slash and 299 letters make 300 characters; the first 255 stay, which are the slash and 254
  // letters.
  test::WriteFile(dir_ / "DLQJ417.ini", "[Main]\nLogFilePath=/" + std::string(299, 'a') + "\n");
  LoadLogFilePath(module);
  EXPECT_EQ(LogFilePath(), "/" + std::string(254, 'a'));
  // Section and key are found whatever their case, the blanks around the equals sign and the
  // quotes go, and the blank inside the path stays.
  test::WriteFile(dir_ / "DLQJ417.ini", "[main]\nlogfilepath = '/tmp/q j.log'\n");
  LoadLogFilePath(module);
  EXPECT_EQ(LogFilePath(), "/tmp/q j.log");
}

// Loads the path before each test, so the tests only have to bring the log to the size they need.
class RotationTest : public LogFileTest {
 protected:
  void SetUp() override { UsePath(log_); }
  // Resizing fills the file with zero bytes behind a known first line, which spares writing ten
  // megabytes. A size under 16 would cut that line.
  void MakeLog(std::uintmax_t size) {
    test::WriteFile(log_, "old first line\r\n");
    fs::resize_file(log_, size);
  }
  std::string backup_ = log_ + ".bak";
};

// The size is compared before the line is added, and only a file already over 10 * 1024 * 1024
// bytes is rotated. A log can therefore end up beyond the limit by what was last appended.
TEST_F(RotationTest, FileOfExactlyTheLimitIsAppendedTo) {
  MakeLog(10485760);
  LogInfo("next");
  EXPECT_FALSE(fs::exists(backup_));
  EXPECT_GT(fs::file_size(log_), 10485760u);
}

// The old file moves as it is, and the line that caused the rotation becomes the first of the new
// one.
TEST_F(RotationTest, FileOneByteOverTheLimitBecomesTheBackup) {
  MakeLog(10485761);
  LogInfo("first of the new file");
  ASSERT_TRUE(fs::exists(backup_));
  EXPECT_EQ(fs::file_size(backup_), 10485761u);
  EXPECT_EQ(test::ReadFile(backup_).substr(0, 16), "old first line\r\n");
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], testing::EndsWith("[I]first of the new file\r"));
}

// One backup is kept. Its size equals that of the moved log alone, so the older text was replaced
// and not added to.
TEST_F(RotationTest, AnOlderBackupIsReplaced) {
  test::WriteFile(backup_, "ancient backup\r\n");
  MakeLog(10485761);
  LogInfo("x");
  EXPECT_EQ(fs::file_size(backup_), 10485761u);
  EXPECT_EQ(Lines().size(), 1u);
}

#ifdef _WIN32
// A log path in characters beyond ASCII, in the ANSI code page of the
// process (1252 in an English environment, 932 in a Japanese one): the
// rotation must find, move and remove the very file that CreateFileA
// appends to. The files are looked at with the same A calls here.
struct NonAsciiPathCase {
  // The name shown for the case, in plain ASCII unlike the file name under test.
  const char* name;
  const char* fileName;
};

void PrintTo(const NonAsciiPathCase& c, std::ostream* os) { *os << c.name; }

class NonAsciiRotationTest : public LogFileTest, public testing::WithParamInterface<NonAsciiPathCase> {
 protected:
  // Gives no value when the attributes cannot be read, so a missing file compares unequal to any
  // size instead of passing for an empty one.
  static std::optional<std::uint64_t> SizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  // CREATE_ALWAYS empties an existing file first. Setting the end then cuts or extends the 16
  // bytes written: a size of 5 leaves five of them.
  static void MakeFile(const std::string& path, std::uint64_t size) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot make " << path;
    DWORD written = 0;
    WriteFile(file, "old first line\r\n", 16, &written, nullptr);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    EXPECT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
    CloseHandle(file);
  }
};

TEST_P(NonAsciiRotationTest, TheLogBeyondTheLimitBecomesTheBackup) {
  const UINT codePage = GetACP();
  SCOPED_TRACE("ANSI code page " + std::to_string(codePage));
  // When the variable is set, a run meant for one code page fails under another instead of passing
  // without having tested it.
  if (const char* expected = std::getenv("QJ_EXPECTED_ACP")) ASSERT_EQ(std::to_string(codePage), expected);
  const std::string log = dir_ / GetParam().fileName;
  const std::string backup = log + ".bak";
  UsePath(log);
  MakeFile(backup, 5);  // an older backup, which goes
  MakeFile(log, kLogRotateBytes + 1);

  LogInfo("first of the new file");

  EXPECT_EQ(SizeOf(backup), kLogRotateBytes + 1);
  const std::optional<std::uint64_t> size = SizeOf(log);
  ASSERT_TRUE(size.has_value());
  // The stamp has a fixed width, so a line built for kNoon is as long as one stamped now: 23 + 2 +
  // 3 + 21 + 2 = 51 bytes. A larger file would mean that the old log had not been moved away.
  EXPECT_EQ(*size, BuildLogLine(kNoon, LogLevel::kInfo, "first of the new file", true).size());

  // Once more over the limit, with nothing in the way this time.
  MakeFile(log, kLogRotateBytes + 2);
  LogInfo("again");
  // One byte more than in the first round, so the backup left from that round cannot pass for the
  // new one.
  EXPECT_EQ(SizeOf(backup), kLogRotateBytes + 2);
}

INSTANTIATE_TEST_SUITE_P(Paths, NonAsciiRotationTest,
                         testing::Values(NonAsciiPathCase{"Euro", "log\x80.txt"},
                                         // ログ in Shift_JIS, code page 932
                                         NonAsciiPathCase{"ShiftJisLog", "\x83\x8D\x83\x4F.txt"}),
                         test::NameMember());
#endif

TEST(LogFileThreads, LinesFromManyThreadsNeverInterleave) {
  test::TempDir dir;
  test::WriteFile(dir / "DLQJ417.ini", "[Main]\nLogFilePath=" + (dir / "t.log") + "\n");
  LoadLogFilePath(dir / "dlqj417");
  constexpr int kThreads = 8;
  // A line takes 28 + 3 + 3000 + 2 = 3033 bytes, so 2400 lines make about 7.3 million, under the
  // rotation limit. Larger numbers here could move lines to the backup, where this test does not
  // look.
  constexpr int kLines = 300;
  // Long lines make a torn write likely if the lock were missing.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string body(3000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) LogInfo("T%d %s", t, body.c_str());
    });
  }
  for (auto& th : threads) th.join();

  std::istringstream in(test::ReadFile(dir / "t.log"));
  int count = 0;
  std::vector<int> perThread(kThreads);
  for (std::string line; std::getline(in, line); ++count) {
    // The 28 characters before the text and the three of "T0 " make 31, so the accesses below stay
    // inside the line.
    ASSERT_GE(line.size(), 31u);
    const std::string text = line.substr(28);
    // Reads a single digit, so kThreads must not go beyond 10.
    const int t = text[1] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << text.substr(0, 10);
    // The whole line is compared: a piece of another thread's line inside it would bring in a
    // different letter.
    ASSERT_EQ(text, "T" + std::to_string(t) + " " + std::string(3000, static_cast<char>('a' + t)) + "\r");
    ++perThread[t];
  }
  EXPECT_EQ(count, kThreads * kLines);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(perThread[t], kLines);
}

// While many threads log, the file crosses the rotation limit: under the lock
// exactly one thread rotates, so the backup is the old file plus one line and
// no line is lost. Without the lock, threads rotate over each other.
TEST(LogFileThreads, RotationUnderContentionLosesNothing) {
  test::TempDir dir;
  const std::string log = dir / "r.log";
  test::WriteFile(dir / "DLQJ417.ini", "[Main]\nLogFilePath=" + log + "\n");
  LoadLogFilePath(dir / "dlqj417");
  constexpr int kThreads = 8;
  constexpr int kLines = 25;
  constexpr std::uintmax_t kFiller = 10485760;  // the first line still appends
  for (int round = 0; round < 10; ++round) {
    // Starts each round with a log at exactly the limit. The backup of the round before stays and
    // has to be replaced by this round's rotation.
    test::WriteFile(log, "");
    fs::resize_file(log, kFiller);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) LogInfo("T%d line %d", t, i);
      });
    }
    for (auto& th : threads) th.join();

    const std::string backup = test::ReadFile(log + ".bak");
    // Must hold before the substr below, which would throw if the backup were shorter than the
    // filler.
    ASSERT_GT(backup.size(), kFiller) << "round " << round;
    const std::string tail = backup.substr(kFiller);
    // The log at the limit takes one line and is then over it, so the next line rotates. A second
    // rotation would replace this backup with a short file.
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 1) << "round " << round;
    const std::string current = test::ReadFile(log);
    // Of 8 * 25 = 200 lines one went into the backup, so 199 must be here.
    EXPECT_EQ(std::count(current.begin(), current.end(), '\n'), kThreads * kLines - 1)
        << "round " << round;
  }
}

TEST_F(LogFileTest, ABlockKeepsItsLinesUntilItEndsAndEachKeepsTheTimeItWasLogged) {
  UsePath(log_);
  {
    LogBlock block;
    LogInfo("iSerial : %s start", "A");
    // Puts at least 20 ms between the first and the last stamp, so that they differ in their
    // milliseconds. As stamps have a fixed width and run from year to millisecond, comparing them
    // as text below compares the times.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    LogPlain("%s", "plain");
    LogInfo("iSerial : %s end", "A");
    EXPECT_FALSE(fs::exists(log_)) << "nothing is written before the block ends";
  }
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(25), "[I]iSerial : A start\r");
  EXPECT_EQ(lines[1], std::string(30, ' ') + "plain\r");
  EXPECT_EQ(lines[2].substr(25), "[I]iSerial : A end\r");
  // The stamps are those of the calls, not of the block's write.
  EXPECT_LT(lines[0].substr(0, 23), lines[2].substr(0, 23));
}

// Six threads log inside a block each while a seventh logs single lines straight to the file.
// Single lines may stand before, between or after the blocks, but not within one.
TEST_F(LogFileTest, BlocksOfSeveralThreadsStandTogetherBetweenSingleLines) {
  UsePath(log_);
  constexpr int kThreads = 6;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      LogBlock block;
      for (int i = 0; i < kLines; ++i) {
        LogTrace("block %d line %d", t, i);
        // Gives the other threads a chance to log while this block is still open.
        if (i % 50 == 0) std::this_thread::yield();
      }
    });
  }
  threads.emplace_back([] {
    for (int i = 0; i < kLines; ++i) LogInfo("single %d", i);
  });
  for (std::thread& t : threads) t.join();

  const auto lines = Lines();
  // Seven threads with 200 lines each give 1400.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>((kThreads + 1) * kLines));
  const std::regex blockLine(R"(\[T\]block (\d+) line (\d+)\r$)");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    // A single line may stand anywhere outside a block, so it is passed over.
    if (!std::regex_search(lines[i], m, blockLine)) continue;
    // The first line of a block: the whole block follows, in order.
    ASSERT_EQ(m[2], "0") << "a block split at line " << i + 1;
    const std::string thread = m[1];
    // Moves i along with k, so the outer loop goes on behind the 200 lines of this block.
    for (int k = 0; k < kLines; ++k, ++i) {
      ASSERT_LT(i, lines.size());
      ASSERT_THAT(lines[i], testing::EndsWith("[T]block " + thread + " line " + std::to_string(k) + "\r"))
          << "line " << i + 1;
    }
    // The inner loop has left i on the line after the block; the outer loop's own step would skip
    // that line, which may begin the next block.
    --i;
  }
}

// The end of the inner block writes nothing to the file. Its line takes its place between those of
// the outer block, and all three are written when that one ends.
TEST_F(LogFileTest, ABlockInsideABlockHandsItsLinesToTheOuterOne) {
  UsePath(log_);
  {
    LogBlock outer;
    LogInfo("one");
    {
      LogBlock inner;
      LogInfo("two");
    }
    EXPECT_FALSE(fs::exists(log_));
    LogInfo("three");
  }
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].substr(25), "[I]two\r");
  LogInfo("after");
  EXPECT_EQ(Lines().size(), 4u) << "once the block has ended, lines go straight to the file";
}

TEST_F(LogFileTest, AFullLogIsRotatedBeforeABlockNotInsideIt) {
  UsePath(log_);
  // One byte over the limit, so the next write to the log has to rotate it first.
  test::WriteFile(log_, std::string(kLogRotateBytes + 1, 'x'));
  {
    LogBlock block;
    LogInfo("first");
    LogInfo("second");
  }
  // The backup has exactly its old size, so no line of the block went into it; both stand together
  // in the new file.
  EXPECT_EQ(fs::file_size(log_ + ".bak"), kLogRotateBytes + 1);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(25), "[I]first\r");
}

}  // namespace
}  // namespace qj
