// A whole program run in one process and in virtual time, against one to
// four emulated printers whose every answer the input decides: see
// docs/whole-run-fuzzer.md for the byte layout, the invariants and the time
// bound. A run that breaks an invariant prints its setup, the decisions
// taken, the log and the broken invariants, then aborts; with QJ_FUZZ_TRACE
// set in the environment every run prints them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/whole_run/whole_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const qj::fuzz::Workspace workspace;
  qj::fuzz::WholeRun run(data, size);
  run.Execute(workspace);
  const std::vector<std::string> problems = qj::fuzz::CheckRun(run.Record());
  if (!problems.empty() || std::getenv("QJ_FUZZ_TRACE") != nullptr) {
    std::fputs(run.Report(problems).c_str(), stderr);
  }
  if (!problems.empty()) std::abort();
  return 0;
}
