#pragma once

// The waits a run is expected to sleep, with the values the tool mandates,
// written out here rather than taken from the product's constants.

#include <cstdint>
#include <initializer_list>
#include <numeric>
#include <string>
#include <vector>

namespace qj::test {

// Everything one printer's successful update sleeps in a run with the
// default settings, from discovery to the reset wait:
inline constexpr std::uint64_t kOnePrinterRunWaitsMs =
    50                              // the discovery's status reply
    + 50                            // the wake-up's status reply
    + 10000                         // the loader-mode settle wait
    + 100                           // closing and reopening the port
    + 1000 + 500                    // the before-check: the report's wait, the pause at 100
    + 3 * (100 + 10000 + 100)       // each image: its two commands' pauses and the ten seconds between them
    + 1000                          // the after-check's report wait
    + 10000;                        // the reset wait
static_assert(kOnePrinterRunWaitsMs == 53300);

// n sleeps of ms each.
inline std::vector<std::uint32_t> Repeated(std::uint32_t ms, std::size_t n) {
  return std::vector<std::uint32_t>(n, ms);
}

inline std::vector<std::uint32_t> Joined(std::initializer_list<std::vector<std::uint32_t>> parts) {
  std::vector<std::uint32_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The sleeps of a status poll of n requests: 50 ms before each reply is
// read, 500 ms between a busy reply and the next request.
inline std::vector<std::uint32_t> PollSleeps(std::size_t requests) {
  std::vector<std::uint32_t> sleeps;
  for (std::size_t i = 0; i < requests; ++i) {
    if (i > 0) sleeps.push_back(500);
    sleeps.push_back(50);
  }
  return sleeps;
}

// The waits a run sleeps, in order, with the values the tool mandates.
class ExpectedWaits {
 public:
  ExpectedWaits& Wait(std::uint32_t ms, int times = 1) {
    for (int i = 0; i < times; ++i) sleeps.push_back(ms);
    return *this;
  }
  // A status conversation with a printer that is not busy: the pause between
  // the request and its reply.
  ExpectedWaits& StatusReply() { return Wait(50); }
  // The loader-mode settle wait in 50 ms steps.
  ExpectedWaits& LoaderSettle(std::uint32_t seconds = 10) { return Wait(50, static_cast<int>(seconds * 20)); }
  ExpectedWaits& ReopenPause() { return Wait(100); }
  // The version request's wait in 100 ms steps.
  ExpectedWaits& ReportWait() { return Wait(100, 10); }
  ExpectedWaits& BeforeCheck() { return ReportWait().Wait(500); }
  // Each image: the pause after its prepare command, the ten seconds to its
  // start command, the pause after that.
  ExpectedWaits& Images(int count = 3) {
    for (int i = 0; i < count; ++i) Wait(100).Wait(100, 100).Wait(100);
    return *this;
  }
  ExpectedWaits& ResetWait(std::uint32_t seconds = 10) { return seconds > 0 ? Wait(seconds * 1000) : *this; }
  // One printer's successful update, from its wake-up to its reset.
  ExpectedWaits& Update() {
    return StatusReply().LoaderSettle().ReopenPause().BeforeCheck().Images().ReportWait();
  }

  std::uint64_t Total() const { return std::accumulate(sleeps.begin(), sleeps.end(), std::uint64_t{0}); }

  std::vector<std::uint32_t> sleeps;
};

// Waits written as runs of equal values ("50 50x200 100"), so that a
// mismatch in a list of hundreds of sleeps reads at a glance.
inline std::string Runs(const std::vector<std::uint32_t>& sleeps) {
  std::string text;
  for (std::size_t i = 0; i < sleeps.size();) {
    std::size_t j = i;
    while (j < sleeps.size() && sleeps[j] == sleeps[i]) ++j;
    if (!text.empty()) text += ' ';
    text += std::to_string(sleeps[i]);
    if (j - i > 1) text += "x" + std::to_string(j - i);
    i = j;
  }
  return text;
}

}  // namespace qj::test
