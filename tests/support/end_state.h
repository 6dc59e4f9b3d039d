#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/expected_log.h"

namespace qj::test {

// The end state that the emulator reports (qj417-emu, or the emulated
// QJUsbPuIf.dll of the Windows build): "key=value" lines.
class EndState {
 public:
  explicit EndState(const std::string& text) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      const std::size_t eq = line.find('=');
      if (eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  // The value of a key, or "<missing>".
  std::string operator[](const std::string& key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? "<missing>" : it->second;
  }
  // The values of prefix.1, prefix.2, ... in order.
  std::vector<std::string> Numbered(const std::string& prefix) const {
    std::vector<std::string> values;
    for (int i = 1;; ++i) {
      const auto it = values_.find(prefix + "." + std::to_string(i));
      if (it == values_.end()) return values;
      values.push_back(it->second);
    }
  }
  bool empty() const { return values_.empty(); }

 private:
  std::map<std::string, std::string> values_;
};

// The versions and checksums that the report gives for a printer's three
// areas ("printer1").
inline AreaTexts AreasIn(const EndState& state, const std::string& printer) {
  static const char* const kAreaLabels[3] = {"DATA1(M)", "DATA2(T)", "DATA3(F)"};
  AreaTexts areas;
  for (int i = 0; i < 3; ++i) {
    areas.versions[i] = state[printer + "." + kAreaLabels[i] + ".version"];
    areas.checksums[i] = state[printer + "." + kAreaLabels[i] + ".checksum"];
  }
  return areas;
}

// A printer that took the whole update: back in normal mode with the carried
// data, every image accepted, nothing out of protocol.
inline void ExpectUpdated(const EndState& state, const std::string& printer) {
  SCOPED_TRACE(printer);
  EXPECT_EQ(state[printer + ".mode"], "normal");
  EXPECT_EQ(AreasIn(state, printer), Carried());
  EXPECT_EQ(state[printer + ".images"], "DATA1(M):accepted DATA2(T):accepted DATA3(F):accepted");
  EXPECT_EQ(state[printer + ".violations"], "0");
  EXPECT_EQ(state[printer + ".stray-bytes"], "0");
}

}  // namespace qj::test
