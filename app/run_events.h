#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_report.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/err_line_queue.h"
#include "ui/main_form.h"
#include "ui/run_observer.h"

namespace qj {

// The version of the events' lines (docs/events.schema.json), the "v" of
// each. A kind or a field is never removed and never changes its meaning
// without a new version; new kinds and fields may come within one.
inline constexpr int kEventsSchemaVersion = 1;

// A printer's progress is told at most once in this time, by the run's clock.
inline constexpr std::uint32_t kEventsProgressIntervalMs = 1000;

// What the first event says of the run.
struct EventsRunFacts {
  ReportOrigin origin;
  bool sideBySide = false;
  int targetPrinter = 0;  // 0: every printer
};

// The current time in UTC, ISO 8601 with milliseconds ("...T05:20:00.123Z").
std::string UtcTimeWithMilliseconds();

// The line that says count lines were dropped for want of room; it has no
// "seq" or "ms", since the queue's writer words it.
std::string EventsDroppedLine(std::uint64_t count, const std::string& time);

// Turns what the run tells its observers into one JSON line each (without
// its end), handed to sink as it happens. It only takes note: it reads the
// run's clock for "ms" and the progress's rate, keeps each printer's
// versions for its outcome, and never waits, so the sink must not wait
// either. Safe from every thread that updates a printer.
//
// A printer is keyed by its appearance: a number of the run's own, given
// when the run first hears of the printer, beside its serial and its
// printer number (which the log uses).
class RunEvents final : public RunObserver {
 public:
  using Sink = std::function<void(std::string_view line)>;

  RunEvents(Clock& clock, Sink sink, std::function<std::string()> wallTime = UtcTimeWithMilliseconds);

  // The run began (its "ms" counts from here) and ended, with its exit code.
  void RunBegan(const EventsRunFacts& facts);
  void RunEnded(int exitCode);

  void FindingPrinters() override;
  void PrintersCounted(const std::vector<std::string>& sockets, const std::vector<int>& chosen) override;
  void PrinterAppeared(int printer, const std::string& socket) override;
  void SerialRead(int printer, const std::string& serial, bool passed) override;
  void PrinterStarted(int printer, const std::string& serial) override;
  void PhaseChanged(int printer, PrinterPhase phase) override;
  void ProgressChanged(int printer, const ProgressView& view) override;
  void PrinterEnded(int printer, PrinterOutcome outcome, PrinterPhase failedIn) override;
  void VersionsRead(int printer, VersionCheck check, const ReportedTexts& texts) override;
  void FinalWait(std::uint32_t ms) override;

 private:
  // The printer's current appearance, and what the events say of it.
  struct Appearance {
    int id = 0;
    std::string serial;
    std::string device;
    bool chosen = false;
    PrinterPhase phase = PrinterPhase::kOpening;
    std::optional<std::uint32_t> lastProgressTick;
    std::optional<ReportedTexts> before;
    std::optional<ReportedTexts> after;
  };

  // The printer's appearance; a new one, told as such, when the run had not
  // heard of it (passed: what discovery made of it, none when not asked).
  Appearance& Appeared(int printer, const std::string* serial, std::optional<bool> passed);
  void Emit(const char* kind, nlohmann::ordered_json fields);

  Clock& clock_;
  const Sink sink_;
  const std::function<std::string()> wallTime_;
  std::mutex mutex_;
  std::uint32_t startTick_ = 0;
  std::uint64_t seq_ = 0;
  int nextAppearance_ = 1;
  std::vector<std::string> sockets_;
  std::vector<int> chosen_;
  std::map<int, Appearance> printers_;
  struct Tally {
    int updated = 0;
    int alreadyNewest = 0;
    int failed = 0;
    int notStarted = 0;
  } tally_;
  std::vector<int> endedPrinters_;
  bool ended_ = false;
};

// Where the events' lines go (--events=FILE, "-" for standard output), by a
// thread of their own: the thread that has an event only queues its line,
// so a reader that reads slowly or not at all, a full pipe or a full disk
// never holds up a transfer. The queue is bounded; a line that does not fit
// is dropped whole and the count is said in a line of its own
// (EventsDroppedLine). A file is opened as a recording is
// (platform/output_file.h: created or emptied, never through a link, never
// a file with a second name, never a FIFO or a device) and each line goes
// into it whole or not at all; its first failure to write is said once on
// standard error and the events end there.
class EventsOutput {
 public:
  // Null with why when path cannot be written. The console (standard
  // output for "-", standard error for a failure; may be null for a file)
  // must outlive the writer's thread, which Finish may leave behind.
  static std::unique_ptr<EventsOutput> Open(const std::string& path, Console* console, std::string& why,
                                            std::size_t capacityBytes = ErrLineQueue::kCapacityBytes);

  // Queues the line (without its end); never waits.
  void Push(std::string_view line) { queue_->Push(line); }
  // Lets the thread write what is queued, at most bound; true when all of
  // it was written. Lines dropped or left unwritten are said once on
  // standard error.
  bool Finish(std::chrono::milliseconds bound = ErrLineQueue::kFinishBound);

 private:
  struct State;
  EventsOutput(std::string path, Console* console, std::shared_ptr<State> state, std::size_t capacityBytes);

  const std::string path_;
  Console* const console_;
  std::shared_ptr<State> state_;
  std::unique_ptr<ErrLineQueue> queue_;
};

// --events=FILE for one update run: its observer and its output, which is
// opened only once the single-instance guard has passed (a copy that ends
// with 3 touches no file).
class RunEventsSession {
 public:
  RunEventsSession(std::string path, Clock& clock, Console* console, EventsRunFacts facts);

  // The observer to put among the run's; tells nothing before Start.
  RunObserver& observer() { return gate_; }
  // Opens the output and tells that the run began; false with why.
  bool Start(std::string& why);
  // Tells that the run ended and lets the output finish within its bound.
  // Once; nothing when Start was not called or failed.
  void End(int exitCode);

 private:
  // Passes the run's calls on once the output is open.
  class Gate final : public RunObserver {
   public:
    explicit Gate(RunEventsSession& session) : session_(session) {}
    void FindingPrinters() override;
    void PrintersCounted(const std::vector<std::string>& sockets, const std::vector<int>& chosen) override;
    void PrinterAppeared(int printer, const std::string& socket) override;
    void SerialRead(int printer, const std::string& serial, bool passed) override;
    void PrinterStarted(int printer, const std::string& serial) override;
    void PhaseChanged(int printer, PrinterPhase phase) override;
    void ProgressChanged(int printer, const ProgressView& view) override;
    void PrinterEnded(int printer, PrinterOutcome outcome, PrinterPhase failedIn) override;
    void VersionsRead(int printer, VersionCheck check, const ReportedTexts& texts) override;
    void FinalWait(std::uint32_t ms) override;

   private:
    RunObserver& target() { return session_.events_ ? static_cast<RunObserver&>(*session_.events_) : NoRunObserver(); }
    RunEventsSession& session_;
  };

  const std::string path_;
  Clock& clock_;
  Console* const console_;
  const EventsRunFacts facts_;
  Gate gate_{*this};
  std::unique_ptr<EventsOutput> output_;
  std::unique_ptr<RunEvents> events_;
  bool ended_ = false;
};

}  // namespace qj
