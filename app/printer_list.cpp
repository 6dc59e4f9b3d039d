/*
 * Asks the connected printers for their status one at a time and lays the answers out as a table.
 * One port serves them all, so a printer that was opened is closed before the next is tried, and
 * each gets a fresh StatusSession. FormatPrinterList works on the collected list alone and touches
 * no printer.
 */
#include "app/printer_list.h"

#include <algorithm>
#include <array>

#include "printer/printer_condition.h"
#include "printer/printer_port.h"
#include "printer/status_session.h"
#include "platform/outside_text.h"

namespace qj {
namespace {

ListedState StateOf(const PrinterStatus& status) {
  // Busy is tested first, so it wins over whatever condition the same status would give.
  if (IsBusy(status)) return ListedState::kBusy;
  switch (ConditionOf(status)) {
    case PrinterCondition::kPrinting: return ListedState::kPrinting;
    case PrinterCondition::kInError: return ListedState::kError;
    case PrinterCondition::kReady: break;
  }
  return ListedState::kIdle;
}

}  // namespace

std::vector<ListedPrinter> ListPrinters(UsbLibrary& usb, Clock& clock, const StopRequests* stop) {
  PrinterPort port(usb, clock);
  const int count = port.EnumeratePrinters();
  std::vector<ListedPrinter> printers;
  for (int i = 0; i < count; ++i) {
    // A stop is looked for only between printers; those already asked are still returned.
    if (stop != nullptr && stop->Requested()) break;
    ListedPrinter printer;
    printer.number = i + 1;
    printer.socket = port.deviceList()[static_cast<std::size_t>(i)];
    if (!port.OpenPrinter(static_cast<std::uint32_t>(i))) {
      printer.state = ListedState::kCannotOpen;
    } else {
      StatusSession session;
      PrinterStatus status{};
      // The status is asked for only once the wake-up succeeded. If either fails, the serial stays
      // empty and the state keeps its default, kNoReply.
      if (session.CmdWakeUp(port) && session.GetStatus(port, StatusKind::kBothBlocks, status)) {
        printer.serial = SerialTextOf(status);
        printer.state = StateOf(status);
      }
      port.ClosePrinter();
    }
    printers.push_back(std::move(printer));
  }
  return printers;
}

const char* ListedStateName(ListedState state) {
  switch (state) {
    case ListedState::kIdle: return "idle";
    case ListedState::kPrinting: return "printing";
    case ListedState::kError: return "error";
    case ListedState::kBusy: return "busy";
    case ListedState::kNoReply: return "no reply";
    case ListedState::kCannotOpen: return "cannot open";
  }
  return "";
}

std::string FormatPrinterList(const std::vector<ListedPrinter>& printers) {
  using Row = std::array<std::string, 4>;
  std::vector<Row> rows = {{"#", "serial", "socket", "state"}};
  for (const ListedPrinter& p : printers) {
    rows.push_back({std::to_string(p.number), p.serial.empty() ? "-" : EscapeForTerminal(p.serial),
                    EscapeForTerminal(p.socket), ListedStateName(p.state)});
  }
  std::array<std::size_t, 4> widths{};
  for (const Row& row : rows) {
    // The heading is among the rows, so a column is at least as wide as its title.
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::string out;
  for (const Row& row : rows) {
    // Pads to the column's width plus two: "-" under "serial" gets 6 - 1 + 2 = 7 spaces. The last
    // column is left unpadded.
    for (std::size_t c = 0; c + 1 < row.size(); ++c) out += row[c] + std::string(widths[c] - row[c].size() + 2, ' ');
    out += row.back() + "\n";
  }
  return out;
}

}  // namespace qj
