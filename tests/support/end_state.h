#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace qj::test
