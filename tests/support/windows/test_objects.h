#pragma once

#include <string>

namespace qj::test {

// Windows objects for tests of readers and writers that must refuse them
// without waiting (the Windows counterparts of a FIFO and an unreadable file).

// A named pipe, "\\.\pipe\qj417-test-...", waiting for a client that nobody
// serves; gone with the object.
class PipeServer {
 public:
  PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;
  ~PipeServer();
  const std::string& path() const { return path_; }
  bool created() const;
  // What a client wrote that is still in the pipe; empty when no client
  // ever connected.
  std::string Received() const;

 private:
  void* handle_;
  std::string path_;
};

// The file at path held open sharing nothing, so that no other open of it
// succeeds until the object goes.
class ExclusiveOpen {
 public:
  explicit ExclusiveOpen(const std::string& path);
  ExclusiveOpen(const ExclusiveOpen&) = delete;
  ExclusiveOpen& operator=(const ExclusiveOpen&) = delete;
  ~ExclusiveOpen();
  bool held() const;

 private:
  void* handle_;
};

}  // namespace qj::test
