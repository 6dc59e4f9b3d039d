// Each carried image sent to an emulated printer the way the transfer sends
// it, in raw bytes: the prepare command, a 10-second pause, the start
// command, 4096-byte blocks and one zero-padded tail. The printer's version
// report, computed from its memory, must then give the image's expected
// version and checksum texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "emulator/emulated_usb_bus.h"
#include "images/firmware_image_set.h"
#include "platform/clock.h"
#include "tests/support/virtual_clock.h"

namespace qj {
namespace {

constexpr std::uint32_t kBlock = 4096;
constexpr std::uint32_t kGranule = 64;
// Indexed by an image's kind, so a kind must lie between 0 and 3 here.
constexpr std::uint8_t kKindLetters[] = {'p', 't', 'c', 'f'};
// Full blocks and the tail of each image: 248 blocks and 64 bytes, 100 blocks
// and 64 bytes, 89 blocks and 3,904 bytes.
constexpr std::uint64_t kBytesSent[] = {248 * 4096 + 64, 100 * 4096 + 64, 89 * 4096 + 3904};

struct Report {
  std::string version;
  std::string checksum;
};

class EmulatedPrinterFixture : public testing::Test {
 protected:
  // The pipes are opened twice because the handles opened before the loader command belong to a
  // connection that ends when the printer leaves the bus. The ten seconds in between pass on the
  // virtual clock.
  void SetUp() override {
    OpenPipes();
    // Into loader mode: the printer leaves the bus and comes back.
    ASSERT_TRUE(Send({0x1B, 'f', 'g', 0x00}));
    clock_.Sleep(10000);
    OpenPipes();
    ASSERT_EQ(printer_.mode(), qjemu::Mode::kLoader);
    ASSERT_EQ(set_.LoadImages(), 1);
  }

  void OpenPipes() {
    out_ = bus_.UsbOpenBulk3(kWritePipeName, name_.c_str());
    in_ = bus_.UsbOpenBulk3(kReadPipeName, name_.c_str());
    ASSERT_NE(out_, nullptr);
    ASSERT_NE(in_, nullptr);
  }

  // A write that succeeds but moves fewer bytes than it was given counts as a failure too.
  bool Send(std::vector<std::uint8_t> bytes) {
    std::uint32_t moved = 0;
    return out_->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), moved) && moved == bytes.size();
  }

  // Announces and sends one image as the transfer does.
  void Transfer(const FirmwareImage& image) {
    const std::uint8_t letter = kKindLetters[image.kind()];
    ASSERT_TRUE(Send({0x1B, 'f', 'e', letter}));
    clock_.Sleep(100);
    // With the sleep before it this makes 100 + 100 * 100 = 10,100 ms between the prepare and
    // start commands, the distance checked against the printer's own ticks.
    for (int step = 0; step < 100; ++step) clock_.Sleep(100);
    ASSERT_TRUE(Send({0x1B, 'f', 't', letter}));
    clock_.Sleep(100);
    const std::uint32_t full = image.length() / kBlock;
    std::array<std::uint8_t, kBlock> staging;
    for (std::uint32_t i = 0; i < full; ++i) {
      std::copy_n(image.buffer() + i * kBlock, kBlock, staging.begin());
      ASSERT_TRUE(Send({staging.begin(), staging.end()})) << "block " << i;
    }
    const std::uint32_t rest = image.length() % kBlock;
    if (rest != 0) {
      // Clears what the last full block left in the staging array, so that the padding after the
      // rest is zero.
      staging.fill(0);
      std::copy_n(image.buffer() + full * kBlock, rest, staging.begin());
      // Rounds down to a multiple of 64 and then adds 64: a rest of 41 goes out as 64 bytes, and a
      // rest of exactly 64 as 128. The largest rest, 4095, gives 4032 + 64 = 4096, which still
      // fits the staging array.
      const std::uint32_t size = rest / kGranule * kGranule + kGranule;
      ASSERT_TRUE(Send({staging.begin(), staging.begin() + size}));
    }
  }

  // The version report's texts for the area of an image kind.
  std::array<Report, 3> ReadReport() {
    std::array<std::uint8_t, 48> report{};
    std::uint32_t moved = 0;
    // These checks are EXPECT and not ASSERT because a fatal assertion can only stand in a
    // function that returns void.
    EXPECT_TRUE(Send({0x1B, 'V', '#', 0x00}));
    clock_.Sleep(1000);
    EXPECT_TRUE(in_->Read(report.data(), 48, moved));
    EXPECT_EQ(moved, 48u);
    EXPECT_EQ(report[0], 0x23);
    EXPECT_EQ(report[1], 0x2E);
    EXPECT_EQ(report[2], 0x00);
    // Takes a field of fixed width and ends it at its first zero byte; a field without one is used
    // in full.
    auto text = [&](std::size_t at, std::size_t n) {
      std::string s(report.begin() + static_cast<std::ptrdiff_t>(at), report.begin() + static_cast<std::ptrdiff_t>(at + n));
      return s.substr(0, s.find('\0'));
    };
    // Two bytes, high byte first, become four upper-case digits: 0x28 0x78 gives "2878".
    auto hex = [&](std::size_t at) {
      char s[8];
      std::snprintf(s, sizeof s, "%04X", report[at] * 256u + report[at + 1]);
      return std::string(s);
    };
    // The order of the three pairs must match the order of the images in the set, since the tests
    // use one index for both.
    return {{{text(6, 6), hex(36)}, {text(12, 6), hex(38)}, {text(30, 3), hex(44)}}};
  }

  // The order of these members matters: the bus needs the clock, and the printer and its name need
  // the bus. Destruction runs backwards, so the pipes go before the bus they were opened on.
  VirtualClock clock_;
  qjemu::EmulatedUsbBus bus_{clock_};
  qjemu::PrinterModel& printer_ = bus_.AddPrinter();
  std::string name_ = bus_.PrinterName(0);
  std::unique_ptr<PipeHandle> out_;
  std::unique_ptr<PipeHandle> in_;
  FirmwareImageSet set_;
};

class EachImageOnTheEmulatedPrinter : public EmulatedPrinterFixture,
                                      public testing::WithParamInterface<std::size_t> {};

TEST_P(EachImageOnTheEmulatedPrinter, ReportsTheExpectedVersionAndChecksum) {
  const FirmwareImage& image = set_.image(GetParam());
  // Read before the transfer, so that the same version afterwards can only come from the bytes
  // sent.
  const Report before = ReadReport()[GetParam()];
  ASSERT_NE(before.version, image.expectedVersion()) << "the printer must start with other data";

  Transfer(image);

  const Report after = ReadReport()[GetParam()];
  EXPECT_EQ(after.version, image.expectedVersion());
  EXPECT_EQ(after.checksum, image.expectedChecksum());
  const auto commands = printer_.Commands();
  const auto start = std::find_if(commands.begin(), commands.end(), [](const qjemu::ReceivedCommand& c) {
    return c.command == qjemu::Command::kStartImage;
  });
  ASSERT_NE(start, commands.end());
  // Without a command before the start command, the step back to its predecessor would leave the
  // list.
  ASSERT_NE(start, commands.begin());
  const auto& prepare = *(start - 1);
  EXPECT_EQ(prepare.command, qjemu::Command::kPrepareImage);
  EXPECT_EQ(start->tick - prepare.tick, 10100u) << "100 ms after the prepare command, then the 10 s pause";
  EXPECT_EQ(start->image, qjemu::ImageOutcome::kAccepted) << qjemu::DescribeOutcome(start->image);
  // Counts the bytes as sent, zero padding included, not the length of the image.
  EXPECT_EQ(start->imageBytes, kBytesSent[GetParam()]);
  EXPECT_EQ(printer_.StrayBytes(), 0u);
  EXPECT_EQ(printer_.ProtocolViolations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Images, EachImageOnTheEmulatedPrinter, testing::Values(0u, 1u, 2u));

TEST_F(EmulatedPrinterFixture, AllThreeImagesInTransferOrder) {
  const std::uint64_t start = clock_.Elapsed();
  // The report is read once, after the last image, so a transfer that disturbed the area of an
  // earlier one would show.
  for (const FirmwareImage& image : set_.images()) Transfer(image);
  // Each image takes 10,100 ms up to the start command and 100 ms after it; the writes themselves
  // add no virtual time.
  EXPECT_EQ(clock_.Elapsed() - start, 3u * 10200u);
  const auto report = ReadReport();
  for (std::size_t i = 0; i < kImageCount; ++i) {
    EXPECT_EQ(report[i].version, set_.image(i).expectedVersion()) << set_.image(i).label();
    EXPECT_EQ(report[i].checksum, set_.image(i).expectedChecksum()) << set_.image(i).label();
  }
  EXPECT_EQ(printer_.StrayBytes(), 0u);
  EXPECT_EQ(printer_.ProtocolViolations(), 0u);
}

}  // namespace
}  // namespace qj
