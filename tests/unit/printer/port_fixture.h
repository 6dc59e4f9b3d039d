#pragma once

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "printer/printer_port.h"
#include "tests/support/scripted_usb.h"
#include "tests/support/printer_replies.h"
#include "tests/support/virtual_clock.h"

namespace qj::test {

// A port over the scripted library with a virtual clock, for the test's ids.
class PortTest : public testing::Test {
 protected:
  // One matching printer, enumerated and opened.
  void OpenPrinter() {
    usb_.devices.push_back({PrinterIdentification(), "usb:1-4.2"});
    ASSERT_EQ(port_.EnumeratePrinters(), 1);
    ASSERT_TRUE(port_.OpenPrinter(0));
  }

  VirtualClock clock_{1000};
  ScriptedUsb usb_{&clock_};
  PrinterPort port_{usb_, clock_, kTestVendorId, kTestProductId};
};

}  // namespace qj::test
