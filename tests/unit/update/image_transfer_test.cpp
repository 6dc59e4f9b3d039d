// The transfer of the three carried images to the emulated printer in loader
// mode: the two announcing commands ten seconds apart, the blocks and tails
// as they go over the pipe, the verification that follows, and every way the
// transfer can fail, with what the printer was sent by then.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/expected_log.h"
#include "tests/support/window_test_access.h"
#include "tests/unit/update/phase_fixture.h"

namespace qj::test {
namespace {

using qjemu::Behaviour;
using qjemu::Command;
using qjemu::Step;
using qjemu::Trigger;
using Runs = std::vector<std::pair<std::size_t, std::size_t>>;

constexpr int kKinds[3] = {0, 1, 3};
constexpr std::uint8_t kLetters[3] = {'p', 't', 'f'};
// Image bytes each image puts on the pipe: full blocks and the padded tail.
constexpr std::uint64_t kSent[3] = {248 * 4096 + 64, 100 * 4096 + 64, 89 * 4096 + 3904};

// The sleeps of announcing one image: the prepare command's pause, the
// hundred steps of the wait, the start command's pause.
std::vector<std::uint32_t> AnnounceSleeps() { return Joined({{100}, Repeated(100, 100), {100}}); }

class TransferTest : public PhaseTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PhaseTest::SetUp());
    printer_ = &LoaderModePrinter();
    ASSERT_EQ(dialog_.imageSet.LoadImages(), 1);
    transfer_ = OpenTransferDialog();
    StartMeasuring();
    firstWrite_ = usb_.writes.size();
    commandsBefore_ = printer_->Commands().size();
  }

  // The image commands the printer received during the transfer.
  std::vector<qjemu::ReceivedCommand> ImageCommands() const {
    std::vector<qjemu::ReceivedCommand> commands;
    const auto all = printer_->Commands();
    for (std::size_t i = commandsBefore_; i < all.size(); ++i) {
      if (all[i].command == Command::kPrepareImage || all[i].command == Command::kStartImage) {
        commands.push_back(all[i]);
      }
    }
    return commands;
  }
  // The letters of the commands of one kind of command, in order.
  std::string Letters(Command which) const {
    std::string letters;
    for (const auto& c : ImageCommands()) {
      if (c.command == which) letters.push_back(static_cast<char>(c.frame[3]));
    }
    return letters;
  }
  // The letters of the images the printer accepted.
  std::string Accepted() const {
    std::string letters;
    for (const auto& c : ImageCommands()) {
      if (c.image == qjemu::ImageOutcome::kAccepted) letters.push_back(static_cast<char>(c.frame[3]));
    }
    return letters;
  }
  // True when no write followed the first one that did not go out in full.
  bool StoppedAtTheFirstFailedWrite() const {
    for (std::size_t i = firstWrite_; i < usb_.writes.size(); ++i) {
      if (!usb_.writes[i].Complete()) return i + 1 == usb_.writes.size();
    }
    return true;
  }

  qjemu::PrinterModel* printer_ = nullptr;
  std::unique_ptr<ProgressDialog> transfer_;
  std::size_t firstWrite_ = 0;
  std::size_t commandsBefore_ = 0;
};

TEST_F(TransferTest, CarriedImagesGoOutInBlocksAndTailsAndThenVerify) {
  std::vector<std::string> statusAtPrepare;
  printer_->SetCommandObserver([&](const qjemu::ReceivedCommand& c) {
    if (c.command == Command::kPrepareImage) statusAtPrepare.push_back(transfer_->GetDlgItemText(kIdcProgressStatus));
  });

  EXPECT_EQ(dialog_.TransferImages(port_, transfer_.get()), 1);

  // Each image: prepare, start, its full blocks and one padded tail.
  EXPECT_EQ(usb_.WriteRuns(firstWrite_), (Runs{{4, 2}, {4096, 248}, {64, 1},
                                               {4, 2}, {4096, 100}, {64, 1},
                                               {4, 2}, {4096, 89}, {3904, 1}}));
  EXPECT_TRUE(std::all_of(usb_.writes.begin() + static_cast<std::ptrdiff_t>(firstWrite_), usb_.writes.end(),
                          [](const WriteRecord& w) { return w.Complete(); }));

  // The bytes after each start command are the image, then zeros.
  std::size_t w = firstWrite_;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const FirmwareImage& image = dialog_.imageSet.image(static_cast<std::size_t>(i));
    EXPECT_EQ(usb_.writes[w].bytes, (Bytes{0x1B, 0x66, 0x65, kLetters[i]}));
    EXPECT_EQ(usb_.writes[w + 1].bytes, (Bytes{0x1B, 0x66, 0x74, kLetters[i]}));
    Bytes sent;
    for (w += 2; w < usb_.writes.size() && usb_.writes[w].bytes.size() != 4; ++w) {
      sent.insert(sent.end(), usb_.writes[w].bytes.begin(), usb_.writes[w].bytes.end());
    }
    ASSERT_EQ(sent.size(), kSent[i]);
    EXPECT_TRUE(std::equal(image.buffer(), image.buffer() + image.length(), sent.begin()));
    EXPECT_TRUE(std::all_of(sent.begin() + image.length(), sent.end(), [](std::uint8_t b) { return b == 0; }));
  }

  // Ten seconds and the prepare command's pause between the two commands;
  // the next prepare directly after the last byte.
  const auto commands = ImageCommands();
  ASSERT_EQ(commands.size(), 6u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& prepare = commands[2 * i];
    const auto& start = commands[2 * i + 1];
    EXPECT_EQ(prepare.command, Command::kPrepareImage);
    EXPECT_EQ(start.command, Command::kStartImage);
    EXPECT_TRUE(prepare.accepted);
    EXPECT_EQ(start.tick - prepare.tick, 100u + 10000u);
    EXPECT_EQ(start.image, qjemu::ImageOutcome::kAccepted);
    EXPECT_EQ(start.imageBytes, kSent[i]);
    EXPECT_EQ(printer_->ImageBytesReceived(kKinds[i]), kSent[i]);
    if (i > 0) {
      EXPECT_EQ(prepare.tick - commands[2 * i - 1].tick, 100u);
    }
  }
  EXPECT_EQ(printer_->ProtocolViolations(), 0u);
  EXPECT_EQ(printer_->StrayBytes(), 0u);

  EXPECT_EQ(Sleeps(), Joined({AnnounceSleeps(), AnnounceSleeps(), AnnounceSleeps()}));
  EXPECT_EQ(Elapsed(), 3u * 10200u);

  // Each image's status line, shown before its prepare command and traced.
  EXPECT_EQ(LogLines(), ExpectedLog().Loading().lines);
  EXPECT_EQ(statusAtPrepare, (std::vector<std::string>{text::WithLineFeeds(text::kLoading[0]),
                                                       text::WithLineFeeds(text::kLoading[1]),
                                                       text::WithLineFeeds(text::kLoading[2])}));
  // The bar moves by time: 30.6 s of the 50.2 s time base.
  EXPECT_EQ(Bar(*transfer_), 60);
  EXPECT_EQ(transfer_->GetDlgItemText(kIdcProgressPercent), "60%");
  EXPECT_TRUE(port_.IsPipeOpen(kWritePipe));
  EXPECT_EQ(port_.lastError(), 0);

  // The printer now reports exactly the carried versions and checksums.
  StartMeasuring();
  EXPECT_EQ(dialog_.CheckVersionAfter(port_, transfer_.get()), 1);
  const std::array<std::string, 3> versions{"316F83", "318D81", "B31"};
  const std::array<std::string, 3> checksums{"2878", "BF3E", "5EBC"};
  EXPECT_EQ(LogLines(), ExpectedLog().After(Carried()).lines);
  EXPECT_EQ(dialog_.afterVersion, versions);
  EXPECT_EQ(dialog_.afterChecksum, checksums);
  EXPECT_EQ(dialog_.GetDlgItemText(kIdcData1AfterVersion), "316F83");
  EXPECT_EQ(dialog_.GetDlgItemText(kIdcData2AfterChecksum), "BF3E");
  EXPECT_EQ(dialog_.GetDlgItemText(kIdcData3AfterVersion), "B31");
  EXPECT_EQ(dialog_.GetDlgItemText(kIdcData3AfterChecksum), "5EBC");
  EXPECT_EQ(Sleeps(), Repeated(100, 10));
  EXPECT_EQ(Bar(*transfer_), 99);
}

TEST_F(TransferTest, WithoutADialogTheWaitIsOnePlainSleepAndNothingIsShown) {
  ASSERT_TRUE(dialog_.PostMessage(Msg::User));
  EXPECT_EQ(dialog_.TransferImages(port_, nullptr), 1);
  const std::vector<std::uint32_t> image{100, 10000, 100};
  EXPECT_EQ(Sleeps(), Joined({image, image, image}));
  EXPECT_EQ(Elapsed(), 30600u);
  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(Accepted(), "ptf");
  EXPECT_EQ(transfer_->GetDlgItemText(kIdcProgressStatus), "");
  EXPECT_EQ(Bar(*transfer_), 0);
  EXPECT_EQ(QueuedMessageCount(), 1u);
}

// ---------------------------------------------------------------- failures

struct TransferFailure {
  const char* name;
  std::function<void(Behaviour&)> arrange;
  std::size_t statusLines;  // images whose status line was shown
  std::vector<std::string> failLines;
  std::string prepared;  // letters of the prepare commands the printer received
  std::string accepted;  // letters of the images it took
  std::array<std::uint64_t, 3> imageBytes;  // bytes it received per image
  std::vector<std::uint32_t> sleeps;
  std::uint64_t elapsed;
  std::int32_t lastError;
  bool releaseImages = false;
};

void PrintTo(const TransferFailure& c, std::ostream* os) { *os << c.name; }

// A byte fault (short write or disconnect) in the image bytes of one kind.
std::function<void(Behaviour&)> AtImageByte(std::optional<qjemu::ByteFault> qjemu::Faults::*fault, int kind,
                                            std::uint64_t atByte) {
  return [=](Behaviour& b) { b.faults.*fault = qjemu::ByteFault{Trigger{Step::kImageData, kind}, atByte}; };
}

const std::vector<std::string> kCommandFails = FailureLines(text::kCommandDownload, text::kFailed);
const std::vector<std::string> kTimeOutFails = FailureLines(text::kTimeOutDownload, text::kFailedTimeOut);

const TransferFailure kTransferFailures[] = {
    // A write that moves less than asked in the middle of DATA2(T): DATA3(F)
    // is neither announced nor sent.
    {.name = "ShortWriteInsideData2",
     .arrange = AtImageByte(&qjemu::Faults::shortWrite, 1, 50 * 4096 + 100),
     .statusLines = 2, .failLines = kCommandFails, .prepared = "pt", .accepted = "p",
     .imageBytes = {kSent[0], 50 * 4096 + 100, 0}, .sleeps = Joined({AnnounceSleeps(), AnnounceSleeps()}),
     .elapsed = 20400, .lastError = 101},
    // 4096 bytes a second: each block takes one second, so the limit is
    // passed by block 121, which is still written in full.
    {.name = "TimeLimitPassedInsideData1",
     .arrange = [](Behaviour& b) { b.faults.linkBytesPerSecond = 4096; },
     .statusLines = 1, .failLines = kTimeOutFails, .prepared = "p", .accepted = "",
     .imageBytes = {121 * 4096, 0, 0}, .sleeps = AnnounceSleeps(), .elapsed = 10201 + 121000, .lastError = 0},
    // The failed prepare command leaves the outcome of DATA2(T)'s good write.
    {.name = "PrepareData3NotWritten",
     .arrange = [](Behaviour& b) { b.faults.shortWrite = qjemu::ByteFault{Trigger{Step::kPrepareImage, 3}, 0}; },
     .statusLines = 3, .failLines = kCommandFails, .prepared = "pt", .accepted = "pt",
     .imageBytes = {kSent[0], kSent[1], 0}, .sleeps = Joined({AnnounceSleeps(), AnnounceSleeps()}),
     .elapsed = 20400, .lastError = 101},
    {.name = "PrepareData1NotWritten",
     .arrange = [](Behaviour& b) { b.faults.shortWrite = qjemu::ByteFault{Trigger{Step::kPrepareImage, 0}, 0}; },
     .statusLines = 1, .failLines = kCommandFails, .prepared = "", .accepted = "", .imageBytes = {0, 0, 0},
     .sleeps = {}, .elapsed = 0, .lastError = 101},
    {.name = "PrepareData2Stalls",
     .arrange = [](Behaviour& b) { b.faults.stall = Trigger{Step::kPrepareImage, 1}; },
     .statusLines = 2, .failLines = kCommandFails, .prepared = "p", .accepted = "p", .imageBytes = {kSent[0], 0, 0},
     .sleeps = AnnounceSleeps(), .elapsed = 10200 + 5000, .lastError = 101},
    // Announced but not started: no image byte follows.
    {.name = "StartData2Stalls",
     .arrange = [](Behaviour& b) { b.faults.stall = Trigger{Step::kStartImage, 1}; },
     .statusLines = 2, .failLines = kCommandFails, .prepared = "pt", .accepted = "p",
     .imageBytes = {kSent[0], 0, 0}, .sleeps = Joined({AnnounceSleeps(), {100}, Repeated(100, 100)}),
     .elapsed = 10200 + 10100 + 5000, .lastError = 101},
    {.name = "StartData1CutShort",
     .arrange = [](Behaviour& b) { b.faults.shortWrite = qjemu::ByteFault{Trigger{Step::kStartImage, 0}, 0}; },
     .statusLines = 1, .failLines = kCommandFails, .prepared = "p", .accepted = "", .imageBytes = {0, 0, 0},
     .sleeps = Joined({{100}, Repeated(100, 100)}), .elapsed = 10100, .lastError = 101},
    // The printer leaves the bus in the middle of a block.
    {.name = "PrinterVanishesInsideData1",
     .arrange = AtImageByte(&qjemu::Faults::disconnect, 0, 100000),
     .statusLines = 1, .failLines = kCommandFails, .prepared = "p", .accepted = "", .imageBytes = {100000, 0, 0},
     .sleeps = AnnounceSleeps(), .elapsed = 10200, .lastError = 101},
    {.name = "PrinterVanishesInsideTheData3Tail",
     .arrange = AtImageByte(&qjemu::Faults::disconnect, 3, 89 * 4096 + 7),
     .statusLines = 3, .failLines = kCommandFails, .prepared = "ptf", .accepted = "pt",
     .imageBytes = {kSent[0], kSent[1], 89 * 4096 + 7},
     .sleeps = Joined({AnnounceSleeps(), AnnounceSleeps(), AnnounceSleeps()}), .elapsed = 30600, .lastError = 101},
    // The first block of DATA3(F) may take the image's whole limit; it is
    // cut by that limit, which the messages then name.
    {.name = "DataStallsInsideData3",
     .arrange = [](Behaviour& b) { b.faults.stall = Trigger{Step::kImageData, 3}; },
     .statusLines = 3, .failLines = kTimeOutFails, .prepared = "ptf", .accepted = "pt",
     .imageBytes = {kSent[0], kSent[1], 0},
     .sleeps = Joined({AnnounceSleeps(), AnnounceSleeps(), AnnounceSleeps()}), .elapsed = 30600 + 120000,
     .lastError = 101},
    // A block the printer holds for longer than what is left of the limit
    // (100 blocks at 4096 bytes a second took 100 s of it): cut at 120 s.
    {.name = "BlockHeldPastTheLimitInData1",
     .arrange =
         [](Behaviour& b) {
           b.faults.linkBytesPerSecond = 4096;
           b.faults.slowBlock = qjemu::SlowBlock{{Trigger{Step::kImageData, 0}, 100 * 4096}, 30000};
         },
     .statusLines = 1, .failLines = kTimeOutFails, .prepared = "p", .accepted = "", .imageBytes = {100 * 4096, 0, 0},
     .sleeps = AnnounceSleeps(), .elapsed = 10201 + 120000, .lastError = 101},
    // The same block held for less than what is left: it goes out, and the
    // transfer goes on at the link's speed until the limit passes.
    {.name = "BlockHeldWithinTheLimitInData1",
     .arrange =
         [](Behaviour& b) {
           b.faults.linkBytesPerSecond = 4096;
           b.faults.slowBlock = qjemu::SlowBlock{{Trigger{Step::kImageData, 0}, 100 * 4096}, 10000};
         },
     .statusLines = 1, .failLines = kTimeOutFails, .prepared = "p", .accepted = "", .imageBytes = {111 * 4096, 0, 0},
     .sleeps = AnnounceSleeps(), .elapsed = 10201 + 121000, .lastError = 0},
    // The tail of DATA3(F) stalls: the tail has no time test of its own, but
    // its write is cut by what is left of the limit all the same.
    {.name = "TheData3TailStalls",
     .arrange =
         [](Behaviour& b) {
           b.faults.slowBlock = qjemu::SlowBlock{{Trigger{Step::kImageData, 3}, 89 * 4096}, 200000};
         },
     .statusLines = 3, .failLines = kTimeOutFails, .prepared = "ptf", .accepted = "pt",
     .imageBytes = {kSent[0], kSent[1], 89 * 4096},
     .sleeps = Joined({AnnounceSleeps(), AnnounceSleeps(), AnnounceSleeps()}), .elapsed = 30600 + 120000,
     .lastError = 101},
    {.name = "ShortWriteOfTheData1Tail",
     .arrange = AtImageByte(&qjemu::Faults::shortWrite, 0, 248 * 4096 + 10),
     .statusLines = 1, .failLines = kCommandFails, .prepared = "p", .accepted = "",
     .imageBytes = {248 * 4096 + 10, 0, 0}, .sleeps = AnnounceSleeps(), .elapsed = 10200, .lastError = 101},
    // Images that are not loaded are not announced: a prepare command would
    // erase the printer's data for nothing.
    {.name = "ImagesNotLoaded", .arrange = [](Behaviour&) {}, .statusLines = 1, .failLines = kCommandFails,
     .prepared = "", .accepted = "", .imageBytes = {0, 0, 0}, .sleeps = {}, .elapsed = 0, .lastError = 0,
     .releaseImages = true},
};

class TransferFailureTest : public TransferTest, public testing::WithParamInterface<TransferFailure> {};

TEST_P(TransferFailureTest, StopsAtTheFirstFailureWithItsLines) {
  const TransferFailure& c = GetParam();
  if (c.releaseImages) dialog_.imageSet.ReleaseImages();
  printer_->Change(c.arrange);

  EXPECT_EQ(dialog_.TransferImages(port_, transfer_.get()), 0);

  std::vector<std::string> expected = ExpectedLog().Loading(c.statusLines).lines;
  expected.insert(expected.end(), c.failLines.begin(), c.failLines.end());
  EXPECT_EQ(LogLines(), expected);
  EXPECT_EQ(Letters(Command::kPrepareImage), c.prepared);
  EXPECT_EQ(Accepted(), c.accepted);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(printer_->ImageBytesReceived(kKinds[i]), c.imageBytes[i]) << kLetters[i];
  EXPECT_EQ(Sleeps(), c.sleeps);
  EXPECT_EQ(Elapsed(), c.elapsed);
  EXPECT_TRUE(port_.IsPipeOpen(kWritePipe));
  EXPECT_TRUE(port_.IsPipeOpen(kReadPipe));
  EXPECT_EQ(port_.lastError(), c.lastError);
  // Nothing after the failure, and never image bytes that the printer did
  // not expect: no start command without its prepare, no bytes without both.
  EXPECT_TRUE(StoppedAtTheFirstFailedWrite());
  EXPECT_EQ(printer_->ProtocolViolations(), 0u);
  EXPECT_EQ(printer_->StrayBytes(), 0u);
  // The dialog belongs to the run: still there, and not moved to its end.
  EXPECT_TRUE(transfer_->Exists());
  EXPECT_LT(Bar(*transfer_), 100);
}

INSTANTIATE_TEST_SUITE_P(Rows, TransferFailureTest, testing::ValuesIn(kTransferFailures),
                         NameMember());

// ---------------------------------------------------------------- messages

struct PostedMessage {
  const char* name;
  Msg message;
  std::uintptr_t wParam;
};

void PrintTo(const PostedMessage& m, std::ostream* os) { *os << m.name; }

const PostedMessage kPostedMessages[] = {
    {"OkCommand", Msg::Command, static_cast<std::uintptr_t>(kIdOk)},
    {"CancelCommand", Msg::Command, static_cast<std::uintptr_t>(kIdCancel)},
    {"ReturnKey", Msg::KeyDown, static_cast<std::uintptr_t>(kKeyReturn)},
    {"EscapeKey", Msg::KeyDown, static_cast<std::uintptr_t>(kKeyEscape)},
    {"Close", Msg::Close, 0},
    {"SystemMenuClose", Msg::SysCommand, kScClose},
};

class TransferMessageTest : public TransferTest, public testing::WithParamInterface<PostedMessage> {};

TEST_P(TransferMessageTest, DialogStaysOpenAndTheTransferGoesOn) {
  const PostedMessage& m = GetParam();
  int posted = 0;
  std::vector<std::size_t> queuedAtPrepare;
  std::vector<bool> openAtPrepare;
  printer_->SetCommandObserver([&](const qjemu::ReceivedCommand& c) {
    if (c.command == Command::kPrepareImage) {
      queuedAtPrepare.push_back(QueuedMessageCount());
      openAtPrepare.push_back(transfer_->Exists() && !transfer_->IsEnded() && !dialog_.IsWindowEnabled());
    }
    // Into the middle of every image: after its start command, before its blocks.
    if (c.command == Command::kStartImage && transfer_->PostMessage(m.message, m.wParam)) ++posted;
  });

  EXPECT_EQ(dialog_.TransferImages(port_, transfer_.get()), 1);

  EXPECT_EQ(posted, 3);
  // Each message was handled during the image it was posted in.
  EXPECT_EQ(queuedAtPrepare, (std::vector<std::size_t>{0, 0, 0}));
  EXPECT_EQ(QueuedMessageCount(), 0u);
  EXPECT_EQ(openAtPrepare, (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(transfer_->Exists());
  EXPECT_FALSE(transfer_->IsEnded());
  EXPECT_FALSE(transfer_->IsWindowVisible());
  EXPECT_FALSE(dialog_.IsWindowEnabled());
  EXPECT_EQ(Accepted(), "ptf");
  EXPECT_EQ(LogLines(), ExpectedLog().Loading().lines);
  EXPECT_EQ(Elapsed(), 30600u);

  // And it still closes when its owner deletes it.
  transfer_.reset();
  EXPECT_TRUE(dialog_.IsWindowEnabled());
}

INSTANTIATE_TEST_SUITE_P(Messages, TransferMessageTest, testing::ValuesIn(kPostedMessages),
                         NameMember());

}  // namespace
}  // namespace qj::test
