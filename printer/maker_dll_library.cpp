/*
 * Reaches the printer through the maker's DLL. The three DLL calls here first ask IsAvailable,
 * whose single load decides whether the delay-loaded functions may be called at all; without the
 * DLL the answers are zero and no pipe. An opened handle passes to a MakerDllPipe, which runs each
 * blocking read or write through the one watchdog that all pipes of the library share. The system
 * error of a failed transfer stays in the pipe for LastError.
 */
#include "printer/maker_dll_library.h"

#include <string>

#include "platform/windows/qj_usb_puif.h"
#include "platform/windows/windows_api.h"
#include "printer/windows/transfer_watchdog.h"

namespace qj {

namespace {

// Owns one handle from construction to CloseHandle in the destructor. Copying is deleted because
// two owners would close the same handle twice.
class MakerDllPipe final : public PipeHandle {
 public:
  MakerDllPipe(HANDLE handle, std::shared_ptr<TransferWatchdog> watchdog)
      : handle_(handle), watchdog_(std::move(watchdog)) {}
  MakerDllPipe(const MakerDllPipe&) = delete;
  MakerDllPipe& operator=(const MakerDllPipe&) = delete;
  ~MakerDllPipe() override { CloseHandle(handle_); }

  bool Write(const std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
    return WriteWithin(data, count, kUsbTransferTimeoutMs, moved);
  }

  bool WriteWithin(const std::uint8_t* data, std::uint32_t count, std::uint32_t timeoutMs,
                   std::uint32_t& moved) override {
    DWORD n = 0;
    const bool ok = watchdog_->Run(timeoutMs, [&] {
      const bool written = WriteFile(handle_, data, count, &n, nullptr) != FALSE;
      // The error code is taken inside the watched call, directly after WriteFile, because later
      // system calls on the same thread can overwrite it.
      lastError_ = written ? 0 : static_cast<std::int32_t>(GetLastError());
      return written;
    });
    // Set on failure as well, so the caller sees the count WriteFile reported even when the
    // transfer did not succeed.
    moved = n;
    return ok;
  }

  bool Read(std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
    DWORD n = 0;
    const bool ok = watchdog_->Run(kUsbTransferTimeoutMs, [&] {
      const bool read = ReadFile(handle_, data, count, &n, nullptr) != FALSE;
      lastError_ = read ? 0 : static_cast<std::int32_t>(GetLastError());
      return read;
    });
    moved = n;
    return ok;
  }

  std::int32_t LastError() const override { return lastError_; }

 private:
  HANDLE handle_;
  // Shared ownership keeps the watchdog alive for a pipe that outlives the library that opened it.
  std::shared_ptr<TransferWatchdog> watchdog_;
  std::int32_t lastError_ = 0;
};

constexpr const char* kMakerDllName = "QJUsbPuIf.dll";
constexpr const char* kMakerDllFunctions[] = {"UsbGetDeviceNum", "UsbGetDeviceInfo", "UsbOpenBulk3"};

// Why LoadLibraryA failed, in the operator's words.
std::string LoadFailure(DWORD error) {
  switch (error) {
    case ERROR_MOD_NOT_FOUND:
      return "it was not found beside the program nor on the system's search path";
    case ERROR_BAD_EXE_FORMAT:
      return std::string("it is no DLL for this ") + (sizeof(void*) == 4 ? "32-bit" : "64-bit") +
             " program (32-bit and 64-bit do not mix)";
    default:
      return "error " + std::to_string(error);
  }
}

// Loads the DLL as the delay-load helper will (LoadLibraryA of its name) and
// finds the three functions; "" when all is there. The DLL then stays
// loaded, and the helper finds it so at the first call.
std::string LoadMakerDll() {
  HMODULE module = LoadLibraryA(kMakerDllName);
  if (module == nullptr) return std::string(kMakerDllName) + " cannot be loaded: " + LoadFailure(GetLastError());
  for (const char* function : kMakerDllFunctions) {
    if (GetProcAddress(module, function) == nullptr) {
      // Drops the reference just taken, so a DLL that lacks a function is not held in the process
      // by this failed attempt.
      FreeLibrary(module);
      return std::string(kMakerDllName) + " has no function " + function;
    }
  }
  return {};
}

}  // namespace

MakerDllLibrary::MakerDllLibrary(std::function<void(const std::string&)> problem)
    : problem_(std::move(problem)), watchdog_(std::make_shared<TransferWatchdog>()) {}

MakerDllLibrary::~MakerDllLibrary() = default;

bool MakerDllLibrary::IsAvailable() const {
  // Concurrent first callers wait here until one of them has finished loading, so loaded_ is
  // settled before anyone reads it and needs no lock. The outcome is final: a DLL put in place
  // later is not noticed by this object.
  std::call_once(loadOnce_, [this] {
    const std::string problem = LoadMakerDll();
    loaded_ = problem.empty();
    if (!loaded_ && problem_) problem_("dlqj417: " + problem + "; no printer can be reached");
  });
  return loaded_;
}

int MakerDllLibrary::UsbGetDeviceNum() { return IsAvailable() ? ::UsbGetDeviceNum() : 0; }

int MakerDllLibrary::UsbGetDeviceInfo(int index, UsbInfoBuffer identification, UsbInfoBuffer deviceName) {
  if (!IsAvailable()) return 0;
  return ::UsbGetDeviceInfo(index, identification.data(), deviceName.data());
}

std::unique_ptr<PipeHandle> MakerDllLibrary::UsbOpenBulk3(const char* pipeName, const char* deviceName) {
  if (!IsAvailable()) return nullptr;
  HANDLE handle = ::UsbOpenBulk3(pipeName, deviceName);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return nullptr;
  return std::make_unique<MakerDllPipe>(handle, watchdog_);
}

}  // namespace qj
