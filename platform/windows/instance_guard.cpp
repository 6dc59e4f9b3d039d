#include "platform/instance_guard.h"

#include "platform/windows/windows_api.h"

namespace qj {

std::unique_ptr<InstanceGuard> InstanceGuard::Acquire(const std::string& name) {
  if (name.empty()) return nullptr;  // an unnamed mutex guards nothing
  HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
  if (mutex == nullptr) return nullptr;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return nullptr;
  }
  return std::unique_ptr<InstanceGuard>(new InstanceGuard(reinterpret_cast<std::intptr_t>(mutex)));
}

InstanceGuard::~InstanceGuard() {
  HANDLE mutex = reinterpret_cast<HANDLE>(held_);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

}  // namespace qj
