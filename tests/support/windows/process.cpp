/*
 * Runs a child process for a test and collects its output. Start builds one quoted command line
 * and an environment block, launches the child and, when output is captured, starts a thread that
 * drains a pipe into a string guarded by a mutex. Wait stores the exit code once the child has
 * ended, and Kill and the destructor consult that stored code to tell whether there is still a
 * process to end.
 */
#include "tests/support/process.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <thread>

namespace qj::test {
namespace {

// One argument quoted for the command line as the C run-time splits it:
// backslashes are literal unless they precede a quote.
std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote itself: a\"b, with one
    // backslash, comes out with three before the quote.
    if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
    else quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

// This process's environment block with the given variables set.
std::string EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> entries;
  if (char* block = GetEnvironmentStringsA()) {
    for (const char* p = block; *p != '\0'; p += std::strlen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsA(block);
  }
  for (const auto& [name, value] : changes) {
    const std::string prefix = name + "=";
    // Names compare without regard to case, as Windows treats them; the "=" in the prefix keeps a
    // change to PATH from removing PATHEXT.
    std::erase_if(entries, [&](const std::string& e) { return _strnicmp(e.c_str(), prefix.c_str(), prefix.size()) == 0; });
    entries.push_back(prefix + value);
  }
  std::string block;
  for (const std::string& e : entries) block += e + '\0';
  block += '\0';
  return block;
}

}  // namespace

struct ChildProcess::Impl {
  HANDLE process = nullptr;
  HANDLE output = nullptr;  // read end of the child's stdout and stderr
  std::thread reader;
  std::mutex lock;  // the reader appends while the test may look
  std::string collected;
  std::optional<int> exitCode;
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::~ChildProcess() {
  // The child must end before the join, because the reader stops only when the pipe's write end
  // closes; the read handle is closed after the reader has finished with it.
  if (!impl_->exitCode) {
    Kill();
    Wait(std::chrono::seconds(10));
  }
  if (impl_->reader.joinable()) impl_->reader.join();
  if (impl_->output != nullptr) CloseHandle(impl_->output);
  CloseHandle(impl_->process);
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const ProcessOptions& options) {
  if (options.argv.empty()) return nullptr;
  std::string commandLine;
  for (const std::string& arg : options.argv) {
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += QuoteArgument(arg);
  }
  std::string environment = EnvironmentBlock(options.environment);

  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  if (options.captureOutput) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return nullptr;
    // Both ends were created inheritable; only the write end is for the child.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
  }
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessA(
      options.argv[0].c_str(), commandLine.data(), nullptr, nullptr, options.captureOutput ? TRUE : FALSE, 0,
      environment.data(), options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str(),
      &startup, &info);
  // The child has its own inherited copy. Were this one left open, the reader would never see the
  // pipe end and joining it would hang.
  if (writeEnd != nullptr) CloseHandle(writeEnd);
  if (!started) {
    if (readEnd != nullptr) CloseHandle(readEnd);
    return nullptr;
  }
  CloseHandle(info.hThread);
  auto impl = std::make_unique<Impl>();
  impl->process = info.hProcess;
  if (readEnd != nullptr) {
    impl->output = readEnd;
    // The Impl stays at its heap address when the unique_ptr moves into the ChildProcess, so the
    // thread's pointer remains valid.
    Impl* raw = impl.get();
    impl->reader = std::thread([raw] {
      char chunk[4096];
      DWORD n = 0;
      while (ReadFile(raw->output, chunk, sizeof chunk, &n, nullptr) && n > 0) {
        std::lock_guard<std::mutex> hold(raw->lock);
        raw->collected.append(chunk, n);
      }
    });
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (impl_->exitCode) return impl_->exitCode;
  // A timeout stores nothing, so a later Wait can try again.
  if (WaitForSingleObject(impl_->process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(impl_->process, &code);
  impl_->exitCode = static_cast<int>(code);
  // Joining here lets the reader drain what is left in the pipe before the caller asks for Output.
  if (impl_->reader.joinable()) impl_->reader.join();
  return impl_->exitCode;
}

unsigned long ChildProcess::Id() const { return GetProcessId(impl_->process); }

void ChildProcess::Kill() {
  if (!impl_->exitCode) TerminateProcess(impl_->process, 1);
}

std::string ChildProcess::Output() {
  std::lock_guard<std::mutex> hold(impl_->lock);
  return impl_->collected;
}

}  // namespace qj::test
