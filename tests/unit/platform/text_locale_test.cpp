/*
 * Checks how three locale values are turned into a Japanese-or-not flag and a codeset name, and
 * how UTF-8 text is then converted to such a codeset. One table drives a parameterised test that
 * passes the values in as arguments, so the test itself neither reads nor sets the process
 * environment. The conversion tests spell the legacy bytes out in hex, so what they expect does
 * not depend on the encoding of the source.
 */
#include "platform/text_locale.h"
#include "tests/support/case_names.h"

#include <gtest/gtest.h>

namespace qj {
namespace {

struct LocaleCase {
  // Null stands for a variable that is unset and "" for one set to nothing. Both are passed over:
  // with "" here and "ja_JP.UTF-8" in lcMessages, the second decides.
  const char* lcAll;
  const char* lcMessages;
  const char* lang;
  bool japanese;
  const char* codeset;
};

void PrintTo(const LocaleCase& c, std::ostream* os) {
  // Streaming a null char pointer is undefined, so null is replaced by a word before it reaches
  // the stream.
  const auto shown = [](const char* value) { return value == nullptr ? std::string("unset") : std::string(value); };
  *os << "LC_ALL " << shown(c.lcAll) << " LC_MESSAGES " << shown(c.lcMessages) << " LANG " << shown(c.lang);
}

class TextLocaleTest : public testing::TestWithParam<LocaleCase> {};

TEST_P(TextLocaleTest, ChosenFromTheFirstSetVariable) {
  const LocaleCase& c = GetParam();
  const TextLocale locale = TextLocaleFromEnvironmentValues(c.lcAll, c.lcMessages, c.lang);
  EXPECT_EQ(locale.japanese, c.japanese);
  EXPECT_EQ(locale.codeset, c.codeset);
}

// The first non-empty value decides alone: "C" in LC_ALL gives a non-Japanese result although LANG
// is Japanese. A Japanese value without a codeset falls back to EUC-JP, a modifier such as "@cjk"
// is cut off, and "jam" shows that more letters after "ja" still count as Japanese.
INSTANTIATE_TEST_SUITE_P(
    Environments, TextLocaleTest,
    testing::Values(LocaleCase{nullptr, nullptr, "ja_JP.UTF-8", true, "UTF-8"},
                    LocaleCase{nullptr, nullptr, "ja_JP.utf8", true, "UTF-8"},
                    LocaleCase{nullptr, nullptr, "ja_JP.eucJP", true, "EUC-JP"},
                    LocaleCase{nullptr, nullptr, "ja_JP.ujis", true, "EUC-JP"},
                    LocaleCase{nullptr, nullptr, "ja_JP.SJIS", true, "SHIFT_JIS"},
                    LocaleCase{nullptr, nullptr, "ja_JP.Shift_JIS", true, "SHIFT_JIS"},
                    LocaleCase{nullptr, nullptr, "ja_JP.CP932", true, "CP932"},
                    LocaleCase{nullptr, nullptr, "ja_JP", true, "EUC-JP"},
                    LocaleCase{nullptr, nullptr, "ja", true, "EUC-JP"},
                    LocaleCase{nullptr, nullptr, "ja_JP.UTF-8@cjk", true, "UTF-8"},
                    LocaleCase{"en_US.UTF-8", nullptr, "ja_JP.UTF-8", false, "UTF-8"},
                    LocaleCase{"", "ja_JP.UTF-8", "en_US.UTF-8", true, "UTF-8"},
                    LocaleCase{nullptr, "", "ja_JP.UTF-8", true, "UTF-8"},
                    LocaleCase{"C", nullptr, "ja_JP.UTF-8", false, "UTF-8"},
                    LocaleCase{nullptr, nullptr, nullptr, false, "UTF-8"},
                    LocaleCase{nullptr, nullptr, "de_DE.ISO-8859-1", false, "ISO-8859-1"},
                    LocaleCase{nullptr, nullptr, "jam", true, "EUC-JP"}),
    qj::test::NumberAndPrint());

TEST(ConvertFromUtf8, ConvertsJapaneseToLegacyCodesets) {
  const std::string seiko = "\xE6\x88\x90\xE5\x8A\x9F";  // 成功
  EXPECT_EQ(ConvertFromUtf8(seiko, "UTF-8"), seiko);
  EXPECT_EQ(ConvertFromUtf8(seiko, "EUC-JP"), "\xC0\xAE\xB8\xF9");
  EXPECT_EQ(ConvertFromUtf8(seiko, "SHIFT_JIS"), "\x90\xAC\x8C\xF7");
  EXPECT_EQ(ConvertFromUtf8(seiko, "CP932"), "\x90\xAC\x8C\xF7");
}

TEST(ConvertFromUtf8, AsciiAndUnconvertibleTextPassUnchanged) {
  EXPECT_EQ(ConvertFromUtf8("Success!", "EUC-JP"), "Success!");
  // An unknown codeset, or a character the codeset lacks, gives the input back rather than an
  // empty or partly converted text.
  EXPECT_EQ(ConvertFromUtf8("\xE6\x88\x90", "NO-SUCH-CODESET"), "\xE6\x88\x90");
  EXPECT_EQ(ConvertFromUtf8("\xE6\x88\x90", "ISO-8859-1"), "\xE6\x88\x90");
}

}  // namespace
}  // namespace qj
