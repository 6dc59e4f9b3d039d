/*
 * Gathers the carried images' data for a header line, then puts a UsbCallRecorder in front of the
 * library that RecordableUsb holds.
 */
#include "app/usb_recording_start.h"

#include <vector>

#include "images/carried_images.h"
#include "platform/block_hash.h"
#include "printer/usb_call_recorder.h"

#ifndef QJ_PROGRAM_VERSION
#error "QJ_PROGRAM_VERSION must be defined by the build"
#endif

namespace qj {

bool RecordableUsb::StartRecording(Clock& clock, const std::string& path, Console& console, std::string& why) {
  auto writeLine = OpenRecordingFile(path, why);
  if (!writeLine) return false;
  std::vector<RecordedImageInfo> images;
  for (const ImageSource& source : CarriedImages()) {
    images.push_back({std::string(source.label), source.kind, std::string(source.expectedVersion),
                      std::string(source.expectedChecksum), static_cast<std::uint32_t>(source.data.size()),
                      BlockHash(source.data)});
  }
  // The recorder takes over the old library and then replaces it in inner_, so a second call would
  // wrap one recorder in another. The lambda holds console by reference, so console must outlive
  // its use there.
  inner_ = std::make_unique<UsbCallRecorder>(std::move(inner_), clock,
                                             UsbRecordingHeaderLine(QJ_PROGRAM_VERSION, images, clock.TickCount()),
                                             std::move(writeLine),
                                             [&console](const std::string& line) { console.ErrLine(line); });
  return true;
}

}  // namespace qj
