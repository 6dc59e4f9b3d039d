/*
 * Creates Windows handles in constructors and closes them in destructors, so each obstacle a test
 * sets up lasts as long as its object; a failed creation leaves INVALID_HANDLE_VALUE, which the
 * destructors skip.
 */
#include "tests/support/windows/test_objects.h"

#include <windows.h>

#include <atomic>

namespace qj::test {

PipeServer::PipeServer() {
  static std::atomic<unsigned> next{0};
  // Process id and counter keep the names apart between processes and objects.
  path_ = "\\\\.\\pipe\\qj417-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(next++);
  handle_ = CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
}

PipeServer::~PipeServer() {
  if (created()) CloseHandle(handle_);
}

bool PipeServer::created() const { return handle_ != INVALID_HANDLE_VALUE; }

std::string PipeServer::Received() const {
  DWORD available = 0;
  // Peeking first matters: ReadFile on an empty PIPE_WAIT pipe would block.
  if (!created() || !PeekNamedPipe(handle_, nullptr, 0, nullptr, &available, nullptr) || available == 0) return {};
  std::string bytes(available, '\0');
  DWORD n = 0;
  if (!ReadFile(handle_, bytes.data(), available, &n, nullptr)) return {};
  bytes.resize(n);
  return bytes;
}

ExclusiveOpen::ExclusiveOpen(const std::string& path)
    : handle_(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}

ExclusiveOpen::~ExclusiveOpen() {
  if (held()) CloseHandle(handle_);
}

bool ExclusiveOpen::held() const { return handle_ != INVALID_HANDLE_VALUE; }

}  // namespace qj::test
