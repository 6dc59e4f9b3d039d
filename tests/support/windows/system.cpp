/*
 * Gives the tests their Windows means for environment, message language, process figures and file
 * permissions. The functions keep no state of their own, but those for the environment and the
 * message language change the process or thread for whatever runs afterwards. A failed query comes
 * back as false or 0.
 */
#include "tests/support/system.h"

#include <windows.h>

#include <malloc.h>

#include <cstdlib>

namespace qj::test {

void SetEnv(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}

void UnsetEnv(const std::string& name) { _putenv_s(name.c_str(), ""); }

void UseEnglishMessages() { SetThreadUILanguage(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)); }

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

bool WritesAnywhere() {
  // Wine run by root keeps the read-only attribute in the file's mode bits,
  // which root passes: whether a read-only file can be opened for writing is
  // found out, not assumed.
  char directory[MAX_PATH + 1];
  char probe[MAX_PATH + 1];
  if (GetTempPathA(sizeof directory, directory) == 0 || GetTempFileNameA(directory, "qj", 0, probe) == 0) return false;
  bool writes = false;
  if (SetFileAttributesA(probe, FILE_ATTRIBUTE_READONLY)) {
    HANDLE file = CreateFileA(probe, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    writes = file != INVALID_HANDLE_VALUE;
    if (writes) CloseHandle(file);
    // DeleteFileA refuses a read-only file, so the attribute goes first; otherwise the probe would
    // stay behind.
    SetFileAttributesA(probe, FILE_ATTRIBUTE_NORMAL);
  }
  DeleteFileA(probe);
  return writes;
}

std::size_t OpenHandleCount() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

std::size_t HeapInUse() {
  HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle());
  std::size_t used = 0;
  if (!HeapLock(heap)) return 0;
  // A zeroed entry makes HeapWalk start at the first block; the lock keeps other threads from
  // changing the heap meanwhile.
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(heap, &entry)) {
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) used += entry.cbData;
  }
  HeapUnlock(heap);
  return used;
}

bool MakeReadOnly(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // Adding the bit keeps the other attributes.
  return attributes != INVALID_FILE_ATTRIBUTES &&
         SetFileAttributesA(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY);
}

}  // namespace qj::test
