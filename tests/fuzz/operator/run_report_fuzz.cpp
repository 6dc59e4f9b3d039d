// A printer's serial and version texts, its device name and the host name
// are outside bytes that go into the run's report and the printer list.
// Whatever they hold, each document is valid JSON that reads back, ASCII
// only, with each text escaped as for a terminal and its raw bytes in hex.
// The input is the texts separated by zero bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/run_report.h"

namespace {

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 0x0F];
  }
  return hex;
}

void CheckText(const nlohmann::json& text, const std::string& bytes) {
  if (text.at("hex").get<std::string>() != Hex(bytes)) std::abort();
  for (const char c : text.at("text").get<std::string>()) {
    if (c < 0x20 || c > 0x7E) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> texts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      texts.emplace_back();
    } else {
      texts.back() += static_cast<char>(data[i]);
    }
  }
  texts.resize(9);
  qj::RecordedPrinter printer;
  printer.number = 1;
  printer.serial = texts[0];
  printer.socket = texts[1];
  printer.chosen = true;
  printer.passedDiscovery = true;
  printer.started = true;
  printer.outcome = qj::PrinterOutcome::kUpdated;
  qj::ReportedTexts reported;
  for (std::size_t i = 0; i < 3; ++i) {
    reported.versions[i] = texts[3 + i];
    reported.checksums[i] = texts[6 + i];
  }
  printer.before = reported;
  printer.after = reported;
  qj::RunRecord record;
  record.printers.push_back(printer);
  qj::RunFacts facts;
  facts.origin = qj::ReportOrigin{std::string(1, '0'), texts[2]};

  const std::string report = qj::ReportText(qj::RunReport(record, facts));
  for (const char c : report) {
    if (static_cast<unsigned char>(c) > 0x7E) std::abort();
  }
  const nlohmann::json parsed = nlohmann::json::parse(report);  // throws, and so fails, on bad JSON
  CheckText(parsed.at("printers").at(0).at("serial"), texts[0]);
  CheckText(parsed.at("printers").at(0).at("socket"), texts[1]);
  CheckText(parsed.at("host"), texts[2]);

  qj::ListedPrinter listed;
  listed.number = 1;
  listed.serial = texts[0];
  listed.socket = texts[1];
  const nlohmann::json list =
      nlohmann::json::parse(qj::ReportText(qj::PrinterListReport({listed}, facts.origin, "", 0)));
  CheckText(list.at("printers").at(0).at("socket"), texts[1]);
  return 0;
}
