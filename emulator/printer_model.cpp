/*
 * Simulates one printer behind two bulk pipes: Write takes commands and image bytes, Read hands
 * out the waiting reply. A write is first classified by the current input state, then tested
 * against the configured faults, which may time it out, cut it short or take the printer off the
 * bus; the bytes that remain are run as commands, fed to an image or dropped. An image is accepted
 * only in loader mode, and only after a prepare command for the same area directly precedes its
 * start among image commands. The private methods expect the mutex to be held, while delays and
 * observers run after it is released.
 */
#include "emulator/printer_model.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace qjemu {

namespace {

// These are the steps for which a trigger's kind counts; Matches ignores the kind for all others.
bool IsImageStep(Step step) {
  return step == Step::kPrepareImage || step == Step::kStartImage || step == Step::kImageData;
}

// An unknown command becomes kAny, so only a trigger set for any step can match it.
Step StepOf(Command command) {
  switch (command) {
    case Command::kWakeUp: return Step::kWakeUp;
    case Command::kStatusRequest: return Step::kStatusRequest;
    case Command::kVersionRequest: return Step::kVersionRequest;
    case Command::kEnterLoaderMode: return Step::kEnterLoaderMode;
    case Command::kResetLoaderMode: return Step::kResetLoaderMode;
    case Command::kPrepareImage: return Step::kPrepareImage;
    case Command::kStartImage: return Step::kStartImage;
    case Command::kUnknown: break;
  }
  return Step::kAny;
}

// Kind number of a command letter; -2 (matching only kAnyKind) for a letter
// of no kind.
int KindOfLetter(std::uint8_t letter) {
  switch (letter) {
    case 'p': return 0;
    case 't': return 1;
    // Kind 2 has no area, so its prepare and start commands are refused, but it keeps its number
    // here so that triggers and ImageBytesReceived can still tell it apart.
    case 'c': return 2;
    case 'f': return 3;
    default: return -2;
  }
}

// The caller must have checked that at least one whole frame is present.
Frame FrameAt(std::span<const std::uint8_t> bytes) { return {bytes[0], bytes[1], bytes[2], bytes[3]}; }

// Takes a delay of the device on the clock, which consumes at most 2^32 - 1
// ms at a time.
void ConsumeDelay(qj::Clock& clock, std::uint64_t ms) {
  while (ms > 0) {
    // A delay of 2^32 + 9 ms is taken as one step of 4294967295 ms and one of 10 ms.
    const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, std::numeric_limits<std::uint32_t>::max()));
    clock.Consume(step);
    ms -= step;
  }
}

// The write faults, which strike writes (and images) rather than replies.
std::array<Trigger*, 4> WriteFaultTriggers(Faults& f) {
  // The pointers lead into f itself, so raising a count through them changes the live behaviour; a
  // fault that is not set gives a null entry, which callers skip.
  return {f.stall ? &*f.stall : nullptr, f.shortWrite ? &f.shortWrite->when : nullptr,
          f.disconnect ? &f.disconnect->when : nullptr, f.slowBlock ? &f.slowBlock->at.when : nullptr};
}

// Turns an optional fault into the pointer form FaultOffsetInWrite takes, with null for a fault
// that is not set.
template <typename T>
const T* Optional(const std::optional<T>& value) {
  return value ? &*value : nullptr;
}

}  // namespace

// Which part of the conversation a write belongs to, judged before it is
// taken, so that faults can strike it.
struct PrinterModel::WriteClass {
  bool endsInput = false;  // the write begins with a command that ends an image or dropped bytes
  Step step = Step::kAny;  // kAny: bytes outside any image, or an unknown command
  int kind = kAnyKind;     // image steps: the kind the command or the image is for
  std::uint64_t imageOffset = 0;  // image data: the image's bytes before this write
};

// The members are initialized in the order the class declares them, so behaviour_ copies from the
// finished config_ and not from the moved-from parameter.
PrinterModel::PrinterModel(qj::Clock& clock, PrinterConfig config)
    : clock_(clock), config_(std::move(config)), behaviour_(config_.behaviour) {
  for (std::size_t i = 0; i < kAreas.size(); ++i) memory_.PutVersionText(i, config_.initialVersions[i]);
  // Loading comes after the version texts, so that they cannot overwrite what the state file
  // brings in.
  if (!config_.stateFile.empty()) stateFile_ = LoadStateFile(config_.stateFile, memory_);
}

PrinterModel::~PrinterModel() = default;

// ---------------------------------------------------------------- transport

bool PrinterModel::PresentLocked() {
  // This is more than a query: no timer ends a re-enumeration, so the first call after the time
  // has passed brings the printer back.
  if (!plugged_) return false;
  if (away_) {
    // The unsigned 32-bit difference stays right when the tick count wraps: away since 0xFFFFFFF0
    // and now at 0x10 gives 0x20, which is 32 ms.
    if (static_cast<std::uint32_t>(clock_.TickCount() - awaySince_) < awayFor_) return false;
    away_ = false;
    // From here on, pipes opened before the mode switch hold an outdated number and get kNoDevice.
    ++generation_;
  }
  return true;
}

bool PrinterModel::Present() {
  std::lock_guard<std::mutex> lock(mutex_);
  return PresentLocked();
}

std::uint32_t PrinterModel::Generation() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Called for its effect: it completes a re-enumeration that is due, so the number returned is
  // current.
  PresentLocked();
  return generation_;
}

IoResult PrinterModel::Write(std::uint32_t generation, const std::uint8_t* data, std::uint32_t count,
                             std::uint32_t timeoutMs) {
  std::uint64_t delay = 0;
  std::vector<ReceivedCommand> notify;
  std::function<void(const ReceivedCommand&)> observer;
  IoResult result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A null buffer counts as an empty write, which still reports kNoDevice when the printer is
    // away.
    if (data == nullptr) count = 0;
    result = WriteLocked(generation, std::span<const std::uint8_t>(data, count), timeoutMs, delay, notify);
    // A copy is taken under the lock, so another thread may replace the observer while this one is
    // being called.
    observer = observer_;
  }
  // The transfer time passes before the observers run, so they see the clock as it stands after
  // the write.
  ConsumeDelay(clock_, delay);
  if (observer) {
    for (const ReceivedCommand& command : notify) observer(command);
  }
  return result;
}

IoResult PrinterModel::Read(std::uint32_t generation, std::uint8_t* data, std::uint32_t count) {
  std::uint64_t delay = 0;
  IoResult result;
  std::function<void(Step)> observer;
  Step answered = Step::kAny;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!PresentLocked() || generation != generation_) return {IoStatus::kNoDevice, 0};
    if (count == 0 || data == nullptr) return {IoStatus::kOk, 0};
    // The flag decides, not the reply's length: a reply of 0 bytes is still a reply and ends the
    // read at once with kOk.
    if (!replyPending_) {
      delay = kTransferTimeoutMs;
      result = {IoStatus::kTimedOut, 0};
    } else {
      // A reply may be read in pieces: 64 waiting bytes and a count of 40 give 40 now and 24 on
      // the next read.
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(count, reply_.size()));
      std::copy_n(reply_.begin(), n, data);
      reply_.erase(reply_.begin(), reply_.begin() + n);
      replyPending_ = !reply_.empty();
      result = {IoStatus::kOk, n};
      // The exchange marks the reply as begun, so later reads of the same reply do not call the
      // observer again.
      if (!std::exchange(replyBegun_, true)) {
        observer = replyObserver_;
        answered = replyTo_;
      }
    }
  }
  ConsumeDelay(clock_, delay);
  if (observer) observer(answered);
  return result;
}

// Changes no state, because a fault may still keep the whole write from being taken. While
// commands are expected, every write counts as commands; while an image is being received, only a
// lone known frame does; after the image has ended, or while bytes are dropped, any write that
// starts with a known command does.
PrinterModel::WriteClass PrinterModel::Classify(std::span<const std::uint8_t> bytes) const {
  WriteClass write;
  bool commands = input_ == Input::kCommands;
  if (input_ == Input::kImage && receiver_ && receiver_->outcome() == ImageOutcome::kReceiving) {
    // Image bytes may hold anything; only a write that is exactly one
    // command frame breaks into an image being received.
    commands = bytes.size() == kFrameSize && StartsWithKnownCommand(bytes);
  } else if (input_ != Input::kCommands) {
    commands = StartsWithKnownCommand(bytes);
  }
  write.endsInput = commands && input_ != Input::kCommands;
  if (commands) {
    if (bytes.size() >= kFrameSize && bytes[0] == kEsc) {
      const Frame frame = FrameAt(bytes);
      // Only the first command sets the class, even when the write carries several and Process
      // runs them all.
      write.step = StepOf(DecodeCommand(frame));
      if (IsImageStep(write.step)) write.kind = KindOfLetter(frame[3]);
    }
  } else if (input_ == Input::kImage) {
    write.step = Step::kImageData;
    write.kind = kAreas[static_cast<std::size_t>(receivingArea_)].kind;
    // An open image has both its area and its log entry set, so neither lookup needs a check here.
    // The bytes logged so far are the position of this write within the image.
    write.imageOffset = log_[*imageLog_].imageBytes;
  }
  return write;
}

bool PrinterModel::Matches(const Trigger& trigger, const WriteClass& write) const {
  if (trigger.step == Step::kAny) return true;
  if (trigger.step != write.step) return false;
  return !IsImageStep(trigger.step) || trigger.kind == kAnyKind || trigger.kind == write.kind;
}

void PrinterModel::CountWrite(const WriteClass& write) {
  Faults& f = behaviour_.faults;
  // Images are counted by their start commands, in StartImage.
  for (Trigger* t : WriteFaultTriggers(f)) {
    // The count is raised before WriteLocked asks whether the fault is armed, so it includes the
    // write at hand.
    if (t != nullptr && t->step != Step::kImageData && Matches(*t, write)) ++t->seen;
  }
}

// The byte position of a fault is counted from a base that depends on its step: from the first
// byte the printer ever took for kAny, from the first byte after the start command for image data,
// and from the start of the write for the rest. With 1000 image bytes received and a write of 512,
// position 1200 strikes at offset 200, while position 1512 lies just past this write.
std::optional<std::uint64_t> PrinterModel::FaultOffsetInWrite(const ByteFault* fault, const WriteClass& write,
                                                               std::uint32_t count) const {
  if (!fault || !Matches(fault->when, write)) return std::nullopt;
  std::uint64_t first = 0;  // position of the write's first byte in the fault's count
  if (fault->when.step == Step::kAny) {
    // A kAny fault goes by the running total alone; whether its trigger is armed is not asked.
    first = bytesReceived_;
  } else {
    if (!fault->when.Armed()) return std::nullopt;
    if (fault->when.step == Step::kImageData) first = write.imageOffset;
  }
  // The first comparison must come before the subtraction, which would wrap for a position already
  // passed.
  if (fault->atByte < first || fault->atByte - first >= count) return std::nullopt;
  return fault->atByte - first;
}

IoResult PrinterModel::WriteLocked(std::uint32_t generation, std::span<const std::uint8_t> bytes,
                                   std::uint32_t timeoutMs, std::uint64_t& delay,
                                   std::vector<ReceivedCommand>& notify) {
  if (!PresentLocked() || generation != generation_) return {IoStatus::kNoDevice, 0};
  if (bytes.empty()) return {IoStatus::kOk, 0};
  const WriteClass write = Classify(bytes);
  // Absent printers and empty writes have returned by now, so they do not use up a trigger's
  // count.
  CountWrite(write);
  const Faults& f = behaviour_.faults;
  const auto count = static_cast<std::uint32_t>(bytes.size());
  // A stalled write takes no bytes, so the input state, an open image and the byte totals stay as
  // they were.
  if (f.stall && Matches(*f.stall, write) && f.stall->Armed()) {
    delay = timeoutMs;
    return {IoStatus::kTimedOut, 0};
  }
  std::uint64_t hold = 0;
  if (f.slowBlock && FaultOffsetInWrite(&f.slowBlock->at, write, count)) {
    // A hold equal to the timeout already times out: with 5000 ms allowed, 4999 delays the write
    // and 5000 ends it with nothing taken.
    if (f.slowBlock->holdMs >= timeoutMs) {
      delay = timeoutMs;
      return {IoStatus::kTimedOut, 0};
    }
    hold = f.slowBlock->holdMs;
  }
  const auto gone = FaultOffsetInWrite(Optional(f.disconnect), write, count);
  const auto cut = FaultOffsetInWrite(Optional(f.shortWrite), write, count);
  // The earlier fault wins. In a write of 512 with a disconnect at 300 and a short write at 100,
  // 100 bytes are taken and the printer stays; if both are at 300, it vanishes after 300.
  std::uint64_t limit = bytes.size();
  if (gone) limit = *gone;
  if (cut && *cut < limit) limit = *cut;
  const bool vanishes = gone && *gone == limit;

  const auto taken = bytes.first(static_cast<std::size_t>(limit));
  // A cut at offset 0 takes nothing, so it must not end an open image either.
  if (!taken.empty()) {
    // Process goes by input_, so without this step the command would be fed to the image or
    // dropped.
    if (write.endsInput) EndInput();
    Process(taken, notify);
  }
  bytesReceived_ += limit;
  delay = hold + LinkDelay(limit);
  if (vanishes) {
    // Power goes off after the bytes before the break have been acted on, so an image they leave
    // unfinished is erased. The caller still learns how many bytes were moved.
    PowerOff();
    return {IoStatus::kNoDevice, static_cast<std::uint32_t>(limit)};
  }
  return {IoStatus::kOk, static_cast<std::uint32_t>(limit)};
}

std::uint64_t PrinterModel::LinkDelay(std::uint64_t bytes) {
  const std::uint32_t rate = behaviour_.faults.linkBytesPerSecond;
  // A rate of 0 means no limit, and it also forgets any remainder from an earlier rate.
  if (rate == 0) {
    linkCarry_ = 0;
    return 0;
  }
  // The remainder carries over, so the time of many writes adds up exactly.
  const std::uint64_t total = linkCarry_ + bytes * 1000;
  // At 3000 bytes per second, three writes of 64 bytes take 21, 21 and 22 ms, with remainders
  // 1000, 2000 and 0. That is the exact 64 ms for 192 bytes, where plain division would give 63.
  linkCarry_ = total % rate;
  return total / rate;
}

// ----------------------------------------------------------------- protocol

void PrinterModel::Process(std::span<const std::uint8_t> bytes, std::vector<ReceivedCommand>& notify) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto rest = bytes.subspan(i);
    // The state is looked up again on every round, because a command may change it: bytes that
    // follow a start command in the same write go to the image or are dropped.
    switch (input_) {
      case Input::kCommands:
        if (rest.size() >= kFrameSize && rest[0] == kEsc) {
          i += kFrameSize;
          // After a mode switch the printer is off the bus: the rest is lost.
          if (!Execute(FrameAt(rest), notify)) return;
        } else {
          // Bytes outside any image, or a partial command: dropped until the
          // next write that begins with a command.
          ++violations_;
          // The violation is counted once for the run of bytes; those dropped in later writes only
          // add to strayBytes_.
          strayBytes_ += rest.size();
          input_ = Input::kDiscard;
          return;
        }
        break;
      case Input::kImage:
        FeedImage(rest);
        return;
      case Input::kDiscard:
        strayBytes_ += rest.size();
        // There is a log entry only when the dropped bytes follow a refused start command; they
        // then count as that image's bytes.
        if (imageLog_) log_[*imageLog_].imageBytes += rest.size();
        return;
    }
  }
}

bool PrinterModel::Busy() {
  if (behaviour_.faults.busyForever) return true;
  // Without a wake-up in this conversation the printer is not busy, and a busy time of 0 never
  // holds. The cast keeps the elapsed time right when the tick count wraps.
  return wokenAt_ && static_cast<std::uint32_t>(clock_.TickCount() - *wokenAt_) < behaviour_.busyAfterWakeUpMs;
}

bool PrinterModel::Execute(const Frame& frame, std::vector<ReceivedCommand>& notify) {
  ReceivedCommand record;
  record.frame = frame;
  record.command = DecodeCommand(frame);
  record.mode = mode_;
  record.tick = clock_.TickCount();
  // A new command supersedes a reply not yet read.
  reply_.clear();
  replyPending_ = false;
  // Act also fills in the image outcome of a start command, so it must run before the record is
  // copied into the log.
  record.accepted = Act(record);
  const bool leaves = record.accepted && (record.command == Command::kEnterLoaderMode ||
                                          record.command == Command::kResetLoaderMode);
  if (!record.accepted) ++violations_;
  log_.push_back(record);
  // An index is kept because the log may move its entries as it grows. Refused start commands are
  // remembered too, so that their dropped bytes can be counted.
  if (record.command == Command::kStartImage) imageLog_ = log_.size() - 1;
  // The observer gets the record as it is now: an accepted start shows kReceiving and 0 bytes, and
  // the final outcome appears only in the log.
  notify.push_back(record);
  if (leaves) {
    LeaveBus();
    AutoSave();
  }
  return !leaves;
}

// Wake-up and status requests work in normal mode only; version requests, prepare and start in
// loader mode only. A known command refused for its mode leaves the input at commands, except a
// start, whose image bytes must still be dropped.
bool PrinterModel::Act(ReceivedCommand& record) {
  const bool normal = mode_ == Mode::kNormal;
  switch (record.command) {
    case Command::kWakeUp:
      if (normal) wokenAt_ = record.tick;
      return normal;
    case Command::kStatusRequest:
      // Refused status requests are counted as well.
      ++statusRequests_;
      return normal && AnswerStatusRequest(record.frame);
    case Command::kVersionRequest:
      if (normal) return false;
      AnswerVersionRequest();
      return true;
    case Command::kEnterLoaderMode:
    case Command::kResetLoaderMode:
      return SwitchMode(record.command);
    case Command::kPrepareImage:
      return !normal && PrepareImage(record.frame);
    case Command::kStartImage:
      return StartImage(record);
    case Command::kUnknown:
      // What follows an unknown command cannot be told apart from its data, so it is dropped until
      // a write begins with a known command.
      input_ = Input::kDiscard;
      return false;
  }
  return false;
}

bool PrinterModel::AnswerStatusRequest(const Frame& frame) {
  StatusContent content;
  content.busy = Busy();
  content.secondBlockInUse = behaviour_.secondBlockInUse;
  content.serial = behaviour_.reportedSerial.value_or(config_.serial);
  content.firstBlock = behaviour_.firstBlock;
  content.secondBlock = behaviour_.secondBlock;
  std::vector<std::uint8_t> report = BuildStatusReport(frame[3], content);
  if (report.empty()) return false;  // a report kind the printer does not have
  // The 3 is the index of the report byte that the wrong header fault alters; the version report
  // uses 2.
  Request(Step::kStatusRequest, std::move(report), 3);
  return true;
}

void PrinterModel::AnswerVersionRequest() {
  const auto report = BuildVersionReport(memory_);
  Request(Step::kVersionRequest, {report.begin(), report.end()}, 2);
}

bool PrinterModel::SwitchMode(Command command) {
  const bool normal = mode_ == Mode::kNormal;
  // Enter is for normal mode only, reset for loader mode only.
  if (normal != (command == Command::kEnterLoaderMode)) return false;
  // Only the mode changes here; Execute then takes the printer off the bus.
  mode_ = normal ? Mode::kLoader : Mode::kNormal;
  return true;
}

bool PrinterModel::PrepareImage(const Frame& frame) {
  const int area = AreaIndexOfLetter(frame[3]);
  if (area < 0) return false;
  // The old contents go at once, even if no image ever follows.
  memory_.Erase(static_cast<std::size_t>(area));
  // Only the latest prepared area counts: after 'p' and then 't' both areas are erased, but only
  // 't' can be started.
  preparedArea_ = area;
  return true;
}

// Makes a report the waiting reply, after the reply faults have had their say. Execute has already
// cleared the previous reply.
void PrinterModel::Request(Step step, std::vector<std::uint8_t> report, std::size_t headerByte) {
  Faults& f = behaviour_.faults;
  const auto strikes = [step](Trigger* t) {
    if (t == nullptr || (t->step != Step::kAny && t->step != step)) return false;
    ++t->seen;
    return t->Armed();
  };
  // All three faults are evaluated before the first return, so each count moves on even when the
  // reply is withheld.
  const bool silent = strikes(f.noReply ? &*f.noReply : nullptr);
  const bool wrong = strikes(f.wrongHeader ? &*f.wrongHeader : nullptr);
  const bool shortened = strikes(f.shortRead ? &f.shortRead->when : nullptr);
  // No reply is left waiting, so a read runs into the transfer timeout although the command was
  // accepted.
  if (silent) return;
  if (wrong) report[headerByte] ^= 0x01;
  // Position 0 leaves an empty reply that still waits, so the read succeeds with 0 bytes instead
  // of timing out.
  if (shortened && f.shortRead->atByte < report.size()) report.resize(static_cast<std::size_t>(f.shortRead->atByte));
  reply_ = std::move(report);
  replyPending_ = true;
  replyBegun_ = false;
  replyTo_ = step;
}

bool PrinterModel::StartImage(ReceivedCommand& record) {
  const int area = AreaIndexOfLetter(record.frame[3]);
  // Every start command uses up the preparation, even a refused one, so each image needs its own
  // prepare command.
  const int prepared = std::exchange(preparedArea_, -1);
  // Set before the checks so that every refusal drops the bytes that follow; only the accepting
  // branch replaces it.
  input_ = Input::kDiscard;
  if (mode_ != Mode::kLoader) {
    record.image = ImageOutcome::kNotAnnounced;
  } else if (area < 0) {
    record.image = ImageOutcome::kNoArea;
  } else if (prepared != area) {
    record.image = ImageOutcome::kNotAnnounced;
  } else {
    const auto index = static_cast<std::size_t>(area);
    record.image = ImageOutcome::kReceiving;
    // The receiver works on the area's own bytes, so a failed or broken-off image has to be erased
    // afterwards.
    receiver_.emplace(memory_.AreaBytes(index), kAreas[index].start);
    receivingArea_ = area;
    imageStray_ = 0;
    input_ = Input::kImage;
    Faults& f = behaviour_.faults;
    // Image data triggers are counted here, once per accepted start, so their count numbers images
    // and not writes.
    for (Trigger* t : WriteFaultTriggers(f)) {
      if (t != nullptr && t->step == Step::kImageData && (t->kind == kAnyKind || t->kind == kAreas[index].kind)) {
        ++t->seen;
      }
    }
  }
  return record.image == ImageOutcome::kReceiving;
}

// Also runs for bytes after the end record, because the input stays with the image until the next
// command arrives.
void PrinterModel::FeedImage(std::span<const std::uint8_t> bytes) {
  ReceivedCommand& record = log_[*imageLog_];
  receiver_->Feed(bytes);
  record.imageBytes += bytes.size();
  const std::uint64_t stray = receiver_->strayAfterEnd();
  // The receiver's figure is a running total, so only its growth is added: 5 and then 8 stray
  // bytes add 5 and 3. The violation is counted once per image.
  if (stray > imageStray_) {
    if (imageStray_ == 0) ++violations_;
    strayBytes_ += stray - imageStray_;
    imageStray_ = stray;
  }
  // Passes only on the feed in which the outcome is first decided, so erasing, corrupting and
  // saving happen once per image.
  if (record.image != ImageOutcome::kReceiving || receiver_->outcome() == ImageOutcome::kReceiving) return;
  record.image = receiver_->outcome();
  const auto index = static_cast<std::size_t>(receivingArea_);
  if (record.image != ImageOutcome::kAccepted) {
    memory_.Erase(index);
    return;
  }
  auto& corruptions = behaviour_.faults.corruptions;
  // A corruption is used up by the first accepted image of the area holding its address. Address
  // 0x0F0010 alters byte 0x10 of the area at 0x0F0000; entries for other areas stay and wait for
  // theirs.
  std::erase_if(corruptions, [&](const Corruption& c) {
    if (!kAreas[index].Holds(c.address)) return false;
    memory_.AreaBytes(index)[c.address - kAreas[index].start] ^= c.xorMask;
    return true;
  });
  // Saving comes last, so the state file holds the corrupted bytes too.
  AutoSave();
}

// Closes whatever input is open and expects commands again; with nothing open it just restores the
// starting values.
void PrinterModel::EndInput() {
  if (input_ == Input::kImage && receiver_ && receiver_->outcome() == ImageOutcome::kReceiving) {
    // An image cut off before its end record is not kept.
    memory_.Erase(static_cast<std::size_t>(receivingArea_));
    // The log entry must be marked before imageLog_ is reset below.
    log_[*imageLog_].image = ImageOutcome::kInterrupted;
  }
  receiver_.reset();
  receivingArea_ = -1;
  imageLog_.reset();
  input_ = Input::kCommands;
}

// Drops what a break in the connection ends: open input, reply, wake-up and prepared area. The
// mode, memory, log and totals are kept.
void PrinterModel::ResetConversation() {
  EndInput();
  reply_.clear();
  replyPending_ = false;
  wokenAt_.reset();
  preparedArea_ = -1;
}

void PrinterModel::LeaveBus() {
  ResetConversation();
  away_ = true;
  awaySince_ = clock_.TickCount();
  // The time is fixed at the moment of leaving, so a later change of behaviour applies from the
  // next mode switch.
  awayFor_ = behaviour_.reEnumerationMs;
}

void PrinterModel::PowerOff() {
  ResetConversation();
  plugged_ = false;
  // A re-enumeration under way is cancelled; otherwise the generation would rise a second time
  // after Plug.
  away_ = false;
}

void PrinterModel::AutoSave() {
  if (config_.saveAfterChanges && !config_.stateFile.empty()) SaveStateFile(config_.stateFile, memory_);
}

// ---------------------------------------------------------------- test side

Behaviour PrinterModel::behaviour() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return behaviour_;
}

void PrinterModel::SetBehaviour(const Behaviour& behaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The fault counts are part of the behaviour, so this also replaces how often each trigger has
  // been seen.
  behaviour_ = behaviour;
}

void PrinterModel::Unplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (plugged_) PowerOff();
}

void PrinterModel::Plug() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Plugging in a printer that already has power changes nothing, not even the generation.
  if (plugged_) return;
  plugged_ = true;
  mode_ = Mode::kNormal;
  ResetConversation();
  ++generation_;
}

// Goes straight to the memory, so it works off the bus and in either mode, and does not trigger
// the automatic save.
bool PrinterModel::WriteMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  return memory_.Write(address, bytes);
}

void PrinterModel::SetCommandObserver(std::function<void(const ReceivedCommand&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A write already past its locked part may still call the previous observer, of which it holds a
  // copy.
  observer_ = std::move(observer);
}

void PrinterModel::SetReplyObserver(std::function<void(Step)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  replyObserver_ = std::move(observer);
}

Mode PrinterModel::mode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mode_;
}

bool PrinterModel::ReadMemory(std::uint32_t address, std::span<std::uint8_t> out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return memory_.Read(address, out);
}

std::vector<std::uint8_t> PrinterModel::AreaBytes(int kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const int area = AreaIndexOfKind(kind);
  if (area < 0) return {};
  const auto bytes = memory_.AreaBytes(static_cast<std::size_t>(area));
  // A copy is returned, so the caller may keep it while the printer goes on receiving.
  return {bytes.begin(), bytes.end()};
}

VersionInfo PrinterModel::Versions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  VersionInfo info;
  // One lock covers all areas, so the versions and checksums belong to the same moment.
  for (std::size_t i = 0; i < kAreas.size(); ++i) {
    info.versions[i] = memory_.ReportedVersion(i);
    info.checksums[i] = memory_.Checksum(i);
  }
  return info;
}

std::array<std::uint8_t, kVersionReportSize> PrinterModel::VersionReport() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return BuildVersionReport(memory_);
}

std::vector<ReceivedCommand> PrinterModel::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::uint64_t PrinterModel::ImageBytesReceived(int kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint64_t total = 0;
  for (const ReceivedCommand& c : log_) {
    // Bytes dropped after refused start commands count as well, so kind 2 can have a total
    // although it has no area.
    if (c.command == Command::kStartImage && KindOfLetter(c.frame[3]) == kind) total += c.imageBytes;
  }
  return total;
}

bool PrinterModel::ReplyPending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return replyPending_;
}

std::uint32_t PrinterModel::StatusRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statusRequests_;
}

std::uint32_t PrinterModel::ProtocolViolations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return violations_;
}

std::uint64_t PrinterModel::StrayBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return strayBytes_;
}

std::uint64_t PrinterModel::BytesReceived() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytesReceived_;
}

StateFileStatus PrinterModel::stateFileStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stateFile_;
}

bool PrinterModel::SaveState() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The lock is held throughout, so no write can change the memory during the save; an image still
  // being received is saved as far as it has come.
  return !config_.stateFile.empty() && SaveStateFile(config_.stateFile, memory_);
}

}  // namespace qjemu
