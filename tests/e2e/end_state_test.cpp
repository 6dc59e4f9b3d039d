/*
 * Pins the text that FormatEndState writes for a finished run: key=value lines about the run and
 * about its devices. The tests fill a ChildOutcome and a DeviceEnd by hand and look for exact
 * stretches of lines, so a changed word or a new line inside a stretch fails them. Printer facts
 * come from a PrinterModel on a virtual clock, which one test first drives with raw four-byte
 * frames; the DeviceEnd holds just a pointer to the model.
 */
#include "emulator/usb_testbed/end_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <cstdint>

#include "platform/clock.h"
#include "tests/support/virtual_clock.h"

namespace qjemu {
namespace {

using testing::HasSubstr;
using testing::Not;

std::array<std::uint8_t, 4> Frame(std::uint8_t a, std::uint8_t b, std::uint8_t c) { return {0x1B, a, b, c}; }

TEST(FormatEndState, RunAndPortFacts) {
  ChildOutcome outcome;
  outcome.exitCode = 124;
  outcome.timedOut = true;
  outcome.privateNetns = true;
  // With its printer pointer left alone, a DeviceEnd is reported as other1 and gets no mode line.
  DeviceEnd other;
  other.port.portPath = "1-2";
  other.port.enumerations = 1;
  const std::string text = FormatEndState(outcome, {other});
  EXPECT_THAT(text, HasSubstr("run.exit=124\nrun.timed-out=yes\nrun.netns=private\n"));
  EXPECT_THAT(text, HasSubstr("other1.port=1-2\nother1.on-bus=no\nother1.enumerations=1\n"));
  EXPECT_THAT(text, Not(HasSubstr("other1.mode")));
}

TEST(FormatEndState, APrinterAfterAnImageThatFailed) {
  qj::VirtualClock clock;
  PrinterModel printer(clock);
  // Loader mode, then DATA2(T) prepared and started with a broken record.
  const auto write = [&](std::array<std::uint8_t, 4> frame) { printer.Write(printer.Generation(), frame.data(), 4); };
  write(Frame(0x45, 0x57, 0x55));
  write(Frame(0x66, 0x67, 0x00));
  clock.Advance(1000);
  write(Frame(0x66, 0x65, 't'));
  write(Frame(0x66, 0x74, 't'));
  // An 'X' followed by 63 zero bytes. It ends the image as bad-marker but does not count as a
  // command, so the status request after it is command 5, not 6.
  const std::uint8_t junk[64] = {'X'};
  printer.Write(printer.Generation(), junk, sizeof junk);
  write(Frame(0x56, 0x32, '0'));  // a status request has no place in loader mode

  DeviceEnd end;
  end.printer = &printer;
  end.port.portPath = "1-1";
  end.port.onBus = true;
  end.port.enumerations = 2;
  end.stateSaved = false;
  const std::string text = FormatEndState(ChildOutcome{2, false, false, ""}, {end});

  EXPECT_THAT(text, HasSubstr("run.exit=2\n"));
  EXPECT_THAT(text, HasSubstr("printer1.on-bus=yes\n"));
  EXPECT_THAT(text, HasSubstr("printer1.serial=QJ417-0001\n"));
  EXPECT_THAT(text, HasSubstr("printer1.mode=loader\n"));
  EXPECT_THAT(text, HasSubstr("printer1.DATA1(M).version=316F80\nprinter1.DATA1(M).checksum=A1AA\n"));
  EXPECT_THAT(text, HasSubstr("printer1.DATA2(T).version=\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\n"
                              "printer1.DATA2(T).checksum=0000\n"));
  EXPECT_THAT(text, HasSubstr("printer1.images=DATA2(T):bad-marker\n"));
  EXPECT_THAT(text, HasSubstr("printer1.command.1=wake-up\n"));
  EXPECT_THAT(text, HasSubstr("printer1.command.2=enter loader mode\n"));
  // The match runs across the line break: command 5 has to be the last command listed, directly
  // before the images line.
  EXPECT_THAT(text, HasSubstr("printer1.command.5=status request '0' (refused)\nprinter1.images="));
  EXPECT_THAT(text, HasSubstr("printer1.commands=5\n"));
  EXPECT_THAT(text, HasSubstr("printer1.violations=1\n"));
  EXPECT_THAT(text, HasSubstr("printer1.state-file.at-start=none\nprinter1.state-file.at-end=not-saved\n"));
}

TEST(ImageOutcomeName, EveryOutcomeHasItsOwnName) {
  std::set<std::string> names;
  // The loop and the expected count both take kInterrupted as the last outcome, so one added after
  // it would go untested. The set drops duplicates: two outcomes sharing a name make it smaller
  // than the count.
  for (int i = 0; i <= static_cast<int>(ImageOutcome::kInterrupted); ++i) {
    names.insert(ImageOutcomeName(static_cast<ImageOutcome>(i)));
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(ImageOutcome::kInterrupted) + 1);
  EXPECT_EQ(names.count("unknown"), 0u);
}

// The report is a text of lines: a serial's control bytes, a line break
// among them, are written in the form the serial setting reads back.
TEST(FormatEndState, ASerialOutsidePrintableAsciiIsEscaped) {
  qj::VirtualClock clock;
  PrinterConfig config;
  config.serial = "QJ\x1b]0;x\x07\n\\";
  PrinterModel printer(clock, config);
  DeviceEnd end;
  end.printer = &printer;

  const std::string text = FormatEndState(ChildOutcome{0, false, false, ""}, {end});

  // The backslash is escaped as well, as \x5C, so that a literal one cannot be mistaken for the
  // start of an escape when the text is read back.
  EXPECT_THAT(text, HasSubstr("printer1.serial=QJ\\x1B]0;x\\x07\\x0A\\x5C\n"));
}

}  // namespace
}  // namespace qjemu
