// Status reports are the printer's reply. The first input byte is the status
// kind asked for (any value), the rest the reply to one status request; then
// the rest, cut into 256-byte replies, feeds a whole status poll, which must
// end without reading beyond what arrived.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "printer/status_session.h"
#include "tests/support/scripted_usb.h"
#include "tests/support/virtual_clock.h"

namespace {

bool AllZero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

void CheckRecord(const qj::PrinterStatus& s) {
  if (std::memcmp(s.stateBytes.data(), s.general.data(), 2) != 0 ||
      std::memcmp(s.firstStatus.data(), s.firstBlock.data(), 6) != 0 ||
      std::memcmp(s.secondStatus.data(), s.secondBlock.data(), 6) != 0) {
    std::abort();
  }
}

struct Link {
  qj::VirtualClock clock;
  qj::test::ScriptedUsb usb{&clock};
  qj::PrinterPort port{usb, clock, 0x1209, 0x0417};
  Link() {
    usb.devices.push_back({"USB\\VID_1209&PID_0417\\F", "usb:1-1"});
    if (port.EnumeratePrinters() != 1 || !port.OpenPrinter(0)) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto kind = static_cast<qj::StatusKind>(data[0]);
  const std::uint8_t* reply = data + 1;
  const std::size_t replySize = size - 1;

  {
    Link link;
    link.usb.AddRead(qj::test::Bytes(reply, reply + replySize));
    qj::PrinterStatus status;
    std::memset(&status, 0x5A, sizeof status);
    qj::PrinterStatus before;
    std::memcpy(&before, &status, sizeof status);
    qj::StatusSession session;
    const bool ok = session.GetStatus(link.port, kind, status);
    if (data[0] > 2) {
      if (ok || session.lastError() != qj::kStatusBadKind || !link.usb.transfers.empty()) std::abort();
    } else if (!ok) {
      if (session.lastError() == 0) std::abort();
      if (std::memcmp(&status, &before, sizeof status) != 0) std::abort();
    } else {
      const std::size_t length = data[0] == 0 ? 256 : 192;
      if (replySize != length || reply[0] != 0xE4 || reply[1] != 0x56 || reply[2] != 0x32 ||
          reply[3] != '0' + data[0] || status.kind != kind) {
        std::abort();
      }
      if (std::memcmp(status.general.data(), reply + 4, 124) != 0) std::abort();
      if (data[0] == 1 && !AllZero(status.secondBlock.data(), 64)) std::abort();
      if (data[0] == 2 && !AllZero(status.firstBlock.data(), 64)) std::abort();
      CheckRecord(status);
    }
  }

  {
    Link link;
    for (std::size_t at = 0; at < replySize; at += 256) {
      const std::size_t n = replySize - at < 256 ? replySize - at : 256;
      link.usb.AddRead(qj::test::Bytes(reply + at, reply + at + n));
    }
    const std::size_t replies = link.usb.reads.size();
    qj::PrinterStatus status{};
    qj::StatusSession session;
    const std::int32_t rc = qj::QueryStatus(link.port, session, kind, status);
    if (rc == 0) {
      if (qj::IsBusy(status)) std::abort();
      CheckRecord(status);
    } else if (rc != qj::kStatusStillBusy && rc != session.lastError()) {
      std::abort();
    }
    // At most one request beyond the replies there were (the one that found none).
    if (link.usb.ReadCount() > replies + 1) std::abort();
  }
  return 0;
}
