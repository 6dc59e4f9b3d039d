#pragma once

// Validation of the tool's JSON documents against docs/report.schema.json
// with the real validator (tools/validate_report.py over python3-jsonschema),
// where the build found one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace qj::test {

// Whether the documents are validated at all in this build.
inline bool ReportsAreValidated() {
#ifdef QJ_REPORT_VALIDATOR
  return true;
#else
  return false;
#endif
}

// Validates each file; a document that is not valid fails the test with the
// validator's words. A build without the validator marks the test skipped,
// so that the test run's summary shows that the schema went unchecked.
inline void ExpectValidAgainstSchema(const std::vector<std::string>& paths) {
#ifdef QJ_REPORT_VALIDATOR
  ProcessOptions options;
  options.argv = {QJ_PYTHON3, QJ_REPORT_VALIDATOR, QJ_REPORT_SCHEMA};
  options.argv.insert(options.argv.end(), paths.begin(), paths.end());
  options.captureOutput = true;
  const ProcessResult result = RunProcess(options);
  EXPECT_EQ(result.exitCode, 0) << result.output;
#else
  (void)paths;
  GTEST_SKIP() << "no Python with jsonschema: the documents were not validated (tools/install-deps.sh report)";
#endif
}

// The same for files of events, each line one document against
// docs/events.schema.json, and each line whole (ended).
inline void ExpectEventsValidAgainstSchema(const std::vector<std::string>& paths) {
#ifdef QJ_REPORT_VALIDATOR
  ProcessOptions options;
  options.argv = {QJ_PYTHON3, QJ_REPORT_VALIDATOR, "--lines", QJ_EVENTS_SCHEMA};
  options.argv.insert(options.argv.end(), paths.begin(), paths.end());
  options.captureOutput = true;
  const ProcessResult result = RunProcess(options);
  EXPECT_EQ(result.exitCode, 0) << result.output;
#else
  (void)paths;
  GTEST_SKIP() << "no Python with jsonschema: the events were not validated (tools/install-deps.sh report)";
#endif
}

}  // namespace qj::test
