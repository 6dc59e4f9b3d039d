#include "platform/console.h"
#include "tests/support/string_console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qj {
namespace {

// A line for the operator goes to standard error, or, while a display holds
// the terminal, to the display; once the display lets go, to standard error
// again.
TEST(ConsoleErrLine, GoesWhereItIsRouted) {
  StringConsole console;
  std::vector<std::string> routed;

  console.ErrLine("first");
  console.RouteErrLines([&](const std::string& line) { routed.push_back(line); });
  console.ErrLine("second");
  console.RouteErrLines(nullptr);
  console.ErrLine("third");

  EXPECT_EQ(console.err, "first\nthird\n");
  EXPECT_EQ(routed, std::vector<std::string>{"second"});
}

}  // namespace
}  // namespace qj
