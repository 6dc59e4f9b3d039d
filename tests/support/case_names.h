#pragma once

// Names for the cases of parameterised suites. A case that GoogleTest cannot
// print shows as raw bytes, which differ from build to build; so every case
// type has a PrintTo, and every suite one of these name generators, and a
// failing case names itself the same way in every build.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace qj::test {

// Letters and digits as they stand, every run of other characters one '_':
// all that a test name may hold.
inline std::string CaseIdentifier(std::string_view words) {
  std::string name;
  for (const char c : words) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// The case's own `name` member.
struct NameMember {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

// The case's number, then what its PrintTo says of it: unique even where
// two descriptions come out alike.
struct NumberAndPrint {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return CaseIdentifier(std::to_string(info.index) + " " + testing::PrintToString(info.param));
  }
};

}  // namespace qj::test
