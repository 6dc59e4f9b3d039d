#include "app/run_report.h"

#include <array>
#include <cstdint>
#include <span>

#include "images/firmware_image_set.h"
#include "platform/hex_text.h"
#include "platform/stop_requests.h"
#include "platform/outside_text.h"
#include "update/run_status.h"

namespace qj {
namespace {

using json = nlohmann::ordered_json;

}  // namespace

const char* ReportPhaseName(PrinterPhase phase) {
  switch (phase) {
    case PrinterPhase::kOpening: return "opening";
    case PrinterPhase::kWakingUp: return "waking_up";
    case PrinterPhase::kEnteringLoaderMode: return "entering_loader_mode";
    case PrinterPhase::kCheckingVersions: return "checking_versions";
    case PrinterPhase::kSendingImages: return "sending_images";
    case PrinterPhase::kVerifying: return "verifying";
    case PrinterPhase::kLeavingLoaderMode: return "leaving_loader_mode";
  }
  return "opening";
}

const char* ReportOutcomeName(PrinterOutcome outcome) {
  switch (outcome) {
    case PrinterOutcome::kUpdated: return "updated";
    case PrinterOutcome::kAlreadyNewest: return "already_newest";
    case PrinterOutcome::kFailed: return "failed";
    case PrinterOutcome::kNotStarted: return "not_started";
  }
  return "failed";
}

json ReportAreas(const ReportedTexts& texts) {
  const FirmwareImageSet images;
  json areas = json::array();
  for (std::size_t i = 0; i < kImageCount; ++i) {
    areas.push_back(json{{"area", images.images()[i].label()},
                         {"version", EscapeForTerminal(texts.versions[i])},
                         {"checksum", EscapeForTerminal(texts.checksums[i])}});
  }
  return areas;
}

namespace {

const char* OutcomeName(const RecordedPrinter& printer) {
  if (!printer.started || !printer.outcome) return "not_started";
  return ReportOutcomeName(*printer.outcome);
}

// The optional carries three states: no value means discovery did not get to the printer, and
// false means it did and turned the printer down.
const char* DiscoveryName(const RecordedPrinter& printer) {
  if (!printer.passedDiscovery) return "not_reached";
  return *printer.passedDiscovery ? "passed" : "refused";
}

json Messages(const std::vector<LoggedMessage>& messages) {
  json list = json::array();
  // The level is made a one-character string because a plain char would be stored in the JSON as a
  // number.
  for (const LoggedMessage& m : messages) list.push_back(json{{"id", m.id}, {"level", std::string(1, m.level)}});
  return list;
}

json Printer(const RecordedPrinter& p) {
  json phases = json::array();
  for (const PhaseTime& phase : p.phases) {
    phases.push_back(json{{"phase", ReportPhaseName(phase.phase)}, {"start_ms", phase.startMs},
                          {"duration_ms", phase.durationMs}});
  }
  const bool failed = p.started && p.outcome == PrinterOutcome::kFailed;
  return json{{"number", p.number},
              {"serial", p.serial ? OutsideText(*p.serial) : json(nullptr)},
              {"socket", OutsideText(p.socket)},
              {"target", p.chosen},
              {"discovery", DiscoveryName(p)},
              {"outcome", OutcomeName(p)},
              {"failed_step", failed ? json(ReportPhaseName(p.failedIn)) : json(nullptr)},
              {"messages", Messages(p.messages)},
              {"before", p.before ? ReportAreas(*p.before) : json(nullptr)},
              {"after", p.after ? ReportAreas(*p.after) : json(nullptr)},
              {"phases", std::move(phases)}};
}

// The areas carry the same labels in the same order as each printer's "before" and "after", so a
// reader can compare them directly.
json Program(const ReportOrigin& origin) {
  json images = json::array();
  const FirmwareImageSet carried;  // only the carried texts are read: no buffer is loaded
  for (const FirmwareImage& image : carried.images()) {
    images.push_back(
        json{{"area", image.label()}, {"version", image.expectedVersion()}, {"checksum", image.expectedChecksum()}});
  }
  return json{{"name", "dlqj417"}, {"version", origin.programVersion}, {"carried_images", std::move(images)}};
}

// The list's state as --list names it, blanks as underscores ("no_reply").
std::string StateName(ListedState state) {
  // Works on a copy, since the list's names are constants: "cannot open" becomes "cannot_open".
  std::string name = ListedStateName(state);
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return name;
}

}  // namespace

// Gives the bytes twice: escaped for people to read, and as hex so that the exact bytes survive
// whatever the escaping does to them. The cast only views the same memory, so bytes must stay
// alive until the return.
json OutsideText(std::string_view bytes) {
  const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return json{{"text", EscapeForTerminal(bytes)}, {"hex", LowerHex(raw)}};
}

std::string ExitCodeMeaning(int exitCode) {
  switch (exitCode) {
    case kRunSucceeded: return "every selected printer was updated or already held the carried data";
    case kRunStoppedInDiscovery: return "stopped while finding the printers";
    case kRunPrinterFailed: return "a printer failed during its update";
    case kRunAnotherInstance: return "another instance is running";
    case kExitUsage: return "an unknown option or a bad value";
    default: break;
  }
  // Exit code 130 is explained as "128 + 2". The code 128 itself is not above the limit and falls
  // through to "unknown".
  if (exitCode > 128) {
    return "a request to stop ended the run (128 + " + std::to_string(exitCode - 128) +
           "): printers inside their update were finished, no other was started";
  }
  return "unknown";
}

// The printers keep the order of the record, which RunRecorder sorts by number. Both kinds of
// document share one schema version, and "kind" tells them apart. A target below 1 means that no
// single printer was picked and is written as null. "interrupted" uses the same limit of 128 as
// ExitCodeMeaning, so the two have to change together.
json RunReport(const RunRecord& record, const RunFacts& facts) {
  json printers = json::array();
  for (const RecordedPrinter& p : record.printers) printers.push_back(Printer(p));
  return json{{"schema_version", kReportSchemaVersion},
              {"kind", "run"},
              {"program", Program(facts.origin)},
              {"host", OutsideText(facts.origin.host)},
              {"started_at", facts.startedAt},
              {"ended_at", facts.endedAt},
              {"mode", facts.sideBySide ? "side_by_side" : "one_after_another"},
              {"target_printer", facts.targetPrinter >= 1 ? json(facts.targetPrinter) : json(nullptr)},
              {"exit", json{{"code", facts.exitCode}, {"meaning", ExitCodeMeaning(facts.exitCode)}}},
              {"interrupted", facts.exitCode > 128},
              {"messages", Messages(record.runMessages)},
              {"printers", std::move(printers)}};
}

// The caller supplies the time and the exit code; nothing is measured or decided here. An empty
// serial is how ListedPrinter marks a missing status report, so it becomes null and not an empty
// text. With no printers the list is an empty array.
json PrinterListReport(const std::vector<ListedPrinter>& printers, const ReportOrigin& origin,
                       const std::string& listedAt, int exitCode) {
  json list = json::array();
  for (const ListedPrinter& p : printers) {
    list.push_back(json{{"number", p.number},
                        {"serial", p.serial.empty() ? json(nullptr) : OutsideText(p.serial)},
                        {"socket", OutsideText(p.socket)},
                        {"state", StateName(p.state)}});
  }
  return json{{"schema_version", kReportSchemaVersion},
              {"kind", "printer-list"},
              {"program", Program(origin)},
              {"host", OutsideText(origin.host)},
              {"listed_at", listedAt},
              {"exit", json{{"code", exitCode}, {"meaning", ExitCodeMeaning(exitCode)}}},
              {"printers", std::move(list)}};
}

std::string ReportText(const json& document) {
  // Every text in a document is ASCII already; replacing keeps a stray byte
  // from ever making the dump throw.
  return document.dump(2, ' ', true, json::error_handler_t::replace) + "\n";
}

}  // namespace qj
