/*
 * Runs the program against one emulated printer, expects exit code 0, and prints the log and
 * elapsed virtual time for a reader.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/scenario_fixture.h"

namespace qj {
namespace {

using Smoke = test::ScenarioFixture;

TEST_F(Smoke, OnePrinterIsUpdated) {
  qjemu::PrinterModel& printer = bus_.AddPrinter();
  EXPECT_EQ(RunProgram(), 0);
  for (const auto& l : LogLines()) std::printf("%s\n", l.c_str());
  std::printf("elapsed %llu\n", static_cast<unsigned long long>(clock_.Elapsed()));
  (void)printer;
}

}  // namespace
}  // namespace qj
