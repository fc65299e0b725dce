#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include <unistd.h>

#include "driver/file_table.h"
#include "driver/link_entry.h"
#include "driver/make_entry.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "lx_internal.h"
#include "lx_link.h"
#include "programs.h"
#include "records.h"
#include "resource_kit.h"
#include "unit_builder.h"
#include "unit_file.h"
#include "units.h"

namespace orvpc {
namespace {

using test::unit_builder;

// ---- a small LX reader ---------------------------------------------------------

struct lx_object_view {
  uint32_t size, base, flags, first_page, pages;
};
struct lx_page_view {
  uint32_t offset;
  uint16_t size, flags;
};
struct lx_fixup_view {
  uint32_t page;  // from 0, over all objects
  uint8_t source_type, flags;
  int16_t offset;  // in the page
  uint32_t target;  // object or module ordinal
  uint32_t value;   // target offset, ordinal or name offset
  uint32_t addend;
  bool operator==(const lx_fixup_view&) const = default;
};
struct lx_entry_view {
  uint32_t ordinal, object;
  uint8_t flags;
  uint32_t offset;
  bool operator==(const lx_entry_view&) const = default;
};
struct lx_resource_view {
  uint16_t type, id;
  uint32_t size;
  uint16_t object;
  uint32_t offset;
};

struct lx_view {
  bool ok = false;
  std::string problem;
  const std::vector<uint8_t>* bytes = nullptr;
  uint32_t header = 0;
  std::vector<lx_object_view> objects;
  std::vector<lx_page_view> pages;
  std::vector<uint32_t> fixup_pages;  // the fixup page table
  std::vector<lx_fixup_view> fixups;
  std::vector<std::pair<std::string, uint16_t>> resident_names;
  std::vector<lx_entry_view> entries;
  std::vector<std::pair<uint8_t, uint16_t>> bundles;  // count, object
  std::vector<std::string> modules, procedures;
  std::vector<lx_resource_view> resources;

  uint8_t u8(uint32_t off) const { return off < bytes->size() ? (*bytes)[off] : 0; }
  uint16_t u16(uint32_t off) const { return static_cast<uint16_t>(u8(off) | u8(off + 1) << 8); }
  uint32_t u32(uint32_t off) const { return u16(off) | uint32_t(u16(off + 2)) << 16; }
  uint32_t h32(uint32_t field) const { return u32(header + field); }
  uint16_t h16(uint32_t field) const { return u16(header + field); }
  uint32_t table(uint32_t field) const { return header + h32(field); }

  // An object's bytes as loaded: its pages, zeros for zero-filled ones.
  std::vector<uint8_t> object_bytes(uint32_t number) const {
    const lx_object_view& o = objects.at(number - 1);
    std::vector<uint8_t> b;
    for (uint32_t p = 0; p < o.pages; ++p) {
      const lx_page_view& e = pages.at(o.first_page - 1 + p);
      const uint32_t at = h32(128) + e.offset;
      for (uint32_t i = 0; i < e.size; ++i) b.push_back(e.flags == 3 ? 0 : u8(at + i));
    }
    b.resize(o.size);
    return b;
  }
};

std::vector<std::string> read_names(const lx_view& v, uint32_t at, uint32_t end) {
  std::vector<std::string> names;
  while (at < end) {
    uint8_t len = v.u8(at);
    names.emplace_back(reinterpret_cast<const char*>(v.bytes->data() + at + 1), len);
    at += 1 + len;
  }
  return names;
}

void read_fixups(lx_view& v) {
  const uint32_t n = v.h32(20);
  for (uint32_t i = 0; i <= n; ++i) v.fixup_pages.push_back(v.u32(v.table(104) + 4 * i));
  const uint32_t records = v.table(108);
  for (uint32_t p = 0; p < n; ++p) {
    uint32_t at = records + v.fixup_pages[p];
    const uint32_t end = records + v.fixup_pages[p + 1];
    while (at < end) {
      lx_fixup_view f{p, v.u8(at), v.u8(at + 1), static_cast<int16_t>(v.u16(at + 2)), 0, 0, 0};
      at += 4;
      const bool wide_number = f.flags & 0x40;
      f.target = wide_number ? v.u16(at) : v.u8(at);
      at += wide_number ? 2 : 1;
      switch (f.flags & 3) {
        case 0:
          f.value = (f.flags & 0x10) ? v.u32(at) : v.u16(at);
          at += (f.flags & 0x10) ? 4 : 2;
          break;
        case 1:
          if (f.flags & 0x80) {
            f.value = v.u8(at++);
          } else if (f.flags & 0x10) {
            f.value = v.u32(at);
            at += 4;
          } else {
            f.value = v.u16(at);
            at += 2;
          }
          break;
        case 2:
          f.value = (f.flags & 0x10) ? v.u32(at) : v.u16(at);
          at += (f.flags & 0x10) ? 4 : 2;
          break;
        default:
          v.problem = "entry-table fixup";
          return;
      }
      if (f.flags & 0x04) {
        f.addend = (f.flags & 0x20) ? v.u32(at) : v.u16(at);
        at += (f.flags & 0x20) ? 4 : 2;
      }
      v.fixups.push_back(f);
    }
    if (at != end) v.problem = "fixup records overrun their page";
  }
}

void read_entries(lx_view& v) {
  uint32_t at = v.table(92);
  uint32_t ordinal = 1;
  while (v.u8(at) != 0 && at < v.bytes->size()) {
    const uint8_t count = v.u8(at), type = v.u8(at + 1);
    const uint16_t object = v.u16(at + 2);
    if (type != 3) {
      v.problem = "bundle type " + std::to_string(type);
      return;
    }
    v.bundles.emplace_back(count, object);
    at += 4;
    for (uint8_t i = 0; i < count; ++i, at += 5)
      v.entries.push_back({ordinal++, object, v.u8(at), v.u32(at + 1)});
  }
}

lx_view read_lx(const std::vector<uint8_t>& bytes) {
  lx_view v;
  v.bytes = &bytes;
  if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return v;
  v.header = v.u32(0x3C);
  if (v.header + 172 > bytes.size() || v.u8(v.header) != 'L' || v.u8(v.header + 1) != 'X') return v;
  for (uint32_t i = 0; i < v.h32(68); ++i) {
    const uint32_t e = v.table(64) + 24 * i;
    v.objects.push_back({v.u32(e), v.u32(e + 4), v.u32(e + 8), v.u32(e + 12), v.u32(e + 16)});
  }
  for (uint32_t i = 0; i < v.h32(20); ++i) {
    const uint32_t e = v.table(72) + 8 * i;
    v.pages.push_back({v.u32(e), v.u16(e + 4), v.u16(e + 6)});
  }
  for (uint32_t i = 0; i < v.h32(84); ++i) {
    const uint32_t e = v.table(80) + 14 * i;
    v.resources.push_back({v.u16(e), v.u16(e + 2), v.u32(e + 4), v.u16(e + 8), v.u32(e + 10)});
  }
  for (uint32_t at = v.table(88); v.u8(at) != 0 && at < bytes.size(); at += 3 + v.u8(at))
    v.resident_names.emplace_back(
        std::string(reinterpret_cast<const char*>(bytes.data() + at + 1), v.u8(at)),
        v.u16(at + 1 + v.u8(at)));
  read_entries(v);
  read_fixups(v);
  const uint32_t fixup_end = v.table(104) + v.h32(48);
  v.modules = read_names(v, v.table(112), v.table(120));
  v.procedures = read_names(v, v.table(120), fixup_end);
  if (v.modules.size() != v.h32(116)) v.problem = "module count";
  v.ok = v.problem.empty();
  return v;
}

// ---- programs ----------------------------------------------------------------

std::vector<uint8_t> link_lx(unit_record* p, const std::string& dir, const std::string& file) {
  unit_path = test::stub_dir();
  out_path = dir;
  std::remove((dir + file).c_str());
  lx_link_program(p);
  return test::read_file(dir + file);
}

class orvpc_link_lx : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_link_state();
    target_code = 2;
  }
  void TearDown() override { test::reset_link_state(); }

  // Links and parses; fails the test when no file was written.
  lx_view link(unit_record* p, const std::string& dir_name, const std::string& file) {
    dir = test::test_dir(dir_name);
    bytes = link_lx(p, dir, file);
    EXPECT_FALSE(bytes.empty()) << test::messages_of(p);
    lx_view v = read_lx(bytes);
    EXPECT_TRUE(v.ok) << v.problem;
    return v;
  }
  std::string dir;
  std::vector<uint8_t> bytes;
};

// Little-endian u32 at `at` (throws past the end).
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b.at(at) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
         uint32_t(b.at(at + 3)) << 24;
}

// SYSTEM (an empty initialisation body and the start-up flags), DOSCALLS
// with three imports, and PROG, whose body reads the flags, writes to a
// BSS variable, calls a routine of its own and the three imports.
struct os2_program {
  unit_builder sys{"SYSTEM", 0};
  unit_builder doscalls{"DOSCALLS", 0};
  unit_builder prog{"PROG", hdr::FLAG_PROGRAM};
  uint32_t flags_block = 0, bss = 0, helper = 0;
  uint32_t dos_exit = 0, dos_write = 0, vio_16 = 0;
  uint32_t p_sys = 0, p_dos = 0;
  std::vector<uint8_t> body = {0xA0, 0, 0, 0, 0,        // mov al, [flags]
                               0xA3, 0, 0, 0, 0,        // mov [var], eax
                               0xE8, 0, 0, 0, 0,        // call HELPER
                               0xE8, 0, 0, 0, 0,        // call DosWrite (by name)
                               0x68, 0, 0, 0, 0,        // push 16:16 VioWrt
                               0x6A, 0x00,              // push 0
                               0xE8, 0, 0, 0, 0,        // call DosExit (ordinal 234)
                               0xC3};

  os2_program() {
    sys.set_init(sys.block({0xC3}, true));
    flags_block = sys.block({0, 0, 0, 0, 0}, false);
    sys.set_startup_flags_block(flags_block);
    dos_exit = doscalls.import_by_ordinal("DOSEXIT", "DOSCALLS", 234);
    dos_write = doscalls.import_by_name("DOSWRITE", "DOSCALLS", "DosWrite");
    vio_16 = doscalls.import_by_name("VIOWRTTTY", "VIOCALLS", "VIOWRTTTY");
    doscalls.img().put_u8(vio_16 + pd::FLAGS, pd::F_BY_NAME | pd::F_16BIT);
    p_sys = prog.use("SYSTEM");
    p_dos = prog.use("DOSCALLS");
    bss = prog.bss_block(8);
    helper = prog.routine("HELPER", prog.block({0x90, 0xC3}, true));
  }
  unit_record* install() {
    const uint32_t b = prog.block(body, true);
    prog.fixup(b, 2, 5, flags_block, p_sys);
    prog.fixup(b, 2, 10, bss, prog.own());
    prog.fixup(b, 3, 15, helper, prog.own());
    prog.fixup(b, 3, 20, dos_write, p_dos);
    prog.fixup(b, 4, 25, vio_16, p_dos);
    prog.fixup(b, 3, 32, dos_exit, p_dos);
    prog.set_init(b);
    return test::install_units({&sys, &doscalls, &prog});
  }
};

// ---- header, objects and pages ------------------------------------------------

struct flags_case {
  uint32_t target;
  uint32_t module_flags;
  uint32_t full_screen;
};

class orvpc_link_lx_targets : public orvpc_link_lx,
                              public ::testing::WithParamInterface<flags_case> {};

TEST_P(orvpc_link_lx_targets, HeaderObjectsPagesAndStartupFlags) {
  target_code = GetParam().target;
  os2_program m;
  unit_record* p = m.install();
  lx_view v = link(p, "header", "PROG.exe");
  ASSERT_TRUE(v.ok);
  const uint32_t stub = static_cast<uint32_t>(test::read_file(test::stub_dir() + "stubos2.exe").size());
  EXPECT_EQ(v.header, stub);
  EXPECT_EQ(v.u16(v.header + 2), 0);
  EXPECT_EQ(v.h32(4), 0u);
  EXPECT_EQ(v.h16(8), 3);
  EXPECT_EQ(v.h16(10), 1);
  EXPECT_EQ(v.h32(16), GetParam().module_flags);
  EXPECT_EQ(v.h32(24), 2u);
  EXPECT_EQ(v.h32(32), 3u);
  EXPECT_EQ(v.h32(36), initial_stack_size);
  EXPECT_EQ(v.h32(40), 4096u);
  EXPECT_EQ(v.h32(44), 0u);
  EXPECT_EQ(v.h32(64), 172u);  // the object table follows the header
  EXPECT_EQ(v.h32(68), 4u);
  EXPECT_EQ(v.h32(72), 172u + 4 * 24);
  EXPECT_EQ(v.h32(84), 0u);

  // Code: SYSTEM's body (1), PROG's body (33), HELPER (2), then the entry
  // code; data: the start-up flags; BSS: the variable.
  struct object_row {
    uint32_t size, base, flags;
  };
  const object_row rows[] = {{5, 0x10000, 0x2003},
                             {1 + 33 + 2 + 11, 0x100000, 0x3005},
                             {initial_stack_size, 0x300000, 0x2003},
                             {8, 0x400000, 0x2003}};
  ASSERT_EQ(v.objects.size(), 4u);
  uint32_t page = 1;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(v.objects[i].size, rows[i].size) << i;
    EXPECT_EQ(v.objects[i].base, rows[i].base) << i;
    EXPECT_EQ(v.objects[i].flags, rows[i].flags) << i;
    EXPECT_EQ(v.objects[i].first_page, page) << i;
    EXPECT_EQ(v.objects[i].pages, (rows[i].size + 4095) / 4096) << i;
    page += v.objects[i].pages;
  }
  EXPECT_EQ(v.h32(20), page - 1);
  // Data pages: 512-aligned, the two objects with data back to back, the
  // stack and BSS pages zero-filled and without file space.
  EXPECT_EQ(v.h32(128) % 512, 0u);
  EXPECT_GE(v.h32(128), v.table(120));
  ASSERT_EQ(v.pages.size(), 2u + 16 + 1);
  EXPECT_EQ(v.pages[0].offset, 0u);
  EXPECT_EQ(v.pages[0].size, 5);
  EXPECT_EQ(v.pages[0].flags, 0);
  EXPECT_EQ(v.pages[1].offset, 5u);
  EXPECT_EQ(v.pages[1].size, 47);
  for (size_t i = 2; i < v.pages.size(); ++i) {
    EXPECT_EQ(v.pages[i].flags, 3) << i;
    EXPECT_EQ(v.pages[i].offset, 0u) << i;
  }
  EXPECT_EQ(bytes.size(), v.h32(128) + 5 + 47);

  // Loader section: header through the entry table; fixup section: page
  // table through the procedure names.
  EXPECT_EQ(v.h32(56), v.h32(92) + 1);  // the entry table is one zero byte
  EXPECT_EQ(v.h32(104), v.h32(92) + 1);
  EXPECT_EQ(v.h32(104) + v.h32(48), v.h32(120) + 1 + 8 + 1 + 9);

  std::vector<uint8_t> data = v.object_bytes(1);
  EXPECT_EQ(data, (std::vector<uint8_t>{static_cast<uint8_t>(GetParam().full_screen), 0, 0, 0, 0}));

  // Absolute addresses at the objects' bases; the entry offset is in the
  // code object.
  std::vector<uint8_t> code = v.object_bytes(2);
  EXPECT_EQ(le32(code, 2), 0x10000u);
  EXPECT_EQ(le32(code, 7), 0x400000u);
  EXPECT_EQ(int32_t(le32(code, 12)), 34 - 16);  // HELPER right after the body
  EXPECT_EQ(v.h32(28), 36u);
  EXPECT_EQ(std::vector<uint8_t>(code.begin() + 36, code.end()),
            (std::vector<uint8_t>{0xE8, 0xD7, 0xFF, 0xFF, 0xFF, 0xE8, 0xD3, 0xFF, 0xFF, 0xFF, 0xC3}));
  EXPECT_EQ(v.resident_names, (std::vector<std::pair<std::string, uint16_t>>{{"PROG", 0}}));
}

INSTANTIATE_TEST_SUITE_P(, orvpc_link_lx_targets,
                         ::testing::Values(flags_case{2, 0x210, 0}, flags_case{3, 0x110, 1},
                                           flags_case{4, 0x310, 0}),
                         [](const auto& info) { return "target" + std::to_string(info.param.target); });

// The whole file of the smallest program, field by field: the stub, the
// header, the loader section, the (empty) fixup section and the pages.
TEST_F(orvpc_link_lx, SmallestProgramExactBytes) {
  unit_builder prog("PROG", hdr::FLAG_PROGRAM);
  prog.set_init(prog.block({0xC3}, true));
  unit_record* p = test::install_units({&prog});
  link(p, "exact", "PROG.exe");
  std::vector<uint8_t> expected = test::read_file(test::stub_dir() + "stubos2.exe");
  const uint32_t h = static_cast<uint32_t>(expected.size());
  ASSERT_GE(h, 0x40u);
  std::memcpy(&expected[0x3C], &h, 4);
  auto put = [&expected](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) expected.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto header_field = [&](std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) put(w, 4);
  };
  // 0: "LX", order, level, CPU 3 and OS 1, version, flags, 17 pages.
  put('L', 1), put('X', 1), put(0, 2), put(0, 4), put(3, 2), put(1, 2), put(0, 4);
  header_field({0x210, 17});
  // 24: entry object and offset, stack object and pointer, page size,
  // shift, fixup size (18 page entries), checksum, loader size, checksum.
  header_field({2, 1, 3, 0x10000, 4096, 0, 72, 0, 413, 0});
  // 64: object table, 4 objects, object page table, iterated pages,
  // resource table, 0 resources, resident names, entry table.
  header_field({172, 4, 268, 0, 404, 0, 404, 412});
  // 96: directives, fixup page table, records, import modules, 0 modules,
  // procedures, checksums, data pages, then zeros.
  const uint32_t data_pages = (h + 485 + 511) / 512 * 512;
  header_field({0, 0, 413, 485, 485, 0, 485, 0, data_pages});
  while (expected.size() < h + 172u) put(0, 1);
  // Object table: size, base, flags, first page, pages, 0.
  header_field({0, 0x10000, 0x2003, 1, 0, 0});
  header_field({7, 0x100000, 0x3005, 1, 1, 0});
  header_field({0x10000, 0x300000, 0x2003, 2, 16, 0});
  header_field({0, 0x400000, 0x2003, 18, 0, 0});
  // Pages: the code page with data, 16 zero-filled stack pages.
  put(0, 4), put(7, 2), put(0, 2);
  for (int i = 0; i < 16; ++i) put(0, 4), put(4096, 2), put(3, 2);
  // Resident names, empty entry table, fixup page table (all 0).
  put(4, 1), expected.insert(expected.end(), {'P', 'R', 'O', 'G'}), put(0, 2), put(0, 1);
  put(0, 1);
  for (int i = 0; i < 18; ++i) put(0, 4);
  ASSERT_EQ(expected.size(), h + 485u);
  expected.resize(data_pages, 0);
  // Code: the body, then CALL body and RET.
  expected.insert(expected.end(), {0xC3, 0xE8, 0xFA, 0xFF, 0xFF, 0xFF, 0xC3});
  ASSERT_EQ(bytes.size(), expected.size());
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], expected[i]) << "at " << i;
}

// ---- fixups ----------------------------------------------------------------------

// A program gets records for its imports only: by ordinal (8-bit), by name
// (the name's offset in the procedure table) and a 16:16 pointer for a
// routine marked 16-bit.
TEST_F(orvpc_link_lx, ProgramImportRecordsAndNameTables) {
  os2_program m;
  unit_record* p = m.install();
  lx_view v = link(p, "imports", "PROG.exe");
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.modules, (std::vector<std::string>{"DOSCALLS", "VIOCALLS"}));
  EXPECT_EQ(v.procedures, (std::vector<std::string>{"VIOWRTTTY", "DosWrite"}));
  // Newest fixup first: DosExit, VioWrtTTY, DosWrite; PROG's body at 1.
  const std::vector<lx_fixup_view> expected = {
      {1, 0x08, 0x81, 1 + 28, 1, 234, 0},
      {1, 0x13, 0x02, 1 + 21, 2, 0, 0},
      {1, 0x08, 0x02, 1 + 16, 1, 10, 0},
  };
  EXPECT_EQ(v.fixups, expected);
  // Exact bytes of the page's records.
  const uint32_t records = v.table(108);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + records, bytes.begin() + records + 6 + 7 + 7),
            (std::vector<uint8_t>{0x08, 0x81, 29, 0, 1, 234,                  // DosExit
                                  0x13, 0x02, 22, 0, 2, 0, 0,                 // VIOWRTTTY
                                  0x08, 0x02, 17, 0, 1, 10, 0}));             // DosWrite
  std::vector<uint32_t> page_entries(20, 20);
  page_entries[0] = page_entries[1] = 0;  // data page, code page
  EXPECT_EQ(v.fixup_pages, page_entries);
}

TEST_F(orvpc_link_lx, ProgramWithoutImportsHasNoFixupRecords) {
  unit_builder prog("PROG", hdr::FLAG_PROGRAM);
  uint32_t data = prog.block({1, 2, 3, 4}, false);
  uint32_t b = prog.block({0xA1, 0, 0, 0, 0, 0xE8, 0, 0, 0, 0, 0xC3}, true);
  prog.fixup(b, 2, 5, data, prog.own());
  prog.fixup(b, 1, 10, data, prog.own());
  prog.set_init(b);
  unit_record* p = test::install_units({&prog});
  lx_view v = link(p, "noimports", "PROG.exe");
  ASSERT_TRUE(v.ok);
  EXPECT_TRUE(v.fixups.empty());
  for (uint32_t e : v.fixup_pages) EXPECT_EQ(e, 0u);
  EXPECT_TRUE(v.modules.empty());
  EXPECT_TRUE(v.procedures.empty());
  EXPECT_EQ(v.h32(116), 0u);
  std::vector<uint8_t> code = v.object_bytes(2);
  EXPECT_EQ(le32(code, 1), 0x10000u);
  EXPECT_EQ(le32(code, 6), 0x10000u - (0x100000u + 10));
}

// A DLL records every absolute address and every relative one that leaves
// its object, with the target offset in its object and the addend.
TEST_F(orvpc_link_lx, DllInternalFixupsAndEntryCode) {
  target_code = 5;
  unit_builder dll("D", hdr::FLAG_PROGRAM | hdr::FLAG_LIBRARY);
  uint32_t data = dll.block({1, 2, 3, 4, 5, 6, 7, 8}, false);
  uint32_t helper = dll.block({0xC3}, true);
  std::vector<uint8_t> c = {0xA1, 2, 0, 0, 0,        // mov eax, [data + 2]
                            0xE8, 0, 0, 0, 0,        // call helper (same object)
                            0x8D, 0x05, 0, 0, 0, 0,  // relative to data (other object)
                            0xFF, 0x15, 0, 0, 0, 0,  // call [ptr]
                            0xC3};
  uint32_t b = dll.block(c, true);
  dll.fixup(b, 2, 5, data, dll.own());
  dll.fixup(b, 1, 10, helper, dll.own());
  dll.fixup(b, 1, 16, data, dll.own());
  dll.fixup(b, 2, 22, 0, 0);  // replaced below: ptr does not exist yet
  uint32_t ptr = dll.block({0, 0, 0, 0}, false);
  dll.fixup(ptr, 9, 4, b, dll.own());
  dll.img().put_u32(dll.img().u32(b + cb::FIXUPS) + fx::SEG_OFFS, ptr);
  dll.img().put_u32(dll.img().u32(b + cb::FIXUPS) + fx::SEG_UNIT, dll.own());
  dll.export_by_name(dll.routine("R", b), "R");
  unit_record* p = test::install_units({&dll});
  lx_view v = link(p, "dllfix", "D.dll");
  ASSERT_TRUE(v.ok);
  // R's block at code 0; newest fixup first: ptr at data 0 (it points back
  // at R), data at data 4, helper at code 23.
  const std::vector<lx_fixup_view> expected = {
      {0, 0x07, 0x10, 0, 2, 0, 0},   // ptr -> R
      {1, 0x07, 0x10, 18, 1, 0, 0},  // [ptr]
      {1, 0x08, 0x10, 12, 1, 4, 0},  // relative to data
      {1, 0x07, 0x10, 1, 1, 6, 0},   // [data + 2]
  };
  EXPECT_EQ(v.fixups, expected);
  // The code page's last record as bytes: 32-bit offset, internal, page
  // offset 1, object 1, target offset 6.
  const uint32_t last = v.table(108) + v.fixup_pages[2] - 9;
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + last, bytes.begin() + last + 9),
            (std::vector<uint8_t>{0x07, 0x10, 1, 0, 1, 6, 0, 0, 0}));
  std::vector<uint8_t> code = v.object_bytes(2);
  EXPECT_EQ(le32(code, 1), 0x10006u);
  EXPECT_EQ(le32(code, 6), 13u);
  EXPECT_EQ(le32(code, 12), 0x10004u - 0x100010u);
  EXPECT_EQ(le32(v.object_bytes(1), 0), 0x100000u);
  EXPECT_EQ(v.h32(16), 0x40008004u);
  EXPECT_EQ(v.h32(32), 0u);
  EXPECT_EQ(v.h32(36), 0u);
  // DLL entry code without units to call: the jump over the
  // initialisation reaches the (empty) finalisation calls.
  EXPECT_EQ(v.h32(28), 24u);
  EXPECT_EQ(std::vector<uint8_t>(code.begin() + 24, code.end()),
            (std::vector<uint8_t>{0x33, 0xC0, 0x3B, 0x44, 0x24, 0x08, 0x0F, 0x85, 4, 0, 0, 0,
                                  0x33, 0xC0, 0x40, 0xC3, 0xC3}));
  EXPECT_EQ(v.resident_names, (std::vector<std::pair<std::string, uint16_t>>{{"D", 0}, {"R", 1}}));
  EXPECT_EQ(v.entries, (std::vector<lx_entry_view>{{1, 2, 1, 0}}));
}

// The DLL's entry: with a non-zero second argument (termination) the jump
// skips the initialisation calls and reaches the finalisation calls.
TEST_F(orvpc_link_lx, DllEntryCodeJumpsToTheFinalisationOnTermination) {
  target_code = 5;
  unit_builder sys("SYSTEM", 0);
  sys.set_init(sys.block({0xC3}, true));
  sys.set_final(sys.block({0xC3}, true));
  unit_builder dll("D", hdr::FLAG_PROGRAM | hdr::FLAG_LIBRARY);
  dll.use("SYSTEM");
  dll.set_init(dll.block({0xC3}, true));
  unit_record* p = test::install_units({&sys, &dll});
  lx_view v = link(p, "dllentry", "D.dll");
  ASSERT_TRUE(v.ok);
  // SYSTEM's init at 0, D's init at 1, SYSTEM's final at 2; entry at 3.
  std::vector<uint8_t> code = v.object_bytes(2);
  EXPECT_EQ(v.h32(28), 3u);
  EXPECT_EQ(std::vector<uint8_t>(code.begin() + 3, code.end()),
            (std::vector<uint8_t>{0x33, 0xC0, 0x3B, 0x44, 0x24, 0x08, 0x0F, 0x85, 14, 0, 0, 0,
                                  0xE8, 0xEC, 0xFF, 0xFF, 0xFF,  // SYSTEM init
                                  0xE8, 0xE8, 0xFF, 0xFF, 0xFF,  // D init
                                  0x33, 0xC0, 0x40, 0xC3,
                                  0xE8, 0xE0, 0xFF, 0xFF, 0xFF,  // SYSTEM final
                                  0xC3}));
}

// Import fields by ordinal: one that starts 2 bytes before a page boundary
// is listed in both pages, at 4094 and at -2 (ordinal 300 takes 2 bytes; no
// data, so the code object's pages are the first two); an addend in the
// field is kept as an additive value.
TEST_F(orvpc_link_lx, ImportFieldsByOrdinal) {
  struct import_case {
    std::string dir;
    uint32_t ordinal;
    std::vector<uint8_t> code;
    uint32_t field_end;
    std::vector<lx_fixup_view> fixups;
  };
  const import_case cases[] = {
      {"pagecross", 300, std::vector<uint8_t>(5000, 0), 4098,
       {{0, 0x07, 0x01, 4094, 1, 300, 0}, {1, 0x07, 0x01, -2, 1, 300, 0}}},
      {"additive", 0x12345, {0xB8, 2, 0, 0, 0, 0xC3}, 5, {{0, 0x07, 0x35, 1, 1, 0x12345, 2}}},
  };
  for (const import_case& c : cases) {
    test::reset_link_state();
    target_code = 2;
    test::program_kit m("PROG");
    const uint32_t f = m.uses("IMP").import_by_ordinal("F", "MOD", c.ordinal);
    const uint32_t b = m.prog.block(c.code, true);
    m.prog.fixup(b, 4, c.field_end, f, m.entry("IMP"));
    lx_view v = link(m.install(b), c.dir, "PROG.exe");
    ASSERT_TRUE(v.ok) << c.dir;
    EXPECT_EQ(v.fixups, c.fixups) << c.dir;
  }
}

// From module ordinal 256 on the module number takes two bytes (flag 0x40).
TEST_F(orvpc_link_lx, ManyImportModulesUseWideModuleNumbers) {
  test::program_kit m("PROG");
  unit_builder& imp = m.uses("IMP");
  std::vector<uint32_t> routines;
  for (int i = 0; i < 257; ++i)
    routines.push_back(imp.import_by_ordinal("F" + std::to_string(i), "M" + std::to_string(i), 1));
  unit_builder& prog = m.prog;
  uint32_t p_imp = m.entry("IMP");
  std::vector<uint8_t> c(4 * 257 + 1, 0);
  c.back() = 0xC3;
  uint32_t b = prog.block(c, true);
  // Added last, resolved first: M0 gets module 1.
  for (int i = 256; i >= 0; --i) prog.fixup(b, 4, 4 * (i + 1), routines[i], p_imp);
  unit_record* p = m.install(b);
  lx_view v = link(p, "modules", "PROG.exe");
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.modules.size(), 257u);
  EXPECT_EQ(v.modules[256], "M256");
  ASSERT_EQ(v.fixups.size(), 257u);
  EXPECT_EQ(v.fixups[254], (lx_fixup_view{0, 0x07, 0x81, 4 * 254, 255, 1, 0}));
  EXPECT_EQ(v.fixups[255], (lx_fixup_view{0, 0x07, 0xC1, 4 * 255, 256, 1, 0}));
  EXPECT_EQ(v.fixups[256], (lx_fixup_view{0, 0x07, 0xC1, 4 * 256, 257, 1, 0}));
}

TEST_F(orvpc_link_lx, UnknownFixupTagEndsTheProcess) {
  for (uint8_t tag : {0, 8, 10}) {
    test::reset_link_state();
    target_code = 2;
    unit_builder prog("PROG", hdr::FLAG_PROGRAM);
    uint32_t b = prog.block({0, 0, 0, 0, 0xC3}, true);
    prog.fixup(b, tag, 4, 0, 0);
    prog.set_init(b);
    unit_record* p = test::install_units({&prog});
    std::string d = test::test_dir("unknown");
    EXPECT_EXIT(link_lx(p, d, "PROG.exe"), ::testing::ExitedWithCode(255),
                "\\*\\*\\* unknown fixup \\*\\*\\*: " + std::to_string(tag));
  }
}


// ---- exports, resident names and the entry table --------------------------------

// A DLL whose routine records each hold a one-byte body.
struct dll_fixture {
  unit_builder dll{"D", hdr::FLAG_PROGRAM | hdr::FLAG_LIBRARY};
  uint32_t routine(const std::string& name) {
    return dll.routine(name, dll.block({static_cast<uint8_t>(0xC3)}, true));
  }
  unit_record* install() { return test::install_units({&dll}); }
};

// Ordinals 1 and 3 and a name: ordinal 2 gets offset 0 in the bundle of
// ordinal 3, the name takes ordinal 4; the resident names list the
// program and the named export.
TEST_F(orvpc_link_lx, EntryTableFillsGapsAndNumbersNamedExports) {
  target_code = 5;
  dll_fixture d;
  d.dll.export_by_ordinal(d.routine("A"), 3);
  d.dll.export_by_name(d.routine("B"), "Bee");
  d.dll.export_by_ordinal(d.routine("C"), 1);
  d.dll.export_by_name(d.routine("L"), std::string(130, 'x'));
  unit_record* p = d.install();
  lx_view v = link(p, "entries", "D.dll");
  ASSERT_TRUE(v.ok);
  // Export list, newest first: L (code 0), C (1), B (2), A (3).
  const uint32_t at = v.table(92);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + 4 + 5 * 5 + 1),
            (std::vector<uint8_t>{5, 3, 2, 0,        // bundle of 5 in object 2
                                  1, 1, 0, 0, 0,     // 1: C
                                  1, 0, 0, 0, 0,     // 2: no export
                                  1, 3, 0, 0, 0,     // 3: A
                                  1, 0, 0, 0, 0,     // 4: L (first named in the list)
                                  1, 2, 0, 0, 0,     // 5: B
                                  0}));
  EXPECT_EQ(v.resident_names, (std::vector<std::pair<std::string, uint16_t>>{
                                  {"D", 0}, {std::string(127, 'x'), 4}, {"Bee", 5}}));
  EXPECT_EQ(v.h32(56), v.h32(92) + 4 + 5 * 5 + 1);
}

TEST_F(orvpc_link_lx, MoreThan255ExportsStartASecondBundle) {
  target_code = 5;
  dll_fixture d;
  for (int i = 0; i < 300; ++i) d.dll.export_by_name(d.routine("R" + std::to_string(i)), "R" + std::to_string(i));
  unit_record* p = d.install();
  lx_view v = link(p, "bundles", "D.dll");
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.bundles, (std::vector<std::pair<uint8_t, uint16_t>>{{255, 2}, {45, 2}}));
  ASSERT_EQ(v.entries.size(), 300u);
  EXPECT_EQ(v.entries[299].ordinal, 300u);
  EXPECT_EQ(v.resident_names.size(), 301u);
}

TEST_F(orvpc_link_lx, BadExportOrdinalsAreErrors) {
  struct ordinal_case {
    std::vector<int32_t> ordinals;
    bool with_named;
    std::string message;
  };
  const ordinal_case cases[] = {
      {{2, 2}, false, "duplicate export ordinal 2"},
      {{0}, false, "export ordinal 0 out of range"},
      {{-1}, false, "export ordinal -1 out of range"},
      {{65536}, false, "export ordinal 65536 out of range"},
      {{65535}, true, "export ordinal 65536 out of range"},
  };
  for (const ordinal_case& c : cases) {
    test::reset_link_state();
    target_code = 5;
    dll_fixture d;
    for (int32_t o : c.ordinals) d.dll.export_by_ordinal(d.routine("R"), o);
    if (c.with_named) d.dll.export_by_name(d.routine("N"), "N");
    unit_record* p = d.install();
    EXPECT_TRUE(link_lx(p, test::test_dir("ordinals"), "D.dll").empty()) << c.message;
    EXPECT_NE(test::messages_of(p).find(c.message), std::string::npos) << test::messages_of(p);
  }
}

// ---- resources -------------------------------------------------------------------

struct os2_res {
  uint16_t type, id, flags;
  std::string data;
};
std::vector<uint8_t> os2_res_file(const std::vector<os2_res>& items) {
  std::vector<uint8_t> f;
  for (const os2_res& r : items) {
    const uint32_t n = static_cast<uint32_t>(r.data.size());
    const uint8_t h[12] = {0xFF, uint8_t(r.type), uint8_t(r.type >> 8), 0xFF, uint8_t(r.id),
                           uint8_t(r.id >> 8), uint8_t(r.flags), uint8_t(r.flags >> 8),
                           uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    f.insert(f.end(), h, h + 12);
    f.insert(f.end(), r.data.begin(), r.data.end());
  }
  return f;
}

class orvpc_link_lx_res : public orvpc_link_lx {
 protected:
  // PROG names the files (in `$R` order); they are found on the object path.
  unit_record* program_with(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
    dir = test::test_dir("res");
    unit_builder prog("PROG", hdr::FLAG_PROGRAM);
    prog.set_init(prog.block({0xC3}, true));
    unit_record* p = test::install_units({&prog});
    for (const auto& [name, content] : files) {
      if (!content.empty() || name.find("empty") != std::string::npos)
        test::write_bytes(dir + name, content);
      test::add_resource_file(p, name);
    }
    obj_path = dir;
    return p;
  }
  lx_view link_res(unit_record* p) {
    unit_path = test::stub_dir();
    out_path = dir;
    std::remove((dir + "PROG.exe").c_str());
    lx_link_program(p);
    bytes = test::read_file(dir + "PROG.exe");
    EXPECT_FALSE(bytes.empty()) << test::messages_of(p);
    lx_view v = read_lx(bytes);
    EXPECT_TRUE(v.ok) << v.problem;
    return v;
  }
};

TEST_F(orvpc_link_lx_res, ResourcesAreSortedAndGroupedByMemoryFlags) {
  unit_record* p = program_with(
      {{"a.res", os2_res_file({{3, 5, 0x0070, "five"}, {3, 2, 0, "two!!"}})},
       {"b.res", os2_res_file({{1, 9, 0x1000, "d"}, {2, 1, 0x0070, "xy"}})}});
  lx_view v = link_res(p);
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(test::messages_of(p), "");
  // b.res is read first (its `$R` came last): objects 5 (discardable),
  // 6 (moveable pure preload), 7 (plain).
  ASSERT_EQ(v.objects.size(), 7u);
  EXPECT_EQ(v.objects[4].flags, 0x19u);
  EXPECT_EQ(v.objects[5].flags, 0x2069u);
  EXPECT_EQ(v.objects[6].flags, 0x2009u);
  for (size_t i = 4; i < 7; ++i) EXPECT_EQ(v.objects[i].base, 0u);
  EXPECT_EQ(v.objects[5].size, 6u);
  EXPECT_EQ(v.h32(84), 4u);
  const uint32_t t = v.table(80);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + t, bytes.begin() + t + 4 * 14),
            (std::vector<uint8_t>{1, 0, 9, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0,     // 1/9 in 5
                                  2, 0, 1, 0, 2, 0, 0, 0, 6, 0, 0, 0, 0, 0,     // 2/1 in 6 at 0
                                  3, 0, 2, 0, 5, 0, 0, 0, 7, 0, 0, 0, 0, 0,     // 3/2 in 7 at 0
                                  3, 0, 5, 0, 4, 0, 0, 0, 6, 0, 2, 0, 0, 0}));  // 3/5 in 6 at 2
  std::vector<uint8_t> o6 = v.object_bytes(6);
  EXPECT_EQ(std::string(o6.begin(), o6.end()), "xyfive");
  EXPECT_EQ(v.h32(72), v.h32(64) + 7 * 24);
  EXPECT_EQ(v.h32(80), v.h32(72) + v.h32(20) * 8);
}

TEST_F(orvpc_link_lx_res, DuplicatesAreReportedAndBothKept) {
  unit_record* p = program_with({{"dup.res", os2_res_file({{1, 7, 0, "a"}, {1, 7, 0, "b"}})}});
  lx_view v = link_res(p);
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(test::messages_of(p),
            "duplicate resource: id=7, type=1\nduplicate resource: id=7, type=1\n");
  ASSERT_EQ(v.resources.size(), 2u);
  // The later one became id 1 + 2; the passes then put it first.
  EXPECT_EQ(v.resources[0].id, 3);
  EXPECT_EQ(v.resources[1].id, 7);
  EXPECT_EQ(v.resources[0].offset, 0u);  // "a"
}

// The later one's new id is taken: the next free id is used, and the
// passes end.
TEST_F(orvpc_link_lx_res, DuplicateWhoseNewIdIsTakenStillEnds) {
  unit_record* p = program_with({{"dup.res", os2_res_file({{1, 3, 0, "a"}, {1, 3, 0, "b"}, {1, 4, 0, "c"}})}});
  lx_view v = link_res(p);
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.resources.size(), 3u);
  std::vector<uint16_t> ids;
  for (const lx_resource_view& r : v.resources) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<uint16_t>{3, 4, 5}));
}

TEST_F(orvpc_link_lx_res, BadFilesAreErrorsAndTheLinkGoesOn) {
  struct bad_case {
    std::vector<uint8_t> content;
    std::string name, message;
  };
  std::vector<uint8_t> truncated = os2_res_file({{1, 1, 0, "abcd"}});
  truncated.pop_back();
  std::vector<uint8_t> short_header = os2_res_file({{1, 1, 0, "ab"}, {1, 2, 0, ""}});
  short_header.resize(short_header.size() - 3);
  const bad_case cases[] = {
      {{}, "missing.res", "can't open resource file missing.res"},
      {truncated, "trunc.res", "unexpected EOF in file"},
      {short_header, "short.res", "unexpected EOF in file"},
      {{}, "empty.res", ""},
  };
  for (const bad_case& c : cases) {
    test::reset_link_state();
    target_code = 2;
    unit_record* p = program_with({{c.name, c.content}});
    lx_view v = link_res(p);
    ASSERT_TRUE(v.ok) << c.name;
    const std::string msgs = test::messages_of(p);
    if (c.message.empty())
      EXPECT_EQ(msgs, "") << c.name;
    else
      EXPECT_NE(msgs.find(c.message), std::string::npos) << c.name << ": " << msgs;
    // Only the complete record of the short file is kept.
    EXPECT_EQ(v.resources.size(), c.name == "short.res" ? 1u : 0u) << c.name;
  }
}

TEST_F(orvpc_link_lx_res, FullResourceObjectEndsTheLink) {
  unit_record* p = program_with({{"big.res", os2_res_file({{1, 1, 0, std::string(0x1FFFFF, 'r')},
                                                          {1, 2, 0, "xy"}})}});
  unit_path = test::stub_dir();
  out_path = dir;
  std::remove((dir + "PROG.exe").c_str());
  lx_link_program(p);
  EXPECT_TRUE(test::read_file(dir + "PROG.exe").empty());
  EXPECT_NE(test::messages_of(p).find("maximum size 2048KB of resources exceeded"), std::string::npos)
      << test::messages_of(p);
}

TEST_F(orvpc_link_lx_res, SlotsFollowTheMemoryFlags) {
  struct slot_case {
    uint16_t flags;
    uint32_t slot;
  };
  for (const slot_case& c : {slot_case{0, 0}, slot_case{0x10, 1}, slot_case{0x20, 2},
                             slot_case{0x30, 3}, slot_case{0x1000, 4}, slot_case{0x40, 8},
                             slot_case{0x1070, 15}, slot_case{0x0F8F, 0}})
    EXPECT_EQ(lx_resource_object_slot(c.flags), c.slot) << c.flags;
}

// ---- errors and limits -------------------------------------------------------

TEST_F(orvpc_link_lx, RefusalsWriteNoFile) {
  struct refusal_case {
    std::string stub;
    uint32_t exe_max, code_size;
    std::string message;
  };
  const std::string d = test::test_dir("refusals");
  {
    std::ofstream f(d + "short.exe", std::ios::binary);
    f << std::string(0x3F, 'M');
  }
  const refusal_case cases[] = {
      {"nosuch.exe", initial_exe_max, 1, "stub nosuch.exe not found"},
      {"short.exe", initial_exe_max, 1, "stub short.exe too short (63 bytes)"},
      {"stubos2.exe", 1024, 1, "maximum .exe size exceeded. Increase EXE_MAX"},
      {"stubos2.exe", initial_exe_max, 0x200001, "maximum size 2048KB of inited code exceeded"},
  };
  for (const refusal_case& c : cases) {
    test::reset_link_state();
    target_code = 2;
    unit_builder prog("PROG", hdr::FLAG_PROGRAM);
    prog.set_init(prog.block(std::vector<uint8_t>(c.code_size, 0xC3), true));
    unit_record* p = test::install_units({&prog});
    os2_stub = c.stub;
    exe_max = c.exe_max;
    std::remove((d + "PROG.exe").c_str());
    unit_path = d + ";" + test::stub_dir();
    out_path = d;
    lx_link_program(p);
    EXPECT_NE(test::messages_of(p).find(c.message), std::string::npos) << test::messages_of(p);
    EXPECT_TRUE(test::read_file(d + "PROG.exe").empty()) << c.message;
  }
}

TEST_F(orvpc_link_lx, ProgressReportsWriteFailureAndNotAProgram) {
  os2_program m;
  test::check_write_failure_and_progress(m.install(), lx_link_program, os2_stub, "PROG.exe");
  std::vector<std::pair<int, bool>>& reports = test::record_progress();

  unit_builder u("NOTPROG", 0);
  u.set_init(u.block({0xC3}, true));
  unit_record* n = test::install_units({&u});
  os2_stub = "stubos2.exe";
  EXPECT_TRUE(link_lx(n, test::test_dir("notprog"), "NOTPROG.exe").empty());
  EXPECT_EQ(test::messages_of(n), "");
  EXPECT_EQ(reports, (std::vector<std::pair<int, bool>>{{30, false}}));
  progress_callback = progress_none;
}

// A link leaves no placement in the images: linking again gives the same
// file.
TEST_F(orvpc_link_lx, RepeatedLinkIsIdentical) {
  os2_program m;
  unit_record* p = m.install();
  lx_view v = link(p, "again", "PROG.exe");
  std::vector<uint8_t> first = bytes;
  v = link(p, "again", "PROG.exe");
  EXPECT_EQ(first, bytes);
}

TEST_F(orvpc_link_lx, CompileStatisticsOnRequest) {
  size_info_flag = true;
  os2_program m;
  unit_record* p = m.install();
  ::testing::internal::CaptureStdout();
  link(p, "cinf", "PROG.exe");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "              code size = 47 Bytes\n"
            "  initialized data size = 5 Bytes\n"
            "uninitialized data size = 8 Bytes\n");
}

// ---- error-position table --------------------------------------------------------

// The tag-6 field receives the table's address; its block addresses are
// the objects' bases plus offsets. A DLL relocates both.
TEST_F(orvpc_link_lx, ErrorPositionTable) {
  for (uint32_t target : {2u, 5u}) {
    test::reset_link_state();
    target_code = target;
    unit_builder prog("PROG", hdr::FLAG_PROGRAM | (target == 5 ? hdr::FLAG_LIBRARY : 0));
    uint32_t work = prog.routine("WORK", prog.block({0x90, 0xC3}, true));
    uint32_t b = prog.block({0xB8, 0, 0, 0, 0, 0xE8, 0, 0, 0, 0, 0xC3}, true);
    prog.fixup(b, 6, 5, 0, 0);
    prog.fixup(b, 3, 10, work, prog.own());
    prog.set_init(b);
    unit_record* p = test::install_units({&prog});
    lx_view v = link(p, "errtable", target == 5 ? "PROG.dll" : "PROG.exe");
    ASSERT_TRUE(v.ok);
    std::vector<uint8_t> code = v.object_bytes(2);
    // Body at 0 (11), WORK at 11 (2), entry code (program 6, DLL 22).
    const uint32_t entry_size = target == 5 ? 12 + 5 + 4 + 1 : 5 + 1;
    const uint32_t table = 13 + entry_size;
    EXPECT_EQ(le32(code, 1), 0x100000u + table);
    ASSERT_GE(code.size(), table + 8 + 13 + 9);
    EXPECT_EQ(le32(code, table + 4), 2u);  // records
    EXPECT_EQ(le32(code, table + 8), 0x100000u);
    EXPECT_EQ(code[table + 8 + 12], 9);  // "PROG.PROG"
    EXPECT_EQ(le32(code, table + 8 + 13 + 9), 0x100000u + 11);
    std::vector<lx_fixup_view> expected;
    if (target == 5)
      expected = {{0, 0x07, 0x10, static_cast<int16_t>(table + 8), 2, 0, 0},
                  {0, 0x07, 0x10, static_cast<int16_t>(table + 8 + 22), 2, 11, 0},
                  {0, 0x07, 0x10, 1, 2, static_cast<uint32_t>(table), 0}};
    EXPECT_EQ(v.fixups, expected) << target;
  }
}

// ---- map and symbol files --------------------------------------------------------

TEST_F(orvpc_link_lx, MapAndSymbolFiles) {
  os2_program m;
  unit_record* p = m.install();
  compiler_switches.off_mask = 0;
  compiler_switches.on_mask = sw::MAP;
  const std::string d = test::test_dir("map");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(d.c_str()), 0);
  std::remove("PROG.fsm");
  std::vector<uint8_t> exe = link_lx(p, "", "PROG.exe");
  std::vector<uint8_t> fsm = test::read_file("PROG.fsm");
  std::vector<uint8_t> map_bytes = test::read_file("PROG.map");
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_FALSE(exe.empty()) << test::messages_of(p);
  const std::string map(map_bytes.begin(), map_bytes.end());
  EXPECT_EQ(map.rfind("Map of module PROG.exe\r\n\r\n    Objects table:\r\n\r\n  #  Base:     Size:\r\n"
                      "  1  00010000  5\r\n  2  00100000  47\r\n  3  00300000  65536\r\n"
                      "  4  00400000  8\r\n",
                      0),
            0u)
      << map;
  EXPECT_NE(map.find("\r\n    Segments table:\r\n\r\nBase:     Size:   Name:\r\n"
                     "00010000        5. (00005) \r\n"
                     "00100000        1. (00001) SYSTEM.SYSTEM                      \r\n"
                     "00100001       33. (00021) PROG.PROG                          \r\n"
                     "00100022        2. (00002) PROG.HELPER                        \r\n"
                     "00400000        8. (00008) \r\n"),
            std::string::npos)
      << map;
  EXPECT_NE(map.find("Proc              HELPER at "), std::string::npos) << map;
  EXPECT_NE(map.find("\r\ntotal size: 65596 bytes\r\n"), std::string::npos) << map;

  ASSERT_GE(fsm.size(), 28u);
  EXPECT_EQ(le32(fsm, 0), 3u);  // units
  EXPECT_EQ(le32(fsm, 8), 5u);  // blocks
  EXPECT_EQ(le32(fsm, 12), 2u);
  EXPECT_EQ(le32(fsm, 16), 36u);
  EXPECT_EQ(le32(fsm, 20), 46u);
  EXPECT_EQ(le32(fsm, 24), 47u);
  const uint32_t blocks = le32(fsm, 4);
  ASSERT_EQ(fsm.size(), blocks + 5 * 22);
  // Third block: PROG's body in the code object, unit index 0 (program first).
  const uint32_t r = blocks + 2 * 22;
  EXPECT_EQ(fsm[r] | fsm[r + 1] << 8, 2);
  EXPECT_EQ(le32(fsm, r + 2), 0x100001u);
  EXPECT_EQ(le32(fsm, r + 6), 33u);
  EXPECT_EQ(le32(fsm, r + 10), 0u);
  EXPECT_EQ(le32(fsm, r + 18), static_cast<uint32_t>(hdr::INIT_ROUTINE));
  const std::string unit_file(reinterpret_cast<const char*>(fsm.data() + le32(fsm, 28 + 8)));
  EXPECT_EQ(unit_file.substr(unit_file.size() - 4), ".FPO");
}

// ---- the driver's entry ------------------------------------------------------------

// Make loads the hand-built images as unit files (no sources), then the
// program is linked.
TEST_F(orvpc_link_lx, LinkEntryMakesFromUnitFilesThenLinks) {
  std::string d = test::test_dir("entry");
  os2_program m;
  m.install();
  test::write_unit_files(d, ".FPO");
  target_code = 2;
  test::setup_primary_in(d, "PROG", {"PROG.exe"});
  ASSERT_NE(primary_unit, nullptr);
  link_lx(primary_unit);
  EXPECT_EQ(test::messages_of(primary_unit), "");
  std::vector<uint8_t> b = test::read_file(d + "PROG.exe");
  lx_view v = read_lx(b);
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(v.objects.size(), 4u);
  EXPECT_EQ(v.modules, (std::vector<std::string>{"DOSCALLS", "VIOCALLS"}));
  make_entry(make_op::finish, nullptr, 0);
}

}  // namespace
}  // namespace orvpc
