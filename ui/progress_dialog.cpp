#include "ui/progress_dialog.h"

#include <cstdio>

#include "diag/log_file.h"
#include "res/dialog_templates.h"
#include "res/string_table.h"
#include "ui/run_observer.h"

namespace qj {

ProgressDialog::ProgressDialog(Clock& clock, unsigned int captionId)
    : clock_(clock), captionId_(captionId) {}

ProgressDialog::~ProgressDialog() {
  if (Exists()) DestroyWindow();
}

bool ProgressDialog::Open(Window* parent) {
  Window* owner = GetSafeOwner(parent);
  ownerWindow_ = owner != nullptr ? owner->handle() : 0;
  if (owner != nullptr && owner->IsWindowEnabled()) {
    owner->EnableWindow(false);
    ownerDisabled_ = true;
  }
  if (!Create(ProgressDialogTemplate(), parent)) {
    RestoreParent();
    return false;
  }
  NotifyChanged();
  return true;
}

bool ProgressDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  progress_.SendMessage(Msg::ProgressSetRange, 0, MakeLong(lower_, upper_));
  progress_.SendMessage(Msg::ProgressSetStep, static_cast<std::uintptr_t>(step_), 0);
  progress_.SendMessage(Msg::ProgressSetPos, static_cast<std::uintptr_t>(lower_), 0);
  SetWindowText(LoadString(captionId_));
  return true;
}

void ProgressDialog::DoDataExchange(DataExchange& exchange) { exchange.Control(kIdcProgressBar, progress_); }

void ProgressDialog::SetRange(int lower, int upper) {
  lower_ = lower;
  upper_ = upper;
  progress_.SendMessage(Msg::ProgressSetRange, 0, MakeLong(lower, upper));
  NotifyChanged();
}

int ProgressDialog::SetPosition(int position) {
  PumpMessages();
  const auto previous = progress_.SendMessage(Msg::ProgressSetPos, static_cast<std::uintptr_t>(position), 0);
  ShowPercent(position);
  NotifyChanged();
  return static_cast<int>(previous);
}

std::string ProgressDialog::PercentText(int position, int lower, int upper) {
  // 32-bit arithmetic that wraps rather than overflows.
  const auto span = static_cast<std::int32_t>(static_cast<std::uint32_t>(upper) - static_cast<std::uint32_t>(lower));
  const auto scaled = static_cast<std::int32_t>(
      (static_cast<std::uint32_t>(position) - static_cast<std::uint32_t>(lower)) * 100u);
  std::int32_t percent = 0;
  if (span == -1) {
    percent = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(scaled));
  } else if (span != 0) {
    percent = scaled / span;
  }
  if (percent != 100) percent %= 100;
  return std::to_string(percent) + '%';
}

void ProgressDialog::ShowPercent(int position) {
  const std::string text = PercentText(position, lower_, upper_);
  if (GetDlgItemText(kIdcProgressPercent) != text) SetDlgItemText(kIdcProgressPercent, text);
}

void ProgressDialog::SetStatus(const std::string& text) {
  SetDlgItemText(kIdcProgressStatus, text);
  NotifyChanged();
}

void ProgressDialog::SetStatus(unsigned int stringId) {
  const std::string text = LoadString(stringId);
  LogText(LogLevel::kTrace, text);
  ObservedRun::NoteMessage(stringId, 'T');
  SetStatus(text);
}

void ProgressDialog::SetTimeBase(std::uint32_t startTick, std::uint32_t durationMs) {
  startTick_ = startTick;
  durationMs_ = durationMs;
}

void ProgressDialog::AdvanceByTime() {
  if (durationMs_ == 0) return;
  const std::uint32_t now = clock_.TickCount();
  const std::uint32_t p = (now * 100u - startTick_ * 100u) / durationMs_;
  if (p < 100) SetPosition(static_cast<int>(p));
}

void ProgressDialog::PumpMessages() {
  Message m;
  while (PeekMessage(m)) {
    if (!IsDialogMessage(*this, m)) DispatchMessage(m);
  }
}

void ProgressDialog::RestoreParent() {
  if (ownerDisabled_) {
    if (Window* owner = FromHandle(ownerWindow_)) owner->EnableWindow(true);
  }
  ownerDisabled_ = false;
}

bool ProgressDialog::DestroyWindow() {
  RestoreParent();
  if (Exists()) {
    if (ObservedPrinter* observed = ObservedPrinter::OfThisThread()) {
      observed->observer.ProgressClosed(observed->printer);
    }
  }
  return Dialog::DestroyWindow();
}

ProgressView ProgressDialog::View() const {
  ProgressView view;
  view.caption = GetWindowText();
  view.status = GetDlgItemText(kIdcProgressStatus);
  view.percent = GetDlgItemText(kIdcProgressPercent);
  if (HasDlgItem(kIdcProgressBar)) {
    view.lower = static_cast<int>(QueryDlgItem(kIdcProgressBar, Msg::ProgressGetRange, 1));
    view.upper = static_cast<int>(QueryDlgItem(kIdcProgressBar, Msg::ProgressGetRange, 0));
    view.position = static_cast<int>(QueryDlgItem(kIdcProgressBar, Msg::ProgressGetPos));
  }
  return view;
}

void ProgressDialog::NotifyChanged() const {
  if (!Exists()) return;
  if (ObservedPrinter* observed = ObservedPrinter::OfThisThread()) {
    observed->observer.ProgressChanged(observed->printer, View());
  }
}

}  // namespace qj
