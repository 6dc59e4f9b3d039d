/*
 * Checks that text is cut to a number of terminal columns without splitting a multi-byte
 * character, in several encodings. Each table row pairs a text, a limit and a codeset name with
 * the expected result, and one parameterized test compares it with what FitToColumns returns.
 * ASCII characters take one column here, complete non-ASCII ones two.
 */
#include "ui/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace qj {
namespace {

struct FitCase {
  const char* name;
  std::string text;
  std::size_t columns;
  const char* codeset;
  // A prefix of text, not padded: in Utf8Wide two characters fill 4 of the 5 columns, and the
  // third would need 6.
  std::string fitted;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class FitToColumnsTest : public testing::TestWithParam<FitCase> {};

TEST_P(FitToColumnsTest, CutsBetweenCharactersWithinTheColumns) {
  EXPECT_EQ(FitToColumns(GetParam().text, GetParam().columns, GetParam().codeset), GetParam().fitted);
}

// In the last row C3 A9 is read as one character: 1 + 2 columns fill the 3, so the z is cut.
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
