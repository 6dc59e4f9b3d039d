#pragma once

// What an emulated printer is expected to receive from a run (its commands,
// as the emulator names them, and the image bytes) and what it then holds.

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/printer_model.h"
#include "tests/support/expected_log.h"

namespace qj::test {

// The areas' versions and checksums as the version report gives them.
inline AreaTexts TextsOf(const qjemu::VersionInfo& info) {
  AreaTexts texts;
  for (int i = 0; i < 3; ++i) {
    texts.versions[i] = info.versions[static_cast<std::size_t>(i)];
    texts.checksums[i] = Hex4(info.checksums[static_cast<std::size_t>(i)]);
  }
  return texts;
}

inline AreaTexts AreasOf(const qjemu::PrinterModel& printer) { return TextsOf(printer.Versions()); }

// The commands a printer receives, as the emulator names them.
class ExpectedCommands {
 public:
  ExpectedCommands& Command(std::string name) {
    names.push_back(std::move(name));
    return *this;
  }
  // A wake-up and one status request of both blocks.
  ExpectedCommands& StatusConversation() { return Command("wake-up").Command("status request '0'"); }
  ExpectedCommands& EnterLoader() { return Command("enter loader mode"); }
  ExpectedCommands& VersionRequest() { return Command("version request"); }
  ExpectedCommands& Image(int index) {
    static const char* const kLetters[3] = {"'p'", "'t'", "'f'"};
    return Command(std::string("prepare image ") + kLetters[index])
        .Command(std::string("start image ") + kLetters[index]);
  }
  ExpectedCommands& Reset() { return Command("reset loader mode"); }
  // Discovery, then a whole successful update.
  ExpectedCommands& DiscoveredAndUpdated() {
    StatusConversation().StatusConversation().EnterLoader().VersionRequest();
    for (int i = 0; i < 3; ++i) Image(i);
    return VersionRequest().Reset();
  }

  std::vector<std::string> names;
};

inline std::vector<std::string> CommandNames(const qjemu::PrinterModel& printer) {
  std::vector<std::string> names;
  for (const qjemu::ReceivedCommand& c : printer.Commands()) names.push_back(c.Describe());
  return names;
}

// The image bytes an updated printer receives: every full 4096-byte block
// and the tail rounded down to 64 bytes plus 64.
inline constexpr std::uint64_t kSentBytes[3] = {248 * 4096 + 64, 100 * 4096 + 64, 89 * 4096 + 3904};

}  // namespace qj::test
