// A root run of the built dlqj417 whose log lies in a group's folder of mode
// 2775, where the user nobody has planted links and second names in place
// of the log, its backup and its journals: no file besides the log's own
// changes, by the SHA-256 of every file before and after the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace qj::test {
namespace shared_folder_e2e {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

// A journal's name as a run that began then would give it to its printer 1.
constexpr const char* kJournalName = "DLQJ417.log.20261217T193000123-p001.journal";
constexpr const char* kChosenLine = "2026/12/17 19:30:00.500  [I]a line of nobody's choice\r\n";

// The planting user and its group.
struct Nobody {
  uid_t uid = 65534;
  gid_t gid = 65534;
};

Nobody TheUserNobody() {
  Nobody who;
  if (const passwd* user = getpwnam("nobody")) {
    who.uid = user->pw_uid;
    who.gid = user->pw_gid;
  }
  return who;
}

// Every entry below root, seen without following links: a link's target,
// or a file's mode, owner, number of names and SHA-256 (by sha256sum).
std::map<std::string, std::string> Hashes(const fs::path& root, const std::vector<std::string>& except) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    if (std::find(except.begin(), except.end(), path) != except.end()) continue;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    char head[96];
    std::snprintf(head, sizeof head, "%06o %u:%u %lu names ", static_cast<unsigned>(st.st_mode),
                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
                  static_cast<unsigned long>(st.st_nlink));
    std::string what = head;
    if (S_ISLNK(st.st_mode)) {
      what += "link to " + fs::read_symlink(path).string();
    } else if (S_ISREG(st.st_mode)) {
      FILE* sum = popen(("sha256sum -- '" + path + "'").c_str(), "r");
      char digest[65] = {};
      if (sum == nullptr || std::fread(digest, 1, 64, sum) != 64) what += "no sha256";
      if (sum != nullptr) pclose(sum);
      what += std::string("sha256 ") + digest;
    }
    entries[entry.path().lexically_relative(root).string()] = what;
  }
  return entries;
}

// What nobody plants in the group's folder, and what the run then says.
struct PlantCase {
  const char* name;
  // Plants into the folder; secrets is a folder only root may enter.
  std::function<void(const std::string& folder, const std::string& secrets)> plant;
  bool logIsOwn;  // the log is (or becomes) a plain file of its own, which the run may change
  std::vector<std::string> said;
};

class SharedFolderEndToEndTest : public EndToEndFixture, public testing::WithParamInterface<PlantCase> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a root run is what this case is about";
    logPath_ = folder_ + "/DLQJ417.log";
    EndToEndFixture::SetUp();
    // The operators' folder as the manual sets it up, and a folder of root's.
    fs::create_directory(folder_);
    ASSERT_EQ(chown(folder_.c_str(), 0, nobody_.gid), 0);
    ASSERT_EQ(chmod(folder_.c_str(), 02775), 0);
    fs::create_directory(secrets_);
    ASSERT_EQ(chmod(secrets_.c_str(), 0700), 0);
    for (const char* name : {"secret", "other"}) {
      const std::string path = secrets_ + "/" + name;
      WriteFile(path, std::string("root's ") + name + ", for root's eyes only\n");
      ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    }
  }

  // Makes what was planted nobody's, as if nobody had planted it; a second
  // name of root's file is root's file. (With protected_hardlinks, nobody
  // cannot make one; a system without it can.)
  void OwnedByNobody() {
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (!entry.is_symlink() && fs::hard_link_count(entry.path()) > 1) continue;
      ASSERT_EQ(lchown(entry.path().c_str(), nobody_.uid, nobody_.gid), 0) << entry.path();
    }
  }

  // Both folders' entries: the operators' and root's.
  std::map<std::string, std::string> Everything(const std::vector<std::string>& except) const {
    std::map<std::string, std::string> entries = Hashes(folder_, except);
    for (auto& [name, what] : Hashes(secrets_, except)) entries["root-only/" + name] = what;
    return entries;
  }

  Nobody nobody_ = TheUserNobody();
  std::string folder_ = dir_ / "operators";
  std::string secrets_ = dir_ / "root-only";
};

TEST_P(SharedFolderEndToEndTest, ChangesNoFileButTheLogsOwn) {
  const PlantCase& c = GetParam();
  c.plant(folder_, secrets_);
  OwnedByNobody();
  const std::vector<std::string> except = c.logIsOwn ? std::vector<std::string>{logPath_} : std::vector<std::string>{};
  const auto before = Everything(except);
  const auto beforeAll = Everything({});

  EXPECT_EQ(RunUnderEmulator({"--other"}), 1) << Output();

  EXPECT_EQ(Everything(except), before);
  std::printf("--- %s: before the run\n", c.name);
  for (const auto& [name, what] : beforeAll) std::printf("  %s  %s\n", what.c_str(), name.c_str());
  std::printf("--- after the run\n");
  for (const auto& [name, what] : Everything({})) std::printf("  %s  %s\n", what.c_str(), name.c_str());

  for (const std::string& said : c.said) EXPECT_THAT(Output(), HasSubstr(said));
  if (c.logIsOwn) {
    const std::string log = ReadFile(logPath_);
    EXPECT_THAT(log, Not(HasSubstr("for root's eyes only")));
    EXPECT_THAT(log, HasSubstr("end [dlqj417] <<<"));
  }
}

const std::string kLost =
    "cannot be written (no such place, no permission, a full disk, or a link or a file with a second name there): "
    "lines are lost";
const std::string kLeftAlone = "is not one of the log's journals";
const std::string kKept = "cannot be moved to";

INSTANTIATE_TEST_SUITE_P(
    Plants, SharedFolderEndToEndTest,
    testing::Values(
        PlantCase{"TheLogAsALinkToARootFile",
                  [](const std::string& folder, const std::string& secrets) {
                    fs::create_symlink(secrets + "/secret", folder + "/DLQJ417.log");
                  },
                  false,
                  {kLost}},
        PlantCase{"TheLogAsASecondNameOfARootFile",
                  [](const std::string& folder, const std::string& secrets) {
                    fs::create_hard_link(secrets + "/secret", folder + "/DLQJ417.log");
                  },
                  false,
                  {kLost}},
        PlantCase{"AJournalAsALinkToARootFile",
                  [](const std::string& folder, const std::string& secrets) {
                    fs::create_symlink(secrets + "/secret", folder + "/" + kJournalName);
                  },
                  true,
                  {kLeftAlone}},
        PlantCase{"AJournalAsASecondNameOfARootFile",
                  [](const std::string& folder, const std::string& secrets) {
                    fs::create_hard_link(secrets + "/secret", folder + "/" + kJournalName);
                  },
                  true,
                  {kLeftAlone}},
        PlantCase{"AChosenLineInAJournalAndTheLogAsALinkToAnotherFile",
                  [](const std::string& folder, const std::string& secrets) {
                    WriteFile(folder + "/" + kJournalName, kChosenLine);
                    fs::create_symlink(secrets + "/other", folder + "/DLQJ417.log");
                  },
                  false,
                  {kLost}},
        PlantCase{"TheBackupAsALinkToARootFile",
                  [](const std::string& folder, const std::string& secrets) {
                    WriteFile(folder + "/DLQJ417.log", "2026/12/17 19:00:00.000  [I]>>> start [dlqj417]\r\n");
                    fs::resize_file(folder + "/DLQJ417.log", 10485761);
                    fs::create_symlink(secrets + "/secret", folder + "/DLQJ417.log.bak");
                  },
                  true,
                  {kKept}},
        PlantCase{"TheBackupAsAFolder",
                  [](const std::string& folder, const std::string&) {
                    WriteFile(folder + "/DLQJ417.log", "2026/12/17 19:00:00.000  [I]>>> start [dlqj417]\r\n");
                    fs::resize_file(folder + "/DLQJ417.log", 10485761);
                    fs::create_directory(folder + "/DLQJ417.log.bak");
                    WriteFile(folder + "/DLQJ417.log.bak/kept", "a file in the folder\n");
                  },
                  true,
                  {kKept}},
        PlantCase{"TheBackupAsASecondNameOfARootFile",
                  [](const std::string& folder, const std::string& secrets) {
                    WriteFile(folder + "/DLQJ417.log", "2026/12/17 19:00:00.000  [I]>>> start [dlqj417]\r\n");
                    fs::resize_file(folder + "/DLQJ417.log", 10485761);
                    fs::create_hard_link(secrets + "/secret", folder + "/DLQJ417.log.bak");
                  },
                  true,
                  {kKept}},
        PlantCase{"AllAtOnce",
                  [](const std::string& folder, const std::string& secrets) {
                    fs::create_symlink(secrets + "/secret", folder + "/DLQJ417.log");
                    fs::create_symlink(secrets + "/secret", folder + "/DLQJ417.log.bak");
                    fs::create_symlink(secrets + "/other", folder + "/" + kJournalName);
                    WriteFile(folder + "/DLQJ417.log.20261217T193000123-p002.journal", kChosenLine);
                    fs::create_hard_link(secrets + "/secret",
                                         folder + "/DLQJ417.log.20261217T193000123-p003.journal.0.commit");
                  },
                  false,
                  {kLost}}),
    [](const testing::TestParamInfo<PlantCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace shared_folder_e2e
}  // namespace qj::test
