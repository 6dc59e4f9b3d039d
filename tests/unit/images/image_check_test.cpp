// The build's image checker, run as the build runs it: it writes its stamp
// only when every image meets the manifest, and otherwise fails with a
// message naming the image and the problem.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/images/image_stream.h"

namespace qj {
namespace {

using Args = std::vector<std::string>;

struct CheckCase {
  const char* name;
  // Changes the carried arguments: index into the 21 image fields, new value.
  std::vector<std::pair<std::size_t, std::string>> changes;
  std::size_t images;  // how many image groups to pass
  const char* message;  // empty when the check must pass
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class ImageCheckRun : public testing::Test {
 protected:
  // Runs the checker; returns its exit status and fills output with what it
  // wrote.
  int Run(const Args& fields, std::string& output) {
    test::ProcessOptions options{{QJ_IMAGE_CHECK, stamp_, "manifest.csv"}};
    options.argv.insert(options.argv.end(), fields.begin(), fields.end());
    options.captureOutput = true;
    const test::ProcessResult result = test::RunProcess(options);
    output += result.output;
    return result.exitCode.value_or(-1);
  }

  Args Carried() const {
    const std::string dir = QJ_IMAGE_DIR;
    return {"DATA1(M)", dir + "/data1_m.bin", "0", "1015849", "316F83", "2878", "190",
            "DATA2(T)", dir + "/data2_t.bin", "1", "409606",  "318D81", "BF3E", "140",
            "DATA3(F)", dir + "/data3_f.bin", "3", "368406",  "B31",    "5EBC", "142"};
  }

  test::TempDir dir_;
  std::string stamp_ = dir_ / "checked.stamp";
};

class ImageCheck : public ImageCheckRun, public testing::WithParamInterface<CheckCase> {};

TEST_P(ImageCheck, PassesOrNamesTheProblem) {
  Args fields = Carried();
  for (const auto& [index, value] : GetParam().changes) fields[index] = value;
  fields.resize(GetParam().images * 7);
  test::WriteFile(stamp_, "stale");

  std::string output;
  const int status = Run(fields, output);
  if (std::string(GetParam().message).empty()) {
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(std::filesystem::exists(stamp_));
  } else {
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find(GetParam().message), std::string::npos) << output;
    EXPECT_NE(output.find("the images are not embedded"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(stamp_));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, ImageCheck,
    testing::Values(
        CheckCase{"CarriedSet", {}, 3, ""},
        CheckCase{"WrongLength", {{3, "1015848"}}, 3,
                  "DATA1(M): file " QJ_IMAGE_DIR "/data1_m.bin holds 1015849 bytes, the manifest says 1015848"},
        CheckCase{"MissingFile", {{15, "/nonexistent/data3_f.bin"}}, 3, "DATA3(F): cannot read /nonexistent"},
        CheckCase{"LowerCaseChecksum", {{12, "bf3e"}}, 3,
                  "DATA2(T): expected checksum \"bf3e\" is not exactly four upper-case hexadecimal digits"},
        CheckCase{"LongVersion", {{18, "317B310"}}, 3, "DATA3(F): expected version \"317B310\""},
        CheckCase{"KindUsedTwice", {{9, "0"}}, 3, "DATA2(T): kind 0 is used twice"},
        CheckCase{"LabelUsedTwice", {{14, "DATA1(M)"}}, 3, "DATA1(M): the label is used twice"},
        CheckCase{"TwoImages", {}, 2, "the manifest names 2 images, the program carries 3"}),
    qj::test::NameMember());

// An image of the right length whose sum does not check.
TEST_F(ImageCheckRun, DamagedImageIsReportedAsNotValid) {
  Args fields = Carried();
  std::vector<std::uint8_t> damaged = test::ImageStream().Record(0x20000, test::Filled(100, 7)).End(1).bytes();
  test::WriteFile(dir_ / "damaged.bin", std::string(damaged.begin(), damaged.end()));
  fields[8] = dir_ / "damaged.bin";
  fields[10] = std::to_string(damaged.size());
  std::string output;
  EXPECT_EQ(Run(fields, output), 1);
  EXPECT_FALSE(std::filesystem::exists(stamp_));
  EXPECT_NE(output.find("DATA2(T): file " + fields[8] + " is not a valid image (record structure or end record sum)"), std::string::npos)
      << output;
}

TEST_F(ImageCheckRun, WrongArgumentCountIsAUsageError) {
  std::string output;
  EXPECT_EQ(Run({"DATA1(M)", "x"}, output), 2);
  EXPECT_NE(output.find("usage"), std::string::npos);
}

}  // namespace
}  // namespace qj
