/*
 * Checks the two stages in which a manifest entry is judged: first the form of its text fields
 * alone, then the image bytes against the entry. Both checks answer with a message, and an empty
 * message means that nothing is wrong. The form cases all derive from one good entry with at most
 * one field replaced, so a complaint can be traced to that field. The image test builds a small
 * stream and then spoils its length and its content separately.
 */
#include "images/manifest_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_names.h"
#include "tests/unit/images/image_stream.h"

namespace qj {
namespace {

// Must itself pass every form check; otherwise a case could fail for a field it did not change.
const ManifestEntry kGood = {"DATA1(M)", "data1_m.bin", "0", "1015849", "316F83", "2878", "190"};

struct FormCase {
  const char* name;
  ManifestEntry entry;
  const char* complaint;  // a word the message must hold; empty when the entry is good
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

// Takes a pointer to the member to replace and works on a copy, so the shared good entry stays as
// it is for the other cases.
ManifestEntry Changed(std::string ManifestEntry::*field, std::string value) {
  ManifestEntry entry = kGood;
  entry.*field = std::move(value);
  return entry;
}

class ManifestForm : public testing::TestWithParam<FormCase> {};

TEST_P(ManifestForm, ChecksEveryField) {
  const std::string why = CheckManifestEntryForm(GetParam().entry);
  if (std::string(GetParam().complaint).empty()) {
    // A good entry must give no message at all, while for a bad one only the word naming the field
    // is looked for, which leaves the rest of the wording free.
    EXPECT_EQ(why, "");
  } else {
    EXPECT_NE(why.find(GetParam().complaint), std::string::npos) << why;
  }
}

using E = ManifestEntry;

// Several cases sit on both sides of a limit. A length of 6 passes and 5 does not, 6 being the
// size of a stream with only its end record; 4294967295 passes and 4294967296, one more than 32
// bits hold, does not. Kind 3 passes and 4 does not.
INSTANTIATE_TEST_SUITE_P(
    Entries, ManifestForm,
    testing::Values(FormCase{"Carried", kGood, ""},
                    FormCase{"ShortVersion", Changed(&E::version, "B31"), ""},
                    FormCase{"KindThree", Changed(&E::kind, "3"), ""},
                    FormCase{"SmallestImage", Changed(&E::length, "6"), ""},
                    FormCase{"LargestLength", Changed(&E::length, "4294967295"), ""},
                    FormCase{"EmptyLabel", Changed(&E::label, ""), "label"},
                    FormCase{"LongLabel", Changed(&E::label, std::string(32, 'L')), "label"},
                    FormCase{"QuoteInLabel", Changed(&E::label, "DATA\"1"), "label"},
                    FormCase{"ControlInLabel", Changed(&E::label, "DATA\t1"), "label"},
                    FormCase{"KindFour", Changed(&E::kind, "4"), "kind"},
                    FormCase{"KindNegative", Changed(&E::kind, "-1"), "kind"},
                    FormCase{"KindText", Changed(&E::kind, "p"), "kind"},
                    FormCase{"LengthTooSmall", Changed(&E::length, "5"), "length"},
                    FormCase{"LengthOver32Bits", Changed(&E::length, "4294967296"), "length"},
                    FormCase{"LengthWithBlank", Changed(&E::length, "1015849 "), "length"},
                    FormCase{"LengthHex", Changed(&E::length, "0xF8029"), "length"},
                    FormCase{"EmptyVersion", Changed(&E::version, ""), "version"},
                    FormCase{"SevenCharacterVersion", Changed(&E::version, "316F830"), "version"},
                    FormCase{"BackslashInVersion", Changed(&E::version, "31\\F83"), "version"},
                    FormCase{"LowerCaseChecksum", Changed(&E::checksum, "bf3e"), "checksum"},
                    FormCase{"ThreeDigitChecksum", Changed(&E::checksum, "A5"), "checksum"},
                    FormCase{"FiveDigitChecksum", Changed(&E::checksum, "028A5"), "checksum"},
                    FormCase{"NonHexChecksum", Changed(&E::checksum, "28G8"), "checksum"},
                    FormCase{"ZeroTime", Changed(&E::transferTime, "0"), "transfer time"},
                    FormCase{"HugeTime", Changed(&E::transferTime, "1000001"), "transfer time"},
                    FormCase{"EmptyTime", Changed(&E::transferTime, ""), "transfer time"}),
    qj::test::NameMember());

TEST(ManifestEntry, ImageBytesMustHaveTheLengthAndValidate) {
  // The record takes 1 + 4 + 4 + 3 = 12 bytes and the end record 1 + 4 + 1 = 6, which makes the 18
  // bytes named in the message below.
  const std::vector<std::uint8_t> bytes = test::ImageStream().Record(0x20000, {1, 2, 3}).End().bytes();
  const std::string image(bytes.begin(), bytes.end());
  ManifestEntry entry = Changed(&E::length, std::to_string(image.size()));
  EXPECT_EQ(CheckImageAgainstEntry(entry, image), "");
  const std::string longer = image + "X";
  EXPECT_NE(CheckImageAgainstEntry(entry, longer).find("holds 19 bytes, the manifest says 18"), std::string::npos)
      << CheckImageAgainstEntry(entry, longer);
  std::string damaged = image;
  // Index 10 is the second data byte, after the marker, address, count and first data byte. It
  // turns from 2 into 3, so length and structure still fit and only the sum is off by one.
  damaged[10] ^= 1;
  EXPECT_NE(CheckImageAgainstEntry(entry, damaged).find("not a valid image"), std::string::npos);
}

}  // namespace
}  // namespace qj
