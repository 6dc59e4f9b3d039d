#pragma once

// A check of the printer blocks of a log: every printer's lines, from its
// start line to its end line, stand together, and within a block the steps
// come in the order in which one printer's update takes them. Written for
// runs that update printers side by side, whose log must still read like a
// sequential run's, printer after printer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/expected_log.h"
#include "tests/support/message_texts.h"

namespace qj::test {

// The blocks found, by serial, in the order they stand in the log.
struct PrinterBlocks {
  std::vector<std::string> serials;
  std::map<std::string, std::vector<std::string>> lines;  // start and end lines included
};

namespace log_blocks_detail {

// The text of a line after its stamp (real or masked) and its mark.
inline std::string_view MessageOf(std::string_view line) {
  static const std::regex stamped(R"(^(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}  |<stamp>)\[[ITEU]\])");
  std::match_results<std::string_view::const_iterator> m;
  if (std::regex_search(line.begin(), line.end(), m, stamped)) return line.substr(m.length(0));
  return line.substr(std::min<std::size_t>(line.size(), 30));  // a plain line
}

// The real time stamp of a line, as text that sorts like the time; empty for
// a masked stamp or a plain line.
inline std::string StampOf(std::string_view line) {
  static const std::regex stamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3})");
  std::match_results<std::string_view::const_iterator> m;
  if (std::regex_search(line.begin(), line.end(), m, stamp)) return std::string(m[0].first, m[0].second);
  return {};
}

// "iSerial : S start" or "iSerial : S end": the serial, else nothing.
inline std::optional<std::string> SerialOfMarker(std::string_view message, std::string_view suffix) {
  constexpr std::string_view prefix = "iSerial : ";
  if (message.size() < prefix.size() + suffix.size() || message.substr(0, prefix.size()) != prefix ||
      message.substr(message.size() - suffix.size()) != suffix) {
    return std::nullopt;
  }
  return std::string(message.substr(prefix.size(), message.size() - prefix.size() - suffix.size()));
}

// The rank of a step line within one printer's update; 0 for lines that
// may stand anywhere between the start and the end (failures, image lines).
inline int StepRank(std::string_view message) {
  const std::array<std::string_view, 8> steps = {text::kStartDownload, text::kChangeLoaderMode,
                                                 text::kBeforeDataHeading, text::kLoading[0],
                                                 text::kLoading[1], text::kLoading[2],
                                                 text::kAfterDataHeading, ""};
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    if (message == steps[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

}  // namespace log_blocks_detail

// Checks the log's lines (stamps real or masked): every line from the first
// start line to the last end line belongs to the block of one printer,
// blocks do not nest or interleave, a serial has one block, steps within a
// block keep their order and are not repeated, and real stamps do not go
// back within a block. The blocks go to *found.
inline testing::AssertionResult PrinterBlocksAreContiguous(const std::vector<std::string>& lines,
                                                           PrinterBlocks* found = nullptr) {
  using namespace log_blocks_detail;
  PrinterBlocks blocks;
  std::optional<std::string> open;  // the serial of the block being read
  int lastRank = 0;
  std::string lastStamp;
  std::size_t outside = 0;  // lines between blocks, not yet known to be after the last
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string_view message = MessageOf(line);
    const auto starting = SerialOfMarker(message, " start");
    const auto ending = SerialOfMarker(message, " end");
    const std::string where = "line " + std::to_string(i + 1) + " (" + line + ")";
    if (starting) {
      if (open) return testing::AssertionFailure() << where << " starts a block inside that of " << *open;
      if (blocks.lines.count(*starting)) {
        return testing::AssertionFailure() << where << ": a second block of " << *starting;
      }
      if (!blocks.serials.empty() && outside > 0) {
        return testing::AssertionFailure() << where << ": " << outside << " line(s) between two blocks";
      }
      open = *starting;
      blocks.serials.push_back(*open);
      blocks.lines[*open].push_back(line);
      lastRank = 0;
      lastStamp = StampOf(line);
      continue;
    }
    if (!open) {
      if (ending) return testing::AssertionFailure() << where << " ends a block that was not started";
      if (!blocks.serials.empty()) ++outside;
      continue;
    }
    const std::string stamp = StampOf(line);
    if (!stamp.empty()) {
      if (stamp < lastStamp) return testing::AssertionFailure() << where << " is stamped before the line above it";
      lastStamp = stamp;
    }
    blocks.lines[*open].push_back(line);
    if (ending) {
      if (*ending != *open) return testing::AssertionFailure() << where << " ends another block than " << *open;
      open.reset();
      outside = 0;
      continue;
    }
    const int rank = StepRank(message);
    if (rank != 0) {
      if (rank <= lastRank) return testing::AssertionFailure() << where << " is out of the order of the steps";
      lastRank = rank;
    }
  }
  if (open) return testing::AssertionFailure() << "the block of " << *open << " has no end line";
  if (found != nullptr) *found = blocks;
  return testing::AssertionSuccess();
}

// The lines a run writes around its printers' blocks: the start line, the
// carried versions and the discovery of the serials before them; "Success!"
// (when every printer succeeded) and the end line after them.
inline void ExpectAroundTheBlocks(const std::vector<std::string>& lines, const std::vector<std::string>& serials,
                                  bool success) {
  ExpectedLog head;
  head.Start().CarriedVersions().Discovered(serials);
  ExpectedLog tail;
  if (success) tail.Success();
  tail.End();
  ASSERT_GE(lines.size(), head.lines.size() + tail.lines.size());
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(head.lines.size())),
              testing::ElementsAreArray(head.lines));
  EXPECT_THAT(std::vector<std::string>(lines.end() - static_cast<long>(tail.lines.size()), lines.end()),
              testing::ElementsAreArray(tail.lines));
}

}  // namespace qj::test
