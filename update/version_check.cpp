// The version check: the carried versions at start, the printer's versions
// before the download (is an update needed?) and after it (did it land?).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diag/log_file.h"
#include "res/dialog_templates.h"
#include "res/message_ids.h"
#include "update/phase_messages.h"
#include "update/phase_progress.h"
#include "update/printer_update.h"
#include "update/update_dialog.h"

namespace qj {
namespace {

// The printer's time to prepare the version report, waited in steps that
// keep a progress dialog moving.
constexpr std::uint32_t kReportWaitMs = 1000;
constexpr std::uint32_t kReportWaitStepMs = 100;
// Where a check leaves the bar once the wait for the report is over; the
// move to 100 belongs to the end of the phase (the before-check's own, the
// transfer's for the after-check).
constexpr int kNearlyDonePosition = 99;
// The pause with the before-check's bar at 100, before its dialog goes.
constexpr std::uint32_t kBeforeCheckDonePauseMs = 500;

// One summary line per image, as it stands in the log.
constexpr const char* kImageLineFormats[PrinterUpdate::kImages] = {
    "DATA1(M):version[%s]  CheckSum[%s]",
    "DATA2(T):version[%s]  CheckSum[%s]",
    "DATA3(F):version[%s]  CheckSum[%s]",
};

void LogImageLines(const ReportedTexts& texts) {
  for (std::size_t i = 0; i < PrinterUpdate::kImages; ++i) {
    LogPlain(kImageLineFormats[i], texts.versions[i].c_str(), texts.checksums[i].c_str());
  }
}

std::string ChecksumText(std::uint32_t checksum) {
  return FormatText("%04X", static_cast<unsigned>(checksum));
}

// Where the bar stands while the report is read: the before-check's own
// dialog at 99, the after-check's borrowed one where the wait left it.
enum class BarAtRead : std::uint8_t { kAsWaited, kNearlyDone };

// What tells the two checks apart while they read the report.
struct CheckReading {
  BarAtRead bar;
  std::uint32_t technicalId;  // the failure's two lines when no report came
  std::uint32_t adviceId;
  std::uint32_t headingId;  // the line before the texts read
};

CheckReading ReadingOf(VersionCheck check) {
  if (check == VersionCheck::kBefore) {
    return {BarAtRead::kNearlyDone, kMsgVersionCheckErrorBefore, kMsgFailedVersionInformation, kMsgBeforeDataHeading};
  }
  return {BarAtRead::kAsWaited, kMsgVersionErrorAfter, kMsgFailed, kMsgAfterDataHeading};
}

ReportedTexts TextsOf(const VersionReport& report) {
  return {{report.data1Version, report.data2Version, report.data3Version},
          {ChecksumText(report.data1Checksum), ChecksumText(report.data2Checksum),
           ChecksumText(report.data3Checksum)}};
}

// Copies text into a fixed buffer, cut to fit, always terminated.
template <std::size_t N>
void CopyTruncated(char (&buffer)[N], const std::string& text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

void UpdateDialog::LoadExpectedVersions() {
  ReportedTexts carried;
  for (std::size_t i = 0; i < kImages; ++i) {
    const FirmwareImage& image = imageSet.image(i);
    CopyTruncated(expected[i].version, image.expectedVersion());
    CopyTruncated(expected[i].checksum, image.expectedChecksum());
    carried.versions[i] = expected[i].version;
    carried.checksums[i] = expected[i].checksum;
  }
  // Before the run: a line of no printer and of no run yet.
  LogInfoMessage(PrinterWatch{}, kMsgDownloadVersionHeading);
  LogImageLines(carried);
}

bool PrinterUpdate::ReadVersions(VersionCheck check, ProgressDialog* progress, ReportedTexts& texts) {
  const CheckReading reading = ReadingOf(check);
  VersionReport report{};
  bool read = port_.CmdRequestReport(kReportVersion);
  if (read) {
    WaitWithProgress(run_.clock, kReportWaitMs, progress, kReportWaitStepMs);
    if (reading.bar == BarAtRead::kNearlyDone) progress->SetPosition(kNearlyDonePosition);
    read = port_.ReadVersionReport(report);
  }
  if (!read) {
    LogFailure(watch_, reading.technicalId, reading.adviceId);
    return false;
  }
  texts = TextsOf(report);
  LogInfoMessage(watch_, reading.headingId);
  LogImageLines(texts);
  if (shown_) shown_(check, texts);
  if (watch_) watch_.observer->VersionsRead(watch_.printer, check, texts);
  (check == VersionCheck::kBefore ? report_.before : report_.after) = PrinterReport::Check{texts, ++run_.checksRead};
  return true;
}

int PrinterUpdate::CheckVersionBefore(bool* alreadyNewest) {
  if (alreadyNewest != nullptr) *alreadyNewest = false;

  auto progress = OpenProgress(kStrCaptionVersionCheck, kReportWaitMs);
  ReportedTexts texts;
  if (!ReadVersions(VersionCheck::kBefore, progress.get(), texts)) return 0;
  progress->SetPosition(100);
  run_.clock.Sleep(kBeforeCheckDonePauseMs);
  progress.reset();

  // Only the version texts decide; versions are not ordered, any other text
  // is updated.
  bool newest = true;
  for (std::size_t i = 0; i < kImages && newest; ++i) newest = texts.versions[i] == run_.expected[i].version;
  if (newest) {
    if (alreadyNewest != nullptr) *alreadyNewest = true;
    LogErrorMessage(watch_, kMsgNewestVersion);
  }
  return 1;
}

int PrinterUpdate::CheckVersionAfter(ProgressDialog* progress) {
  ReportedTexts texts;
  if (!ReadVersions(VersionCheck::kAfter, progress, texts)) return 0;
  if (progress != nullptr) progress->SetPosition(kNearlyDonePosition);

  for (std::size_t i = 0; i < kImages; ++i) {
    if (texts.versions[i] != run_.expected[i].version || texts.checksums[i] != run_.expected[i].checksum) {
      LogFailure(watch_, kMsgVerifyErrorAfter, kMsgFailed);
      return 0;
    }
  }
  return 1;
}

}  // namespace qj
