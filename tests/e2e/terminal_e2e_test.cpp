// What a person sees on a terminal while the built dlqj417 updates an
// emulated printer: the tool runs under qj417-emu inside tmux, on a real
// pseudo-terminal, and the test reads tmux's screen at the loader-mode
// wait, in the middle of DATA2(T) and at the end. The printer's serial holds
// control sequences that would clear the screen and retitle the terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

#ifndef QJ_TMUX_PATH
#error "QJ_TMUX_PATH (the tmux executable) must be defined by the build"
#endif

namespace qj::test {
namespace {

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

// The serial as qj417-emu takes it, and as the terminal must show it.
constexpr const char* kSerialSetting = "QJ\\x1B]2;owned\\x07\\x1B[2J";
constexpr const char* kSerialShown = "QJ\\x1B]2;owned\\x07\\x1B[2J";

// Runs argv and returns its standard output.
std::string Capture(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

std::string Quoted(const std::string& word) {
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

class TerminalEndToEndTest : public EndToEndFixture {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      std::printf("--- last screen\n%s--- with the lines above it\n%s---\n", screen_.c_str(),
                  Tmux({"capture-pane", "-p", "-S", "-50"}).c_str());
    }
    Tmux({"kill-server"});
    EndToEndFixture::TearDown();
  }

  std::string Tmux(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {QJ_TMUX_PATH, "-S", socket_, "-f", "/dev/null"});
    return Capture(arguments);
  }

  // A line written before the command: a screen that was cleared loses it.
  static constexpr const char* kMarker = "before-the-run";

  // Starts the command in a detached tmux session of 120 x 30, between the
  // marker line and a line with its exit status; the shell then stays until
  // the server is ended.
  void StartInTmux(const std::vector<std::string>& command) {
    std::string shell;
    for (const std::string& word : command) shell += (shell.empty() ? "" : " ") + Quoted(word);
    Tmux({"new-session", "-d", "-x", "120", "-y", "30",
          "echo " + std::string(kMarker) + "; " + shell + "; echo \"exit status $?\"; sleep 600"});
  }

  // Reads the screen until it satisfies seen, for at most seconds; returns
  // whether it did. The last screen stays in screen_.
  bool WaitForScreen(const std::function<bool(const std::string&)>& seen, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      screen_ = Tmux({"capture-pane", "-p"});
      if (seen(screen_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // The screen's lines that begin with the printer's number.
  std::vector<std::string> PrinterLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(screen_)) {
      if (line.rfind("#1 ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  std::string socket_ = dir_ / "tmux.sock";
  std::string screen_;
};

TEST_F(TerminalEndToEndTest, OnePrinterIsDrawnLiveAndLeavesItsOutcome) {
  WriteSettings("LoaderTimer=3\nResetTimer=1\n");
  StartInTmux({QJ_EMU_PATH, "--printer", std::string("--serial=") + kSerialSetting, "--report=" + reportPath_,
               "--timeout=" + std::to_string(kRunLimitSeconds), "--", program_});
  const std::string head = std::string("#1 ") + kSerialShown + "  ";
  const auto escapedRegex = [](std::string text) {
    return std::regex_replace(text, std::regex(R"([\\\[\]().^$|*+?{}])"), R"(\$&)");
  };

  // The loader-mode wait: one live line with the dialog's caption, a bar
  // and its percentage.
  ASSERT_TRUE(WaitForScreen([](const std::string& s) { return s.find("Initializing...") != std::string::npos; }, 60));
  ASSERT_EQ(PrinterLines().size(), 1u) << "one line, updated in place";
  EXPECT_THAT(PrinterLines()[0],
              ContainsRegex("^" + escapedRegex(head) +
                            "loader mode +[0-9]+% \\[[#-]{10}\\]  [0-9]+:[0-9]{2} left  Do not power off  "
                            "Initializing\\.\\.\\.$"));

  // In the middle of DATA2(T): the transfer's status text and a percentage
  // that has moved on.
  ASSERT_TRUE(WaitForScreen(
      [](const std::string& s) {
        return s.find("Loading DATA2(T)") != std::string::npos && s.find(" 0% [") == std::string::npos;
      },
      60));
  ASSERT_EQ(PrinterLines().size(), 1u);
  EXPECT_THAT(PrinterLines()[0], ContainsRegex("^" + escapedRegex(head) +
                                                "sending images +[1-9][0-9]?% \\[[#-]{10}\\]  [0-9]+:[0-9]{2} left  "
                                                "Do not power off  Upgrade: Loading DATA2"));

  // The end: the outcome stays, the live line is gone, the last line says
  // what the exit code means.
  ASSERT_TRUE(WaitForScreen([](const std::string& s) { return s.find("exit status") != std::string::npos; }, 120));
  const std::vector<std::string> lines = Lines(screen_);
  EXPECT_THAT(PrinterLines(), testing::ElementsAre(head + "updated"));
  EXPECT_THAT(lines, testing::Contains(
                         "dlqj417: exit 0: every selected printer was updated or already held the carried data"));
  EXPECT_EQ(lines.back(), "exit status 0");

  // The serial's sequences were shown, not obeyed: the screen was not
  // cleared and the pane's title is not the printer's.
  EXPECT_EQ(lines.front(), kMarker);
  EXPECT_THAT(Tmux({"display-message", "-p", "#{pane_title}"}), Not(HasSubstr("owned")));
  state_ = EndState(ReadFile(reportPath_));
  EXPECT_EQ(state_["printer1.images"], "DATA1(M):accepted DATA2(T):accepted DATA3(F):accepted");
}

}  // namespace
}  // namespace qj::test
