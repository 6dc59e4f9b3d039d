/*
 * Runs a program to its end or its time limit; killing and reaping come before the output is read.
 */
#include "tests/support/process.h"

namespace qj::test {

ProcessResult RunProcess(const ProcessOptions& options, std::chrono::milliseconds timeout) {
  ProcessResult result;
  auto child = ChildProcess::Start(options);
  if (!child) return result;
  result.exitCode = child->Wait(timeout);
  if (!result.exitCode) {
    child->Kill();
    child->Wait(std::chrono::seconds(10));
  }
  result.output = child->Output();
  return result;
}

}  // namespace qj::test
