#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/window.h"

namespace qj {

// Control styles used by the templates.
inline constexpr std::uint32_t kSsCenter = 0x0001;
inline constexpr std::uint32_t kSsIcon = 0x0003;
inline constexpr std::uint32_t kSsNoPrefix = 0x0080;
inline constexpr std::uint32_t kSsSunken = 0x1000;
inline constexpr std::uint32_t kBsDefPushButton = 0x0001;
inline constexpr std::uint32_t kBsMultiline = 0x2000;

// Extended dialog style: shown in the task bar as an application window.
inline constexpr std::uint32_t kWsExAppWindow = 0x00040000;

inline constexpr const char* kStaticClass = "Static";
inline constexpr const char* kButtonClass = "Button";
inline constexpr const char* kProgressClass = "msctls_progress32";

struct ControlTemplate {
  int id = 0;
  std::string className;
  std::string text;
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  std::uint32_t style = 0;
};

// A dialog template as data: sizes in dialog units.
struct DialogTemplate {
  std::uint16_t id = 0;
  std::string caption;
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  bool extended = false;
  std::string fontName;
  int pointSize = 0;
  int cx = 0;
  int cy = 0;
  std::vector<ControlTemplate> controls;
};

// Dialog units of the templates' 8-point font to pixels.
int DialogUnitsToPixelsX(int units);
int DialogUnitsToPixelsY(int units);

// The size the system gives icons.
inline constexpr int kSystemIconWidth = 32;
inline constexpr int kSystemIconHeight = 32;

// A progress-bar control bound to a dialog member by data exchange.
class ProgressCtrl {
 public:
  void Attach(Window* dialog, int id) {
    dialog_ = dialog;
    id_ = id;
  }
  std::intptr_t SendMessage(Msg message, std::uintptr_t wParam, std::intptr_t lParam);

 private:
  Window* dialog_ = nullptr;
  int id_ = 0;
};

// Moves values between a dialog's members and its controls, in the order the
// dialog's exchange names them.
class DataExchange {
 public:
  DataExchange(Window& dialog, bool saveAndValidate) : dialog_(dialog), save_(saveAndValidate) {}
  bool saveAndValidate() const { return save_; }
  void Text(int id, std::string& value);
  void Control(int id, ProgressCtrl& control);
  const std::vector<int>& ExchangedIds() const { return ids_; }

 private:
  Window& dialog_;
  bool save_;
  std::vector<int> ids_;
};

// A dialog, modal or modeless, created from its template.
//
// A modal dialog's loop handles the thread's queued messages until the
// dialog ends. In the headless layer, with nobody to click or type, a loop
// that finds the queue empty ends the dialog as if cancelled instead of
// waiting for ever (ModalLoopEndsWhenIdle); the system's loop waits.
class Dialog : public Window {
 public:
  Dialog() = default;
  explicit Dialog(const DialogTemplate* dialogTemplate, Window* parent = nullptr)
      : template_(dialogTemplate), parent_(parent) {}

  // Modeless creation; a null parent means the application's main window.
  bool Create(const DialogTemplate& dialogTemplate, Window* parent);
  // Runs the dialog from its template; -1 when it cannot be created.
  std::intptr_t DoModal();
  void EndDialog(std::intptr_t result);
  bool IsEnded() const { return ended_; }

  // Data exchange: false moves members to controls, true the other way.
  bool UpdateData(bool saveAndValidate = true);

  // Dialog units of the dialog's font to pixels.
  Rect MapDialogRect(Rect units) const;

  // Moves the focus to the control, as the dialog's own navigation does.
  void GotoDlgCtrl(int id);

  std::intptr_t WindowProc(Msg message, std::uintptr_t wParam, std::intptr_t lParam) override;

 protected:
  virtual bool OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  virtual void DoDataExchange(DataExchange&) {}
  // A command from a control; true when the dialog handled it.
  virtual bool OnCommand(int id, int notifyCode);

  // The owner a dialog of parent gets: parent itself, or the application's
  // main window for a null parent; never the dialog itself.
  Window* GetSafeOwner(Window* parent);

 private:
  friend struct WindowTestAccess;
  // The backend's creation of the dialog's window from the template, with
  // its initialisation; a modeless dialog of the visible style is shown.
  bool CreateFromTemplate(const DialogTemplate& dialogTemplate, Window* owner);
  // Resets what a new window of the dialog starts with.
  void BeginNewWindow(bool modal);

  const DialogTemplate* template_ = nullptr;
  Window* parent_ = nullptr;
  bool ended_ = false;
  bool modal_ = false;
  std::intptr_t result_ = -1;
  int focus_ = 0;                   // the control the focus went to last
  std::vector<int> lastExchange_;  // the exchange order of the last UpdateData
};

}  // namespace qj
