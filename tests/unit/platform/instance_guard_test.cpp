#include "platform/instance_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/system.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include "platform/windows/windows_api.h"
#else
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "tests/support/case_names.h"
#endif

namespace qj {
namespace {

std::string UniqueName(const char* what) {
  return std::string("qj417-test ") + what + " " + std::to_string(test::CurrentProcessId());
}

TEST(InstanceGuard, SecondAcquireFailsWhileTheFirstIsHeld) {
  const std::string name = UniqueName("held");
  auto first = InstanceGuard::Acquire(name);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(InstanceGuard::Acquire(name), nullptr);
}

TEST(InstanceGuard, IsFreeAgainOnceReleased) {
  const std::string name = UniqueName("released");
  InstanceGuard::Acquire(name).reset();
  EXPECT_NE(InstanceGuard::Acquire(name), nullptr);
}

TEST(InstanceGuard, OtherNamesDoNotCollide) {
  auto a = InstanceGuard::Acquire(UniqueName("a"));
  auto b = InstanceGuard::Acquire(UniqueName("b"));
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
}

// What the other process wrote to its marker, once it has.
std::string AwaitMarker(const std::string& marker) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (test::ReadFile(marker).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return test::ReadFile(marker);
}

TEST(InstanceGuard, HeldByAnotherProcessUntilItIsKilled) {
  const std::string name = UniqueName("process");
  test::TempDir dir;
  const std::string marker = dir / "marker";
  auto holder = test::ChildProcess::Start(test::ProcessOptions{{QJ_GUARD_HOLDER, name, marker}});
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(AwaitMarker(marker), "held");
  EXPECT_EQ(InstanceGuard::Acquire(name), nullptr);

  // A process killed outright leaves nothing behind that blocks the next run.
  holder->Kill();
  ASSERT_TRUE(holder->Wait(std::chrono::seconds(30)).has_value());
  EXPECT_NE(InstanceGuard::Acquire(name), nullptr);
}

TEST(InstanceGuard, RefusesNamesItCannotHold) {
  EXPECT_EQ(InstanceGuard::Acquire(""), nullptr);
#ifdef _WIN32
  // A backslash names a namespace of the object manager, which must exist.
  EXPECT_EQ(InstanceGuard::Acquire("NoSuchNamespace\\qj417"), nullptr);
#else
  // An abstract socket's name holds at most 107 bytes.
  EXPECT_EQ(InstanceGuard::Acquire(std::string(200, 'x')), nullptr);
#endif
}

#ifdef _WIN32
// Windows: the guard is the mutex of the name in the session's namespace and
// the one in the global namespace, which every session sees. Whether a mutex
// of that name is held by some thread other than the caller.
bool HeldElsewhere(const std::string& name) {
  bool held = false;
  std::thread([&] {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    if (mutex == nullptr) return;
    const DWORD wait = WaitForSingleObject(mutex, 0);
    held = wait == WAIT_TIMEOUT;
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(mutex);
    CloseHandle(mutex);
  }).join();
  return held;
}

TEST(InstanceGuard, HoldsTheNameInTheSessionAndInTheGlobalNamespace) {
  const std::string name = UniqueName("both");
  {
    auto guard = InstanceGuard::Acquire(name);
    ASSERT_NE(guard, nullptr);
    EXPECT_TRUE(HeldElsewhere(name));
    EXPECT_TRUE(HeldElsewhere("Global\\" + name));
    EXPECT_TRUE(HeldElsewhere("Local\\" + name));
  }
  EXPECT_FALSE(HeldElsewhere(name));
  EXPECT_FALSE(HeldElsewhere("Global\\" + name));
}

// A run in another session holds the global name alone, as far as this
// session can see; a thread of its own stands in for it here.
TEST(InstanceGuard, TheGlobalNameHeldByAnotherRunKeepsThisOneOut) {
  const std::string name = UniqueName("other session");
  HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread other([&] {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, ("Global\\" + name).c_str());
    SetEvent(taken);
    WaitForSingleObject(done, INFINITE);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  });
  WaitForSingleObject(taken, INFINITE);
  EXPECT_EQ(InstanceGuard::Acquire(name), nullptr);
  SetEvent(done);
  other.join();
  CloseHandle(taken);
  CloseHandle(done);
  // Once that run has ended, and with nothing of the failed attempt left
  // over, the guard is this run's.
  EXPECT_NE(InstanceGuard::Acquire(name), nullptr);
}

// A global mutex that is left without owner (its run has ended while some
// other program still holds it open, or the run died holding it) is taken.
TEST(InstanceGuard, AGlobalMutexWithoutOwnerIsTaken) {
  const std::string name = UniqueName("ownerless");
  HANDLE open = nullptr;
  std::thread([&] { open = CreateMutexA(nullptr, TRUE, ("Global\\" + name).c_str()); }).join();  // abandoned
  ASSERT_NE(open, nullptr);
  {
    auto guard = InstanceGuard::Acquire(name);
    EXPECT_NE(guard, nullptr);
    EXPECT_TRUE(HeldElsewhere("Global\\" + name));
  }
  CloseHandle(open);
}
#endif


#ifndef _WIN32
// Linux, runs of root: the administrators' lock beside the abstract name.

std::string OwnCommand() {
  std::string comm = test::ReadFile("/proc/self/comm");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// A folder under /tmp that the user nobody can enter, with a copy of the
// other process's program and a folder nobody may write its marker into.
class NobodyPlace {
 public:
  NobodyPlace() {
    char pattern[] = "/tmp/qj417-guard-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    path_ = pattern;
    chmod(path_.c_str(), 0755);
    std::filesystem::copy_file(QJ_GUARD_HOLDER, holder());
    chmod(holder().c_str(), 0755);
    std::filesystem::create_directory(path_ + "/out");
    const passwd* nobody = getpwnam("nobody");
    if (nobody != nullptr && chown((path_ + "/out").c_str(), nobody->pw_uid, nobody->pw_gid) == 0) {
      uid_ = nobody->pw_uid;
      gid_ = nobody->pw_gid;
    }
  }
  ~NobodyPlace() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  bool usable() const { return uid_ != 0 && access("/usr/bin/setpriv", X_OK) == 0; }
  std::string holder() const { return path_ + "/instance_guard_holder"; }
  std::string marker(const char* what) const { return path_ + "/out/" + what; }
  // argv run as nobody, without capabilities.
  std::vector<std::string> AsNobody(std::vector<std::string> argv) const {
    std::vector<std::string> all = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                                    "--regid=" + std::to_string(gid_), "--clear-groups", "--inh-caps=-all"};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
  }

 private:
  std::string path_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

class AdministratorsGuardTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "root's guard: the test runs as root (as CI does)";
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
  }
  std::unique_ptr<InstanceGuard> Take(GuardReport* report = nullptr) {
    return InstanceGuard::AcquireAsAdministrator(name_, folder_, report);
  }
  // The files in the lock folder.
  std::vector<std::string> LockFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  test::TempDir dir_;
  std::string folder_ = dir_ / "run";
  std::string name_ = UniqueName("administrators");
};

TEST_F(AdministratorsGuardTest, ASecondRunOfRootIsRefusedAndToldWhoHoldsTheLock) {
  GuardReport first;
  auto held = Take(&first);
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(first.notes.empty()) << first.notes.front();
  // The folder is made root's and closed to writers; the lock file is named
  // after the guard and the network namespace, open to root alone, and
  // holds the holder's number.
  struct stat folder {};
  ASSERT_EQ(lstat(folder_.c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 022, 0u);
  const std::vector<std::string> files = LockFiles();
  ASSERT_EQ(files.size(), 1u);
  struct stat net {};
  ASSERT_EQ(stat("/proc/self/ns/net", &net), 0);
  EXPECT_THAT(files[0], testing::EndsWith(".net" + std::to_string(net.st_ino) + ".lock"));
  EXPECT_THAT(files[0], testing::StartsWith("qj417-test%20administrators%20"));
  struct stat lock {};
  ASSERT_EQ(lstat((folder_ + "/" + files[0]).c_str(), &lock), 0);
  EXPECT_EQ(lock.st_mode & 0777, 0600u);
  EXPECT_EQ(test::ReadFile(folder_ + "/" + files[0]), std::to_string(getpid()) + "\n");

  GuardReport second;
  EXPECT_EQ(Take(&second), nullptr);
  EXPECT_EQ(second.holder, "process " + std::to_string(getpid()) + " (" + OwnCommand() + ") of user root");

  // Given back: the lock file goes with it, and the next run takes it.
  held.reset();
  EXPECT_TRUE(LockFiles().empty());
  EXPECT_NE(Take(), nullptr);
}

TEST_F(AdministratorsGuardTest, AKilledHolderLeavesNothingThatBlocks) {
  const std::string marker = dir_ / "marker";
  auto holder = test::ChildProcess::Start(test::ProcessOptions{{QJ_GUARD_HOLDER, name_, marker, folder_}});
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(AwaitMarker(marker), "held");
  GuardReport report;
  EXPECT_EQ(Take(&report), nullptr);
  EXPECT_EQ(report.holder, "process " + std::to_string(holder->Id()) + " (instance_guard_) of user root");

  holder->Kill();
  ASSERT_TRUE(holder->Wait(std::chrono::seconds(30)).has_value());
  EXPECT_EQ(LockFiles().size(), 1u) << "a killed run leaves its lock file";
  EXPECT_NE(Take(), nullptr) << "and the kernel has let go of its lock";
}

// A folder of the lock files that others could write into is not used: the
// run takes the name alone, and says why.
struct FolderCase {
  const char* name;
  std::function<void(const std::string& folder, const std::string& dir)> make;
  friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
};

class AdministratorsFolderTest : public AdministratorsGuardTest, public testing::WithParamInterface<FolderCase> {};

TEST_P(AdministratorsFolderTest, AFolderOthersCouldWriteIsNotUsed) {
  GetParam().make(folder_, dir_.path().string());
  GuardReport report;
  auto held = Take(&report);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_THAT(report.notes[0], testing::HasSubstr("the administrators' lock cannot be used"));
  // Nothing was put into the folder, nor where its link leads.
  EXPECT_EQ(test::ReadFile(dir_ / "elsewhere/kept"), "x");
  for (const std::string& file : LockFiles()) EXPECT_EQ(file, "kept");
  std::error_code ec;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "elsewhere", ec),
                          std::filesystem::directory_iterator()),
            1);
  // ...and the name alone keeps a second run out.
  EXPECT_EQ(Take(), nullptr);
}

void MakeElsewhere(const std::string& dir) {
  std::filesystem::create_directory(dir + "/elsewhere");
  test::WriteFile(dir + "/elsewhere/kept", "x");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, AdministratorsFolderTest,
    testing::Values(FolderCase{"ALinkToAFolder",
                               [](const std::string& folder, const std::string& dir) {
                                 MakeElsewhere(dir);
                                 std::filesystem::create_directory_symlink(dir + "/elsewhere", folder);
                               }},
                    FolderCase{"GroupWritable",
                               [](const std::string& folder, const std::string& dir) {
                                 MakeElsewhere(dir);
                                 std::filesystem::create_directory(folder);
                                 chmod(folder.c_str(), 0775);
                               }},
                    FolderCase{"WritableByAll",
                               [](const std::string& folder, const std::string& dir) {
                                 MakeElsewhere(dir);
                                 std::filesystem::create_directory(folder);
                                 chmod(folder.c_str(), 01777);
                               }},
                    FolderCase{"OwnedByNobody",
                               [](const std::string& folder, const std::string& dir) {
                                 MakeElsewhere(dir);
                                 std::filesystem::create_directory(folder);
                                 const passwd* nobody = getpwnam("nobody");
                                 ASSERT_NE(nobody, nullptr);
                                 ASSERT_EQ(chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
                               }},
                    FolderCase{"ARegularFile",
                               [](const std::string& folder, const std::string& dir) {
                                 MakeElsewhere(dir);
                                 test::WriteFile(folder, "");
                               }}),
    test::NameMember());

// Whatever stands in the lock file's place in root's folder is not followed
// nor written: it is removed and a lock file of root's made anew.
struct LockFileCase {
  const char* name;
  std::function<void(const std::string& lockFile, const std::string& victim)> make;
  friend void PrintTo(const LockFileCase& c, std::ostream* os) { *os << c.name; }
};

class AdministratorsLockFileTest : public AdministratorsGuardTest,
                                   public testing::WithParamInterface<LockFileCase> {};

TEST_P(AdministratorsLockFileTest, WhatStandsInTheLockFilesPlaceIsReplaced) {
  // The name the lock file gets, from a first run.
  auto first = Take();
  ASSERT_EQ(LockFiles().size(), 1u);
  const std::string lockFile = folder_ + "/" + LockFiles()[0];
  first.reset();

  const std::string victim = dir_ / "victim";
  test::WriteFile(victim, "root's own data\n");
  chmod(victim.c_str(), 0600);
  GetParam().make(lockFile, victim);

  GuardReport report;
  auto taken = Take(&report);
  ASSERT_NE(taken, nullptr);
  EXPECT_TRUE(report.notes.empty()) << report.notes.front();
  EXPECT_EQ(test::ReadFile(victim), "root's own data\n");
  struct stat lock {};
  ASSERT_EQ(lstat(lockFile.c_str(), &lock), 0);
  EXPECT_TRUE(S_ISREG(lock.st_mode));
  EXPECT_EQ(lock.st_nlink, 1u);
  EXPECT_EQ(lock.st_mode & 0777, 0600u);
  EXPECT_EQ(test::ReadFile(lockFile), std::to_string(getpid()) + "\n");
  EXPECT_EQ(Take(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    LockFiles, AdministratorsLockFileTest,
    testing::Values(
        LockFileCase{"ALinkToAFileOfRoots",
                     [](const std::string& lock, const std::string& victim) {
                       std::filesystem::create_symlink(victim, lock);
                     }},
        LockFileCase{"ASecondNameOfAFileOfRoots",
                     [](const std::string& lock, const std::string& victim) {
                       std::filesystem::create_hard_link(victim, lock);
                     }},
        // Others could open it and take its lock first.
        LockFileCase{"AFileOthersCanOpen",
                     [](const std::string& lock, const std::string&) {
                       test::WriteFile(lock, "");
                       chmod(lock.c_str(), 0644);
                     }},
        LockFileCase{"AFileOfNobody",
                     [](const std::string& lock, const std::string&) {
                       test::WriteFile(lock, "");
                       chmod(lock.c_str(), 0600);
                       const passwd* nobody = getpwnam("nobody");
                       ASSERT_NE(nobody, nullptr);
                       ASSERT_EQ(chown(lock.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
                     }},
        LockFileCase{"AFifo", [](const std::string& lock, const std::string&) { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }}),
    test::NameMember());

// Another user binds the guard's name first. A program that is not this one
// (a squatter) does not keep root's run out; root's run says who it is. A
// copy of this program run by that user does keep it out, and is named.
class GuardNameTakenByNobodyTest : public AdministratorsGuardTest {
 protected:
  void SetUp() override {
    AdministratorsGuardTest::SetUp();
    if (IsSkipped()) return;
    if (!place_.usable()) GTEST_SKIP() << "no user nobody or no setpriv";
  }
  NobodyPlace place_;
};

TEST_F(GuardNameTakenByNobodyTest, ASquatterThatDoesNotListenDoesNotKeepRootOut) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3";
  const std::string marker = place_.marker("squatter");
  auto squatter = test::ChildProcess::Start(test::ProcessOptions{place_.AsNobody(
      {"/usr/bin/python3", "-c",
       "import socket, sys, time\n"
       "s = socket.socket(socket.AF_UNIX)\n"
       "s.bind('\\0' + sys.argv[1])\n"
       "open(sys.argv[2], 'w').write('bound')\n"
       "time.sleep(600)\n",
       name_, marker})});
  ASSERT_NE(squatter, nullptr);
  ASSERT_EQ(AwaitMarker(marker), "bound");

  GuardReport report;
  auto held = Take(&report);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0], "the guard's name \"" + name_ + "\" is held by process " +
                                 std::to_string(squatter->Id()) +
                                 " (python3) of user nobody, which is not this program: the run goes on under "
                                 "the administrators' lock");
  // The lock keeps a second run of root out all the same.
  EXPECT_EQ(Take(), nullptr);
}

TEST_F(GuardNameTakenByNobodyTest, ACopyOfTheToolOfAnotherUserKeepsRootOutAndIsNamed) {
  const std::string nobodys = place_.marker("nobody");
  auto copy = test::ChildProcess::Start(test::ProcessOptions{place_.AsNobody({place_.holder(), name_, nobodys})});
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(AwaitMarker(nobodys), "held");

  // Root's run of the same program, from another copy of it.
  const std::string roots = dir_ / "root";
  auto root = test::ChildProcess::Start(test::ProcessOptions{{QJ_GUARD_HOLDER, name_, roots, folder_}});
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(AwaitMarker(roots),
            "busy process " + std::to_string(copy->Id()) + " (instance_guard_) of user nobody");
  root->Kill();
  root->Wait(std::chrono::seconds(30));
  EXPECT_TRUE(LockFiles().empty()) << "the refused run gave its lock back";

  // The other way round: the ordinary user's copy started while root's run
  // holds the guard is refused and told who holds it.
  copy->Kill();
  copy->Wait(std::chrono::seconds(30));
  auto held = Take();
  ASSERT_NE(held, nullptr);
  const std::string later = place_.marker("later");
  auto refused = test::ChildProcess::Start(test::ProcessOptions{place_.AsNobody({place_.holder(), name_, later})});
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(AwaitMarker(later), "busy process " + std::to_string(getpid()) + " (" + OwnCommand() + ") of user root");
}
#endif

}  // namespace
}  // namespace qj
