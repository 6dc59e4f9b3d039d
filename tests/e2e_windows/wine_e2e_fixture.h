#pragma once

// The built dlqj417.exe as a process under Wine, with the emulated
// QJUsbPuIf.dll beside it serving the printers of a scenario file: the real
// Windows services, the real clock, the real named mutex. The program and
// its DLQJ417.ini stand in a directory of their own; the program runs with
// another directory as its current directory, whose DLQJ417.ini (pointing
// the log elsewhere) must not be read.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/end_state.h"
#include "tests/support/log_reading.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#ifndef QJ_DLQJ417_PATH
#error "QJ_DLQJ417_PATH (dlqj417.exe) must be defined by the build"
#endif
#ifndef QJ_EMULATED_MAKER_DLL
#error "QJ_EMULATED_MAKER_DLL (the emulated QJUsbPuIf.dll) must be defined by the build"
#endif

namespace qj::test {

class WineEndToEndFixture : public testing::Test {
 protected:
  // The longest a single run may take here: a full update with the short
  // waits takes about 35 s.
  static constexpr auto kRunLimit = std::chrono::seconds(120);

  void SetUp() override {
    std::filesystem::create_directories(programDir_);
    std::filesystem::create_directories(currentDir_);
    std::filesystem::copy_file(QJ_DLQJ417_PATH, program_);
    std::filesystem::copy_file(QJ_EMULATED_MAKER_DLL, programDir_ + "/QJUsbPuIf.dll");
    WriteSettings("LoaderTimer=1\r\nResetTimer=0\r\n");
    WriteFile(currentDir_ + "/DLQJ417.ini", "[Main]\r\nLogFilePath=" + decoyLog_ + "\r\nLoaderTimer=60\r\n");
  }

  void TearDown() override {
    EXPECT_FALSE(std::filesystem::exists(decoyLog_)) << "the settings in the current directory were read";
    if (!HasFailure()) return;
    std::printf("--- program output\n%s--- log\n%s--- report\n%s---\n", output_.c_str(), ReadFile(logPath_).c_str(),
                ReadFile(reportPath_).c_str());
  }

  // DLQJ417.ini beside the program: the log in the temporary directory, then
  // the given keys of section Main.
  void WriteSettings(const std::string& mainKeys) {
    WriteFile(programDir_ + "/DLQJ417.ini", "[Main]\r\nLogFilePath=" + logPath_ + "\r\n" + mainKeys);
  }

  // The scenario of the emulated library: the [Run] section with the report,
  // then the given devices.
  void WriteScenario(const std::string& devices) {
    WriteFile(scenario_, "[Run]\nreport = " + reportPath_ + "\n" + devices);
  }

  // Starts the program with the arguments and the environment's additions.
  ProcessOptions Program(std::vector<std::string> arguments = {},
                         std::vector<std::pair<std::string, std::string>> environment = {}) const {
    ProcessOptions options{{program_}};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment = {{"LC_ALL", "C"}, {"QJ417_EMU_SCENARIO", scenario_}};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    options.workingDirectory = currentDir_;
    options.captureOutput = true;
    return options;
  }

  // Runs the program to its end; its exit code (-1 when it had to be
  // stopped at the time limit). The report is then in state_, the program's
  // output in output_.
  int Run(const ProcessOptions& options, std::chrono::seconds limit = kRunLimit) {
    std::filesystem::remove(reportPath_);
    const ProcessResult result = RunProcess(options, limit);
    output_ = result.output;
    state_ = EndState(ReadFile(reportPath_));
    return result.exitCode.value_or(-1);
  }
  int Run(std::vector<std::string> arguments = {}) { return Run(Program(std::move(arguments))); }

  // The log's lines, time stamps masked (ReadLogLines).
  std::vector<std::string> LogLines() const { return ReadLogLines(logPath_); }

  TempDir dir_;
  std::string programDir_ = dir_ / "program";
  std::string currentDir_ = dir_ / "current";
  std::string program_ = programDir_ + "/dlqj417.exe";
  std::string logPath_ = dir_ / "DLQJ417.log";
  std::string decoyLog_ = dir_ / "decoy.log";
  std::string scenario_ = dir_ / "scenario.ini";
  std::string reportPath_ = dir_ / "report.txt";
  EndState state_{""};
  std::string output_;
};

}  // namespace qj::test
