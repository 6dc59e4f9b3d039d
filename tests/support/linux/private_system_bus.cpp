/*
 * Runs a D-Bus daemon as a child process on a socket of its own, puts a mock logind on it, and
 * lets a test steer and question that mock. Start comes first, because it sets the address that
 * every connection here uses; StartMockLogind must succeed before the calls that alter the mock or
 * list its inhibitors. Those calls each open a fresh connection, make one blocking method call and
 * report failure through their return value, so no connection is kept between them.
 */
#include "tests/support/linux/private_system_bus.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace qj::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
// In microseconds, as sd-bus counts: 5'000'000 is five seconds. A mock that has stopped answering
// makes a call fail after that time instead of blocking the test.
constexpr std::uint64_t kCallBoundUs = 5'000'000;

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// A client connection to the bus at address; null when it cannot be made.
Bus Connect(const std::string& address) {
  sd_bus* raw = nullptr;
  if (sd_bus_new(&raw) < 0) return nullptr;
  Bus bus(raw);
  // The address, the client role and the timeout must be set before sd_bus_start. The client role
  // makes the start say Hello to the daemon, without which it would route no calls for this
  // connection. On failure the owner above releases the half-made bus.
  if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
      sd_bus_set_method_call_timeout(raw, kCallBoundUs) < 0 || sd_bus_start(raw) < 0) {
    return nullptr;
  }
  return bus;
}

bool NameHasOwner(sd_bus* bus, const char* name) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* raw = nullptr;
  const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", &error, &raw, "s", name);
  sd_bus_error_free(&error);
  Message reply(raw);
  // An int and not a bool, because sd-bus stores a "b" value as an int.
  int owned = 0;
  return r >= 0 && sd_bus_message_read(raw, "b", &owned) >= 0 && owned;
}

// The Debian interpreter, which python3-dbusmock is installed for.
constexpr const char* kPython = "/usr/bin/python3";

}  // namespace

// Returns an empty string when everything is there, otherwise the reason. The import is really
// run, since the interpreter can exist without the module.
std::string PrivateSystemBus::MissingTools() {
  if (access(QJ_DBUS_DAEMON_PATH, X_OK) != 0) return std::string("no dbus-daemon at ") + QJ_DBUS_DAEMON_PATH;
  if (access(kPython, X_OK) != 0) return std::string("no ") + kPython;
  const ProcessResult probe = RunProcess({{kPython, "-c", "import dbusmock"}, {}, {}, true}, seconds(30));
  if (probe.exitCode != 0) return "python3-dbusmock is not installed for " + std::string(kPython);
  return "";
}

std::unique_ptr<PrivateSystemBus> PrivateSystemBus::Start() {
  std::unique_ptr<PrivateSystemBus> bus(new PrivateSystemBus());
  const std::string socket = bus->dir_ / "system_bus_socket";
  const std::string config = bus->dir_ / "bus.conf";
  // Everyone may own any name and talk to anyone, as in dbusmock's own buses.
  WriteFile(config,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>system</type>\n"
            "  <listen>unix:path=" + socket + "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
  // With --nofork the daemon stays the direct child, so the wait below notices when it exits;
  // --print-address=1 sends the address to standard output.
  bus->daemon_ = ChildProcess::Start(
      {{QJ_DBUS_DAEMON_PATH, "--nofork", "--nopidfile", "--config-file=" + config, "--print-address=1"}, {}, {}, true});
  if (!bus->daemon_) return nullptr;
  // The daemon prints its address once it listens.
  const auto deadline = Clock::now() + seconds(10);
  // The wait on the child is also the 20 ms pause between looks, and ends the loop early if the
  // daemon dies, for instance over a bad configuration.
  while (bus->daemon_->Output().find('\n') == std::string::npos) {
    if (Clock::now() >= deadline || bus->daemon_->Wait(milliseconds(20)).has_value()) return nullptr;
  }
  bus->address_ = "unix:path=" + socket;
  return bus;
}

PrivateSystemBus::~PrivateSystemBus() = default;

bool PrivateSystemBus::StartMockLogind() {
  // The environment variable leads the mock to this private bus instead of the machine's own
  // system bus.
  mock_ = ChildProcess::Start({{kPython, "-m", "dbusmock", "--template", "logind", "--logfile", dir_ / "mock.log"},
                               {{"DBUS_SYSTEM_BUS_ADDRESS", address_}},
                               {},
                               true});
  if (!mock_) return false;
  Bus bus = Connect(address_);
  if (!bus) return false;
  const auto deadline = Clock::now() + seconds(10);
  // A started process has not yet claimed its name, and calls to logind would fail until it has.
  while (!NameHasOwner(bus.get(), kLogindName)) {
    if (Clock::now() >= deadline || mock_->Wait(milliseconds(20)).has_value()) return false;
  }
  return true;
}

// Returns promptly itself, as the sleep starts only when somebody calls Inhibit. From then on the
// mock is silent for 60 seconds, so a call from here, such as Inhibitors, fails at its five-second
// bound.
bool PrivateSystemBus::MakeInhibitHang() {
  Bus bus = Connect(address_);
  if (!bus) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // The method's code runs in the mock's only thread: it stops the whole mock.
  const int r = sd_bus_call_method(bus.get(), kLogindName, kLogindPath, "org.freedesktop.DBus.Mock", "AddMethod",
                                   &error, nullptr, "sssss", kManager, "Inhibit", "ssss", "h", "time.sleep(60)");
  sd_bus_error_free(&error);
  return r >= 0;
}

// Only the mode "block" is refused; other modes, such as "delay", still get a descriptor. The
// caller receives the pipe's write end and the mock closes its own copy once idle, after the
// reply. The caller's copy is then the last one, and closing it hangs up the read end, which
// removes the entry.
bool PrivateSystemBus::RefuseBlockInhibitors() {
  Bus bus = Connect(address_);
  if (!bus) return false;
  // The template's Inhibit, but for the refusal: the list it keeps, and the
  // pipe whose closed end drops the entry.
  static constexpr const char* kCode =
      "from gi.repository import GLib\n"
      "if args[3] == 'block':\n"
      "    raise dbus.exceptions.DBusException('refused', name='org.freedesktop.DBus.Error.AccessDenied')\n"
      "held = globals().setdefault('inhibitors', [])\n"
      "fd_r, fd_w = os.pipe()\n"
      "entry = (args[0], args[1], args[2], args[3], 1000, 123456)\n"
      "held.append(entry)\n"
      "def dropped(fd, cond, entry=entry, held=held):\n"
      "    os.close(fd)\n"
      "    held.remove(entry)\n"
      "    return False\n"
      "GLib.unix_fd_add_full(GLib.PRIORITY_HIGH, fd_r, GLib.IO_HUP, dropped)\n"
      "GLib.idle_add(os.close, fd_w)\n"
      "ret = fd_w\n";
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call_method(bus.get(), kLogindName, kLogindPath, "org.freedesktop.DBus.Mock", "AddMethod",
                                   &error, nullptr, "sssss", kManager, "Inhibit", "ssss", "h", kCode);
  sd_bus_error_free(&error);
  return r >= 0;
}

bool PrivateSystemBus::EmitPrepareForShutdown(bool start) {
  Bus bus = Connect(address_);
  if (!bus) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // The "av" argument is written as its element count, 1, then the variant's type and value. The
  // boolean travels as an int, so true is sent as 1.
  const int r = sd_bus_call_method(bus.get(), kLogindName, kLogindPath, "org.freedesktop.DBus.Mock", "EmitSignal",
                                   &error, nullptr, "sssav", kManager, "PrepareForShutdown", "b", 1, "b",
                                   static_cast<int>(start));
  sd_bus_error_free(&error);
  return r >= 0;
}

// Nothing means that the call or the parsing failed; an empty list means that the mock answered
// and holds no inhibitors.
std::optional<std::vector<ListedInhibitor>> PrivateSystemBus::Inhibitors() {
  Bus bus = Connect(address_);
  if (!bus) return std::nullopt;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* raw = nullptr;
  const int r = sd_bus_call_method(bus.get(), kLogindName, kLogindPath, kManager, "ListInhibitors", &error, &raw, "");
  sd_bus_error_free(&error);
  Message reply(raw);
  if (r < 0 || sd_bus_message_enter_container(raw, 'a', "(ssssuu)") < 0) return std::nullopt;
  std::vector<ListedInhibitor> listed;
  const char *what, *who, *why, *mode;
  std::uint32_t uid, pid;
  int read;
  // The read gives a positive result per entry, 0 at the end of the array and a negative one on
  // error, hence the check after the loop. The strings point into the reply, which must outlive
  // their use.
  while ((read = sd_bus_message_read(raw, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid)) > 0) {
    listed.push_back({what, who, why, mode});
  }
  if (read < 0) return std::nullopt;
  return listed;
}

// After ten seconds this returns the last list whatever its size, so the caller must still check
// it: waiting for 1 while none appears yields an empty list. A failed listing is returned at once,
// without another try.
std::optional<std::vector<ListedInhibitor>> PrivateSystemBus::WaitForInhibitors(std::size_t count) {
  const auto deadline = Clock::now() + seconds(10);
  for (;;) {
    auto listed = Inhibitors();
    if (!listed || listed->size() == count || Clock::now() >= deadline) return listed;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

std::string PrivateSystemBus::MockLog() const { return ReadFile(dir_ / "mock.log"); }

// Needs the daemon that Start sets; the mock's part stays empty until one has been started.
std::string PrivateSystemBus::Output() {
  return "dbus-daemon:\n" + daemon_->Output() + "\nmock logind:\n" + (mock_ ? mock_->Output() : std::string());
}

}  // namespace qj::test
