#include "platform/formatted_text.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

namespace qj {
namespace {

// Texts around the sizes of the fixed buffers that the formatter replaced
// (16, 32, 40, 64, 128 and 256 characters) and far beyond: each comes out
// whole, to its last character.
TEST(FormatText, TextOfAnyLengthComesOutWhole) {
  for (const std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 127u, 128u, 255u, 256u, 257u, 4096u,
                                   1u << 20}) {
    std::string value(length, 'x');
    if (length > 0) value.back() = 'E';
    const std::string text = FormatText("[%s]", value.c_str());
    EXPECT_EQ(text, "[" + value + "]") << length;
    EXPECT_EQ(text.size(), length + 2) << length;
  }
}

TEST(FormatText, ValuesAreFormattedAsPrintfDoes) {
  EXPECT_EQ(FormatText("%04X", 0x1a2bu), "1A2B");
  EXPECT_EQ(FormatText("%04X", 0xdeadbeefu), "DEADBEEF");
  EXPECT_EQ(FormatText("%-6s|", "1.02"), "1.02  |");
  EXPECT_EQ(FormatText("%03u/%03u", 1u, 127u), "001/127");
  EXPECT_EQ(FormatText("%016llx", 0x123456789abcdefULL), "0123456789abcdef");
  EXPECT_EQ(FormatText("%d%c", -7, '%'), "-7%");
  EXPECT_EQ(FormatText("100%% %s", "%d"), "100% %d");
  EXPECT_EQ(FormatText("%s", ""), "");
}

// The format handed on as a caller's value, which the compiler cannot check.
std::string FormatHandedOn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatTextV(format, args);
  va_end(args);
  return text;
}

TEST(FormatText, ANullFormatGivesNoText) {
  EXPECT_EQ(FormatHandedOn(nullptr, 1), "");
  EXPECT_EQ(FormatHandedOn("%s-%d", "a", 2), "a-2");
}

}  // namespace
}  // namespace qj
