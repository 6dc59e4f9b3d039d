/*
 * Drives a model printer through image transfers and checks its memory areas, version report,
 * command log and counters. MakeImage builds a record stream together with the area that stream
 * must leave behind, so whole areas are compared and not samples. A transfer needs loader mode,
 * then a prepare command, which erases the area, then a start command with the same letter, then
 * the stream bytes. Other tests break that order or damage the stream, and expect the area to stay
 * erased or untouched.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "emulator/printer_model.h"
#include "tests/support/case_names.h"
#include "tests/unit/emulator/emulator_test_support.h"
#include "tests/support/virtual_clock.h"

namespace qjemu {
namespace {

using test::Bytes;
using test::ImageStream;
using test::Link;

// Ties together the names one area goes by. Kind and slot part ways for the third area, which is
// kind 3 but slot 2, so AreaBytes takes `kind` while the version and checksum arrays are indexed
// with `slot`.
struct KindCase {
  int kind;
  std::uint8_t letter;
  std::uint32_t start;
  std::uint32_t size;
  std::size_t slot;  // place in the version report order
  // Six characters as stored in memory. The report may give fewer: for kind 3 "317B31" comes back
  // as "B31".
  const char* text;
  const char* reported;
};

// GoogleTest finds this overload by argument-dependent lookup. Without it a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const KindCase& c, std::ostream* os) { *os << "kind " << c.kind; }

const KindCase kData1{0, 'p', test::kData1Start, 0x0A0000, 0, "316F83", "316F83"};
const KindCase kData2{1, 't', test::kData2Start, 0x040000, 1, "318D81", "318D81"};
const KindCase kData3{3, 'f', test::kData3Start, 0x040000, 2, "317B31", "B31"};

// An image of a few hundred 16-byte records across the area, with its
// version text, and the area it must leave behind.
struct TestImage {
  Bytes stream;
  Bytes area;
};

// The seed shifts the byte pattern, so images made with different seeds cannot be mistaken for
// each other.
TestImage MakeImage(const KindCase& k, std::uint8_t seed = 1) {
  ImageStream image;
  // Bytes that no record covers must read 0xFF, because the prepare command erases the area before
  // any data arrives.
  Bytes area(k.size, 0xFF);
  // Records carry absolute addresses while `area` is indexed from the area's start. An address
  // outside the area would make the copy run past the vector, so only in-range records may go
  // through here.
  const auto put = [&](std::uint32_t address, const Bytes& data) {
    image.Data(address, data);
    std::copy(data.begin(), data.end(), area.begin() + (address - k.start));
  };
  const std::string text = k.text;
  put(k.start + 0x100, Bytes(text.begin(), text.end()));
  // The last record starts at offset 0x1000 + 399 * 0x40 = 0x73C0, well inside the smallest area
  // of 0x040000 bytes. Each record fills 16 of every 64 bytes, which leaves erased gaps that must
  // survive the transfer.
  for (std::uint32_t r = 0; r < 400; ++r) {
    Bytes data(16);
    // With seed 1 record 0 holds 31 to 46 and record 1 starts at 38. The cast keeps the low eight
    // bits once the sum passes 255.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(seed * 31 + r * 7 + i);
    put(k.start + 0x1000 + r * 0x40, data);
  }
  put(k.start + k.size - 3, Bytes{0xA5, 0x5A, 0x01});  // the last bytes of the area
  return {image.Build(), std::move(area)};
}

// Members are built in declaration order and each takes the one before it, so clock, printer and
// link must stay in this order. The constructor body then switches to loader mode, which makes
// that switch entry 0 of the command log.
class ImageReceptionTest : public testing::Test {
 protected:
  ImageReceptionTest() { link_.EnterLoader(clock_); }

  qj::VirtualClock clock_;
  PrinterModel printer_{clock_};
  Link link_{printer_};
};

class EachKindTest : public ImageReceptionTest, public testing::WithParamInterface<KindCase> {};

TEST_P(EachKindTest, ImageSentInBlocksLandsInMemoryAndChangesTheReport) {
  const KindCase& k = GetParam();
  const TestImage image = MakeImage(k);
  // 400 records of 9 head bytes and 16 data bytes make 10000 bytes, so the stream needs a third
  // block of 4096. A shorter stream would not show that records may straddle block borders.
  ASSERT_GT(test::Blocks(image.stream).size(), 2u);
  const VersionInfo before = printer_.Versions();
  link_.SendImage(k.letter, image.stream, clock_);

  EXPECT_EQ(printer_.AreaBytes(k.kind), image.area);
  const VersionInfo after = printer_.Versions();
  EXPECT_EQ(after.versions[k.slot], k.reported);
  EXPECT_EQ(after.checksums[k.slot], test::ReferenceChecksum(image.area));
  // The two areas that were not addressed must keep both their text and their checksum.
  for (std::size_t other = 0; other < 3; ++other) {
    if (other == k.slot) continue;
    EXPECT_EQ(after.versions[other], before.versions[other]);
    EXPECT_EQ(after.checksums[other], before.checksums[other]);
  }
  // The version report read over the pipe says the same.
  const Bytes report = link_.Ask(test::kVersionRequest, 48);
  ASSERT_EQ(report.size(), 48u);
  // Byte offsets in the 48-byte report, indexed by slot. The third text starts at 30 and is
  // compared over three characters only, since the length comes from `reported`.
  const std::size_t versionAt[] = {6, 12, 30};
  const std::size_t checksumAt[] = {36, 38, 44};
  const std::string reported = k.reported;
  EXPECT_EQ(std::string(report.begin() + versionAt[k.slot], report.begin() + versionAt[k.slot] + reported.size()),
            reported);
  // Checksums are sent high byte first. The shift binds tighter than the bitwise or, so bytes 0x12
  // and 0x34 give 0x1234.
  EXPECT_EQ(report[checksumAt[k.slot]] << 8 | report[checksumAt[k.slot] + 1], after.checksums[k.slot]);

  // Entry 0 is the switch to loader mode, entry 1 the prepare command and entry 2 the start
  // command, whose entry also collects the outcome and byte count of the image that follows it.
  const ReceivedCommand start = printer_.Commands()[2];
  EXPECT_EQ(start.command, Command::kStartImage);
  EXPECT_EQ(start.image, ImageOutcome::kAccepted);
  std::size_t sent = 0;
  for (const Bytes& block : test::Blocks(image.stream)) sent += block.size();
  EXPECT_EQ(start.imageBytes, sent);
  EXPECT_EQ(printer_.ImageBytesReceived(k.kind), sent);
  EXPECT_EQ(printer_.ProtocolViolations(), 0u);
  EXPECT_EQ(printer_.StrayBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EachKindTest, testing::Values(kData1, kData2, kData3),
                         [](const auto& info) { return "Kind" + std::to_string(info.param.kind); });

// The areas are compared after the last transfer, so an image that spilled into an area filled
// earlier would show up.
TEST_F(ImageReceptionTest, ThreeImagesInARowEachKeepTheirArea) {
  const TestImage images[] = {MakeImage(kData1, 1), MakeImage(kData2, 2), MakeImage(kData3, 3)};
  link_.SendImage('p', images[0].stream, clock_);
  link_.SendImage('t', images[1].stream, clock_);
  link_.SendImage('f', images[2].stream, clock_);
  EXPECT_EQ(printer_.AreaBytes(0), images[0].area);
  EXPECT_EQ(printer_.AreaBytes(1), images[1].area);
  EXPECT_EQ(printer_.AreaBytes(3), images[2].area);
  EXPECT_EQ(printer_.Versions().versions, (std::array<std::string, 3>{"316F83", "318D81", "B31"}));
  EXPECT_EQ(printer_.ProtocolViolations(), 0u);
}

TEST_F(ImageReceptionTest, StreamSplitIntoOddWritesArrivesTheSame) {
  const TestImage image = MakeImage(kData2);
  link_.Send(test::Prepare('t'));
  link_.Send(test::Start('t'));
  // Pieces of 999 bytes match neither the 4096-byte blocks nor the 25-byte records, so heads and
  // data get cut at changing places. The minimum shortens the last piece to what is left.
  for (std::size_t at = 0; at < image.stream.size(); at += 999) {
    link_.Send(Bytes(image.stream.begin() + at, image.stream.begin() + std::min(at + 999, image.stream.size())));
  }
  EXPECT_EQ(printer_.AreaBytes(1), image.area);
}

TEST_F(ImageReceptionTest, CommandBytesInsideABlockAreImageData) {
  // The second block begins with what looks like a prepare command.
  ImageStream stream;
  // The version record takes 15 bytes and the data record's head 9: data
  // byte `first` is the second block's first byte.
  const std::uint32_t first = 4096 - 15 - 9;
  stream.Text(kData1.start + 0x100, "316F83");
  // Four bytes for the false command and eight more after it, so the second block is longer than a
  // command.
  Bytes data(first + 4 + 8, 0x00);
  data[first] = 0x1B, data[first + 1] = 0x66, data[first + 2] = 0x65, data[first + 3] = 0x70;
  stream.Data(kData1.start + 0x200, data);
  const Bytes bytes = stream.Build();
  // Both checks guard the offset arithmetic: 15 + 9 + 4072 = 4096. If the record layout changed,
  // the false command would slide away from the block border and the test would prove nothing.
  ASSERT_EQ(bytes[4096], 0x1B);
  ASSERT_EQ(bytes[4097], 0x66);
  link_.SendImage('p', bytes, clock_);
  EXPECT_EQ(printer_.Commands().back().image, ImageOutcome::kAccepted);
  EXPECT_EQ(printer_.Versions().versions[0], "316F83");
  std::vector<std::uint8_t> placed(4);
  ASSERT_TRUE(printer_.ReadMemory(kData1.start + 0x200 + first, placed));
  EXPECT_EQ(placed, (Bytes{0x1B, 0x66, 0x65, 0x70}));
}

struct BadStreamCase {
  std::string name;
  Bytes stream;
  ImageOutcome outcome;
};

void PrintTo(const BadStreamCase& c, std::ostream* os) { *os << c.name; }

// Works on its own copy, so one good stream can serve several cases. `at` must be a valid index.
Bytes Corrupt(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}

// Each stream starts with a valid version record, so the fault comes after data the printer could
// already have taken. Offset 15 is the first byte of the second record, as the version record
// fills 0 to 14. Kind 1 ends at 0x12FFFF: a record at 0x130000 lies wholly past it, and two bytes
// at 0x12FFFF cross its end.
std::vector<BadStreamCase> BadStreams() {
  const ImageStream good = ImageStream().Text(test::kData2Start + 0x100, "318D81").Data(test::kData2Start, {1, 2});
  const Bytes bytes = good.Build();
  return {
      {"WrongSum", good.BuildWithSum(good.Sum() - 1), ImageOutcome::kBadSum},
      {"BadMarker", Corrupt(bytes, 15, 'X'), ImageOutcome::kBadMarker},
      {"NoEndMarker", Corrupt(bytes, bytes.size() - 1, 'e'), ImageOutcome::kBadEnd},
      {"AddressInAnotherArea",
       ImageStream().Text(test::kData2Start + 0x100, "318D81").Data(test::kData1Start, {1}).Build(),
       ImageOutcome::kOutsideArea},
      {"AddressBetweenAreas", ImageStream().Text(test::kData2Start + 0x100, "318D81").Data(0x130000, {1}).Build(),
       ImageOutcome::kOutsideArea},
      {"RecordPastTheArea",
       ImageStream().Text(test::kData2Start + 0x100, "318D81").Data(0x12FFFF, {1, 2}).Build(),
       ImageOutcome::kOutsideArea},
      {"ZeroCount", ImageStream().Text(test::kData2Start + 0x100, "318D81").Data(test::kData2Start, {}).Build(),
       ImageOutcome::kZeroCount},
  };
}

class BadStreamTest : public ImageReceptionTest, public testing::WithParamInterface<BadStreamCase> {};

// A refused image must not leave even its valid first record behind.
TEST_P(BadStreamTest, LeavesTheAreaErasedSoTheReportCannotVerify) {
  const VersionInfo before = printer_.Versions();
  link_.SendImage('t', GetParam().stream, clock_);
  EXPECT_EQ(printer_.Commands().back().image, GetParam().outcome);
  EXPECT_EQ(printer_.AreaBytes(1), Bytes(kData2.size, 0xFF));
  const VersionInfo after = printer_.Versions();
  EXPECT_EQ(after.versions[1], std::string(6, '\xFF'));
  // The area holds 131072 words of 0xFFFF. Each counts as -1 modulo 65536, and 131072 is twice
  // 65536, so the sum is 0.
  EXPECT_EQ(after.checksums[1], 0x0000);
  EXPECT_EQ(after.versions[0], before.versions[0]);
  EXPECT_EQ(after.versions[2], before.versions[2]);
  EXPECT_EQ(after.checksums[0], before.checksums[0]);
  // The printer takes the next image as usual.
  const TestImage next = MakeImage(kData2);
  // No new switch to loader mode is needed after a refused image; a new prepare and start are
  // enough.
  link_.SendImage('t', next.stream, clock_);
  EXPECT_EQ(printer_.AreaBytes(1), next.area);
}

INSTANTIATE_TEST_SUITE_P(Streams, BadStreamTest, testing::ValuesIn(BadStreams()),
                         qj::test::NameMember());

// Erasing belongs to the prepare command, not to the start or the first data byte. Giving up after
// it therefore already costs the old contents.
TEST_F(ImageReceptionTest, PrepareAloneErasesTheArea) {
  link_.Send(test::Prepare('f'));
  EXPECT_EQ(printer_.AreaBytes(3), Bytes(kData3.size, 0xFF));
  EXPECT_EQ(printer_.Versions().versions[2], "\xFF\xFF\xFF");
  EXPECT_EQ(printer_.Versions().versions[0], "316F80");
}

struct UnannouncedCase {
  std::string name;
  bool loader;
  std::vector<Bytes> commands;  // sent before the image bytes
  // Compared only when `commands` is not empty, so kNone in the cases without commands is a
  // filler.
  ImageOutcome outcome;         // of the last start command, if any
};

void PrintTo(const UnannouncedCase& c, std::ostream* os) { *os << c.name; }

// Does not build on ImageReceptionTest, whose constructor enters loader mode; here the case
// decides the mode.
class UnannouncedImageTest : public testing::TestWithParam<UnannouncedCase> {
 protected:
  qj::VirtualClock clock_;
  PrinterModel printer_{clock_};
  Link link_{printer_};
};

TEST_P(UnannouncedImageTest, BytesDoNotLandInMemoryAndCountAsAViolation) {
  const UnannouncedCase& c = GetParam();
  if (c.loader) link_.EnterLoader(clock_);
  for (const Bytes& command : c.commands) link_.Send(command);
  // Taken after the commands, because a prepare for 'p' has by then erased the area. An earlier
  // copy would differ for that reason alone.
  const std::vector<std::uint8_t> data1 = printer_.AreaBytes(0);
  const std::uint32_t violationsBefore = printer_.ProtocolViolations();
  const TestImage image = MakeImage(kData1);
  std::size_t sent = 0;
  for (const Bytes& block : test::Blocks(image.stream)) {
    // The pipe takes refused bytes in full, so the sender cannot tell from the transfer that they
    // are dropped.
    EXPECT_EQ(link_.Send(block).moved, block.size());
    sent += block.size();
  }
  EXPECT_EQ(printer_.AreaBytes(0), data1);
  EXPECT_GE(printer_.ProtocolViolations(), 1u);
  // A run of unannounced blocks counts once, not once per block. After a refused start the
  // violation is already in `violationsBefore`, so the bytes add none, though they still count as
  // stray.
  EXPECT_EQ(printer_.ProtocolViolations() - violationsBefore, c.commands.empty() ? 1u : 0u);
  EXPECT_EQ(printer_.StrayBytes(), sent);
  if (!c.commands.empty()) {
    const ReceivedCommand start = printer_.Commands().back();
    EXPECT_FALSE(start.accepted);
    EXPECT_EQ(start.image, c.outcome);
    EXPECT_EQ(start.imageBytes, sent);
  }
  // A proper announcement afterwards works.
  if (c.loader) {
    // Left out for normal mode, where image commands are refused.
    link_.SendImage('p', image.stream, clock_);
    EXPECT_EQ(printer_.AreaBytes(0), image.area);
  }
}

// In SecondStartAfterOnePrepare the first start uses up the prepare, so the second finds none.
// KindTwo gets its own outcome because its letter has no area at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnannouncedImageTest,
    testing::Values(UnannouncedCase{"NoCommandInLoaderMode", true, {}, ImageOutcome::kNone},
                    UnannouncedCase{"NoCommandInNormalMode", false, {}, ImageOutcome::kNone},
                    UnannouncedCase{"StartWithoutPrepare", true, {test::Start('p')}, ImageOutcome::kNotAnnounced},
                    UnannouncedCase{"PrepareOfAnotherKind", true, {test::Prepare('t'), test::Start('p')},
                                    ImageOutcome::kNotAnnounced},
                    UnannouncedCase{"SecondStartAfterOnePrepare", true,
                                    {test::Prepare('p'), test::Start('p'), test::Start('p')},
                                    ImageOutcome::kNotAnnounced},
                    UnannouncedCase{"StartInNormalMode", false, {test::Start('p')}, ImageOutcome::kNotAnnounced},
                    UnannouncedCase{"KindTwo", true, {test::Prepare('c'), test::Start('c')}, ImageOutcome::kNoArea}),
    qj::test::NameMember());

TEST_F(ImageReceptionTest, ACommandWriteInterruptsAnImageAndTheAreaIsErased) {
  const TestImage image = MakeImage(kData3);
  const std::vector<Bytes> blocks = test::Blocks(image.stream);
  link_.Send(test::Prepare('f'));
  link_.Send(test::Start('f'));
  link_.Send(blocks[0]);
  // A write of just these four bytes counts as a command even in the middle of an image, unlike
  // command bytes at the head of a longer block.
  link_.Send(test::kResetLoader);
  const std::vector<ReceivedCommand> log = printer_.Commands();
  EXPECT_EQ(log[2].image, ImageOutcome::kInterrupted);
  // Exactly the one block that arrived; the four command bytes are not counted as image data.
  EXPECT_EQ(log[2].imageBytes, 4096u);
  EXPECT_EQ(log.back().command, Command::kResetLoaderMode);
  EXPECT_EQ(printer_.mode(), Mode::kNormal);
  EXPECT_EQ(printer_.AreaBytes(3), Bytes(kData3.size, 0xFF));
}

TEST_F(ImageReceptionTest, PaddingAfterTheEndIsIgnoredAndOtherBytesAreStray) {
  Bytes stream = ImageStream().Text(test::kData1Start + 0x100, "316F83").Build();
  stream.resize(64, 0);
  // Lies behind the end of the short stream, among the zeros that fill the write up to 64 bytes.
  stream[40] = 0x77;
  link_.Send(test::Prepare('p'));
  link_.Send(test::Start('p'));
  link_.Send(stream);
  // Zeros are still ignored in a later write, so only the single 0x77 counts as stray and as a
  // violation. The image stays accepted either way.
  link_.Send(Bytes(64, 0));
  EXPECT_EQ(printer_.Commands().back().image, ImageOutcome::kAccepted);
  EXPECT_EQ(printer_.Versions().versions[0], "316F83");
  EXPECT_EQ(printer_.StrayBytes(), 1u);
  EXPECT_EQ(printer_.ProtocolViolations(), 1u);
  EXPECT_EQ(link_.Ask(test::kVersionRequest, 48).size(), 48u);
}

}  // namespace
}  // namespace qjemu
