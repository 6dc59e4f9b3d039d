#pragma once

// The built dlqj417, copied into a temporary directory with its settings
// file, run as a process under qj417-emu against emulated printers on an
// emulated USB bus: the real libusb backend, the real clock, the real guard.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/end_state.h"
#include "tests/support/expected_log.h"
#include "tests/support/log_reading.h"
#include "tests/support/temp_dir.h"

#ifndef QJ_EMU_PATH
#error "QJ_EMU_PATH (the qj417-emu executable) must be defined by the build"
#endif
#ifndef QJ_DLQJ417_PATH
#error "QJ_DLQJ417_PATH (the dlqj417 executable) must be defined by the build"
#endif

namespace qj::test {

// What a new emulated printer holds.
inline const AreaTexts kFresh = NewPrinterAreas();

// The serials as discovery listed them, in the library's order, which
// numbers the printers.
inline std::vector<std::string> ListedSerials(const std::vector<std::string>& lines) {
  std::vector<std::string> serials;
  for (const std::string& line : lines) {
    const std::size_t at = line.find(" iSerial : QJ417-");
    if (at != std::string::npos && line.find("Printer") != std::string::npos) {
      serials.push_back(line.substr(line.rfind(' ') + 1));
    }
  }
  return serials;
}

class EndToEndFixture : public testing::Test {
 protected:
  AreaTexts AreasIn(const std::string& printer) const { return test::AreasIn(state_, printer); }
  void ExpectUpdated(const std::string& printer) const { test::ExpectUpdated(state_, printer); }

  // The longest a single run of the tool may take here: a full update of
  // three printers with the short waits takes about 110 s.
  static constexpr int kRunLimitSeconds = 200;

  void SetUp() override {
    std::filesystem::copy_file(QJ_DLQJ417_PATH, program_);
    WriteSettings("LoaderTimer=1\nResetTimer=0\n");
  }

  void TearDown() override {
    if (!HasFailure()) return;
    std::printf("--- qj417-emu output\n%s--- log\n%s---\n", ReadFile(dir_ / "emu.out").c_str(),
                ReadFile(logPath_).c_str());
  }

  void WriteSettings(const std::string& mainKeys) {
    WriteFile(dir_ / "DLQJ417.ini", "[Main]\nLogFilePath=" + logPath_ + "\n" + mainKeys);
  }

  // Runs qj417-emu with the options and, under it, the command (the copied
  // dlqj417 when empty); returns the harness's exit code, which is the
  // command's. The end state is then in state_.
  int RunUnderEmulator(const std::vector<std::string>& options, std::vector<std::string> command = {}) {
    return FinishUnderEmulator(StartUnderEmulator(options, std::move(command)));
  }
  // The same in two steps, for a case that acts while the command runs:
  // qj417-emu's process id (the command's parent), or -1.
  pid_t StartUnderEmulator(const std::vector<std::string>& options, std::vector<std::string> command = {}) {
    if (command.empty()) command.push_back(program_);
    std::vector<std::string> argv = {QJ_EMU_PATH};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--report=" + reportPath_);
    argv.push_back("--timeout=" + std::to_string(kRunLimitSeconds));
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    std::filesystem::remove(reportPath_);
    return StartSpawn(argv);
  }
  int FinishUnderEmulator(pid_t emulator) {
    const int code = WaitSpawned(emulator);
    state_ = EndState(ReadFile(reportPath_));
    return code;
  }

  // The log's lines, time stamps masked (ReadLogLines).
  std::vector<std::string> LogLines() const { return ReadLogLines(logPath_); }
  static std::vector<std::string> LogLines(const std::string& logPath) { return ReadLogLines(logPath); }
  // The log's lines with their real stamps.
  std::vector<std::string> StampedLogLines() const {
    std::vector<std::string> lines;
    const std::string text = ReadFile(logPath_);
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t end = text.find("\r\n", pos);
      if (end == std::string::npos) break;
      lines.push_back(text.substr(pos, end - pos));
      pos = end + 2;
    }
    return lines;
  }
  // What qj417-emu and the command wrote to standard output and error.
  std::string Output() const { return ReadFile(dir_ / "emu.out"); }

  TempDir dir_;
  std::string program_ = dir_ / "dlqj417";
  std::string logPath_ = dir_ / "DLQJ417.log";
  std::string reportPath_ = dir_ / "end-state.txt";
  EndState state_{""};

  // Runs argv in the temporary directory, its output into emu.out; the exit
  // code, or -1 when it could not be run or ended otherwise.
  int Spawn(const std::vector<std::string>& argv) { return WaitSpawned(StartSpawn(argv)); }
  pid_t StartSpawn(const std::vector<std::string>& argv) {
    const std::string outPath = dir_ / "emu.out";
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (out < 0 || chdir(dir_.path().c_str()) != 0) _exit(126);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    return pid;
  }
  static int WaitSpawned(pid_t pid) {
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

}  // namespace qj::test
