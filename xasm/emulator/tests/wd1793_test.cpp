// Disk controller behind the Beta disk ports (reached with TR-DOS active).
#include <gtest/gtest.h>

#include <vector>

#include "emu_fixture.h"

namespace vurn {
namespace {

class vurn_emu_fdc : public test::EmuMachine {
 protected:
  vurn_emu_fdc() {
    m.z.trdos = 1;
    for (int d = 0; d < kDiskCount; ++d)
      for (uint32_t k = 0; k < kDiskSize; ++k) m.Disk(d)[k] = static_cast<uint8_t>(k * 7 + (k >> 8) + d);
  }
  void Out(uint8_t low, uint8_t v) { OutPort(m, low, v); }
  uint8_t In(uint8_t low) { return InPort(m, low); }
  void Seek(uint8_t track) {
    Out(0x7F, track);
    Out(0x1F, 0x10);
  }
  static size_t Offset(int track, int side, int sector) { return ((track * 2 + side) * 16 + sector - 1) * 256; }
};

TEST_F(vurn_emu_fdc, ReadSectorReturnsImageBytes) {
  Out(0xFF, 0x00);  // disk 0, side 1
  Seek(1);
  Out(0x5F, 1);
  Out(0x1F, 0x80);
  for (int k = 0; k < 256; ++k) ASSERT_EQ(In(0x7F), m.Disk(0)[0x3000 + k]) << k;
  EXPECT_EQ(In(0xFF), 0xC0);
  EXPECT_EQ(m.fdc.command, 0);
  EXPECT_EQ(In(0x7F), m.fdc.data);  // the command has ended
}

TEST_F(vurn_emu_fdc, DiskAndSideComeFromTheSystemRegister) {
  Out(0xFF, 0x12);  // disk 2, side 0
  Seek(3);
  Out(0x5F, 5);
  Out(0x1F, 0x80);
  EXPECT_EQ(In(0x7F), m.Disk(2)[Offset(3, 0, 5)]);
  EXPECT_EQ(In(0x7F), m.Disk(2)[Offset(3, 0, 5) + 1]);
}

TEST_F(vurn_emu_fdc, MultiSectorReadStopsAfterSectorSixteen) {
  Out(0xFF, 0x00);
  Seek(2);
  Out(0x5F, 15);
  Out(0x1F, 0x90);
  for (int k = 0; k < 512; ++k) ASSERT_EQ(In(0x7F), m.Disk(0)[Offset(2, 1, 15) + k]) << k;
  EXPECT_EQ(m.fdc.command, 0);
  EXPECT_EQ(m.fdc.sector, 17);
  EXPECT_EQ(In(0xFF), 0xC0);
}

TEST_F(vurn_emu_fdc, RequestBitSevenTogglesDuringACommand) {
  Out(0x5F, 1);
  Out(0x1F, 0x80);
  EXPECT_EQ(In(0xFF), 0x40);
  EXPECT_EQ(In(0xFF), 0xC0);
  EXPECT_EQ(In(0xFF), 0x40);
  In(0x7F);  // a transfer clears it
  EXPECT_EQ(m.fdc.request & 0x80, 0);
}

struct SeekCase {
  uint8_t track;
  bool error;  // status bits 0x98 and the head stays
};

TEST_F(vurn_emu_fdc, SeekReachesTheLastTrackButNotBeyond) {
  const SeekCase cases[] = {{0, false}, {40, false}, {78, false}, {79, false}, {80, true}, {200, true}};
  for (const SeekCase& c : cases) {
    Out(0x1F, 0x00);  // restore
    Seek(50);
    Seek(c.track);
    EXPECT_EQ(m.fdc.track, c.track);
    EXPECT_EQ(m.fdc.physicalTrack, c.error ? 50 : c.track) << int(c.track);
    EXPECT_EQ((m.fdc.status & 0x98) == 0x98, c.error) << int(c.track);
  }
}

TEST_F(vurn_emu_fdc, SeekToLastTrackReadsIt) {
  Out(0xFF, 0x00);
  Seek(79);
  Out(0x5F, 1);
  Out(0x1F, 0x80);
  EXPECT_EQ(In(0x7F), m.Disk(0)[Offset(79, 1, 1)]);
}

TEST_F(vurn_emu_fdc, StepInToTrackEightyReadsButEightyOneFails) {
  Out(0xFF, 0x00);
  Seek(79);
  Out(0x1F, 0x50);  // step in, update the track register
  EXPECT_EQ(m.fdc.physicalTrack, 80);
  EXPECT_EQ(m.fdc.track, 80);
  Out(0x5F, 1);
  Out(0x1F, 0x80);
  EXPECT_EQ(In(0x7F), m.Disk(0)[Offset(80, 1, 1)]);
  Out(0x1F, 0x40);  // step in without update
  EXPECT_EQ(m.fdc.physicalTrack, 81);
  EXPECT_EQ(m.fdc.track, 80);
  Out(0x1F, 0x80);
  m.fdc.data = 0x5A;
  EXPECT_EQ(In(0x7F), 0x5A);
  EXPECT_EQ(m.fdc.status, 0x98);
}

TEST_F(vurn_emu_fdc, StepDirectionFollowsTheLastStep) {
  Seek(10);
  Out(0x1F, 0x70);  // step out with update
  EXPECT_EQ(m.fdc.physicalTrack, 9);
  Out(0x1F, 0x30);  // step: out again
  EXPECT_EQ(m.fdc.physicalTrack, 8);
  EXPECT_EQ(m.fdc.track, 8);
  Out(0x1F, 0x40);
  Out(0x1F, 0x20);  // step: in now, no update
  EXPECT_EQ(m.fdc.physicalTrack, 10);
  EXPECT_EQ(m.fdc.track, 8);
}

TEST_F(vurn_emu_fdc, WriteSectorStoresBytesAndEnds) {
  Out(0xFF, 0x01);  // disk 1, side 1
  Seek(4);
  Out(0x5F, 2);
  Out(0x1F, 0xA0);
  for (int k = 0; k < 256; ++k) Out(0x7F, static_cast<uint8_t>(255 - k));
  for (int k = 0; k < 256; ++k) ASSERT_EQ(m.Disk(1)[Offset(4, 1, 2) + k], 255 - k);
  EXPECT_EQ(m.Disk(1)[Offset(4, 1, 3)], static_cast<uint8_t>(Offset(4, 1, 3) * 7 + (Offset(4, 1, 3) >> 8) + 1));
  EXPECT_EQ(m.fdc.command, 15);
  EXPECT_EQ(In(0xFF), 0xC0);
}

TEST_F(vurn_emu_fdc, WriteWithSectorZeroChangesNothing) {
  Out(0xFF, 0x00);
  Seek(0);
  Out(0x5F, 0);
  Out(0x1F, 0xA0);
  uint8_t before = m.Disk(0)[Offset(0, 1, 1) - 256];
  Out(0x7F, 0xEE);
  EXPECT_EQ(m.fdc.status, 0xBC);
  EXPECT_EQ(m.Disk(0)[Offset(0, 1, 1) - 256], before);
  EXPECT_EQ(m.fdc.data, 0xEE);
}

TEST_F(vurn_emu_fdc, StatusIndexBitAlternatesAfterRestore) {
  Out(0x1F, 0x00);
  EXPECT_EQ(In(0x1F), 0x84);
  EXPECT_EQ(In(0x1F), 0x86);
  EXPECT_EQ(In(0x1F), 0x84);
  EXPECT_EQ(m.fdc.track, 0);
  EXPECT_EQ(m.fdc.sector, 0);
}

TEST_F(vurn_emu_fdc, TrackAndSectorPortsReadBack) {
  Out(0x3F, 33);
  Out(0x5F, 7);
  EXPECT_EQ(In(0x3F), 33);
  EXPECT_EQ(In(0x5F), 7);
  EXPECT_EQ(m.fdc.physicalTrack, 0);  // writing the track port does not move the head
  Out(0x1F, 0xD0);                    // force interrupt
  EXPECT_EQ(m.fdc.status & 0x80, 0x80);
}

// Z80 code in RAM (TR-DOS stays active: no listed transfer) reads track 1
// sector 1 of disk 0 with INIR, then writes it to sector 2 with OTIR.
TEST_F(vurn_emu_fdc, Z80CodeReadsAndWritesASector) {
  Put(0x8000, {
                  0x3E, 0x01, 0xD3, 0x7F,  // LD A,1; OUT (0x7F),A   track to seek
                  0x3E, 0x10, 0xD3, 0x1F,  // LD A,0x10; OUT (0x1F),A seek
                  0x3E, 0x00, 0xD3, 0xFF,  // LD A,0; OUT (0xFF),A   disk 0, side 1
                  0x3E, 0x01, 0xD3, 0x5F,  // LD A,1; OUT (0x5F),A   sector 1
                  0x3E, 0x80, 0xD3, 0x1F,  // LD A,0x80; OUT (0x1F),A read sector
                  0x21, 0x00, 0x90,        // LD HL,0x9000
                  0x01, 0x7F, 0x00,        // LD BC,0x007F
                  0xED, 0xB2,              // INIR
                  0x3E, 0x02, 0xD3, 0x5F,  // LD A,2; OUT (0x5F),A   sector 2
                  0x3E, 0xA0, 0xD3, 0x1F,  // LD A,0xA0; OUT (0x1F),A write sector
                  0x21, 0x00, 0x90,        // LD HL,0x9000
                  0x01, 0x7F, 0x00,        // LD BC,0x007F
                  0xED, 0xB3,              // OTIR
              });
  m.z.pc = 0x8000;
  ASSERT_TRUE(RunToBreak(0x8000 + 44));
  EXPECT_EQ(m.z.trdos, 1);
  for (int k = 0; k < 256; ++k) {
    ASSERT_EQ(PeekZx(m, static_cast<uint16_t>(0x9000 + k)), m.Disk(0)[Offset(1, 1, 1) + k]) << k;
    ASSERT_EQ(m.Disk(0)[Offset(1, 1, 2) + k], m.Disk(0)[Offset(1, 1, 1) + k]) << k;
  }
  EXPECT_EQ(m.fdc.command, 15);
  EXPECT_EQ(InPort(m, 0xFF), 0xC0);
}

TEST_F(vurn_emu_fdc, DiskImagesLoadIntoTheirDriveOnly) {
  std::vector<uint8_t> image(1000, 0x5E);
  EXPECT_EQ(LoadDiskImage(m, 3, image), DiskLoad::kOk);
  EXPECT_EQ(m.Disk(3)[999], 0x5E);
  EXPECT_EQ(m.Disk(3)[1000], static_cast<uint8_t>(1000 * 7 + (1000 >> 8) + 3));  // past the image: kept
  EXPECT_EQ(m.Disk(2)[0], 2);
  EXPECT_EQ(LoadDiskImage(m, 4, image), DiskLoad::kBadDrive);
  EXPECT_EQ(LoadDiskImage(m, -1, image), DiskLoad::kBadDrive);
  std::vector<uint8_t> big(kDiskSize + 1, 0x11);
  EXPECT_EQ(LoadDiskImage(m, 0, big), DiskLoad::kTooLarge);
  EXPECT_EQ(m.Disk(0)[0], 0);
  big.pop_back();
  EXPECT_EQ(LoadDiskImage(m, 0, big), DiskLoad::kOk);
  EXPECT_EQ(m.Disk(0)[kDiskSize - 1], 0x11);
  EXPECT_EQ(m.Disk(1)[0], 1);
}

TEST(vurn_emu_disks, NothingLoadsBeforeTheMachineIsBuilt) {
  Machine m;
  std::vector<uint8_t> image(10, 1);
  EXPECT_EQ(LoadDiskImage(m, 0, image), DiskLoad::kNoMachine);
  EXPECT_EQ(PeekZx(m, 0x8000), 0xFF);
  PokeZx(m, 0x8000, 1);  // ignored, no crash
}

}  // namespace
}  // namespace vurn
