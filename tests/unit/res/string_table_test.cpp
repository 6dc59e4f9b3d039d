/*
 * Checks that LoadString gives the exact bytes of a text for a message id and a TextLocale, whose
 * first member picks Japanese and whose second names the character set of the result. The tests
 * pin the set of ids, then the edges of the lookup, then formatting and conversion. The end
 * differs by platform: Windows compares the loaded texts with FindText, other systems call
 * LoadString without a locale under changed environment variables. Those variables belong to the
 * whole process, so a fixture saves and restores them around each test.
 */
#include "res/string_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "diag/log_file.h"
#include "res/message_ids.h"
#include "tests/support/message_texts.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"

namespace qj {
namespace {

// Both locales use UTF-8, so the byte escapes expected below are UTF-8 wherever a test does not
// build a TextLocale of its own.
const TextLocale kEnglish{false, "UTF-8"};
const TextLocale kJapanese{true, "UTF-8"};

// The vectors are compared element by element, so the ascending order counts as well as the set;
// an id added to the table has to be added here too.
TEST(StringTable, HoldsExactlyTheMessageIds) {
  EXPECT_EQ(AllMessageIds(),
            (std::vector<std::uint16_t>{101,  1000, 1001, 1003, 2000, 2002, 2003, 2004, 2005, 2007,
                                        2008, 2010, 2011, 2012, 2013, 2014, 2015, 2016, 2017, 2018,
                                        2019, 2020, 2021, 2028, 2030, 2051, 2052, 2053, 2054, 2055,
                                        2056, 2057, 2058, 2060, 2061, 2063, 2070, 2071, 3000, 3001,
                                        3002}));
}

TEST(StringTable, UnknownIdsGiveAnEmptyText) {
  // The ids lie before, between and after the known ones. The last has 2008 in its low 16 bits, so
  // a lookup that cut the id to 16 bits would wrongly find a text.
  for (std::uint32_t id : {0u, 100u, 1002u, 2001u, 2050u, 2062u, 3003u, 65535u, 65536u + 2008u}) {
    EXPECT_EQ(LoadString(id, kEnglish), "") << id;
    EXPECT_EQ(LoadString(id, kJapanese), "") << id;
  }
}

TEST(StringTable, TrailingBlanksBelongToTheTexts) {
  // Each of these texts ends in a blank, which would be lost if a table or a loader trimmed its
  // strings.
  for (std::uint16_t id : {2012, 2014, 2017, 2019, 2020, 2021}) {
    EXPECT_THAT(LoadString(id, kEnglish), testing::EndsWith(") ")) << id;
  }
  EXPECT_EQ(LoadString(kMsgCommandErrorGetSerial, kEnglish), test::text::kCommandGetSerial);
  EXPECT_EQ(LoadString(kMsgPortOpenErrorGetSerial, kEnglish), test::text::kOpenGetSerial);
}

TEST(StringTable, EnglishTextsOfTheAdviceLines) {
  EXPECT_EQ(LoadString(kMsgFailed, kEnglish), test::text::WithLineFeeds(test::text::kFailed));
  EXPECT_EQ(LoadString(kMsgFailedTimeOut, kEnglish), test::text::WithLineFeeds(test::text::kFailedTimeOut));
  EXPECT_EQ(LoadString(kStrAboutMenuItem, kEnglish), "&About...");
  EXPECT_EQ(LoadString(kStrCaptionVersionCheck, kEnglish), "Version Check...");
}

TEST(StringTable, JapaneseTableFallsBackToEnglishWhereItHasNoTextOfItsOwn) {
  for (std::uint16_t id : {101, 1000, 2010, 2012, 2057, 2063}) {
    EXPECT_EQ(LoadString(id, kJapanese), LoadString(id, kEnglish)) << id;
  }
  // Without this check a table that gave English for every Japanese lookup would pass the loop
  // above.
  EXPECT_NE(LoadString(kMsgFailed, kJapanese), LoadString(kMsgFailed, kEnglish));
}

TEST(StringTable, JapaneseTimeOutAdviceHasNoClosingFullStop) {
  // EndsWith compares bytes, so the three bytes match only because kJapanese asks for UTF-8.
  const std::string fullStop = "\xE3\x80\x82";  // 。
  EXPECT_THAT(LoadString(kMsgFailedTimeOut, kJapanese), testing::Not(testing::EndsWith(fullStop)));
  EXPECT_THAT(LoadString(kMsgFailed, kJapanese), testing::EndsWith(fullStop));
  EXPECT_THAT(LoadString(kMsgFailedVersionInformation, kJapanese), testing::EndsWith(fullStop));
}

TEST(StringTable, PrinterNumberIsFormattedInBothLanguages) {
  char out[128];
  // The loaded text is itself the format string, so in each language it must hold one conversion
  // that takes an int.
  std::snprintf(out, sizeof out, LoadString(kMsgPrinterNumber, kEnglish).c_str(), 3);
  EXPECT_STREQ(out, "Printer number : 3");
  std::snprintf(out, sizeof out, LoadString(kMsgPrinterNumber, kJapanese).c_str(), 3);
  EXPECT_STREQ(out, "\xE3\x83\x97\xE3\x83\xAA\xE3\x83\xB3\xE3\x82\xBF\xE3\x83\xBC"
                    "\xE5\x8F\xB0\xE6\x95\xB0 : 3\xE5\x8F\xB0");  // プリンター台数 : 3台
}

TEST(StringTable, JapaneseTextsAreConvertedToTheLocaleCharacterSet) {
  // The same two characters take two bytes each in both sets, but different ones: C0 AE B8 F9
  // here, 90 AC 8C F7 below.
  EXPECT_EQ(LoadString(kMsgSuccess, TextLocale{true, "EUC-JP"}), "\xC0\xAE\xB8\xF9");
  EXPECT_EQ(LoadString(kMsgSuccess, TextLocale{true, "SHIFT_JIS"}), "\x90\xAC\x8C\xF7");
  EXPECT_EQ(LoadString(kMsgSuccess, TextLocale{false, "EUC-JP"}), test::text::kSuccess);
}

#ifdef _WIN32
// The Windows build loads the texts from its STRINGTABLE resources, which the
// build makes from the same list as the compiled-in tables: every text of
// both languages must come back exactly.
TEST(StringResources, HoldEveryTextOfBothTablesExactly) {
  for (const std::uint16_t id : AllMessageIds()) {
    // FindText is the reference; its second argument picks Japanese, as the first member of
    // TextLocale does.
    EXPECT_EQ(LoadString(id, kEnglish), *FindText(id, false)) << id;
    EXPECT_EQ(LoadString(id, kJapanese), *FindText(id, true)) << id;
  }
}

TEST(StringResources, AreConvertedToTheAnsiCodePageGiven) {
  EXPECT_EQ(LoadString(kMsgSuccess, TextLocale{true, "CP932"}), "\x90\xAC\x8C\xF7");
  // A character that the code page lacks becomes '?', as the platform's own
  // string loading makes it.
  EXPECT_EQ(LoadString(kMsgSuccess, TextLocale{true, "CP1252"}), "??");
  EXPECT_EQ(LoadString(kMsgSuccess, TextLocale{false, "CP1252"}), test::text::kSuccess);
}
#else
// The language follows the process environment; each case sets it for one
// LoadString and puts it back.
class EnvironmentLanguageTest : public testing::Test {
 protected:
  // All three variables are cleared, so that a test sees only what it sets and not the settings of
  // the machine it runs on.
  void SetUp() override {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* v = std::getenv(name);
      // The value is copied before the variable is removed, since the pointer from getenv need not
      // survive that. An empty optional keeps "not set" apart from "set to nothing".
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      test::UnsetEnv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) test::SetEnv(name, *value);
      else test::UnsetEnv(name);
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(EnvironmentLanguageTest, JapaneseEnvironmentLogsJapanese2008AndEnglish2010) {
  test::SetEnv("LANG", "ja_JP.UTF-8");
  test::TempDir dir;
  test::WriteFile(dir / "DLQJ417.ini", "[Main]\nLogFilePath=" + (dir / "ja.log") + "\n");
  // The path given is not that of the ini file: DLQJ417.ini is found beside it, in the same
  // directory.
  LoadLogFilePath(dir / "dlqj417");
  LogError("%s", LoadString(kMsgFailed).c_str());
  LogError("%s", LoadString(kMsgPortOpenErrorCheckPrinters).c_str());
  const std::string log = test::ReadFile(dir / "ja.log");
  EXPECT_THAT(log, testing::HasSubstr(
                       "[E]\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\x89"
                       "\xE3\x81\xAB\xE5\xA4\xB1\xE6\x95\x97\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97"
                       "\xE3\x81\x9F\xE3\x80\x82<LF>"));  // ダウンロードに失敗しました。<LF>
  // Message 2010 has no Japanese text, so its English one is logged even in this environment.
  EXPECT_THAT(log, testing::HasSubstr(std::string("[E]") + test::text::kCheckConnectedPrinters + "\r\n"));
}

TEST_F(EnvironmentLanguageTest, OtherEnvironmentsGetEnglish) {
  for (const char* lang : {"en_US.UTF-8", "de_DE.UTF-8", "C", "POSIX", ""}) {
    test::SetEnv("LANG", lang);
    EXPECT_EQ(LoadString(kMsgSuccess), test::text::kSuccess) << lang;
  }
  // A variable that is not set is a different case from the empty value in the loop, and gives
  // English too.
  test::UnsetEnv("LANG");
  EXPECT_EQ(LoadString(kMsgSuccess), test::text::kSuccess);
}

TEST_F(EnvironmentLanguageTest, LcAllOverridesLang) {
  test::SetEnv("LANG", "en_US.UTF-8");
  // LC_ALL decides the character set as well as the language: the result is in EUC-JP, not in the
  // UTF-8 of LANG.
  test::SetEnv("LC_ALL", "ja_JP.eucJP");
  EXPECT_EQ(LoadString(kMsgSuccess), "\xC0\xAE\xB8\xF9");
}
#endif

}  // namespace
}  // namespace qj
