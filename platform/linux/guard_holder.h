#pragma once

// Who holds the single-instance guard's abstract socket name, for the line
// that a refused copy says, and whether that holder runs this program.

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <string>

namespace qj {

struct GuardHolder {
  pid_t pid = 0;
  bool uidKnown = false;
  uid_t uid = 0;
};

// The abstract address of the name: first byte zero, then the name (no
// terminator needed); false when the name cannot be one.
bool AbstractGuardAddress(const std::string& name, sockaddr_un& addr, socklen_t& len);

// Who holds the abstract name: the kernel says so for a holder that listens
// (this program's guard does); otherwise the process that has the bound
// socket open, where this process may look.
GuardHolder AbstractHolder(const std::string& name);

// "process 4711 (dlqj417) of user alice", "a process of user alice", or
// empty when nothing can be told.
std::string Describe(GuardHolder holder);

// Whether the process runs this same program: the same file, or a file of
// the same bytes (a copy elsewhere).
bool RunsThisProgram(pid_t pid);

}  // namespace qj
