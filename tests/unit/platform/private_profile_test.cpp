/*
 * Tests an INI reader from the inside out. FindProfileValue is given text in memory, then
 * ParseProfileInt and HasLeadingNumber are given single values, and last the GetPrivateProfile
 * functions read files from a temporary directory. The file tests cover what the tables cannot:
 * cutting to a buffer size, and falling back to the default when the path is missing or cannot be
 * read as a file. Some of those obstacles are built differently on Windows and elsewhere, so these
 * cases are chosen at compile time.
 */
#include "platform/private_profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/case_names.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include "tests/support/windows/test_objects.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qj {
namespace {

struct LookupCase {
  const char* name;
  // A C string, so no row can hold a NUL byte; NulBytesDoNotEndTheFile covers that through a real
  // file.
  const char* content;
  const char* section;
  const char* key;
  // std::nullopt means the key was not found, which differs from an empty string, the result for a
  // key that is there without a value.
  std::optional<std::string> expected;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class FindProfileValueTest : public testing::TestWithParam<LookupCase> {};

TEST_P(FindProfileValueTest, FollowsTheReaderRules) {
  const LookupCase& c = GetParam();
  EXPECT_EQ(FindProfileValue(c.content, c.section, c.key), c.expected);
}

// The search ends with the first section of the wanted name: with A=1 under one [Main] and
// LoaderTimer=2 under a second, LoaderTimer is not found. A line splits at its first equals sign,
// so LogFilePath=a=b gives a=b. Blanks around a value go first and then one matching pair of
// quotes, which is why blanks inside the quotes survive. A header without its closing bracket
// opens no section, so the key below it belongs to none.
INSTANTIATE_TEST_SUITE_P(
    Rules, FindProfileValueTest,
    testing::Values(
        LookupCase{"Plain", "[Main]\nLoaderTimer=5\n", "Main", "LoaderTimer", "5"},
        LookupCase{"CrLfLines", "[Main]\r\nLoaderTimer=5\r\n", "Main", "LoaderTimer", "5"},
        LookupCase{"SectionCaseInsensitive", "[mAIN]\nLoaderTimer=5\n", "Main", "LoaderTimer", "5"},
        LookupCase{"KeyCaseInsensitive", "[Main]\nloadertimer=5\n", "Main", "LoaderTimer", "5"},
        LookupCase{"BlanksAroundEverythingTrimmed", "  [  Main\t]  \n\t LoaderTimer \t=  5  \n",
                   "Main", "LoaderTimer", "5"},
        LookupCase{"CommentLinesSkipped", "[Main]\n;LoaderTimer=1\n  ; LoaderTimer=2\nLoaderTimer=3\n",
                   "Main", "LoaderTimer", "3"},
        LookupCase{"FirstKeyWins", "[Main]\nLoaderTimer=1\nLoaderTimer=2\n", "Main", "LoaderTimer", "1"},
        LookupCase{"OnlyFirstSectionOfTheNameSearched", "[Main]\nA=1\n[Main]\nLoaderTimer=2\n", "Main",
                   "LoaderTimer", std::nullopt},
        LookupCase{"FirstSectionWinsOverLaterDuplicate", "[Main]\nB=1\n[main]\nB=2\n", "Main", "B", "1"},
        LookupCase{"KeyOutsideTheSection", "LoaderTimer=1\n[Other]\nLoaderTimer=2\n[Main]\n", "Main",
                   "LoaderTimer", std::nullopt},
        LookupCase{"OtherSectionIgnored", "[Other]\nLoaderTimer=2\n", "Main", "LoaderTimer",
                   std::nullopt},
        LookupCase{"KeyAfterLeavingSection", "[Main]\n[Other]\nLoaderTimer=2\n", "Main", "LoaderTimer",
                   std::nullopt},
        LookupCase{"DoubleQuotesRemoved", "[Main]\nLogFilePath=\" /a b.log \"\n", "Main",
                   "LogFilePath", " /a b.log "},
        LookupCase{"SingleQuotesRemoved", "[Main]\nLogFilePath='x'\n", "Main", "LogFilePath", "x"},
        LookupCase{"UnmatchedQuotesKept", "[Main]\nLogFilePath=\"x'\n", "Main", "LogFilePath", "\"x'"},
        LookupCase{"LoneQuoteKept", "[Main]\nLogFilePath=\"\n", "Main", "LogFilePath", "\""},
        LookupCase{"EmptyValue", "[Main]\nLogFilePath=\n", "Main", "LogFilePath", ""},
        LookupCase{"KeyWithoutEquals", "[Main]\nLogFilePath\n", "Main", "LogFilePath", ""},
        LookupCase{"EqualsInsideValueKept", "[Main]\nLogFilePath=a=b\n", "Main", "LogFilePath", "a=b"},
        LookupCase{"NoTrailingNewline", "[Main]\nResetTimer=7", "Main", "ResetTimer", "7"},
        LookupCase{"EmptyContent", "", "Main", "ResetTimer", std::nullopt},
        LookupCase{"SectionWithoutCloseIsNotASection", "[Main\nResetTimer=7\n", "Main", "ResetTimer",
                   std::nullopt}),
    qj::test::NameMember());

struct IntCase {
  const char* value;
  // Returned only for an empty or blank value. Text that is there but is no number gives 0
  // instead: abc with default 7 yields 0.
  int def;
  int expected;
};

void PrintTo(const IntCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.value)) << " default " << c.def;
}

class ParseProfileIntTest : public testing::TestWithParam<IntCase> {};

TEST_P(ParseProfileIntTest, ConvertsTheLeadingNumber) {
  EXPECT_EQ(ParseProfileInt(GetParam().value, GetParam().def), GetParam().expected)
      << "value \"" << GetParam().value << "\"";
}

// Conversion stops at the first character that does not fit, so 12abc gives 12 and 3.9 gives 3.
// After 0x the digits are hexadecimal, 0x1F being 16 + 15 = 31, and 0x with no hex digit behind it
// gives 0. 4294967306 is 2^32 + 10 and would become 10 if it wrapped to 32 bits. The lower limit
// is written as -2147483647 - 1 because 2147483648 by itself does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Values, ParseProfileIntTest,
    testing::Values(IntCase{"10", 7, 10}, IntCase{"0", 7, 0}, IntCase{"", 7, 7}, IntCase{"   ", 7, 7},
                    IntCase{"12abc", 7, 12}, IntCase{"abc", 7, 0}, IntCase{"-5", 7, -5},
                    IntCase{"+5", 7, 5}, IntCase{"0x1F", 7, 31}, IntCase{"0X1f", 7, 31},
                    IntCase{"0x", 7, 0}, IntCase{"0xG", 7, 0}, IntCase{"-0x10", 7, -16},
                    IntCase{"1 2", 7, 1}, IntCase{"3.9", 7, 3}, IntCase{"--3", 7, 0},
                    // Beyond the int range the value is held at its limit, so
                    // that no huge number turns into a small one.
                    IntCase{"99999999999", 7, 2147483647}, IntCase{"4294967306", 7, 2147483647},
                    IntCase{"4294967296", 7, 2147483647}, IntCase{"2147483647", 7, 2147483647},
                    IntCase{"2147483648", 7, 2147483647}, IntCase{"-2147483648", 7, -2147483647 - 1},
                    IntCase{"-99999999999", 7, -2147483647 - 1}, IntCase{"0xFFFFFFFF", 7, 2147483647},
                    IntCase{"0x7FFFFFFF", 7, 2147483647}),
    qj::test::NumberAndPrint());

// Whether a value begins with a number, and, where it does, that the
// conversion reads that number: where it does not, the conversion's 0 is no
// number the file meant.
struct LeadingNumberCase {
  const char* value;
  bool number;
};

void PrintTo(const LeadingNumberCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.value)); }

class HasLeadingNumberTest : public testing::TestWithParam<LeadingNumberCase> {};

TEST_P(HasLeadingNumberTest, OnlyASignAndThenADigitBeginANumber) {
  EXPECT_EQ(HasLeadingNumber(GetParam().value), GetParam().number);
}

// These rows separate the two meanings of 0 from ParseProfileInt: 0 and -0 are numbers, while 0x
// and ten also convert to 0 but are not. One sign at most may come before the digits, with no
// blank after it. Quotes are not removed at this level, so a quoted 5 does not count.
INSTANTIATE_TEST_SUITE_P(
    Values, HasLeadingNumberTest,
    testing::Values(LeadingNumberCase{"0", true}, LeadingNumberCase{"10", true}, LeadingNumberCase{" 10 ", true},
                    LeadingNumberCase{"\t7", true}, LeadingNumberCase{"+5", true}, LeadingNumberCase{"-1", true},
                    LeadingNumberCase{"-0", true}, LeadingNumberCase{"12abc", true}, LeadingNumberCase{"0x10", true},
                    LeadingNumberCase{"0XaB", true}, LeadingNumberCase{"-0x1", true}, LeadingNumberCase{"9x", true},
                    LeadingNumberCase{"", false}, LeadingNumberCase{"   ", false}, LeadingNumberCase{"ten", false},
                    LeadingNumberCase{"O10", false}, LeadingNumberCase{"l0", false},
                    LeadingNumberCase{"\xEF\xBC\x91\xEF\xBC\x90", false}, LeadingNumberCase{"0x", false},
                    LeadingNumberCase{"0xg", false}, LeadingNumberCase{"+", false}, LeadingNumberCase{"--1", false},
                    LeadingNumberCase{"-+1", false}, LeadingNumberCase{"- 1", false}, LeadingNumberCase{".5", false},
                    LeadingNumberCase{"x10", false}, LeadingNumberCase{"\"5\"", false}),
    qj::test::NumberAndPrint());

class ProfileFileTest : public testing::Test {
 protected:
  test::TempDir dir_;
  // Must stay declared after dir_, since members are initialized in order of declaration and this
  // path is built from dir_. Nothing creates the file here; each test puts in place what it needs,
  // and MissingFileGivesDefaults relies on its absence.
  std::string ini_ = dir_ / "DLQJ417.ini";
};

TEST_F(ProfileFileTest, ReadsTextAndIntegersFromARealFile) {
  test::WriteFile(ini_, "[Main]\r\nLogFilePath=/var/log/qj.log\r\nLoaderTimer=3\r\n");
  EXPECT_EQ(GetPrivateProfileString("Main", "LogFilePath", "d", 256, ini_), "/var/log/qj.log");
  EXPECT_EQ(GetPrivateProfileInt("Main", "LoaderTimer", 10, ini_), 3);
  EXPECT_EQ(GetPrivateProfileInt("Main", "ResetTimer", 10, ini_), 10);
}

// The key is found with an empty value, which ParseProfileInt turns into the default, so the
// caller sees the same 10 as for a missing key.
TEST_F(ProfileFileTest, EmptyIntegerValueGivesTheDefault) {
  test::WriteFile(ini_, "[Main]\nLoaderTimer=\n");
  EXPECT_EQ(GetPrivateProfileInt("Main", "LoaderTimer", 10, ini_), 10);
}

TEST_F(ProfileFileTest, TextIsCutToTheBuffer) {
  test::WriteFile(ini_, "[Main]\nLogFilePath=" + std::string(300, 'p') + "\n");
  // The size counts a terminating NUL, as in a C buffer, so 256 leaves 255 characters of the 300.
  // The default is cut in the same way.
  EXPECT_EQ(GetPrivateProfileString("Main", "LogFilePath", "d", 256, ini_), std::string(255, 'p'));
  EXPECT_EQ(GetPrivateProfileString("Main", "Missing", std::string(300, 'd'), 256, ini_),
            std::string(255, 'd'));
}

TEST_F(ProfileFileTest, MissingFileGivesDefaults) {
  EXPECT_EQ(GetPrivateProfileInt("Main", "LoaderTimer", 10, ini_), 10);
  EXPECT_EQ(GetPrivateProfileString("Main", "LogFilePath", "./DLQJ417.log", 256, ini_),
            "./DLQJ417.log");
}

TEST_F(ProfileFileTest, DirectoryInPlaceOfTheFileGivesDefaults) {
  std::filesystem::create_directory(ini_);
  EXPECT_EQ(GetPrivateProfileInt("Main", "LoaderTimer", 10, ini_), 10);
}

#ifdef _WIN32
TEST_F(ProfileFileTest, FileThatCannotBeOpenedGivesDefaults) {
  test::WriteFile(ini_, "[Main]\nLoaderTimer=3\nLogFilePath=x\n");
  // Stays in scope to the end of the test, so that every read below meets a file that is held open
  // exclusively.
  const test::ExclusiveOpen held(ini_);
  ASSERT_TRUE(held.held());
  EXPECT_EQ(GetPrivateProfileInt("Main", "LoaderTimer", 10, ini_), 10);
  EXPECT_EQ(GetPrivateProfileString("Main", "LogFilePath", "d", 256, ini_), "d");
  EXPECT_EQ(ReadProfileFile(ini_), std::nullopt);
}

TEST_F(ProfileFileTest, PipeInPlaceOfTheFileIsNotReadAndDoesNotHang) {
  const test::PipeServer pipe;
  ASSERT_TRUE(pipe.created());
  EXPECT_EQ(ReadProfileFile(pipe.path()), std::nullopt);
}
#else
TEST_F(ProfileFileTest, UnreadableFileGivesDefaults) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  test::WriteFile(ini_, "[Main]\nLoaderTimer=3\n");
  // Mode 0 takes away read permission from the owner too, so the file exists but opening it fails.
  chmod(ini_.c_str(), 0);
  EXPECT_EQ(GetPrivateProfileInt("Main", "LoaderTimer", 10, ini_), 10);
}

TEST_F(ProfileFileTest, FifoInPlaceOfTheFileDoesNotHang) {
  // Opening a FIFO for reading normally blocks until a writer opens it, and none does here, so a
  // reader that simply opened the path would never return.
  ASSERT_EQ(mkfifo(ini_.c_str(), 0600), 0);
  EXPECT_EQ(GetPrivateProfileInt("Main", "LoaderTimer", 10, ini_), 10);
}
#endif

TEST_F(ProfileFileTest, BinaryGarbageAndAHugeLineAreHarmless) {
  std::string garbage;
  // 7919 is odd, so each run of 256 steps yields every byte value once, 16 times over in 4096
  // bytes; NULs, line breaks and brackets are among them.
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919) & 0xFF);
  // The leading line break ends the garbage, so that the line of 1 MiB and the [Main] header each
  // start on a line of their own.
  garbage += "\n" + std::string(1 << 20, 'x') + "\n[Main]\nResetTimer=4\n";
  test::WriteFile(ini_, garbage);
  EXPECT_EQ(GetPrivateProfileInt("Main", "ResetTimer", 10, ini_), 4);
}

TEST_F(ProfileFileTest, NulBytesDoNotEndTheFile) {
  // The length 12 is 7 for the header line, 3 for A=1, one NUL and one line break; without it the
  // string would end at the NUL. A reader that stopped there would miss ResetTimer and return 10.
  test::WriteFile(ini_, std::string("[Main]\nA=1\0\n", 12) + "ResetTimer=6\n");
  EXPECT_EQ(GetPrivateProfileInt("Main", "ResetTimer", 10, ini_), 6);
}

}  // namespace
}  // namespace qj
