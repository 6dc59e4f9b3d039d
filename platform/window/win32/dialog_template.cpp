/*
 * Lays out a dialog template as a run of 16-bit words: the header, the caption, the font if one is
 * named, then an item for each control. BuildDialogTemplate pushes the fields through
 * TemplateWriter in the order in which the system reads them, so no write can be moved or left
 * out. Take pads the run to an even length and copies it into the 32-bit units that are returned.
 */
#include "platform/window/win32/dialog_template.h"

#include <cstring>
#include <string>

#include "platform/windows/wide_text.h"

namespace qj {
namespace {

// Tells the system that a point size and a font name follow the caption; without this bit neither
// may be written.
constexpr std::uint32_t kDsSetFont = 0x00000040;
// The system's atoms of the predefined control classes.
constexpr std::uint16_t kButtonAtom = 0x0080;
constexpr std::uint16_t kStaticAtom = 0x0082;

// Little-endian 16-bit words, the units of the template's layout.
class TemplateWriter {
 public:
  void Word(std::uint16_t w) { words_.push_back(w); }
  void DoubleWord(std::uint32_t d) {
    Word(static_cast<std::uint16_t>(d & 0xFFFF));
    Word(static_cast<std::uint16_t>(d >> 16));
  }
  void Text(const std::string& text) {
    const std::wstring wide = WideFromUtf8(text).value_or(std::wstring(text.begin(), text.end()));
    for (wchar_t c : wide) Word(static_cast<std::uint16_t>(c));
    Word(0);
  }
  void AlignToDoubleWord() {
    // A run of 7 words gets one zero word and ends at 16 bytes; a run of 8 stays as it is.
    if (words_.size() % 2 != 0) Word(0);
  }
  std::vector<std::uint32_t> Take() {
    AlignToDoubleWord();
    std::vector<std::uint32_t> out(words_.size() / 2);
    std::memcpy(out.data(), words_.data(), words_.size() * sizeof(std::uint16_t));
    return out;
  }

 private:
  std::vector<std::uint16_t> words_;
};

void WriteClass(TemplateWriter& out, const std::string& className) {
  if (className == kButtonClass) {
    // 0xFFFF marks that an atom follows in place of a class name in text.
    out.Word(0xFFFF);
    out.Word(kButtonAtom);
  } else if (className == kStaticClass) {
    out.Word(0xFFFF);
    out.Word(kStaticAtom);
  } else {
    out.Text(className);
  }
}

}  // namespace

std::vector<std::uint32_t> BuildDialogTemplate(const DialogTemplate& t) {
  TemplateWriter out;
  const bool font = !t.fontName.empty();
  out.DoubleWord(t.style | (font ? kDsSetFont : 0));
  out.DoubleWord(t.exStyle);
  out.Word(static_cast<std::uint16_t>(t.controls.size()));
  for (int v : {0, 0, t.cx, t.cy}) out.Word(static_cast<std::uint16_t>(v));
  out.Word(0);  // no menu
  out.Word(0);  // the dialog class
  out.Text(t.caption);
  if (font) {
    out.Word(static_cast<std::uint16_t>(t.pointSize));
    out.Text(t.fontName);
  }
  for (const ControlTemplate& c : t.controls) {
    out.AlignToDoubleWord();
    out.DoubleWord(c.style | kWsChild);
    out.DoubleWord(0);
    for (int v : {c.x, c.y, c.cx, c.cy}) out.Word(static_cast<std::uint16_t>(v));
    out.Word(static_cast<std::uint16_t>(c.id));
    WriteClass(out, c.className);
    out.Text(c.text);
    out.Word(0);  // no creation data
  }
  return out.Take();
}

}  // namespace qj
