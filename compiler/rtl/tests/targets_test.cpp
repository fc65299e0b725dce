// One program (and one library) that writes text, works on strings, the heap,
// sets and files, compiled with its SYSTEM unit from source for every target by the
// built orvpc. Readers written here (independent of the linkers) check the
// PE, LX and MS-DOS extender files; the Win32 console program runs under Wine.
#include <gtest/gtest.h>

#include "wine_run.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

// Compared byte for byte with the output under Wine, so the carriage returns are part of the
// expected text.
const char* const kExpected =
    "targets: one source 19\r\nsum=55 TRUE\r\n[aeou]\r\n[consonants TRUE]\r\nrecord 1 of 3 = 200\r\n";

// A file that cannot be opened gives an empty vector, which the tests reject before any check
// reads it.
bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bounds-checked little-endian reads; a read past the end fails the test.
struct reader {
  // A reference, so the bytes must outlive the reader; each check builds one over its own
  // parameter.
  const bytes& d;
  // Cleared by a read past the end and never set again. Such reads yield zero or a short string,
  // so a check can run on and report once at its end; loops over counts taken from the file also
  // test it, so that a corrupt count cannot keep them going.
  bool ok = true;
  uint32_t u8(size_t at) {
    if (at >= d.size()) return ok = false, 0;
    return d[at];
  }
  // The low byte comes first: 4C 01 in the file reads as 0x14C.
  uint32_t u16(size_t at) { return u8(at) | u8(at + 1) << 8; }
  uint32_t u32(size_t at) { return u16(at) | u16(at + 2) << 16; }
  std::string text(size_t at, size_t n) {
    // A range that runs over the end gives an empty string, not a shortened one.
    if (at + n > d.size()) return ok = false, std::string();
    return std::string(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + n));
  }
  std::string cstring(size_t at) {
    std::string s;
    while (at < d.size() && d[at] != 0) s += static_cast<char>(d[at++]);
    // The terminating zero must lie inside the file; a string cut off by the end counts as a
    // failed read.
    if (at >= d.size()) ok = false;
    return s;
  }
};

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// ---- Win32 PE ----

void check_pe(const bytes& file, bool dll, uint16_t subsystem) {
  reader r{file};
  ASSERT_EQ(r.text(0, 2), "MZ");
  uint32_t pe = r.u32(0x3C);
  // The explicit length keeps the two zero bytes, which a plain C string would lose.
  ASSERT_EQ(r.text(pe, 4), std::string("PE\0\0", 4));
  EXPECT_EQ(r.u16(pe + 4), 0x14Cu);  // i386
  // Offsets count from the signature: 4 bytes of "PE", then the 20-byte file header, which puts
  // the optional header at pe + 24.
  uint32_t sections = r.u16(pe + 6), optional_size = r.u16(pe + 20), characteristics = r.u16(pe + 22);
  EXPECT_EQ((characteristics & 0x2000) != 0, dll);
  uint32_t opt = pe + 24;
  ASSERT_EQ(r.u16(opt), 0x10Bu);  // PE32
  EXPECT_EQ(r.u16(opt + 68), subsystem);
  uint32_t entry = r.u32(opt + 16), image_size = r.u32(opt + 56);
  EXPECT_LT(entry, image_size);
  // Sections lie inside the file and the image.
  uint32_t table = opt + optional_size;
  struct section {
    uint32_t rva, vsize, raw, rsize;
  };
  std::vector<section> list;
  for (uint32_t i = 0; i < sections; ++i) {
    uint32_t s = table + i * 40;
    // The values follow the struct's order, not the order in the 40-byte section header, where the
    // virtual size (8) precedes the RVA (12) and the raw size (16) precedes the raw offset (20).
    section x{r.u32(s + 12), r.u32(s + 8), r.u32(s + 20), r.u32(s + 16)};
    // Added in 64 bits, so that a huge offset cannot wrap round and pass.
    EXPECT_LE(uint64_t{x.raw} + x.rsize, file.size()) << r.text(s, 8);
    EXPECT_LE(uint64_t{x.rva} + x.vsize, image_size) << r.text(s, 8);
    list.push_back(x);
  }
  // Turns an RVA into a file offset: with a section at RVA 0x2000 and raw offset 0x600, RVA 0x2010
  // becomes 0x610.
  auto file_offset = [&](uint32_t rva) -> size_t {
    for (const section& x : list)
      if (rva >= x.rva && rva < x.rva + std::max(x.vsize, x.rsize)) return rva - x.rva + x.raw;
    ADD_FAILURE() << "RVA " << rva << " outside every section";
    // The file size as offset makes the caller's next read fail and return zero, which also ends
    // the import loop.
    return file.size();
  };
  // Imports: kernel32 alone.
  uint32_t imports = r.u32(opt + 96 + 8);
  ASSERT_NE(imports, 0u);
  std::set<std::string> dlls;
  // Import descriptors are 20 bytes with the RVA of the DLL name at 12; a zero there ends the
  // list.
  for (size_t d = file_offset(imports); r.ok && r.u32(d + 12) != 0; d += 20)
    dlls.insert(upper(r.cstring(file_offset(r.u32(d + 12)))));
  EXPECT_EQ(dlls, std::set<std::string>{"KERNEL32.DLL"});
  // The data directories start at opt + 96 with 8 bytes each: exports first, then imports at + 8.
  // Only the library may have exports.
  EXPECT_EQ(r.u32(opt + 96) != 0, dll) << "exports";
  EXPECT_TRUE(r.ok) << "a field lies past the end of the file";
}

// ---- OS/2 LX ----

// Module names of OS/2's own system libraries.
const std::set<std::string> kOs2Modules = {"DOSCALLS", "VIOCALLS", "KBDCALLS", "MOUCALLS", "MSG",
                                           "NLS",      "QUECALLS", "SESMGR",   "PMWIN",    "PMGPI"};

void check_lx(const bytes& file, bool dll) {
  reader r{file};
  ASSERT_EQ(r.text(0, 2), "MZ");
  const uint32_t lx = r.u32(0x3C);
  ASSERT_EQ(r.text(lx, 2), "LX");
  EXPECT_EQ(r.u16(lx + 8), 3u);   // 80386
  EXPECT_EQ(r.u16(lx + 10), 1u);  // OS/2
  // The whole word is compared, so an additional module flag fails as well; 0x8000 is the library
  // bit.
  EXPECT_EQ(r.u32(lx + 16), dll ? 0x40008004u : 0x210u);
  const uint32_t pages = r.u32(lx + 20), page_size = r.u32(lx + 40);
  // Stops here on another size, because the page arithmetic below uses 4096 directly.
  ASSERT_EQ(page_size, 4096u);
  const uint32_t objects = r.u32(lx + 68);
  ASSERT_GE(objects, 4u);
  // These table offsets are relative to the LX header, whereas the data pages offset at 128 counts
  // from the start of the file and is used without adding lx.
  const uint32_t object_table = lx + r.u32(lx + 64), page_table = lx + r.u32(lx + 72);
  const uint32_t data_pages = r.u32(lx + 128);
  // Objects: consecutive page ranges that cover every page.
  uint32_t next_page = 1;
  for (uint32_t i = 0; i < objects; ++i) {
    uint32_t o = object_table + i * 24;
    uint32_t vsize = r.u32(o), first = r.u32(o + 12), count = r.u32(o + 16);
    // Rounded up to whole pages: a size of 5000 needs (5000 + 4095) / 4096 = 2 pages.
    EXPECT_EQ(count, (vsize + 4095) / 4096) << "object " << i + 1;
    if (count) {
      EXPECT_EQ(first, next_page) << "object " << i + 1;
    }
    next_page += count;
  }
  EXPECT_EQ(next_page - 1, pages);
  for (uint32_t p = 0; p < pages; ++p) {
    uint32_t e = page_table + p * 8, offset = r.u32(e), size = r.u16(e + 4), flags = r.u16(e + 6);
    EXPECT_LE(size, 4096u);
    // Flags 0 marks a page stored in the file, 3 a zero-filled page, which has no bytes there to
    // check.
    if (flags == 0) {
      EXPECT_LE(uint64_t{data_pages} + offset + size, file.size()) << "page " << p + 1;
    } else {
      EXPECT_EQ(flags, 3u) << "page " << p + 1;
    }
  }
  // Entry point inside its object.
  uint32_t entry_object = r.u32(lx + 24), entry = r.u32(lx + 28);
  ASSERT_GE(entry_object, 1u);
  ASSERT_LE(entry_object, objects);
  // Object numbers start at 1, so the two assertions above keep this index inside the object
  // table.
  EXPECT_LT(entry, r.u32(object_table + (entry_object - 1) * 24));
  EXPECT_EQ(r.u32(lx + 32), dll ? 0u : 3u);  // stack object
  // Imports: only OS/2 modules, DOSCALLS among them.
  const uint32_t modules = r.u32(lx + 116);
  std::vector<std::string> names;
  // Each name is a length byte followed by that many characters, without a terminating zero.
  for (uint32_t i = 0, at = lx + r.u32(lx + 112); i < modules && r.ok; ++i) {
    uint32_t n = r.u8(at);
    names.push_back(r.text(at + 1, n));
    at += 1 + n;
  }
  for (const std::string& n : names) EXPECT_TRUE(kOs2Modules.count(n)) << "imports " << n;
  EXPECT_NE(std::find(names.begin(), names.end(), "DOSCALLS"), names.end());
  // Fixups: the page table rises to the end of the records; every record
  // parses and names an existing object or module.
  const uint32_t fixup_pages = lx + r.u32(lx + 104), records = lx + r.u32(lx + 108);
  const uint32_t records_end = lx + r.u32(lx + 112);
  // The fixup page table has one entry more than there are pages; the last one gives the end of
  // the records, where the module names begin.
  EXPECT_EQ(r.u32(fixup_pages + pages * 4), records_end - records);
  std::set<std::string> imported;
  for (uint32_t p = 0; p < pages && r.ok; ++p) {
    // A page's records run from its own entry to the next one; equal entries mean a page without
    // fixups.
    uint32_t at = records + r.u32(fixup_pages + p * 4), end = records + r.u32(fixup_pages + p * 4 + 4);
    ASSERT_LE(at, end);
    while (at < end && r.ok) {
      uint32_t source = r.u8(at), flags = r.u8(at + 1);
      // Other source types end the check. That includes records with a source list (0x20), whose
      // length differs, so the fixed step of 4 below holds.
      ASSERT_TRUE(source == 7 || source == 8 || source == 0x13) << "source type " << source;
      at += 4;  // types and the 16-bit source offset
      // Flag 0x40 widens the object or module number from 8 to 16 bits.
      uint32_t number = (flags & 0x40) ? r.u16(at) : r.u8(at);
      at += (flags & 0x40) ? 2 : 1;
      // The mask removes the two width flags, 0x40 and 0x80, and leaves the kind of target.
      switch (flags & 0x3F) {
        case 0x10:  // internal, 32-bit target offset
          EXPECT_TRUE(number >= 1 && number <= objects) << "object " << number;
          at += 4;
          break;
        case 0x01: {  // import by ordinal
          EXPECT_TRUE(number >= 1 && number <= modules) << "module " << number;
          // Flag 0x80 means an 8-bit ordinal; 282, for example, does not fit and takes two bytes.
          uint32_t ordinal = (flags & 0x80) ? r.u8(at) : r.u16(at);
          at += (flags & 0x80) ? 1 : 2;
          // The expectation above does not stop the test, so the range is tested again before
          // indexing. Module 1 named DOSCALLS with ordinal 282 is stored as "DOSCALLS.282".
          if (number >= 1 && number <= names.size()) imported.insert(names[number - 1] + "." + std::to_string(ordinal));
          break;
        }
        default:
          // The length of an unknown record is not known, so the walk cannot go on after it.
          FAIL() << "fixup flags " << flags;
      }
    }
    EXPECT_EQ(at, end) << "page " << p + 1;
  }
  // What every program needs: DosWrite (282), DosExit (234), DosOpen (273).
  for (const char* entry : {"DOSCALLS.282", "DOSCALLS.234", "DOSCALLS.273"})
    EXPECT_TRUE(imported.count(entry)) << "no import of " << entry;
  EXPECT_TRUE(r.ok) << "a field lies past the end of the file";
}

// ---- MS-DOS extender image ----

void check_dos(const bytes& file) {
  reader r{file};
  ASSERT_EQ(r.text(0, 2), "MZ");
  uint32_t last = r.u16(2), blocks = r.u16(4);
  // The header counts 512-byte blocks and the bytes used in the last one, 0 meaning a full block.
  // With 3 blocks and 144 bytes: 1536 - 368 = 1168, where the extender header starts.
  uint32_t stub = blocks * 512 - (last ? 512 - last : 0);
  ASSERT_EQ(r.text(stub, 4), "Adam");
  EXPECT_EQ(r.u32(stub + 4), 0x01200300u);
  uint32_t relocs_at = r.u32(stub + 8), image_at = r.u32(stub + 12), image = r.u32(stub + 16);
  uint32_t memory = r.u32(stub + 20), eip = r.u32(stub + 24), esp = r.u32(stub + 28);
  uint32_t relocs_size = r.u32(stub + 40);
  ASSERT_EQ(image_at, 44u);
  EXPECT_EQ(relocs_at, image + 44);
  EXPECT_EQ(relocs_size % 4, 0u);
  // The relocation table is the last thing in the file; trailing bytes fail here.
  EXPECT_EQ(uint64_t{stub} + relocs_at + relocs_size, file.size());
  EXPECT_EQ(r.u16(stub + 44), 0x04CDu);  // INT 4 at the image start
  EXPECT_LT(eip, image);
  EXPECT_EQ(esp % 4, 0u);
  // The initial stack pointer lies beyond the loaded image but within the program's memory.
  EXPECT_GT(esp, image);
  EXPECT_LT(esp, memory);
  // Every relocation names the end of a field inside the image that holds an
  // address inside the program's memory.
  ASSERT_GT(relocs_size, 0u);
  for (uint32_t i = 0; i < relocs_size / 4 && r.ok; ++i) {
    uint32_t end = r.u32(stub + relocs_at + i * 4);
    ASSERT_GE(end, 4u);
    ASSERT_LE(end, image);
    // The image starts 44 bytes after the stub and the field is the 4 bytes before end, so end = 4
    // names the image's first dword. The assertions above keep the subtraction from wrapping.
    EXPECT_LT(r.u32(stub + 44 + end - 4), memory) << "relocation " << i;
  }
  EXPECT_TRUE(r.ok) << "a field lies past the end of the file";
}

// ---- building ----

struct target_case {
  // Becomes the test name's suffix, where googletest allows only letters, digits and underscores,
  // hence not the target text itself.
  const char* name;
  const char* target;
  const char* source;
  const char* output;  // the file the link writes
};

// The Wine test takes the first entry, so the console program must stay first. The case of the
// extension matters where file names are case-sensitive.
const target_case kTargets[] = {
    {"win32_con", "WIN32:CON", "TGTPROG.PAS", "TGTPROG.exe"}, {"win32_gui", "WIN32:GUI", "TGTPROG.PAS", "TGTPROG.exe"},
    {"win32_dll", "WIN32:DLL", "TGTLIB.PAS", "TGTLIB.dll"},   {"os2", "OS2", "TGTPROG.PAS", "TGTPROG.exe"},
    {"os2_dll", "OS2:DLL", "TGTLIB.PAS", "TGTLIB.dll"},       {"dos", "DOS", "TGTPROG.PAS", "TGTPROG.EXE"},
};

int shell(const std::string& command) {
  int status = std::system(command.c_str());
  // A shell that did not exit normally gives -1, which no exit code equals.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PrintTo(const target_case& c, std::ostream* os) { *os << c.target; }

// Compiles the case in a fresh directory of the given name (SYSTEM from its
// source beside orvpc); returns the linked file's bytes, or fails with
// orvpc's messages.
bytes build(const target_case& c, const std::string& name, fs::path& dir) {
  // Handed back to the caller, which may run the result there. The name must be unique to the
  // test, because the directory is emptied first.
  dir = fs::path(TEST_BINARY_DIR) / "compiler/rtl/targets" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* f : {"TGTWORK.PAS", "TGTPROG.PAS", "TGTLIB.PAS"})
    fs::copy_file(fs::path(RTL_PROGRAMS_DIR) / f, dir / f);
  std::string log = (dir / "orvpc-output.txt").string();
  int rc = shell("cd '" + dir.string() + "' && '" + ORVPC_PROGRAM + "' -T:" + c.target + " -out:./ " + c.source +
                 " > '" + log + "' 2>&1");
  std::string messages = rtl_test::read_text(log);
  // Expectations only, since a googletest assertion cannot return from a function with a result;
  // callers test for an empty file instead.
  EXPECT_EQ(rc, 0) << messages;
  EXPECT_TRUE(fs::exists(dir / c.output)) << messages;
  return read_file(dir / c.output);
}

class orvpc_rtl_targets : public ::testing::TestWithParam<target_case> {};

TEST_P(orvpc_rtl_targets, BuildsFromSourceAndTheReaderAcceptsTheFile) {
  const target_case& c = GetParam();
  fs::path dir;
  bytes file = build(c, c.name, dir);
  ASSERT_FALSE(file.empty());
  std::string t = c.target;
  if (t == "WIN32:CON") check_pe(file, false, 3);
  else if (t == "WIN32:GUI") check_pe(file, false, 2);
  else if (t == "WIN32:DLL") check_pe(file, true, 2);
  else if (t == "OS2") check_lx(file, false);
  else if (t == "OS2:DLL") check_lx(file, true);
  else check_dos(file);
}

INSTANTIATE_TEST_SUITE_P(Targets, orvpc_rtl_targets, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<target_case>& i) { return std::string(i.param.name); });

TEST(orvpc_rtl_targets_wine, ConsoleProgramPrintsUnderWine) {
  ASSERT_EQ(shell("command -v wine > /dev/null"), 0) << "wine is not installed";
  fs::path dir;
  bytes file = build(kTargets[0], "wine", dir);
  ASSERT_FALSE(file.empty());
  rtl_test::run_options o;
  o.out_name = "run-output.txt";
  o.seconds = 120;
  // This prefix belongs to this test alone, so it does not share one with other test programs
  // running at the same time.
  rtl_test::run_result r =
      rtl_test::run_in(dir, std::string(TEST_BINARY_DIR) + "/compiler/rtl/wine-prefix-targets", "wine TGTPROG.exe", o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, kExpected);
}

}  // namespace
