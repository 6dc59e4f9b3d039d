#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/printer_list.h"
#include "app/run_record.h"

namespace qj {

// The version of the report's and the printer list's JSON documents
// (docs/report.schema.json). A field is never removed and never changes its
// meaning without a new version.
inline constexpr int kReportSchemaVersion = 1;

// What the report says of the program and the machine it ran on.
struct ReportOrigin {
  std::string programVersion;
  std::string host;  // raw bytes, as the system names it
};

// What the report says of the run beyond what its observers were told.
struct RunFacts {
  ReportOrigin origin;
  std::string startedAt;  // UTC, ISO 8601
  std::string endedAt;
  int exitCode = 0;
  bool sideBySide = false;
  // The printer number the command line gave; 0 for every printer.
  int targetPrinter = 0;
};

// Text from outside (a printer, the system) as JSON: escaped as for a
// terminal, so any bytes give valid JSON, and the raw bytes in hex.
nlohmann::ordered_json OutsideText(std::string_view bytes);

// The names a report and the events give a phase and an outcome.
const char* ReportPhaseName(PrinterPhase phase);
const char* ReportOutcomeName(PrinterOutcome outcome);

// What a version check read, one entry per image area (label, version,
// checksum), the printer's texts escaped as for a terminal.
nlohmann::ordered_json ReportAreas(const ReportedTexts& texts);

// What an exit code means, in one line.
std::string ExitCodeMeaning(int exitCode);

// The run's report (kind "run").
nlohmann::ordered_json RunReport(const RunRecord& record, const RunFacts& facts);

// The printers of --list --json (kind "printer-list").
nlohmann::ordered_json PrinterListReport(const std::vector<ListedPrinter>& printers, const ReportOrigin& origin,
                                 const std::string& listedAt, int exitCode);

// A document as written: indented, ASCII only, ending with a line break.
std::string ReportText(const nlohmann::ordered_json& document);

}  // namespace qj
