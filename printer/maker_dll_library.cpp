#include "printer/maker_dll_library.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/windows/qj_usb_puif.h"
#include "platform/windows/windows_api.h"

namespace qj {

// Cancels a synchronous transfer of the calling thread that takes longer than
// its limit. One watchdog thread serves the library's pipes; the tool
// transfers on one thread at a time.
class MakerDllLibrary::TransferWatchdog {
 public:
  TransferWatchdog() : thread_([this] { Watch(); }) {}
  TransferWatchdog(const TransferWatchdog&) = delete;
  TransferWatchdog& operator=(const TransferWatchdog&) = delete;
  ~TransferWatchdog() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // Runs transfer on this thread, cancelled after limitMs; its result.
  template <typename Transfer>
  BOOL Run(unsigned limitMs, Transfer transfer) {
    HANDLE self = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      return FALSE;  // no way to bound it: better no transfer than one that may never end
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      watched_ = self;
      deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    }
    wake_.notify_all();
    const BOOL result = transfer();
    {
      // Once this lock is held the watchdog cannot cancel anything of this
      // thread any more: the transfer has returned and no other has begun.
      std::lock_guard<std::mutex> hold(lock_);
      watched_ = nullptr;
    }
    CloseHandle(self);
    return result;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stop_) {
      if (watched_ == nullptr) {
        wake_.wait(hold);
      } else if (wake_.wait_until(hold, deadline_) == std::cv_status::timeout && watched_ != nullptr &&
                 std::chrono::steady_clock::now() >= deadline_) {
        CancelSynchronousIo(watched_);
        watched_ = nullptr;
      }
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  HANDLE watched_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
  bool stop_ = false;
  std::thread thread_;  // last: started once the members it uses exist
};

namespace {

class MakerDllPipe final : public PipeHandle {
 public:
  MakerDllPipe(HANDLE handle, std::shared_ptr<MakerDllLibrary::TransferWatchdog> watchdog)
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
    const BOOL ok = watchdog_->Run(timeoutMs, [&] { return WriteFile(handle_, data, count, &n, nullptr); });
    moved = n;
    return ok != FALSE;
  }

  bool Read(std::uint8_t* data, std::uint32_t count, std::uint32_t& moved) override {
    DWORD n = 0;
    const BOOL ok = watchdog_->Run(kUsbTransferTimeoutMs, [&] { return ReadFile(handle_, data, count, &n, nullptr); });
    moved = n;
    return ok != FALSE;
  }

 private:
  HANDLE handle_;
  std::shared_ptr<MakerDllLibrary::TransferWatchdog> watchdog_;
};

}  // namespace

MakerDllLibrary::MakerDllLibrary() : watchdog_(std::make_shared<TransferWatchdog>()) {}

MakerDllLibrary::~MakerDllLibrary() = default;

int MakerDllLibrary::UsbGetDeviceNum() { return ::UsbGetDeviceNum(); }

int MakerDllLibrary::UsbGetDeviceInfo(int index, UsbInfoBuffer identification, UsbInfoBuffer deviceName) {
  return ::UsbGetDeviceInfo(index, identification.data(), deviceName.data());
}

std::unique_ptr<PipeHandle> MakerDllLibrary::UsbOpenBulk3(const char* pipeName, const char* deviceName) {
  HANDLE handle = ::UsbOpenBulk3(pipeName, deviceName);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return nullptr;
  return std::make_unique<MakerDllPipe>(handle, watchdog_);
}

}  // namespace qj
