// Writes the firmware images the updater carries, and their manifest:
//   qj_image_gen <directory>          write the files into the directory
//   qj_image_gen --check <directory>  compare the directory's files with what
//                                     would be written; exit 1 on a difference
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "images/validate_image.h"
#include "tools/image_gen/carried_plans.h"
#include "tools/image_gen/generate_image.h"

namespace {

const char kManifestHead[] =
    "# Firmware images carried by the updater, in transfer order; written by qj_image_gen.\n"
    "# label,file,kind,length,version,checksum,transfer time (tenths of a second)\n";

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes or compares one file; false on a write failure or a difference.
bool Emit(const std::filesystem::path& path, const std::string& bytes, bool check) {
  if (check) {
    if (ReadAll(path) == bytes) return true;
    std::fprintf(stderr, "%s differs from the generated file\n", path.string().c_str());
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (out) return true;
  std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (!(argc == 2 && argv[1][0] != '-') && !check) {
    std::fprintf(stderr, "usage: %s [--check] <directory>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[argc - 1];
  bool ok = true;
  std::string manifest = kManifestHead;
  for (const qj::imagegen::ImagePlan& plan : qj::imagegen::CarriedPlans()) {
    const qj::imagegen::GeneratedImage image = qj::imagegen::GenerateImage(plan);
    if (!image.error.empty()) {
      std::fprintf(stderr, "%s: %s\n", plan.label.c_str(), image.error.c_str());
      return 1;
    }
    if (qj::ValidateImage(image.bytes.data(), static_cast<std::uint32_t>(image.bytes.size())) == 0) {
      std::fprintf(stderr, "%s: the generated image does not validate\n", plan.label.c_str());
      return 1;
    }
    ok = Emit(dir / plan.fileName, std::string(image.bytes.begin(), image.bytes.end()), check) && ok;
    manifest += qj::imagegen::ManifestLine(plan) + "\n";
  }
  ok = Emit(dir / "manifest.csv", manifest, check) && ok;
  return ok ? 0 : 1;
}
