#pragma once

#include <cstddef>
#include <string>

namespace qj::test {

// What the tests need from the operating system, the same way on Linux and
// on Windows: the environment, the user's language, files and the process's
// own resources.

void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

// Makes the tool's texts English for this thread: on Linux LC_ALL=C, on
// Windows the thread's user-interface language U.S. English.
void UseEnglishMessages();

// This process's id, for names that must not collide with those of tests
// running beside it.
unsigned long CurrentProcessId();

// Whether this process may write into read-only files (root on Linux, and
// Wine run by root); tests of refused writes cannot refuse it.
bool WritesAnywhere();

// Makes path read-only for its owner: mode 0444 on Linux, the read-only
// attribute on Windows.
bool MakeReadOnly(const std::string& path);

// Files and other objects this process holds open: file descriptors on
// Linux, handles on Windows.
std::size_t OpenHandleCount();

// Bytes of the C run-time's heap in use.
std::size_t HeapInUse();

}  // namespace qj::test
