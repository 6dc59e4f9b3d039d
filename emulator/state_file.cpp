/*
 * Turns a printer's memory into one self-checking block of bytes and back, and keeps that block in
 * a file. EncodeState writes the fields in the same order as DecodeState reads them, and StateSize
 * gives the length that both rely on, so a change of layout has to touch all three. Saving goes
 * through a temporary file; loading reads a bounded amount and leaves the decision to DecodeState,
 * which touches the memory only after its last check.
 */
#include "emulator/state_file.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace qjemu {

namespace {

constexpr char kMagic[] = "QJ417MEM";
constexpr std::size_t kMagicSize = sizeof kMagic - 1;
constexpr std::uint16_t kFormatVersion = 1;
constexpr std::size_t kAreaHeadSize = 1 + 4 + 4;

constexpr std::size_t StateSize() {
  // Magic, version, area count and closing CRC make 16 bytes, and each area adds 9 bytes of head
  // to its own size. DecodeState refuses any other length before it reads a field.
  std::size_t size = kMagicSize + 2 + 2 + 4;
  for (const Area& area : kAreas) size += kAreaHeadSize + area.size;
  return size;
}

void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  // Highest byte first: 0x0102 in 2 bytes takes shift 8, then 0, and appends 01 02.
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// Reads big-endian numbers from a span; every read is checked against its end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool Number(int size, std::uint32_t& value) {
    // at_ moves only after this check, so it never passes the end and the subtraction cannot wrap
    // below zero.
    if (bytes_.size() - at_ < static_cast<std::size_t>(size)) return false;
    value = 0;
    for (int i = 0; i < size; ++i) value = (value << 8) | bytes_[at_++];
    return true;
  }
  std::span<const std::uint8_t> Take(std::size_t size) {
    // A short rest gives an empty span and leaves at_ where it was; callers tell this by comparing
    // the size they get.
    if (bytes_.size() - at_ < size) return {};
    const auto part = bytes_.subspan(at_, size);
    at_ += size;
    return part;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::vector<std::uint8_t> EncodeState(const Memory& memory) {
  std::vector<std::uint8_t> out;
  out.reserve(StateSize());
  out.insert(out.end(), kMagic, kMagic + kMagicSize);
  Put(out, kFormatVersion, 2);
  Put(out, kAreas.size(), 2);
  for (std::size_t i = 0; i < kAreas.size(); ++i) {
    Put(out, kAreas[i].letter, 1);
    Put(out, kAreas[i].start, 4);
    Put(out, kAreas[i].size, 4);
    const auto bytes = memory.AreaBytes(i);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  // The CRC is computed before Put appends it, so it covers everything up to here and not itself.
  Put(out, Crc32(out), 4);
  return out;
}

bool DecodeState(std::span<const std::uint8_t> bytes, Memory& memory) {
  if (bytes.size() != StateSize()) return false;
  const auto body = bytes.first(bytes.size() - 4);
  Reader in(bytes);
  const auto magic = in.Take(kMagicSize);
  if (magic.size() != kMagicSize || !std::equal(magic.begin(), magic.end(), kMagic)) return false;
  std::uint32_t version = 0;
  std::uint32_t count = 0;
  if (!in.Number(2, version) || version != kFormatVersion) return false;
  if (!in.Number(2, count) || count != kAreas.size()) return false;
  // Views into bytes, held back until the CRC has been checked, so a late failure leaves memory as
  // it was.
  std::array<std::span<const std::uint8_t>, kAreas.size()> areas;
  for (std::size_t i = 0; i < kAreas.size(); ++i) {
    std::uint32_t letter = 0;
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    if (!in.Number(1, letter) || !in.Number(4, start) || !in.Number(4, size)) return false;
    if (letter != kAreas[i].letter || start != kAreas[i].start || size != kAreas[i].size) return false;
    areas[i] = in.Take(size);
    if (areas[i].size() != size) return false;
  }
  std::uint32_t crc = 0;
  if (!in.Number(4, crc) || crc != Crc32(body)) return false;
  for (std::size_t i = 0; i < kAreas.size(); ++i) {
    std::copy(areas[i].begin(), areas[i].end(), memory.AreaBytes(i).begin());
  }
  return true;
}

StateFileStatus LoadStateFile(const std::string& path, Memory& memory) {
  std::error_code ec;
  // An error while looking also gives false here, so a path that cannot be examined counts as
  // absent.
  if (!std::filesystem::exists(path, ec)) return StateFileStatus::kAbsent;
  std::ifstream in(path, std::ios::binary);
  if (!in) return StateFileStatus::kRejected;
  // One byte more than a valid state: enough to tell a longer file.
  std::vector<std::uint8_t> bytes(StateSize() + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return DecodeState(bytes, memory) ? StateFileStatus::kLoaded : StateFileStatus::kRejected;
}

bool SaveStateFile(const std::string& path, const Memory& memory) {
  const std::vector<std::uint8_t> bytes = EncodeState(memory);
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Bytes may still sit in the stream's buffer; flushing them lets a full disk show in the
    // stream's state before the rename.
    out.flush();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(temporary, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (!ec) return true;
  std::filesystem::remove(temporary, ec);
  return false;
}

}  // namespace qjemu
