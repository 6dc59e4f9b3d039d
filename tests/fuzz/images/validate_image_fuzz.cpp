// Image bytes are checked before they go to a printer: any input must be
// judged without reading outside it, and the judgement must agree with a
// plain reading of the format. Each input is also tried with an end record
// appended that holds the right sum (then it must be valid) and one off by
// one (then it must not), so the fuzzer reaches the accepting path too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "images/validate_image.h"
#include "tests/unit/images/image_records.h"

namespace {

int Reference(const std::vector<std::uint8_t>& bytes) {
  const auto parsed = qj::test::ParseImage(bytes);
  return parsed && parsed->storedSum == parsed->computedSum ? 1 : 0;
}

// A heap copy of exactly the input's size, so a read past it is caught.
int Validate(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return qj::ValidateImage(nullptr, 0);
  auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), copy.get());
  return qj::ValidateImage(copy.get(), static_cast<std::uint32_t>(bytes.size()));
}

void SetStoredSum(std::vector<std::uint8_t>& bytes, std::uint32_t sum) {
  for (int i = 0; i < 4; ++i) bytes[bytes.size() - 5 + i] = static_cast<std::uint8_t>(sum >> (24 - 8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1u << 20) return 0;
  std::vector<std::uint8_t> bytes(data, data + size);
  if (Validate(bytes) != Reference(bytes)) std::abort();

  bytes.insert(bytes.end(), {'S', 0, 0, 0, 0, 'E'});
  const auto parsed = qj::test::ParseImage(bytes);
  if (!parsed) {
    if (Validate(bytes) != 0) std::abort();
    return 0;
  }
  SetStoredSum(bytes, parsed->computedSum);
  if (Validate(bytes) != 1) std::abort();
  SetStoredSum(bytes, parsed->computedSum + 1);
  if (Validate(bytes) != 0) std::abort();
  return 0;
}
