#pragma once

// The English message texts as the log holds them: line feeds inside a text
// spelled "<LF>". This is the tests' own copy, written out on purpose rather
// than loaded from the product's string table: a wrong or changed table
// entry then fails the tests instead of changing what they expect. It is the
// only copy in the tests; every expected log line is built from it.

#include <string>
#include <string_view>

namespace qj::test::text {

// Failures: what failed, then the advice to the user.
inline constexpr const char* kNotConnected =
    "Printer is not connected.<LF>Please check a cable connection, and turn the printer OFF and then ON, and "
    "download again.";
inline constexpr const char* kUnderPrinting = "It is under printing.<LF>Please end printing and download.";
inline constexpr const char* kPrinterError = "Printer Error.<LF>Please remove an error and download again.";
inline constexpr const char* kFailedVersionInformation =
    "Failed Version Information!<LF>Please turn the printer OFF and then ON, and download again.";
inline constexpr const char* kNewest = "DATA in the printer is the newest version.";
inline constexpr const char* kFailedTimeOut =
    "Failed! Time out Error!<LF>Please turn the printer OFF and then ON, and download again.";
inline constexpr const char* kFailed = "Failed!<LF>Please turn the printer OFF and then ON, and download again.";
inline constexpr const char* kCheckConnectedPrinters = "Port open error(Check Connected Printers)";
inline constexpr const char* kOpenGetSerial = "Port open error(Get iSerial No)";
inline constexpr const char* kCommandGetSerial = "Command error(Get iSerial No) ";
inline constexpr const char* kOpenChangeMode = "Port open error(Change F/W Download Mode)";
inline constexpr const char* kCommandChangeMode = "Command error(Change F/W Download Mode) ";
inline constexpr const char* kOpenDownload = "Port open error(F/W Download)";
inline constexpr const char* kVersionCheckBefore = "Version check error(F/W Download:Before download)";
inline constexpr const char* kCommandDownload = "Command error(F/W Download) ";
inline constexpr const char* kTimeOutDownload = "Time out error(F/W Download)";
inline constexpr const char* kVersionAfter = "Version error(F/W Download:After download) ";
inline constexpr const char* kVerifyAfter = "Verify error(F/W Download:After download) ";
inline constexpr const char* kCommandReset = "Command error(F/W Download:Reset Loader Mode) ";
inline constexpr const char* kNoTarget = "No target number printer";
inline constexpr const char* kCommandBeforeWakeup = "Command error(F/W Download Mode before the wakeup)";

// The steps of a run.
inline constexpr const char* kDownloadVersionHeading = "DownLoad Version";
inline constexpr const char* kBeforeDataHeading = "Before Data in Printer";
inline constexpr const char* kAfterDataHeading = "After Data in Printer";
inline constexpr const char* kStartDownload = "Start F/W Download";
inline constexpr const char* kChangeLoaderMode = "Change Loader Mode";
inline constexpr const char* kSuccess = "Success!";
// A run that a request stopped, with the numbers of the printers it did not
// start ("-" for none); the line before the blocks of a run that ended
// before it could write them.
inline constexpr const char* kInterrupted = "Interrupted!<LF>The run was asked to stop. Printers not started: ";
inline constexpr const char* kRecoveredLines = "Lines of an earlier run that ended before it could write them:";
// The status text before each image, in image order.
inline constexpr const char* kLoading[3] = {
    "Loading DATA1(M)...<LF>Do not power off the printer during download.",
    "Loading DATA2(T)...<LF>Do not power off the printer during download.",
    "Loading DATA3(F)...<LF>Do not power off the printer during download.",
};

// The images' names in the summary lines, in image order.
inline constexpr const char* kImageLabels[3] = {"DATA1(M)", "DATA2(T)", "DATA3(F)"};

// A text as the string table holds it: "<LF>" back to a line feed.
inline std::string WithLineFeeds(std::string_view logged) {
  std::string raw(logged);
  for (std::size_t at = raw.find("<LF>"); at != std::string::npos; at = raw.find("<LF>", at + 1)) {
    raw.replace(at, 4, "\n");
  }
  return raw;
}

}  // namespace qj::test::text
