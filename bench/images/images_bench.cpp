// Validation speed over the carried images, and the cost of assembling and
// freeing the whole set before a transfer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "images/carried_images.h"
#include "images/firmware_image_set.h"
#include "images/validate_image.h"

namespace {

void BM_ValidateImage(benchmark::State& state) {
  const auto data = qj::CarriedImages()[static_cast<std::size_t>(state.range(0))].data;
  const auto length = static_cast<std::uint32_t>(data.size());
  for (auto _ : state) {
    const int valid = qj::ValidateImage(data.data(), length);
    if (valid != 1) state.SkipWithError("a carried image does not validate");
    benchmark::DoNotOptimize(valid);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length);
  state.SetLabel(std::string(qj::CarriedImages()[static_cast<std::size_t>(state.range(0))].label));
}
BENCHMARK(BM_ValidateImage)->DenseRange(0, 2);

// The three images one after the other, as LoadImages validates them.
void BM_ValidateAllImages(benchmark::State& state) {
  std::int64_t bytes = 0;
  for (const qj::ImageSource& image : qj::CarriedImages()) bytes += static_cast<std::int64_t>(image.data.size());
  for (auto _ : state) {
    for (const qj::ImageSource& image : qj::CarriedImages()) {
      benchmark::DoNotOptimize(qj::ValidateImage(image.data.data(), static_cast<std::uint32_t>(image.data.size())));
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ValidateAllImages);

// LoadImages (allocate, copy the pieces, validate) and ReleaseImages, for
// all three images: the work done before each printer's transfer.
void BM_LoadAndReleaseImages(benchmark::State& state) {
  qj::FirmwareImageSet set;
  for (auto _ : state) {
    if (set.LoadImages() != 1) state.SkipWithError("LoadImages failed");
    benchmark::DoNotOptimize(set.image(0).buffer());
    set.ReleaseImages();
  }
  std::int64_t bytes = 0;
  for (const qj::FirmwareImage& image : set.images()) bytes += image.totalLength();
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_LoadAndReleaseImages)->Unit(benchmark::kMicrosecond);

}  // namespace
