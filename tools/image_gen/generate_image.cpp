/*
 * Turns an image plan into the bytes of an image file and into its manifest line. GenerateImage
 * first settles the record sizes from the length alone, then places the records, fills a model of
 * the memory area, and last writes the records out from that model. The checksum is balanced on
 * the model before any byte is output, so the file and the area agree. A plan that cannot be met
 * comes back as an error text with no bytes.
 */
#include "tools/image_gen/generate_image.h"

#include "tools/image_gen/seeded_bytes.h"

namespace qj::imagegen {
namespace {

constexpr std::uint32_t kHead = 9;  // "P", address, count
// "S" with a four-byte sum, then "E".
constexpr std::uint32_t kEndRecord = 6;
constexpr std::uint32_t kFull = 16;

void PutBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

GeneratedImage Fail(std::string why) {
  GeneratedImage image;
  image.error = std::move(why);
  return image;
}

}  // namespace

// A full record takes 25 bytes, so length 49 leaves 43 after the end record: one full record and a
// rest of 18, which holds 9 data bytes. Length 6 gives an empty list, not nullopt.
std::optional<std::vector<std::uint32_t>> RecordCounts(std::uint32_t length) {
  if (length < kEndRecord) return std::nullopt;
  const std::uint32_t payload = length - kEndRecord;
  std::uint32_t full = payload / (kHead + kFull);
  const std::uint32_t rest = payload % (kHead + kFull);
  std::vector<std::uint32_t> counts;
  if (rest == 0) {
    counts.assign(full, kFull);
  } else if (rest > kHead) {
    counts.assign(full, kFull);
    counts.push_back(rest - kHead);
  } else {
    // Too few bytes left for a record of their own: one full record and the
    // rest make two shorter ones.
    if (full == 0) return std::nullopt;
    --full;
    counts.assign(full, kFull);
    // The rest is 1 to 9 here, so the two records share 8 to 16 bytes and neither reaches 16.
    // Length 32 has a rest of 1: 8 data bytes, split 4 and 4.
    const std::uint32_t data = kFull + rest - kHead;
    counts.push_back(data - data / 2);
    counts.push_back(data / 2);
  }
  return counts;
}

// Unwritten 0xFF bytes count too. Overflow of the 32-bit sum is harmless, as only its low 16 bits
// are kept.
std::uint16_t AreaChecksum(const std::vector<std::uint8_t>& area) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < area.size(); i += 2) sum += (std::uint32_t{area[i]} << 8) | area[i + 1];
  return static_cast<std::uint16_t>(sum);
}

GeneratedImage GenerateImage(const ImagePlan& plan) {
  // Added in 64 bits so that an area ending exactly at 4 GiB passes and a larger one cannot wrap.
  const std::uint64_t areaEnd = std::uint64_t{plan.areaStart} + plan.areaSize;
  if (plan.areaStart % 2 != 0 || plan.areaSize % kFull != 0 || areaEnd > 0x100000000ull) {
    return Fail("the area must start at an even address, hold a multiple of 16 bytes and end below 4 GiB");
  }
  if (plan.imageVersion.size() != 6) return Fail("the version text must have six characters");
  const auto counts = RecordCounts(plan.length);
  if (!counts) return Fail("no records make an image of " + std::to_string(plan.length) + " bytes");

  std::uint32_t fullCount = 0;
  std::uint64_t dataBytes = 0;
  for (std::uint32_t count : *counts) {
    fullCount += count == kFull ? 1 : 0;
    dataBytes += count;
  }
  // This also keeps the two runs from overlapping.
  if (dataBytes > plan.areaSize) {
    return Fail(std::to_string(dataBytes) + " data bytes do not fit the area of " + std::to_string(plan.areaSize));
  }
  const std::uint32_t secondRun = fullCount / 2;
  const std::uint32_t firstRun = fullCount - secondRun;
  const std::uint32_t balanceOffset = (secondRun > 0 ? plan.areaSize : firstRun * kFull) - 2;
  // The version text must lie wholly inside the first run's full records, or part of it would not
  // reach the file; 262 bytes need at least 17 of them.
  if (kVersionOffset + 6 > firstRun * kFull || balanceOffset < kVersionOffset + 6) {
    return Fail("the image is too short to hold its version text and its balancing word");
  }

  GeneratedImage image;
  std::uint32_t offset = 0;
  for (std::uint32_t i = 0; i < firstRun; ++i, offset += kFull) image.records.push_back({plan.areaStart + offset, kFull});
  for (std::uint32_t count : *counts) {
    if (count == kFull) continue;
    image.records.push_back({plan.areaStart + offset, count});
    offset += count;
  }
  offset = plan.areaSize - secondRun * kFull;
  for (std::uint32_t i = 0; i < secondRun; ++i, offset += kFull) image.records.push_back({plan.areaStart + offset, kFull});

  // The area as the printer will hold it, erased bytes 0xFF.
  std::vector<std::uint8_t> area(plan.areaSize, 0xFF);
  SeededBytes random(plan.seed);
  for (const RecordPlace& record : image.records) {
    for (std::uint32_t i = 0; i < record.count; ++i) area[record.address - plan.areaStart + i] = random.Next();
  }
  for (std::size_t i = 0; i < 6; ++i) area[kVersionOffset + i] = static_cast<std::uint8_t>(plan.imageVersion[i]);
  // The difference is taken modulo 65536: for a target of 0x2878 and a sum of 0x3000 it is 0xF878,
  // and a word of 0x1000 becomes 0x0878. The word sits at an even offset, so it is one whole term
  // of the sum.
  const std::uint16_t missing = static_cast<std::uint16_t>(plan.areaChecksum - AreaChecksum(area));
  const std::uint16_t word =
      static_cast<std::uint16_t>(((area[balanceOffset] << 8) | area[balanceOffset + 1]) + missing);
  area[balanceOffset] = static_cast<std::uint8_t>(word >> 8);
  area[balanceOffset + 1] = static_cast<std::uint8_t>(word);

  std::vector<std::uint8_t>& out = image.bytes;
  out.reserve(plan.length);
  std::uint32_t sum = 0;
  for (const RecordPlace& record : image.records) {
    out.push_back('P');
    // The sum starts after the "P", so it covers address, count and data but no record letters.
    const std::size_t head = out.size();
    PutBigEndian(out, record.address);
    PutBigEndian(out, record.count);
    const auto data = area.begin() + (record.address - plan.areaStart);
    out.insert(out.end(), data, data + record.count);
    for (std::size_t i = head; i < out.size(); ++i) sum += out[i];
  }
  out.push_back('S');
  PutBigEndian(out, sum);
  out.push_back('E');
  if (out.size() != plan.length) return Fail("internal error: the image came out with " + std::to_string(out.size()) + " bytes");
  return image;
}

std::string ManifestLine(const ImagePlan& plan) {
  char checksum[5];
  static const char kHex[] = "0123456789ABCDEF";
  // Takes the highest four bits first and keeps leading zeros.
  for (int i = 0; i < 4; ++i) checksum[i] = kHex[(plan.areaChecksum >> (12 - 4 * i)) & 0xF];
  checksum[4] = '\0';
  return plan.label + "," + plan.fileName + "," + std::to_string(plan.kind) + "," + std::to_string(plan.length) +
         "," + plan.expectedVersion + "," + checksum + "," + std::to_string(plan.transferTime);
}

}  // namespace qj::imagegen
