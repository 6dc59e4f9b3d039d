// The report's and the recording's files on every kind of path: what
// happens to what the path names, and what the tool says of it.
#include "platform/output_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/temp_dir.h"

namespace qj {
namespace {
namespace output_file_test {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// The checks compare this text byte for byte. It differs from the "old report\n" that some cases
// put there first, so a file that was kept cannot pass for one that was written.
const std::string kReport = "{\"report\": true}\n";

// What a path names before the write, and how the test sees what became of
// it.
struct Fixture {
  // The default constructor has to be spelled out because declaring the copy constructor
  // suppresses the implicit one. Copies are ruled out since each copy's destructor would close the
  // same descriptors again.
  Fixture() = default;
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;
  // This body runs before the members are destroyed, so the descriptors are closed while the
  // folder still exists.
  ~Fixture() {
    for (const int fd : held) close(fd);
  }
  test::TempDir dir;
  std::vector<int> held;  // descriptors the case keeps open
  std::string Path(const char* name) const { return dir / name; }

  // The file type bits of the name itself: lstat does not follow a link, so a link shows as
  // S_IFLNK whatever it points to. 0 means that nothing could be found under the name, which the
  // cases use to check that nothing was created.
  mode_t Kind(const std::string& path) const {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
  }
  // Names directly in the test's folder that contain ".partial" anywhere. Subfolders are not
  // searched, and a case must not use such a name for a file of its own.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name.find(".partial") != std::string::npos) names.push_back(name);
    }
    return names;
  }
};

// Reads everything from a FIFO until its writer has gone. Its open, which
// waits for a writer, already counts as a reader's.
class FifoReader {
 public:
  // The open happens in the thread because opening a FIFO read-only blocks until a writer opens
  // it. The constructor therefore returns at once, possibly before the reader has got as far as
  // its open.
  explicit FifoReader(const std::string& path)
      : thread_([this, path] {
          const int fd = open(path.c_str(), O_RDONLY);
          if (fd < 0) return;
          char buffer[4096];
          ssize_t n = 0;
          while ((n = read(fd, buffer, sizeof buffer)) > 0) text_.append(buffer, static_cast<std::size_t>(n));
          close(fd);
        }) {}
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;
  // Call it once before the reader is destroyed: a std::thread that is still joinable ends the
  // whole program in its destructor. The text needs no lock, as it is looked at only after the
  // join, when the thread has stopped appending.
  std::string Finish() {
    thread_.join();
    return text_;
  }

 private:
  // Declared before the thread, and so constructed before it: the thread may append as soon as it
  // starts.
  std::string text_;
  std::thread thread_;
};

// One row of the table. The same Fixture goes to make and, after the write, to check, so check can
// look at other files that make put beside the path.
struct ReportCase {
  const char* name;
  // Makes what the path names; returns the path.
  std::function<std::string(Fixture&)> make;
  // The reason the report is not written; empty: written.
  std::string failure;
  // What became of the path's target.
  std::function<void(Fixture&, const std::string& path)> check;

  // GoogleTest finds this by argument-dependent lookup and prints the case's name. Without it a
  // failing case would be shown as the raw bytes of the struct.
  friend void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }
};

class ReportPathTest : public testing::TestWithParam<ReportCase> {};

TEST_P(ReportPathTest, WritesOrRefusesByWhatThePathNames) {
  Fixture f;
  const std::string path = GetParam().make(f);
  // The bound of 50 ms comes back in the message that FifoWhoseReaderDoesNotRead expects ("it took
  // nothing for 50 ms"), so the two have to be changed together.
  const std::optional<std::string> failure = WriteOutputFile(path, kReport, std::chrono::milliseconds(50));
  if (GetParam().failure.empty()) {
    // The streamed part is evaluated only if the comparison fails, which is when there is a value
    // to dereference.
    EXPECT_EQ(failure, std::nullopt) << *failure;
  } else {
    // Fatal, so that the next line does not dereference an empty optional.
    ASSERT_TRUE(failure.has_value());
    // rfind with position 0 can match only at the start, so the case's text is a prefix and the
    // message may go on with details after it.
    EXPECT_EQ(failure->rfind(GetParam().failure, 0), 0u) << *failure;
  }
  GetParam().check(f, path);
  EXPECT_EQ(f.Leftovers(), std::vector<std::string>{}) << "no temporary file is left";
}

// The mode is set by chmod after the write, so the umask has no say in it. LinkUntouched later
// compares the mode exactly.
std::string Regular(Fixture& f, const char* name, const std::string& text, mode_t mode = 0644) {
  const std::string path = f.Path(name);
  WriteFile(path, text);
  chmod(path.c_str(), mode);
  return path;
}

// The link takes the name report.json, so the target needs another name. The target need not
// exist: symlink only stores the text, which is how the dangling cases are made.
std::string Link(Fixture& f, const std::string& target) {
  const std::string link = f.Path("report.json");
  // EXPECT rather than ASSERT, since a fatal assertion returns without a value and does not
  // compile in a function that returns a string.
  EXPECT_EQ(symlink(target.c_str(), link.c_str()), 0);
  return link;
}

void IsTheReport(Fixture& f, const std::string& path) {
  // Reading follows links, so the text alone would not tell a new file from a link to one. The
  // kind is checked on the name itself.
  EXPECT_EQ(f.Kind(path), S_IFREG);
  EXPECT_EQ(ReadFile(path), kReport);
}

// A link stays the link it was, and what it points to is not touched.
std::function<void(Fixture&, const std::string&)> LinkUntouched(const char* target, std::optional<std::string> text,
                                                                mode_t mode = 0644) {
  // Captured by value because the check runs long after this call has returned. Of target only the
  // pointer is copied, so it must be a string that lives on, as the literals in the tables do.
  return [=](Fixture& f, const std::string& path) {
    EXPECT_EQ(f.Kind(path), S_IFLNK);
    // No text stands for a dangling link: its target must still be missing after the attempt.
    if (!text) {
      EXPECT_EQ(f.Kind(f.Path(target)), 0u) << "nothing is created where a dangling link points";
      return;
    }
    EXPECT_EQ(ReadFile(f.Path(target)), *text);
    struct stat st {};
    ASSERT_EQ(stat(f.Path(target).c_str(), &st), 0);
    // The mask takes in the set-user-ID, set-group-ID and sticky bits as well as the permissions.
    EXPECT_EQ(st.st_mode & 07777, mode);
  };
}

std::function<void(Fixture&, const std::string&)> StaysCharacterDevice() {
  return [](Fixture& f, const std::string& path) {
    struct stat st {};
    // The path is the one make returned, so where no device could be made this looks at /dev/zero.
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << path << " is still a character device";
    (void)f;
  };
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReportPathTest,
    testing::Values(
        ReportCase{"Missing", [](Fixture& f) { return f.Path("report.json"); }, "", IsTheReport},
        ReportCase{"Regular", [](Fixture& f) { return Regular(f, "report.json", "old report\n"); }, "",
                   IsTheReport},
        // The name is replaced: the file's other name keeps what it held.
        ReportCase{"RegularWithASecondName",
                   [](Fixture& f) {
                     const std::string path = Regular(f, "report.json", "old report\n");
                     // Both names now share one inode. Writing into the file in place would change
                     // what "other" reads, while putting a new file under the name leaves it
                     // alone.
                     EXPECT_EQ(link(path.c_str(), f.Path("other").c_str()), 0);
                     return path;
                   },
                   "",
                   [](Fixture& f, const std::string& path) {
                     IsTheReport(f, path);
                     EXPECT_EQ(ReadFile(f.Path("other")), "old report\n");
                   }},
        ReportCase{"LinkToARegularFile",
                   [](Fixture& f) { return Link(f, Regular(f, "target", "target's own\n")); },
                   "it is a symbolic link", LinkUntouched("target", "target's own\n")},
        ReportCase{"LinkToARootOnlyFile",
                   [](Fixture& f) { return Link(f, Regular(f, "shadow", "root's secret\n", 0600)); },
                   "it is a symbolic link", LinkUntouched("shadow", "root's secret\n", 0600)},
        ReportCase{"DanglingLink", [](Fixture& f) { return Link(f, f.Path("nothing")); }, "it is a symbolic link",
                   LinkUntouched("nothing", std::nullopt)},
        ReportCase{"DevNull", [](Fixture&) { return std::string("/dev/null"); }, "", StaysCharacterDevice()},
        ReportCase{"AFullCharacterDevice", [](Fixture&) { return std::string("/dev/full"); },
                   "it takes nothing (No space left on device)", StaysCharacterDevice()},
        ReportCase{"ACharacterDeviceOfItsOwn",
                   [](Fixture& f) {
                     const std::string path = f.Path("null");
                     // Made as /dev/null is, where the test may make devices;
                     // elsewhere the case writes /dev/zero, which takes all.
                     if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return std::string("/dev/zero");
                     // This node lies in the test's own folder, where a write that replaced the
                     // name instead of writing to the device would leave a regular file for the
                     // check to find.
                     return path;
                   },
                   "", StaysCharacterDevice()},
        ReportCase{"FifoThatNobodyReads",
                   [](Fixture& f) {
                     const std::string path = f.Path("fifo");
                     EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
                     return path;
                   },
                   "it is a FIFO that nobody reads",
                   [](Fixture& f, const std::string& path) { EXPECT_EQ(f.Kind(path), S_IFIFO); }},
        // A reader that holds the FIFO open and reads nothing, its buffer
        // full: the write is given up after its bound.
        ReportCase{"FifoWhoseReaderDoesNotRead",
                   [](Fixture& f) {
                     const std::string path = f.Path("fifo");
                     EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
                     // On Linux, opening a FIFO for reading and writing does not wait for a peer
                     // and counts as a reader. O_NONBLOCK lets the filling loop below end with an
                     // error instead of blocking once the buffer is full.
                     const int held = open(path.c_str(), O_RDWR | O_NONBLOCK);
                     // The fixture keeps the descriptor open during the write. If it were closed
                     // here, the FIFO would have no reader and the case would turn into
                     // FifoThatNobodyReads.
                     f.held.push_back(held);
                     const std::string block(4096, 'x');
                     // With the usual 64 KiB pipe buffer, 16 blocks fit and the 17th write returns
                     // -1.
                     while (write(held, block.data(), block.size()) > 0) {
                     }
                     return path;
                   },
                   "it took nothing for 50 ms",
                   [](Fixture& f, const std::string& path) { EXPECT_EQ(f.Kind(path), S_IFIFO); }},
        ReportCase{"Folder",
                   [](Fixture& f) {
                     fs::create_directory(f.Path("folder"));
                     // The file inside shows that the folder was neither emptied nor replaced.
                     WriteFile(f.Path("folder") + "/kept", "kept\n");
                     return f.Path("folder");
                   },
                   "it is a folder",
                   [](Fixture& f, const std::string& path) {
                     EXPECT_EQ(f.Kind(path), S_IFDIR);
                     EXPECT_EQ(ReadFile(path + "/kept"), "kept\n");
                   }},
        ReportCase{"InAMissingFolder", [](Fixture& f) { return f.Path("none") + "/report.json"; },
                   "it cannot be created there",
                   [](Fixture& f, const std::string&) { EXPECT_EQ(f.Kind(f.Path("none")), 0u); }}),
    test::NameMember());

// A FIFO whose reader reads gets the report whole, straight.
TEST(ReportPath, AFifoWithAReaderGetsTheReport) {
  Fixture f;
  const std::string path = f.Path("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  // Started before the write because the reader's open and the writer's open have to meet.
  FifoReader reader(path);
  // The reader's open comes first; a writer's open before it would find
  // nobody reading.
  std::optional<std::string> failure;
  // At most 1000 attempts with a pause of 1 ms after each, so the thread gets at least about a
  // second to reach its open.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    failure = WriteOutputFile(path, kReport);
    // Only the message that nobody reads is worth another attempt. Success and any other failure
    // end the loop and are judged below.
    if (!failure || failure->rfind("it is a FIFO that nobody reads", 0) != 0) break;
    usleep(1000);
  }
  EXPECT_EQ(failure, std::nullopt) << *failure;
  // The reader sees the end of the FIFO only when the writer has closed it, so this also shows
  // that the write did not leave it open.
  EXPECT_EQ(reader.Finish(), kReport);
  EXPECT_EQ(f.Kind(path), S_IFIFO);
}

TEST(ReportPath, StandardOutputIsNamedByItsUsualNames) {
  for (const char* name : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    EXPECT_TRUE(NamesStandardOutput(name)) << name;
  }
  // Near misses: other descriptors, a bare word, a trailing slash, and "./-", which is a path to a
  // file called "-" in the current folder.
  for (const char* name : {"", "--", "/dev/stderr", "/dev/fd/2", "stdout", "./-", "/dev/stdout/"}) {
    EXPECT_FALSE(NamesStandardOutput(name)) << name;
  }
}

// --- The recording's file --------------------------------------------------

struct LineFileCase {
  const char* name;
  std::function<std::string(Fixture&)> make;
  std::string refusal;  // the start of why; empty: opened
  std::function<void(Fixture&, const std::string& path)> check;

  friend void PrintTo(const LineFileCase& c, std::ostream* os) { *os << c.name; }
};

// The suite shares Fixture and the helpers with the report's cases, though the expected outcomes
// differ for some of the same kinds of path.
class LineFileTest : public testing::TestWithParam<LineFileCase> {};

TEST_P(LineFileTest, OpensOnlyAFileOfItsOwn) {
  Fixture f;
  const std::string path = GetParam().make(f);
  std::string why;
  // The result is a callable that appends a line and says whether it worked. It is empty when the
  // path is refused, and why then holds the reason.
  const auto write = OpenLineFile(path, why);
  if (GetParam().refusal.empty()) {
    ASSERT_TRUE(write) << why;
    EXPECT_TRUE(write("one\n"));
    EXPECT_TRUE(write("two\n"));
    // Read while the writer is still open, so each line has to reach the file during its own call
    // and not at closing. The exact comparison also shows that an old recording's text is gone.
    EXPECT_EQ(ReadFile(path), "one\ntwo\n");
  } else {
    EXPECT_FALSE(write);
    EXPECT_EQ(why.rfind(GetParam().refusal, 0), 0u) << why;
  }
  GetParam().check(f, path);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LineFileTest,
    testing::Values(
        LineFileCase{"Missing", [](Fixture& f) { return f.Path("rec.jsonl"); }, "",
                     [](Fixture& f, const std::string& path) { EXPECT_EQ(f.Kind(path), S_IFREG); }},
        LineFileCase{"RegularIsEmptiedFirst", [](Fixture& f) { return Regular(f, "rec.jsonl", "an old recording\n"); },
                     "", [](Fixture&, const std::string&) {}},
        LineFileCase{"RegularWithASecondName",
                     [](Fixture& f) {
                       // A report may go to such a path, since its name gets a new file. The
                       // recording is refused, and both names must still read as before.
                       const std::string path = Regular(f, "rec.jsonl", "someone else's\n");
                       EXPECT_EQ(link(path.c_str(), f.Path("elsewhere").c_str()), 0);
                       return path;
                     },
                     "the file has a second name",
                     [](Fixture& f, const std::string& path) {
                       EXPECT_EQ(ReadFile(path), "someone else's\n");
                       EXPECT_EQ(ReadFile(f.Path("elsewhere")), "someone else's\n");
                     }},
        LineFileCase{"LinkToARootOnlyFile",
                     [](Fixture& f) { return Link(f, Regular(f, "shadow", "root's secret\n", 0600)); },
                     "it is a symbolic link", LinkUntouched("shadow", "root's secret\n", 0600)},
        LineFileCase{"DanglingLink", [](Fixture& f) { return Link(f, f.Path("nothing")); }, "it is a symbolic link",
                     LinkUntouched("nothing", std::nullopt)},
        LineFileCase{"FifoThatNobodyReads",
                     [](Fixture& f) {
                       const std::string path = f.Path("fifo");
                       // Nobody opens this FIFO, so the case would hang if opening the path waited
                       // for a reader.
                       EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
                       return path;
                     },
                     "it is not a regular file",
                     [](Fixture& f, const std::string& path) { EXPECT_EQ(f.Kind(path), S_IFIFO); }},
        LineFileCase{"DevNull", [](Fixture&) { return std::string("/dev/null"); }, "it is not a regular file",
                     StaysCharacterDevice()},
        LineFileCase{"Folder",
                     [](Fixture& f) {
                       fs::create_directory(f.Path("folder"));
                       return f.Path("folder");
                     },
                     "it is a folder",
                     [](Fixture& f, const std::string& path) { EXPECT_EQ(f.Kind(path), S_IFDIR); }}),
    test::NameMember());

// Under a file-size limit (a full disk acts the same), the line that does
// not fit is taken back whole, at every limit: the file always ends with
// the last whole line, and nothing is written after the first failure.
TEST(LineFile, ALineThatDoesNotFitLeavesNoPartOfItself) {
  // The lines are 8, 23, 27 and 2 bytes long, 60 in all, so whole lines end at 8, 31, 58 and 60.
  const std::vector<std::string> lines = {"{\"i\":1}\n", "{\"i\":2,\"call\":\"count\"}\n",
                                          "{\"i\":3,\"bytes\":\"1b455755\"}\n", "x\n"};
  std::string all;
  for (const std::string& line : lines) all += line;
  // Each limit cuts at another byte. At 40 the first two lines fit (31 bytes) and the third would
  // need 58, so 9 bytes of it may get written and must be taken back. At 7 the file ends up empty,
  // and at 60 everything fits.
  for (std::size_t limit = 1; limit <= all.size(); ++limit) {
    Fixture f;
    const std::string path = f.Path("rec.jsonl");
    // The limit and the signal's disposition belong to a process, so a child takes them on and the
    // test program's own writes stay unlimited.
    const pid_t child = fork();
    if (child == 0) {
      // By default this signal kills a process that writes past its limit. Ignored, it lets the
      // write fail with EFBIG, which the writer can handle.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      setrlimit(RLIMIT_FSIZE, &size);
      std::string why;
      const auto write = OpenLineFile(path, why);
      // 100 cannot be mistaken for a count of lines, which is at most 4; the parent's check
      // against the number of lines catches it.
      if (!write) _exit(100);
      int whole = 0;
      for (const std::string& line : lines) {
        if (!write(line)) break;
        ++whole;
      }
      // _exit skips destructors and exit handlers. A normal exit path would let the child run the
      // fixture's destructor and remove the folder before the parent reads the file. The count
      // travels as the exit status, which holds only 8 bits.
      _exit(whole);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // False if a signal ended the child; the exit status would then mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    const int whole = WEXITSTATUS(status);
    ASSERT_LE(whole, static_cast<int>(lines.size())) << "limit " << limit;
    std::string expected;
    for (int i = 0; i < whole; ++i) expected += lines[static_cast<std::size_t>(i)];
    EXPECT_EQ(ReadFile(path), expected) << "limit " << limit;
    EXPECT_LE(expected.size(), limit);
    if (whole < static_cast<int>(lines.size())) {
      // Guards against giving up too early: a writer that refused a fitting line would pass the
      // comparison above. At limit 40, 31 + 27 = 58 is more than 40, as required. With all lines
      // written there is no next line to look at.
      EXPECT_GT(expected.size() + lines[static_cast<std::size_t>(whole)].size(), limit)
          << "limit " << limit << ": the line after the last whole one did not fit";
    }
  }
}

}  // namespace output_file_test
}  // namespace
}  // namespace qj
