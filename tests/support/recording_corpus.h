#pragma once

// The USB recordings of tests/recordings, which the scenario tests replay
// in process and the end-to-end tests through qj417-emu.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef QJ_RECORDINGS_DIR
#error "QJ_RECORDINGS_DIR (the folder of the recordings) must be defined by the build"
#endif

namespace qj::test {

inline std::string RecordingPath(const std::string& name) {
  return std::string(QJ_RECORDINGS_DIR) + "/" + name + ".jsonl";
}

// The names of the recordings (their files without ".jsonl"), sorted.
inline std::vector<std::string> RecordingNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(QJ_RECORDINGS_DIR)) {
    if (entry.path().extension() == ".jsonl") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The exit code the recording's run ended with (exit-codes.txt), if given.
inline std::optional<int> RecordedExitCode(const std::string& name) {
  std::ifstream in(std::string(QJ_RECORDINGS_DIR) + "/exit-codes.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string file;
    int code = 0;
    if (line.empty() || line[0] == '#' || !(fields >> file >> code)) continue;
    if (file == name) return code;
  }
  return std::nullopt;
}

// A test name made of a recording's name.
inline std::string RecordingCaseName(std::string name) {
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

}  // namespace qj::test
