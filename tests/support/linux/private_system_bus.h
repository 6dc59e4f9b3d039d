#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace qj::test {

// One inhibitor as logind lists it.
struct ListedInhibitor {
  std::string what;
  std::string who;
  std::string why;
  std::string mode;
  bool operator==(const ListedInhibitor&) const = default;
};

// A system bus of the test's own: a dbus-daemon listening on a socket in a
// fresh directory and, when asked, python3-dbusmock's logind template on it.
// The code under test finds it through DBUS_SYSTEM_BUS_ADDRESS=address().
// Every wait here is bounded; the programs are killed with the object.
class PrivateSystemBus {
 public:
  // Why it cannot be started on this machine (dbus-daemon or
  // python3-dbusmock missing); empty when it can.
  static std::string MissingTools();

  // The running bus, or null when it did not come up within 10 s.
  static std::unique_ptr<PrivateSystemBus> Start();

  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;
  ~PrivateSystemBus();

  // "unix:path=...".
  const std::string& address() const { return address_; }

  // Starts the mock logind; true once it owns its name on the bus (within
  // 10 s).
  bool StartMockLogind();
  // From now on the mock's Inhibit answers only after a minute, and the mock
  // answers nothing else meanwhile.
  bool MakeInhibitHang();
  // From now on the mock refuses Inhibit calls of mode "block" (with
  // org.freedesktop.DBus.Error.AccessDenied) and grants the others.
  bool RefuseBlockInhibitors();
  // The mock announces a shutdown (start true) or its end, as logind's
  // PrepareForShutdown signal; true once sent.
  bool EmitPrepareForShutdown(bool start);

  // The inhibitors the mock holds; nullopt when it does not answer within 5 s.
  std::optional<std::vector<ListedInhibitor>> Inhibitors();
  // Asks for the list until it has count entries, for at most 10 s; the last
  // list read.
  std::optional<std::vector<ListedInhibitor>> WaitForInhibitors(std::size_t count);

  // The method calls the mock has received, one line each, such as
  // 1712345678.123 Inhibit "shutdown:sleep" "dlqj417" "why" "delay".
  std::string MockLog() const;
  // What the daemon and the mock wrote, for a failure's message.
  std::string Output();

 private:
  PrivateSystemBus() = default;

  TempDir dir_;
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_;
  std::unique_ptr<ChildProcess> mock_;
};

}  // namespace qj::test
