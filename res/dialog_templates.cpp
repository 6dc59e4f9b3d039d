#include "res/dialog_templates.h"

// The templates as data, made from res/dialogs.inc, the list that the
// Windows build's dialog resources are made from too.

namespace qj {
namespace {

// The resource compiler's names of the styles that the list uses.
constexpr std::uint32_t DS_MODALFRAME = kDsModalFrame;
constexpr std::uint32_t WS_POPUP = kWsPopup;
constexpr std::uint32_t WS_VISIBLE = kWsVisible;
constexpr std::uint32_t WS_CAPTION = kWsCaption;
constexpr std::uint32_t WS_SYSMENU = kWsSysMenu;
constexpr std::uint32_t WS_BORDER = kWsBorder;
constexpr std::uint32_t WS_TABSTOP = kWsTabStop;
constexpr std::uint32_t WS_EX_APPWINDOW = kWsExAppWindow;
constexpr std::uint32_t SS_LEFT = 0;
constexpr std::uint32_t SS_CENTER = kSsCenter;
constexpr std::uint32_t SS_NOPREFIX = kSsNoPrefix;
constexpr std::uint32_t SS_SUNKEN = kSsSunken;
constexpr std::uint32_t BS_DEFPUSHBUTTON = kBsDefPushButton;
constexpr std::uint32_t BS_MULTILINE = kBsMultiline;

// One builder function for each dialog of the list: Build<name>(). A control
// is a visible child unless hidden; an icon is named "#<id>", as a resource
// ordinal is written. The ids that the code names must be those the list
// gives.
#define QJ_EXTENDED_DIALOG false
#define QJ_EXTENDED_DIALOGEX true
#define QJ_DIALOG(name, id, kind, cx, cy, style, exStyle, caption, points, font)                  \
  DialogTemplate Build##name() {                                                                   \
    DialogTemplate t{id, caption, style, exStyle, QJ_EXTENDED_##kind, font, points, cx, cy, {}};
#define QJ_LABEL(text, style, x, y, cx, cy) \
    t.controls.push_back(ControlTemplate{kStaticLabelId, kStaticClass, text, x, y, cx, cy, kWsVisible | (style)});
#define QJ_ICON_LABEL(icon, x, y, cx, cy) \
    t.controls.push_back(ControlTemplate{kStaticLabelId, kStaticClass, "#" #icon, x, y, cx, cy, kWsVisible | kSsIcon});
#define QJ_ANY_CONTROL(name, id, text, className, style, x, y, cx, cy)                   \
    static_assert(name == (id), #name " is not the id that res/dialogs.inc gives it"); \
    t.controls.push_back(ControlTemplate{name, className, text, x, y, cx, cy, style});
#define QJ_CONTROL(name, id, text, className, style, x, y, cx, cy) \
    QJ_ANY_CONTROL(name, id, text, className, kWsVisible | (style), x, y, cx, cy)
#define QJ_HIDDEN_CONTROL(name, id, text, className, style, x, y, cx, cy) \
    QJ_ANY_CONTROL(name, id, text, className, (style), x, y, cx, cy)
#define QJ_END_DIALOG \
    return t;         \
  }
#include "res/dialogs.inc"
#undef QJ_DIALOG
#undef QJ_LABEL
#undef QJ_ICON_LABEL
#undef QJ_CONTROL
#undef QJ_HIDDEN_CONTROL
#undef QJ_ANY_CONTROL
#undef QJ_END_DIALOG
#undef QJ_EXTENDED_DIALOG
#undef QJ_EXTENDED_DIALOGEX

}  // namespace

const DialogTemplate& AboutDialogTemplate() {
  static const DialogTemplate t = BuildAbout();
  return t;
}

const DialogTemplate& MainDialogTemplate() {
  static const DialogTemplate t = BuildMain();
  return t;
}

const DialogTemplate& ProgressDialogTemplate() {
  static const DialogTemplate t = BuildProgress();
  return t;
}

const DialogTemplate* FindDialogTemplate(std::uint16_t id) {
  for (const DialogTemplate* t : {&AboutDialogTemplate(), &MainDialogTemplate(), &ProgressDialogTemplate()}) {
    // The pointer refers to one of the accessors' statics, so it stays valid after the call and
    // must not be freed.
    if (t->id == id) return t;
  }
  return nullptr;
}

}  // namespace qj
