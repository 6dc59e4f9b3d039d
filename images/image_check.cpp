// Checks the firmware images of the manifest before the build embeds them:
//   qj_image_check <stamp> <manifest> {<label> <file> <kind> <length> <version> <checksum> <time>}...
// One group of seven arguments per image, in manifest order. Writes the stamp
// file when every image passes; otherwise prints what is wrong and fails.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "images/carried_images.h"
#include "images/manifest_entry.h"

namespace {

constexpr int kFieldsPerImage = 7;

// The bytes of a regular file of at most 2^32 - 1 bytes.
bool ReadBytes(const std::string& path, std::string& bytes) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > UINT32_MAX) return false;
  std::ifstream in(path, std::ios::binary);
  bytes.resize(static_cast<std::size_t>(size));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<std::size_t>(in.gcount()) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (argc - 3) % kFieldsPerImage != 0) {
    std::fprintf(stderr, "usage: %s <stamp> <manifest> {label file kind length version checksum time}...\n",
                 argv[0]);
    return 2;
  }
  const std::string stamp = argv[1];
  const std::string manifest = argv[2];
  std::remove(stamp.c_str());

  std::vector<qj::ManifestEntry> entries;
  for (int i = 3; i < argc; i += kFieldsPerImage) {
    entries.push_back({argv[i], argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4], argv[i + 5], argv[i + 6]});
  }
  int errors = 0;
  auto fail = [&](const std::string& where, const std::string& what) {
    std::fprintf(stderr, "%s: %s: %s\n", manifest.c_str(), where.c_str(), what.c_str());
    ++errors;
  };
  if (entries.size() != qj::kImageCount) {
    fail("images", "the manifest names " + std::to_string(entries.size()) + " images, the program carries " +
                       std::to_string(qj::kImageCount));
  }
  std::set<std::string> labels;
  std::set<unsigned long> kinds;
  for (const qj::ManifestEntry& entry : entries) {
    if (std::string why = qj::CheckManifestEntryForm(entry); !why.empty()) {
      fail(entry.label, why);
      continue;
    }
    if (!labels.insert(entry.label).second) fail(entry.label, "the label is used twice");
    if (!kinds.insert(std::stoul(entry.kind)).second) fail(entry.label, "kind " + entry.kind + " is used twice");
    std::string bytes;
    if (!ReadBytes(entry.file, bytes)) {
      fail(entry.label, "cannot read " + entry.file + " (missing, not a regular file, or 4 GiB or more)");
      continue;
    }
    if (std::string why = qj::CheckImageAgainstEntry(entry, bytes); !why.empty()) fail(entry.label, why);
  }
  if (errors != 0) {
    std::fprintf(stderr, "%s: %d problem(s); the images are not embedded\n", manifest.c_str(), errors);
    return 1;
  }
  std::ofstream out(stamp, std::ios::trunc);
  out << "checked\n";
  return out ? 0 : 1;
}
