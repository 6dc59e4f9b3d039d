// The emulated QJUsbPuIf.dll: the maker's three calls over the printers of
// the scenario file that QJ417_EMU_SCENARIO names (see EmulatedLibrary), and
// at the end of the process the report that the scenario's [Run] report
// setting asks for. For tests and the Windows demo only; never installed.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "emulator/maker_dll/emulated_library.h"
#include "platform/windows/qj_usb_puif.h"
#include "platform/windows/windows_api.h"

namespace {

struct LibraryState {
  std::unique_ptr<qjemu::EmulatedLibrary> library;  // null: the scenario was refused
  std::string report;                               // where the report goes; "" none, "-" stdout
};

// Made at the first call, never destroyed: the pipes' threads use it until
// the system stops them.
std::atomic<LibraryState*> made{nullptr};

LibraryState* State() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto* state = new LibraryState;
    made = state;
    qjemu::Scenario scenario;
    std::string error;
    if (!qjemu::LoadLibraryScenario(std::getenv(qjemu::kScenarioVariable), scenario, error)) {
      std::fprintf(stderr, "QJUsbPuIf.dll (emulated): %s; no device is served\n", error.c_str());
      std::fflush(stderr);
      return;
    }
    state->report = scenario.report;
    state->library = std::make_unique<qjemu::EmulatedLibrary>(scenario);
  });
  return made;
}

qjemu::EmulatedLibrary* Library() { return State()->library.get(); }

// At the end of the process: the printers' state files and the report, when
// the program has used the library at all.
void FinishRun() {
  static std::once_flag once;
  std::call_once(once, [] {
    LibraryState* state = made;
    if (state == nullptr || state->library == nullptr) return;
    const std::string report = state->library->FinishReport();
    if (state->report.empty()) return;
    if (state->report == "-") {
      std::fputs(report.c_str(), stdout);
      std::fflush(stdout);
      return;
    }
    std::ofstream out(state->report, std::ios::binary | std::ios::trunc);
    out << report;
    if (!out) std::fprintf(stderr, "QJUsbPuIf.dll (emulated): cannot write the report to %s\n", state->report.c_str());
  });
}

}  // namespace

extern "C" {

int QJ_USB_PUIF_CALL UsbGetDeviceNum(void) {
  qjemu::EmulatedLibrary* library = Library();
  return library != nullptr ? library->DeviceNum() : 0;
}

int QJ_USB_PUIF_CALL UsbGetDeviceInfo(int index, char* identification, char* deviceName) {
  qjemu::EmulatedLibrary* library = Library();
  return library != nullptr ? library->DeviceInfo(index, identification, deviceName) : 0;
}

void* QJ_USB_PUIF_CALL UsbOpenBulk3(const char* pipeName, const char* deviceName) {
  qjemu::EmulatedLibrary* library = Library();
  return library != nullptr ? library->OpenBulk3(pipeName, deviceName) : INVALID_HANDLE_VALUE;
}

// The system calls this with DLL_PROCESS_DETACH when the process ends (the
// program's other threads already stopped), and reserved set.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) FinishRun();
  return TRUE;
}

}  // extern "C"
