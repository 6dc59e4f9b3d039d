// The single-instance guard of the built dlqj417 through the real stack, as
// root (as CI runs): another user who binds the guard's name first keeps
// neither root's update nor its --list out, and a refused copy says which
// process holds the guard. Each case runs in the network namespace of its
// qj417-emu, so the cases may run side by side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/expected_log.h"

namespace qj::test {
namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;

class InstanceGuardEndToEndTest : public EndToEndFixture {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "root's guard: the test runs as root (as CI does)";
    EndToEndFixture::SetUp();
  }
};

TEST_F(InstanceGuardEndToEndTest, TheGuardsNameTakenByNobodyKeepsNeitherTheUpdateNorTheListOut) {
  if (access("/usr/bin/python3", X_OK) != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs python3 and setpriv";
  }
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string script = dir_ / "squatted.sh";
  WriteFile(script,
            "setpriv --reuid=" + std::to_string(nobody->pw_uid) + " --regid=" + std::to_string(nobody->pw_gid) +
                " --clear-groups --inh-caps=-all /usr/bin/python3 -c "
                "'import socket, time; s = socket.socket(socket.AF_UNIX); "
                "s.bind(\"\\0ORVAN QJ417 Update Tool\"); time.sleep(600)' &\n"
                "squatter=$!\n"
                "echo $squatter > \"$2\"\n"
                "i=0\n"
                "while ! grep -q '@ORVAN QJ417 Update Tool$' /proc/net/unix && [ $i -lt 600 ]; do\n"
                "  sleep 0.05; i=$((i + 1))\n"
                "done\n"
                "\"$1\" --list; echo $? > \"$3\"\n"
                "\"$1\"; code=$?\n"
                "kill $squatter\n"
                "exit $code\n");
  const std::string squatterPid = dir_ / "squatter.pid";
  const std::string listCode = dir_ / "list.code";

  EXPECT_EQ(RunUnderEmulator({"--printer"}, {"/bin/sh", script, program_, squatterPid, listCode}), 0);

  EXPECT_EQ(ReadFile(listCode), "0\n");
  EXPECT_THAT(LogLines(), ElementsAreArray(OneSuccessfulRunLog(kFresh).lines));
  ExpectUpdated("printer1");
  std::string pid = ReadFile(squatterPid);
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  const std::string note = "dlqj417: the guard's name \"ORVAN QJ417 Update Tool\" is held by process " + pid +
                           " (python3) of user " + nobody->pw_name +
                           ", which is not this program: the run goes on under the administrators' lock\n";
  const std::string output = Output();
  EXPECT_THAT(output, HasSubstr("QJ417-0001")) << "the list shows the printer";
  // Once for the list, once for the update.
  const std::size_t first = output.find(note);
  ASSERT_NE(first, std::string::npos) << output;
  EXPECT_NE(output.find(note, first + 1), std::string::npos) << output;
  EXPECT_THAT(output, testing::Not(HasSubstr("another copy")));
}

// A second copy of root started while the first runs ends with 3 and names
// the first.
TEST_F(InstanceGuardEndToEndTest, ARefusedCopySaysWhichProcessHoldsTheGuard) {
  const std::string script = dir_ / "two_copies.sh";
  const std::string firstPid = dir_ / "first.pid";
  WriteFile(script,
            "\"$1\" & first=$!\n"
            "echo $first > \"$3\"\n"
            "i=0\n"
            "while [ ! -s \"$2\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done\n"
            "\"$1\" 2> second.err; echo $? > second.code\n"
            "\"$1\" --list 2> list.err; echo $? > list.code\n"
            "wait $first\n");

  EXPECT_EQ(RunUnderEmulator({"--printer"}, {"/bin/sh", script, program_, logPath_, firstPid}), 0);

  std::string pid = ReadFile(firstPid);
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  EXPECT_EQ(ReadFile(dir_ / "second.code"), "3\n");
  EXPECT_EQ(ReadFile(dir_ / "second.err"), "dlqj417: another copy of the tool is running (process " + pid +
                                               " (dlqj417) of user root); nothing was done\n");
  EXPECT_EQ(ReadFile(dir_ / "list.code"), "3\n");
  EXPECT_EQ(ReadFile(dir_ / "list.err"), "dlqj417: another copy of the tool is running (process " + pid +
                                             " (dlqj417) of user root); list the printers once it has ended\n");
  EXPECT_THAT(LogLines(), ElementsAreArray(OneSuccessfulRunLog(kFresh).lines));
  ExpectUpdated("printer1");
}

}  // namespace
}  // namespace qj::test
