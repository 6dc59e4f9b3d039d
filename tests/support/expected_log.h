#pragma once

// The log a run is expected to leave, in the form in which ReadLogLines
// gives it back: time stamps masked as "<stamp>". Each builder adds the part
// of a run that one step of the sequence produces, so a test reads like the
// road of its run. The texts come from message_texts.h.

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/message_texts.h"

namespace qj::test {

// One line of each level.
inline std::string InfoLine(std::string_view t) { return "<stamp>[I]" + std::string(t); }
inline std::string TraceLine(std::string_view t) { return "<stamp>[T]" + std::string(t); }
inline std::string ErrorLine(std::string_view t) { return "<stamp>[E]" + std::string(t); }
inline std::string PlainLine(std::string_view t) { return std::string(30, ' ') + std::string(t); }

// The summary line of one image (0 to 2).
inline std::string ImageLine(int image, const std::string& version, const std::string& checksum) {
  return PlainLine(std::string(text::kImageLabels[image]) + ":version[" + version + "]  CheckSum[" + checksum + "]");
}

// A failure's two error lines.
inline std::vector<std::string> FailureLines(std::string_view what, std::string_view advice) {
  return {ErrorLine(what), ErrorLine(advice)};
}

// The versions and checksums of the three areas as the version report gives
// them, in image order.
struct AreaTexts {
  std::string versions[3];
  std::string checksums[3];
  bool operator==(const AreaTexts&) const = default;
};

inline std::string Hex4(std::uint16_t value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04X", value);
  return buffer;
}

inline void PrintTo(const AreaTexts& t, std::ostream* os) {
  for (int i = 0; i < 3; ++i) *os << (i ? ", " : "") << t.versions[i] << "/" << t.checksums[i];
}

// What the tool carries, and so what an updated printer reports.
inline const AreaTexts& Carried() {
  static const AreaTexts carried{{"316F83", "318D81", "B31"}, {"2878", "BF3E", "5EBC"}};
  return carried;
}

class ExpectedLog {
 public:
  ExpectedLog& Line(std::string line) {
    lines.push_back(std::move(line));
    return *this;
  }
  ExpectedLog& Start(const std::string& name = "dlqj417") { return Line(InfoLine(">>> start [" + name + "]")); }
  ExpectedLog& End(const std::string& name = "dlqj417") { return Line(InfoLine("end [" + name + "] <<<")); }
  ExpectedLog& CarriedVersions() { return Line(InfoLine(text::kDownloadVersionHeading)).Areas(Carried()); }
  ExpectedLog& Target(int number) { return Line(InfoLine("Target printer = " + std::to_string(number))); }
  // The count and the serial list that close the discovery.
  ExpectedLog& Discovered(const std::vector<std::string>& serials) {
    Line(InfoLine("Printer number : " + std::to_string(serials.size())));
    for (std::size_t i = 0; i < serials.size(); ++i) {
      Line(PlainLine("Printer" + std::to_string(i + 1) + " iSerial : " + serials[i]));
    }
    return *this;
  }
  ExpectedLog& PrinterStart(const std::string& serial) {
    return Line(InfoLine("iSerial : " + serial + " start")).Line(TraceLine(text::kStartDownload));
  }
  ExpectedLog& LoaderMode() { return Line(TraceLine(text::kChangeLoaderMode)); }
  ExpectedLog& Before(const AreaTexts& areas) { return Line(InfoLine(text::kBeforeDataHeading)).Areas(areas); }
  // The status texts of the first count images of the transfer.
  ExpectedLog& Loading(int count = 3) {
    for (int i = 0; i < count; ++i) Line(TraceLine(text::kLoading[i]));
    return *this;
  }
  ExpectedLog& After(const AreaTexts& areas) { return Line(InfoLine(text::kAfterDataHeading)).Areas(areas); }
  ExpectedLog& PrinterEnd(const std::string& serial) { return Line(InfoLine("iSerial : " + serial + " end")); }
  // One printer's whole successful update, from its start line to its end.
  ExpectedLog& Updated(const std::string& serial, const AreaTexts& before) {
    return PrinterStart(serial).LoaderMode().Before(before).Loading().After(Carried()).PrinterEnd(serial);
  }
  ExpectedLog& Failure(std::string_view what, std::string_view advice) {
    for (std::string& line : FailureLines(what, advice)) Line(std::move(line));
    return *this;
  }
  ExpectedLog& Success() { return Line(InfoLine(text::kSuccess)); }
  // A request to stop ended the run; notStarted as the line lists them.
  ExpectedLog& Interrupted(const std::string& notStarted) {
    return Line(ErrorLine(std::string(text::kInterrupted) + notStarted));
  }

  ExpectedLog& Areas(const AreaTexts& a) {
    for (int i = 0; i < 3; ++i) Line(ImageLine(i, a.versions[i], a.checksums[i]));
    return *this;
  }

  std::vector<std::string> lines;
};

// What a new emulated printer holds before its first update.
inline const AreaTexts& NewPrinterAreas() {
  static const AreaTexts fresh{{"316F80", "318D80", "B30"}, {"A1AA", "A3A8", "9DA6"}};
  return fresh;
}

// The log of a run over the one printer "QJ417-0001" up to its switch into
// loader mode.
inline ExpectedLog UpToLoaderMode() {
  ExpectedLog log;
  log.Start().CarriedVersions().Discovered({"QJ417-0001"}).PrinterStart("QJ417-0001").LoaderMode();
  return log;
}

// The whole log of a successful run that updates the one printer "QJ417-0001",
// whose areas held before.
inline ExpectedLog OneSuccessfulRunLog(const AreaTexts& before) {
  ExpectedLog log;
  log.Start().CarriedVersions().Discovered({"QJ417-0001"}).Updated("QJ417-0001", before).Success().End();
  return log;
}

}  // namespace qj::test
