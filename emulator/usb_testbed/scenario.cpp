/*
 * Turns scenario text and single key=value settings into a Scenario: run settings plus a list of
 * device specs. LoadScenarioFile reads the file and hands it to ParseScenarioText, which splits it
 * into lines, opens a device at each [Printer] or [Other], and passes each setting to the Apply
 * function of the current section. Those functions rest on small parsers that return false on bad
 * input, and the message gains its key, line number and path on the way up. Settings take effect
 * as they are read, so a failure leaves the earlier ones in place. NameUnnamedPrinters belongs
 * after the last setting.
 */
#include "emulator/usb_testbed/scenario.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "platform/private_profile.h"

namespace qjemu {

namespace {

constexpr std::size_t kMaxScenarioBytes = 1u << 20;
constexpr std::size_t kMaxSerial = 24;
constexpr std::size_t kMaxOtherText = 126;
constexpr std::size_t kMaxDriverName = 31;
constexpr std::size_t kMaxSignals = 16;

// Newline is missing because lines are split at it beforehand; the carriage return is here so that
// files with CRLF line ends parse alike.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII letters only, whatever the locale; other bytes pass unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Removes one pair, and only when both ends carry the same quote, so a lone quote stays part of
// the value. As the caller trims before this, quotes are the way to keep blanks at the ends of a
// value.
std::string_view StripQuotes(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

bool Printable(std::string_view s) {
  // Bytes from 0x80 up fail for either signedness of char: as negative values they miss the lower
  // bound, as positive ones the upper.
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// A printable text in which "\xHH" stands for the byte HH, the form in which
// the report writes bytes outside printable ASCII: a serial can hold a
// control sequence that way. False for a text that is not printable.
bool UnescapeBytes(std::string_view text, std::string& bytes) {
  if (!Printable(text)) return false;
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    // The length test keeps the two digits inside the text, and the end pointer test demands that
    // both are hexadecimal. "\x1B" becomes the single byte 0x1B, while "\x1G" or a cut-off "\x1"
    // is copied as it stands.
    if (text[i] == '\\' && i + 4 <= text.size() && text[i + 1] == 'x' &&
        std::from_chars(text.data() + i + 2, text.data() + i + 4, value, 16).ptr == text.data() + i + 4) {
      bytes += static_cast<char>(value);
      // Together with the loop's own step this passes the four characters of the escape.
      i += 3;
    } else {
      bytes += text[i];
    }
  }
  return true;
}

// Accepts only a text that is a number from end to end and fits T: empty, trailing or overflowing
// input gives false. On false, out may still have changed, since "12x" stores 12 before the end
// test fails; callers that must keep the old value parse into a local.
template <typename T>
bool ParseNumber(std::string_view text, T& out, int base = 10) {
  // from_chars does not take a 0x prefix, so it is cut off here. A bare "0x" is too short for the
  // cut and fails in the end test, because parsing stops at the x.
  if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// Leaves out untouched when the word is neither; deny-open relies on the false return to go on and
// try a number.
bool ParseBool(std::string_view text, bool& out) {
  const std::string v = Lower(text);
  if (v == "yes" || v == "true" || v == "on" || v == "1") {
    out = true;
    return true;
  }
  if (v == "no" || v == "false" || v == "off" || v == "0") {
    out = false;
    return true;
  }
  return false;
}

// An empty value counts as off, so "stall=" clears a fault just as "stall=off" does.
bool IsOff(std::string_view text) {
  const std::string v = Lower(text);
  return v == "off" || v == "none" || v.empty();
}

struct StepName {
  const char* name;
  Step step;
};
// Names must be lower case here, because ParseTrigger lowers its input before it compares.
constexpr std::array<StepName, 9> kSteps = {{
    {"any", Step::kAny},
    {"wakeup", Step::kWakeUp},
    {"status", Step::kStatusRequest},
    {"version", Step::kVersionRequest},
    {"enter-loader", Step::kEnterLoaderMode},
    {"reset-loader", Step::kResetLoaderMode},
    {"prepare", Step::kPrepareImage},
    {"start", Step::kStartImage},
    {"data", Step::kImageData},
}};

bool ParseKind(std::string_view text, int& kind) {
  const std::string v = Lower(text);
  static constexpr std::array<std::pair<const char*, int>, 8> kKinds = {{
      {"p", 0}, {"t", 1}, {"c", 2}, {"f", 3}, {"0", 0}, {"1", 1}, {"2", 2}, {"3", 3},
  }};
  for (const auto& [name, value] : kKinds) {
    if (v == name) {
      kind = value;
      return true;
    }
  }
  return false;
}

// STEP[:KIND][+SKIP]
bool ParseTrigger(std::string_view text, Trigger& trigger) {
  // Starts from the defaults so that an omitted kind or skip does not keep a value from an earlier
  // parse. The optional parts come off from the right: "data:c+2" first yields skip 2, then kind
  // 2, and leaves "data" as the step.
  trigger = Trigger{};
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    if (!ParseNumber(text.substr(plus + 1), trigger.skip)) return false;
    text = text.substr(0, plus);
  }
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    if (!ParseKind(text.substr(colon + 1), trigger.kind)) return false;
    text = text.substr(0, colon);
  }
  const std::string step = Lower(text);
  for (const StepName& s : kSteps) {
    if (step == s.name) {
      trigger.step = s.step;
      const bool imageStep = s.step == Step::kPrepareImage || s.step == Step::kStartImage ||
                             s.step == Step::kImageData;
      // A kind is accepted only with the steps that concern an image; "status:c" fails although
      // both halves are known names.
      return imageStep || trigger.kind == kAnyKind;
    }
  }
  return false;
}

// TRIGGER@BYTE
bool ParseByteFault(std::string_view text, ByteFault& fault) {
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return false;
  fault = ByteFault{};
  // For "data:c+1@4096" the trigger is "data:c+1" and the byte 4096. Both parts are required, so a
  // text that ends at the '@' fails on the empty number.
  return ParseTrigger(text.substr(0, at), fault.when) && ParseNumber(text.substr(at + 1), fault.atByte);
}

// idle | printing | error:CODE | twelve hexadecimal digits (the six bytes)
bool ParseBlock(std::string_view text, BlockStatus& block) {
  const std::string v = Lower(text);
  if (v == "idle") {
    block = kIdle;
    return true;
  }
  if (v == "printing") {
    block = kPrinting;
    return true;
  }
  if (v.rfind("error:", 0) == 0) {
    std::uint8_t code = 0;
    const std::string_view number = std::string_view(v).substr(6);
    // The number comes from the lowered text, so testing for a small x is enough: "error:0x2A" and
    // "error:42" give the same code. Code 0 is refused, as are values that do not fit a byte.
    const bool hex = number.size() > 2 && number[1] == 'x';
    if (!ParseNumber(number, code, hex ? 16 : 10) || code == 0) return false;
    block = ErrorStatus(code);
    return true;
  }
  if (v.size() != 12) return false;
  // Digits 2i and 2i+1 make byte i, so "0a" at the front sets block[0] to 10. A bad pair returns
  // false after the bytes before it have been stored.
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (!ParseNumber(std::string_view(v).substr(2 * i, 2), block[i], 16)) return false;
  }
  return true;
}

// V1,V2,V3: the version texts of a new printer; an empty one leaves the
// place erased.
bool ParseVersions(std::string_view text, std::array<std::string, 3>& versions) {
  std::array<std::string, 3> parsed;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const std::size_t comma = text.find(',');
    // A comma must follow every part but the last, which rejects two parts as well as four. "A,,C"
    // is valid and leaves the middle text empty.
    if ((comma == std::string_view::npos) != (i == parsed.size() - 1)) return false;
    const std::string_view part = Trim(text.substr(0, comma));
    if (part.size() > kVersionLength || !Printable(part)) return false;
    parsed[i] = std::string(part);
    if (comma != std::string_view::npos) text = text.substr(comma + 1);
  }
  // Copied only once all three parts have passed, so a bad list leaves the earlier versions alone.
  versions = parsed;
  return true;
}

// TRIGGER@BYTE:MS
bool ParseSlowBlock(std::string_view text, SlowBlock& slow) {
  // The last colon is the one before the milliseconds, since the trigger may hold a colon for its
  // kind: "data:c@100:50" splits into "data:c@100" and 50.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  slow = SlowBlock{};
  return ParseByteFault(text.substr(0, colon), slow.at) && ParseNumber(text.substr(colon + 1), slow.holdMs);
}

// ADDRESS[:MASK], both hexadecimal.
bool ParseCorruption(std::string_view text, Corruption& corruption) {
  corruption = Corruption{};
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    // A mask of 0 would flip no bit, so it is refused rather than accepted without effect. Without
    // a mask the default of Corruption stays.
    if (!ParseNumber(text.substr(colon + 1), corruption.xorMask, 16) || corruption.xorMask == 0) return false;
    text = text.substr(0, colon);
  }
  return ParseNumber(text, corruption.address, 16);
}

// NAME@TRIGGER[/MS]: NAME with or without "SIG", any case; TRIGGER of a
// command step.
bool ParseCommandSignal(std::string_view text, CommandSignal& signal) {
  signal = CommandSignal{};
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos) return false;
  std::string name(text.substr(0, at));
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  // Runs after the change to upper case, so "sigterm", "SIGTERM" and "term" all end as "TERM", the
  // spelling used in CommandSignalNames.
  if (name.rfind("SIG", 0) == 0) name.erase(0, 3);
  const auto& names = CommandSignalNames();
  if (std::find(names.begin(), names.end(), name) == names.end()) return false;
  signal.name = name;
  std::string_view trigger = text.substr(at + 1);
  // The delay has to come off before ParseTrigger, which would otherwise see it as part of the
  // skip number. "TERM@reply-status+1/50" gives delay 50, then the reply mark, then the status
  // step with skip 1.
  if (const std::size_t slash = trigger.find('/'); slash != std::string_view::npos) {
    if (!ParseNumber(trigger.substr(slash + 1), signal.delayMs)) return false;
    trigger = trigger.substr(0, slash);
  }
  // "reply-STEP": when the tool reads the reply to a request.
  constexpr std::string_view kReply = "reply-";
  if (trigger.substr(0, kReply.size()) == kReply) {
    signal.atReply = true;
    trigger.remove_prefix(kReply.size());
  }
  if (!ParseTrigger(trigger, signal.when)) return false;
  // Only the status and version requests are accepted for a reply, so "reply-any" fails even
  // though "any" alone is a valid step for a signal.
  if (signal.atReply) {
    return signal.when.step == Step::kStatusRequest || signal.when.step == Step::kVersionRequest;
  }
  // Signals follow the commands; image bytes are no command.
  return signal.when.step != Step::kImageData;
}

std::string Bad(std::string_view key, std::string_view value, const char* expected) {
  return "bad value \"" + std::string(value) + "\" for " + std::string(key) + " (expected " + expected + ")";
}

// The base is the folder of the scenario file when LoadScenarioFile started the parse. With an
// empty base a relative path is kept as given and so follows the working directory.
std::string ResolvePath(std::string_view value, const std::filesystem::path& baseDir) {
  const std::filesystem::path path(value);
  if (path.is_absolute() || baseDir.empty()) return path.string();
  return (baseDir / path).string();
}

// Parses into a fresh T and assigns it only on success, so a bad value leaves the slot as it was.
// An off value empties the slot, which lets a later setting cancel an earlier one.
template <typename T>
bool ApplyOptional(std::optional<T>& slot, std::string_view value, bool (*parse)(std::string_view, T&)) {
  if (IsOff(value)) {
    slot.reset();
    return true;
  }
  T parsed{};
  if (!parse(value, parsed)) return false;
  slot = parsed;
  return true;
}

}  // namespace

// The list is built at the first call and then shared, so the reference stays valid for the rest
// of the program. It is both the check for names in ParseCommandSignal and the spelling they are
// stored in.
const std::vector<std::string>& CommandSignalNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all = {"INT",  "TERM",   "HUP",  "QUIT", "KILL", "TSTP",   "STOP", "CONT", "USR1",
                                    "USR2", "PIPE",   "ALRM", "VTALRM", "PROF", "POLL", "PWR",  "STKFLT",
                                    "XCPU", "XFSZ",   "SYS",  "TRAP", "ABRT", "TTIN",   "TTOU", "WINCH"};
#ifdef SIGRTMIN  // not on Windows, whose emulated DLL reads scenarios too
    all.emplace_back("RTMIN");
    // The range is worked out at run time because SIGRTMIN and SIGRTMAX need not be compile-time
    // constants. With 34 and 64 the last name is "RTMIN+30".
    for (int n = 1; n <= SIGRTMAX - SIGRTMIN; ++n) all.push_back("RTMIN+" + std::to_string(n));
#endif
    return all;
  }();
  return names;
}

DeviceSpec DefaultPrinter() { return DeviceSpec{}; }

// Both printer flags are cleared: the one in the spec decides that no printer model is made and
// that the identity in "other" is used, and the one in that identity goes to the bus with it.
// Settings of the section then overwrite single fields of these defaults.
DeviceSpec DefaultOther() {
  DeviceSpec device;
  device.printer = false;
  device.other.vendorId = 0x046D;
  device.other.productId = 0xC52B;
  device.other.serial = "OTHER0001";
  device.other.product = "USB Receiver";
  device.other.printer = false;
  return device;
}

// Each branch sets ok and the text of what was expected, and the end of the function builds the
// message from them. An unknown key returns early with a message of its own. Branches that parse
// straight into a field can change it even on failure, for example "300ms" for reenumeration, so a
// caller should treat false as the end of the scenario and not carry on with the device.
bool ApplyPrinterSetting(DeviceSpec& device, std::string_view key, std::string_view value,
                         const std::filesystem::path& baseDir, std::string& error) {
  const std::string k = Lower(key);
  PrinterConfig& c = device.config;
  Behaviour& b = c.behaviour;
  Faults& f = b.faults;
  bool ok = true;
  const char* expected = "";
  if (k == "serial") {
    std::string serial;
    // The limit applies to the bytes after unescaping, so "\x1B" counts as one and not as four.
    ok = UnescapeBytes(value, serial) && serial.size() <= kMaxSerial;
    expected = "up to 24 printable characters or \\xHH bytes";
    if (ok) {
      c.serial = serial;
      // Tells NameUnnamedPrinters to leave this printer alone; without it the given serial would
      // be replaced by a numbered one.
      device.serialGiven = true;
    }
  } else if (k == "vid" || k == "pid") {
    // The conditional picks the field itself, not a copy, so the result is written in place.
    // Hexadecimal is assumed with or without the 0x prefix, so "10" means 16.
    ok = ParseNumber(value, k == "vid" ? c.vendorId : c.productId, 16);
    expected = "a hexadecimal 16-bit number";
  } else if (k == "versions") {
    ok = ParseVersions(value, c.initialVersions);
    expected = "three comma-separated texts of up to 6 characters";
  } else if (k == "state-file") {
    ok = !value.empty();
    expected = "a file path";
    if (ok) c.stateFile = ResolvePath(value, baseDir);
  } else if (k == "save-after-changes") {
    ok = ParseBool(value, c.saveAfterChanges);
    expected = "yes or no";
  } else if (k == "busy-after-wakeup" || k == "reenumeration" || k == "link-rate") {
    // Three plain numbers share one path; a new one of the same type only needs its field added to
    // this choice.
    std::uint32_t& slot = k == "busy-after-wakeup" ? b.busyAfterWakeUpMs
                          : k == "reenumeration"   ? b.reEnumerationMs
                                                   : f.linkBytesPerSecond;
    ok = ParseNumber(value, slot);
    expected = "a whole number";
  } else if (k == "second-block-in-use") {
    ok = ParseBool(value, b.secondBlockInUse);
    expected = "yes or no";
  } else if (k == "first-block" || k == "second-block") {
    ok = ParseBlock(value, k == "first-block" ? b.firstBlock : b.secondBlock);
    expected = "idle, printing, error:CODE or 12 hexadecimal digits";
  } else if (k == "busy-forever") {
    ok = ParseBool(value, f.busyForever);
    expected = "yes or no";
  } else if (k == "no-reply" || k == "wrong-header" || k == "stall") {
    // These faults hold one trigger each, so a repeated key replaces the earlier trigger instead
    // of adding a second.
    std::optional<Trigger>& slot = k == "no-reply" ? f.noReply : k == "wrong-header" ? f.wrongHeader : f.stall;
    ok = ApplyOptional(slot, value, &ParseTrigger);
    expected = "STEP[:KIND][+SKIP] or off";
  } else if (k == "short-read" || k == "short-write" || k == "disconnect") {
    std::optional<ByteFault>& slot = k == "short-read" ? f.shortRead : k == "short-write" ? f.shortWrite : f.disconnect;
    ok = ApplyOptional(slot, value, &ParseByteFault);
    expected = "STEP[:KIND][+SKIP]@BYTE or off";
  } else if (k == "slow-block") {
    ok = ApplyOptional(f.slowBlock, value, &ParseSlowBlock);
    expected = "STEP[:KIND][+SKIP]@BYTE:MS or off";
  } else if (k == "deny-open") {
    bool deny = false;
    std::uint32_t after = 0;
    // The yes and no words, which include 1 and 0, are tried before the number. Yes is stored as 0
    // opens let through and no as an empty value, while "2" lets two opens pass first.
    if (ParseBool(value, deny)) {
      f.denyOpenAfter = deny ? std::optional<std::uint32_t>(0) : std::nullopt;
    } else if (ParseNumber(value, after)) {
      f.denyOpenAfter = after;
    } else {
      ok = false;
    }
    expected = "yes, no, or the number of opens that go through first";
  } else if (k == "kernel-driver") {
    ok = value.size() <= kMaxDriverName && Printable(value) && value.find(' ') == std::string_view::npos;
    expected = "a driver name (usblp) or off";
    // An off word is stored as an empty name. The length and blank checks above have already run
    // on the raw value.
    if (ok) f.kernelDriver = IsOff(value) ? std::string() : std::string(value);
  } else if (k == "rebind-delay") {
    ok = ParseNumber(value, f.rebindDelayMs);
    expected = "milliseconds";
  } else if (k == "signal") {
    CommandSignal signal;
    // Signals add up over repeated settings, and off drops those given so far for this printer;
    // ones that follow it count again.
    if (IsOff(value)) {
      device.signals.clear();
    } else {
      // The count is tested before the parse, so a seventeenth signal fails with the same message
      // as a malformed one, which is why that message names the limit.
      ok = device.signals.size() < kMaxSignals && ParseCommandSignal(value, signal);
      if (ok) device.signals.push_back(signal);
    }
    expected = "NAME@STEP[:KIND][+SKIP][/MS] with a command step, at most 16 a printer";
  } else if (k == "join") {
    std::vector<std::uint32_t> times;
    std::string_view rest = value;
    ok = !rest.empty();
    // Takes one time per round and demands that each is greater than the last: "0,500" passes,
    // "500,500" does not. The list goes to the device only when the whole value is good, and then
    // replaces an earlier one.
    while (ok && !rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::uint32_t ms = 0;
      ok = ParseNumber(rest.substr(0, comma), ms) && (times.empty() || ms > times.back());
      if (ok) times.push_back(ms);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      // After a trailing comma, as in "100,500,", nothing is left to parse and the loop would end
      // in success; this makes it an error.
      if (comma != std::string_view::npos && rest.empty()) ok = false;
    }
    expected = "milliseconds after the start, several rising ones separated by commas";
    if (ok) device.joinMs = times;
  } else if (k == "leave-after" || k == "rejoin-after") {
    std::uint32_t ms = 0;
    ok = ParseNumber(value, ms);
    expected = k == "leave-after" ? "milliseconds after the printer's update ended" : "milliseconds after it left";
    // Selects the member by key and stores the time only after a full parse, so a bad value leaves
    // the delay unset or as it was.
    if (ok) (k == "leave-after" ? device.leaveAfterMs : device.rejoinAfterMs) = ms;
  } else if (k == "corrupt") {
    Corruption corruption;
    ok = ParseCorruption(value, corruption);
    expected = "ADDRESS[:MASK] in hexadecimal";
    // Each setting adds a corruption to the list, so several bytes can be flipped; unlike the
    // trigger faults there is no off value to clear them.
    if (ok) f.corruptions.push_back(corruption);
  } else {
    error = "unknown printer setting \"" + std::string(key) + "\"";
    return false;
  }
  if (!ok) error = Bad(key, value, expected);
  return ok;
}

// Works like ApplyPrinterSetting, but texts are taken literally: a "\x1B" in a serial stays four
// characters here.
bool ApplyOtherSetting(DeviceSpec& device, std::string_view key, std::string_view value, std::string& error) {
  const std::string k = Lower(key);
  UsbIdentity& id = device.other;
  bool ok = true;
  const char* expected = "";
  if (k == "vid" || k == "pid") {
    ok = ParseNumber(value, k == "vid" ? id.vendorId : id.productId, 16);
    expected = "a hexadecimal 16-bit number";
  } else if (k == "serial" || k == "product" || k == "manufacturer") {
    ok = value.size() <= kMaxOtherText && Printable(value);
    expected = "up to 126 printable characters";
    if (ok) (k == "serial" ? id.serial : k == "product" ? id.product : id.manufacturer) = std::string(value);
  } else {
    error = "unknown setting \"" + std::string(key) + "\" for a device of another kind";
    return false;
  }
  if (!ok) error = Bad(key, value, expected);
  return ok;
}

// Run settings have no list among them, so a repeated key overwrites the earlier value. The
// function returns from inside each branch, and error is written only when it returns false.
bool ApplyRunSetting(Scenario& scenario, std::string_view key, std::string_view value,
                     const std::filesystem::path& baseDir, std::string& error) {
  const std::string k = Lower(key);
  if (k == "timeout") {
    if (ParseNumber(value, scenario.timeoutSeconds)) return true;
    error = Bad(key, value, "whole seconds");
    return false;
  }
  if (k == "netns") {
    const std::string v = Lower(value);
    if (v == "auto") {
      scenario.netns = NetNamespace::kAuto;
    } else if (v == "private") {
      scenario.netns = NetNamespace::kRequired;
    } else if (v == "shared") {
      scenario.netns = NetNamespace::kShared;
    } else {
      error = Bad(key, value, "auto, private or shared");
      return false;
    }
    return true;
  }
  if (k == "continue-stopped") {
    std::uint32_t ms = 0;
    // Off must be tested before the number. "0" is not an off word here: it is a delay of zero, so
    // a stopped command is continued at once.
    if (IsOff(value) || Lower(value) == "no") {
      scenario.continueStoppedMs.reset();
    } else if (ParseNumber(value, ms)) {
      scenario.continueStoppedMs = ms;
    } else {
      error = Bad(key, value, "milliseconds or no");
      return false;
    }
    return true;
  }
  if (k == "replay") {
    if (value.empty()) {
      error = Bad(key, value, "a recording's file");
      return false;
    }
    scenario.replay = ResolvePath(value, baseDir);
    return true;
  }
  if (k == "report") {
    if (value.empty()) {
      error = Bad(key, value, "a file path or -");
      return false;
    }
    // The dash has to be spared from ResolvePath; joined to a base folder it would name a file,
    // and the report would no longer go to standard output.
    scenario.report = value == "-" ? std::string("-") : ResolvePath(value, baseDir);
    return true;
  }
  error = "unknown run setting \"" + std::string(key) + "\"";
  return false;
}

// Adds to the scenario it is given instead of clearing it, so devices that are already there stay
// and count towards kMaxDevices. Parsing stops at the first bad line, and error then starts with
// its number, counted from 1 with blank and comment lines included.
bool ParseScenarioText(std::string_view text, const std::filesystem::path& baseDir, Scenario& scenario,
                       std::string& error) {
  enum class Section { kNone, kRun, kPrinter, kOther } section = Section::kNone;
  int lineNumber = 0;
  const auto fail = [&](const std::string& message) {
    error = "line " + std::to_string(lineNumber) + ": " + message;
    return false;
  };
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t eol = text.find('\n');
    std::string_view line = Trim(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    // Comments take whole lines only; a ';' or '#' after a value belongs to the value.
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return fail("a section name must end with ']'");
      // A lone "[" has failed the test above, since its last character is not ']', so the line has
      // at least two characters and the length cannot wrap below zero.
      const std::string name = Lower(Trim(line.substr(1, line.size() - 2)));
      if (name == "run") {
        section = Section::kRun;
      } else if (name == "printer" || name == "other") {
        // Printers and other devices share one limit, checked before the new one is added. Each
        // such header starts another device, while a repeated [Run] goes on with the same run
        // settings.
        if (scenario.devices.size() >= kMaxDevices) return fail("at most " + std::to_string(kMaxDevices) + " devices");
        section = name == "printer" ? Section::kPrinter : Section::kOther;
        scenario.devices.push_back(name == "printer" ? DefaultPrinter() : DefaultOther());
      } else {
        return fail("unknown section [" + name + "]; expected [Run], [Printer] or [Other]");
      }
      continue;
    }
    // Splits at the first '=', so a value may itself contain one, as a path can. Trimming goes
    // before the quotes, so blanks around a quoted value vanish and those inside it stay.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("expected key = value");
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = StripQuotes(Trim(line.substr(eq + 1)));
    std::string message;
    bool ok = false;
    switch (section) {
      case Section::kNone:
        return fail("a setting before the first section");
      case Section::kRun:
        ok = ApplyRunSetting(scenario, key, value, baseDir, message);
        break;
      case Section::kPrinter:
        // back() is valid here because the section changes to a device only together with the
        // push_back of that device.
        ok = ApplyPrinterSetting(scenario.devices.back(), key, value, baseDir, message);
        break;
      case Section::kOther:
        ok = ApplyOtherSetting(scenario.devices.back(), key, value, message);
        break;
    }
    if (!ok) return fail(message);
  }
  return true;
}

bool LoadScenarioFile(const std::string& path, Scenario& scenario, std::string& error) {
  const auto text = qj::ReadProfileFile(path);
  if (!text) {
    error = "cannot read the scenario file " + path;
    return false;
  }
  // Checked before parsing, so an oversized file leaves the scenario untouched.
  if (text->size() >= kMaxScenarioBytes) {
    error = "the scenario file " + path + " is larger than 1 MiB";
    return false;
  }
  std::string message;
  if (!ParseScenarioText(*text, std::filesystem::path(path).parent_path(), scenario, message)) {
    error = path + ": " + message;
    return false;
  }
  return true;
}

// Run this once all settings are in, as it looks at serialGiven. The number counts every printer,
// named or not: if the second of three has its own serial, the others become QJ417-0001 and
// QJ417-0003.
void NameUnnamedPrinters(Scenario& scenario) {
  unsigned n = 0;
  for (DeviceSpec& device : scenario.devices) {
    if (!device.printer) continue;
    ++n;
    if (device.serialGiven) continue;
    char serial[16];
    // The remainder keeps the number to four digits, so the text has 10 characters and fits the
    // buffer with its terminator.
    std::snprintf(serial, sizeof serial, "QJ417-%04u", n % 10000);
    device.config.serial = serial;
  }
}

// Nothing derives this text from the parsers: a new key, step, kind or default has to be entered
// here by hand as well as in the Apply functions and tables above.
std::string ScenarioKeysHelp() {
  return R"(Printer settings ([Printer] section, or --key=value after --printer):
  serial=TEXT               serial number text (default QJ417-000n); \xHH
                            stands for the byte HH
  vid=HEX, pid=HEX          USB identifiers (default: the printer's)
  versions=V1,V2,V3         version texts of a new printer's three areas
  state-file=PATH           keeps the printer's memory across runs
  save-after-changes=yes    also save after every image and mode switch
  busy-after-wakeup=MS      busy this long after each wake-up
  reenumeration=MS          time off the bus at a mode switch (default 300)
  second-block-in-use=yes   the status report carries a second block
  first-block=STATE         idle, printing, error:CODE or 12 hex digits
  second-block=STATE        the same for the second block
  busy-forever=yes          never stops being busy
  no-reply=TRIGGER          a request gets no reply (the read times out)
  wrong-header=TRIGGER      a report with a wrong header byte
  short-read=TRIGGER@BYTE   a report cut after BYTE bytes
  stall=TRIGGER             a write that stalls until the transfer times out
  short-write=TRIGGER@BYTE  a write that stops before BYTE
  disconnect=TRIGGER@BYTE   the printer leaves the bus at BYTE (unplugged)
  slow-block=TRIGGER@BYTE:MS  the write that carries BYTE is held MS ms
  corrupt=ADDR[:MASK]       flip bits of a memory byte after its image (hex)
  deny-open=yes             opening the device node fails (permission denied)
  kernel-driver=NAME        a kernel driver (usblp) bound at each enumeration
  rebind-delay=MS           the driver binds again MS ms after a release
  link-rate=BYTES           bytes per second of the OUT pipe (0: no limit)
  signal=NAME@TRIGGER[/MS]  send signal NAME (INT, TERM, HUP, TSTP, KILL,
                            STOP, CONT, USR1, RTMIN+3, ...) to COMMAND's
                            process when the printer receives the command
                            (reply-status, reply-version: when COMMAND reads
                            its reply), MS ms later; once per setting, which
                            may be given several times
  join=MS[,MS...]           off the bus until MS after the start, plugged in
                            again at each later MS when it has left
  leave-after=MS            pulled out MS after each update of it ended
                            (its command out of loader mode)
  rejoin-after=MS           plugged in again MS after each time it was
                            pulled out
TRIGGER is STEP[:KIND][+SKIP]: STEP one of any, wakeup, status, version,
enter-loader, reset-loader, prepare, start, data; KIND p, t, c or f (the
image); SKIP occurrences pass unharmed first. "off" clears a fault. A
signal's STEP is a command (not data); its "any" is any command.
Other device settings ([Other] section, or after --other): vid, pid, serial,
product, manufacturer.
Run settings ([Run] section, or --key=value anywhere): timeout=SECONDS,
netns=auto|private|shared, report=FILE|-, continue-stopped=MS|no (send
SIGCONT to COMMAND this long after it stops; default no), replay=FILE (a
recording's devices and conversation instead of any device sections).
)";
}

}  // namespace qjemu
