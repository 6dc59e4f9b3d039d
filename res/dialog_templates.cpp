/*
 * Describes the program's dialogs as data built in code, with positions, styles and starting
 * texts. Each builder fills a DialogTemplate, and an accessor keeps the result in a function-local
 * static, so it is built on the first call and the same object is handed out afterwards. The
 * lookup by id goes through the accessors, so even a search for one id builds all of them.
 */
#include "res/dialog_templates.h"

namespace qj {
namespace {

constexpr const char* kFont = "MS Sans Serif";
constexpr int kFontSize = 8;
// Holds only the visible bit; a control that needs a tab stop, a border or an alignment adds it at
// its own place.
constexpr std::uint32_t kChild = kWsVisible;

// These labels share one id, so code cannot address a single one; a text that must change at run
// time needs an id of its own, as ValueField takes.
ControlTemplate Label(const char* text, int x, int y, int cx, std::uint32_t style = 0) {
  return ControlTemplate{kStaticLabelId, kStaticClass, text, x, y, cx, 8, kChild | style};
}

ControlTemplate ValueField(int id, const char* text, int x, int y) {
  return ControlTemplate{id, kStaticClass, text, x, y, 50, 9, kChild | kSsSunken};
}

// One row of the main form: the image label, its colon and two value fields.
void AddRow(std::vector<ControlTemplate>& controls, const char* image, int labelY, int fieldY,
            int versionId, const char* versionText, int checksumId, const char* checksumText) {
  // Label and field heights are passed separately because the After rows set their fields one unit
  // above the label, for example 161 and 160; the other rows pass the same height twice.
  controls.push_back(Label(image, 25, labelY, 60));
  controls.push_back(Label(":", 95, labelY, 8));
  controls.push_back(ValueField(versionId, versionText, 104, fieldY));
  controls.push_back(ValueField(checksumId, checksumText, 175, fieldY));
}

DialogTemplate BuildMainDialog() {
  DialogTemplate t;
  t.id = kMainDialogId;
  t.caption = "ORVAN QJ417 Update Tool";
  t.style = kWsPopup | kWsVisible | kWsCaption | kWsSysMenu | kDsModalFrame;
  // This extended style gives the window its own taskbar button while it is visible.
  t.exStyle = kWsExAppWindow;
  t.extended = true;
  t.fontName = kFont;
  t.pointSize = kFontSize;
  t.cx = 258;
  t.cy = 241;
  auto& c = t.controls;
  c.push_back(Label("Download Ver.1.01", 14, 11, 129));
  c.push_back(Label("Version", 104, 17, 50, kSsCenter));
  c.push_back(Label("Check sum", 175, 17, 50, kSsCenter));
  AddRow(c, "DATA1(M)", 29, 29, kIdcData1ExpectedVersion, "12345", kIdcData1ExpectedChecksum, "$1234");
  AddRow(c, "DATA2(T)", 43, 43, kIdcData2ExpectedVersion, "67890", kIdcData2ExpectedChecksum, "$1234");
  AddRow(c, "DATA3(F)", 57, 57, kIdcData3ExpectedVersion, "ABCDEF", kIdcData3ExpectedChecksum, "$1234");
  c.push_back(Label("Data in Printer", 14, 78, 60));
  c.push_back(Label("Before", 21, 90, 40));
  // The Before and After fields start empty and can be filled only through their ids, so each row
  // must get the ids of its own image and block.
  AddRow(c, "DATA1(M)", 104, 104, kIdcData1BeforeVersion, "", kIdcData1BeforeChecksum, "");
  AddRow(c, "DATA2(T)", 118, 118, kIdcData2BeforeVersion, "", kIdcData2BeforeChecksum, "");
  AddRow(c, "DATA3(F)", 132, 132, kIdcData3BeforeVersion, "", kIdcData3BeforeChecksum, "");
  c.push_back(Label("After", 21, 147, 40));
  AddRow(c, "DATA1(M)", 161, 160, kIdcData1AfterVersion, "", kIdcData1AfterChecksum, "");
  AddRow(c, "DATA2(T)", 175, 174, kIdcData2AfterVersion, "", kIdcData2AfterChecksum, "");
  AddRow(c, "DATA3(F)", 188, 187, kIdcData3AfterVersion, "", kIdcData3AfterChecksum, "");
  c.push_back(ControlTemplate{kIdcDownload, kButtonClass, "Download", 102, 206, 52, 23,
                              kChild | kWsTabStop | kBsDefPushButton | kBsMultiline});
  return t;
}

DialogTemplate BuildAboutDialog() {
  DialogTemplate t;
  t.id = kAboutDialogId;
  t.caption = "About";
  // Unlike the main dialog's style, this one leaves out kWsVisible.
  t.style = kWsPopup | kWsCaption | kWsSysMenu | kDsModalFrame;
  t.fontName = kFont;
  t.pointSize = kFontSize;
  t.cx = 251;
  t.cy = 71;
  // The text names the icon resource by number: "#128" is kMainIconId spelled out, so the two must
  // change together.
  t.controls.push_back(ControlTemplate{kStaticLabelId, kStaticClass, "#128", 11, 17, 20, 20, kChild | kSsIcon});
  // A height of 16 holds the two lines of text at 8 units each, and kSsNoPrefix keeps an ampersand
  // from being read as a shortcut mark.
  t.controls.push_back(ControlTemplate{kStaticLabelId, kStaticClass, "ORVAN QJ417 Update Tool\nVersion 2.00", 40,
                                       26, 151, 16, kChild | kSsCenter | kSsNoPrefix});
  t.controls.push_back(
      ControlTemplate{kIdOk, kButtonClass, "OK", 194, 27, 50, 14, kChild | kWsTabStop | kBsDefPushButton});
  return t;
}

DialogTemplate BuildProgressDialog() {
  DialogTemplate t;
  t.id = kProgressDialogId;
  t.caption = "";
  t.style = kWsPopup | kWsCaption | kWsSysMenu | kDsModalFrame;  // never visible
  t.fontName = kFont;
  t.pointSize = kFontSize;
  t.cx = 176;
  t.cy = 80;
  t.controls.push_back(ControlTemplate{kIdcProgressStatus, kStaticClass, "", 6, 7, 164, 16, kChild | kSsCenter});
  t.controls.push_back(ControlTemplate{kIdcProgressPercent, kStaticClass, " 0 %", 79, 31, 18, 8, kChild | kSsCenter});
  t.controls.push_back(ControlTemplate{kIdcProgressBar, kProgressClass, "Progress1", 11, 42, 154, 10, kChild | kWsBorder});
  // kChild is left out here, so this button, unlike the other controls of the dialog, does not
  // carry kWsVisible.
  t.controls.push_back(ControlTemplate{kIdCancel, kButtonClass, "Cancel", 63, 59, 50, 14, kWsTabStop | kBsDefPushButton});
  return t;
}

}  // namespace

const DialogTemplate& AboutDialogTemplate() {
  static const DialogTemplate t = BuildAboutDialog();
  return t;
}

const DialogTemplate& MainDialogTemplate() {
  static const DialogTemplate t = BuildMainDialog();
  return t;
}

const DialogTemplate& ProgressDialogTemplate() {
  static const DialogTemplate t = BuildProgressDialog();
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
