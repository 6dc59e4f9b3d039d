#include "app/run_events.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>

#include "images/carried_images.h"
#include "platform/output_file.h"
#include "ui/terminal_text.h"

namespace qj {
namespace {

using json = nlohmann::ordered_json;

json Areas(const std::optional<ReportedTexts>& texts) { return texts ? ReportAreas(*texts) : json(nullptr); }

json CarriedAreas() {
  json areas = json::array();
  for (const ImageSource& image : CarriedImages()) {
    areas.push_back(json{{"area", std::string(image.label)},
                         {"version", std::string(image.expectedVersion)},
                         {"checksum", std::string(image.expectedChecksum)}});
  }
  return areas;
}

// The bar's place as a whole percentage of its range.
int Percent(const ProgressView& view) {
  if (view.upper <= view.lower) return 0;
  const long long done = static_cast<long long>(view.position) - view.lower;
  return static_cast<int>(std::clamp(done * 100 / (static_cast<long long>(view.upper) - view.lower), 0LL, 100LL));
}

// One line: ASCII only, whatever bytes a text holds (a stray byte is
// replaced rather than made to throw).
std::string Line(const json& event) { return event.dump(-1, ' ', true, json::error_handler_t::replace); }

}  // namespace

std::string UtcTimeWithMilliseconds() {
  using namespace std::chrono;
  const auto now = floor<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  std::array<char, 40> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text.data();
}

std::string EventsDroppedLine(std::uint64_t count, const std::string& time) {
  return Line(json{{"v", kEventsSchemaVersion}, {"kind", "lines_dropped"}, {"time", time}, {"count", count}});
}

RunEvents::RunEvents(Clock& clock, Sink sink, std::function<std::string()> wallTime)
    : clock_(clock), sink_(std::move(sink)), wallTime_(std::move(wallTime)) {}

void RunEvents::Emit(const char* kind, json fields) {
  json event{{"v", kEventsSchemaVersion},
             {"seq", ++seq_},
             {"kind", kind},
             {"time", wallTime_()},
             {"ms", static_cast<std::uint32_t>(clock_.TickCount() - startTick_)}};
  for (auto& [key, value] : fields.items()) event[key] = std::move(value);
  sink_(Line(event));
}

RunEvents::Appearance& RunEvents::Appeared(int printer, const std::string* serial, std::optional<bool> passed) {
  const auto found = printers_.find(printer);
  if (found != printers_.end()) return found->second;
  Appearance& a = printers_[printer];
  a.id = nextAppearance_++;
  if (serial != nullptr) a.serial = *serial;
  const std::size_t slot = static_cast<std::size_t>(printer > 0 ? printer - 1 : 0);
  if (slot < sockets_.size()) a.device = sockets_[slot];
  a.chosen = std::find(chosen_.begin(), chosen_.end(), printer) != chosen_.end();
  json discovery = "not_asked";
  if (passed) discovery = *passed ? "passed" : "refused";
  Emit("printer_appeared", json{{"printer", printer},
                                {"appearance", a.id},
                                {"serial", OutsideText(a.serial)},
                                {"device", OutsideText(a.device)},
                                {"target", a.chosen},
                                {"discovery", discovery}});
  return a;
}

void RunEvents::RunBegan(const EventsRunFacts& facts) {
  const std::lock_guard hold(mutex_);
  startTick_ = clock_.TickCount();
  Emit("run_began",
       json{{"program", json{{"name", "dlqj417"}, {"version", facts.origin.programVersion},
                             {"carried_images", CarriedAreas()}}},
            {"host", OutsideText(facts.origin.host)},
            {"mode", facts.sideBySide ? "side_by_side" : "one_after_another"},
            {"target_printer", facts.targetPrinter >= 1 ? json(facts.targetPrinter) : json(nullptr)}});
}

void RunEvents::RunEnded(int exitCode) {
  const std::lock_guard hold(mutex_);
  if (ended_) return;
  ended_ = true;
  // A printer the run meant to update and never began counts as not
  // started, as the report says of it.
  Tally tally = tally_;
  for (const int printer : chosen_) {
    if (std::find(endedPrinters_.begin(), endedPrinters_.end(), printer) == endedPrinters_.end()) ++tally.notStarted;
  }
  Emit("run_ended", json{{"exit", json{{"code", exitCode}, {"meaning", ExitCodeMeaning(exitCode)}}},
                         {"interrupted", exitCode > 128},
                         {"tally", json{{"updated", tally.updated},
                                        {"already_newest", tally.alreadyNewest},
                                        {"failed", tally.failed},
                                        {"not_started", tally.notStarted}}}});
}

void RunEvents::FindingPrinters() {
  const std::lock_guard hold(mutex_);
  if (ended_) return;
  Emit("finding_printers", json::object());
}

void RunEvents::PrintersCounted(const std::vector<std::string>& sockets, const std::vector<int>& chosen) {
  const std::lock_guard hold(mutex_);
  if (ended_) return;
  sockets_ = sockets;
  chosen_ = chosen;
  Emit("printers_counted", json{{"count", sockets.size()}, {"targets", chosen}});
}

void RunEvents::PrinterAppeared(int printer, const std::string& socket) {
  const std::lock_guard hold(mutex_);
  if (ended_ || printer < 1) return;
  // The printer's appearance event comes with its serial, as in discovery.
  const std::size_t slot = static_cast<std::size_t>(printer - 1);
  if (sockets_.size() <= slot) sockets_.resize(slot + 1);
  sockets_[slot] = socket;
  chosen_.push_back(printer);
}

void RunEvents::SerialRead(int printer, const std::string& serial, bool passed) {
  const std::lock_guard hold(mutex_);
  if (ended_) return;
  Appeared(printer, &serial, passed);
}

void RunEvents::PrinterStarted(int printer, const std::string& serial) {
  const std::lock_guard hold(mutex_);
  if (ended_) return;
  Appearance& a = Appeared(printer, &serial, std::nullopt);
  a.phase = PrinterPhase::kOpening;
  Emit("phase_began", json{{"printer", printer}, {"appearance", a.id}, {"phase", ReportPhaseName(a.phase)}});
}

void RunEvents::PhaseChanged(int printer, PrinterPhase phase) {
  const std::lock_guard hold(mutex_);
  if (ended_) return;
  Appearance& a = Appeared(printer, nullptr, std::nullopt);
  a.phase = phase;
  Emit("phase_began", json{{"printer", printer}, {"appearance", a.id}, {"phase", ReportPhaseName(phase)}});
}

void RunEvents::ProgressChanged(int printer, const ProgressView& view) {
  const std::lock_guard hold(mutex_);
  if (ended_) return;
  Appearance& a = Appeared(printer, nullptr, std::nullopt);
  const std::uint32_t now = clock_.TickCount();
  if (a.lastProgressTick && now - *a.lastProgressTick < kEventsProgressIntervalMs) return;
  a.lastProgressTick = now;
  Emit("progress", json{{"printer", printer},
                        {"appearance", a.id},
                        {"phase", ReportPhaseName(a.phase)},
                        {"caption", EscapeForTerminal(view.caption)},
                        {"status", EscapeForTerminal(view.status)},
                        {"percent", Percent(view)}});
}

void RunEvents::VersionsRead(int printer, VersionCheck check, const ReportedTexts& texts) {
  const std::lock_guard hold(mutex_);
  if (ended_) return;
  Appearance& a = Appeared(printer, nullptr, std::nullopt);
  (check == VersionCheck::kBefore ? a.before : a.after) = texts;
}

void RunEvents::PrinterEnded(int printer, PrinterOutcome outcome, PrinterPhase failedIn) {
  const std::lock_guard hold(mutex_);
  if (ended_) return;
  Appearance& a = Appeared(printer, nullptr, std::nullopt);
  endedPrinters_.push_back(printer);
  switch (outcome) {
    case PrinterOutcome::kUpdated: ++tally_.updated; break;
    case PrinterOutcome::kAlreadyNewest: ++tally_.alreadyNewest; break;
    case PrinterOutcome::kFailed: ++tally_.failed; break;
    case PrinterOutcome::kNotStarted: ++tally_.notStarted; break;
  }
  Emit("printer_ended",
       json{{"printer", printer},
            {"appearance", a.id},
            {"serial", OutsideText(a.serial)},
            {"outcome", ReportOutcomeName(outcome)},
            {"failed_step", outcome == PrinterOutcome::kFailed ? json(ReportPhaseName(failedIn)) : json(nullptr)},
            {"before", Areas(a.before)},
            {"after", Areas(a.after)}});
}

void RunEvents::FinalWait(std::uint32_t ms) {
  const std::lock_guard hold(mutex_);
  if (ended_) return;
  Emit("final_wait", json{{"wait_ms", ms}});
}

// What the writer's thread shares with the output; the thread keeps it, so
// that a thread that Finish leaves behind still has it.
struct EventsOutput::State {
  std::function<bool(std::string_view)> writeLines;  // into the file; null: standard output
  Console* console = nullptr;
  std::string said;  // how a line on standard error names the output
  std::atomic<bool> failed{false};
};

std::unique_ptr<EventsOutput> EventsOutput::Open(const std::string& path, Console* console, std::string& why,
                                                 std::size_t capacityBytes) {
  auto state = std::make_shared<State>();
  state->console = console;
  if (NamesStandardOutput(path)) {
    if (console == nullptr) {
      why = "there is no standard output";
      return nullptr;
    }
    state->said = "the events to standard output";
  } else {
    state->writeLines = OpenLineFile(path, why);
    if (!state->writeLines) return nullptr;
    state->said = "the events file " + EscapeForTerminal(path);
  }
  return std::unique_ptr<EventsOutput>(new EventsOutput(path, console, std::move(state), capacityBytes));
}

EventsOutput::EventsOutput(std::string path, Console* console, std::shared_ptr<State> state,
                           std::size_t capacityBytes)
    : path_(std::move(path)), console_(console), state_(std::move(state)) {
  ErrLineQueue::Writer writer;
  if (console_ != nullptr) writer.prepareThread = [console = console_] { console->PrepareErrWriterThread(); };
  writer.write = [state = state_](std::string_view text) {
    if (state->failed.load()) return;
    if (!state->writeLines) {
      state->console->Out(text);
      return;
    }
    // The queued lines go in one write, taken back whole when it fails.
    if (state->writeLines(text)) return;
    state->failed.store(true);
    if (state->console != nullptr) {
      state->console->ErrLine("dlqj417: " + state->said +
                              " takes no more lines (a full disk, or a size limit?): no more events are written");
    }
  };
  queue_ = std::make_unique<ErrLineQueue>(std::move(writer), capacityBytes, [](std::uint64_t count) {
    return EventsDroppedLine(count, UtcTimeWithMilliseconds());
  });
}

bool EventsOutput::Finish(std::chrono::milliseconds bound) {
  const bool written = queue_->Finish(bound);
  if (console_ == nullptr) return written;
  const std::uint64_t dropped = queue_->DroppedLines();
  if (dropped > 0) {
    console_->ErrLine("dlqj417: " + state_->said + ": " + std::to_string(dropped) +
                      (dropped == 1 ? " line was" : " lines were") + " dropped, the reader did not keep up");
  }
  if (!written) {
    console_->ErrLine("dlqj417: " + state_->said + ": the last lines were not taken within " +
                      std::to_string(bound.count()) + " ms (nobody reads them?)");
  }
  return written;
}

RunEventsSession::RunEventsSession(std::string path, Clock& clock, Console* console, EventsRunFacts facts)
    : path_(std::move(path)), clock_(clock), console_(console), facts_(std::move(facts)) {}

bool RunEventsSession::Start(std::string& why) {
  if (output_) return true;
  output_ = EventsOutput::Open(path_, console_, why);
  if (!output_) return false;
  EventsOutput* const output = output_.get();
  events_ = std::make_unique<RunEvents>(clock_, [output](std::string_view line) { output->Push(line); });
  events_->RunBegan(facts_);
  return true;
}

void RunEventsSession::End(int exitCode) {
  if (ended_ || !events_) return;
  ended_ = true;
  events_->RunEnded(exitCode);
  output_->Finish();
}

void RunEventsSession::Gate::FindingPrinters() { target().FindingPrinters(); }
void RunEventsSession::Gate::PrintersCounted(const std::vector<std::string>& sockets, const std::vector<int>& chosen) {
  target().PrintersCounted(sockets, chosen);
}
void RunEventsSession::Gate::PrinterAppeared(int printer, const std::string& socket) {
  target().PrinterAppeared(printer, socket);
}
void RunEventsSession::Gate::SerialRead(int printer, const std::string& serial, bool passed) {
  target().SerialRead(printer, serial, passed);
}
void RunEventsSession::Gate::PrinterStarted(int printer, const std::string& serial) {
  target().PrinterStarted(printer, serial);
}
void RunEventsSession::Gate::PhaseChanged(int printer, PrinterPhase phase) { target().PhaseChanged(printer, phase); }
void RunEventsSession::Gate::ProgressChanged(int printer, const ProgressView& view) {
  target().ProgressChanged(printer, view);
}
void RunEventsSession::Gate::PrinterEnded(int printer, PrinterOutcome outcome, PrinterPhase failedIn) {
  target().PrinterEnded(printer, outcome, failedIn);
}
void RunEventsSession::Gate::VersionsRead(int printer, VersionCheck check, const ReportedTexts& texts) {
  target().VersionsRead(printer, check, texts);
}
void RunEventsSession::Gate::FinalWait(std::uint32_t ms) { target().FinalWait(ms); }

}  // namespace qj
