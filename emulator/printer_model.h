#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emulator/commands.h"
#include "emulator/memory_map.h"
#include "emulator/printer_config.h"
#include "emulator/record_receiver.h"
#include "emulator/state_file.h"
#include "platform/clock.h"

namespace qjemu {

// Longest a transfer may take unless its writer gives another bound: a read
// that gets no reply and a stalled write end after this time with nothing
// moved.
inline constexpr std::uint32_t kTransferTimeoutMs = 5000;
// The bound of a write whose timeout only its host knows (the usbfs
// transport): the printer takes its time and the host gives up on its own.
inline constexpr std::uint32_t kUnboundedMs = 0xFFFFFFFFu;

enum class Mode : std::uint8_t { kNormal, kLoader };

enum class IoStatus : std::uint8_t {
  kOk,        // moved may be below the count asked: a short transfer
  kTimedOut,  // nothing moved within kTransferTimeoutMs
  kNoDevice,  // the printer is off the bus, or the pipe belongs to an earlier enumeration
};

struct IoResult {
  IoStatus status = IoStatus::kOk;
  std::uint32_t moved = 0;
};

// One command as the printer received it.
struct ReceivedCommand {
  Frame frame{};
  Command command = Command::kUnknown;
  Mode mode = Mode::kNormal;  // the mode it arrived in
  std::uint32_t tick = 0;     // the clock's tick count on arrival
  bool accepted = false;      // false: unknown, outside its mode, or refused
  // Start commands only: what became of the image and how many bytes came
  // after the command (records, end record, padding; or the bytes dropped).
  ImageOutcome image = ImageOutcome::kNone;
  std::uint64_t imageBytes = 0;

  std::string Describe() const { return DescribeCommand(frame); }
};

// The versions and checksums the version report gives now, in area order
// DATA1(M), DATA2(T), DATA3(F). Versions are raw bytes (6, 6 and 3).
struct VersionInfo {
  std::array<std::string, 3> versions;
  std::array<std::uint16_t, 3> checksums{};
};

// One QJ417 printer, as seen over its two bulk pipes: bytes written to its
// OUT endpoint, replies read from its IN endpoint, its presence on the bus
// and the generation of its enumeration. Transports (the in-process bus, a
// device emulation for whole-program tests) drive it; tests observe it and
// inject faults.
//
// Every public member locks the printer's mutex, so a transport may drive
// it from another thread than the one that observes it. Time inside the
// device (timeouts, the slow link) is taken with Clock::Consume after the
// lock is released. The command observer and the function given to Change
// must not call back into the same printer from inside Change.
class PrinterModel {
 public:
  explicit PrinterModel(qj::Clock& clock, PrinterConfig config = {});
  PrinterModel(const PrinterModel&) = delete;
  PrinterModel& operator=(const PrinterModel&) = delete;
  virtual ~PrinterModel();

  // Transport side, which a printer that replays a recording
  // (ReplayedPrinter) serves in its own way.
  // On the bus now. After a mode switch the printer is away for the
  // re-enumeration time and then comes back with a new generation.
  virtual bool Present();
  // The number of times the printer has been enumerated (1 at first). A pipe
  // opened in one generation fails in every later one.
  virtual std::uint32_t Generation();
  // A write bounded by timeoutMs: a stalled write, or one the printer holds
  // for at least that long, times out after it.
  virtual IoResult Write(std::uint32_t generation, const std::uint8_t* data, std::uint32_t count,
                         std::uint32_t timeoutMs = kTransferTimeoutMs);
  virtual IoResult Read(std::uint32_t generation, std::uint8_t* data, std::uint32_t count);
  // A reply waits to be read. A transport that hands replies to its reader
  // unasked (a pipe) takes it with Read once this is true, so that no read
  // ever waits for the transfer timeout.
  virtual bool ReplyPending() const;

  // Test side: behaviour and faults, before or during a run.
  const PrinterConfig& config() const { return config_; }
  Behaviour behaviour() const;
  void SetBehaviour(const Behaviour& behaviour);
  template <typename F>
  void Change(F&& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(behaviour_);
  }
  // Power off (the printer leaves the bus; an image being received is lost)
  // and on again (back in normal mode, memory kept, new generation).
  void Unplug();
  void Plug();
  bool WriteMemory(std::uint32_t address, std::span<const std::uint8_t> bytes);
  // Called after each command, outside the lock, on the writing thread.
  void SetCommandObserver(std::function<void(const ReceivedCommand&)> observer);
  // Called when a read takes the first bytes of a reply, with the request
  // it answers (kStatusRequest or kVersionRequest), outside the lock, on
  // the reading thread.
  void SetReplyObserver(std::function<void(Step request)> observer);

  // Observation.
  Mode mode() const;
  bool ReadMemory(std::uint32_t address, std::span<std::uint8_t> out) const;
  // The area of an image kind (empty for a kind without an area).
  std::vector<std::uint8_t> AreaBytes(int kind) const;
  VersionInfo Versions() const;
  std::array<std::uint8_t, kVersionReportSize> VersionReport() const;
  std::vector<ReceivedCommand> Commands() const;
  // Bytes received after the start commands of a kind, over all images.
  std::uint64_t ImageBytesReceived(int kind) const;
  std::uint32_t StatusRequests() const;
  // Commands the printer could not act on (unknown, outside their mode, a
  // start without its prepare) and runs of bytes outside any image.
  std::uint32_t ProtocolViolations() const;
  // Bytes dropped as outside any image, and bytes other than zero after an
  // image's end record.
  std::uint64_t StrayBytes() const;
  // Every byte taken from the OUT pipe so far.
  std::uint64_t BytesReceived() const;

  StateFileStatus stateFileStatus() const;
  // Saves the memory to the configured state file; false without one or
  // when it cannot be written.
  bool SaveState();

 private:
  enum class Input : std::uint8_t { kCommands, kImage, kDiscard };
  struct WriteClass;

  bool PresentLocked();
  IoResult WriteLocked(std::uint32_t generation, std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs,
                       std::uint64_t& delay, std::vector<ReceivedCommand>& notify);
  WriteClass Classify(std::span<const std::uint8_t> bytes) const;
  bool Matches(const Trigger& trigger, const WriteClass& write) const;
  // Where in a write of count bytes the byte fault strikes, counted from the
  // write's first byte; nullopt when it does not strike this write.
  std::optional<std::uint64_t> FaultOffsetInWrite(const ByteFault* fault, const WriteClass& write,
                                                  std::uint32_t count) const;
  void CountWrite(const WriteClass& write);
  void Process(std::span<const std::uint8_t> bytes, std::vector<ReceivedCommand>& notify);
  // Records one command and carries it out; false when the printer left the
  // bus with it (a mode switch), so that the rest of the write is lost.
  bool Execute(const Frame& frame, std::vector<ReceivedCommand>& notify);
  // Carries out one command; false when the printer cannot act on it
  // (unknown, outside its mode, or refused).
  bool Act(ReceivedCommand& record);
  bool AnswerStatusRequest(const Frame& frame);
  void AnswerVersionRequest();
  bool SwitchMode(Command command);
  bool PrepareImage(const Frame& frame);
  void Request(Step step, std::vector<std::uint8_t> report, std::size_t headerByte);
  bool StartImage(ReceivedCommand& record);
  void FeedImage(std::span<const std::uint8_t> bytes);
  void EndInput();
  void LeaveBus();
  void PowerOff();
  void ResetConversation();
  std::uint64_t LinkDelay(std::uint64_t bytes);
  bool Busy();
  void AutoSave();

  mutable std::mutex mutex_;
  qj::Clock& clock_;
  const PrinterConfig config_;
  Behaviour behaviour_;
  Memory memory_;
  StateFileStatus stateFile_ = StateFileStatus::kNone;
  std::function<void(const ReceivedCommand&)> observer_;
  std::function<void(Step)> replyObserver_;

  Mode mode_ = Mode::kNormal;
  bool plugged_ = true;
  bool away_ = false;
  std::uint32_t awaySince_ = 0;
  std::uint32_t awayFor_ = 0;
  std::uint32_t generation_ = 1;

  Input input_ = Input::kCommands;
  int preparedArea_ = -1;
  std::optional<RecordReceiver> receiver_;
  int receivingArea_ = -1;
  std::optional<std::size_t> imageLog_;  // the start command the input belongs to
  std::uint64_t imageStray_ = 0;         // stray bytes of the current image counted so far
  std::optional<std::uint32_t> wokenAt_;
  std::vector<std::uint8_t> reply_;
  bool replyPending_ = false;  // a reply (possibly of 0 bytes) waits to be read
  bool replyBegun_ = false;    // a read has taken bytes of it
  Step replyTo_ = Step::kAny;  // the request it answers

  std::vector<ReceivedCommand> log_;
  std::uint32_t statusRequests_ = 0;
  std::uint32_t violations_ = 0;
  std::uint64_t strayBytes_ = 0;
  std::uint64_t bytesReceived_ = 0;
  std::uint64_t linkCarry_ = 0;
};

}  // namespace qjemu
