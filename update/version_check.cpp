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
#include "ui/run_observer.h"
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
constexpr const char* kImageLineFormats[UpdateDialog::kImages] = {
    "DATA1(M):version[%s]  CheckSum[%s]",
    "DATA2(T):version[%s]  CheckSum[%s]",
    "DATA3(F):version[%s]  CheckSum[%s]",
};

void LogImageLines(const ReportedTexts& texts) {
  for (std::size_t i = 0; i < UpdateDialog::kImages; ++i) {
    LogPlain(kImageLineFormats[i], texts.versions[i].c_str(), texts.checksums[i].c_str());
  }
}

std::string ChecksumText(std::uint32_t checksum) {
  return FormatText("%04X", static_cast<unsigned>(checksum));
}

// Where the bar stands while the report is read: the before-check's own
// dialog at 99, the after-check's borrowed one where the wait left it.
enum class BarAtRead : std::uint8_t { kAsWaited, kNearlyDone };

// Asks for the version report and reads it once the printer has had its
// time to prepare it, the wait moving progress (or one plain wait without
// a dialog).
bool FetchReport(UpdateDialog& dialog, PrinterPort& port, ProgressDialog* progress, BarAtRead bar,
                 VersionReport& report) {
  if (!port.CmdRequestReport(kReportVersion)) return false;
  dialog.WaitWithProgress(kReportWaitMs, progress, kReportWaitStepMs);
  if (bar == BarAtRead::kNearlyDone) progress->SetPosition(kNearlyDonePosition);
  return port.ReadVersionReport(report);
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
  LogInfoMessage(kMsgDownloadVersionHeading);
  LogImageLines(carried);
}

int UpdateDialog::CheckVersionBefore(PrinterPort& port, bool* alreadyNewest) {
  PrinterReport report;
  return CheckVersionBefore(port, alreadyNewest, report, FormTexts::kShowAtOnce);
}

int UpdateDialog::CheckVersionAfter(PrinterPort& port, ProgressDialog* progress) {
  PrinterReport report;
  return CheckVersionAfter(port, progress, report, FormTexts::kShowAtOnce);
}

void UpdateDialog::KeepReportedTexts(VersionCheck check, ReportedTexts texts, PrinterReport& report,
                                     FormTexts form) {
  if (form == FormTexts::kShowAtOnce) ShowReportedTexts(check, texts);
  if (const ObservedPrinter* observed = ObservedPrinter::OfThisThread()) {
    observed->observer.VersionsRead(observed->printer, check, texts);
  }
  (check == VersionCheck::kBefore ? report.before : report.after) = PrinterReport::Check{std::move(texts), ++checksRead_};
}

int UpdateDialog::CheckVersionBefore(PrinterPort& port, bool* alreadyNewest, PrinterReport& printerReport,
                                     FormTexts form) {
  VersionReport report{};
  if (alreadyNewest != nullptr) *alreadyNewest = false;

  auto progress = OpenPhaseProgress(clock_, kStrCaptionVersionCheck, kReportWaitMs);
  if (!FetchReport(*this, port, progress.get(), BarAtRead::kNearlyDone, report)) {
    LogFailure(kMsgVersionCheckErrorBefore, kMsgFailedVersionInformation);
    return 0;
  }
  const ReportedTexts texts = TextsOf(report);
  LogInfoMessage(kMsgBeforeDataHeading);
  LogImageLines(texts);
  KeepReportedTexts(VersionCheck::kBefore, texts, printerReport, form);

  progress->SetPosition(100);
  clock_.Sleep(kBeforeCheckDonePauseMs);
  progress.reset();

  // Only the version texts decide; versions are not ordered, any other text
  // is updated.
  const char* reported[kImages] = {report.data1Version, report.data2Version, report.data3Version};
  bool newest = true;
  for (std::size_t i = 0; i < kImages && newest; ++i) {
    newest = std::strcmp(reported[i], expected[i].version) == 0;
  }
  if (newest) {
    if (alreadyNewest != nullptr) *alreadyNewest = true;
    LogErrorMessage(kMsgNewestVersion);
  }
  return 1;
}

int UpdateDialog::CheckVersionAfter(PrinterPort& port, ProgressDialog* progress, PrinterReport& printerReport,
                                    FormTexts form) {
  VersionReport report{};
  if (!FetchReport(*this, port, progress, BarAtRead::kAsWaited, report)) {
    LogFailure(kMsgVersionErrorAfter, kMsgFailed);
    return 0;
  }
  const ReportedTexts texts = TextsOf(report);
  LogInfoMessage(kMsgAfterDataHeading);
  LogImageLines(texts);
  KeepReportedTexts(VersionCheck::kAfter, texts, printerReport, form);
  if (progress != nullptr) progress->SetPosition(kNearlyDonePosition);

  for (std::size_t i = 0; i < kImages; ++i) {
    if (texts.versions[i] != expected[i].version || texts.checksums[i] != expected[i].checksum) {
      LogFailure(kMsgVerifyErrorAfter, kMsgFailed);
      return 0;
    }
  }
  return 1;
}

}  // namespace qj
