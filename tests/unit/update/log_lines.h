/*
 * Gives the tests the expected log text as ready strings that can be compared whole with the
 * entries of PhaseTest::LogLines. Fixed messages are constants grouped by their mark: [E], then
 * [T], then [I]. Only the image summary varies from run to run, so a function builds it from the
 * version and checksum passed in. Arrays and function count the three images from 0 in the same
 * order.
 */
#pragma once

// The log lines of the phases as PhaseTest::LogLines gives them: the level
// mark followed by the text, line feeds inside the text spelled "<LF>".
// Written out here rather than loaded, so a wrong table entry shows too.

#include <string>

namespace qj::test::line {

// As inline variables these can be included by several test files without a duplicate definition
// at link time.
inline const std::string kPrinterNotConnected =
    "[E]Printer is not connected.<LF>Please check a cable connection, and turn the printer OFF and then ON, and "
    "download again.";
inline const std::string kUnderPrinting = "[E]It is under printing.<LF>Please end printing and download.";
inline const std::string kPrinterError = "[E]Printer Error.<LF>Please remove an error and download again.";
inline const std::string kFailedVersionInformation =
    "[E]Failed Version Information!<LF>Please turn the printer OFF and then ON, and download again.";
inline const std::string kNewestVersion = "[E]DATA in the printer is the newest version.";
inline const std::string kFailedTimeOut =
    "[E]Failed! Time out Error!<LF>Please turn the printer OFF and then ON, and download again.";
inline const std::string kFailed = "[E]Failed!<LF>Please turn the printer OFF and then ON, and download again.";
inline const std::string kPortOpenErrorCheckPrinters = "[E]Port open error(Check Connected Printers)";
// The blank at the end belongs to the message. Comparison is exact, so trimming it here, or adding
// one to a text without it, makes a matching log line fail.
inline const std::string kCommandErrorGetSerial = "[E]Command error(Get iSerial No) ";
inline const std::string kCommandErrorChangeMode = "[E]Command error(Change F/W Download Mode) ";
inline const std::string kVersionCheckErrorBefore = "[E]Version check error(F/W Download:Before download)";
inline const std::string kCommandErrorDownload = "[E]Command error(F/W Download) ";
inline const std::string kTimeOutErrorDownload = "[E]Time out error(F/W Download)";
inline const std::string kVersionErrorAfter = "[E]Version error(F/W Download:After download) ";
inline const std::string kVerifyErrorAfter = "[E]Verify error(F/W Download:After download) ";
inline const std::string kCommandErrorResetLoaderMode = "[E]Command error(F/W Download:Reset Loader Mode) ";

// Indexed by image, 0 to 2, in the order of the labels in Image(): kLoading[1] goes with DATA2(T).
inline const std::string kLoading[3] = {
    "[T]Loading DATA1(M)...<LF>Do not power off the printer during download.",
    "[T]Loading DATA2(T)...<LF>Do not power off the printer during download.",
    "[T]Loading DATA3(F)...<LF>Do not power off the printer during download.",
};

inline const std::string kDownloadVersionHeading = "[I]DownLoad Version";
inline const std::string kBeforeDataHeading = "[I]Before Data in Printer";
inline const std::string kAfterDataHeading = "[I]After Data in Printer";

// One image's summary line (plain level: three blanks for the mark).
inline std::string Image(int image, const std::string& version, const std::string& checksum) {
  // The index is not checked, so callers must pass 0, 1 or 2.
  static const char* const kLabels[3] = {"DATA1(M)", "DATA2(T)", "DATA3(F)"};
  // Two blanks stand before CheckSum. Image(1, "1.00", "ABCD") gives "   DATA2(T):version[1.00]
  // CheckSum[ABCD]".
  return std::string("   ") + kLabels[image] + ":version[" + version + "]  CheckSum[" + checksum + "]";
}

}  // namespace qj::test::line
