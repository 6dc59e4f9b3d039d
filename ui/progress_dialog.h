#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/window/dialog.h"
#include "ui/run_observer.h"

namespace qj {

// The hidden modeless progress dialog of the long phases: a status text, a
// bar and a percent text. Its position updates are the one place where the
// thread's window messages are handled while a phase blocks the thread.
// The bar moves directly or in proportion to the time since a start tick.
// The dialog keeps what it shows (its view) as its own state and writes its
// window from it; whenever the view changes, it hands the same value to the
// watch it was made with (the printer whose phase it shows), if any.
class ProgressDialog : public Dialog {
 public:
  ProgressDialog(Clock& clock, unsigned int captionId, PrinterWatch watch = {});
  ~ProgressDialog() override;

  // Disables the owner (the main window for a null parent) and creates the
  // dialog from its template; false, with the owner enabled again, when the
  // window cannot be created.
  bool Open(Window* parent);
  void SetRange(int lower, int upper);
  // Pumps the thread's messages, moves the bar, updates the percent text;
  // returns the bar's previous position.
  int SetPosition(int position);
  void SetStatus(const std::string& text);
  // Loads the text, logs it at the trace level and shows it.
  void SetStatus(unsigned int stringId);
  void SetTimeBase(std::uint32_t startTick, std::uint32_t durationMs);
  // Moves the bar to elapsed x 100 / duration while that is below 100.
  void AdvanceByTime();
  void PumpMessages();
  void RestoreParent();
  bool DestroyWindow() override;

  unsigned int captionId() const { return captionId_; }
  int lower() const { return lower_; }
  int upper() const { return upper_; }
  int step() const { return step_; }
  bool ownerDisabled() const { return ownerDisabled_; }
  std::uint32_t startTick() const { return startTick_; }
  std::uint32_t durationMs() const { return durationMs_; }

  // What the window shows now: caption, status and percent texts, the bar;
  // the empty view while there is no window.
  ProgressView View() const;

  // The percent text for a position: (position - lower) x 100 / (upper -
  // lower) in 32-bit arithmetic, wrapped below 100 except for 100 itself;
  // "0%" for an empty range.
  static std::string PercentText(int position, int lower, int upper);

 protected:
  bool OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override {}
  void DoDataExchange(DataExchange& exchange) override;

 private:
  void ShowPercent(int position);
  // Hands the view to the watch, while there is a window.
  void NotifyChanged() const;

  Clock& clock_;
  PrinterWatch watch_;
  // What the window shows, as the dialog last wrote it.
  ProgressView view_;
  ProgressCtrl progress_;
  unsigned int captionId_;
  int lower_ = 0;
  int upper_ = 100;
  int step_ = 10;
  bool ownerDisabled_ = false;
  std::uint32_t startTick_ = 0;
  std::uint32_t durationMs_ = 0;
  WindowHandle ownerWindow_ = 0;
};

}  // namespace qj
