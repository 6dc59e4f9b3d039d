// Lines written per second through the log, each opened, appended and closed
// as the log does in production, on a real file in a temporary directory.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "diag/log_file.h"

namespace {

// Points the log at a file in a fresh directory for one benchmark and removes the directory
// afterwards. Built before the timed loop, so the set-up is not measured.
class LogDirectory {
 public:
  LogDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qj417-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    // The stream is a temporary: it closes at the end of this statement, so the settings are on
    // disk before LoadLogFilePath looks for them.
    std::ofstream(dir_ / "DLQJ417.ini") << "[Main]\nLogFilePath=" << (dir_ / "bench.log").string() << "\n";
    qj::LoadLogFilePath((dir_ / "dlqj417").string());
  }
  ~LogDirectory() { std::filesystem::remove_all(dir_); }

 private:
  std::filesystem::path dir_;
};

void BM_LogInfoLine(benchmark::State& state) {
  LogDirectory dir;
  for (auto _ : state) qj::LogInfo("iSerial : %s start", "QJ417-0000000000000000001");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogInfoLine);

void BM_LogPlainSummaryLine(benchmark::State& state) {
  LogDirectory dir;
  for (auto _ : state) qj::LogPlain("DATA1(M):version[%s]  CheckSum[%s]", "316F83", "2878");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogPlainSummaryLine);

// Measures the formatting alone, with a fixed time and a text that contains a line break; it
// writes no line, so it needs no LogDirectory.
void BM_BuildLogLine(benchmark::State& state) {
  const qj::LocalTime t{2026, 12, 16, 11, 36, 30, 42};
  const std::string text = "Failed!\nPlease turn the printer OFF and then ON, and download again.";
  // DoNotOptimize keeps the unused result from being optimized away.
  for (auto _ : state) benchmark::DoNotOptimize(qj::BuildLogLine(t, qj::LogLevel::kError, text, true));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildLogLine);

}  // namespace
