// One table of settings files read by both readers: the platform's own
// (GetPrivateProfileStringA / GetPrivateProfileIntA, which on Linux is the
// project's reader) and the project's reader. Where the Windows reader
// differs, the case says so, and the README's settings section tells the
// operator.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/private_profile.h"
#include "tests/support/case_names.h"
#include "tests/support/temp_dir.h"

namespace qj {
namespace {

// One settings file with one key to look up, and what both the integer and the text reader must
// return for it. The last two fields have defaults, so a case where the readers agree leaves them
// out.
struct ReaderCase {
  const char* name;
  const char* file;
  const char* section;
  const char* key;
  // 7 is also what a missing key or an empty value gives; the text field tells those apart, "def"
  // for missing and "" for empty.
  int integer;       // the integer reader's result, default 7
  const char* text;  // the text reader's result, default "def"
  // Where the Windows reader differs: its results.
  std::optional<int> windowsInteger = std::nullopt;
  // Null means no difference. An empty string could not serve as that mark, since it is a possible
  // result; for the same reason the integer above is an optional, as 0 and -1 both occur.
  const char* windowsText = nullptr;

  friend void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }
};

#ifdef _WIN32
// A constant instead of conditional code in the test, so the comparison compiles on both platforms
// and the Windows columns are simply ignored elsewhere.
constexpr bool kWindowsReader = true;
#else
constexpr bool kWindowsReader = false;
#endif

class ProfileReadersTest : public testing::TestWithParam<ReaderCase> {
 protected:
  // GoogleTest builds a new fixture for each test, so both tests of a case write their own copy of
  // the file in their own directory.
  void SetUp() override { test::WriteFile(ini_, GetParam().file); }
  test::TempDir dir_;
  // Uses dir_ in its initializer and therefore has to stay below it.
  std::string ini_ = dir_ / "DLQJ417.ini";
};

TEST_P(ProfileReadersTest, TheProjectsReaderFollowsTheRules) {
  const ReaderCase& c = GetParam();
  // The 7 here and the "def" below are the defaults the table was written for; changing them means
  // changing every case that expects a default.
  EXPECT_EQ(ReadProfileInt(c.section, c.key, 7, ini_), c.integer);
  // No text in the table comes near 256 characters, so cutting to the buffer plays no part in
  // these results.
  EXPECT_EQ(ReadProfileString(c.section, c.key, "def", 256, ini_), c.text);
}

// Integer and text can differ independently. HexadecimalUpperCaseX overrides just the integer: on
// Windows 0 is expected instead of 31, while the text stays "0X1f" for both. Away from Windows
// both flags are false, so the platform's calls must match the project's columns exactly.
TEST_P(ProfileReadersTest, ThePlatformsReaderAgreesOrDiffersAsDocumented) {
  const ReaderCase& c = GetParam();
  const bool intDiffers = kWindowsReader && c.windowsInteger.has_value();
  const bool textDiffers = kWindowsReader && c.windowsText != nullptr;
  // The optional is dereferenced only when intDiffers is true, which already implies that it holds
  // a value.
  EXPECT_EQ(GetPrivateProfileInt(c.section, c.key, 7, ini_), intDiffers ? *c.windowsInteger : c.integer);
  EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "def", 256, ini_), textDiffers ? c.windowsText : c.text);
}

// Windows results beyond the int range can be worked out by hand: 99999999999 - 23 * 4294967296 =
// 1215752191, and the negative case is its mirror image. 2147483648 has just the top bit set,
// hence the int minimum, and 0xFFFFFFFF has all 32 set, hence -1. KeyWithoutEquals passes
// std::nullopt merely to reach the text field: both readers give 7, one for an empty value and the
// other for a missing key. QuotedNumber gives 5 because the quotes are gone before the conversion.
INSTANTIATE_TEST_SUITE_P(
    Files, ProfileReadersTest,
    testing::Values(
        ReaderCase{"Decimal", "[Main]\nLoaderTimer=12\n", "Main", "LoaderTimer", 12, "12"},
        ReaderCase{"Hexadecimal", "[Main]\nLoaderTimer=0x1F\n", "Main", "LoaderTimer", 31, "0x1F"},
        // The Windows reader knows the lower-case "0x" only.
        ReaderCase{"HexadecimalUpperCaseX", "[Main]\nLoaderTimer=0X1f\n", "Main", "LoaderTimer", 31, "0X1f", 0},
        ReaderCase{"LeadingNumberOfText", "[Main]\nLoaderTimer=12abc\n", "Main", "LoaderTimer", 12, "12abc"},
        ReaderCase{"TextWithoutNumber", "[Main]\nLoaderTimer=abc\n", "Main", "LoaderTimer", 0, "abc"},
        ReaderCase{"Negative", "[Main]\nLoaderTimer=-5\n", "Main", "LoaderTimer", -5, "-5"},
        ReaderCase{"PlusSign", "[Main]\nLoaderTimer=+5\n", "Main", "LoaderTimer", 5, "+5"},
        ReaderCase{"DecimalPoint", "[Main]\nLoaderTimer=3.9\n", "Main", "LoaderTimer", 3, "3.9"},
        ReaderCase{"EmptyValue", "[Main]\nLoaderTimer=\n", "Main", "LoaderTimer", 7, ""},
        ReaderCase{"DoubleQuotes", "[Main]\nLogFilePath=\" a b \"\n", "Main", "LogFilePath", 0, " a b "},
        ReaderCase{"SingleQuotes", "[Main]\nLogFilePath='x.log'\n", "Main", "LogFilePath", 0, "x.log"},
        ReaderCase{"QuotedNumber", "[Main]\nLoaderTimer=\"5\"\n", "Main", "LoaderTimer", 5, "5"},
        ReaderCase{"UnmatchedQuotes", "[Main]\nLogFilePath=\"x'\n", "Main", "LogFilePath", 0, "\"x'"},
        ReaderCase{"BlanksTrimmed", "  [ Main ]  \n\t LoaderTimer \t=  5  \n", "Main", "LoaderTimer", 5, "5"},
        ReaderCase{"CommentLine", "[Main]\n;LoaderTimer=1\nLoaderTimer=3\n", "Main", "LoaderTimer", 3, "3"},
        ReaderCase{"IndentedCommentLine", "[Main]\n  ; LoaderTimer=1\nLoaderTimer=3\n", "Main", "LoaderTimer", 3, "3"},
        ReaderCase{"CommentAfterValueIsPartOfIt", "[Main]\nLoaderTimer=5 ; five\n", "Main", "LoaderTimer", 5, "5 ; five"},
        ReaderCase{"CrLfLines", "[Main]\r\nLoaderTimer=5\r\nLogFilePath=a.log\r\n", "Main", "LoaderTimer", 5, "5"},
        ReaderCase{"CrLfTextValue", "[Main]\r\nLogFilePath=a.log\r\n", "Main", "LogFilePath", 0, "a.log"},
        ReaderCase{"SectionCase", "[mAIN]\nLoaderTimer=5\n", "Main", "LoaderTimer", 5, "5"},
        ReaderCase{"KeyCase", "[Main]\nloadertimer=5\n", "Main", "LoaderTimer", 5, "5"},
        ReaderCase{"MissingKey", "[Main]\nResetTimer=5\n", "Main", "LoaderTimer", 7, "def"},
        ReaderCase{"MissingSection", "[Other]\nLoaderTimer=5\n", "Main", "LoaderTimer", 7, "def"},
        ReaderCase{"KeyBeforeAnySection", "LoaderTimer=5\n[Main]\n", "Main", "LoaderTimer", 7, "def"},
        ReaderCase{"EmptyFile", "", "Main", "LoaderTimer", 7, "def"},
        ReaderCase{"FirstKeyWins", "[Main]\nLoaderTimer=1\nLoaderTimer=2\n", "Main", "LoaderTimer", 1, "1"},
        ReaderCase{"KeyInSecondSectionOfTheName", "[Main]\nA=1\n[Main]\nLoaderTimer=2\n", "Main", "LoaderTimer",
                   7, "def"},
        // For the Windows reader a line without "=" holds no key.
        ReaderCase{"KeyWithoutEquals", "[Main]\nLoaderTimer\n", "Main", "LoaderTimer", 7, "", std::nullopt, "def"},
        ReaderCase{"IntMaximum", "[Main]\nLoaderTimer=2147483647\n", "Main", "LoaderTimer", 2147483647,
                   "2147483647"},
        // Beyond the int range the project's reader holds the value at its
        // limit; the Windows reader keeps the low 32 bits of the number.
        ReaderCase{"BeyondIntMaximum", "[Main]\nLoaderTimer=2147483648\n", "Main", "LoaderTimer", 2147483647,
                   "2147483648", -2147483647 - 1},
        ReaderCase{"TwoToThe32", "[Main]\nLoaderTimer=4294967296\n", "Main", "LoaderTimer", 2147483647,
                   "4294967296", 0},
        ReaderCase{"TwoToThe32PlusTen", "[Main]\nLoaderTimer=4294967306\n", "Main", "LoaderTimer", 2147483647,
                   "4294967306", 10},
        ReaderCase{"ElevenDigits", "[Main]\nLoaderTimer=99999999999\n", "Main", "LoaderTimer", 2147483647,
                   "99999999999", 1215752191},
        ReaderCase{"BelowIntMinimum", "[Main]\nLoaderTimer=-99999999999\n", "Main", "LoaderTimer",
                   -2147483647 - 1, "-99999999999", -1215752191},
        ReaderCase{"HexadecimalBeyondInt", "[Main]\nLoaderTimer=0xFFFFFFFF\n", "Main", "LoaderTimer", 2147483647,
                   "0xFFFFFFFF", -1}),
    test::NameMember());

}  // namespace
}  // namespace qj
