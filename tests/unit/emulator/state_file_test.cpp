/*
 * Checks that a printer's memory survives being written to a state file and read back, and that a
 * damaged state is refused without touching the target. The first half works on bytes: EncodeState
 * builds the layout, the damage cases alter one thing in it, and DecodeState has to reject the
 * result. The second half runs PrinterModel objects one after another on the same path, so each
 * new object plays the part of a restart and shows what the file held at that moment.
 */
#include "emulator/state_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/printer_model.h"
#include "tests/support/case_names.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/emulator/emulator_test_support.h"
#include "tests/support/virtual_clock.h"

namespace qjemu {
namespace {

using test::Bytes;
using test::ImageStream;
using test::Link;

// 8 magic + 2 version + 2 count + 3 x (1 + 4 + 4) + the areas + 4 CRC.
constexpr std::size_t kStateSize = 8 + 2 + 2 + 27 + 0x0A0000 + 0x040000 + 0x040000 + 4;

TEST(Crc32, KnownCheckValue) {
  // The nine digits are the customary check input for CRC-32, and 0xCBF43926 is the standard
  // result.
  const std::string text = "123456789";
  EXPECT_EQ(Crc32(Bytes(text.begin(), text.end())), 0xCBF43926u);
  EXPECT_EQ(Crc32({}), 0x00000000u);
}

TEST(StateEncoding, LayoutOfTheHeadAndTheAreas) {
  Memory memory;
  memory.PutVersionText(1, "318D81");
  const Bytes state = EncodeState(memory);
  ASSERT_EQ(state.size(), kStateSize);
  EXPECT_EQ(std::string(state.begin(), state.begin() + 8), "QJ417MEM");
  // Numbers are big-endian: format version 1, three areas, then the first area's letter, start
  // 0x00020000 and size 0x000A0000. The head plus this first area header takes 12 + 9 = 21 bytes,
  // which is why the area data begins at 21.
  EXPECT_EQ(Bytes(state.begin() + 8, state.begin() + 21),
            (Bytes{0, 1, 0, 3, 'p', 0x00, 0x02, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00}));
  const std::size_t data2 = 21 + 0x0A0000;
  EXPECT_EQ(Bytes(state.begin() + data2, state.begin() + data2 + 9),
            (Bytes{'t', 0x00, 0x0F, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}));
  // The text lies 0x100 bytes into the area's data, which follows the 9-byte area header.
  EXPECT_EQ(std::string(state.begin() + data2 + 9 + 0x100, state.begin() + data2 + 9 + 0x106), "318D81");
  const std::uint32_t crc = Crc32(std::span<const std::uint8_t>(state).first(state.size() - 4));
  EXPECT_EQ(Bytes(state.end() - 4, state.end()),
            (Bytes{static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                   static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)}));
  Memory back;
  ASSERT_TRUE(DecodeState(state, back));
  EXPECT_EQ(back, memory);
}

struct DamageCase {
  std::string name;
  std::function<void(Bytes&)> damage;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedStateTest : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedStateTest, IsRejectedWhole) {
  Memory memory;
  memory.PutVersionText(0, "316F83");
  Bytes state = EncodeState(memory);
  GetParam().damage(state);
  Memory target;
  // The target differs both from the encoded state and from an empty Memory, so a partial load and
  // a reset would each be noticed.
  target.PutVersionText(0, "OLDOLD");
  const Memory before = target;
  EXPECT_FALSE(DecodeState(state, target));
  EXPECT_EQ(target, before);
}

// Rewrites the CRC so that only the damaged field can be the reason.
void FixCrc(Bytes& state) {
  // Needs at least four bytes, since size() - 4 would wrap around on anything shorter. The loop
  // stores the CRC high byte first, with shifts of 24, 16, 8 and 0, as the encoder does.
  const std::uint32_t crc = Crc32(std::span<const std::uint8_t>(state).first(state.size() - 4));
  for (int i = 0; i < 4; ++i) state[state.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
}

// Damage without FixCrc has to be caught by the length or the CRC. With it the CRC is right again,
// so the field itself must be checked: s[15] = 0x01 turns the start 0x00020000 into 0x00020100,
// and s[17] = 0x09 turns the size 0x000A0000 into 0x090A0000. "HeadOnly" keeps 21 bytes and so
// stops right before the first area's data.
INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedStateTest,
    testing::Values(DamageCase{"Empty", [](Bytes& s) { s.clear(); }},
                    DamageCase{"OneByteShort", [](Bytes& s) { s.pop_back(); }},
                    DamageCase{"OneByteLonger", [](Bytes& s) { s.push_back(0); }},
                    DamageCase{"HeadOnly", [](Bytes& s) { s.resize(21); }},
                    DamageCase{"DataByteFlipped", [](Bytes& s) { s[1000] ^= 0x01; }},
                    DamageCase{"CrcFlipped", [](Bytes& s) { s.back() ^= 0x80; }},
                    DamageCase{"Magic", [](Bytes& s) { s[0] = 'X'; FixCrc(s); }},
                    DamageCase{"FormatVersion", [](Bytes& s) { s[9] = 2; FixCrc(s); }},
                    DamageCase{"AreaCount", [](Bytes& s) { s[11] = 2; FixCrc(s); }},
                    DamageCase{"Letter", [](Bytes& s) { s[12] = 'c'; FixCrc(s); }},
                    DamageCase{"StartAddress", [](Bytes& s) { s[15] = 0x01; FixCrc(s); }},
                    DamageCase{"AreaSize", [](Bytes& s) { s[17] = 0x09; FixCrc(s); }}),
    qj::test::NameMember());

class StateFileTest : public testing::Test {
 protected:
  PrinterConfig Config(bool saveAfterChanges = false) {
    PrinterConfig config;
    config.stateFile = path_;
    config.saveAfterChanges = saveAfterChanges;
    return config;
  }
  // Sends an accepted image whose only record is the version text at 0x100 into DATA1. The printer
  // has to enter the loader before the image is sent.
  void SendData1(PrinterModel& printer, const char* version) {
    Link link(printer);
    link.EnterLoader(clock_);
    link.SendImage('p', ImageStream().Text(test::kData1Start + 0x100, version).Build(), clock_);
  }

  qj::test::TempDir dir_;
  // Must stay below dir_, because members are initialized in the order of their declaration and
  // this one uses dir_.
  std::string path_ = dir_ / "printer1.state";
  qj::VirtualClock clock_;
};

TEST_F(StateFileTest, MemoryAndVersionsSurviveARestart) {
  {
    PrinterModel printer(clock_, Config());
    EXPECT_EQ(printer.stateFileStatus(), StateFileStatus::kAbsent);
    SendData1(printer, "316F83");
    EXPECT_FALSE(std::filesystem::exists(path_));  // saved only when asked
    ASSERT_TRUE(printer.SaveState());
  }
  EXPECT_EQ(std::filesystem::file_size(path_), kStateSize);
  EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
  PrinterModel again(clock_, Config());
  EXPECT_EQ(again.stateFileStatus(), StateFileStatus::kLoaded);
  EXPECT_EQ(again.Versions().versions[0], "316F83");
  // Only DATA1 was sent, so the second version is still the one a new printer has.
  EXPECT_EQ(again.Versions().versions[1], "318D80");
  // The first printer had been switched to the loader, but the mode is not part of the state file
  // and a restart begins in normal mode.
  EXPECT_EQ(again.mode(), Mode::kNormal);
}

TEST_F(StateFileTest, SavedAfterEachImageAndModeSwitchWhenConfigured) {
  PrinterModel printer(clock_, Config(true));
  Link link(printer);
  link.EnterLoader(clock_);
  // Entering the loader is itself a mode switch, so the file exists before any image was sent.
  ASSERT_TRUE(std::filesystem::exists(path_));
  link.SendImage('p', ImageStream().Text(test::kData1Start + 0x100, "316F83").Build(), clock_);
  // The file is read through a temporary printer whose Config() leaves saving off, so looking at
  // the file does not rewrite it.
  EXPECT_EQ(PrinterModel(clock_, Config()).Versions().versions[0], "316F83");
  // A failed image is not saved by itself; the next mode switch saves the erased area.
  link.SendImage('p', ImageStream().Text(test::kData1Start + 0x100, "BROKEN").BuildWithSum(1), clock_);
  EXPECT_EQ(PrinterModel(clock_, Config()).Versions().versions[0], "316F83");
  link.Send(test::kResetLoader);
  // Six 0xFF characters rather than "BROKEN": nothing of the failed image remains in the area.
  EXPECT_EQ(PrinterModel(clock_, Config()).Versions().versions[0], std::string(6, '\xFF'));
}

TEST_F(StateFileTest, DamagedFileIsRejectedAndThePrinterStartsNew) {
  {
    PrinterModel printer(clock_, Config());
    SendData1(printer, "316F83");
    ASSERT_TRUE(printer.SaveState());
  }
  std::string bytes = qj::test::ReadFile(path_);
  // Flips one bit at offset 589845, inside the first area's data and far from the version text at
  // 277, so only the CRC can reveal it.
  bytes[bytes.size() / 2] ^= 0x10;
  qj::test::WriteFile(path_, bytes);
  PrinterModel printer(clock_, Config());
  EXPECT_EQ(printer.stateFileStatus(), StateFileStatus::kRejected);
  // A new printer's own version, not the "316F83" that the damaged file still holds.
  EXPECT_EQ(printer.Versions().versions[0], "316F80");
}

TEST_F(StateFileTest, UnreadableOrForeignPathsAreRejected) {
  // A directory at the path exists but cannot be read as a file, which must give kRejected and not
  // kAbsent.
  std::filesystem::create_directory(path_);
  EXPECT_EQ(PrinterModel(clock_, Config()).stateFileStatus(), StateFileStatus::kRejected);
  Memory memory;
  EXPECT_EQ(LoadStateFile(path_, memory), StateFileStatus::kRejected);
  qj::test::WriteFile(dir_ / "short", "QJ417MEM");
  EXPECT_EQ(LoadStateFile(dir_ / "short", memory), StateFileStatus::kRejected);
  // Neither failed load may have changed the memory passed in.
  EXPECT_EQ(memory, Memory());
}

TEST_F(StateFileTest, SaveFailsWithoutAFileOrAPlace) {
  PrinterModel none(clock_);
  EXPECT_EQ(none.stateFileStatus(), StateFileStatus::kNone);
  EXPECT_FALSE(none.SaveState());
  // Saving does not create missing parent directories; it fails and leaves nothing behind.
  EXPECT_FALSE(SaveStateFile(dir_ / "missing/dir/state", Memory()));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace qjemu
