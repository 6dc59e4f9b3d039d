// The version check: the carried versions at start, the printer's versions
// before the download (is an update needed?) and after it (did it land?).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "diag/log_file.h"
#include "res/dialog_templates.h"
#include "res/message_ids.h"
#include "ui/update_dialog.h"
#include "update/phase_messages.h"

namespace qj {
namespace {

// One summary line per image, as it stands in the log.
constexpr const char* kImageLineFormats[UpdateDialog::kImages] = {
    "DATA1(M):version[%s]  CheckSum[%s]",
    "DATA2(T):version[%s]  CheckSum[%s]",
    "DATA3(F):version[%s]  CheckSum[%s]",
};

void LogImageLines(const std::array<std::string, UpdateDialog::kImages>& versions,
                   const std::array<std::string, UpdateDialog::kImages>& checksums) {
  for (std::size_t i = 0; i < UpdateDialog::kImages; ++i) {
    LogPlain(kImageLineFormats[i], versions[i].c_str(), checksums[i].c_str());
  }
}

std::string ChecksumText(std::uint32_t checksum) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(checksum));
  return text;
}

// The report's texts and checksums per image, in image order.
void TextsOfReport(const VersionReport& report, std::array<std::string, UpdateDialog::kImages>& versions,
                   std::array<std::string, UpdateDialog::kImages>& checksums) {
  versions = {report.data1Version, report.data2Version, report.data3Version};
  checksums = {ChecksumText(report.data1Checksum), ChecksumText(report.data2Checksum),
               ChecksumText(report.data3Checksum)};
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
  std::array<std::string, kImages> versions;
  std::array<std::string, kImages> checksums;
  for (std::size_t i = 0; i < kImages; ++i) {
    const FirmwareImage& image = imageSet.image(i);
    CopyTruncated(expected[i].version, image.expectedVersion());
    CopyTruncated(expected[i].checksum, image.expectedChecksum());
    versions[i] = expected[i].version;
    checksums[i] = expected[i].checksum;
  }
  LogInfoMessage(kMsgDownloadVersionHeading);
  LogImageLines(versions, checksums);
}

int UpdateDialog::CheckVersionBefore(PrinterPort& port, bool* alreadyNewest) {
  VersionReport report{};
  if (alreadyNewest != nullptr) *alreadyNewest = false;

  auto progress = std::make_unique<ProgressDialog>(clock_, kStrCaptionVersionCheck);
  progress->Open(nullptr);
  progress->SetRange(0, 100);
  progress->SetPosition(0);
  progress->SetTimeBase(clock_.TickCount(), 1000);

  bool read = port.CmdRequestReport(kReportVersion);
  if (read) {
    WaitWithProgress(1000, progress.get(), 100);
    progress->SetPosition(99);
    read = port.ReadVersionReport(report);
  }
  if (!read) {
    LogFailure(kMsgVersionCheckErrorBefore, kMsgFailedVersionInformation);
    return 0;
  }

  TextsOfReport(report, beforeVersion, beforeChecksum);
  LogInfoMessage(kMsgBeforeDataHeading);
  LogImageLines(beforeVersion, beforeChecksum);
  UpdateData(false);

  progress->SetPosition(100);
  clock_.Sleep(500);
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

int UpdateDialog::CheckVersionAfter(PrinterPort& port, ProgressDialog* progress) {
  VersionReport report{};
  bool read = port.CmdRequestReport(kReportVersion);
  if (read) {
    WaitWithProgress(1000, progress, 100);
    read = port.ReadVersionReport(report);
  }
  if (!read) {
    LogFailure(kMsgVersionErrorAfter, kMsgFailed);
    return 0;
  }

  TextsOfReport(report, afterVersion, afterChecksum);
  LogInfoMessage(kMsgAfterDataHeading);
  LogImageLines(afterVersion, afterChecksum);
  UpdateData(false);
  if (progress != nullptr) progress->SetPosition(99);

  for (std::size_t i = 0; i < kImages; ++i) {
    if (afterVersion[i] != expected[i].version || afterChecksum[i] != expected[i].checksum) {
      LogFailure(kMsgVerifyErrorAfter, kMsgFailed);
      return 0;
    }
  }
  return 1;
}

}  // namespace qj
