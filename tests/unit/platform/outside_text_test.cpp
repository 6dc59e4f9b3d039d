/*
 * Table-driven tests of two ways to make bytes from outside fit for display. EscapeForTerminal
 * spells out control bytes, high bytes and backslashes, so its result may grow, while
 * ReplaceControls swaps byte for byte and keeps the length. Each row passes through a
 * parameterized test that compares the whole result.
 */
#include "platform/outside_text.h"

#include <gtest/gtest.h>

#include <string>

namespace qj {
namespace {

struct EscapeCase {
  const char* name;
  // A std::string rather than a C string, so that the ZeroByte row, built with an explicit length
  // of 3, keeps the byte after its NUL.
  std::string bytes;
  std::string shown;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class EscapeForTerminalTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeForTerminalTest, LeavesOnlyPrintableAscii) {
  const std::string shown = EscapeForTerminal(GetParam().bytes);
  EXPECT_EQ(shown, GetParam().shown);
  // A second check that does not rest on the table. A high byte fails it on either kind of char:
  // 0x9B is negative where char is signed and above 0x7E where it is not.
  for (const char c : shown) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << static_cast<int>(c);
}

// The literal for byte 0x9B is split before 2J because a hex escape takes in every hex digit that
// follows.
INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeForTerminalTest,
    testing::Values(EscapeCase{"Plain", "QJ417-0001", "QJ417-0001"},
                    EscapeCase{"Empty", "", ""},
                    EscapeCase{"ClearScreen", "\x1b[2J", "\\x1B[2J"},
                    EscapeCase{"RetitleTheTerminal", "\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},
                    EscapeCase{"LineBreaksAndTab", "a\r\n\tb", "a\\x0D\\x0A\\x09b"},
                    EscapeCase{"Delete", "\x7f", "\\x7F"},
                    EscapeCase{"EightBitControlSequenceIntroducer", "\x9b" "2J", "\\x9B2J"},
                    EscapeCase{"ZeroByte", std::string("a\0b", 3), "a\\x00b"},
                    EscapeCase{"BytesAboveAscii", "\xc3\xa9", "\\xC3\\xA9"},
                    // A backslash is doubled, so that "\x1B" on the screen can
                    // only have been an escape byte.
                    EscapeCase{"Backslash", "a\\x1B", "a\\\\x1B"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

struct ReplaceCase {
  const char* name;
  std::string text;
  char replacement;
  bool asciiOnly;
  std::string replaced;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class ReplaceControlsTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceControlsTest, KeepsTheLengthAndReplacesWhatCannotStandOnOneLine) {
  EXPECT_EQ(ReplaceControls(GetParam().text, GetParam().replacement, GetParam().asciiOnly), GetParam().replaced);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReplaceControlsTest,
    testing::Values(ReplaceCase{"Plain", "Upgrade 42%", ' ', false, "Upgrade 42%"},
                    ReplaceCase{"Empty", "", '?', false, ""},
                    ReplaceCase{"LineBreaksBecomeBlanks", "a\r\nb\tc", ' ', false, "a  b c"},
                    ReplaceCase{"EscapeAndDelete", "\x1b[2J\x7f", '?', false, "?[2J?"},
                    ReplaceCase{"ZeroByte", std::string("a\0b", 3), '?', false, "a?b"},
                    // Bytes above ASCII stay unless only ASCII may pass.
                    ReplaceCase{"BytesAboveAsciiStay", "\xc3\xa9", '?', false, "\xc3\xa9"},
                    ReplaceCase{"BytesAboveAsciiReplaced", "a\xc3\xa9\x9b", '?', true, "a???"},
                    ReplaceCase{"TildeIsPrintable", "~ \\", '?', true, "~ \\"}),
    [](const testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qj
