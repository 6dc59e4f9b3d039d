#pragma once

// The log as the tests compare it, line by line.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qj::test {

// The lines of the log at path without their CR LF, the time stamps masked
// as "<stamp>" so that runs compare line by line. Every line must end in
// CR LF: one that does not fails the test and is marked "<no CR LF>".
inline std::vector<std::string> ReadLogLines(const std::string& path) {
  static const std::regex stamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}  )");
  const std::string text = ReadFile(path);
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    if (end != std::string::npos && !line.empty() && line.back() == '\r') {
      line.pop_back();
    } else {
      ADD_FAILURE() << "a log line without CR LF: " << line;
      line = "<no CR LF>" + line;
    }
    lines.push_back(std::regex_replace(line, stamp, "<stamp>"));
  }
  return lines;
}

}  // namespace qj::test
