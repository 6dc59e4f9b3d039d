#include "tests/fuzz/whole_run/scripted_printers.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "emulator/memory_map.h"

namespace qj::fuzz {
namespace {

// The low four bits of a decision byte; the high four are its parameter p.
enum class Action : std::uint8_t {
  kGood = 0,
  kStall = 1,        // the write takes its whole bound and fails
  kShortWrite = 2,   // the write stops at a byte and reports fewer bytes
  kDisconnect = 3,   // the printer leaves the bus at a byte of the write
  kSlowBlock = 4,    // the printer holds the write for a while
  kNoReply = 5,      // requests with a reply: none comes
  kWrongHeader = 6,  // requests with a reply: the header's last byte is wrong
  kShortRead = 7,    // requests with a reply: it ends after p x 16 bytes
  kDenyOpen = 8,     // opens: refused
  kLongAway = 9,     // mode switches: the printer is away p x 1000 ms
  kCorrupt = 10,     // image data: a memory byte of the area flipped once the image is accepted
  kSlowLink = 11,    // image data: the link slows down to kLinkRates[p & 3] until the next command
};

// Bytes per second of a slow link.
constexpr std::uint32_t kLinkRates[4] = {2000, 4000, 8000, 16000};
static_assert(4096u * 1000u / kLinkRates[0] == kSlowestLinkBlockMs);
// How long the printer holds a command write and a data write, per unit of p.
constexpr std::uint32_t kCommandHoldStepMs = 400;
constexpr std::uint32_t kDataHoldStepMs = 10000;
constexpr std::uint32_t kLongAwayStepMs = 1000;
constexpr std::uint64_t kDataFaultByteStep = 256;
constexpr std::uint32_t kShortReadStep = 16;
constexpr std::size_t kSerialChoices = 25;  // serial lengths 0 to 24

Action ActionOf(std::uint8_t decision) {
  const int low = decision & 0x0F;
  return low <= static_cast<int>(Action::kSlowLink) ? static_cast<Action>(low) : Action::kGood;
}

enum class WriteKind : std::uint8_t {
  kWakeUp,
  kStatusRequest,
  kVersionRequest,
  kEnterLoader,
  kResetLoader,
  kPrepare,
  kStart,
  kOtherFrame,
  kData,
};

// The tool's writes as the command table spells them: a four-byte frame
// beginning with ESC, or data.
WriteKind Classify(const std::uint8_t* data, std::uint32_t count) {
  if (data == nullptr || count != 4 || data[0] != 0x1B) return WriteKind::kData;
  const std::uint8_t first = data[1];
  const std::uint8_t second = data[2];
  if (first == 'E' && second == 'W' && data[3] == 'U') return WriteKind::kWakeUp;
  if (first == 'V' && second == '2') return WriteKind::kStatusRequest;
  if (first == 'V' && second == '#') return WriteKind::kVersionRequest;
  if (first == 'f' && second == 'g') return WriteKind::kEnterLoader;
  if (first == 'f' && second == 'r') return WriteKind::kResetLoader;
  if (first == 'f' && second == 'e') return WriteKind::kPrepare;
  if (first == 'f' && second == 't') return WriteKind::kStart;
  return WriteKind::kOtherFrame;
}

std::string Hex(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%s%02X", text.empty() ? "" : " ", c);
    text += digits;
  }
  return text;
}

std::string FrameName(WriteKind kind, const std::uint8_t* frame) {
  const std::string letter = std::string(" '") + static_cast<char>(frame[3]) + "'";
  switch (kind) {
    case WriteKind::kWakeUp: return "wake-up";
    case WriteKind::kStatusRequest: return "status request" + letter;
    case WriteKind::kVersionRequest: return "version request";
    case WriteKind::kEnterLoader: return "enter loader mode";
    case WriteKind::kResetLoader: return "reset loader mode";
    case WriteKind::kPrepare: return "prepare image" + letter;
    case WriteKind::kStart: return "start image" + letter;
    case WriteKind::kOtherFrame: return "frame " + Hex(std::string(frame, frame + 4));
    case WriteKind::kData: break;
  }
  return "data";
}

// Puts back the parts of the behaviour that a decision sets for one write.
void RestoreAfterWrite(qjemu::Behaviour& b, const qjemu::Behaviour& own) {
  b.secondBlockInUse = own.secondBlockInUse;
  b.firstBlock = own.firstBlock;
  b.secondBlock = own.secondBlock;
  b.reportedSerial = own.reportedSerial;
  b.reEnumerationMs = own.reEnumerationMs;
  b.faults.busyForever = own.faults.busyForever;
  b.faults.noReply.reset();
  b.faults.wrongHeader.reset();
  b.faults.shortRead.reset();
  b.faults.stall.reset();
  b.faults.shortWrite.reset();
  b.faults.disconnect.reset();
  b.faults.slowBlock.reset();
}

// A fault at the byte of the printer's OUT stream that lies offset bytes
// into the coming write.
qjemu::ByteFault AtByte(std::uint64_t received, std::uint64_t offset) {
  return qjemu::ByteFault{qjemu::Trigger{}, received + offset};
}

// Puts a write fault on the coming write; false for an action that is not one.
bool PutWriteFault(qjemu::Behaviour& b, Action action, std::uint64_t received, std::uint64_t faultByte,
                   std::uint32_t holdMs, std::string& what) {
  switch (action) {
    case Action::kStall:
      b.faults.stall = qjemu::Trigger{};
      what = "stall";
      return true;
    case Action::kShortWrite:
      b.faults.shortWrite = AtByte(received, faultByte);
      what = "short write at byte " + std::to_string(faultByte);
      return true;
    case Action::kDisconnect:
      b.faults.disconnect = AtByte(received, faultByte);
      what = "disconnect at byte " + std::to_string(faultByte);
      return true;
    case Action::kSlowBlock:
      b.faults.slowBlock = qjemu::SlowBlock{AtByte(received, 0), holdMs};
      what = "held " + std::to_string(holdMs) + " ms";
      return true;
    default:
      return false;
  }
}

// Puts a decision's fault on the coming command write; what names it. An
// action that does not apply to the command leaves it good.
void PutCommandFault(qjemu::Behaviour& b, WriteKind kind, Action action, std::uint8_t p, std::uint64_t received,
                     std::string& what) {
  if (PutWriteFault(b, action, received, p & 3, p * kCommandHoldStepMs, what)) return;
  const bool hasReply = kind == WriteKind::kStatusRequest || kind == WriteKind::kVersionRequest;
  const bool switchesMode = kind == WriteKind::kEnterLoader || kind == WriteKind::kResetLoader;
  if (hasReply && action == Action::kNoReply) {
    b.faults.noReply = qjemu::Trigger{};
    what = "no reply";
  } else if (hasReply && action == Action::kWrongHeader) {
    b.faults.wrongHeader = qjemu::Trigger{};
    what = "wrong header";
  } else if (hasReply && action == Action::kShortRead) {
    b.faults.shortRead = qjemu::ByteFault{qjemu::Trigger{}, p * kShortReadStep};
    what = "reply cut after " + std::to_string(p * kShortReadStep) + " bytes";
  } else if (switchesMode && action == Action::kLongAway) {
    b.reEnumerationMs = p * kLongAwayStepMs;
    what = "away " + std::to_string(b.reEnumerationMs) + " ms";
  }
}

// Puts a plan's fault on the coming data write of an image in area (-1:
// none); what names it, and stays empty for a plan that leaves it good.
void PutDataFault(qjemu::Behaviour& b, Action action, std::uint8_t p, std::uint64_t received, int area,
                  std::uint32_t index, std::string& what) {
  if (PutWriteFault(b, action, received, p * kDataFaultByteStep, p * kDataHoldStepMs, what)) return;
  if (action == Action::kCorrupt && area >= 0) {
    const qjemu::Area& a = qjemu::kAreas[static_cast<std::size_t>(area)];
    const std::uint32_t address = a.start + (index * 4096u) % a.size;
    const auto mask = static_cast<std::uint8_t>(1u << (p & 7));
    b.faults.corruptions.push_back({address, mask});
    char text[64];
    std::snprintf(text, sizeof text, "memory byte %06X XOR %02X once accepted", address, mask);
    what = text;
  } else if (action == Action::kSlowLink) {
    b.faults.linkBytesPerSecond = kLinkRates[p & 3];
    what = "link at " + std::to_string(b.faults.linkBytesPerSecond) + " bytes/s until the next command";
  }
}

}  // namespace

struct ScriptedPrinters::ImagePlan {
  std::size_t offset;  // where in the input it was read
  Action action;
  std::uint8_t parameter;
  std::uint32_t strikeAt;  // the data write it strikes, counted from the image's first
};

struct ScriptedPrinters::PrinterState {
  qjemu::Behaviour own;  // the behaviour between decisions
  bool inImage = false;  // after a start command: data writes are the image's
  int area = -1;         // index into qjemu::kAreas of the image's area, -1 for none
  std::uint32_t dataWrites = 0;
  std::optional<ImagePlan> plan;
};

class ScriptedPrinters::Pipe final : public PipeHandle {
 public:
  Pipe(ScriptedPrinters& owner, int printer, std::unique_ptr<PipeHandle> inner, bool loaderMode)
      : owner_(owner), printer_(printer), inner_(std::move(inner)), loaderMode_(loaderMode) {}

  bool Write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
    owner_.BeforeWrite(printer_, data, count, loaderMode_);
    const bool ok = inner_->Write(data, count, moved);
    owner_.AfterWrite(printer_);
    return ok;
  }
  bool WriteWithin(const std::uint8_t* data, std::uint32_t count, std::uint32_t timeoutMs,
                   std::uint32_t& moved) override {
    owner_.BeforeWrite(printer_, data, count, loaderMode_);
    const bool ok = inner_->WriteWithin(data, count, timeoutMs, moved);
    owner_.AfterWrite(printer_);
    return ok;
  }
  bool Read(std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
    return inner_->Read(data, count, moved);
  }

 private:
  ScriptedPrinters& owner_;
  int printer_;
  std::unique_ptr<PipeHandle> inner_;
  bool loaderMode_;
};

ScriptedPrinters::ScriptedPrinters(qjemu::EmulatedUsbBus& bus, InputBytes& input) : bus_(bus), input_(input) {
  for (std::size_t i = 0; i < bus_.PrinterCount(); ++i) {
    auto state = std::make_unique<PrinterState>();
    state->own = bus_.Printer(i).behaviour();
    states_.push_back(std::move(state));
  }
  ledgers_.resize(bus_.PrinterCount());
}

ScriptedPrinters::~ScriptedPrinters() = default;

int ScriptedPrinters::IndexOf(const qjemu::PrinterModel* printer) {
  for (std::size_t i = 0; i < bus_.PrinterCount(); ++i) {
    if (&bus_.Printer(i) == printer) return static_cast<int>(i);
  }
  return -1;
}

void ScriptedPrinters::Trace(std::size_t offset, int printer, const std::string& what) {
  char prefix[48];
  std::snprintf(prefix, sizeof prefix, "@%zu%s printer %d ", offset, offset < input_.Size() ? "" : "+", printer + 1);
  trace_.push_back(prefix + what);
}

std::unique_ptr<PipeHandle> ScriptedPrinters::UsbOpenBulk3(const char* pipeName, const char* deviceName) {
  qjemu::PrinterModel* model = deviceName != nullptr ? bus_.Find(deviceName) : nullptr;
  const int printer = IndexOf(model);
  if (printer < 0 || pipeName == nullptr) return bus_.UsbOpenBulk3(pipeName, deviceName);
  PrinterLedger& ledger = ledgers_[static_cast<std::size_t>(printer)];
  const bool writePipe = std::strcmp(pipeName, kWritePipeName) == 0;
  if (writePipe) {
    // One decision per OpenPrinter: the tool opens "PIPE01", then "PIPE02".
    const std::size_t at = input_.Offset();
    const bool deny = ActionOf(input_.Next()) == Action::kDenyOpen;
    model->Change([deny](qjemu::Behaviour& b) {
      if (deny) b.faults.denyOpenAfter = 0;
      else b.faults.denyOpenAfter.reset();
    });
    Trace(at, printer, deny ? "open: denied" : "open");
    ledger.opens.push_back({events_++, false, model->mode()});
  }
  std::unique_ptr<PipeHandle> inner = bus_.UsbOpenBulk3(pipeName, deviceName);
  if (!ledger.opens.empty()) {
    PrinterLedger::Open& open = ledger.opens.back();
    open.opened = (writePipe || open.opened) && inner != nullptr;
  }
  if (!inner) return nullptr;
  return std::make_unique<Pipe>(*this, printer, std::move(inner), model->mode() == qjemu::Mode::kLoader);
}

void ScriptedPrinters::BeforeWrite(int printer, const std::uint8_t* data, std::uint32_t count, bool loaderPipe) {
  PrinterState& state = *states_[static_cast<std::size_t>(printer)];
  ledgers_[static_cast<std::size_t>(printer)].lastWrite = events_++;
  const WriteKind kind = Classify(data, count);
  if (kind == WriteKind::kData) {
    // Bytes outside an image go to the printer as they are.
    if (state.inImage) DecideData(printer);
    return;
  }
  // A command ends the image's data, and a slow link with it.
  state.inImage = kind == WriteKind::kStart;
  state.area = kind == WriteKind::kStart ? qjemu::AreaIndexOfLetter(data[3]) : -1;
  state.dataWrites = 0;
  state.plan.reset();
  bus_.Printer(static_cast<std::size_t>(printer)).Change([&](qjemu::Behaviour& b) {
    b.faults.linkBytesPerSecond = state.own.faults.linkBytesPerSecond;
  });
  if (kind == WriteKind::kResetLoader && loaderPipe) {
    ledgers_[static_cast<std::size_t>(printer)].resetTriedInLoaderMode = true;
  }
  DecideCommand(printer, data);
}

void ScriptedPrinters::AfterWrite(int printer) {
  const qjemu::Behaviour& own = states_[static_cast<std::size_t>(printer)]->own;
  bus_.Printer(static_cast<std::size_t>(printer)).Change([&](qjemu::Behaviour& b) { RestoreAfterWrite(b, own); });
}

void ScriptedPrinters::DecideCommand(int printer, const std::uint8_t* frame) {
  qjemu::PrinterModel& model = bus_.Printer(static_cast<std::size_t>(printer));
  const WriteKind kind = Classify(frame, 4);
  const std::size_t at = input_.Offset();
  const std::uint8_t decision = input_.Next();
  qjemu::Behaviour b = model.behaviour();
  std::string what = "good";
  PutCommandFault(b, kind, ActionOf(decision), decision >> 4, model.BytesReceived(), what);
  // Every request with a reply takes a content byte, whatever the action.
  if (kind == WriteKind::kStatusRequest) what += "; report:" + TakeStatusContent(b);
  if (kind == WriteKind::kVersionRequest) what += "; memory:" + TakeVersionTexts(model);
  model.SetBehaviour(b);
  Trace(at, printer, FrameName(kind, frame) + ": " + what);
}

std::string ScriptedPrinters::TakeStatusContent(qjemu::Behaviour& b) {
  const std::uint8_t content = input_.Next();
  std::string what;
  b.faults.busyForever = (content & 0x01) != 0;
  b.secondBlockInUse = (content & 0x02) != 0;
  if (b.faults.busyForever) what += " busy";
  if (b.secondBlockInUse) what += " second-block";
  const auto takeBlock = [&](qjemu::BlockStatus& block, const char* name) {
    const std::string bytes = input_.Take(block.size());
    std::memcpy(block.data(), bytes.data(), block.size());
    what += std::string(" ") + name + "[" + Hex(bytes) + "]";
  };
  if ((content & 0x04) != 0) takeBlock(b.firstBlock, "first");
  if ((content & 0x08) != 0) takeBlock(b.secondBlock, "second");
  if ((content & 0x10) != 0) {
    b.reportedSerial = input_.Take(input_.Next() % kSerialChoices);
    what += " serial[" + Hex(*b.reportedSerial) + "]";
  }
  return what;
}

std::string ScriptedPrinters::TakeVersionTexts(qjemu::PrinterModel& model) {
  // Version texts go into memory where the report takes them from, so the
  // report stays true to the printer's memory.
  const std::uint8_t content = input_.Next();
  std::string what;
  for (std::size_t i = 0; i < qjemu::kAreas.size(); ++i) {
    if ((content & (1u << i)) == 0) continue;
    const qjemu::Area& area = qjemu::kAreas[i];
    const std::string text = input_.Take(area.reportedCount);
    model.WriteMemory(area.start + qjemu::kVersionOffset + area.reportedFirst,
                      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    what += std::string(" ") + area.label + "[" + Hex(text) + "]";
  }
  return what;
}

void ScriptedPrinters::DecideData(int printer) {
  PrinterState& state = *states_[static_cast<std::size_t>(printer)];
  qjemu::PrinterModel& model = bus_.Printer(static_cast<std::size_t>(printer));
  const std::uint32_t index = state.dataWrites++;
  const std::string image = state.area >= 0 ? qjemu::kAreas[static_cast<std::size_t>(state.area)].label : "image";
  if (!state.plan) {
    const std::size_t at = input_.Offset();
    const std::uint8_t decision = input_.Next();
    const std::uint8_t gap = input_.Next();
    state.plan = ImagePlan{at, ActionOf(decision), static_cast<std::uint8_t>(decision >> 4), index + gap};
    if (at < input_.Size()) {
      Trace(at, printer, image + " data write " + std::to_string(index) + ": plan for data write " +
                             std::to_string(index + gap));
    }
  }
  if (index != state.plan->strikeAt) return;
  const ImagePlan plan = *state.plan;
  state.plan.reset();

  qjemu::Behaviour b = model.behaviour();
  std::string what;
  PutDataFault(b, plan.action, plan.parameter, model.BytesReceived(), state.area, index, what);
  if (what.empty()) return;
  model.SetBehaviour(b);
  Trace(plan.offset, printer, image + " data write " + std::to_string(index) + ": " + what);
}

}  // namespace qj::fuzz
