#pragma once

// What a whole update run is expected to leave behind: its log lines (time
// stamps masked as "<stamp>", as ScenarioFixture::LogLines gives them), the
// waits it sleeps, and the commands an emulated printer receives. Each
// builder adds the part of a run that one step of the sequence produces, so
// a test reads like the road of its run.

#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "emulator/printer_model.h"

namespace qj::test {

// The message texts as the log holds them: line feeds spelled out.
namespace text {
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
}  // namespace text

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

inline AreaTexts TextsOf(const qjemu::VersionInfo& info) {
  AreaTexts texts;
  for (int i = 0; i < 3; ++i) {
    texts.versions[i] = info.versions[static_cast<std::size_t>(i)];
    texts.checksums[i] = Hex4(info.checksums[static_cast<std::size_t>(i)]);
  }
  return texts;
}

inline AreaTexts AreasOf(const qjemu::PrinterModel& printer) { return TextsOf(printer.Versions()); }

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
  static std::string Info(const std::string& t) { return "<stamp>[I]" + t; }
  static std::string Trace(const std::string& t) { return "<stamp>[T]" + t; }
  static std::string Error(const std::string& t) { return "<stamp>[E]" + t; }
  static std::string Plain(const std::string& t) { return std::string(30, ' ') + t; }

  ExpectedLog& Line(std::string line) {
    lines.push_back(std::move(line));
    return *this;
  }
  ExpectedLog& Start(const std::string& name = "dlqj417") { return Line(Info(">>> start [" + name + "]")); }
  ExpectedLog& End(const std::string& name = "dlqj417") { return Line(Info("end [" + name + "] <<<")); }
  ExpectedLog& CarriedVersions() { return Line(Info("DownLoad Version")).Areas(Carried()); }
  ExpectedLog& Target(int number) { return Line(Info("Target printer = " + std::to_string(number))); }
  // The count and the serial list that close the discovery.
  ExpectedLog& Discovered(const std::vector<std::string>& serials) {
    Line(Info("Printer number : " + std::to_string(serials.size())));
    for (std::size_t i = 0; i < serials.size(); ++i) {
      Line(Plain("Printer" + std::to_string(i + 1) + " iSerial : " + serials[i]));
    }
    return *this;
  }
  ExpectedLog& PrinterStart(const std::string& serial) {
    return Line(Info("iSerial : " + serial + " start")).Line(Trace("Start F/W Download"));
  }
  ExpectedLog& LoaderMode() { return Line(Trace("Change Loader Mode")); }
  ExpectedLog& Before(const AreaTexts& areas) { return Line(Info("Before Data in Printer")).Areas(areas); }
  // The status texts of the first count images of the transfer.
  ExpectedLog& Loading(int count = 3) {
    static const char* const kNames[3] = {"DATA1(M)", "DATA2(T)", "DATA3(F)"};
    for (int i = 0; i < count; ++i) {
      Line(Trace(std::string("Loading ") + kNames[i] + "...<LF>Do not power off the printer during download."));
    }
    return *this;
  }
  ExpectedLog& After(const AreaTexts& areas) { return Line(Info("After Data in Printer")).Areas(areas); }
  ExpectedLog& PrinterEnd(const std::string& serial) { return Line(Info("iSerial : " + serial + " end")); }
  // One printer's whole successful update, from its start line to its end.
  ExpectedLog& Updated(const std::string& serial, const AreaTexts& before) {
    return PrinterStart(serial).LoaderMode().Before(before).Loading().After(Carried()).PrinterEnd(serial);
  }
  // A failure's two error lines.
  ExpectedLog& Failure(const std::string& what, const std::string& advice) {
    return Line(Error(what)).Line(Error(advice));
  }
  ExpectedLog& Success() { return Line(Info("Success!")); }

  ExpectedLog& Areas(const AreaTexts& a) {
    static const char* const kNames[3] = {"DATA1(M)", "DATA2(T)", "DATA3(F)"};
    for (int i = 0; i < 3; ++i) {
      Line(Plain(std::string(kNames[i]) + ":version[" + a.versions[i] + "]  CheckSum[" + a.checksums[i] + "]"));
    }
    return *this;
  }

  std::vector<std::string> lines;
};

// The whole log of a successful run that updates the one printer "QJ417-0001",
// whose areas held before.
inline ExpectedLog OneSuccessfulRunLog(const AreaTexts& before) {
  ExpectedLog log;
  log.Start().CarriedVersions().Discovered({"QJ417-0001"}).Updated("QJ417-0001", before).Success().End();
  return log;
}

// The waits a run sleeps, in order, with the values the tool mandates.
class ExpectedWaits {
 public:
  ExpectedWaits& Wait(std::uint32_t ms, int times = 1) {
    for (int i = 0; i < times; ++i) sleeps.push_back(ms);
    return *this;
  }
  // A status conversation with a printer that is not busy: the pause between
  // the request and its reply.
  ExpectedWaits& StatusReply() { return Wait(50); }
  // The loader-mode settle wait in 50 ms steps.
  ExpectedWaits& LoaderSettle(std::uint32_t seconds = 10) { return Wait(50, static_cast<int>(seconds * 20)); }
  ExpectedWaits& ReopenPause() { return Wait(100); }
  // The version request's wait in 100 ms steps.
  ExpectedWaits& ReportWait() { return Wait(100, 10); }
  ExpectedWaits& BeforeCheck() { return ReportWait().Wait(500); }
  // Each image: the pause after its prepare command, the ten seconds to its
  // start command, the pause after that.
  ExpectedWaits& Images(int count = 3) {
    for (int i = 0; i < count; ++i) Wait(100).Wait(100, 100).Wait(100);
    return *this;
  }
  ExpectedWaits& ResetWait(std::uint32_t seconds = 10) { return seconds > 0 ? Wait(seconds * 1000) : *this; }
  // One printer's successful update, from its wake-up to its reset.
  ExpectedWaits& Update() {
    return StatusReply().LoaderSettle().ReopenPause().BeforeCheck().Images().ReportWait();
  }

  std::uint64_t Total() const { return std::accumulate(sleeps.begin(), sleeps.end(), std::uint64_t{0}); }

  std::vector<std::uint32_t> sleeps;
};

// Waits written as runs of equal values ("50 50x200 100"), so that a
// mismatch in a list of hundreds of sleeps reads at a glance.
inline std::string Runs(const std::vector<std::uint32_t>& sleeps) {
  std::string text;
  for (std::size_t i = 0; i < sleeps.size();) {
    std::size_t j = i;
    while (j < sleeps.size() && sleeps[j] == sleeps[i]) ++j;
    if (!text.empty()) text += ' ';
    text += std::to_string(sleeps[i]);
    if (j - i > 1) text += "x" + std::to_string(j - i);
    i = j;
  }
  return text;
}

// The commands a printer receives, as the emulator names them.
class ExpectedCommands {
 public:
  ExpectedCommands& Command(std::string name) {
    names.push_back(std::move(name));
    return *this;
  }
  // A wake-up and one status request of both blocks.
  ExpectedCommands& StatusConversation() { return Command("wake-up").Command("status request '0'"); }
  ExpectedCommands& EnterLoader() { return Command("enter loader mode"); }
  ExpectedCommands& VersionRequest() { return Command("version request"); }
  ExpectedCommands& Image(int index) {
    static const char* const kLetters[3] = {"'p'", "'t'", "'f'"};
    return Command(std::string("prepare image ") + kLetters[index])
        .Command(std::string("start image ") + kLetters[index]);
  }
  ExpectedCommands& Reset() { return Command("reset loader mode"); }
  // Discovery, then a whole successful update.
  ExpectedCommands& DiscoveredAndUpdated() {
    StatusConversation().StatusConversation().EnterLoader().VersionRequest();
    for (int i = 0; i < 3; ++i) Image(i);
    return VersionRequest().Reset();
  }

  std::vector<std::string> names;
};

inline std::vector<std::string> CommandNames(const qjemu::PrinterModel& printer) {
  std::vector<std::string> names;
  for (const qjemu::ReceivedCommand& c : printer.Commands()) names.push_back(c.Describe());
  return names;
}

// The image bytes an updated printer receives: every full 4096-byte block
// and the tail rounded down to 64 bytes plus 64.
inline constexpr std::uint64_t kSentBytes[3] = {248 * 4096 + 64, 100 * 4096 + 64, 89 * 4096 + 3904};

}  // namespace qj::test
