/*
 * Links small hand-built unit images into PE files and checks the result byte by byte. A typical
 * test fills unit builders with code blocks, routines and fixups, installs them as loaded units,
 * links through the fixture and reads the file back as a section and header view, from which
 * helpers follow relative calls, absolute addresses, exports and the error-position table. The
 * linker takes its settings from globals such as target_code, exe_max and w32_stub, so state is
 * reset around a test and again before a further link with other settings. Settings therefore have
 * to be made after the reset and before the link.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "driver/file_table.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "pe_link.h"
#include "programs.h"
#include "records.h"
#include "unit_builder.h"
#include "units.h"
#include "unit_file.h"
#include "driver/make_entry.h"

namespace orvpc {
namespace {

using test::pe_view;
using test::read_pe;
using test::unit_builder;

using test::run_command;

// The view that link_and_read returns refers to the file through a pointer to `bytes`, which is
// why the fixture owns that vector. A second link_and_read in the same test replaces the bytes
// beneath an earlier view, so finish with one view before making the next.
class orvpc_link_pe : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_link_state(); }
  void TearDown() override { test::reset_link_state(); }

  // Links and parses; fails the test when no file was written.
  std::vector<uint8_t> link(unit_record* p, const std::string& dir_name, const std::string& file) {
    dir = test::test_dir(dir_name);
    std::vector<uint8_t> written = test::link_program(p, dir, file);
    // A function that returns a value cannot use ASSERT_*, so a failed link is only recorded here
    // together with the linker's messages. The caller still gets the empty vector and must check
    // v.ok or the size before it indexes.
    EXPECT_FALSE(written.empty()) << test::messages_of(p);
    return written;
  }
  // Links and reads the file back (its bytes kept in `bytes`).
  pe_view link_and_read(unit_record* p, const std::string& dir_name, const std::string& file) {
    bytes = link(p, dir_name, file);
    return read_pe(bytes);
  }
  // Bytes of a section as in the file.
  static std::vector<uint8_t> section_bytes(const pe_view& v, const std::string& name) {
    const test::pe_section_view* s = v.find(name);
    // A section that is absent gives an empty vector, so callers that index the result need to
    // know that the section exists.
    if (!s) return {};
    // The length is virtual_size, not the raw size, so the padding up to the 0x200 file alignment
    // stays out and size() is the exact length of the content. Tests rely on this when they
    // compare code.size() with the end of the entry code.
    return std::vector<uint8_t>(v.bytes->begin() + s->raw_pointer,
                                v.bytes->begin() + s->raw_pointer + s->virtual_size);
  }
  std::string dir;
  std::vector<uint8_t> bytes;
};

// Writes in the byte order of the host, which gives the little-endian field of the image on an x86
// machine. The four bytes from `at` must already exist in the vector.
void put_le32(std::vector<uint8_t>& v, size_t at, uint32_t x) { std::memcpy(&v[at], &x, 4); }

// Where the relative field that ends at `field_end` leads.
uint32_t rel_target(const std::vector<uint8_t>& code, uint32_t field_end) {
  // An x86 relative operand counts from the byte after it, which is field_end when the field
  // closes the instruction. A call at 0 with displacement 27 ends at 5 and leads to 32. The value
  // is signed, and a backward jump works through unsigned wrap-around: 37 with -13 gives 24.
  int32_t rel;
  std::memcpy(&rel, &code[field_end - 4], 4);
  return field_end + rel;
}

// CODE offset of what the absolute field at CODE offset `field` names.
uint32_t table_offset(const pe_view& v, const std::vector<uint8_t>& code, uint32_t field) {
  uint32_t address;
  std::memcpy(&address, &code[field], 4);
  // Takes off the image base and then the RVA of CODE. With CODE at 0x1000, the stored address
  // 0x401030 becomes offset 0x30.
  return address - 0x400000 - v.find("CODE")->rva;
}

// The file with its time stamp (header offset 8) zeroed.
std::vector<uint8_t> without_time_stamp(std::vector<uint8_t> bytes) {
  const pe_view v = read_pe(bytes);
  EXPECT_TRUE(v.ok);
  if (v.ok) std::memset(bytes.data() + v.header + 8, 0, 4);
  return bytes;
}

// One small program: its init block gets the given code and fixups.
struct mini_program {
  // SYSTEM stays without blocks here, so the program's own init block lands at CODE offset 0 and
  // the expected offsets in the tests can be counted from there.
  unit_builder sys{"SYSTEM", 0};
  unit_builder lib{"LIB", 0};
  unit_builder prog{"PROG", hdr::FLAG_PROGRAM};
  // This initialiser calls into prog, so the member has to stay declared after it: members are
  // initialised in the order of declaration. The value is how PROG's fixups name LIB as the owner
  // of a target; fixups inside LIB pass lib.own() instead.
  uint32_t p_lib = prog.use("LIB");
  // Call this last, when the blocks and fixups are complete. The init block is the root from which
  // the linker reaches the others; what no chain of fixups leads to is left out.
  unit_record* install(uint32_t init_block) {
    prog.use("SYSTEM");
    prog.set_init(init_block);
    return test::install_units({&sys, &lib, &prog});
  }
};

// ---- the console program ---------------------------------------------------

TEST_F(orvpc_link_pe, ConsoleProgramHeadersSectionsAndDirectories) {
  unit_record* p = test::build_hello();
  pe_view v = link_and_read(p, "hello", "HELLO.exe");
  ASSERT_TRUE(v.ok);
  const uint32_t stub_size = static_cast<uint32_t>(test::read_file(test::stub_dir() + "stubw32.exe").size());
  // The PE header starts directly where the stub ends, with no gap between them.
  EXPECT_EQ(v.header, stub_size);
  // The h16 and h32 offsets count from the PE signature: the file header begins at 4, the optional
  // header at 24 and the data directories at 120. A directory takes eight bytes, so exports are at
  // 120, imports at 128 and base relocations at 160.
  EXPECT_EQ(v.h16(4), 0x014C);
  EXPECT_EQ(v.h16(20), 0xE0);
  // Bit 0 of these characteristics says that relocations are stripped, which agrees with the zero
  // relocation directory checked below. A program is loaded at its preferred base.
  EXPECT_EQ(v.h16(22), 0x0303);
  EXPECT_EQ(v.h16(24), 0x010B);
  EXPECT_EQ(v.h32(52), 0x400000u);
  EXPECT_EQ(v.h32(56), 0x1000u);
  EXPECT_EQ(v.h32(60), 0x200u);
  EXPECT_EQ(v.h16(92), 3);
  EXPECT_EQ(v.h16(94), 0);
  EXPECT_EQ(v.h32(96), initial_stack_size);
  EXPECT_EQ(v.h32(100), initial_stack_size);
  EXPECT_EQ(v.h32(116), 16u);
  std::vector<std::string> names;
  for (auto& s : v.sections) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"CODE", "DATA", "BSS", ".idata", ".stubs"}));
  const test::pe_section_view* bss = v.find("BSS");
  ASSERT_NE(bss, nullptr);
  // BSS holds only zeros, so it has a size in memory but neither bytes nor a position in the file.
  EXPECT_EQ(bss->raw_size, 0u);
  EXPECT_EQ(bss->raw_pointer, 0u);
  EXPECT_EQ(bss->virtual_size, 4u);
  EXPECT_EQ(v.find("CODE")->characteristics, 0x60000020u);
  EXPECT_EQ(v.find(".idata")->characteristics, 0xC0000040u);
  EXPECT_EQ(v.h32(120), 0u);  // no exports
  EXPECT_EQ(v.h32(160), 0u);  // no base relocations in a program
  EXPECT_EQ(v.h32(128), v.find(".idata")->rva);
  EXPECT_EQ(v.h32(44), v.find("CODE")->rva);
  EXPECT_EQ(v.h32(48), v.find("DATA")->rva);
  EXPECT_EQ(v.h32(84), 0x400u);  // stub, header and five entries
  // The image size counts whole 0x1000 pages: one for the headers and one for each of the five
  // sections, 6 * 0x1000.
  EXPECT_EQ(v.h32(80), 0x6000u);

  // Entry code: PUSHAD, SYSTEM's and HELLO's initialisation, RET.
  std::vector<uint8_t> code = section_bytes(v, "CODE");
  // The header stores the entry point as an RVA; without the RVA of CODE it is an index into the
  // section bytes.
  uint32_t entry = v.h32(40) - v.find("CODE")->rva;
  ASSERT_LT(entry + 12, code.size());
  EXPECT_EQ(code[entry], 0x60);
  EXPECT_EQ(code[entry + 1], 0xE8);
  int32_t rel1;
  std::memcpy(&rel1, &code[entry + 2], 4);
  // The first CALL occupies entry + 1 to entry + 5, so its displacement counts from entry + 6. The
  // sum wraps in 32 bits to the block's offset, and the second CALL is worked out in the same way
  // from entry + 11.
  EXPECT_EQ(entry + 6 + rel1, 0u);  // SYSTEM's body is the first block
  EXPECT_EQ(code[entry + 6], 0xE8);
  int32_t rel2;
  std::memcpy(&rel2, &code[entry + 7], 4);
  EXPECT_EQ(entry + 11 + rel2, 4u);  // HELLO's body, aligned to 4
  EXPECT_EQ(code[entry + 11], 0xC3);

  // Smart linking: the routine that nothing calls is absent.
  EXPECT_FALSE(test::contains(bytes, test::unused_marker));

  // An independent reader has to accept the file too. This needs objdump on the machine; 2>&1 puts
  // its error text into the dump that a failure prints.
  std::string dump = run_command("objdump -x " + dir + "HELLO.exe 2>&1");
  EXPECT_NE(dump.find("file format pei-i386"), std::string::npos) << dump;
  EXPECT_NE(dump.find("DLL Name: kernel32.dll"), std::string::npos) << dump;
  for (const char* f : {"GetStdHandle", "WriteFile", "ExitProcess", "Subsystem\t\t00000003",
                        "ImageBase\t\t00400000"})
    EXPECT_NE(dump.find(f), std::string::npos) << f << "\n" << dump;
}

TEST_F(orvpc_link_pe, ErrorPositionTableNamesThePlacedRoutines) {
  unit_record* p = test::build_hello();
  pe_view v = link_and_read(p, "hello-table", "HELLO.exe");
  ASSERT_TRUE(v.ok);
  std::vector<uint8_t> code = section_bytes(v, "CODE");
  const uint32_t code_rva = v.find("CODE")->rva;
  // HELLO's body starts at 4; its MOV EAX, table field ends at 4 + 17.
  uint32_t table = table_offset(v, code, 4 + 13);
  // The table opens with its total length and the record count, eight bytes together. A record has
  // a fixed part of 13 bytes, made of address, block size, length of the line data and one byte of
  // name length, and then the name and the line data.
  ASSERT_LT(table + 8, code.size());
  uint32_t total, count;
  std::memcpy(&total, &code[table], 4);
  std::memcpy(&count, &code[table + 4], 4);
  EXPECT_EQ(count, 3u);
  std::vector<std::string> names;
  uint32_t at = table + 8;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t addr, lines;
    std::memcpy(&addr, &code[at], 4);
    std::memcpy(&lines, &code[at + 8], 4);
    EXPECT_EQ(addr - 0x400000 - code_rva < code.size(), true);
    uint8_t len = code[at + 12];
    names.emplace_back(reinterpret_cast<const char*>(&code[at + 13]), len);
    at += 13 + len + lines;
  }
  // The total includes the eight bytes at the head, so walking the records from table + 8 has to
  // end exactly at table + total. A wrong length in one record would show up here.
  EXPECT_EQ(at, table + total);
  // The records stand in the order in which the blocks were placed, not in alphabetical order.
  EXPECT_EQ(names, (std::vector<std::string>{"SYSTEM.SYSTEM", "HELLO.HELLO", "OUT.WRITE_MSG"}));
}

// A link leaves no placement in the images (a stale link slot would be
// taken for a placed block): linking again gives the same file.
TEST_F(orvpc_link_pe, RepeatedLinkIsIdentical) {
  unit_record* p = test::build_hello();
  std::vector<uint8_t> first = link(p, "again", "HELLO.exe");
  std::vector<uint8_t> second = link(p, "again", "HELLO.exe");
  ASSERT_EQ(first.size(), second.size());
  // Two links may fall into different seconds, so the time stamp is masked before the comparison.
  EXPECT_EQ(without_time_stamp(first), without_time_stamp(second));
}

TEST_F(orvpc_link_pe, StartupFlagsFollowTheTarget) {
  struct flags_case {
    uint32_t target;
    uint8_t console;
    uint32_t dll;
    uint16_t subsystem;
  };
  for (const flags_case& c : {flags_case{7, 1, 0, 3}, flags_case{8, 0, 0, 2}}) {
    // The loop links twice in one test, so what the first pass left has to go before target_code
    // is set for the next one.
    test::reset_link_state();
    target_code = c.target;
    unit_record* p = test::build_hello();
    pe_view v = link_and_read(p, "flags", "HELLO.exe");
    ASSERT_TRUE(v.ok);
    std::vector<uint8_t> data = section_bytes(v, "DATA");
    // DATA begins with the console byte, followed at once by the 32-bit DLL flag at offset 1. That
    // field is unaligned, which is why it is copied out with memcpy.
    ASSERT_GE(data.size(), 5u);
    EXPECT_EQ(data[0], c.console);
    uint32_t dll;
    std::memcpy(&dll, &data[1], 4);
    EXPECT_EQ(dll, c.dll);
    EXPECT_EQ(v.h16(92), c.subsystem);
  }
}

// ---- placement ---------------------------------------------------------------

// X's fixups reach A (older) and B (newer); B reaches C. Newest first and
// depth first: X, B, C, A. A and C call each other and are placed once.
TEST_F(orvpc_link_pe, BlocksArePlacedDepthFirstNewestFixupFirstAndOnce) {
  mini_program m;
  // One CALL with an empty operand, a RET and two NOPs, which fill the block to eight bytes. With
  // alignment 8 such blocks follow one another without gaps.
  std::vector<uint8_t> call = {0xE8, 0, 0, 0, 0, 0xC3, 0x90, 0x90};
  uint32_t a = m.lib.block(call, true, 8);
  uint32_t b = m.lib.block(call, true, 8);
  uint32_t c = m.lib.block(call, true, 8);
  uint32_t ra = m.lib.routine("A", a);
  uint32_t rc = m.lib.routine("C", c);
  // The arguments are the block, the fixup tag, the offset just after the 4-byte field, the target
  // and the unit that owns the target. Tag 3 makes a relative reference to a routine, so 5 stands
  // for the operand in bytes 1 to 4 of the CALL.
  m.lib.fixup(b, 3, 5, rc, m.lib.own());
  m.lib.fixup(c, 3, 5, ra, m.lib.own());
  m.lib.fixup(a, 3, 5, rc, m.lib.own());
  uint32_t rb = m.lib.routine("B", b);
  std::vector<uint8_t> x = {0xE8, 0, 0, 0, 0, 0xE8, 0, 0, 0, 0, 0xC3, 0x90};
  uint32_t xb = m.prog.block(x, true, 8);
  m.prog.fixup(xb, 3, 5, ra, m.p_lib);
  // Adding B's fixup after A's is what the test turns on: the newest fixup is followed first, so B
  // and the C behind it come before A. X's 12 bytes are padded to 16, which puts B at 16, C at 24
  // and A at 32.
  m.prog.fixup(xb, 3, 10, rb, m.p_lib);
  unit_record* p = m.install(xb);
  pe_view v = link_and_read(p, "order", "PROG.exe");
  ASSERT_TRUE(v.ok);
  std::vector<uint8_t> code = section_bytes(v, "CODE");
  // X at 0, B at 16, C at 24, A at 32.
  EXPECT_EQ(rel_target(code, 0 + 5), 32u);
  EXPECT_EQ(rel_target(code, 0 + 10), 16u);
  EXPECT_EQ(rel_target(code, 16 + 5), 24u);
  EXPECT_EQ(rel_target(code, 24 + 5), 32u);
  // A calls back to C, which already has its place: the field ends at 37 and -13 leads to 24.
  // Placing a block once is also what ends the walk around this cycle.
  EXPECT_EQ(rel_target(code, 32 + 5), 24u);
  uint32_t entry = v.h32(40) - v.find("CODE")->rva;
  EXPECT_EQ(entry, 40u);  // after the four blocks
}

// Tag 1: relative to a plain block, in the same section and across sections.
TEST_F(orvpc_link_pe, RelativeBlockReferences) {
  mini_program m;
  uint32_t helper = m.lib.block({0xC3}, true, 4);
  uint32_t data = m.lib.block({9, 9, 9, 9}, false, 4);
  std::vector<uint8_t> x = {0xE8, 0, 0, 0, 0, 0x90, 0, 0, 0, 0, 0xC3};
  // The linker adds the target to what the field holds instead of overwriting it, so this 2 has to
  // appear again in the final check as DATA + 0 + 2.
  put_le32(x, 6, 2);  // an addend in the field
  uint32_t xb = m.prog.block(x, true, 4);
  m.prog.fixup(xb, 1, 5, helper, m.p_lib);
  m.prog.fixup(xb, 1, 10, data, m.p_lib);
  unit_record* p = m.install(xb);
  pe_view v = link_and_read(p, "tag1", "PROG.exe");
  std::vector<uint8_t> code = section_bytes(v, "CODE");
  EXPECT_EQ(rel_target(code, 5), 12u);  // helper after X's 11 bytes, aligned to 4
  // rel_target gives an offset from the start of CODE, even for a target outside it. Adding the
  // RVA of CODE makes it comparable with an RVA in DATA.
  EXPECT_EQ(v.find("CODE")->rva + rel_target(code, 10), v.find("DATA")->rva + 0 + 2);
}

TEST_F(orvpc_link_pe, RoutineReachedOnlyThroughDataIsPlaced) {
  mini_program m;
  const std::vector<uint8_t> marker = {0xB8, 0x11, 0x22, 0x33, 0x44, 0xC3};
  uint32_t r = m.lib.routine("PROCVAR", m.lib.block(marker, true, 4));
  uint32_t table = m.lib.block({0, 0, 0, 0}, false, 4);
  // Tag 7 stores the absolute address of a routine. No code refers to PROCVAR, so the linker finds
  // it only if it follows the fixups of data blocks as well as those of code blocks.
  m.lib.fixup(table, 7, 4, r, m.lib.own());
  std::vector<uint8_t> x = {0xFF, 0x15, 0, 0, 0, 0, 0xC3};  // call [table]
  uint32_t xb = m.prog.block(x, true, 4);
  // Tag 2 is an absolute reference to a block. The field follows the two opcode bytes FF 15 and so
  // ends at 6.
  m.prog.fixup(xb, 2, 6, table, m.p_lib);
  unit_record* p = m.install(xb);
  pe_view v = link_and_read(p, "procvar", "PROG.exe");
  ASSERT_TRUE(v.ok);
  EXPECT_TRUE(test::contains(bytes, marker));
  std::vector<uint8_t> data = section_bytes(v, "DATA");
  uint32_t slot;
  std::memcpy(&slot, &data[0], 4);
  std::vector<uint8_t> code = section_bytes(v, "CODE");
  uint32_t at = slot - 0x400000 - v.find("CODE")->rva;
  // The + 1 allows the marker to end exactly at the end of CODE; the check keeps std::equal from
  // reading beyond it.
  ASSERT_LT(at + marker.size(), code.size() + 1);
  EXPECT_TRUE(std::equal(marker.begin(), marker.end(), code.begin() + at));
}

TEST_F(orvpc_link_pe, ImportsByNameShareAStubImportsByOrdinalDoNot) {
  mini_program m;
  uint32_t by_name = m.lib.import_by_name("F", "some.dll", "Func");
  uint32_t by_ord = m.lib.import_by_ordinal("G", "some.dll", 9);
  std::vector<uint8_t> x;
  for (int i = 0; i < 6; ++i) x.insert(x.end(), {0xE8, 0, 0, 0, 0});
  x.push_back(0xC3);
  uint32_t xb = m.prog.block(x, true, 4);
  // The calls alternate: 0, 2 and 4 go to the import by name, and 1, 3 and 5 to the import by
  // ordinal. Call i has its operand end at 5 * (i + 1), for example 15 for call 2.
  for (int i = 0; i < 6; ++i) m.prog.fixup(xb, 3, 5 * (i + 1), i % 2 ? by_ord : by_name, m.p_lib);
  unit_record* p = m.install(xb);
  pe_view v = link_and_read(p, "stubs", "PROG.exe");
  ASSERT_TRUE(v.ok);
  ASSERT_NE(v.find(".stubs"), nullptr);
  // A stub takes six bytes. The three calls by name share one and the three calls by ordinal get
  // their own, so the section has 4 * 6 = 24 bytes.
  EXPECT_EQ(v.find(".stubs")->virtual_size, 4u * 6);  // one named, three ordinal stubs
  std::string dump = run_command("objdump -p " + dir + "PROG.exe 2>&1");
  EXPECT_NE(dump.find("DLL Name: some.dll"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Func"), std::string::npos) << dump;
  // Every call reaches a stub whose operand holds an IAT slot address.
  std::vector<uint8_t> code = section_bytes(v, "CODE");
  std::vector<uint8_t> stubs = section_bytes(v, ".stubs");
  const uint32_t code_rva = v.find("CODE")->rva, stubs_rva = v.find(".stubs")->rva;
  const uint32_t idata_rva = v.find(".idata")->rva;
  std::vector<uint32_t> reached;
  for (int i = 0; i < 6; ++i) {
    // Goes from an offset in CODE to an RVA and then to an offset in .stubs, because the call
    // crosses sections.
    uint32_t s = code_rva + rel_target(code, 5 * (i + 1)) - stubs_rva;
    ASSERT_LT(s + 6, stubs.size() + 1);
    // FF 25 is an indirect JMP through the address that follows. The operand is therefore the
    // address of an import slot, which the loader fills, and not that of the imported function.
    EXPECT_EQ(stubs[s], 0xFF);
    EXPECT_EQ(stubs[s + 1], 0x25);
    uint32_t slot;
    std::memcpy(&slot, &stubs[s + 2], 4);
    EXPECT_GE(slot - 0x400000, idata_rva);
    reached.push_back(s);
  }
  EXPECT_EQ(reached[0], reached[2]);
  EXPECT_EQ(reached[2], reached[4]);
  EXPECT_NE(reached[1], reached[3]);
  EXPECT_NE(reached[3], reached[5]);
}

TEST_F(orvpc_link_pe, UnknownFixupTagEndsTheProcess) {
  for (uint8_t tag : {0, 8, 10}) {
    test::reset_link_state();
    mini_program m;
    uint32_t xb = m.prog.block({0, 0, 0, 0, 0xC3}, true, 4);
    m.prog.fixup(xb, tag, 4, 0, 0);
    unit_record* p = m.install(xb);
    std::string d = test::test_dir("unknown");
    // EXPECT_EXIT runs the link in a child process, so the exit does not end the test run and the
    // loop can go on with the next tag. The pattern is a regular expression, hence the escaped
    // asterisks.
    EXPECT_EXIT(test::link_program(p, d, "PROG.exe"), ::testing::ExitedWithCode(255),
                "\\*\\*\\* unknown fixup \\*\\*\\*: " + std::to_string(tag));
  }
}

// ---- error-position table ---------------------------------------------------

struct table_record {
  // The address is absolute, image base included, and the size is the length of the routine's
  // block in bytes.
  uint32_t address, size;
  std::string name;
  // The line data is kept in its encoded form, without the length that precedes it in the table.
  std::vector<uint8_t> lines;
};
struct table_view {
  std::vector<table_record> records;
  // The names of the source files, which follow the last record and are not counted in the table's
  // total.
  std::vector<std::string> sources;
};

// Reads the table at a CODE offset.
table_view read_table(const std::vector<uint8_t>& code, uint32_t table) {
  table_view t;
  // Fields follow names of varying length and so may be unaligned; memcpy reads them regardless.
  auto u32 = [&](uint32_t at) {
    uint32_t v = 0;
    std::memcpy(&v, &code[at], 4);
    return v;
  };
  uint32_t total = u32(table), count = u32(table + 4), at = table + 8;
  for (uint32_t i = 0; i < count; ++i) {
    table_record r{u32(at), u32(at + 4), std::string(), {}};
    uint32_t nlines = u32(at + 8);
    uint8_t len = code[at + 12];
    r.name.assign(reinterpret_cast<const char*>(&code[at + 13]), len);
    r.lines.assign(code.begin() + at + 13 + len, code.begin() + at + 13 + len + nlines);
    at += 13 + len + nlines;
    t.records.push_back(r);
  }
  EXPECT_EQ(at, table + total);
  // Each source name has a length byte in front. The list ends at a zero length or at the end of
  // CODE, whichever comes first.
  while (at < code.size() && code[at]) {
    t.sources.emplace_back(reinterpret_cast<const char*>(&code[at + 1]), code[at]);
    at += 1 + code[at];
  }
  return t;
}

// With the default stub and with one so large that CODE moves to RVA
// 0x2000, every stored block address is that block's address in memory.
TEST_F(orvpc_link_pe, ErrorPositionTableAddressesFollowTheCodeSection) {
  std::string d = test::test_dir("bigstub");
  std::vector<uint8_t> big = test::read_file(test::stub_dir() + "stubw32.exe");
  // At 0x1200 bytes the stub alone goes beyond the first page. The headers then need two pages,
  // and the first section moves from 0x1000 to 0x2000.
  big.resize(0x1200, 0);
  std::ofstream(d + "bigstub.exe", std::ios::binary)
      .write(reinterpret_cast<const char*>(big.data()), static_cast<std::streamsize>(big.size()));
  for (const char* stub : {"stubw32.exe", "bigstub.exe"}) {
    test::reset_link_state();
    unit_record* p = test::build_hello();
    w32_stub = stub;
    // The linker looks for the stub along unit_path. The enlarged stub is only in the test
    // directory and the usual one comes from the stub directory, so both are listed.
    unit_path = d + ";" + test::stub_dir();
    out_path = d;
    pe_link_program(p);
    std::vector<uint8_t> bytes = test::read_file(d + "HELLO.exe");
    ASSERT_FALSE(bytes.empty()) << test::messages_of(p);
    pe_view v = read_pe(bytes);
    std::vector<uint8_t> code = section_bytes(v, "CODE");
    const uint32_t code_va = 0x400000 + v.find("CODE")->rva;
    EXPECT_EQ(v.find("CODE")->rva, std::string(stub) == "bigstub.exe" ? 0x2000u : 0x1000u);
    table_view t = read_table(code, table_offset(v, code, 4 + 13));  // HELLO's MOV EAX, table
    ASSERT_EQ(t.records.size(), 3u);
    // SYSTEM's body at 0, HELLO's at 4, WRITE_MSG after HELLO's 42 bytes.
    EXPECT_EQ(t.records[0].address, code_va + 0);
    EXPECT_EQ(t.records[1].address, code_va + 4);
    // HELLO's block covers 4 to 45, and alignment to 4 moves the next one from 46 to 48. With CODE
    // at 0x1000 the stored address is 0x401030.
    EXPECT_EQ(t.records[2].address, code_va + 48);
    EXPECT_EQ(t.records[2].size, 28u);
  }
}

TEST_F(orvpc_link_pe, ErrorPositionTableLineDataAndNames) {
  unit_builder prog("PROG", hdr::FLAG_PROGRAM);
  prog.source_file("PROG.PAS", 8);
  uint32_t inc = prog.source_file("INC.INC", 2);
  // With 110 bytes, the highest offset in the line entries, 102, still lies inside the block.
  uint32_t work_block = prog.block(std::vector<uint8_t>(110, 0x90), true, 4);
  uint32_t work = prog.routine("WORK", work_block);
  // An entry gives source file, line, code offset and kind. The list covers one line at two
  // offsets (11 at 5 and 9), a step of three lines, a change to INC.INC and back, a wide gap from
  // offset 30 to 100, and line numbers that go down, from 3 to 1 to 0.
  prog.set_lines(work, {{0, 10, 0, 1},
                        {0, 11, 5, 2},
                        {0, 11, 5, 3},   // kind 3: not in the table
                        {0, 11, 9, 2},
                        {0, 14, 20, 2},
                        {inc, 2, 30, 2},
                        {inc, 3, 100, 1},
                        {0, 1, 101, 2},
                        {0, 0, 102, 2}});
  // A method of object type TPOINT and a routine with a 300-character name.
  uint32_t type_name = prog.ident("TPOINT", idf::F_TYPE);
  uint32_t type = prog.block({0}, false);  // stands in for the descriptor
  // The builder makes plain routines, so the method is patched together in the image: the
  // descriptor points to the name TPOINT, the routine record points to the descriptor, and the
  // routine's identifier gets the method flag. Together these put the type name into
  // PROG.TPOINT.DRAW.
  prog.img().put_u32(type + 5, type_name);
  uint32_t draw = prog.routine("DRAW", prog.block({0xC3}, true, 4));
  prog.img().put_u32(draw + 13, type);
  uint32_t draw_id = prog.img().u32(draw + 29);
  prog.img().put_u32(draw_id + idf::FLAGS, idf::F_ROUTINE | ID_METHOD);
  // The length of a table name is a single byte, so a name is cut at 255 characters: the five of
  // "PROG." and 250 of the 300 L's.
  uint32_t longr = prog.routine(std::string(300, 'L'), prog.block({0xC3}, true, 4));
  std::vector<uint8_t> c = {0xB8, 0, 0, 0, 0, 0xE8, 0, 0, 0, 0, 0xE8, 0, 0, 0, 0,
                            0xE8, 0, 0, 0, 0, 0xC3};
  uint32_t init = prog.block(c, true, 4);
  // Tag 6 fills the field with the address of the error-position table and names no target. Its
  // presence is also what makes the linker write the table.
  prog.fixup(init, 6, 5, 0, 0);
  // The calls are added in the order WORK, DRAW, long name. Newest first, they are placed the
  // other way round, which is why WORK is the last record, t.records[3].
  prog.fixup(init, 3, 10, work, prog.own());
  prog.fixup(init, 3, 15, draw, prog.own());
  prog.fixup(init, 3, 20, longr, prog.own());
  prog.set_init(init);
  unit_record* p = test::install_units({&prog});
  pe_view v = link_and_read(p, "lines", "PROG.exe");
  std::vector<uint8_t> code = section_bytes(v, "CODE");
  // PROG's init block is at CODE offset 0 and starts with the opcode B8, so the operand with the
  // table address is at 1.
  table_view t = read_table(code, table_offset(v, code, 1));
  ASSERT_EQ(t.records.size(), 4u);
  EXPECT_EQ(t.records[0].name, "PROG.PROG");
  EXPECT_EQ(t.records[1].name, "PROG." + std::string(250, 'L'));
  EXPECT_EQ(t.records[2].name, "PROG.TPOINT.DRAW");
  EXPECT_EQ(t.records[3].name, "PROG.WORK");
  EXPECT_EQ(t.records[3].lines,
            (std::vector<uint8_t>{0x03, 0x0E, 0x16, 0x11, 0x2F, 0x01, 0x28, 0x01, 0x02, 0xDA, 0x84,
                                  0x04, 0xFF, 0x1F, 0x7F, 0x7F, 0xFF, 0x01, 0x07, 0x04}));
  EXPECT_EQ(t.sources, (std::vector<std::string>{"PROG.PAS", "INC.INC"}));
}

// With no table, CODE has 8 bytes: one RET and seven bytes of entry code. The entry code follows
// directly at offset 1, without alignment.
TEST_F(orvpc_link_pe, ProgramWithoutTag6FixupHasNoTable) {
  mini_program m;
  uint32_t xb = m.prog.block({0xC3}, true, 4);
  unit_record* p = m.install(xb);
  pe_view v = link_and_read(p, "notable", "PROG.exe");
  // SYSTEM has no body here: PROG's block, then the entry code alone.
  EXPECT_EQ(v.find("CODE")->virtual_size, 1u + 1 + 7 * 0 + 1 + 5);  // RET, then 60 E8 rel32 C3
}

// A non-local GOTO: INNER jumps to a label of OUTER, which is placed first.
TEST_F(orvpc_link_pe, LabelOfTheEnclosingRoutine) {
  mini_program m;
  std::vector<uint8_t> outer_code = {0xE8, 0, 0, 0, 0, 0x90, 0xC3, 0x90};
  uint32_t outer_block = m.lib.block(outer_code, true, 4);
  uint32_t outer = m.lib.routine("OUTER", outer_block);
  uint32_t label = m.lib.ident("L1", idf::F_LABEL);
  m.lib.img().put_u8(label + idf::LEVEL, 1);
  // The address of a label counts from the start of the routine that declares it, so 6 is the RET
  // in OUTER's code.
  m.lib.img().put_u32(label + idf::LABEL_ADDRESS, 6);
  uint32_t inner_block = m.lib.block({0xE9, 0, 0, 0, 0}, true, 4);
  // Tag 5 is a relative reference to a label, and it needs OUTER to have its place already.
  // INNER's jump field ends at 16 + 5 = 21 and the label is at 8 + 6 = 14, so the displacement is
  // -7.
  m.lib.fixup(inner_block, 5, 5, label, m.lib.own());
  uint32_t inner = m.lib.routine("INNER", inner_block);
  m.lib.img().put_u32(inner + pd::LEVEL, 1);
  m.lib.fixup(outer_block, 3, 5, inner, m.lib.own());
  uint32_t xb = m.prog.block({0xE8, 0, 0, 0, 0, 0xC3}, true, 4);
  m.prog.fixup(xb, 3, 5, outer, m.p_lib);
  unit_record* p = m.install(xb);
  pe_view v = link_and_read(p, "label", "PROG.exe");
  std::vector<uint8_t> code = section_bytes(v, "CODE");
  // PROG at 0, OUTER at 8, INNER at 16: its jump lands on OUTER + 6.
  EXPECT_EQ(rel_target(code, 16 + 5), 8u + 6);
}

TEST_F(orvpc_link_pe, ProgressReportsAndWriteFailure) {
  test::check_write_failure_and_progress(test::build_hello(), pe_link_program, w32_stub,
                                         "HELLO.exe");
  // The callback is a setting of the whole process, so it goes back to progress_none before other
  // tests link.
  progress_callback = progress_none;
}

// Internal inconsistencies of the images are assertions (exit code 255).
TEST_F(orvpc_link_pe, InconsistentImagesAreAssertions) {
  enum fault { fixup_past_block, fixup_before_block, duplicate_ordinal, negative_ordinal };
  for (fault f : {fixup_past_block, fixup_before_block, duplicate_ordinal, negative_ordinal}) {
    test::reset_link_state();
    // The order of the enumerators matters: those from duplicate_ordinal on concern exports and
    // are linked as a DLL, the earlier ones as a program.
    target_code = f >= duplicate_ordinal ? 9 : 7;
    unit_builder prog("P", hdr::FLAG_PROGRAM | (target_code == 9 ? hdr::FLAG_LIBRARY : 0));
    uint32_t b = prog.block({0x90, 0x90, 0x90, 0x90, 0xC3}, true, 4);
    // The block has five bytes. A 4-byte field ending at 6 runs one byte past its end, and one
    // ending at 3 would have to start at -1.
    if (f == fixup_past_block) prog.fixup(b, 2, 6, b, prog.own());
    if (f == fixup_before_block) prog.fixup(b, 2, 3, b, prog.own());
    uint32_t r = prog.routine("R", b);
    if (f == duplicate_ordinal) {
      prog.export_by_ordinal(r, 2);
      prog.export_by_ordinal(r, 2);
    }
    if (f == negative_ordinal) prog.export_by_ordinal(r, -1);
    prog.set_init(b);
    unit_record* p = test::install_units({&prog});
    std::string d = test::test_dir("assert");
    // A child process takes the exit with code 255, so the remaining faults are still tried. The
    // number of the fault is printed if the expectation fails.
    EXPECT_EXIT(test::link_program(p, d, "P.exe"), ::testing::ExitedWithCode(255),
                "ABNORMAL TERMINATION")
        << f;
  }
}

TEST_F(orvpc_link_pe, HugeOrdinalIsASizeError) {
  target_code = 9;
  unit_builder dll("D", hdr::FLAG_PROGRAM | hdr::FLAG_LIBRARY);
  // The export table has a slot for each ordinal from 0 up to the highest one. With four bytes of
  // address per slot, this ordinal needs more than 32 bits can count, and the outcome still has to
  // be an ordinary size message.
  dll.export_by_ordinal(dll.routine("R", dll.block({0xC3}, true)), 0x7FFFFFF0);
  unit_record* p = test::install_units({&dll});
  EXPECT_TRUE(test::link_program(p, test::test_dir("hugeord"), "D.dll").empty());
  EXPECT_NE(test::messages_of(p).find("maximum size 4096KB of .edata exceeded. Use EXEMAX option"),
            std::string::npos)
      << test::messages_of(p);
}

TEST_F(orvpc_link_pe, CompileStatisticsOnRequest) {
  size_info_flag = true;
  unit_record* p = test::build_hello();
  ::testing::internal::CaptureStdout();
  std::vector<uint8_t> bytes = link(p, "cinf", "HELLO.exe");
  std::string out = ::testing::internal::GetCapturedStdout();
  // The 172 bytes are blocks up to 76 (WRITE_MSG at 48 with 28 bytes), 12 bytes of entry code and
  // a table of 84. The table has 8 bytes of head, three fixed parts of 13 and names of 13, 11 and
  // 13 characters.
  EXPECT_EQ(out,
            "              code size = 172 Bytes\n"  // with the error-position table
            "  initialized data size = 47 Bytes\n"
            "uninitialized data size = 4 Bytes\n");
}

// ---- refusals ------------------------------------------------------------------

TEST_F(orvpc_link_pe, MissingOrShortStubIsReportedAndNothingIsWritten) {
  std::string d = test::test_dir("stub");
  {
    // The inner scope closes the stream, so the file is complete on disk before the linker opens
    // it. Its 63 bytes are one fewer than a DOS header has.
    std::ofstream f(d + "short.exe", std::ios::binary);
    f << std::string(0x3F, 'M');
  }
  struct stub_case {
    std::string stub, message;
  };
  for (const stub_case& c :
       {stub_case{"nosuch.exe", "stub nosuch.exe not found"},
        stub_case{"short.exe", "stub short.exe too short (63 bytes)"}}) {
    test::reset_link_state();
    unit_record* p = test::build_hello();
    w32_stub = c.stub;
    // A file left by an earlier run would otherwise make the final check fail, or hide which run
    // wrote it.
    std::remove((d + "HELLO.exe").c_str());
    unit_path = d;
    out_path = d;
    pe_link_program(p);
    EXPECT_NE(test::messages_of(p).find(c.message), std::string::npos) << test::messages_of(p);
    EXPECT_TRUE(test::read_file(d + "HELLO.exe").empty());
  }
}

TEST_F(orvpc_link_pe, SizeLimitsAreErrors) {
  struct limit_case {
    uint32_t exe_max;
    std::string message;
  };
  // The first limit depends on the stub: 248 bytes are the PE signature, file header and optional
  // header (4 + 20 + 224), so the room ends before the section table. The second limit, 2048, lets
  // the headers in but not the block of 3000 bytes in CODE.
  const uint32_t stub = static_cast<uint32_t>(test::read_file(test::stub_dir() + "stubw32.exe").size());
  for (const limit_case& c :
       {limit_case{stub + 248, "Maximum exe file size reached"},
        limit_case{2048, "maximum size 2KB of CODE exceeded. Use EXEMAX option"}}) {
    test::reset_link_state();
    mini_program m;
    uint32_t xb = m.prog.block(std::vector<uint8_t>(3000, 0x90), true, 4);
    unit_record* p = m.install(xb);
    exe_max = c.exe_max;
    std::string d = test::test_dir("limits");
    EXPECT_TRUE(test::link_program(p, d, "PROG.exe").empty());
    EXPECT_NE(test::messages_of(p).find(c.message), std::string::npos) << test::messages_of(p);
  }
}

TEST_F(orvpc_link_pe, UnitWithoutProgramFlagWritesNothing) {
  unit_builder u("NOTPROG", 0);
  // The unit has an init block, so the missing program flag is the only reason for writing
  // nothing. The empty message list below shows that this case is passed over silently.
  u.set_init(u.block({0xC3}, true));
  unit_record* p = test::install_units({&u});
  std::string d = test::test_dir("notprog");
  EXPECT_TRUE(test::link_program(p, d, "NOTPROG.exe").empty());
  EXPECT_EQ(test::messages_of(p), "");
}

// ---- DLL: exports and base relocations -------------------------------------

struct export_view {
  uint32_t count = 0;
  // Addresses, names and ordinals run in parallel: index i means the same entry in the three
  // vectors.
  std::vector<uint32_t> addresses;
  std::vector<std::string> names;
  std::vector<uint16_t> ordinals;
};

export_view read_exports(const pe_view& v) {
  export_view e;
  uint32_t d = v.file_offset(v.h32(120));
  // Without an export directory the RVA is 0 and the view stays empty, with count 0.
  if (!d) return e;
  e.count = v.u32(d + 20);
  uint32_t eat = v.file_offset(v.u32(d + 28)), npt = v.file_offset(v.u32(d + 32)),
           ot = v.file_offset(v.u32(d + 36));
  // One count serves the three arrays, because the linker writes a name and an ordinal entry for
  // the unnamed and the unused slots too. Those have an empty name, and the unused ones have
  // ordinal 0xFFFF and address 0.
  for (uint32_t i = 0; i < e.count; ++i) {
    e.addresses.push_back(v.u32(eat + 4 * i));
    e.ordinals.push_back(v.u16(ot + 2 * i));
    const char* s = reinterpret_cast<const char*>(v.bytes->data() + v.file_offset(v.u32(npt + 4 * i)));
    e.names.emplace_back(s);
  }
  return e;
}

TEST_F(orvpc_link_pe, DllHeadersExportsSortedAcrossUnitsAndRelocations) {
  target_code = 9;
  unit_record* p = test::build_dll();
  pe_view v = link_and_read(p, "dll", "MYDLL.dll");
  ASSERT_TRUE(v.ok);
  // In contrast to a program, bit 0 (relocations stripped) is clear and the DLL bit 0x2000 is set,
  // as a DLL may have to be moved to another base.
  EXPECT_EQ(v.h16(22), 0xA18E);
  EXPECT_EQ(v.h16(92), 2);
  EXPECT_EQ(v.h16(94), 1);
  // A DLL runs on the stack of the thread that calls it, so it asks for none of its own.
  EXPECT_EQ(v.h32(96), 0u);
  EXPECT_EQ(v.h32(100), 0u);
  std::vector<std::string> names;
  for (auto& s : v.sections) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"CODE", "DATA", ".edata", ".reloc"}));
  export_view e = read_exports(v);
  EXPECT_EQ(e.count, 9u);
  EXPECT_EQ(e.names, (std::vector<std::string>{"", "", "", "", "Add", "Big", "Flags", "GetValue", "Zed"}));
  // The highest explicit ordinal is 3, which gives slots 0 to 3, with only the last in use. The
  // five named exports follow as 4 to 8.
  EXPECT_EQ(e.ordinals, (std::vector<uint16_t>{0xFFFF, 0xFFFF, 0xFFFF, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(e.addresses[0], 0u);
  EXPECT_NE(e.addresses[3], 0u);
  // The loader looks names up by binary search, so they have to be in order across units. The
  // empty names of the ordinal slots sort before the others.
  EXPECT_TRUE(std::is_sorted(e.names.begin(), e.names.end()));
  // Export directory name: the output name as composed.
  uint32_t d = v.file_offset(v.h32(120));
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes.data() + v.file_offset(v.u32(d + 12))),
               (dir + "MYDLL.dll").c_str());

  // Relocations: GetValue's and Flags' absolute fields in CODE.
  ASSERT_NE(v.h32(160), 0u);
  EXPECT_EQ(v.h32(160), v.find(".reloc")->rva);
  uint32_t r = v.file_offset(v.h32(160));
  EXPECT_EQ(v.u32(r), v.find("CODE")->rva);
  uint32_t size = v.u32(r + 4);
  // A relocation block is padded to a multiple of four. Two 16-bit entries after the 8-byte head
  // make 12 and need no padding.
  EXPECT_EQ(size % 4, 0u);
  EXPECT_EQ(size, v.h32(164));
  EXPECT_EQ(size, 8u + 2 * 2);
  // DLL entry: SYSTEM's body, then POPAD, EAX = 1, RET 12.
  std::vector<uint8_t> code = section_bytes(v, "CODE");
  uint32_t entry = v.h32(40) - v.find("CODE")->rva;
  ASSERT_EQ(code.size(), entry + 15);
  EXPECT_EQ(code[entry], 0x60);
  EXPECT_EQ(code[entry + 1], 0xE8);
  // POPAD has to come before EAX is set, since it restores EAX as well. The 1 reports success to
  // the loader, and RET 12 removes the three arguments of the entry point.
  EXPECT_EQ(std::vector<uint8_t>(code.begin() + entry + 6, code.end()),
            (std::vector<uint8_t>{0x61, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x0C, 0x00}));
  std::string dump = run_command("objdump -p " + dir + "MYDLL.dll 2>&1");
  EXPECT_NE(dump.find("file format pei-i386"), std::string::npos) << dump;
  EXPECT_NE(dump.find("GetValue"), std::string::npos) << dump;
}

TEST_F(orvpc_link_pe, ExportSlotsWithGaps) {
  struct gap_case {
    std::vector<int32_t> ordinals;
    uint32_t count;
    uint16_t named_ordinal;
  };
  // Ordinals 3 and 1 need slots 0 to 3, so Foo gets 4 and the count is 5. With ordinal 0 alone Foo
  // follows at 1 and the count is 2.
  for (const gap_case& c : {gap_case{{3, 1}, 5, 4}, gap_case{{0}, 2, 1}}) {
    test::reset_link_state();
    target_code = 9;
    unit_builder dll("D", hdr::FLAG_PROGRAM | hdr::FLAG_LIBRARY);
    for (int32_t o : c.ordinals)
      dll.export_by_ordinal(dll.routine("R" + std::to_string(o), dll.block({0xC3}, true)), o);
    dll.export_by_name(dll.routine("FOO", dll.block({0xC3}, true)), "Foo");
    unit_record* p = test::install_units({&dll});
    pe_view v = link_and_read(p, "gaps", "D.dll");
    export_view e = read_exports(v);
    ASSERT_EQ(e.count, c.count);
    EXPECT_EQ(e.names.back(), "Foo");
    EXPECT_EQ(e.ordinals.back(), c.named_ordinal);
    // The last entry is the named export, so the loop stops before it and checks the ordinal slots
    // only.
    for (uint32_t i = 0; i + 1 < c.count; ++i) {
      bool used = std::find(c.ordinals.begin(), c.ordinals.end(), int32_t(i)) != c.ordinals.end();
      EXPECT_EQ(e.ordinals[i], used ? i : 0xFFFF) << i;
      EXPECT_EQ(e.addresses[i] != 0, used) << i;
      EXPECT_EQ(e.names[i], "");
    }
  }
}

TEST_F(orvpc_link_pe, RelocationBlocksPerPageAndSection) {
  target_code = 9;
  unit_builder dll("D", hdr::FLAG_PROGRAM | hdr::FLAG_LIBRARY);
  uint32_t data = dll.block({1, 2, 3, 4}, false, 4);
  // CODE: three absolute fields in page 0, one in page 1 (odd count pads).
  std::vector<uint8_t> code(0x1100, 0x90);
  uint32_t cblock = dll.block(code, true, 4);
  // A relocation entry points to the start of the field: an end of 8 gives offset 4, stored as
  // 0x3004 with type 3 in the upper four bits. The end 0x1010 gives 0x100C, which is offset 0x00C
  // in the second page.
  for (uint32_t end : {8u, 16u, 24u, 0x1010u}) dll.fixup(cblock, 2, end, data, dll.own());
  // DATA: one absolute field (a pointer to the code) starts its own block.
  uint32_t ptr = dll.block({0, 0, 0, 0}, false, 4);
  dll.fixup(ptr, 9, 4, cblock, dll.own());
  // This makes a fourth relocated field in page 0, at 28. As the newest fixup it is followed
  // first, so the pointer block comes before the other data block, at DATA offset 0.
  dll.fixup(cblock, 2, 32, ptr, dll.own());
  dll.export_by_name(dll.routine("R", cblock), "R");
  unit_record* p = test::install_units({&dll});
  pe_view v = link_and_read(p, "relocs", "D.dll");
  ASSERT_TRUE(v.ok);
  uint32_t r = v.file_offset(v.h32(160));
  uint32_t end = r + v.h32(164);
  std::vector<std::pair<uint32_t, std::vector<uint16_t>>> blocks;
  while (r < end) {
    uint32_t page = v.u32(r), size = v.u32(r + 4);
    // A size below the 8-byte head would keep the loop from moving on, so the test stops here.
    ASSERT_GE(size, 8u);
    std::vector<uint16_t> entries;
    for (uint32_t i = 8; i < size; i += 2) entries.push_back(v.u16(r + i));
    blocks.emplace_back(page, entries);
    r += size;
  }
  EXPECT_EQ(r, end);
  const uint32_t code_rva = v.find("CODE")->rva, data_rva = v.find("DATA")->rva;
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].first, code_rva);
  // The entries ascend by address although the field at 28 was added last. Four entries need no
  // padding; the single entries of the next two blocks are filled up with a zero.
  EXPECT_EQ(blocks[0].second, (std::vector<uint16_t>{0x3004, 0x300C, 0x3014, 0x301C}));
  EXPECT_EQ(blocks[1].first, code_rva + 0x1000);
  EXPECT_EQ(blocks[1].second, (std::vector<uint16_t>{0x300C, 0}));
  EXPECT_EQ(blocks[2].first, data_rva);
  EXPECT_EQ(blocks[2].second, (std::vector<uint16_t>{0x3000, 0}));  // placed first: newest fixup
}

// The block addresses of the error-position table are absolute: a DLL
// carries base relocations for them.
TEST_F(orvpc_link_pe, ErrorPositionTableOfADllIsRelocated) {
  target_code = 9;
  unit_builder dll("D", hdr::FLAG_PROGRAM | hdr::FLAG_LIBRARY);
  uint32_t b = dll.block({0xB8, 0, 0, 0, 0, 0xC3}, true, 4);
  dll.fixup(b, 6, 5, 0, 0);
  dll.export_by_name(dll.routine("T", b), "T");
  dll.export_by_name(dll.routine("U", dll.block({0xC3}, true, 4)), "U");
  unit_record* p = test::install_units({&dll});
  pe_view v = link_and_read(p, "dlltable", "D.dll");
  std::vector<uint8_t> code = section_bytes(v, "CODE");
  const uint32_t table = table_offset(v, code, 1);
  table_view t = read_table(code, table);
  ASSERT_EQ(t.records.size(), 2u);
  // Relocated fields in CODE: the table reference and both block addresses.
  uint32_t r = v.file_offset(v.h32(160));
  ASSERT_EQ(v.u32(r), v.find("CODE")->rva);
  std::vector<uint16_t> entries;
  for (uint32_t i = 8; i < v.u32(r + 4); i += 2) entries.push_back(v.u16(r + i));
  // The operand of MOV EAX is at 1. The first block address is at table + 8, and the second
  // follows after 13 fixed bytes and the three characters of "D.T", with no line data between. The
  // last 0 pads three entries to four.
  std::vector<uint16_t> expected = {0x3001, static_cast<uint16_t>(0x3000 + table + 8),
                                    static_cast<uint16_t>(0x3000 + table + 8 + 13 + 3), 0};
  EXPECT_EQ(entries, expected);
}

// ---- golden files ----------------------------------------------------------------

// The PE time stamp (header offset 8) is masked; ORVPC_UPDATE_GOLDEN=1
// rewrites the files.
TEST_F(orvpc_link_pe, GoldenFiles) {
  struct golden_case {
    uint32_t target;
    unit_record* (*build)();
    std::string file;
  };
  std::string d = test::test_dir("golden");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // A DLL records its output name as composed, directory included. Linking from inside the test
  // directory with an empty directory name keeps the machine's path out of the compared bytes.
  ASSERT_EQ(::chdir(d.c_str()), 0);
  for (const golden_case& c : {golden_case{7, test::build_hello, "HELLO.exe"},
                               golden_case{9, test::build_dll, "MYDLL.dll"},
                               golden_case{7, test::build_dll_user, "USEDLL.exe"}}) {
    test::reset_link_state();
    target_code = c.target;
    unit_record* p = c.build();
    std::vector<uint8_t> bytes = test::link_program(p, "", c.file);
    // The loop uses EXPECT and not ASSERT, so a failing case does not return early and the working
    // directory is put back after it.
    EXPECT_FALSE(bytes.empty()) << test::messages_of(p);
    test::compare_golden(without_time_stamp(bytes), c.file);
  }
  // The working directory belongs to the whole process, and later tests may depend on it.
  ASSERT_EQ(::chdir(cwd), 0);
}

}  // namespace
}  // namespace orvpc

namespace orvpc {
namespace {

// What the driver's entry does: make loads the hand-built images as unit
// files (no sources), then the program is linked. (link_pe itself is linked
// into orvpc in place of the driver's stand-in.)
TEST_F(orvpc_link_pe, LinkEntryMakesFromUnitFilesThenLinks) {
  std::string d = test::test_dir("entry");
  // The returned unit is not needed: building installs the images, and the next call writes the
  // installed units out as unit files.
  test::build_hello();
  test::write_unit_files(d, ".FPW");
  test::setup_primary_in(d, "HELLO", {"HELLO.exe"});
  ASSERT_NE(primary_unit, nullptr);
  // A result above 2 ends the test here, before an incompletely made unit is linked.
  ASSERT_LE(make_entry(make_op::make_unit, nullptr, 0), 2);
  pe_link_program(primary_unit);
  std::string msgs = test::messages_of(primary_unit);
  EXPECT_EQ(msgs, "");
  std::vector<uint8_t> bytes = test::read_file(d + "HELLO.exe");
  pe_view v = read_pe(bytes);
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(v.sections.size(), 5u);
  // Finishing comes after the link and the reading of the messages, since both still use
  // primary_unit.
  make_entry(make_op::finish, nullptr, 0);
}

}  // namespace
}  // namespace orvpc
