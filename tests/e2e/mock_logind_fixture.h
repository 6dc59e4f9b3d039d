#pragma once

// An end-to-end fixture whose tool finds a system bus of the case's own with
// a mock logind on it. Without dbus-daemon or python3-dbusmock the case is
// skipped.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/linux/private_system_bus.h"
#include "tests/support/system.h"

namespace qj::test {

template <class Fixture>
class WithMockLogind : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    const std::string missing = PrivateSystemBus::MissingTools();
    if (!missing.empty()) GTEST_SKIP() << missing;
    bus_ = PrivateSystemBus::Start();
    ASSERT_NE(bus_, nullptr) << "dbus-daemon did not start";
    ASSERT_TRUE(bus_->StartMockLogind()) << bus_->Output();
    SetEnv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address());
  }

  void TearDown() override {
    UnsetEnv("DBUS_SYSTEM_BUS_ADDRESS");
    Fixture::TearDown();
  }

  std::unique_ptr<PrivateSystemBus> bus_;
};

}  // namespace qj::test
