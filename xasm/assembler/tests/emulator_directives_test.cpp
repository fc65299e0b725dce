// Emulator and memory-transfer directives: register copy through the $ZX.R.* labels, runs
// with break address and frame limit, pokes and peeks through the paging, image<->memory
// copies, key-script text and disk images.
#include "emulator_directives.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "archive.h"
#include "assemble_line.h"
#include "bytecode_ops.h"
#include "command_file.h"
#include "command_match.h"
#include "core_fixture.h"
#include "program_fixture.h"
#include "emulator/machine.h"
#include "host/process.h"
#include "labels.h"
#include "line_reader.h"
#include "listing.h"
#include "output_image.h"
#include "packer.h"
#include "trdos_image.h"

namespace vurn_test {
namespace {

using namespace vurn;

const std::string kStandIns = VURN_STANDIN_ROM_DIR;
// A free 48K BASIC ROM: Debian's opense-basic, installed by scripts/install-tools.sh.
const std::string kFreeRom48 = "/usr/share/spectrum-roms/opense.rom";
const std::string kZ80CmdPath = std::string(PROJECT_ROOT_DIR) + "/xasm/isa/z80.cmd";

struct SystemValue {
  const char* name;
  Real value;
};
constexpr SystemValue kZxLabels[] = {
    {"$ZX.R.PC", 0},    {"$ZX.R.HL", 0},    {"$ZX.R.DE", 0},      {"$ZX.R.BC", 0},     {"$ZX.R.AF", 0},
    {"$ZX.R.XHL", 0},   {"$ZX.R.XDE", 0},   {"$ZX.R.XBC", 0},     {"$ZX.R.XAF", 0},    {"$ZX.R.SP", 0},
    {"$ZX.R.IX", 0},    {"$ZX.R.IY", 0},    {"$ZX.R.IR", 0},      {"$ZX.R.IM", 0},     {"$ZX.R.PAGE", 16},
    {"$ZX.R.BREAK", -1}, {"$ZX.R.CYCLES", 71680}, {"$ZX.R.DOTACTS", 0}, {"$ZX.R.TRDOS", 0},
};

int g_exit_code = -1;
int g_key_tests = 0;
int g_key_after = -1;  // key test that reports a key, -1 = never
int g_discards = 0;
struct ProgressCall {
  std::uint32_t address, first, second;
};
std::vector<ProgressCall> g_progress;

class vurn_emudir : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCore();
    for (const SystemValue& v : kZxLabels) DefineLabel(v.name, v.value, kKeyPageAndRegisters, 1);
    SetAssemblerConsole(&console_);
    FinishProgramHook = [](int code) { g_exit_code = code; };
    g_exit_code = -1;
    g_key_tests = 0;
    g_key_after = -1;
    g_discards = 0;
    g_progress.clear();
    ProgressHook = nullptr;
    EmulatorRunControl.key_pressed = [] { return g_key_after >= 0 && ++g_key_tests >= g_key_after; };
    EmulatorRunControl.discard_keys = [] { ++g_discards; };
    EmulatorRunControl.frame_limit = 200;  // every run ends within 200 frames
    UseRoms(kStandIns + "/48.rom", kStandIns + "/128.rom", kStandIns + "/trA.rom");
    ZxMachine().z = Z80State{};  // no T-states left over from another test's run
    SetEmulatorDefaults();
    ResetEmulatorPassState();
  }
  void TearDown() override {
    FinishEmulator();  // the next test builds the machine again
    RomMemberNames[0] = "48.rom";
    RomMemberNames[1] = "128.rom";
    RomMemberNames[2] = "trA.rom";
    EmulatorRunControl = RunControl{};
    FinishProgramHook = nullptr;
    SetAssemblerConsole(nullptr);
    ProgramArchive().Clear();
    CloseListFile();
  }

  void UseRoms(std::string r48, std::string r128, std::string trdos) {
    roms_[0] = std::move(r48);
    roms_[1] = std::move(r128);
    roms_[2] = std::move(trdos);
    for (int i = 0; i < 3; ++i) RomMemberNames[i] = roms_[i];
  }
  static void Set(const char* name, Real value) {
    std::int32_t i = FindLabel(name);
    ASSERT_GE(i, 0) << name;
    SetLabelValue(static_cast<std::uint32_t>(i), value);
  }
  static std::int64_t Get(const char* name) { return RoundReal(GetLabelValue(name)); }
  static void Emit(std::uint32_t at, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) EmitByte(at + static_cast<std::uint32_t>(i), bytes[i]);
  }
  // Places code into emulated memory at `at` (page 0x10) through the image.
  static void Load(std::uint32_t at, const std::vector<std::uint8_t>& bytes) {
    Emit(at, bytes);
    CopyImageToZx(static_cast<Real>(at), static_cast<Real>(at), 0x10, static_cast<Real>(bytes.size()));
  }
  static std::uint8_t Peek(std::uint16_t a, std::uint8_t page = 0x10) {
    ZxMachine().z.selectedPage = page;
    return PeekZx(ZxMachine(), a);
  }

  std::string out_;
  Console console_{&out_, false};
  std::string roms_[3];
};

std::string TempFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::string path = TempPath(name);
  EXPECT_TRUE(WriteWholeFile(path, bytes.data(), bytes.size()));
  return path;
}

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::vector<std::uint8_t> data;
  EXPECT_TRUE(ReadWholeFile(path, data)) << path;
  return data;
}

// ---- machine set-up ----

TEST_F(vurn_emudir, FirstUseBuildsTheMachineFromTheArchiveMembers) {
  RomMemberNames[0] = "48.rom";
  RomMemberNames[1] = "128.rom";
  RomMemberNames[2] = "trA.rom";
  std::vector<pack::Member> members = {{"48.rom", FileBytes(kStandIns + "/48.rom")},
                                       {"128.rom", FileBytes(kStandIns + "/128.rom")},
                                       {"trA.rom", FileBytes(kStandIns + "/trA.rom")}};
  std::vector<std::uint8_t> program(100, 0x90);
  std::string error;
  ASSERT_TRUE(pack::BuildArchive(program.size(), members, {}, program, error)) << error;
  ASSERT_TRUE(ProgramArchive().Scan(TempFile("program", program))) << ProgramArchive().Error();
  ASSERT_TRUE(ProgramArchive().Found());

  EXPECT_FALSE(MachineInitialised());
  KeyScriptDirective("#e");  // the key script needs no machine
  EXPECT_FALSE(MachineInitialised());
  LabelFromZx("SIG", 0x0100, 0x10, 3);  // 48 ROM signature "VURN ..."
  EXPECT_TRUE(MachineInitialised());
  EXPECT_EQ(Get("SIG"), 0x525556);
  auto text = [](std::uint8_t page) {
    std::string s;
    for (std::uint16_t a = 0x100; a < 0x118; ++a) s += static_cast<char>(Peek(a, page));
    return s;
  };
  EXPECT_EQ(text(0x10).substr(0, 17), "VURN STAND-IN 48 ");
  EXPECT_EQ(text(0x00).substr(0, 18), "VURN STAND-IN 128 ");
}

TEST_F(vurn_emudir, MissingRomEndsTheProgramWithFileNotFound) {
  RomMemberNames[1] = "no-such.rom";
  RunEmulator(0);
  EXPECT_EQ(g_exit_code, 1);
  EXPECT_EQ(FirstError.message, "File Not Found: no-such.rom");
  EXPECT_FALSE(MachineInitialised());
}

TEST_F(vurn_emudir, MemoryPersistsBetweenUsesOfTheMachine) {
  PokeZxValue(0x8000, 0x10, 0x5A, 0);
  RunEmulator(0);  // PC 0 in the stand-in ROM: DI, ..., HALT; ends at the frame limit
  PokeZxValue(0x8001, 0x10, 0xA5, 0);
  LabelFromZx("W", 0x8000, 0x10, 2);
  EXPECT_EQ(Get("W"), 0xA55A);
}

// ---- register file through the labels ----

TEST_F(vurn_emudir, RegistersGoInAndComeBackThroughTheLabels) {
  struct {
    const char* name;
    Real value;
  } regs[] = {{"$ZX.R.HL", 0x1111}, {"$ZX.R.DE", 0x2222}, {"$ZX.R.BC", 0x3333}, {"$ZX.R.AF", 0x4455},
              {"$ZX.R.XHL", 0x5555}, {"$ZX.R.XDE", 0x6666}, {"$ZX.R.XBC", 0x7777}, {"$ZX.R.XAF", 0x8899},
              {"$ZX.R.SP", 0xFF00}, {"$ZX.R.IX", 0xAAAA}, {"$ZX.R.IY", 0xBBBB}, {"$ZX.R.IR", 0x3F05},
              {"$ZX.R.IM", 2}};
  for (const auto& r : regs) Set(r.name, r.value);
  Set("$ZX.R.PC", 0x8000);
  Set("$ZX.R.BREAK", 0x8000);  // stops before the first instruction
  Set("$ZX.R.PAGE", 0x13);
  RunEmulator(0);
  for (const auto& r : regs) EXPECT_EQ(Get(r.name), RoundReal(r.value)) << r.name;
  EXPECT_EQ(Get("$ZX.R.PC"), 0x8000);
  EXPECT_EQ(Get("$ZX.R.DOTACTS"), 0);
  EXPECT_EQ(Get("$ZX.R.PAGE"), 0x13);
  EXPECT_EQ(Get("$ZX.R.BREAK"), 0x8000);  // not written back
  EXPECT_EQ(ZxMachine().z.i, 0x3F);
  EXPECT_EQ(ZxMachine().z.r, 0x05);
  EXPECT_EQ(ZxMachine().z.im, 2);
}

TEST_F(vurn_emudir, RegisterValuesAreTakenAsTheirLow16Bits) {
  Set("$ZX.R.HL", -1);
  Set("$ZX.R.DE", 0x12345);
  Set("$ZX.R.PC", 0x18000);  // PC 0x8000, where the break is
  Set("$ZX.R.BREAK", 0x8000);
  RunEmulator(0);
  EXPECT_EQ(Get("$ZX.R.HL"), 0xFFFF);
  EXPECT_EQ(Get("$ZX.R.DE"), 0x2345);
  EXPECT_EQ(Get("$ZX.R.PC"), 0x8000);
}

// A routine counted by hand: its results, its memory writes and its T-states.
TEST_F(vurn_emudir, RunStopsAtTheBreakAddressWithExactTStates) {
  Load(0x8000, {
                   0x21, 0x34, 0x12,  // LD HL,1234h   10
                   0x11, 0x05, 0x00,  // LD DE,5       10
                   0x19,              // ADD HL,DE     11
                   0x22, 0x00, 0x90,  // LD (9000h),HL 16
                   0xE5,              // PUSH HL       11
                   0x3E, 0x7F,        // LD A,7Fh       7
                   0x76,              // HALT (not reached)
               });
  Set("$ZX.R.PC", 0x8000);
  Set("$ZX.R.SP", 0xA000);
  Set("$ZX.R.BREAK", 0x800D);
  RunEmulator(1);
  EXPECT_EQ(Get("$ZX.R.PC"), 0x800D);
  EXPECT_EQ(Get("$ZX.R.HL"), 0x1239);
  EXPECT_EQ(Get("$ZX.R.DE"), 5);
  EXPECT_EQ(Get("$ZX.R.AF") >> 8, 0x7F);
  EXPECT_EQ(Get("$ZX.R.SP"), 0x9FFE);
  EXPECT_EQ(Get("$ZX.R.DOTACTS"), 10 + 10 + 11 + 16 + 11 + 7);
  EXPECT_EQ(g_discards, 1);

  LabelFromZx("RESULT", 0x9000, 0x10, 2);
  EXPECT_EQ(Get("RESULT"), 0x1239);
  CopyZxToImage(0x9FFE, 0x10, 0x4000, 2);  // the pushed word into the image
  EXPECT_EQ(ReadImageByte(0x4000), 0x39);
  EXPECT_EQ(ReadImageByte(0x4001), 0x12);
  LabelFromImage("PUSHED", 0x4000, 2);
  EXPECT_EQ(Get("PUSHED"), 0x1239);
}

TEST_F(vurn_emudir, RunDirectiveHonoursTheErrorGateUnlessItsOperandIsZero) {
  struct Case {
    std::uint8_t status;
    bool error;
    Real a;
    bool runs;
  } cases[] = {{0, false, 1, true},  {0x04, false, 1, false}, {0, true, 1, false},
               {0x06, true, 0, true}, {0, false, 0, true}};
  for (const Case& c : cases) {
    Set("$ZX.R.PC", 0x8000);
    Set("$ZX.R.BREAK", 0x8000);
    Set("$ZX.R.HL", 0);
    Set("$ZX.R.BC", 0);
    ClearFirstError();
    AssemblyStatus = c.status;
    if (c.error) AssemblyError("X", "Some Error");
    ZxMachine().z.bc = 0x4321;  // a run copies BC in from the label
    RunEmulator(c.a);
    EXPECT_EQ(ZxMachine().z.bc == 0, c.runs) << int(c.status) << " " << c.error << " " << c.a;
  }
}

TEST_F(vurn_emudir, RunWithoutBreakEndsOnAKeyWhichIsConsumed) {
  Load(0x8000, {0x18, 0xFE});  // JR $
  Set("$ZX.R.PC", 0x8000);
  Set("$ZX.R.CYCLES", 1000);
  g_key_after = 3;  // a key is seen after the third frame
  RunEmulator(0);
  EXPECT_EQ(ZxMachine().z.frameCounter, 3u);
  EXPECT_EQ(g_discards, 1);
  std::int64_t t = Get("$ZX.R.DOTACTS");
  EXPECT_GE(t, 3000);
  EXPECT_LE(t, 3000 + 3 * 12);
  EXPECT_EQ(Get("$ZX.R.PC"), 0x8000);
}

TEST_F(vurn_emudir, ProgressEvery64FramesShowsPcTotalLinesAndFrames) {
  Load(0x8000, {0x18, 0xFE});
  Set("$ZX.R.PC", 0x8000);
  Set("$ZX.R.CYCLES", 200);
  EmulatorRunControl.frame_limit = 130;
  TotalLines = 17;
  ProgressHook = [](std::string_view, std::uint32_t, std::uint32_t address, std::uint32_t first,
                    std::uint32_t second) { g_progress.push_back({address, first, second}); };
  RunEmulator(0);
  ASSERT_EQ(g_progress.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g_progress[i].first, 17u);
    EXPECT_EQ(g_progress[i].second, 64u * i);
  }
  EXPECT_EQ(g_progress[1].address, 0x8000u);
}

TEST_F(vurn_emudir, PageComesBackFromThePagingPortAndTrdosFromItsFlag) {
  Load(0x8000, {0x01, 0xFD, 0x7F,  // LD BC,7FFDh
                0x3E, 0x17,        // LD A,17h
                0xED, 0x79});      // OUT (C),A
  Set("$ZX.R.PC", 0x8000);
  Set("$ZX.R.BREAK", 0x8007);
  Set("$ZX.R.PAGE", 0x10);
  RunEmulator(0);
  EXPECT_EQ(Get("$ZX.R.PAGE"), 0x17);
  EXPECT_EQ(Get("$ZX.R.TRDOS"), 0);
}

// ---- memory transfers ----

TEST_F(vurn_emudir, PokeWritesTheLowBytesOfTheValueLowestFirst) {
  struct Case {
    Real value, d;
    std::vector<std::uint8_t> bytes;  // at 8000h..8004h afterwards
  } cases[] = {
      {0x1234, 1, {0x34, 0x12, 0xEE, 0xEE, 0xEE}},
      {0x1234, 0, {0x34, 0xEE, 0xEE, 0xEE, 0xEE}},
      {-2, 3, {0xFE, 0xFF, 0xFF, 0xFF, 0xEE}},
      {0x123456, 2, {0x56, 0x34, 0x12, 0xEE, 0xEE}},
      {0x1234, -1, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const Case& c : cases) {
    for (int k = 0; k < 5; ++k) PokeZxValue(static_cast<Real>(0x8000 + k), 0x10, 0xEE, 0);
    PokeZxValue(0x8000, 0x10, c.value, c.d);
    for (std::uint16_t k = 0; k < 5; ++k) EXPECT_EQ(Peek(0x8000 + k), c.bytes[k]) << c.value << " " << k;

    ResetOutputImage();
    PokeImageValue(0x100, c.value, c.d);
    for (std::uint32_t k = 0; k < 5; ++k)
      EXPECT_EQ(ReadImageByte(0x100 + k), c.bytes[k] == 0xEE ? 0 : c.bytes[k]) << c.value << " " << k;
  }
  EXPECT_TRUE(NoErrorPending());
}

TEST_F(vurn_emudir, ValueTransfersOfMoreThanFourBytesAreRejected) {
  PokeZxValue(0x8000, 0x10, 0x11, 0);
  PokeZxValue(0x8000, 0x10, 0x1234, 4);  // five bytes
  EXPECT_EQ(Peek(0x8000), 0x11);
  EXPECT_EQ(FirstError.message, "Byte Count Out Of Range");
  EXPECT_TRUE(AssemblyStatus & kStatusError);

  ClearFirstError();
  PokeImageValue(0x10, 0x1234, 4);
  EXPECT_EQ(ReadImageByte(0x10), 0);
  EXPECT_EQ(FirstError.message, "Byte Count Out Of Range");

  for (auto read : {+[] { LabelFromZx("V", 0x8000, 0x10, 5); }, +[] { LabelFromImage("V", 0x10, 5); }}) {
    ClearFirstError();
    read();
    EXPECT_EQ(FirstError.message, "Byte Count Out Of Range");
    EXPECT_LT(FindLabel("V"), 0);
  }
}

TEST_F(vurn_emudir, HugeOperandsStayBounded) {
  const Real huge = 1e30f;
  PokeZxValue(huge, 0x10, 1, huge);
  EXPECT_EQ(FirstError.message, "Byte Count Out Of Range");
  ClearFirstError();
  PokeZxValue(-huge, huge, -huge, 0);
  CopyZxToImage(huge, huge, -huge, huge);  // at most the 64 KB address space
  CopyImageToZx(-huge, huge, huge, huge);
  LabelFromZx("H", huge, -huge, 2);
  LabelFromImage("H", -huge, 2);
  EXPECT_TRUE(NoErrorPending());
}

TEST_F(vurn_emudir, PagesSelectTheBankAtC000AndAddressesWrapAt64K) {
  PokeZxValue(0xC000, 0x11, 0x1111, 1);  // bank 1
  PokeZxValue(0xC000, 0x13, 0x3333, 1);  // bank 3
  LabelFromZx("B1", 0xC000, 0x11, 2);
  LabelFromZx("B3", 0xC000, 0x13, 2);
  LabelFromZx("B0", 0xC000, 0x10, 2);
  EXPECT_EQ(Get("B1"), 0x1111);
  EXPECT_EQ(Get("B3"), 0x3333);
  EXPECT_EQ(Get("B0"), 0);
  // bank 5 is also seen at 4000h
  PokeZxValue(0xC000, 0x15, 0x55, 0);
  LabelFromZx("B5", 0x4000, 0x10, 1);
  EXPECT_EQ(Get("B5"), 0x55);

  // 1FFFEh is FFFEh; the bytes after FFFFh go to 0000h, the mapped ROM
  const std::uint8_t rom0 = Peek(0x0000);
  PokeZxValue(0x1FFFE, 0x10, 0x332211, 3);
  EXPECT_EQ(Peek(0xFFFE), 0x11);
  EXPECT_EQ(Peek(0xFFFF), 0x22);
  EXPECT_EQ(Peek(0x0000), 0x33);  // the ROM was patched
  EXPECT_EQ(Peek(0x0001), 0x00);
  EXPECT_NE(rom0, 0x33);
  LabelFromZx("W", -2, 0x10, 4);
  EXPECT_EQ(Get("W"), 0x332211);
  EXPECT_NE(Peek(0x0000, 0x00), 0x33) << "the 128 ROM is another page";
}

TEST_F(vurn_emudir, TrdosVariableSelectsTheTrdosRomForTransfers) {
  auto rom_name = [](Real trdos, Real page) {
    Set("$ZX.R.TRDOS", trdos);
    CopyZxToImage(0x100, page, 0x5000, 22);
    std::string s;
    for (std::uint32_t a = 0x5000; a < 0x5000 + 22; ++a) s += static_cast<char>(ReadImageByte(a));
    return s;
  };
  EXPECT_EQ(rom_name(1, 0x10).substr(0, 20), "VURN STAND-IN TR-DOS");
  EXPECT_EQ(rom_name(0, 0x10).substr(0, 20), "VURN STAND-IN 48 ROM");
  EXPECT_EQ(rom_name(1, 0x00).substr(0, 21), "VURN STAND-IN 128 ROM");  // bit 4 clear: the 128 ROM
  Set("$ZX.R.TRDOS", 1);
  LabelFromZx("T", 0x10E, 0x10, 3);  // "TR-" of the TR-DOS ROM's name
  EXPECT_EQ(Get("T"), 0x2D5254);
}

TEST_F(vurn_emudir, ImageAndMemoryCopiesMoveCountBytesBothWays) {
  ResetOutputImage();
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<std::uint8_t>(i * 7 + 1));
  Emit(0x1000, data);
  CopyImageToZx(0x1000, 0xC000, 0x14, 300);  // bank 4
  for (std::uint16_t k : {0, 1, 255, 299}) EXPECT_EQ(Peek(0xC000 + k, 0x14), data[k]);
  EXPECT_EQ(Peek(0xC000 + 300, 0x14), 0);

  CopyZxToImage(0xC000, 0x14, 0x2000, 300);
  for (std::uint32_t k : {0u, 1u, 255u, 299u}) EXPECT_EQ(ReadImageByte(0x2000 + k), data[k]);
  EXPECT_EQ(ReadImageByte(0x2000 + 300), 0);

  // counts of 0 or below move nothing; the image side wraps within its page
  CopyZxToImage(0xC000, 0x14, 0x3000, 0);
  CopyZxToImage(0xC000, 0x14, 0x3000, -5);
  EXPECT_EQ(ReadImageByte(0x3000), 0);
  CopyZxToImage(0xC000, 0x14, 0xFFFF, 2);
  EXPECT_EQ(ReadImageByte(0xFFFF), data[0]);
  EXPECT_EQ(ReadImageByte(0x0000), data[1]);
}

TEST_F(vurn_emudir, LabelReadsAreLittleEndianSignedFromMemoryUnsignedFromTheImage) {
  PokeZxValue(0x8000, 0x10, -1, 3);
  LabelFromZx("M", 0x8000, 0x10, 4);
  EXPECT_EQ(Get("M"), -1);
  LabelFromZx("M", 0x8000, 0x10, 2);
  EXPECT_EQ(Get("M"), 0xFFFF);
  LabelFromZx("M", 0x8000, 0x10, 0);
  EXPECT_EQ(Get("M"), 0);

  ResetOutputImage();
  Emit(0x10, {0xFF, 0xFF, 0xFF, 0x00});
  LabelFromImage("I", 0x10, 4);
  EXPECT_EQ(Get("I"), 0xFFFFFF);
  Emit(0x10, {0x00, 0x00, 0x00, 0x80});
  LabelFromImage("I", 0x10, 4);
  EXPECT_EQ(GetLabelValue("I"), 2147483648.0f);
}

TEST_F(vurn_emudir, LabelsMadeByReadsGetAGeneratedKeyAndRecordNoChange) {
  PokeZxValue(0x8000, 0x10, 0x42, 0);
  const std::int32_t key = GeneratedLabelKey;
  LabelFromZx("NEWLABEL", 0x8000, 0x10, 1);
  std::int32_t i = FindLabel("NEWLABEL");
  ASSERT_GE(i, 0);
  EXPECT_EQ(LabelAt(static_cast<std::uint32_t>(i)).key, key);
  EXPECT_EQ(Get("NEWLABEL"), 0x42);

  // the next pass finds the label with its value; reading a new value changes no flags
  ResetLabelPassState();
  MarkLabelUsed(static_cast<std::uint32_t>(i));
  const std::uint8_t flags = LabelAt(static_cast<std::uint32_t>(i)).flags;
  PokeZxValue(0x8000, 0x10, 0x43, 0);
  LabelFromZx("NEWLABEL", 0x8000, 0x10, 1);
  EXPECT_EQ(Get("NEWLABEL"), 0x43);
  EXPECT_EQ(LabelAt(static_cast<std::uint32_t>(i)).flags, flags);
  EXPECT_FALSE(PassNeedsRepeat());
}

// ---- key script ----

TEST_F(vurn_emudir, KeyScriptTextIsAppendedAndEmptiedByThreeHashes) {
  KeyScript& k = ZxMachine().keys;
  KeyScriptDirective(":5#A");
  KeyScriptDirective("#B");
  EXPECT_EQ(std::string(k.text.data(), k.length), ":5#A#B");
  KeyScriptDirective("###");
  EXPECT_EQ(k.length, 0u);
  EXPECT_EQ(k.text[0], 0);
  KeyScriptDirective("#e");
  EXPECT_EQ(std::string(k.text.data(), k.length), "#e");
  ResetEmulatorPassState();
  EXPECT_EQ(k.length, 0u);
}

TEST_F(vurn_emudir, KeyScriptBeyondItsBufferIsAnError) {
  std::string chunk(255, '_');
  std::uint32_t appended = 0;
  while (appended + chunk.size() < kKeyScriptCapacity) {
    KeyScriptDirective(chunk);
    appended += static_cast<std::uint32_t>(chunk.size());
  }
  EXPECT_TRUE(NoErrorPending());
  EXPECT_EQ(ZxMachine().keys.length, appended);
  KeyScriptDirective(chunk);
  EXPECT_EQ(FirstError.message, "Key Script Too Long");
  EXPECT_EQ(ZxMachine().keys.length, appended);
}

TEST_F(vurn_emudir, KeyScriptBreakEndsTheRun) {
  Load(0x8000, {0x18, 0xFE});  // JR $
  Set("$ZX.R.PC", 0x8000);
  Set("$ZX.R.CYCLES", 1000);
  KeyScriptDirective(":3##x");  // the break is set in frame 7
  RunEmulator(0);
  EXPECT_EQ(ZxMachine().z.breakAddress, 0x8000u);
  EXPECT_EQ(ZxMachine().z.frameCounter, 6u);
  EXPECT_EQ(Get("$ZX.R.BREAK"), -1);  // the label keeps its own value
}

// ---- disk images ----

TEST_F(vurn_emudir, DiskImageIsLoadedIntoItsDrive) {
  std::vector<std::uint8_t> image(0x2000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
  std::string path = TempFile("disk.trd", image);
  LoadDiskDirective(path, 2);
  EXPECT_TRUE(NoErrorPending());
  Machine& m = ZxMachine();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), m.Disk(2)));
  EXPECT_EQ(m.Disk(1)[0x8E3], 0x16);  // other drives keep their empty disks
  EXPECT_EQ(m.Disk(2)[0x2000], 0);     // bytes past a shorter image stay as they were
}

TEST_F(vurn_emudir, DiskLoadRejectsBadDrivesAndOversizedImages) {
  std::string small = TempFile("small.trd", std::vector<std::uint8_t>(16, 0xAB));
  std::string big = TempFile("big.trd", std::vector<std::uint8_t>(kDiskSize + 1, 0xCD));
  std::string exact = TempFile("exact.trd", std::vector<std::uint8_t>(kDiskSize, 0xEF));
  struct Case {
    const std::string* file;
    Real drive;
    std::string message;
  } cases[] = {{&small, 4, "Disk Drive Out Of Range"},
               {&small, -1, "Disk Drive Out Of Range"},
               {&big, 0, "Disk Image Too Large: " + big},
               {&exact, 3, ""}};
  for (const Case& c : cases) {
    ClearFirstError();
    LoadDiskDirective(*c.file, c.drive);
    EXPECT_EQ(FirstError.message.view(), c.message) << *c.file;
  }
  Machine& m = ZxMachine();
  EXPECT_EQ(m.Disk(0)[0], 0);  // the oversized image changed nothing
  EXPECT_EQ(m.Disk(3)[kDiskSize - 1], 0xEF);
}

TEST_F(vurn_emudir, MissingDiskImageEndsTheProgram) {
  LoadDiskDirective("no-such-disk.trd", 0);
  EXPECT_EQ(g_exit_code, 1);
  EXPECT_EQ(FirstError.message, "File Not Found: no-such-disk.trd");
}

// ---- the disk controller from Z80 code, through the TR-DOS ROM's port gadgets ----

// Gadgets of the stand-in TR-DOS ROM: a CALL into 3Dxx with the 48 BASIC ROM paged opens
// the disk ports, the RET back to RAM closes them.
constexpr std::uint16_t kGadgetOut = 0x3D00;   // OUT (C),A : RET
constexpr std::uint16_t kGadgetIn = 0x3D03;    // IN A,(C) : RET
constexpr std::uint16_t kGadgetInir = 0x3D06;  // INIR : RET
constexpr std::uint16_t kGadgetOtir = 0x3D09;  // OTIR : RET

struct Z80Code {
  std::vector<std::uint8_t> bytes;
  void Add(std::initializer_list<std::uint8_t> b) { bytes.insert(bytes.end(), b); }
  void Word(std::uint16_t w) { Add({static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)}); }
  void Call(std::uint16_t a) { Add({0xCD}), Word(a); }
  void Out(std::uint8_t port, std::uint8_t value) {  // LD BC,port : LD A,value : CALL OUT gadget
    Add({0x01, port, 0x00, 0x3E, value});
    Call(kGadgetOut);
  }
  void In(std::uint8_t port, std::uint16_t store) {  // LD BC,port : CALL IN gadget : LD (store),A
    Add({0x01, port, 0x00});
    Call(kGadgetIn);
    Add({0x32}), Word(store);
  }
  void Sector(std::uint16_t buffer, std::uint16_t gadget) {  // LD HL,buffer : LD BC,007Fh (B = 0: 256 bytes)
    Add({0x21}), Word(buffer);
    Add({0x01, 0x7F, 0x00});
    Call(gadget);
  }
};

std::vector<std::uint8_t> FileData() {
  std::vector<std::uint8_t> data(18 * 256);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8) * 7 + 1);
  return data;
}

// One code file "DATA    C" of 18 sectors in an .scl archive: signature, count, header,
// data, then the 32-bit sum of all bytes before it.
std::vector<std::uint8_t> SclFile(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> scl = {'S', 'I', 'N', 'C', 'L', 'A', 'I', 'R', 1};
  for (char c : std::string("DATA    C")) scl.push_back(static_cast<std::uint8_t>(c));
  const std::uint16_t length = static_cast<std::uint16_t>(data.size());
  scl.insert(scl.end(), {0x00, 0x80, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                         static_cast<std::uint8_t>(data.size() / 256)});
  scl.insert(scl.end(), data.begin(), data.end());
  std::uint32_t sum = 0;
  for (std::uint8_t b : scl) sum += b;
  for (int k = 0; k < 4; ++k) scl.push_back(static_cast<std::uint8_t>(sum >> (8 * k)));
  return scl;
}

TEST_F(vurn_emudir, Z80CodeReadsAndWritesSectorsOfTrdImagesThroughTheRomGadgets) {
  const std::vector<std::uint8_t> data = FileData();
  // Our writer: an empty image with the file added from the output image.
  const std::string ours = TempPath("ours.trd");
  ResetOutputImage();
  Emit(0x8000, data);
  FormatTrdImage("OURS.TRD");
  ASSERT_TRUE(TrdAddFile("DATA    C", 0x8000, static_cast<std::uint16_t>(data.size()), -1, -1));
  SaveTrdImage(ours);
  ASSERT_TRUE(NoErrorPending()) << FirstError.message.view();
  // The outside converter, from an .scl archive of the same file.
  const std::string scl = TempFile("data.scl", SclFile(data));
  const std::string converted = TempPath("scl2trd.trd");
  std::remove(converted.c_str());
  ASSERT_EQ(RunProgram({"scl2trd", scl, converted}), 0) << "scl2trd (fuse-emulator-utils) is needed";

  constexpr std::uint16_t kSys = 0x9000, kCat = 0x9100, kDat = 0x9200, kMulti = 0x9400, kWrite = 0x9800,
                          kRegs = 0x9900;
  std::vector<std::uint8_t> written(256);
  for (int k = 0; k < 256; ++k) written[k] = static_cast<std::uint8_t>((255 - k) ^ 0x5A);

  Z80Code z;
  z.Add({0xF3});      // DI
  z.Out(0x1F, 0x00);  // restore
  z.Out(0xFF, 0x3C);  // disk 0, side 0: track 0 of the image
  z.Out(0x7F, 0);
  z.Out(0x1F, 0x10);  // seek track 0
  z.Out(0x5F, 9);
  z.Add({0x01, 0x5F, 0x00, 0xED, 0x78, 0x32}), z.Word(kRegs);  // IN A,(C) from RAM: port closed
  z.Add({0x01, 0x5F, 0x00, 0x3E, 0x05, 0xED, 0x79});           // OUT (C),A from RAM: ignored
  z.In(0x5F, kRegs + 1);
  z.Out(0x1F, 0x80);  // read sector 9, the system sector
  z.Sector(kSys, kGadgetInir);
  z.Out(0x5F, 1);
  z.Out(0x1F, 0x80);  // the first catalogue sector
  z.Sector(kCat, kGadgetInir);
  z.Out(0xFF, 0x2C);  // side 1: track 1 of the image, where the file starts
  z.Out(0x5F, 1);
  z.Out(0x1F, 0x80);
  z.Sector(kDat, kGadgetInir);
  z.Out(0x5F, 15);
  z.Out(0x1F, 0x90);  // read sectors from 15: two sectors, then the command ends
  z.Sector(kMulti, kGadgetInir);
  z.Sector(kMulti + 256, kGadgetInir);
  z.Sector(kMulti + 512, kGadgetInir);
  z.In(0x5F, kRegs + 2);
  z.In(0xFF, kRegs + 3);
  z.Out(0x5F, 2);
  z.Out(0x1F, 0xA0);  // write sector 2, the file's second sector
  z.Sector(kWrite, kGadgetOtir);
  z.In(0xFF, kRegs + 4);
  const std::uint16_t stop = static_cast<std::uint16_t>(0x8000 + z.bytes.size());
  z.Add({0x76});  // HALT (the break address)

  struct Case {
    const char* writer;
    const std::string* path;
  } cases[] = {{"our writer", &ours}, {"scl2trd", &converted}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    const std::vector<std::uint8_t> image = FileBytes(*c.path);
    ASSERT_EQ(image.size(), kTrdImageBytes);
    LoadDiskDirective(*c.path, 0);
    ASSERT_TRUE(NoErrorPending()) << FirstError.message.view();
    Load(0x8000, z.bytes);
    Load(kMulti, std::vector<std::uint8_t>(768, 0xEE));
    Load(kWrite, written);
    Set("$ZX.R.PC", 0x8000);
    Set("$ZX.R.SP", 0xA000);
    Set("$ZX.R.BREAK", stop);
    Set("$ZX.R.PAGE", 0x10);
    Set("$ZX.R.TRDOS", 0);
    RunEmulator(0);
    ASSERT_EQ(Get("$ZX.R.PC"), stop) << "the break address was not reached";
    EXPECT_EQ(Get("$ZX.R.TRDOS"), 0);  // the last RET went back to RAM

    EXPECT_EQ(Peek(kRegs), 0xFF);      // the port read from RAM
    EXPECT_EQ(Peek(kRegs + 1), 9);     // the sector register through the gadget
    EXPECT_EQ(Peek(kRegs + 2), 17);    // the multi-sector read ended after sector 16
    EXPECT_EQ(Peek(kRegs + 3), 0xC0);  // request: no data left
    EXPECT_EQ(Peek(kRegs + 4), 0xC0);  // the write has ended
    for (std::uint16_t k = 0; k < 256; ++k) {
      ASSERT_EQ(Peek(kSys + k), image[0x800 + k]) << k;
      ASSERT_EQ(Peek(kCat + k), image[k]) << k;
      ASSERT_EQ(Peek(kDat + k), data[k]) << k;
    }
    EXPECT_EQ(Peek(kSys + kTrdDiskType), 0x16);
    EXPECT_EQ(Peek(kSys + kTrdFileCount), 1);
    EXPECT_EQ(Peek(kSys + kTrdIdByte), 0x10);
    std::string name;
    for (std::uint16_t k = 0; k < 9; ++k) name += static_cast<char>(Peek(kCat + k));
    EXPECT_EQ(name, "DATA    C");
    EXPECT_EQ(Peek(kCat + 13), 18);  // sectors
    EXPECT_EQ(Peek(kCat + 15), 1);   // first track
    // sectors 15 and 16 of track 1, then only the data register (the seek's track, 0)
    for (std::uint16_t k = 0; k < 512; ++k) ASSERT_EQ(Peek(kMulti + k), data[0xE00 + k]) << k;
    for (std::uint16_t k = 512; k < 768; ++k) ASSERT_EQ(Peek(kMulti + k), 0) << k;

    const std::uint8_t* disk = ZxMachine().Disk(0);
    for (std::uint32_t k = 0; k < 256; ++k) {
      ASSERT_EQ(disk[0x1100 + k], written[k]) << k;
      ASSERT_EQ(disk[0x1000 + k], data[k]) << k;
      ASSERT_EQ(disk[0x1200 + k], data[0x200 + k]) << k;
    }
    EXPECT_EQ(FileBytes(*c.path), image);  // the host file is never written
  }
}

// ---- the action-phase entry ----

TEST_F(vurn_emudir, ActionEntryTakesOperandsFromVariablesAndQuotedStrings) {
  Variable('a').value = 0x8000;
  Variable('b').value = 0x10;
  Variable('c').value = 0xBEEF;
  Variable('d').value = 1;
  Str255 none;
  EXPECT_TRUE(EmulatorAction(op::kPokeZx, 'a', 'b', 'c', 'd', none));
  EXPECT_EQ(Peek(0x8000), 0xEF);
  EXPECT_EQ(Peek(0x8001), 0xBE);

  Str255 line("PEEK \"FIRST\",\"SECOND\"");
  Variable('2').value = 2;
  EXPECT_TRUE(EmulatorAction(op::kPeekZx, '1', 'a', 'b', '2', line));  // a - '0' = 1: the second string
  EXPECT_EQ(Get("SECOND"), 0xBEEF);
  EXPECT_LT(FindLabel("FIRST"), 0);

  Str255 keys("KEYS \"#e\"");
  EXPECT_TRUE(EmulatorAction(op::kKeyScript, '0', 0, 0, 0, keys));
  EXPECT_EQ(ZxMachine().keys.length, 2u);
  EXPECT_FALSE(EmulatorAction(op::kCopyImage, 0, 0, 0, 0, none));
}

// ---- sources through the line assembler ----

class vurn_emudir_source : public vurn_emudir {
 protected:
  void SetUp() override {
    vurn_emudir::SetUp();
    InitMacroTable();
    ResetCommandTables();
    CompileCommandFile(kZ80Cmd, false);
    InvalidateCommandIndex();
    ASSERT_TRUE(NoErrorPending()) << FirstError.message.view();
  }
  // Assembles the lines in passes until no label changes (at most 4); the list text of
  // the last pass is kept.
  void AssemblePasses(const std::vector<std::string>& lines) {
    for (passes_ = 1; passes_ <= 4; ++passes_) {
      ResetOutputImage();
      ResetLabelPassState();
      ResetListingPassState();
      ResetEmulatorPassState();
      LineNumber = TotalLines = 0;
      AssemblyStatus = 0;
      LastLineAddress = 0xFFFFFFFFu;
      list_.clear();
      OpenListCapture(&list_);
      for (const std::string& l : lines) AssembleLine(l);
      CloseListFile();
      if (!PassNeedsRepeat()) break;
    }
  }
  std::string list_;
  int passes_ = 0;
  const std::string kZ80Cmd = kZ80CmdPath;
};

TEST_F(vurn_emudir_source, RoutineRunsAndItsResultsComeBackIntoLabels) {
  AssemblePasses({
      " ORG 8000H",
      "START: LD HL,1234H",   // 10 T-states
      " LD DE,5",             // 10
      " ADD HL,DE",           // 11
      " LD (RESULT),HL",      // 16
      " LD A,7FH",            // 7
      "STOP: NOP",
      "RESULT: DW 0",
      " PUTMEM START,START,10H,RESULT+2-START",
      " LET \"$ZX.R.PC\",START",
      " LET \"$ZX.R.BREAK\",STOP",
      " LET \"$ZX.R.SP\",0C000H",
      " RUN",
      " PEEK \"SUM\",RESULT,10H,2",
      " GETMEM RESULT,10H,9000H,2",
      " PEEKIMG \"COPY\",9000H,2",
      "SHOWN: DW SUM,COPY,$ZX.R.HL,$ZX.R.DOTACTS",
  });
  ASSERT_TRUE(NoErrorPending()) << FirstError.message.view() << " / " << FirstError.text.view();
  EXPECT_EQ(Get("$ZX.R.HL"), 0x1239);
  EXPECT_EQ(Get("$ZX.R.AF") >> 8, 0x7F);
  EXPECT_EQ(Get("$ZX.R.PC"), Get("STOP"));
  EXPECT_EQ(Get("$ZX.R.DOTACTS"), 54);
  EXPECT_EQ(Get("SUM"), 0x1239);
  EXPECT_EQ(Get("COPY"), 0x1239);
  // the list file shows the values read back as the bytes of the last line
  EXPECT_NE(list_.find("[0800F] |3912391239123600"), std::string::npos) << list_;
}

TEST_F(vurn_emudir_source, PokesKeysAndDisksThroughTheirDirectives) {
  std::string disk = TempFile("src.trd", std::vector<std::uint8_t>(512, 0x5A));
  AssemblePasses({
      " POKE 0C000H,11H,0ABH",
      " POKE 0C001H,11H,1234H,2",
      " PEEK \"BANK1\",0C000H,11H,3",
      " PEEK \"BANK0\",0C000H,10H,3",
      " POKEIMG 100H,0BEEFH,2",
      " PEEKIMG \"IMG\",100H,2",
      " KEYS \":5#A\"",
      " KEYS \"#B\"",
      " LOADDISK \"" + disk + "\",1",
  });
  ASSERT_TRUE(NoErrorPending()) << FirstError.message.view();
  EXPECT_EQ(Get("BANK1"), 0x1234AB);
  EXPECT_EQ(Get("BANK0"), 0);
  EXPECT_EQ(Get("IMG"), 0xBEEF);
  const KeyScript& k = ZxMachine().keys;
  EXPECT_EQ(std::string(k.text.data(), k.length), ":5#A#B");
  EXPECT_EQ(ZxMachine().Disk(1)[511], 0x5A);
}

TEST_F(vurn_emudir_source, GatedRunWaitsForACleanPassAndRunZeroAlwaysRuns) {
  // each run increments the byte at HL; memory persists from pass to pass. Pass 1 reports
  // an error: FWD is still 0 there, so the operand is out of range
  AssemblePasses({
      " LD A,FWD-200",
      " POKE 8000H,10H,34H",  // INC (HL)
      " LET \"$ZX.R.PC\",8000H",
      " LET \"$ZX.R.BREAK\",8001H",
      " LET \"$ZX.R.HL\",9000H",
      " RUN 0",
      " LET \"$ZX.R.HL\",9001H",
      " LET \"$ZX.R.PC\",8000H",  // the first run left it at the break
      " RUN",
      " PEEK \"ALWAYS\",9000H,10H,1",
      " PEEK \"CLEAN\",9001H,10H,1",
      "FWD EQU 300",
  });
  EXPECT_EQ(passes_, 2);
  EXPECT_EQ(Get("ALWAYS"), 2);
  EXPECT_EQ(Get("CLEAN"), 1);
}

// ---- the vurn program ----

class vurn_emudir_program : public ProgramTest {
 protected:
  int Vurn(const std::vector<std::string>& args, std::string& output) {
    RunResult r = Run(args);
    output = r.output;
    return r.exit_code;
  }
};

TEST_F(vurn_emudir_program, SourceRunsItsRoutineAndSavesTheResultsItReadBack) {
  Write("run.vz8", {
                       "        ORG 8000H",
                       "START:  LD HL,1234H",
                       "        LD DE,5",
                       "        ADD HL,DE",
                       "        LD (RESULT),HL",
                       "STOP:   NOP",
                       "RESULT: DW 0",
                       "        PUTMEM START,START,10H,RESULT+2-START",
                       "        LET \"$ZX.R.PC\",START",
                       "        LET \"$ZX.R.BREAK\",STOP",
                       "        LET \"$ZX.R.SP\",0C000H",
                       "        RUN",
                       "        PEEK \"SUM\",RESULT,10H,2",
                       "SHOW:   DW SUM,$ZX.R.HL,$ZX.R.DOTACTS",
                       "        SAVEBIN \"show.bin\",SHOW,6",
                   });
  std::string output;
  ASSERT_EQ(Vurn({"run.vz8", kZ80CmdPath}, output), 0) << output;
  EXPECT_NE(output.find("Well Done"), std::string::npos) << output;
  // SUM and HL are 1239h; 10 + 10 + 11 + 16 T-states
  EXPECT_EQ(ReadFile(Path("show.bin")), std::string("\x39\x12\x39\x12\x2F\x00", 6));
}

// ---- the real ROM images ----

TEST_F(vurn_emudir, RealRomBootsToBasicAndTypesALineFromTheKeyScript) {
  std::vector<std::uint8_t> rom;
  ASSERT_TRUE(ReadWholeFile(kFreeRom48, rom) && rom.size() == 16384) << kFreeRom48 << " (package opense-basic)";
  UseRoms(kFreeRom48, kStandIns + "/128.rom", kStandIns + "/trA.rom");
  EmulatorRunControl.frame_limit = 600;
  // wait for the start-up, type PRINT 1 letter by letter, and break where the editor waits
  KeyScriptDirective(":120##:3:20#P#R#I#N#T#_#1#x");
  Set("$ZX.R.PC", 0);
  RunEmulator(0);
  ASSERT_LT(ZxMachine().z.frameCounter, 600u) << "the key script's break was not reached";
  EXPECT_GT(ZxMachine().z.frameCounter, 400u);  // two waits of 120 frames, then the keys
  LabelFromZx("LASTK", 0x5C08, 0x10, 1);  // LAST_K
  EXPECT_EQ(Get("LASTK"), '1');
  LabelFromZx("ELINE", 0x5C59, 0x10, 2);  // E_LINE
  const std::int64_t eline = Get("ELINE");
  ASSERT_GT(eline, 0x5C00);
  LabelFromZx("EDIT", static_cast<Real>(eline), 0x10, 3);
  EXPECT_EQ(Get("EDIT"), 0x697270);  // "pri"
  LabelFromZx("EDITEND", static_cast<Real>(eline + 6), 0x10, 2);
  EXPECT_EQ(Get("EDITEND"), 0x0D31);  // '1', ENTER
}

}  // namespace
}  // namespace vurn_test
