#include "ui/progress_dialog.h"

#include <algorithm>
#include <cstdio>

#include "diag/log_file.h"
#include "res/dialog_templates.h"
#include "res/string_table.h"
#include "ui/run_observer.h"

namespace qj {

namespace {

// The text a control of the progress dialog's template starts with.
std::string TemplateText(int id) {
  for (const ControlTemplate& control : ProgressDialogTemplate().controls) {
    if (control.id == id) return control.text;
  }
  return {};
}

// The range as the bar control holds it: two 16-bit halves.
int Half16(int value) { return value & 0xFFFF; }

int ClampedToRange(int position, int lower, int upper) {
  return std::clamp(position, std::min(lower, upper), std::max(lower, upper));
}

}  // namespace

ProgressDialog::ProgressDialog(Clock& clock, unsigned int captionId, PrinterWatch watch)
    : clock_(clock), watch_(watch), captionId_(captionId) {}

ProgressDialog::~ProgressDialog() {
  if (Exists()) DestroyWindow();
}

bool ProgressDialog::Open(Window* parent) {
  Window* owner = GetSafeOwner(parent);
  // The handle is kept, not the pointer, so RestoreParent looks the owner up again and does
  // nothing if the lookup finds none.
  ownerWindow_ = owner != nullptr ? owner->handle() : 0;
  // An owner that is already disabled is left alone and not marked, so RestoreParent will not
  // enable a window that something else disabled.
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
  view_ = ProgressView{LoadString(captionId_), TemplateText(kIdcProgressStatus), TemplateText(kIdcProgressPercent),
                       Half16(lower_), Half16(upper_), 0};
  view_.position = ClampedToRange(lower_, view_.lower, view_.upper);
  SetWindowText(view_.caption);
  return true;
}

void ProgressDialog::DoDataExchange(DataExchange& exchange) { exchange.Control(kIdcProgressBar, progress_); }

void ProgressDialog::SetRange(int lower, int upper) {
  lower_ = lower;
  upper_ = upper;
  progress_.SendMessage(Msg::ProgressSetRange, 0, MakeLong(lower, upper));
  view_.lower = Half16(lower);
  view_.upper = Half16(upper);
  view_.position = ClampedToRange(view_.position, view_.lower, view_.upper);
  NotifyChanged();
}

int ProgressDialog::SetPosition(int position) {
  PumpMessages();
  const int previous = Exists() ? view_.position : 0;
  progress_.SendMessage(Msg::ProgressSetPos, static_cast<std::uintptr_t>(position), 0);
  view_.position = ClampedToRange(position, view_.lower, view_.upper);
  ShowPercent(position);
  NotifyChanged();
  return previous;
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
  std::string text = PercentText(position, lower_, upper_);
  if (!Exists() || view_.percent == text) return;
  SetDlgItemText(kIdcProgressPercent, text);
  view_.percent = std::move(text);
}

void ProgressDialog::SetStatus(const std::string& text) {
  if (Exists()) {
    SetDlgItemText(kIdcProgressStatus, text);
    view_.status = text;
  }
  NotifyChanged();
}

void ProgressDialog::SetStatus(unsigned int stringId) {
  const std::string text = LoadString(stringId);
  LogText(LogLevel::kTrace, text);
  watch_.MessageLogged(stringId, 'T');
  SetStatus(text);
}

void ProgressDialog::SetTimeBase(std::uint32_t startTick, std::uint32_t durationMs) {
  startTick_ = startTick;
  durationMs_ = durationMs;
}

void ProgressDialog::AdvanceByTime() {
  if (durationMs_ == 0) return;
  const std::uint32_t now = clock_.TickCount();
  // Unsigned arithmetic keeps the difference right when the tick count wraps. With start 1000,
  // duration 20000 and now 6000 it is 500000 / 20000 = 25. The elapsed time times 100 must fit in
  // 32 bits, which holds for about 11.9 hours.
  const std::uint32_t p = (now * 100u - startTick_ * 100u) / durationMs_;
  if (p < 100) SetPosition(static_cast<int>(p));
}

void ProgressDialog::PumpMessages() {
  Message m;
  while (PeekMessage(m)) {
    // A message that IsDialogMessage has taken is already processed and must not be dispatched
    // again.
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
  if (Exists() && watch_) watch_.observer->ProgressClosed(watch_.printer);
  return Dialog::DestroyWindow();
}

ProgressView ProgressDialog::View() const { return Exists() ? view_ : ProgressView{}; }

void ProgressDialog::NotifyChanged() const {
  if (Exists() && watch_) watch_.observer->ProgressChanged(watch_.printer, view_);
}

}  // namespace qj
