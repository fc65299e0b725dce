/*
 * Tests the linker for the DOS target: small units are built in memory, linked, and the bytes of
 * the executable, .SYM file and map are compared with values worked out by hand. The builders make
 * blocks of code or data joined by fixups, the fixture links them into a test directory, and
 * read_dos uses the stub's size to find the header, image and relocation table behind it. Link
 * options and messages are global, so looping cases reset them before setting options and building
 * units. The last tests start from unit files on disk and go through link_dos or the orvpc
 * program.
 */
#include "dos_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "driver/file_table.h"
#include "driver/link_entry.h"
#include "driver/make_entry.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "link_common.h"
#include "programs.h"
#include "records.h"
#include "types.h"
#include "unit_builder.h"
#include "unit_file.h"
#include "units.h"

namespace orvpc {
namespace {

using test::unit_builder;
using bytes_t = std::vector<uint8_t>;

// Overwrites four bytes that must already exist: at + 4 may not pass the end, and nothing here
// checks it. The copy uses host byte order, so the result is little-endian on a little-endian
// host.
void put_le32(bytes_t& v, size_t at, uint32_t x) { std::memcpy(&v[at], &x, 4); }
void push_le32(bytes_t& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
// A read past the end gives 0 instead of failing, so a truncated file shows up as a wrong value in
// the comparison that follows.
uint32_t le32(const bytes_t& v, size_t at) {
  uint32_t x = 0;
  if (at + 4 <= v.size()) std::memcpy(&x, &v[at], 4);
  return x;
}
// `n` instructions with a zero 32-bit operand, then RET.
bytes_t operand_run(uint8_t opcode, int n) {
  // Instruction i starts at 5 * i and its operand ends at 5 * (i + 1), which is the offset a fixup
  // names. For n = 3 the fields end at 5, 10 and 15 and the block has 16 bytes.
  bytes_t code;
  for (int i = 0; i < n; ++i) {
    code.push_back(opcode);
    for (int k = 0; k < 4; ++k) code.push_back(0);
  }
  code.push_back(0xC3);
  return code;
}
std::string text_of(const bytes_t& b) { return std::string(b.begin(), b.end()); }
// A directory does not count as a file; WriteFailuresAreReported depends on that, because it puts
// directories where output files belong.
bool is_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Read once and kept for the whole run. The size matters as much as the contents, since the header
// starts right behind the stub.
const bytes_t& stub_bytes() {
  static const bytes_t stub = test::read_file(test::stub_dir() + "pmwstub.exe");
  return stub;
}

// The file read back: header fields, the image and the relocation table.
struct dos_view {
  // image() slices the file by header values without checking them, so a test must see ok as true
  // before it calls image().
  bool ok = false;
  uint32_t header = 0;
  bytes_t file;
  // Fields are named by their byte offset from the signature: 8 is the offset of the relocation
  // table, 16 the image size, 20 the memory size, 24 the initial EIP, 28 the initial ESP, 36 the
  // flags and 40 the size of the relocation table in bytes.
  uint32_t h(uint32_t field) const { return le32(file, header + field); }
  bytes_t image() const {
    return bytes_t(file.begin() + header + 44, file.begin() + header + 44 + h(16));
  }
  std::vector<uint32_t> relocations() const {
    std::vector<uint32_t> r;
    // The entries keep their order in the file, because the tests also check the order in which
    // the linker met the fields.
    for (uint32_t i = 0; i < h(40); i += 4) r.push_back(le32(file, header + h(8) + i));
    return r;
  }
  uint32_t image_u32(uint32_t at) const { return le32(file, header + 44 + at); }
};

dos_view read_dos(const bytes_t& file) {
  dos_view v;
  v.file = file;
  v.header = static_cast<uint32_t>(stub_bytes().size());
  // The size test comes first so that the signature comparison stays inside the file. Field 8
  // counts header and image together, so adding field 40 must give the exact end of the file, with
  // nothing behind the relocation table.
  v.ok = file.size() >= v.header + 44 && std::memcmp(file.data() + v.header, "Adam", 4) == 0 &&
         file.size() == v.header + v.h(8) + v.h(40);
  return v;
}

class orvpc_link_dos : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_link_state();
    target_code = 1;
    dos_stub = "pmwstub.exe";
    // With ide_flag set a .SYM file is written even without debug information, so tests that
    // expect none need it off.
    ide_flag = false;
    ASSERT_FALSE(stub_bytes().empty()) << "stub pmwstub.exe not built";
  }
  void TearDown() override {
    test::reset_link_state();
    ide_flag = true;
    dos_stub = "pmwstub.exe";
    progress_callback = progress_none;
  }

  // Links into a directory of the test's own; returns the executable's
  // bytes (empty when none was written).
  bytes_t link(unit_record* p, const std::string& dir_name = "out") {
    dir = test::test_dir(dir_name);
    // Outputs of an earlier run are removed first; otherwise a refused link would return the old
    // executable and look like a success.
    for (const char* ext : {".EXE", ".SYM", ".map"}) std::remove((dir + p->uname + ext).c_str());
    // dos_stub is a bare file name, and the stub is found through unit_path, while the output goes
    // to the test's own directory.
    unit_path = test::stub_dir();
    out_path = dir;
    result = dos_link_program(p);
    return test::read_file(dir + p->uname + ".EXE");
  }
  bytes_t file(const std::string& name) const { return test::read_file(dir + name); }

  std::string dir;
  int result = -1;
};

// A program (P by default) using SYSTEM, which holds nothing.
struct system_program : test::program_kit {
  // A program needs SYSTEM among its units even if it takes nothing from it:
  // InconsistentImagesAreAssertions shows that linking without it ends the process.
  explicit system_program(const std::string& name = "P") : program_kit(name) { uses("SYSTEM"); }
};

// SYSTEM with an initialisation body; LIB with a routine R, a data block
// holding R's address and a finalisation body; PROG whose body calls R,
// reads the data, takes the address of a BSS block and calls into it.
struct small_program {
  unit_builder sys{"SYSTEM", 0};
  unit_builder lib{"LIB", 0};
  unit_builder prog{"PROG", hdr::FLAG_PROGRAM};
  uint32_t sys_init = 0, prog_init = 0, bss = 0, data = 0, r_block = 0, r = 0, lib_final = 0;

  small_program() {
    sys_init = sys.block({0xC3}, true, 4);
    sys.set_init(sys_init);
    lib.use("SYSTEM");
    r_block = lib.block({0xB8, 1, 0, 0, 0, 0xC3}, true, 8);
    r = lib.routine("R", r_block);
    data = lib.block({0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0}, false, 4);
    // The arguments are the block, the tag, the offset just past the 32-bit field, the target and
    // the use entry of the target's unit. Here the field is bytes 4 to 7 of the data block, which
    // receive R's address.
    lib.fixup(data, 4, 8, r, lib.own());
    lib_final = lib.block({0xC3}, true);
    lib.set_final(lib_final);
    lib.routine("UNUSED", lib.block({0xCC, 0xDE, 0xAD, 0xC3}, true));  // nothing reaches it
    prog.use("SYSTEM");
    const uint32_t p_lib = prog.use("LIB");
    bss = prog.bss_block(8);
    prog_init = prog.block({0xE8, 0, 0, 0, 0,  // call LIB.R
                            0xA1, 0, 0, 0, 0,  // mov eax, [data]
                            0xB9, 0, 0, 0, 0,  // mov ecx, bss
                            0xE8, 0, 0, 0, 0,  // call bss
                            0xC3},
                           true);
    // The order of these four calls matters. Fixups are followed newest first, so a different
    // order would place the blocks elsewhere and change the addresses expected by the tests that
    // use this program.
    prog.fixup(prog_init, 3, 5, r, p_lib);
    prog.fixup(prog_init, 2, 10, data, p_lib);
    prog.fixup(prog_init, 9, 15, bss, prog.own());
    prog.fixup(prog_init, 1, 20, bss, prog.own());
    prog.set_init(prog_init);
  }
  unit_record* install() { return test::install_units({&sys, &lib, &prog}); }
};

// Image of the small program, worked out by hand: SYSTEM's body at 4 (after
// CD 04, aligned), PROG's at 5; its newest fixup first places the BSS block,
// then the data block (28) and through it R (40); marking places LIB's
// finalisation body (46); the entry code follows at 47.
bytes_t small_program_image() {
  bytes_t img = {0xCD, 0x04, 0, 0, 0xC3};
  bytes_t body = {0xE8, 0, 0, 0, 0, 0xA1, 0, 0, 0, 0, 0xB9, 0, 0, 0, 0, 0xE8, 0, 0, 0, 0, 0xC3};
  // The 63 image bytes are rounded up to a multiple of 4, which gives 64, and the stack of 0x10000
  // bytes comes next, so uninitialised data starts at 0x10040.
  const uint32_t bss_start = 64 + 0x10000;
  // A relative operand counts from the end of its field. The call starts at 5 and ends at 10, so
  // reaching R at 40 takes 30.
  put_le32(body, 1, 40 - 10);
  put_le32(body, 6, 28);
  put_le32(body, 11, bss_start + 0);
  // This field ends at 5 + 20 = 25, hence the subtraction. Both operands refer to offset 0 of the
  // BSS area, but the one before it is absolute.
  put_le32(body, 16, bss_start + 0 - 25);
  img.insert(img.end(), body.begin(), body.end());  // 5..26
  img.resize(28, 0);
  bytes_t data = {0x11, 0x22, 0x33, 0x44, 40, 0, 0, 0};
  img.insert(img.end(), data.begin(), data.end());  // 28..36
  img.resize(40, 0);
  img.insert(img.end(), {0xB8, 1, 0, 0, 0, 0xC3});  // 40..46
  img.push_back(0xC3);                              // 46
  // The entry code calls SYSTEM's initialisation, PROG's body and LIB's finalisation in that
  // order. The first call is at 47, so its operand is 4 - 52 = -48; three calls of 5 bytes and the
  // RET bring the image to 63 bytes.
  for (uint32_t target : {4u, 5u, 46u}) {
    const uint32_t at = static_cast<uint32_t>(img.size());
    img.push_back(0xE8);
    push_le32(img, target - (at + 5));
  }
  img.push_back(0xC3);
  return img;  // 63 bytes
}

TEST_F(orvpc_link_dos, SmallProgramByteForByte) {
  small_program m;
  bytes_t got = link(m.install());
  ASSERT_FALSE(got.empty()) << test::messages_of(unit_list);
  EXPECT_EQ(result, 1);
  const bytes_t img = small_program_image();
  ASSERT_EQ(img.size(), 63u);
  bytes_t want = stub_bytes();
  want.insert(want.end(), {'A', 'd', 'a', 'm'});
  // After the signature come ten fields. 63 + 44 is where the relocation table starts, 47 is the
  // entry code, the initial ESP lies 4 below the end of the stack, and 12 bytes hold three
  // relocations.
  for (uint32_t v :
       {0x01200300u, 63u + 44, 44u, 63u, 64u + 0x10000 + 8, 47u, 64u + 0x10000 - 4, 0u, 2u, 12u})
    push_le32(want, v);
  want.insert(want.end(), img.begin(), img.end());
  // The absolute fields in the order they were met; the relative call into
  // the BSS (field end 25) is moved but not relocated.
  for (uint32_t v : {20u, 36u, 15u}) push_le32(want, v);
  // Relocations give the end of a field within the image: 5 + 15 = 20, 28 + 8 = 36 and 5 + 10 =
  // 15. The 36 precedes the 15 because the data block is placed, and its own fixup handled, before
  // the PROG field that refers to it is recorded.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "at " << i;
  EXPECT_TRUE(file("PROG.SYM").empty());
  EXPECT_TRUE(file("PROG.map").empty());
}

// A link leaves no placement in the images: linking again gives the same file.
TEST_F(orvpc_link_dos, RepeatedLinkIsIdentical) {
  small_program m;
  unit_record* p = m.install();
  const bytes_t first = link(p);
  const bytes_t second = link(p);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second);
}

// .SYM of the small program, with the blocks in placement order, or sorted
// when the map was written first.
bytes_t small_program_sym(const small_program& m, bool sorted) {
  bytes_t s = {'P', 'L', 'D', 'S'};
  // There are 3 units and 6 blocks, and the block rows start at 80: 28 bytes of header, three unit
  // entries of 12 bytes and 16 bytes of names.
  for (uint32_t v : {400u, 3u, 6u, 80u, 0u, 5u}) push_le32(s, v);
  // Name offsets count from the start of the file. The names begin at 64, and PROG with its zero
  // takes 5 bytes and LIB 4, giving 69 and 73.
  for (uint32_t name : {64u, 69u, 73u}) {
    push_le32(s, 0);
    push_le32(s, name);
    push_le32(s, 0);  // hand-built images have no unit file
  }
  for (const char* n : {"PROG", "LIB", "SYSTEM"}) {
    s.insert(s.end(), n, n + std::strlen(n));
    s.push_back(0);
  }
  struct row {
    uint32_t address, size, unit, block, owner, routine;
  };
  const uint32_t none = 0xFFFFFFFF;
  // The unit and owner columns are indexes into the unit list above: 0 is PROG, 1 is LIB and 2 is
  // SYSTEM. The two blocks that belong to no routine have 0xFFFFFFFF as owner.
  const row sys_init{4, 1, 2, m.sys_init, 2, hdr::INIT_ROUTINE};
  const row prog_init{5, 21, 0, m.prog_init, 0, hdr::INIT_ROUTINE};
  const row bss{64 + 0x10000, 8, 0, m.bss, none, 0};
  const row data{28, 8, 1, m.data, none, 0};
  const row r{40, 6, 1, m.r_block, 1, m.r};
  const row fin{46, 1, 1, m.lib_final, 1, hdr::FINAL_ROUTINE};
  // In placement order the BSS block is third, because PROG's newest fixups reach it before the
  // data block. Sorted by address it moves to the end, at 0x10040.
  const std::vector<row> rows = sorted ? std::vector<row>{sys_init, prog_init, data, r, fin, bss}
                                       : std::vector<row>{sys_init, prog_init, bss, data, r, fin};
  for (const row& x : rows)
    for (uint32_t v : {x.address, x.size, x.unit, x.block, x.owner, x.routine}) push_le32(s, v);
  return s;
}

TEST_F(orvpc_link_dos, SymFileByteForByte) {
  struct sym_case {
    bool map;
  };
  for (const sym_case& c : {sym_case{false}, sym_case{true}}) {
    test::reset_link_state();
    compiler_switches.on_mask = sw::D | (c.map ? sw::MAP : 0);
    compiler_switches.off_mask = 0;
    small_program m;
    ASSERT_FALSE(link(m.install()).empty());
    EXPECT_EQ(file("PROG.SYM"), small_program_sym(m, c.map)) << c.map;
    EXPECT_EQ(file("PROG.map").empty(), !c.map);
  }
}

TEST_F(orvpc_link_dos, MapFile) {
  compiler_switches.on_mask = sw::MAP;
  small_program m;
  ASSERT_FALSE(link(m.install()).empty());
  // Names are padded to 35 columns, but a block without a name gets no padding at all. A name
  // longer than 35 characters would make the unsigned subtraction wrap.
  auto line = [](const char* base, const char* name) {
    std::string s = base;
    s += name;
    if (std::strlen(name)) s += std::string(35 - std::strlen(name), ' ');
    return s + "\r\n";
  };
  // The map shows the rounded image size, 64, and not the 63 bytes in the file. The total is 64 +
  // 65536 + 8 = 65608, and the routine UNUSED is absent because no fixup leads to it.
  const std::string want =
      "Map of module " + dir +
      "PROG.EXE\r\n\r\n"
      "                    start address:   length:\r\n"
      "initialized data & code: 000000         00040 (64.)\r\n"
      "          program stack: 000040         10000 (65536.)\r\n"
      "     uninitialized data: 010040         00008 (8.)\r\n"
      "\r\ninitial ESP: 1003c\r\n"
      "initial EIP: 0002f\r\n"
      "\r\n    Units list:\r\n\r\n"
      "\r\n    Segments table:\r\n\r\nBase:     Size:   Name:\r\n" +
      line("00000004        1. (00001) ", "SYSTEM.SYSTEM") +
      line("00000005       21. (00015) ", "PROG.PROG") + line("0000001c        8. (00008) ", "") +
      line("00000028        6. (00006) ", "LIB.R") +
      line("0000002e        1. (00001) ", "LIB.LIB") + line("00010040        8. (00008) ", "") +
      "\r\ntotal size: 65608 bytes\r\n";
  EXPECT_EQ(text_of(file("PROG.map")), want);
}

TEST_F(orvpc_link_dos, SymFileOnlyWithDebugOrIde) {
  struct sym_case {
    bool debug, ide, written;
  };
  for (const sym_case& c :
       {sym_case{false, false, false}, sym_case{true, false, true}, sym_case{false, true, true}}) {
    test::reset_link_state();
    // Clearing off_mask is enough for the debug case. The state left by a reset gives no .SYM
    // file, as SmallProgramByteForByte checks.
    compiler_switches.off_mask = c.debug ? 0 : sw::D;
    ide_flag = c.ide;
    small_program m;
    ASSERT_FALSE(link(m.install()).empty());
    EXPECT_EQ(!file("PROG.SYM").empty(), c.written) << c.debug << c.ide;
  }
}

TEST_F(orvpc_link_dos, LogoSwitchSetsTheFlags) {
  struct logo_case {
    bool logo;
    uint32_t flags;
  };
  for (const logo_case& c : {logo_case{true, 2}, logo_case{false, 0}}) {
    test::reset_link_state();
    // The second case adds LOGO to off_mask instead of replacing the mask, so the other switches
    // stay as the reset left them.
    if (c.logo)
      compiler_switches.on_mask = sw::LOGO;
    else
      compiler_switches.off_mask |= sw::LOGO;
    small_program m;
    dos_view v = read_dos(link(m.install()));
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.h(36), c.flags);
  }
}

// One program whose body is a single block of the given size and alignment.
unit_record* one_block_program(uint32_t size, uint8_t align, uint32_t bss_size = 0) {
  system_program m;
  unit_builder& prog = m.prog;
  // The size must be at least 1 to hold the RET, and at least 6 when a BSS block is asked for,
  // since the 5-byte mov written below must not cover the RET.
  bytes_t code(size, 0x90);
  code.back() = 0xC3;
  const uint32_t b = prog.block(code, true, align);
  if (bss_size) {
    // mov eax, bss at the start of the body
    const uint32_t bytes = prog.img().u32(b + cb::BYTES);
    prog.img().put_u8(bytes, 0xB8);
    prog.img().put_u32(bytes + 1, 0);
    prog.fixup(b, 2, 5, prog.bss_block(bss_size), prog.own());
  }
  // The builders go out of scope here while the callers go on to link the result, so an installed
  // unit must not depend on its builder.
  return m.install(b);
}

TEST_F(orvpc_link_dos, FirstBlockFollowsTheStartBytesAtItsAlignment) {
  struct align_case {
    uint8_t align;
    uint32_t at;
  };
  // Alignments 0 and 1 both leave the block right behind the two start bytes. The value 3 is
  // rounded as a plain multiple, not as a power of two, so offset 2 becomes 3.
  for (const align_case& c : {align_case{0, 2}, align_case{1, 2}, align_case{2, 2},
                              align_case{3, 3}, align_case{4, 4}, align_case{16, 16}}) {
    test::reset_link_state();
    dos_view v = read_dos(link(one_block_program(3, c.align)));
    ASSERT_TRUE(v.ok);
    const bytes_t img = v.image();
    // The last 6 bytes are the entry code: SYSTEM has no body here, so there is one call of 5
    // bytes and a RET.
    ASSERT_EQ(img.size(), c.at + 3 + 6);
    EXPECT_EQ(img[0], 0xCD);
    EXPECT_EQ(img[1], 0x04);
    for (uint32_t i = 2; i < c.at; ++i) EXPECT_EQ(img[i], 0) << i;
    EXPECT_EQ(img[c.at + 2], 0xC3);
    EXPECT_EQ(v.h(24), c.at + 3);  // entry code right after the body
    EXPECT_EQ(img[c.at + 3], 0xE8);
    // The call ends at c.at + 3 + 5 and its target is c.at, so the operand is -8 whatever the
    // alignment.
    EXPECT_EQ(static_cast<int32_t>(v.image_u32(c.at + 4)), -8);
  }
}

// Image 0x1001 bytes, STACK 0x10000, 0x20 bytes of uninitialised data.
TEST_F(orvpc_link_dos, MemorySizeAndStackFollowTheRoundedImage) {
  // The two start bytes and the 6 bytes of entry code are taken off the block size, so that the
  // image is exactly 0x1001 bytes and not a multiple of 4.
  dos_view v = read_dos(link(one_block_program(0x1001 - 2 - 6, 0, 0x20)));
  ASSERT_TRUE(v.ok) << test::messages_of(unit_list);
  EXPECT_EQ(v.h(16), 0x1001u);
  EXPECT_EQ(v.h(8), 0x1001u + 44);
  // The image rounds up to 0x1004; adding 0x10000 of stack and 0x20 of data gives 0x11024. The
  // stack ends at 0x11004, so ESP starts at 0x11000.
  EXPECT_EQ(v.h(20), 0x11024u);
  EXPECT_EQ(v.h(28), 0x11000u);
  EXPECT_EQ(v.image_u32(3), 0x11004u);  // the BSS block's address
  EXPECT_EQ(v.relocations(), (std::vector<uint32_t>{7}));
}

TEST_F(orvpc_link_dos, UninitialisedBlocksAreAlignedInTheirArea) {
  system_program m;
  unit_builder& prog = m.prog;
  const uint32_t b = prog.block(operand_run(0xB8, 3), true);
  const uint32_t b1 = prog.bss_block(3), b2 = prog.bss_block(4), b3 = prog.bss_block(1);
  prog.img().put_u8(b2 + cb::ALIGN, 8);
  // The fixups are added in reverse so that b1, b2 and b3 are placed in that order. b1 takes bytes
  // 0 to 2, b2 moves up to 8 for its alignment and takes 4 bytes, b3 follows at 12, and the area
  // ends at 13.
  prog.fixup(b, 2, 15, b3, prog.own());
  prog.fixup(b, 2, 10, b2, prog.own());
  prog.fixup(b, 2, 5, b1, prog.own());
  unit_record* p = m.install(b);
  dos_view v = read_dos(link(p));
  ASSERT_TRUE(v.ok);
  const uint32_t bss_start = 24 + 0x10000;  // image: 2 + 16 + 6 = 24
  EXPECT_EQ(v.image_u32(3), bss_start + 0);
  EXPECT_EQ(v.image_u32(8), bss_start + 8);
  EXPECT_EQ(v.image_u32(13), bss_start + 12);
  EXPECT_EQ(v.h(20), bss_start + 13);
}

// ---- error-position table ----------------------------------------------------

TEST_F(orvpc_link_dos, ErrorPositionTableFollowsTheEntryCode) {
  system_program m("PROG");
  unit_builder& prog = m.prog;
  const uint32_t work = prog.routine("WORK", prog.block({0x90, 0xC3}, true, 4));
  prog.set_lines(work, {{0, 7, 0, 1}, {0, 8, 1, 2}});
  prog.source_file("PROG.PAS", srcfile_rec::KIND_MAIN);
  const uint32_t init = prog.block({0xB8, 0, 0, 0, 0, 0xE8, 0, 0, 0, 0, 0xC3}, true);
  prog.fixup(init, 3, 10, work, prog.own());
  // Tag 6 names no target: its field receives the address of the error-position table. Such a
  // fixup is also what makes the linker write the table, as the next test shows from the other
  // side.
  prog.fixup(init, 6, 5, 0, 0);
  unit_record* p = m.install(init);
  dos_view v = read_dos(link(p));
  ASSERT_TRUE(v.ok) << test::messages_of(p);
  // PROG's body at 2, WORK at 16, the entry code at 18, the table at 24.
  EXPECT_EQ(v.h(24), 18u);
  const uint32_t table = v.image_u32(3);
  EXPECT_EQ(table, 24u);
  const bytes_t img = v.image();
  EXPECT_EQ(le32(img, table + 4), 2u);  // two named blocks
  // Records: PROG.PROG at 2, then PROG.WORK at 16 with its line data.
  const uint32_t r1 = table + 8;
  EXPECT_EQ(le32(img, r1), 2u);
  EXPECT_EQ(le32(img, r1 + 4), 11u);
  EXPECT_EQ(std::string(img.begin() + r1 + 13, img.begin() + r1 + 13 + img[r1 + 12]), "PROG.PROG");
  // A record holds the block's address, its size, the length of the line data, one byte with the
  // name's length, the name and then the line data. The fixed part is 13 bytes and PROG.PROG has 9
  // characters, so the next record starts after those and the line data.
  const uint32_t r2 = r1 + 13 + 9 + le32(img, r1 + 8);
  EXPECT_EQ(le32(img, r2), 16u);
  EXPECT_EQ(std::string(img.begin() + r2 + 13, img.begin() + r2 + 13 + img[r2 + 12]), "PROG.WORK");
  // The first word of the table is its whole length in bytes, from that word to the end of the
  // last record.
  EXPECT_EQ(le32(img, table), r2 + 13 + 9 + le32(img, r2 + 8) - table);
  // Relocated: the table reference, then the two block addresses.
  EXPECT_EQ(v.relocations(), (std::vector<uint32_t>{2 + 5, r1 + 4, r2 + 4}));
}

TEST_F(orvpc_link_dos, ProgramWithoutTag6FixupHasNoTable) {
  dos_view v = read_dos(link(one_block_program(1, 0)));
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.h(16), 2u + 1 + 6);
  EXPECT_EQ(v.h(40), 0u);
}

// ---- fixups ----------------------------------------------------------------

// A non-local GOTO: INNER jumps to a label of OUTER, which is placed first;
// a virtual-method slot fixup changes nothing.
TEST_F(orvpc_link_dos, LabelOfTheEnclosingRoutineAndSlotFixups) {
  system_program m;
  unit_builder& prog = m.prog;
  const uint32_t outer_block = prog.block({0xE8, 0, 0, 0, 0, 0x90, 0xC3, 0x90}, true, 4);
  const uint32_t outer = prog.routine("OUTER", outer_block);
  const uint32_t label = prog.ident("L1", idf::F_LABEL);
  prog.img().put_u8(label + idf::LEVEL, 1);
  prog.img().put_u32(label + idf::LABEL_ADDRESS, 6);
  const uint32_t inner_block = prog.block({0xE9, 0, 0, 0, 0}, true, 4);
  // Tag 5 refers to a label inside another routine's block. Its address is that block's start plus
  // the label's offset 6, so OUTER must have its place before INNER's jump can be filled in.
  prog.fixup(inner_block, 5, 5, label, prog.own());
  const uint32_t inner = prog.routine("INNER", inner_block);
  prog.img().put_u32(inner + pd::LEVEL, 1);
  prog.fixup(outer_block, 3, 5, inner, prog.own());
  const uint32_t init = prog.block({0xE8, 0, 0, 0, 0, 0xFF, 0x50, 0x08, 0x33, 0x22, 0xC3}, true, 4);
  prog.fixup(init, 3, 5, outer, prog.own());
  prog.fixup(init, 8, 10, 0, 0, 2);
  unit_record* p = m.install(init);
  dos_view v = read_dos(link(p));
  ASSERT_TRUE(v.ok) << test::messages_of(p);
  // P's body at 4, OUTER at 16, INNER at 24: its jump lands on OUTER + 6.
  EXPECT_EQ(static_cast<int32_t>(v.image_u32(24 + 1)), 16 + 6 - (24 + 5));
  // Bytes 6 to 9 of the body, 50 08 33 22, read as one little-endian number; the slot fixup that
  // ends at 10 has left them as they were.
  EXPECT_EQ(v.image_u32(4 + 6), 0x22330850u);
  EXPECT_EQ(v.h(40), 0u);
}

// Routine references add the routine's entry offset inside its block;
// the absolute ones are relocated.
TEST_F(orvpc_link_dos, RoutineReferencesAddTheEntryOffset) {
  system_program m;
  unit_builder& prog = m.prog;
  // The last argument is the routine's entry offset: M starts 2 bytes into its block, and
  // references must lead there and not to the block's first byte.
  const uint32_t method = prog.routine("M", prog.block({0x8B, 0xC5, 0x90, 0xC3}, true, 4), 2);
  const uint32_t init =
      prog.block({0xE8, 0, 0, 0, 0, 0xB8, 0, 0, 0, 0, 0xB9, 0, 0, 0, 0, 0xC3}, true, 4);
  prog.fixup(init, 7, 15, method, prog.own());
  prog.fixup(init, 4, 10, method, prog.own());
  prog.fixup(init, 3, 5, method, prog.own());
  unit_record* p = m.install(init);
  dos_view v = read_dos(link(p));
  ASSERT_TRUE(v.ok) << test::messages_of(p);
  // P's body at 4, M's block at 20: M is entered at 22.
  EXPECT_EQ(static_cast<int32_t>(v.image_u32(4 + 1)), 22 - (4 + 5));
  EXPECT_EQ(v.image_u32(4 + 6), 22u);
  EXPECT_EQ(v.image_u32(4 + 11), 22u);
  // The call is relative and needs no relocation. The other two fields end at 4 + 10 and 4 + 15,
  // and the newest-first order puts 14 before 19.
  EXPECT_EQ(v.relocations(), (std::vector<uint32_t>{14, 19}));
}

TEST_F(orvpc_link_dos, UnknownFixupTagEndsTheProcess) {
  // Tags 1 to 9 are used by the other tests here, so 0 and 10 are the values just outside that
  // range.
  for (uint8_t tag : {0, 10}) {
    test::reset_link_state();
    system_program m;
    unit_builder& prog = m.prog;
    const uint32_t b = prog.block({0, 0, 0, 0, 0xC3}, true);
    prog.fixup(b, tag, 4, 0, 0);
    unit_record* p = m.install(b);
    // The link runs in a child process, since it ends the process that calls it. The pattern is a
    // regular expression, which is why the asterisks are escaped.
    EXPECT_EXIT(link(p), ::testing::ExitedWithCode(255),
                "\\*\\*\\* unknown fixup \\*\\*\\*: " + std::to_string(tag));
  }
}

// Internal inconsistencies of the images are assertions (exit code 255).
TEST_F(orvpc_link_dos, InconsistentImagesAreAssertions) {
  enum fault { bss_with_fixups, no_system, fixup_past_block, routine_in_bss };
  for (fault f : {bss_with_fixups, no_system, fixup_past_block, routine_in_bss}) {
    test::reset_link_state();
    test::program_kit m;
    if (f != no_system) m.uses("SYSTEM");
    unit_builder& prog = m.prog;
    const uint32_t b = prog.block({0xB8, 0, 0, 0, 0, 0xC3}, true);
    const uint32_t bss = prog.bss_block(4);
    if (f == bss_with_fixups) {
      prog.fixup(bss, 2, 4, b, prog.own());
      // Without this reference nothing would reach the BSS block, and its own fixup would not be
      // looked at.
      prog.fixup(b, 2, 5, bss, prog.own());
    }
    // The block has 6 bytes, so a field ending at 7 lies partly outside it.
    if (f == fixup_past_block) prog.fixup(b, 2, 7, b, prog.own());
    if (f == routine_in_bss) prog.fixup(b, 3, 5, prog.routine("V", bss), prog.own());
    unit_record* p = m.install(b);
    EXPECT_EXIT(link(p), ::testing::ExitedWithCode(255), "ABNORMAL TERMINATION") << f;
  }
}

// ---- refusals ------------------------------------------------------------------

TEST_F(orvpc_link_dos, ImportedRoutinesAreErrorsAndNothingIsWritten) {
  system_program m;
  unit_builder& k = m.uses("KERNEL");
  const uint32_t named = k.import_by_name("EXITPROCESS", "kernel32.dll", "ExitProcess");
  const uint32_t anonymous = k.import_by_ordinal("", "user32.dll", 7);
  unit_builder& prog = m.prog;
  const uint32_t p_k = m.entry("KERNEL");
  const uint32_t b = prog.block({0xE8, 0, 0, 0, 0, 0xB8, 0, 0, 0, 0, 0xC3}, true);
  prog.fixup(b, 4, 10, anonymous, p_k);
  prog.fixup(b, 3, 5, named, p_k);
  unit_record* p = m.install(b);
  EXPECT_TRUE(link(p).empty());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(test::messages_of(p),
            "DLL not supported: KERNEL.EXITPROCESS [kernel32.dll]\n"
            "DLL not supported: KERNEL.??? [user32.dll]\n");
  EXPECT_EQ(compile_status, 3);
}

TEST_F(orvpc_link_dos, RefusedLinksWriteNothing) {
  struct refusal {
    const char* label;
    std::string stub;
    bool program;
    uint32_t exe_max;
    std::string message;
  };
  const uint32_t stub = static_cast<uint32_t>(stub_bytes().size());
  const std::vector<refusal> cases = {
      {"stub", "nosuch.exe", true, initial_exe_max, "stub nosuch.exe not found\n"},
      {"not_program", "pmwstub.exe", false, initial_exe_max, "Unit P not a program\n"},
      {"exemax_header", "pmwstub.exe", true, stub + 44,
       "Maximum exe file size reached (" + std::to_string(stub + 44) + "). Use EXEMAX option\n"},
      // The file would end exactly at EXEMAX: 2 + 3 + 6 image bytes.
      {"exemax_image", "pmwstub.exe", true, stub + 44 + 11,
       "Maximum exe file size reached (" + std::to_string(stub + 55) + "). Use EXEMAX option\n"},
  };
  for (const refusal& c : cases) {
    test::reset_link_state();
    dos_stub = c.stub;
    exe_max = c.exe_max;
    unit_record* p = one_block_program(3, 0);
    // The flag is changed after the unit is installed, so the image is the same as in the other
    // cases except that it no longer counts as a program.
    if (!c.program) unit_image(p)->put_u8(hdr::FLAGS, hdr::FLAG_INIT);
    EXPECT_TRUE(link(p).empty()) << c.label;
    EXPECT_EQ(result, 0) << c.label;
    EXPECT_EQ(test::messages_of(p), c.message) << c.label;
    EXPECT_TRUE(file("P.SYM").empty()) << c.label;
  }
  test::reset_link_state();
  // EXEMAX must be larger than the file: a file of stub + 55 bytes is refused at a limit of stub +
  // 55 and accepted at one byte more.
  exe_max = stub + 44 + 12;
  EXPECT_FALSE(link(one_block_program(3, 0)).empty());
}

// The header keeps the memory size in 32 bits.
TEST_F(orvpc_link_dos, MemoryAbove4GBIsAnError) {
  struct memory_case {
    uint32_t stack, bss_block, bss_block2;
  };
  // In the first case image and stack still fit, and the 0x100 bytes of data carry the sum past 32
  // bits. In the second each block fits by itself, but together they need 0x110000000 bytes.
  for (const memory_case& c :
       {memory_case{0xFFFFFF00, 0x100, 0}, memory_case{0x10000, 0xF0000000, 0x20000000}}) {
    test::reset_link_state();
    stack_size = c.stack;
    system_program m;
    unit_builder& prog = m.prog;
    const uint32_t b = prog.block({0xB8, 0, 0, 0, 0, 0xB8, 0, 0, 0, 0, 0xC3}, true);
    prog.fixup(b, 2, 5, prog.bss_block(c.bss_block), prog.own());
    if (c.bss_block2) prog.fixup(b, 2, 10, prog.bss_block(c.bss_block2), prog.own());
    unit_record* p = m.install(b);
    EXPECT_TRUE(link(p).empty());
    EXPECT_EQ(
        test::messages_of(p),
        "memory size of " + dir + "P.EXE exceeds 4 GB (image, STACK and uninitialized data)\n");
  }
}

TEST_F(orvpc_link_dos, SymFileSizeLimit) {
  // Ten routines of one byte each: the .SYM (28 + 2 * 12 + names + 11 * 24
  // bytes) is larger than the executable.
  compiler_switches.off_mask = 0;
  system_program m;
  unit_builder& prog = m.prog;
  const uint32_t b = prog.block(operand_run(0xE8, 10), true);
  for (uint32_t i = 0; i < 10; ++i)
    prog.fixup(b, 3, 5 * (i + 1), prog.routine("R" + std::to_string(i), prog.block({0xC3}, true)),
               prog.own());
  unit_record* p = m.install(b);
  // The limit is one byte above the executable: header 44, start bytes 2, calling block 51, ten
  // routines, entry code 6. The .SYM needs 28 + 24 + 9 + 264 = 325 bytes, so the test works only
  // while the stub is small enough for stub + 114 to stay within that.
  exe_max = static_cast<uint32_t>(stub_bytes().size()) + 44 + 2 + 51 + 10 + 6 + 1;
  EXPECT_FALSE(link(p).empty()) << test::messages_of(p);
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(file("P.SYM").empty());
  EXPECT_EQ(test::messages_of(p), "Maximum .SYM file size reached (" + std::to_string(exe_max) +
                                      "). Use EXEMAX option\n");
}

TEST_F(orvpc_link_dos, WriteFailuresAreReported) {
  struct failure {
    const char* blocked;  // a directory in the way of this file
    bool exe_written;
  };
  for (const failure& c :
       {failure{"P.EXE", false}, failure{"P.map", true}, failure{"P.SYM", true}}) {
    test::reset_link_state();
    compiler_switches.on_mask = sw::MAP | sw::D;
    std::string d = test::test_dir(std::string("blocked-") + c.blocked);
    for (const char* n : {"P.EXE", "P.map", "P.SYM"}) std::remove((d + n).c_str());
    ::rmdir((d + c.blocked).c_str());
    // A directory of the same name makes opening the output file fail, whatever the permissions of
    // the user running the test.
    ASSERT_EQ(::mkdir((d + c.blocked).c_str(), 0755), 0);
    unit_record* p = one_block_program(3, 0);
    unit_path = test::stub_dir();
    out_path = d;
    // Called directly and not through link(), which removes old outputs first and would take the
    // empty directory away with them.
    EXPECT_EQ(dos_link_program(p), c.exe_written ? 1 : 0) << c.blocked;
    EXPECT_EQ(test::messages_of(p), "error writing file " + d + c.blocked + "\n");
    // A failed executable leaves no map or symbol file behind.
    for (const char* n : {"P.EXE", "P.map", "P.SYM"}) {
      if (std::strcmp(n, c.blocked) != 0) {
        EXPECT_EQ(is_file(d + n), c.exe_written) << c.blocked << " " << n;
      }
    }
    ::rmdir((d + c.blocked).c_str());
  }
}

TEST_F(orvpc_link_dos, ProgressReports) {
  std::vector<std::pair<int, bool>>& reports = test::record_progress();
  struct progress_case {
    bool program;
    std::string stub;
    std::vector<std::pair<int, bool>> want;
  };
  // A successful link reports 31 and then 30; a refused one stops after the 31, whether the stub
  // or the program flag is at fault.
  for (const progress_case& c : {progress_case{true, "pmwstub.exe", {{31, true}, {30, true}}},
                                 progress_case{false, "pmwstub.exe", {{31, true}}},
                                 progress_case{true, "nosuch.exe", {{31, true}}}}) {
    test::reset_link_state();
    reports.clear();
    dos_stub = c.stub;
    unit_record* p = one_block_program(3, 0);
    if (!c.program) unit_image(p)->put_u8(hdr::FLAGS, hdr::FLAG_INIT);
    link(p);
    EXPECT_EQ(reports, c.want);
  }
}

TEST_F(orvpc_link_dos, CompileStatisticsOnRequest) {
  size_info_flag = true;
  small_program m;
  unit_record* p = m.install();
  ::testing::internal::CaptureStdout();
  bytes_t bytes = link(p);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The code size is the 63 bytes before rounding, and the 12 bytes of relocation table are three
  // entries of 4 bytes.
  EXPECT_EQ(out,
            "       code & data size = 63 Bytes\n"
            "uninitialized data size = 8 Bytes\n"
            "  relocation table size = 12 Bytes\n");
}

// ---- the driver's entry --------------------------------------------------------

// The small program written as unit files of the MS-DOS target.
void write_unit_files(const std::string& d) {
  small_program m;
  m.install();
  test::write_unit_files(d, ".FPD");
}

// make loads the unit files (no sources), then the program is linked.
TEST_F(orvpc_link_dos, LinkEntryMakesFromUnitFilesThenLinks) {
  const std::string d = test::test_dir("entry");
  write_unit_files(d);
  target_code = 1;
  ide_flag = true;
  test::setup_primary_in(d, "PROG", {"PROG.EXE", "PROG.SYM"});
  ASSERT_NE(primary_unit, nullptr);
  link_dos(primary_unit);
  EXPECT_EQ(test::messages_of(primary_unit), "");
  dos_view v = read_dos(test::read_file(d + "PROG.EXE"));
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(v.image(), small_program_image());
  const bytes_t sym = test::read_file(d + "PROG.SYM");
  // 224 bytes are 28 of header, 36 of unit entries, 16 of names and six block rows of 24. The file
  // exists because ide_flag is set above.
  ASSERT_EQ(sym.size(), 224u);
  // Units loaded from unit files carry their files' time stamps.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_NE(le32(sym, 28 + 12 * i + 8), 0u) << i;
  make_entry(make_op::finish, nullptr, 0);
}

// A unit that make cannot build: no link, no stub lookup, no file.
TEST_F(orvpc_link_dos, LinkEntryDoesNotLinkAfterAFailedMake) {
  const std::string d = test::test_dir("entry-fail");
  // The stub does not exist, so a link that was started in spite of the failed make would leave a
  // message about it.
  dos_stub = "nosuch.exe";
  test::setup_primary_in(d, "NONE", {"NONE.EXE"});
  ASSERT_NE(primary_unit, nullptr);
  link_dos(primary_unit);
  EXPECT_EQ(compile_status, 3);
  EXPECT_EQ(test::messages_of(primary_unit).find("stub"), std::string::npos);
  EXPECT_FALSE(is_file(d + "NONE.EXE"));
  make_entry(make_op::finish, nullptr, 0);
}

// Runs the orvpc program; the exit code (-1 when it did not exit) and what
// it printed.
std::pair<int, std::string> run_orvpc(const std::string& args) {
  // The command goes through a shell, so the arguments must be quoted for it, and error output is
  // joined to the normal output to be captured with it.
  const std::string cmd = std::string(ORVPC_STUB_DIR) + "/orvpc " + args + " 2>&1";
  std::string output;
  int status = -1;
  if (std::FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) output.append(buf, n);
    status = ::pclose(f);
  }
  // If popen fails, status is still -1, which does not count as a normal exit, so the result is -1
  // as well.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The orvpc program itself, target DOS, on the unit files (the source path
// keeps the SYSTEM source beside orvpc out of the way).
TEST_F(orvpc_link_dos, OrvpcWritesTheExtenderImage) {
  const std::string d = test::test_dir("orvpc");
  write_unit_files(d);
  for (const char* n : {"PROG.EXE", "PROG.SYM", "PROG.map"}) std::remove((d + n).c_str());
  const std::string paths = " -SRC:" + d + " -OUT:" + d + " " + d + "PROG";
  // The single quotes keep the shell from replacing $MAP with the value of a variable.
  auto [code, output] = run_orvpc("-m -T:DOS '-$MAP+'" + paths);
  EXPECT_EQ(code, 0) << output;
  dos_view v = read_dos(test::read_file(d + "PROG.EXE"));
  ASSERT_TRUE(v.ok) << output;
  EXPECT_EQ(v.image(), small_program_image());
  EXPECT_EQ(v.relocations(), (std::vector<uint32_t>{20, 36, 15}));
  EXPECT_EQ(test::read_file(d + "PROG.SYM").size(), 224u);
  EXPECT_NE(text_of(test::read_file(d + "PROG.map")).find("initial EIP: 0002f\r\n"),
            std::string::npos);

  // A missing stub: the message, exit code 1 and no file.
  std::remove((d + "PROG.EXE").c_str());
  std::tie(code, output) = run_orvpc("-m -T:DOS -STUB:none.exe" + paths);
  EXPECT_EQ(code, 1) << output;
  EXPECT_NE(output.find("stub none.exe not found"), std::string::npos) << output;
  EXPECT_TRUE(test::read_file(d + "PROG.EXE").empty());
}

}  // namespace
}  // namespace orvpc
