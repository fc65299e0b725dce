/*
 * Checks the text map and the binary symbol file that the linker writes beside an executable. The
 * tests build units in memory, link them with chosen switch masks in a test directory, then read
 * HELLO.map or HELLO.fsm back and compare text, offsets or golden copies. Switch masks, link state
 * and the current directory belong to the whole process, so the fixture saves or resets them
 * around a test. Units are built only after a reset of the link state, so that one link starts
 * without the units of another.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "driver/switches.h"
#include "image.h"
#include "programs.h"
#include "records.h"
#include "resource_kit.h"
#include "unit_builder.h"
#include "unit_file.h"
#include "units.h"

namespace orvpc {
namespace {

using test::unit_builder;

// Links in the test's directory (the symbol file goes to the current
// directory), with out_path empty so that names carry no directory.
class orvpc_link_map : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_link_state();
    ASSERT_NE(::getcwd(cwd_, sizeof cwd_), nullptr);
  }
  void TearDown() override {
    // The masks are global and a link leaves them set, so without this the next test would start
    // with this one's switches.
    compiler_switches = switch_words{};
    if (cwd_[0]) {
      EXPECT_EQ(::chdir(cwd_), 0);
    }
    test::reset_link_state();
  }
  // Makes the test directory current, removes old results, sets the two switch masks and links.
  // The directory stays current after the return, which is why callers can read HELLO.map and
  // HELLO.fsm by bare name. Callers take an empty result as a failed link.
  std::vector<uint8_t> link_here(unit_record* p, const std::string& dir_name, uint32_t on,
                                 uint32_t off) {
    dir = test::test_dir(dir_name);
    EXPECT_EQ(::chdir(dir.c_str()), 0);
    // A file left by an earlier case would pass for output of this link.
    for (const char* f : {"HELLO.map", "HELLO.fsm", "HELLO.exe"}) std::remove(f);
    compiler_switches.on_mask = on;
    compiler_switches.off_mask = off;
    return test::link_program(p, "", "HELLO.exe");
  }
  std::string dir;
  char cwd_[4096] = {};
};

// A read that would pass the end gives 0, so a short file shows up as a failed comparison and not
// as a read out of bounds. The bytes are taken in the host's order, which has to be little-endian.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, &b[at], 4);
  return v;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
  uint16_t v = 0;
  if (at + 2 <= b.size()) std::memcpy(&v, &b[at], 2);
  return v;
}
std::string cstr_at(const std::vector<uint8_t>& b, size_t at) {
  std::string s;
  while (at < b.size() && b[at]) s += static_cast<char>(b[at++]);
  return s;
}

// HELLO with a source-file list and a line table on its body, so the map
// shows both.
unit_record* hello_with_lines() {
  unit_record* p = test::build_hello();
  Image& img = *unit_image(p);
  const uint32_t n = 3;
  uint32_t src = img.grow(11 + 9);
  img.zero(src, 20);
  img.put_u8(src + srcfile_rec::KIND, srcfile_rec::KIND_MAIN);
  img.put_u8(src + srcfile_rec::LEN, 9);
  img.put_bytes(src + srcfile_rec::NAME, "HELLO.PAS", 9);
  img.put_u32(hdr::SOURCE_FILES, src);
  img.put_u32(hdr::MAIN_SOURCE, src);
  // The line table is a 4-byte row count followed by rows of ln::SIZE bytes.
  uint32_t t = img.grow(4 + n * ln::SIZE);
  img.zero(t, 4 + n * ln::SIZE);
  img.put_u32(t, n);
  // The columns are file, line and code offset. The row {0, 4, 12} comes out in the map as 000c at
  // 0000 #4.
  const uint32_t rows[n][3] = {{0, 3, 0}, {0, 4, 12}, {0, 9, 0x2B}};
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t r = t + 4 + i * ln::SIZE;
    img.put_u32(r + ln::FILE, rows[i][0]);
    img.put_u32(r + ln::LINE, rows[i][1]);
    img.put_u32(r + ln::CODE, rows[i][2]);
  }
  // Hanging the table on the initialisation routine makes the map print 3 lines for the
  // --Unnamed-- entry; a routine without a table gets the text about no line tab.
  img.put_u32(hdr::INIT_ROUTINE + pd::LINES, t);
  img.set_capacity(img.top());
  return p;
}

TEST_F(orvpc_link_map, SwitchesSelectTheFiles) {
  struct switch_case {
    uint32_t on, off;
    bool map, fsm;
  };
  // The second case turns D off and still expects both files, because asking for a map brings the
  // symbol file with it. D off without MAP gives neither.
  for (const switch_case& c : {switch_case{0, 0, false, true},  // DEBUG is on by default
                               switch_case{sw::MAP, sw::D, true, true},
                               switch_case{sw::MAP, 0, true, true},
                               switch_case{0, sw::D, false, false}}) {
    test::reset_link_state();
    unit_record* p = test::build_hello();
    ASSERT_FALSE(link_here(p, "map-switches", c.on, c.off).empty()) << test::messages_of(p);
    EXPECT_EQ(!test::read_file("HELLO.map").empty(), c.map) << c.on << " " << c.off;
    EXPECT_EQ(!test::read_file("HELLO.fsm").empty(), c.fsm) << c.on << " " << c.off;
    EXPECT_EQ(test::messages_of(p), "");
  }
}

TEST_F(orvpc_link_map, MapFileLayoutAndLineEnds) {
  unit_record* p = hello_with_lines();
  ASSERT_FALSE(link_here(p, "map-layout", sw::MAP, 0).empty()) << test::messages_of(p);
  std::vector<uint8_t> bytes = test::read_file("HELLO.map");
  std::string map(bytes.begin(), bytes.end());
  // The i > 0 test keeps an LF in first place from indexing before the start of the string.
  for (size_t i = 0; i < map.size(); ++i) {
    if (map[i] == '\n') {
      ASSERT_TRUE(i > 0 && map[i - 1] == '\r') << "bare LF at " << i;
    }
  }
  EXPECT_EQ(map.rfind("Map of module HELLO.exe\r\n\r\n    Objects table:\r\n\r\n", 0), 0u) << map;
  // Every section, empty ones too.
  EXPECT_NE(map.find("  1  CODE        00001000  "), std::string::npos) << map;
  EXPECT_NE(map.find("  4  .edata      00000000  0\r\n"), std::string::npos) << map;
  EXPECT_NE(map.find("  8  .rsrc       00000000  0\r\n"), std::string::npos) << map;
  // Program first; names right-aligned in 10 columns.
  const size_t hello = map.find("     HELLO: at HELLO\r\n\t\tHELLO.PAS\r\nProcs list:\r\n\r\n");
  const size_t system = map.find("    SYSTEM: at SYSTEM\r\nProcs list:\r\n\r\n");
  ASSERT_NE(hello, std::string::npos) << map;
  ASSERT_NE(system, std::string::npos) << map;
  EXPECT_LT(hello, system);
  EXPECT_NE(map.find("Proc     --Unnamed--     at 000448: 3 lines\r\n"
                     "\t\t0000 at 0000 #3\r\n\t\t000c at 0000 #4\r\n\t\t002b at 0000 #9\r\n"),
            std::string::npos)
      << map;
  EXPECT_NE(map.find("Proc           WRITE_MSG at "), std::string::npos) << map;
  EXPECT_NE(map.find(": no line tab present\r\n"), std::string::npos) << map;
  EXPECT_NE(map.find("\r\n    Segments table:\r\n\r\nBase:        Size: Name:\r\n"), std::string::npos);
  // Named blocks are padded to 35 columns; the flags block has no name.
  EXPECT_NE(map.find("00000000        1. (00001) SYSTEM.SYSTEM" + std::string(22, ' ') + "\r\n"),
            std::string::npos)
      << map;
  // 28 is 0x1c, the same size in both bases. OUT.WRITE_MSG has 13 characters, so 22 blanks fill
  // the 35 columns.
  EXPECT_NE(map.find("00000030       28. (0001c) OUT.WRITE_MSG" + std::string(22, ' ') + "\r\n"),
            std::string::npos)
      << map;
  EXPECT_NE(map.find("00000000        5. (00005) \r\n"), std::string::npos) << map;
  EXPECT_NE(map.find("\r\ntotal size: "), std::string::npos);
}

TEST_F(orvpc_link_map, LongNamesPushTheColumns) {
  const std::string unit_name = "AVERYLONGUNITNAME";  // 17 characters
  const std::string routine = "ROUTINE_WITH_A_NAME_OF_30_CHRS";
  unit_builder sys("SYSTEM", 0);
  sys.set_init(sys.block({0xC3}, true));
  unit_builder lib(unit_name, 0);
  uint32_t r = lib.routine(routine, lib.block({0xC3}, true));
  unit_builder prog("HELLO", hdr::FLAG_PROGRAM);
  prog.use("SYSTEM");
  uint32_t l = prog.use(unit_name);
  uint32_t b = prog.block({0xE8, 0, 0, 0, 0, 0xC3}, true);
  prog.fixup(b, 3, 5, r, l);
  prog.set_init(b);
  unit_record* p = test::install_units({&sys, &lib, &prog});
  ASSERT_FALSE(link_here(p, "map-long", sw::MAP, 0).empty()) << test::messages_of(p);
  std::vector<uint8_t> bytes = test::read_file("HELLO.map");
  std::string map(bytes.begin(), bytes.end());
  // The unit name overruns its 10 columns, and 17 + 1 + 30 = 48 characters overrun the 35 of the
  // segments table. Both must appear whole, with no blank before the first and none after the
  // second.
  EXPECT_NE(map.find("\r\n" + unit_name + ": at " + unit_name + "\r\n"), std::string::npos) << map;
  EXPECT_NE(map.find(" " + unit_name + "." + routine + "\r\n"), std::string::npos) << map;
  EXPECT_NE(map.find("Proc " + routine + " at "), std::string::npos) << map;
}

TEST_F(orvpc_link_map, SymbolFileTables) {
  unit_record* p = test::build_hello();
  std::vector<uint8_t> exe = link_here(p, "map-fsm", 0, 0);
  ASSERT_FALSE(exe.empty());
  std::vector<uint8_t> f = test::read_file("HELLO.fsm");
  // Seven 4-byte fields make up the 28-byte header. Entries of 20 bytes for each unit follow it,
  // and the block table, 26 bytes a row, comes last.
  ASSERT_GE(f.size(), 28u);
  const uint32_t units = le32(f, 0), table = le32(f, 4), blocks = le32(f, 8);
  ASSERT_EQ(units, 4u);
  EXPECT_EQ(le32(f, 12), 0u);
  const test::pe_view v = test::read_pe(exe);
  // Offset 40 in the PE headers holds the entry point's RVA. Subtracting the RVA of CODE gives an
  // offset in that section, which is the form the symbol file stores.
  const uint32_t entry = v.h32(40) - v.find("CODE")->rva;
  EXPECT_EQ(le32(f, 16), entry);
  EXPECT_EQ(le32(f, 20), entry + 1 + 2 * 5);
  EXPECT_EQ(le32(f, 24), entry + 1 + 2 * 5 + 1);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < units; ++i) {
    const uint32_t e = 28 + 20 * i;
    names.push_back(cstr_at(f, le32(f, e)) + " " + cstr_at(f, le32(f, e + 4)) + " " +
                    cstr_at(f, le32(f, e + 8)));
    EXPECT_EQ(le32(f, e + 12), 0u);
    EXPECT_EQ(le32(f, e + 16), 0u);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"HELLO HELLO.PAS HELLO.FPW", "OUT OUT.PAS OUT.FPW",
                                             "KERNEL KERNEL.PAS KERNEL.FPW",
                                             "SYSTEM SYSTEM.PAS SYSTEM.FPW"}));
  EXPECT_EQ(f[table - 1], 0);
  ASSERT_EQ(f.size(), table + 26 * blocks);
  ASSERT_EQ(blocks, 6u);  // SYSTEM body and flags, HELLO body, message, counter, WRITE_MSG
  uint32_t last_section = 0, last_offset = 0;
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint32_t b = table + 26 * i;
    const uint16_t section = le16(f, b);
    const std::string name = section == 0 ? "CODE" : section == 1 ? "DATA" : "BSS";
    ASSERT_NE(v.find(name), nullptr) << section;
    EXPECT_EQ(le32(f, b + 2), v.find(name)->rva);
    // The offset may drop from one row to the next only where the section number rises, so the
    // blocks of a section stand in address order.
    EXPECT_TRUE(section > last_section || le32(f, b + 6) >= last_offset) << i;
    last_section = section;
    last_offset = le32(f, b + 6);
    EXPECT_LT(le32(f, b + 14), units);
  }
  // The first block is SYSTEM's body: unit index 3, its initialisation.
  EXPECT_EQ(le16(f, table), 0);
  EXPECT_EQ(le32(f, table + 6), 0u);
  EXPECT_EQ(le32(f, table + 10), 1u);
  EXPECT_EQ(le32(f, table + 14), 3u);
  EXPECT_EQ(le32(f, table + 22), hdr::INIT_ROUTINE);
}

TEST_F(orvpc_link_map, MapThatCannotBeCreatedStopsTheSymbolFile) {
  // A directory named HELLO.map makes the file impossible to create. link_here is not used here,
  // since its std::remove would delete that empty directory before the link.
  dir = test::test_dir("map-fail");
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  std::remove("HELLO.fsm");
  ::rmdir("HELLO.map");
  ASSERT_EQ(::mkdir("HELLO.map", 0755), 0);
  unit_record* p = test::build_hello();
  compiler_switches.on_mask = sw::MAP;
  std::vector<uint8_t> exe = test::link_program(p, "", "HELLO.exe");
  // The failed map does not cost the executable, which is still returned.
  EXPECT_FALSE(exe.empty());
  EXPECT_EQ(test::messages_of(p), "error writing file HELLO.map\n");
  EXPECT_TRUE(test::read_file("HELLO.fsm").empty());
  ::rmdir("HELLO.map");
  // A symbol file that cannot be written is reported the same way.
  test::reset_link_state();
  ASSERT_EQ(::mkdir("HELLO.fsm", 0755), 0);
  p = test::build_hello();
  compiler_switches.on_mask = 0;
  compiler_switches.off_mask = 0;
  EXPECT_FALSE(test::link_program(p, "", "HELLO.exe").empty());
  EXPECT_EQ(test::messages_of(p), "error writing file HELLO.fsm\n");
  ::rmdir("HELLO.fsm");
}

// ---- golden files --------------------------------------------------------------

TEST_F(orvpc_link_map, GoldenMapAndSymbolFile) {
  // One link yields both files, with the line table in place, so the golden map covers the line
  // rows too.
  unit_record* p = hello_with_lines();
  ASSERT_FALSE(link_here(p, "map-golden", sw::MAP, 0).empty()) << test::messages_of(p);
  test::compare_golden(test::read_file("HELLO.map"), "HELLO.map");
  test::compare_golden(test::read_file("HELLO.fsm"), "HELLO.fsm");
}

}  // namespace
}  // namespace orvpc
