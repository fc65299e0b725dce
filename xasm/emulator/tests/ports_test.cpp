// Ports (paging, AY latch, keyboard, Beta disk gating) and the TR-DOS switch
// on transfers of control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu_fixture.h"

namespace vurn {
namespace {

using test::EmuMachine;
using vurn_emu_ports = EmuMachine;
using vurn_emu_trdos = EmuMachine;

TEST_F(vurn_emu_ports, PagingPortHasNoLock) {
  m.Bank(7)[0] = 0x77;
  OutPort(m, 0x7FFD, 0x17);
  EXPECT_EQ(m.Read(0xC000), 0x77);
  EXPECT_EQ(m.Read(0x0001), '4');
  OutPort(m, 0x7FFD, 0x00);  // bit 5 was set before: still pages
  EXPECT_EQ(m.Read(0xC000), 0x00);
  EXPECT_EQ(m.Read(0x0001), '1');
  OutPort(m, 0x1FFD, 0x13);  // any port with low byte FD and A15 = 0
  EXPECT_EQ(m.outShadow[0xFD], 0x13);
  EXPECT_EQ(m.Read(0x0001), '4');
}

TEST_F(vurn_emu_ports, PagingFromZ80CodeTakesEffectAtOnce) {
  m.Bank(7)[0] = 0x77;
  // LD BC,0x7FFD; LD A,0x17; OUT (C),A; LD A,(0xC000)
  Put(0x8000, {0x01, 0xFD, 0x7F, 0x3E, 0x17, 0xED, 0x79, 0x3A, 0x00, 0xC0});
  m.z.pc = 0x8000;
  // The load follows the OUT in the same run, so bank 7 must be mapped in the middle of a frame
  // and not at the start of the next one.
  ASSERT_TRUE(RunToBreak(0x800A));
  EXPECT_EQ(m.z.af >> 8, 0x77);
}

TEST_F(vurn_emu_ports, AyRegisterLatch) {
  OutPort(m, 0xFFFD, 0x07);
  // Port 0xFFFD selects a register and reads it back; 0xBFFD only writes it, so reading that port
  // gives 0xFF.
  OutPort(m, 0xBFFD, 0x3F);
  EXPECT_EQ(InPort(m, 0xFFFD), 0x3F);
  EXPECT_EQ(m.ayRegisters[7], 0x3F);
  EXPECT_EQ(InPort(m, 0xBFFD), 0xFF);
  OutPort(m, 0xFFFD, 0x1A);  // register number masked to 0-15
  EXPECT_EQ(m.aySelect, 0x0A);
}

TEST_F(vurn_emu_ports, BorderIsStored) {
  OutPort(m, 0x00FE, 0x3D);
  // Only the low three bits are the border colour, 0x3D & 7 = 5, while the shadow keeps the whole
  // byte.
  EXPECT_EQ(m.border, 5);
  EXPECT_EQ(m.outShadow[0xFE], 0x3D);
}

// A clear bit in the port's high byte selects a half-row: 0xF7 has bit 3 clear and selects
// half-row 3. Pressed keys are set bits in the matrix but read as 0, so keys 0x12 give 0xFF ^ 0x12
// = 0xED.
struct KeyCase {
  uint16_t port;
  int halfRow;
  uint8_t keys;
  uint8_t want;
};

TEST_F(vurn_emu_ports, KeyboardHalfRows) {
  const KeyCase cases[] = {
      {0xFEFE, 0, 0x01, 0xFE},  // CAPS SHIFT
      {0x7FFE, 7, 0x01, 0xFE},  // SPACE
      {0xFEFE, 7, 0x01, 0xFF},  // another half-row is not selected
      {0x00FE, 3, 0x12, 0xED},  // all half-rows selected
      {0xF7FE, 3, 0x1F, 0xE0},
      {0xFFFE, 0, 0x1F, 0xFF},  // none selected
  };
  for (const KeyCase& c : cases) {
    // Without this, keys from earlier cases would stay down and show up when 0x00FE selects all
    // the half-rows.
    m.keyMatrix.fill(0);
    m.keyMatrix[c.halfRow] = c.keys;
    EXPECT_EQ(InPort(m, c.port), c.want) << std::hex << c.port;
  }
  m.keyMatrix.fill(0);
  EXPECT_EQ(InPort(m, 0x00FE), 0xFF);
}

TEST_F(vurn_emu_ports, BetaPortsAnswerOnlyInTrdos) {
  m.z.trdos = 0;
  EXPECT_EQ(InPort(m, 0x001F), 0x00);
  for (uint16_t p : {0x003F, 0x005F, 0x007F, 0x00FF}) EXPECT_EQ(InPort(m, p), 0xFF);
  OutPort(m, 0x005F, 0x09);
  // The write to 0x5F outside TR-DOS must not reach the controller, so the sector is still 0; the
  // same write with trdos set is accepted.
  EXPECT_EQ(m.fdc.sector, 0);
  m.z.trdos = 1;
  OutPort(m, 0x005F, 0x09);
  EXPECT_EQ(m.fdc.sector, 9);
  EXPECT_EQ(InPort(m, 0x005F), 0x09);
  EXPECT_EQ(InPort(m, 0x1234), 0xFF);  // unused port
}

// Transfers of control and the TR-DOS state.
struct TransferCase {
  const char* what;
  std::vector<uint8_t> code;  // at 0x8000 (or in the 48 ROM when inRom)
  // JR has a short reach and must start in the ROM just below its target: 0x3CF0 + 2 + 0x0E =
  // 0x3D00. The case with no code starts at 0x3CFE and runs through two zero bytes, which are
  // NOPs.
  bool inRom;
  uint16_t start;
  uint8_t page;   // 7FFD value
  uint8_t trdos;  // state before
  uint16_t stop;  // break address
  uint8_t want;   // state after
};

TEST_F(vurn_emu_trdos, OnlyListedTransfersSwitch) {
  const TransferCase cases[] = {
      {"JP into 3Dxx with the 48 ROM", {0xC3, 0x00, 0x3D}, false, 0x8000, 0x10, 0, 0x3D00, 1},
      {"JP with the 128 ROM", {0xC3, 0x00, 0x3D}, false, 0x8000, 0x00, 0, 0x3D00, 0},
      {"JP Z taken", {0xCA, 0x00, 0x3D}, false, 0x8000, 0x10, 0, 0x3D00, 1},
      {"JP NZ not taken", {0xC2, 0x00, 0x3D}, false, 0x8000, 0x10, 0, 0x8003, 0},
      {"CALL", {0xCD, 0x13, 0x3D}, false, 0x8000, 0x10, 0, 0x3D13, 1},
      {"CALL NZ not taken", {0xC4, 0x13, 0x3D}, false, 0x8000, 0x10, 0, 0x8003, 0},
      {"RET", {0x21, 0x00, 0x3D, 0xE5, 0xC9}, false, 0x8000, 0x10, 0, 0x3D00, 1},
      {"RET Z taken", {0x21, 0x00, 0x3D, 0xE5, 0xC8}, false, 0x8000, 0x10, 0, 0x3D00, 1},
      {"RETN", {0x21, 0x00, 0x3D, 0xE5, 0xED, 0x45}, false, 0x8000, 0x10, 0, 0x3D00, 1},
      {"RETI", {0x21, 0x00, 0x3D, 0xE5, 0xED, 0x4D}, false, 0x8000, 0x10, 0, 0x3D00, 1},
      {"JP (HL) does not switch", {0x21, 0x00, 0x3D, 0xE9}, false, 0x8000, 0x10, 0, 0x3D00, 0},
      {"JR does not switch", {0x18, 0x0E}, true, 0x3CF0, 0x10, 0, 0x3D00, 0},
      {"running into 3Dxx does not switch", {}, true, 0x3CFE, 0x10, 0, 0x3D00, 0},
      {"RST below 4000 stays", {0xFF}, false, 0x8000, 0x10, 1, 0x0038, 1},
      {"JP below 4000 stays", {0xC3, 0x00, 0x30}, false, 0x8000, 0x10, 1, 0x3000, 1},
      {"JP to 4000 or above leaves", {0xC3, 0x00, 0x90}, false, 0x8000, 0x10, 1, 0x9000, 0},
      {"transfer with bit 4 clear leaves", {0xC3, 0x00, 0x30}, false, 0x8000, 0x00, 1, 0x3000, 0},
      {"JR to RAM keeps TR-DOS", {0x18, 0x00}, false, 0x8000, 0x10, 1, 0x8002, 1},
      {"DJNZ keeps TR-DOS", {0x06, 0x02, 0x10, 0xFE}, false, 0x8000, 0x10, 1, 0x8004, 1},
  };
  for (const TransferCase& c : cases) {
    SCOPED_TRACE(c.what);
    m.z.selectedPage = 0x10;
    for (size_t k = 0; k < c.code.size(); ++k) {
      if (c.inRom)
        m.Rom48()[c.start + k] = c.code[k];
      else
        PokeZx(m, static_cast<uint16_t>(c.start + k), c.code[k]);
    }
    // The run takes its paging from the shadow, so c.page goes here and not into selectedPage.
    m.outShadow[0xFD] = c.page;
    m.z.trdos = c.trdos;
    m.z.pc = c.start;
    m.z.sp = 0xA000;
    // The conditional cases depend on this flag: JP Z and RET Z are taken, JP NZ and CALL NZ fall
    // through to 0x8003.
    m.z.af = 0x0040;  // Z set
    ASSERT_TRUE(RunToBreak(c.stop));
    EXPECT_EQ(m.z.trdos, c.want);
    // With bit 4 clear the 128 ROM shows whatever the TR-DOS state, so c.want matters only when it
    // is set.
    uint8_t slot0 = (c.page & 0x10) ? (c.want ? 'T' : '4') : '1';
    EXPECT_EQ(m.Read(0x0001), slot0);
    // ROM patches are undone so that later cases that run in the ROM find zeros there again.
    for (size_t k = 0; k < c.code.size(); ++k)
      if (c.inRom) m.Rom48()[c.start + k] = 0;
  }
}

TEST_F(vurn_emu_trdos, CallIntoTrdosAndReturnToRam) {
  // The RET is placed only in the TR-DOS ROM; the 48 ROM holds zero at this address. Getting back
  // to 0x8003 therefore shows that the instruction was fetched after the ROM switch.
  m.TrdosRom()[0x3D13] = 0xC9;  // RET in the TR-DOS ROM
  Put(0x8000, {0xCD, 0x13, 0x3D});
  m.outShadow[0xFD] = 0x10;
  m.z.pc = 0x8000, m.z.sp = 0xA000;
  ASSERT_TRUE(RunToBreak(0x3D13));
  EXPECT_EQ(m.z.trdos, 1);
  EXPECT_EQ(m.Read(0x3D13), 0xC9);
  // The second run goes on from 0x3D13. The RET goes to 0x8003, above the ROM area, and so leaves
  // TR-DOS.
  ASSERT_TRUE(RunToBreak(0x8003));
  EXPECT_EQ(m.z.trdos, 0);
  EXPECT_EQ(m.Read(0x0001), '4');
}

TEST_F(vurn_emu_trdos, PagingWriteKeepsTheTrdosState) {
  m.z.trdos = 1;
  OutPort(m, 0x7FFD, 0x10);
  EXPECT_EQ(m.Read(0x0001), 'T');
  OutPort(m, 0x7FFD, 0x00);
  // Clearing bit 4 hides the TR-DOS ROM but does not end the TR-DOS state.
  EXPECT_EQ(m.Read(0x0001), '1');
  EXPECT_EQ(m.z.trdos, 1);
}

TEST_F(vurn_emu_trdos, TablesAgreeWithTheirRule) {
  for (int h = 0; h < 256; ++h) {
    // The index is the target's high byte times 256 plus the paging value. Steps of 8 pass over
    // the three bank bits. For example, 0x3D with 0x10 is set in both tables, but 0x30 with 0x10
    // only in trdosStay: such a jump keeps TR-DOS on but cannot turn it on.
    for (int v = 0; v < 256; v += 0x08) {
      bool bit4 = v & 0x10;
      EXPECT_EQ(m.tables.trdosEnter[h * 256 + v], (h == 0x3D && bit4) ? 1 : 0);
      EXPECT_EQ(m.tables.trdosStay[h * 256 + v], (h < 0x40 && bit4) ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace vurn
