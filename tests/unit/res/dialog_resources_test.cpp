// The dialog templates of the Windows build's resources (res/resources.rc)
// are those of res/dialog_templates.cpp, which the headless window layer
// uses. Both are made from res/dialogs.inc, each by its own expansion of the
// list's entries (resource statements with their implied styles, and data),
// so every field of every control is compared. Windows only; the file reads
// the resources through windows.h.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "res/dialog_templates.h"
#include "tests/support/case_names.h"

namespace qj {
namespace {

// A dialog template read from the program's resources, in the terms of
// DialogTemplate. Class and text ordinals are written as the data writes
// them: the predefined classes by name, a resource id as "#id".
using ResourceDialog = DialogTemplate;

class TemplateReader {
 public:
  TemplateReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint16_t Word() {
    std::uint16_t value = 0;
    if (at_ + 2 <= size_) std::memcpy(&value, data_ + at_, 2);
    at_ += 2;
    return value;
  }
  std::uint32_t Dword() {
    const std::uint32_t low = Word();
    return low | (static_cast<std::uint32_t>(Word()) << 16);
  }
  std::string Text() {
    std::string text;
    for (std::uint16_t c = Word(); c != 0 && at_ <= size_; c = Word()) text += c < 0x80 ? static_cast<char>(c) : '?';
    return text;
  }
  // A name or an ordinal (0xFFFF then the number).
  std::string NameOrOrdinal() {
    std::uint16_t first = 0;
    if (at_ + 2 <= size_) std::memcpy(&first, data_ + at_, 2);
    if (first == 0xFFFF) {
      Word();
      return "#" + std::to_string(Word());
    }
    return Text();
  }
  void AlignTo4() { at_ = (at_ + 3) & ~std::size_t{3}; }
  bool Fits() const { return at_ <= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Class names do not depend on case; the predefined classes may stand as
// ordinals.
std::string ClassName(const std::string& nameOrOrdinal) {
  std::string lower;
  for (char c : nameOrOrdinal) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "#128" || lower == "button") return kButtonClass;
  if (lower == "#130" || lower == "static") return kStaticClass;
  return lower;
}

ResourceDialog ReadDialogResource(std::uint16_t id) {
  ResourceDialog dialog;
  dialog.id = id;
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
  if (found == nullptr) return dialog;
  const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(module, found)));
  TemplateReader in(bytes, SizeofResource(module, found));

  std::uint16_t count = 0;
  const std::uint32_t first = in.Dword();
  dialog.extended = first == 0xFFFF0001u;  // DLGTEMPLATEEX: version 1, signature 0xFFFF
  if (dialog.extended) {
    in.Dword();  // help id
    dialog.exStyle = in.Dword();
    dialog.style = in.Dword();
  } else {
    dialog.style = first;
    dialog.exStyle = in.Dword();
  }
  count = in.Word();
  in.Word();  // x
  in.Word();  // y
  dialog.cx = static_cast<std::int16_t>(in.Word());
  dialog.cy = static_cast<std::int16_t>(in.Word());
  in.NameOrOrdinal();  // menu
  in.NameOrOrdinal();  // class
  dialog.caption = in.Text();
  if (dialog.style & DS_SETFONT) {
    dialog.pointSize = in.Word();
    if (dialog.extended) {
      in.Word();  // weight
      in.Word();  // italic, character set
    }
    dialog.fontName = in.Text();
  }
  for (std::uint16_t i = 0; i < count && in.Fits(); ++i) {
    in.AlignTo4();
    ControlTemplate control;
    if (dialog.extended) {
      in.Dword();  // help id
      in.Dword();  // extended style
      control.style = in.Dword();
    } else {
      control.style = in.Dword();
      in.Dword();  // extended style
    }
    control.x = static_cast<std::int16_t>(in.Word());
    control.y = static_cast<std::int16_t>(in.Word());
    control.cx = static_cast<std::int16_t>(in.Word());
    control.cy = static_cast<std::int16_t>(in.Word());
    control.id = dialog.extended ? static_cast<std::int32_t>(in.Dword()) : static_cast<std::int16_t>(in.Word());
    control.className = ClassName(in.NameOrOrdinal());
    control.text = in.NameOrOrdinal();
    const std::uint16_t extra = in.Word();
    for (std::uint16_t skip = 0; skip < (extra + 1) / 2; ++skip) in.Word();
    // The templates' controls are children; the data leaves that implied.
    control.style &= ~static_cast<std::uint32_t>(WS_CHILD);
    dialog.controls.push_back(control);
  }
  return dialog;
}

struct DialogCase {
  const char* name;
  const DialogTemplate& (*data)();

  friend void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }
};

class DialogResourceTest : public testing::TestWithParam<DialogCase> {};

TEST_P(DialogResourceTest, MatchesTheTemplateDataControlByControl) {
  const DialogTemplate& data = GetParam().data();
  const ResourceDialog resource = ReadDialogResource(data.id);

  EXPECT_EQ(resource.caption, data.caption);
  EXPECT_EQ(resource.style & ~static_cast<std::uint32_t>(DS_SETFONT), data.style);
  EXPECT_EQ(resource.exStyle, data.exStyle);
  EXPECT_EQ(resource.extended, data.extended);
  EXPECT_EQ(resource.fontName, data.fontName);
  EXPECT_EQ(resource.pointSize, data.pointSize);
  EXPECT_EQ(resource.cx, data.cx);
  EXPECT_EQ(resource.cy, data.cy);
  ASSERT_EQ(resource.controls.size(), data.controls.size());
  for (std::size_t i = 0; i < data.controls.size(); ++i) {
    const ControlTemplate& want = data.controls[i];
    const ControlTemplate& got = resource.controls[i];
    SCOPED_TRACE("control " + std::to_string(i) + " (id " + std::to_string(want.id) + ", \"" + want.text + "\")");
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.className, want.className);
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.cx, want.cx);
    EXPECT_EQ(got.cy, want.cy);
    EXPECT_EQ(got.style, want.style);
  }
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogResourceTest,
                         testing::Values(DialogCase{"About", &AboutDialogTemplate},
                                         DialogCase{"Main", &MainDialogTemplate},
                                         DialogCase{"Progress", &ProgressDialogTemplate}),
                         test::NameMember());

}  // namespace
}  // namespace qj
