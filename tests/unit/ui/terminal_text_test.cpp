/*
 * Checks two text helpers against tables of cases. EscapeForTerminal must turn every byte outside
 * printable ASCII into a visible \xHH and double backslashes; FitToColumns must cut text to a
 * column count without splitting a character of the named codeset. Each table row becomes one
 * test, and its name field serves as the test's suffix, so names must be unique within a table and
 * limited to letters, digits and underscores.
 */
#include "ui/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace qj {
namespace {

struct EscapeCase {
  const char* name;
  // A std::string rather than a char pointer, so that the ZeroByte row can carry its length of 3;
  // a pointer would end at the "a".
  std::string bytes;
  std::string shown;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class EscapeForTerminalTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeForTerminalTest, LeavesOnlyPrintableAscii) {
  const std::string shown = EscapeForTerminal(GetParam().bytes);
  EXPECT_EQ(shown, GetParam().shown);
  // Holds even if a row's expected text is wrong. The cast prints a bad byte as a number instead
  // of sending it raw to the terminal running the tests.
  for (const char c : shown) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << static_cast<int>(c);
}

// "\x9b" "2J" is two literals because a hex escape takes in every hex digit after it, including
// the 2.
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

struct FitCase {
  const char* name;
  std::string text;
  // Columns are not bytes: a non-ASCII character counts two. Utf8Wide has 5 columns, so two
  // characters fill 4 and the third is dropped whole.
  std::size_t columns;
  const char* codeset;
  std::string fitted;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class FitToColumnsTest : public testing::TestWithParam<FitCase> {};

TEST_P(FitToColumnsTest, CutsBetweenCharactersWithinTheColumns) {
  EXPECT_EQ(FitToColumns(GetParam().text, GetParam().columns, GetParam().codeset), GetParam().fitted);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FitToColumnsTest,
    testing::Values(
        FitCase{"ShortAscii", "abc", 10, "UTF-8", "abc"},
        FitCase{"LongAscii", "abcdef", 4, "UTF-8", "abcd"},
        FitCase{"NoColumns", "abc", 0, "UTF-8", ""},
        // Three wide characters of three bytes each.
        FitCase{"Utf8Wide", "\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf", 5, "UTF-8", "\xe3\x83\x87\xe3\x83\xbc"},
        FitCase{"Utf8WideDoesNotFitInOneColumn", "a\xe3\x83\x87", 2, "UTF-8", "a"},
        FitCase{"Utf8CutShortInTheText", "ab\xe3\x83", 10, "UTF-8", "ab\xe3\x83"},
        FitCase{"EucJp", "\xa5\xc7\xa1\xbc", 3, "EUC-JP", "\xa5\xc7"},
        FitCase{"EucJpThreeBytes", "\x8f\xb0\xa1x", 2, "EUC-JP", "\x8f\xb0\xa1"},
        FitCase{"EucJpHalfWidthKana", "\x8e\xb1z", 2, "EUC-JP", "\x8e\xb1"},
        // The second byte of a Shift_JIS character may look like ASCII ('[').
        FitCase{"ShiftJisTrailByteInAsciiRange", "\x83\x66\x81\x5b", 3, "SHIFT_JIS", "\x83\x66"},
        FitCase{"Cp932", "\x83\x66\x81\x5b", 4, "CP932", "\x83\x66\x81\x5b"},
        FitCase{"ShiftJisHalfWidthKanaCountsTwo", "\xb1\xb2", 2, "SHIFT_JIS", "\xb1"},
        FitCase{"UnknownCodesetAsUtf8", "a\xc3\xa9z", 3, "ISO-8859-1", "a\xc3\xa9"}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qj
