#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace qj {

// The process's standard output and standard error: where the operator's
// texts go (usage, version, the printer list, refusals, the terminal
// progress). The log never goes here.
class Console {
 public:
  virtual ~Console() = default;

  // Writes all of the text, however long it takes.
  virtual void Out(std::string_view text) = 0;
  virtual void Err(std::string_view text) = 0;

  // True when standard error is a terminal: someone is likely watching.
  virtual bool ErrIsTerminal() = 0;
  // The width of that terminal in columns; 0 when unknown.
  virtual int ErrColumns() = 0;

  // Called once on a thread that writes to standard error beside the update
  // run. From then on a write from that thread fails rather than stops the
  // process, which a terminal may do to a background job that writes to it.
  virtual void PrepareErrWriterThread() {}

  // One line (without its end) for the operator on standard error, such as a
  // diagnostic of the USB backend. While a display that redraws its lines
  // holds the terminal, the line is handed to the display instead, which
  // writes it above its own, so that neither tears the other.
  void ErrLine(const std::string& line) {
    std::unique_lock lock(routeMutex_);
    if (route_) {
      route_(line);
      return;
    }
    lock.unlock();
    Err(line + "\n");
  }
  // Where ErrLine's lines go from now on; an empty function: standard error.
  void RouteErrLines(std::function<void(const std::string&)> route) {
    std::lock_guard lock(routeMutex_);
    route_ = std::move(route);
  }

 private:
  std::mutex routeMutex_;
  std::function<void(const std::string&)> route_;
};

// File descriptors 1 and 2 of the process. Stateless; safe from any thread.
class StandardConsole final : public Console {
 public:
  void Out(std::string_view text) override;
  void Err(std::string_view text) override;
  bool ErrIsTerminal() override;
  int ErrColumns() override;
  void PrepareErrWriterThread() override;
};

}  // namespace qj
