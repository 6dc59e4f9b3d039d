#include "platform/instance_guard.h"

#include "platform/windows/windows_api.h"

namespace qj {

namespace {

void Release(HANDLE mutex) {
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

// The mutex of the name in the global namespace, which every session sees,
// owned by this thread; null when another run owns it. In session 0 (and
// under Wine) the global namespace is the session's own, so this may be the
// mutex that the caller has just created under the plain name: the thread
// owns it already, and owns it once more.
HANDLE OwnGlobal(const std::string& name) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, ("Global\\" + name).c_str());
  // Also when it exists with an access that another user's run keeps from us.
  if (mutex == nullptr) return nullptr;
  if (GetLastError() != ERROR_ALREADY_EXISTS) return mutex;  // created, and owned
  // It existed: ours, free (its run has ended, another program holds it
  // open) or left by a run that ended without releasing it; or owned by a
  // run in another session.
  const DWORD wait = WaitForSingleObject(mutex, 0);
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) return mutex;
  CloseHandle(mutex);
  return nullptr;
}

}  // namespace

std::unique_ptr<InstanceGuard> InstanceGuard::Acquire(const std::string& name, GuardReport* /*report*/) {
  if (name.empty()) return nullptr;  // an unnamed mutex guards nothing
  // The plain name is the one other programs look for; in this session it
  // must not exist yet.
  HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
  if (mutex == nullptr) return nullptr;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return nullptr;
  }
  // The global one keeps out a run in another session: a scheduled task in
  // session 0 and an operator's session must not drive the printers at once.
  HANDLE global = OwnGlobal(name);
  if (global == nullptr) {
    Release(mutex);
    return nullptr;
  }
  return std::unique_ptr<InstanceGuard>(
      new InstanceGuard(reinterpret_cast<std::intptr_t>(mutex), reinterpret_cast<std::intptr_t>(global)));
}

InstanceGuard::~InstanceGuard() {
  Release(reinterpret_cast<HANDLE>(held_[1]));
  Release(reinterpret_cast<HANDLE>(held_[0]));
}

}  // namespace qj
