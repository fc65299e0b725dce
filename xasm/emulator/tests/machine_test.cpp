// Machine set-up: ROM pages, RAM banks, the write sink, disks, page table.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "emu_fixture.h"

namespace vurn {
namespace {

using test::EmuMachine;
using test::SyntheticRom;

using vurn_emu_machine = EmuMachine;

// Checks what a Machine shows at each address for a given paging value, where writes land, how
// disks start and how page table entries are taken and released. The fixture tests tell the ROMs
// apart by the tags in their synthetic images, while the others build their own Machine. PeekZx
// and PokeZx go through the mapping that selectedPage and trdos choose; Bank, Rom48, Rom128 and
// Sink reach the storage directly, so comparing the two shows which page was really used. The last
// test boots a BASIC ROM and feeds it keys frame by frame.
struct RomCase {
  uint8_t page;   // 7FFD value
  uint8_t trdos;  // TR-DOS state
  uint8_t tag;    // signature expected at 0x0000
};

TEST_F(vurn_emu_machine, EachRomVisibleUnderItsPaging) {
  // Only bit 4 of the page picks the ROM: 0x2F has it clear and shows '1' although bit 5 is set.
  // TR-DOS state matters only when bit 4 is set, so {0x00, 1} still gives '1'.
  const RomCase cases[] = {
      {0x00, 0, '1'}, {0x10, 0, '4'}, {0x00, 1, '1'}, {0x10, 1, 'T'}, {0x17, 0, '4'}, {0x2F, 0, '1'}, {0xF8, 1, 'T'},
  };
  for (const RomCase& c : cases) {
    m.z.selectedPage = c.page;
    m.z.trdos = c.trdos;
    uint8_t want = c.tag;
    EXPECT_EQ(PeekZx(m, 0x0000), 'R');
    EXPECT_EQ(PeekZx(m, 0x0001), want) << "page " << int(c.page) << " trdos " << int(c.trdos);
    EXPECT_EQ(PeekZx(m, 0x3FFF), want);
  }
}

TEST_F(vurn_emu_machine, RamBanksInSlotsOneToThree) {
  for (uint8_t bank = 0; bank < 8; ++bank) {
    m.z.selectedPage = bank;
    PokeZx(m, 0xC000, static_cast<uint8_t>(0xB0 + bank));
  }
  // Reading the banks directly after all eight writes catches two page values that share one bank,
  // since the later write would have replaced the earlier value.
  for (uint8_t bank = 0; bank < 8; ++bank) EXPECT_EQ(m.Bank(bank)[0], 0xB0 + bank);
  // slot 1 is always bank 5, slot 2 always bank 2, whatever the page
  for (uint8_t page : {0x00, 0x07, 0x15}) {
    m.z.selectedPage = page;
    EXPECT_EQ(PeekZx(m, 0x4000), 0xB5);
    EXPECT_EQ(PeekZx(m, 0x8000), 0xB2);
  }
  // Bank 5 now sits in slots 1 and 3 at once, so a byte written at 0x4001 must be seen at 0xC001.
  m.z.selectedPage = 5;
  PokeZx(m, 0x4001, 0x5A);
  EXPECT_EQ(PeekZx(m, 0xC001), 0x5A);
}

TEST_F(vurn_emu_machine, Z80WritesToRomGoToTheSink) {
  // LD A,0x77; LD (0x1234),A; LD (0x4000),A
  Put(0x8000, {0x3E, 0x77, 0x32, 0x34, 0x12, 0x32, 0x00, 0x40});
  m.z.pc = 0x8000;
  // The program is 2 + 3 + 3 = 8 bytes long, so the break at 0x8008 comes after both stores.
  ASSERT_TRUE(RunToBreak(0x8008));
  EXPECT_EQ(PeekZx(m, 0x1234), 0x00);
  EXPECT_EQ(m.Rom128()[0x1234], 0x00);
  EXPECT_EQ(m.Sink()[0x1234], 0x77);
  EXPECT_EQ(PeekZx(m, 0x4000), 0x77);
}

TEST_F(vurn_emu_machine, PokeZxPatchesTheMappedRom) {
  m.z.selectedPage = 0x10;
  // Unlike a store by Z80 code, PokeZx writes through the read mapping and so changes the ROM
  // itself, here only the 48K one.
  PokeZx(m, 0x0000, 0xC9);
  EXPECT_EQ(PeekZx(m, 0x0000), 0xC9);
  EXPECT_EQ(m.Rom48()[0], 0xC9);
  EXPECT_EQ(m.Rom128()[0], 'R');
}

TEST_F(vurn_emu_machine, SecondInitKeepsMemoryAndRoms) {
  PokeZx(m, 0x8000, 0x42);
  std::vector<uint8_t> other(kZxPageSize, 0xEE);
  // The fixture has already built the machine, so this call must leave the RAM alone and ignore
  // the 0xEE images.
  InitMachine(m, RomImages{other, other, other});
  EXPECT_EQ(PeekZx(m, 0x8000), 0x42);
  EXPECT_EQ(m.Rom48()[1], '4');
}

TEST_F(vurn_emu_machine, EveryDiskStartsFormattedAndEmpty) {
  for (int d = 0; d < kDiskCount; ++d) {
    const uint8_t* img = m.Disk(d);
    EXPECT_EQ(img[0x8E2], 0x01);
    EXPECT_EQ(img[0x8E3], 0x16);
    // The free sector count is stored low byte first, 0xF0 then 0x09: 2544 = 159 tracks of 16
    // sectors, which leaves out the system track.
    EXPECT_EQ(img[0x8E5] | img[0x8E6] << 8, 2544);
    EXPECT_EQ(img[0x8E7], 0x10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(img + 0x8F5), 8), "TR-0    ");
    EXPECT_EQ(img[0x8FD], 0);
    EXPECT_EQ(img[0], 0);
    EXPECT_EQ(img[kDiskSize - 1], 0);
  }
}

TEST(vurn_emu_rom_images, ShortAndLongImagesAreClampedToThePage) {
  Machine m;
  std::vector<uint8_t> shortRom = {1, 2, 3};
  std::vector<uint8_t> longRom(kZxPageSize + 100, 0xAB);
  InitMachine(m, RomImages{longRom, shortRom, {}});
  EXPECT_EQ(m.Rom48()[kZxPageSize - 1], 0xAB);
  EXPECT_EQ(m.Rom128()[0], 1);
  EXPECT_EQ(m.Rom128()[2], 3);
  EXPECT_EQ(m.Rom128()[3], 0);  // the rest of a short image's page stays zero
  EXPECT_EQ(m.TrdosRom()[0], 0);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  // A file that cannot be opened gives an empty vector, which the callers' size checks then
  // report.
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A free 48K BASIC ROM (Debian's opense-basic, installed by scripts/install-tools.sh)
// and the build's stand-in for the 128K editor ROM.
const std::string kFreeRom48 = "/usr/share/spectrum-roms/opense.rom";
const std::string kStandIn128 = std::string(TEST_BINARY_DIR) + "/xasm/archive/128.rom";

TEST(vurn_emu_rom_images, RealRomsAppearAtZeroUnderTheirPaging) {
  std::vector<uint8_t> r48 = ReadFile(kFreeRom48), r128 = ReadFile(kStandIn128);
  ASSERT_EQ(r48.size(), kZxPageSize);
  ASSERT_EQ(r128.size(), kZxPageSize);
  Machine m;
  InitMachine(m, RomImages{r48, r128, {}});
  for (uint16_t a : {0x0000, 0x0038, 0x1234, 0x3FFF}) {
    m.z.selectedPage = 0x10;
    EXPECT_EQ(PeekZx(m, a), r48[a]);
    m.z.selectedPage = 0x00;
    EXPECT_EQ(PeekZx(m, a), r128[a]);
  }
}

TEST(vurn_emu_page_table, AllocatesFirstFreeRunAndRejectsBadIndices) {
  PageTable pt;
  EXPECT_EQ(pt.PageStride(), 1);
  EXPECT_EQ(pt.AllocPages(4), 0);
  EXPECT_EQ(pt.AllocPages(2), 4);
  EXPECT_TRUE(pt.FreePage(1));
  EXPECT_FALSE(pt.FreePage(1));  // already free
  // Pages 0 and 2 to 5 are in use here, so a run of two starts at 6, and the single page asked for
  // next fills the hole at 1.
  EXPECT_EQ(pt.AllocPages(2), 6);  // the hole at 1 is too small
  EXPECT_EQ(pt.AllocPages(1), 1);
  EXPECT_FALSE(pt.SetPage(128, nullptr, 0));
  EXPECT_FALSE(pt.FreePage(128));
  EXPECT_FALSE(pt.FreePage(-1));
  // Index 128 is already out of range, so a run of 200 cannot fit; the answer is then 0.
  EXPECT_EQ(pt.AllocPages(200), 0);
}

TEST(vurn_emu_page_table, FreeingTheMachineReleasesItsEntries) {
  Machine m;
  InitMachine(m, RomImages{});
  EXPECT_EQ(m.memoryFirst, 0);
  EXPECT_EQ(m.diskFirst, kMemoryPages);
  // Freeing clears built, and that lets the next InitMachine build again instead of keeping what
  // is there. The entries checked below are the first of the memory run and the first of the disk
  // run, which follows it.
  FreeEmulatorPages(m);
  EXPECT_FALSE(m.built);
  EXPECT_FALSE(m.pageTable.Entry(0).InUse());
  EXPECT_FALSE(m.pageTable.Entry(kMemoryPages).InUse());
  InitMachine(m, RomImages{});
  EXPECT_TRUE(m.built);
  EXPECT_EQ(m.memoryFirst, 0);
}

}  // namespace
}  // namespace vurn

namespace vurn {
namespace {

// A real 48K BASIC ROM boots, reads the keyboard that a key script drives, and
// runs the typed line: PRINT 1, typed letter by letter, leaves the glyph of '1'
// at the top left.
TEST(vurn_emu_real_rom, BootsAndRunsATypedLine) {
  std::vector<uint8_t> r48 = ReadFile(kFreeRom48), r128 = ReadFile(kStandIn128);
  ASSERT_EQ(r48.size(), kZxPageSize) << kFreeRom48;
  auto m = std::make_unique<Machine>();
  InitMachine(*m, RomImages{r48, r128, {}});
  ResetMachine(*m);
  m->z.selectedPage = 0x10;
  ApplySelectedPage(*m);
  m->z.breakAddress = kNoBreak;
  KeyScriptClear(m->keys);
  ASSERT_TRUE(KeyScriptAppend(m->keys, std::string_view(":100#:5:5#P#R#I#N#T#_#1")));
  KeyScriptRestart(m->keys);
  // The key script is ticked before each frame so that the ROM's keyboard scan in that frame sees
  // the new keys. RunFrame must return 0, as 1 means a break was reached.
  auto run = [&](int frames) {
    for (int f = 0; f < frames; ++f) {
      KeyScriptTick(*m);
      ASSERT_EQ(RunFrame(*m), 0);
    }
  };
  run(300);
  // Interrupt mode 1 with interrupts enabled shows that the ROM has finished its start-up and can
  // scan the keyboard.
  EXPECT_EQ(m->z.im, 1);
  EXPECT_EQ(m->z.iff1, 1);
  // The system variable E_LINE holds the address of the line being edited, low byte first.
  uint16_t eline = static_cast<uint16_t>(PeekZx(*m, 0x5C59) | PeekZx(*m, 0x5C5A) << 8);
  std::string typed;
  for (uint16_t a = eline; a < eline + 7; ++a) typed += static_cast<char>(PeekZx(*m, a));
  EXPECT_EQ(typed, "print 1");
  EXPECT_EQ(PeekZx(*m, 0x5C08), '1');  // LAST_K

  // ENTER is added only after the typed text has been checked, because running the line clears the
  // edit area. The script is not restarted, so the earlier keys are not played again.
  ASSERT_TRUE(KeyScriptAppend(m->keys, std::string_view(":5:20#e")));
  run(100);
  EXPECT_EQ(PeekZx(*m, 0x5C3A), 0xFF);  // ERR_NR: "0 OK"
  // The font starts at 0x3D00 with the space, 8 bytes a character: '1' is 17 places on, at 0x3D00
  // + 136 = 0x3D88. On screen the next pixel row of a character cell is 256 bytes further.
  uint16_t font = 0x3D00 + ('1' - ' ') * 8;
  for (int row = 0; row < 8; ++row) EXPECT_EQ(PeekZx(*m, 0x4000 + row * 256), r48[font + row]) << row;
}

}  // namespace
}  // namespace vurn
