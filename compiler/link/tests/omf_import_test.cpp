// OMF object import: objects assembled by nasm at test time and hand-made
// records, imported into a hand-built unit that is being compiled; the
// blocks, routine records and fixups are checked byte for byte, and the
// imported routine is linked into a PE file and run under orvpc_link_wine.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/file_table.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "driver/symbols.h"
#include "ident.h"
#include "image.h"
#include "omf_import.h"
#include "programs.h"
#include "records.h"
#include "report.h"
#include "rtl_files.h"
#include "scanner.h"
#include "types.h"
#include "unit_builder.h"
#include "unit_file.h"
#include "units.h"

namespace orvpc {
namespace {

using bytes = std::vector<uint8_t>;

// ---- hand-made OMF records ---------------------------------------------------

bytes record(uint8_t type, const bytes& body, bool checksum = true) {
  // Builds one record: type, 16-bit length, body, checksum. The length counts the body and the
  // checksum byte but not the three bytes before them. For modend the body is one byte, so the
  // length is 2; the bytes 8A 02 00 00 add up to 8C and the checksum becomes 74, which brings the
  // sum of the whole record to 0 modulo 256. With checksum false the last byte is 0.
  bytes r = {type, static_cast<uint8_t>((body.size() + 1) & 0xFF),
             static_cast<uint8_t>((body.size() + 1) >> 8)};
  r.insert(r.end(), body.begin(), body.end());
  uint8_t sum = 0;
  for (uint8_t b : r) sum = static_cast<uint8_t>(sum + b);
  r.push_back(checksum ? static_cast<uint8_t>(0x100 - sum) : 0);
  return r;
}

bytes name(const std::string& s) {
  bytes b(s.size() + 1);
  b[0] = static_cast<uint8_t>(s.size());
  std::copy(s.begin(), s.end(), b.begin() + 1);
  return b;
}

bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

bytes le16(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

const bytes theadr = record(0x80, name("t.asm"));
const bytes modend = record(0x8A, {0x00});
// LNAMES "", _TEXT, CODE, _DATA; SEGDEF 1 = _TEXT (16 bytes), 2 = _DATA (8 bytes)
const bytes lnames = record(0x96, cat({name(""), name("_text"), name("CODE"), name("_DATA")}));
// LNAMES indexes count from 1, so 2, 3 and 1 pick _text, CODE and the empty name as segment, class
// and overlay name. Bits 2 to 4 of the first byte hold the combination, which is 2 here and 6 in
// the common segments further down.
const bytes segdef_text = record(0x98, cat({{0xA9}, le16(16), {0x02, 0x03, 0x01}}));
const bytes segdef_data = record(0x98, cat({{0xA9}, le16(8), {0x04, 0x03, 0x01}}));
const bytes ledata_text = record(0xA0, cat({{0x01}, le16(0), bytes(16, 0x90)}));

// Puts records into a fixed frame. THEADR takes 10 bytes, LNAMES 22 and the two SEGDEFs 10 each,
// so the first record of middle starts at 52, or 0x34. Offsets in the expected messages rest on
// these sizes, and a longer name in the frame would shift them.
bytes object(std::initializer_list<bytes> middle) {
  bytes out = cat({theadr, lnames, segdef_text, segdef_data});
  for (const bytes& m : middle) out.insert(out.end(), m.begin(), m.end());
  out.insert(out.end(), modend.begin(), modend.end());
  return out;
}

std::string out_dir(const std::string& name) { return test::test_dir("omf-" + name); }

void write_file(const std::string& path, const bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Assembles `source` with nasm into <dir><name>.OBJ and returns its path.
std::string nasm_object(const std::string& dir, const std::string& name, const std::string& source) {
  std::string asm_path = dir + name + ".asm", obj = dir + name + ".OBJ";
  // The temporary stream is closed at the end of this statement, so the whole source is on disk
  // before nasm starts.
  std::ofstream(asm_path) << source;
  std::remove(obj.c_str());
  std::string cmd = "nasm -f obj -o '" + obj + "' '" + asm_path + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return obj;
}

// ---- the unit being compiled --------------------------------------------------

// Links every identifier of an image into its hash bucket, oldest first,
// as insertion by the front end does.
void index_identifiers(Image& img) {
  // The PREV chain runs from newest to oldest, so it is collected first and then walked backwards.
  // Each identifier goes in at the head of its bucket, which leaves the newest one of a bucket at
  // the front.
  std::vector<uint32_t> ids;
  for (uint32_t e = img.u32(hdr::NEWEST_ID); e; e = img.u32(e + idf::PREV)) ids.push_back(e);
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    std::string n = img.cstr(*it + idf::NAME);
    set_current_identifier(n.c_str());
    uint32_t bucket = hdr::BUCKETS + 4 * scan().hash;
    img.put_u32(*it + idf::BUCKET_NEXT, img.u32(bucket));
    img.put_u32(bucket, *it);
  }
}

constexpr uint32_t DIRECTIVE_POS = 4321;
constexpr uint32_t DECL_POS = 99;

// SYSTEM, KERNEL (ExitProcess imported), VARS (static variable BASEVAL = 10
// at offset 4 of its data block, constant LIMIT) and the unit ASMU, whose
// image is the current one: EXTERNAL routines COMPUTE and MISSING, and a
// Pascal routine TWO (mov ecx, 2; ret).
class orvpc_link_omf : public ::testing::Test {
 protected:
  // Builds and installs the units, then sets up the state of a running compile of ASMU. Binding
  // comes after all four units are installed. The current image is set after that, because the
  // import functions take no unit argument and work on whatever is current.
  void SetUp() override {
    test::reset_link_state();
    obj_max = initial_obj_max;
    test::unit_builder sys("SYSTEM", 0);
    sys.set_init(sys.block({0xC3}, true, 4));
    sys.set_startup_flags_block(sys.block({0, 0, 0, 0, 0}, false));
    test::unit_builder kernel("KERNEL", 0);
    kernel.use("SYSTEM");
    exit_process_ = kernel.import_by_name("EXITPROCESS", "kernel32.dll", "ExitProcess");
    test::unit_builder vars("VARS", 0);
    vars.use("SYSTEM");
    vars_block_ = vars.block({0, 0, 0, 0, 10, 0, 0, 0}, false, 4);
    uint32_t v = vars.ident("BASEVAL", idf::F_VAR);
    // BASEVAL's address 4 is an offset in its data block, where the bytes 10, 0, 0, 0 stand. A
    // fixup to the variable names this block, together with ASMU's own entry for VARS as the unit.
    vars.img().put_u8(v + idf::LEVEL, 255);
    vars.img().put_u32(v + idf::ADDRESS, 4);
    vars.img().put_u32(v + idf::DATA_BLOCK, vars_block_);
    vars.img().put_u32(v + idf::DATA_UNIT, vars.own());
    vars.ident("LIMIT", idf::F_CONST);
    uint32_t local = vars.ident("LOCALV", idf::F_VAR);
    vars.img().put_u8(local + idf::LEVEL, 1);

    test::unit_builder asmu("ASMU", 0);
    asmu.use("SYSTEM");
    kernel_entry_ = asmu.use("KERNEL");
    vars_entry_ = asmu.use("VARS");
    // Block 0 means that the routine has no code yet. An import that finds a matching PUBLIC fills
    // in block and entry; without one the block stays 0.
    compute_ = asmu.routine("COMPUTE", 0);
    missing_ = asmu.routine("MISSING", 0);
    two_ = asmu.routine("TWO", asmu.block({0xB9, 0x02, 0, 0, 0, 0xC3}, true, 4));
    own_ = asmu.own();

    for (test::unit_builder* b : {&sys, &kernel, &vars, &asmu}) index_identifiers(b->img());
    sys.install();
    kernel.install();
    vars.install();
    unit_ = asmu.install();
    test::bind_installed_units();
    unit_->source_name = "ASMU.PAS";

    Image* img = unit_image(unit_);
    img->set_capacity(obj_max);
    current_unit = unit_;
    CurrentImage& c = cur_image();
    c = CurrentImage{};
    c.img = img;
    c.handle = unit_->handle;
    bind_unit_entries();
    previous_sink_ = set_report_sink(&sink_);
    scan().token_position = DIRECTIVE_POS;
  }
  // The old sink goes back before the fixture is destroyed, since sink_ is a member and the global
  // pointer to it would dangle. obj_max is restored because one test lowers it.
  void TearDown() override {
    set_report_sink(previous_sink_);
    cur_image() = CurrentImage{};
    current_unit = nullptr;
    obj_max = initial_obj_max;
    test::reset_link_state();
  }

  Image& img() { return *unit_image(unit_); }
  uint32_t ident_of(uint32_t routine) { return img().u32(routine + pd::IDENT); }
  // The list takes the routine's identifier and not its record, so ident_of goes from one to the
  // other. An import empties the list, so a test with several imports declares the routine again
  // for each.
  void declare_external(const std::string& n, uint32_t routine) {
    obj_add_external(n, EntryRef{ident_of(routine), own_}, DECL_POS);
  }
  // Writes the objects and imports them as `$L` directives in this order.
  void import(const std::vector<std::string>& paths) {
    // The files are only recorded here. obj_check_externals reads them, the last one first, and
    // then reports externals that are still unbound.
    for (const std::string& p : paths) obj_add_link_file(p);
    obj_check_externals();
  }
  // Each object gets a file of its own: the file table keeps a file whose
  // stamp and length did not change.
  std::string import_bytes(const bytes& obj, const std::string& dir_name = "case") {
    static int serial = 0;
    // The path is stored before the import, so that it and messages() can still be used when the
    // import throws FrontendAbort and nothing is returned. The sink is cleared as well, so the
    // result covers this object alone.
    last_path_ = out_dir(dir_name) + "CASE" + std::to_string(++serial) + ".OBJ";
    const std::string& path = last_path_;
    write_file(path, obj);
    sink_.messages.clear();
    import({path});
    return messages();
  }
  std::string messages() const {
    std::string s;
    for (const auto& m : sink_.messages) s += std::string(m.is_error ? "E " : "W ") + m.text + "\n";
    return s;
  }
  bytes block_bytes(uint32_t block) {
    bytes b(img().u32(block + cb::SIZE));
    img().get_bytes(img().u32(block + cb::BYTES), b.data(), static_cast<uint32_t>(b.size()));
    return b;
  }
  // In the expected lists tag 2 goes with an absolute address and tag 3 with the relative operand
  // of a call. offs marks the end of the 4-byte field: a call at 19 has its operand at 20 to 23
  // and its fixup at 24.
  struct fix {
    uint8_t tag;
    uint32_t offs, seg, unit;
    bool operator==(const fix&) const = default;
  };
  std::vector<fix> fixups(uint32_t block) {
    std::vector<fix> v;
    for (uint32_t f = img().u32(block + cb::FIXUPS); f; f = img().u32(f + fx::NEXT)) {
      v.push_back({img().u8(f + fx::TAG), img().u32(f + fx::OFFS), img().u32(f + fx::SEG_OFFS),
                   img().u32(f + fx::SEG_UNIT)});
      EXPECT_EQ(img().u16(f + fx::SLOT), 0);
    }
    return v;
  }

  RecordingSink sink_;
  std::string last_path_;
  ReportSink* previous_sink_ = nullptr;
  unit_record* unit_ = nullptr;
  uint32_t own_ = 0, kernel_entry_ = 0, vars_entry_ = 0, vars_block_ = 0;
  uint32_t exit_process_ = 0, compute_ = 0, missing_ = 0, two_ = 0;
};

// COMPUTE returns BASEVAL + table[1] + counter (through HELPER, reached by
// an address in the data segment) + ecx from TWO, and ends the process
// with it as exit code: 10 + 32 + 2 + 2 = 46.
const char* const compute_source = R"(
segment _TEXT public use32 class=CODE align=4
extern EXITPROCESS
extern VARS@BASEVAL
extern TWO
global COMPUTE
global HELPER
COMPUTE:
  mov eax, [VARS@BASEVAL]
  add eax, [table + 4]
  mov ecx, [hptr]
  call ecx
  call TWO
  add eax, ecx
  push eax
  call EXITPROCESS
  ret
HELPER:
  add eax, [counter]
  ret
segment _DATA public use32 class=DATA align=4
counter: dd 2
table: dd 10, 32
hptr: dd HELPER
)";

// Follows one real object through the import and checks messages, source record, routine binding,
// block bytes and fixup lists. HELPER is PUBLIC but not declared EXTERNAL, which is only a
// warning; MISSING is declared but defined nowhere, which is an error.
TEST_F(orvpc_link_omf, NasmObjectBecomesBlocksRoutineBindingAndFixups) {
  std::string dir = out_dir("nasm");
  std::string path = nasm_object(dir, "COMPUTE", compute_source);
  declare_external("COMPUTE", compute_);
  declare_external("MISSING", missing_);
  uint32_t top_before = img().top();
  import({path});

  EXPECT_EQ(messages(), "W not EXTERNAL for PUBLIC HELPER\nE undefined external MISSING\n");
  ASSERT_EQ(sink_.messages.size(), 2u);
  EXPECT_EQ(sink_.messages[0].pos, DIRECTIVE_POS);
  EXPECT_EQ(sink_.messages[1].pos, DECL_POS);

  // the object file is a source of the unit
  uint32_t src = img().u32(hdr::SOURCE_FILES);
  ASSERT_NE(src, 0u);
  EXPECT_EQ(img().u8(src + srcfile_rec::KIND), srcfile_rec::KIND_OBJECT);
  EXPECT_EQ(img().cstr(src + srcfile_rec::NAME), path);

  // COMPUTE is bound to offset 0 of the _TEXT block
  uint32_t text = img().u32(compute_ + pd::BLOCK);
  ASSERT_GT(text, top_before);
  EXPECT_EQ(img().u32(compute_ + pd::ENTRY), 0u);
  EXPECT_EQ(img().u32(missing_ + pd::BLOCK), 0u);
  EXPECT_EQ(img().u8(text + cb::FLAGS), 1);
  EXPECT_EQ(img().u32(text + cb::PLACEMENT), 0u);
  const bytes code = {
      0xA1, 0x04, 0, 0, 0,              // mov eax, [BASEVAL]: its offset in VARS' block
      0x03, 0x05, 0x08, 0, 0, 0,        // add eax, [table + 4]
      0x8B, 0x0D, 0x0C, 0, 0, 0,        // mov ecx, [hptr]
      0xFF, 0xD1,                       // call ecx
      0xE8, 0, 0, 0, 0,                 // call TWO
      0x01, 0xC8,                       // add eax, ecx
      0x50,                             // push eax
      0xE8, 0, 0, 0, 0,                 // call EXITPROCESS
      0xC3,                             // ret
      0x03, 0x05, 0x00, 0, 0, 0,        // HELPER: add eax, [counter]
      0xC3};
  EXPECT_EQ(block_bytes(text), code);

  // the _DATA block follows the _TEXT block in the image
  uint32_t data = text + cb::RECORD_SIZE + static_cast<uint32_t>(code.size());
  EXPECT_EQ(img().u8(data + cb::FLAGS), 0);
  // The last dword is 33, HELPER's offset in _TEXT, since COMPUTE takes the 33 bytes before it.
  // The fixup at 16, the end of this field, ties it to the _TEXT block.
  EXPECT_EQ(block_bytes(data), (bytes{2, 0, 0, 0, 10, 0, 0, 0, 32, 0, 0, 0, 33, 0, 0, 0}));

  // newest first: the last subrecord of the object heads the list
  std::vector<fix> text_fixups = {
      {2, 39, data, own_},                               // [counter]
      {3, 32, exit_process_, kernel_entry_},             // call EXITPROCESS (KERNEL)
      {3, 24, two_, own_},                               // call TWO (own unit)
      {2, 17, data, own_},                               // [hptr]
      {2, 11, data, own_},                               // [table + 4]
      {2, 5, vars_block_, vars_entry_},                  // [BASEVAL] in VARS' block
  };
  EXPECT_EQ(fixups(text), text_fixups);
  EXPECT_EQ(fixups(data), (std::vector<fix>{{2, 16, text, own_}}));

  // the lists are gone: a second check imports nothing
  sink_.messages.clear();
  obj_check_externals();
  EXPECT_EQ(messages(), "");
}

TEST_F(orvpc_link_omf, NasmRoutineLinksIntoProgramAndRunsUnderWine) {
  std::string dir = out_dir("wine");
  std::string path = nasm_object(dir, "COMPUTE", compute_source);
  declare_external("COMPUTE", compute_);
  import({path});
  ASSERT_EQ(messages(), "W not EXTERNAL for PUBLIC HELPER\n");
  // The compile of ASMU ends here: its image stops being the current one and is cut down to what
  // is in use. The program built next needs a second bind, since the one in SetUp ran before it
  // existed.
  cur_image() = CurrentImage{};
  current_unit = nullptr;
  img().shrink_to_top();

  // Program P: its main block calls ASMU.COMPUTE, which never returns.
  test::unit_builder p("P", hdr::FLAG_PROGRAM);
  p.use("SYSTEM");
  uint32_t p_asmu = p.use("ASMU");
  uint32_t init = p.block({0xE8, 0, 0, 0, 0, 0xC3}, true, 4);
  // The call's operand takes bytes 1 to 4, so the fixup sits at 5. compute_ is the routine's
  // offset in ASMU's image, and p_asmu is the program's own entry for that unit.
  p.fixup(init, 3, 5, compute_, p_asmu);
  p.set_init(init);
  unit_record* prog = p.install();
  test::bind_installed_units();
  std::vector<uint8_t> exe = test::link_program(prog, dir, "P.exe");
  ASSERT_FALSE(exe.empty()) << test::messages_of(prog);

  ASSERT_EQ(std::system("command -v wine > /dev/null"), 0) << "wine is not installed";
  std::string prefix = std::string(TEST_BINARY_DIR) + "/compiler/link/wine-prefix-omf";
  std::string env = "WINEPREFIX='" + prefix + "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
  // The prefix is set up first, with a time limit of its own, and the program runs only if that
  // succeeded. A timeout ends with status 124, which cannot be taken for the expected 46.
  std::string cmd = "cd '" + dir + "' && " + env + "timeout 120 wineboot -i > /dev/null 2>&1 && " +
                    env + "timeout 60 wine P.exe > /dev/null 2>&1";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 46);
}

// ---- hand-made objects ---------------------------------------------------------

TEST_F(orvpc_link_omf, LidataChecksumZeroAndLongIndexes) {
  declare_external("COMPUTE", compute_);
  // 253 more names put _DATA2 at LNAMES index 0x102, written 0x81 0x02.
  bytes more;
  // The four names of the frame come first, then these 253, so _DATA2 is number 4 + 253 + 1 = 258,
  // or 0x102. The two-byte form of an index has the high bit set in its first byte: 0x81 0x02 is 1
  // * 256 + 2.
  for (int i = 0; i < 253; ++i) more = cat({more, name("N" + std::to_string(i))});
  more = cat({more, name("_DATA2")});
  bytes obj = object({
      record(0x96, more, false),  // checksum byte 0: accepted whatever the sum
      record(0x98, cat({{0xA9}, le16(12), {0x81, 0x02, 0x03}})),
      // LIDATA into segment 3: 2 x (1 x "AB", 2 x "C"), then 1 x "Z"
      record(0xA2, cat({{0x03}, le16(1), le16(2), le16(2), le16(1), le16(0), {2, 'A', 'B'},
                        le16(2), le16(0), {1, 'C'}, le16(1), le16(0), {1, 'Z'}})),
      record(0x90, cat({{0x00, 0x03}, name("COMPUTE"), le16(1), {0x00}})),
  });
  EXPECT_EQ(import_bytes(obj), "");
  uint32_t block = img().u32(compute_ + pd::BLOCK);
  EXPECT_EQ(img().u32(compute_ + pd::ENTRY), 1u);
  EXPECT_EQ(img().u8(block + cb::FLAGS), 0);
  // The LIDATA starts at offset 1 and expands to 2 * (2 + 2) + 1 = 9 bytes, which fill offsets 1
  // to 9. Bytes 0, 10 and 11 of the 12-byte segment get no data and must read as zero.
  EXPECT_EQ(block_bytes(block), (bytes{0, 'A', 'B', 'C', 'C', 'A', 'B', 'C', 'C', 'Z', 0, 0}));
}

TEST_F(orvpc_link_omf, CommonSegmentIsSharedByTwoObjects) {
  auto common = [](uint32_t size, uint8_t fill) {
    return cat({theadr, record(0x96, cat({name("BUF"), name("DATA")})),
                record(0x98, cat({{0xB8}, le16(size), {0x01, 0x02}})),  // combination 6
                record(0xA0, cat({{0x01}, le16(0), bytes(size, fill)})), modend});
  };
  std::string dir = out_dir("common");
  // The larger segment has to be met first, since it fixes the size of the block that both share.
  // A common segment that grows from 4 to 8 bytes is a case in the malformed table, and there the
  // import aborts.
  write_file(dir + "BIG.OBJ", common(8, 0x11));
  write_file(dir + "SMALL.OBJ", common(4, 0x22));
  uint32_t top = img().top();
  // read last directive first: BIG, then SMALL into the same block
  import({dir + "SMALL.OBJ", dir + "BIG.OBJ"});
  EXPECT_EQ(messages(), "");
  uint32_t src = img().u32(hdr::SOURCE_FILES);
  // one code_block record after BIG's source-file record: its bytes hold
  // the smaller segment's data over the bigger one's
  uint32_t first_block = top + srcfile_rec::NAME + static_cast<uint32_t>((dir + "BIG.OBJ").size()) + 1;
  EXPECT_EQ(img().u32(first_block + cb::SIZE), 8u);
  EXPECT_EQ(block_bytes(first_block), (bytes{0x22, 0x22, 0x22, 0x22, 0x11, 0x11, 0x11, 0x11}));
  // after BIG's block and bytes comes SMALL's source record, and no second block
  EXPECT_EQ(src, first_block + cb::RECORD_SIZE + 8);
  EXPECT_EQ(img().top(), src + srcfile_rec::NAME + (dir + "SMALL.OBJ").size() + 1);
}

TEST_F(orvpc_link_omf, QualifiedNamesFollowTheObjectKind) {
  // The first two imports use different offsets, 3 and 5, so a binding left over from the first
  // cannot pass for the second.
  declare_external("COMPUTE", compute_);
  // ordinary object: unit before the at sign
  bytes ordinary = object({ledata_text, record(0x90, cat({{0x00, 0x01}, name("asmu@compute"), le16(3), {0}}))});
  EXPECT_EQ(import_bytes(ordinary), "");
  EXPECT_EQ(img().u32(compute_ + pd::ENTRY), 3u);

  // 32-bit object (COMENT 0xAA): member first, 4-byte public offsets
  declare_external("COMPUTE", compute_);
  bytes obj32 = cat({theadr, record(0x88, {0x00, 0xAA}), lnames,
                     record(0x98, cat({{0xA9}, le32(16), {0x02, 0x03}})),
                     record(0x90, cat({{0x00, 0x01}, name("COMPUTE@ASMU"), le32(5), {0}})), modend});
  EXPECT_EQ(import_bytes(obj32), "");
  EXPECT_EQ(img().u32(compute_ + pd::ENTRY), 5u);

  // the same text in an ordinary object names unit COMPUTE
  declare_external("COMPUTE", compute_);
  bytes wrong = object({record(0x90, cat({{0x00, 0x01}, name("COMPUTE@ASMU"), le16(5), {0}}))});
  EXPECT_THROW(import_bytes(wrong), FrontendAbort);
  EXPECT_EQ(messages(), "E definition of COMPUTE@ASMU must be in unit ASMU\n");
}

// Damaged copies of a real object (bytes changed, the file cut short; the
// checksums zeroed so that damaged records are read, not skipped) end with
// messages only.
TEST_F(orvpc_link_omf, DamagedCopiesOfANasmObjectEndWithMessagesOnly) {
  std::string dir = out_dir("damaged");
  bytes good = test::read_file(nasm_object(dir, "COMPUTE", compute_source));
  ASSERT_GT(good.size(), 100u);
  // Walks the records by their length fields and clears the last byte of each, its checksum. The
  // length counts from the byte after the field, so the next record is at + 3 + length. The check
  // on next stands before the write, which could otherwise go past the end.
  for (size_t at = 0; at + 3 <= good.size();) {
    size_t next = at + 3 + (good[at + 1] | (good[at + 2] << 8));
    ASSERT_LE(next, good.size());
    good[next - 1] = 0;
    at = next;
  }
  // An import appends blocks and can bind COMPUTE, so each round ends by putting this copy back
  // and the next one starts from the same image.
  const std::vector<uint8_t> saved = img().snapshot();
  // The fixed seed repeats the same damage on every run. The low 8 bits are dropped because they
  // have short periods in this kind of generator. n must not be 0.
  uint32_t seed = 12345;
  auto random = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  int aborted = 0, reported = 0;
  for (int i = 0; i < 400; ++i) {
    bytes b = good;
    // One round in four cuts the copy short, possibly to nothing; the others write to between 1
    // and 4 random places.
    if (i % 4 == 3) {
      b.resize(random(static_cast<uint32_t>(b.size())));
    } else {
      for (uint32_t k = 0, n = 1 + random(4); k < n; ++k)
        b[random(static_cast<uint32_t>(b.size()))] = static_cast<uint8_t>(random(256));
    }
    declare_external("COMPUTE", compute_);
    try {
      if (!import_bytes(b, "damaged").empty()) ++reported;
    } catch (const FrontendAbort&) {
      ++aborted;
    }
    // Assigning through the reference keeps the Image object where it is, so the pointer in
    // cur_image() stays valid. The capacity is then set again as in SetUp, to give the next import
    // room to append.
    img() = Image(saved);
    img().set_capacity(obj_max);
  }
  // A round has to end in a message or in an abort. Even an undamaged copy gives the HELPER
  // warning, so a silent import counts as a failure.
  EXPECT_EQ(reported + aborted, 400);
}

struct malformed_case {
  const char* what;
  bytes object;
  const char* messages;  // %s: the object's path
  bool aborts;
};

// EXTDEF 1 = BASEVAL (variable), 2 = TWO (routine), 3 = LIMIT (constant)
const bytes extdefs = record(0x8C, cat({name("BASEVAL"), {0}, name("TWO"), {0}, name("VARS@LIMIT"), {0}}));

// Offsets in the messages are file positions. The first record behind the frame is at 0x34; the 23
// bytes of ledata_text move the next one to 0x4b, and the 30 of extdefs move it on to 0x69. The
// cases with extdefs get the VARS.LIMIT message first, because LIMIT is a constant, and the import
// then goes on to the record under test.
std::vector<malformed_case> malformed_cases() {
  const bytes fix_ok = {0xA4, 0x00, 0x56, 0x02};  // self-relative, loc 9, offset 0, frame 5, T2 ext 2
  // The range cases can be checked by hand. Three LEDATA bytes at offset 6 reach 9 in a segment of
  // 8 bytes, and a 4-byte fixup field at 13 reaches 17 in one of 16.
  return {
      {"empty file", {}, "E bad object format in object file %s at 0000\n", false},
      {"no MODEND", cat({theadr, lnames}), "E bad object format in object file %s at 0020\n", false},
      {"record longer than the file",
       cat({theadr, bytes{0x96, 0x40, 0x00, 0x01}}),
       "E bad object format in object file %s at 000a\n", false},
      {"record without checksum byte", cat({theadr, bytes{0x96, 0x00, 0x00}}),
       "E bad object format in object file %s at 000a\n", false},
      {"bad checksum skips one record",
       [] {
         // Byte 3 is the first of the body. The length field stays intact, so the reader can still
         // find the next record and only this one is lost.
         bytes b = object({});
         b[3] ^= 0x20;  // inside THEADR
         return b;
       }(),
       "E bad checksum in object file %s at 0000\n", false},
      {"LNAMES name past the record", cat({theadr, record(0x96, {0x05, 'A', 'B'}), modend}),
       "E bad LNAMES rec in object file %s at 000a\n", false},
      {"EXTDEF name past the record", cat({theadr, record(0x8C, {0x09, 'B', 'A'}), modend}),
       "E bad EXTDEF rec in object file %s at 000a\n", false},
      {"SEGDEF name index out of range", cat({theadr, lnames, record(0x98, cat({{0xA9}, le16(4), {0x09, 0x01}})), modend}),
       "E bad object format in object file %s at 0020\n", false},
      {"SEGDEF cut short", cat({theadr, lnames, record(0x98, {0xA9, 0x04}), modend}),
       "E bad object format in object file %s at 0020\n", false},
      {"LEDATA segment index 0", object({record(0xA0, cat({{0x00}, le16(0), {1}}))}),
       "E bad object format in object file %s at 0034\n", false},
      {"LEDATA segment index past the SEGDEFs", object({record(0xA0, cat({{0x03}, le16(0), {1}}))}),
       "E bad object format in object file %s at 0034\n", false},
      {"LEDATA past the segment's length", object({record(0xA0, cat({{0x02}, le16(6), {1, 2, 3}}))}),
       "E bad object format in object file %s at 0034\n", false},
      {"LEDATA offset past the segment", object({record(0xA0, cat({{0x02}, le16(0xFFFF)}))}),
       "E bad object format in object file %s at 0034\n", false},
      {"LIDATA repeat count 0", object({record(0xA2, cat({{0x02}, le16(0), le16(0), le16(0), {1, 7}}))}),
       "E bad object format in object file %s at 0034\n", false},
      {"LIDATA larger than the segment",
       object({record(0xA2, cat({{0x02}, le16(0), le16(0xFFFF), le16(0), {1, 7}}))}),
       "E bad object format in object file %s at 0034\n", false},
      {"LIDATA nested too deeply",
       [] {
         // Nests 70 blocks, each repeated once, around a single data byte. The expansion is one
         // byte and would fit the segment, so only the depth can be the reason for the refusal.
         bytes body = cat({{0x02}, le16(0)});
         for (int i = 0; i < 70; ++i) body = cat({body, le16(1), le16(1)});
         body = cat({body, le16(1), le16(0), {1, 7}});
         return object({record(0xA2, body)});
       }(),
       "E bad object format in object file %s at 0034\n", false},
      {"LIDATA byte count past the record", object({record(0xA2, cat({{0x02}, le16(0), le16(1), le16(0), {9, 7}}))}),
       "E bad object format in object file %s at 0034\n", false},
      {"FIXUPP before any data", object({record(0x9D, fix_ok)}),
       "E bad object format in object file %s at 0034\n", false},
      {"16-bit FIXUPP", object({ledata_text, record(0x9C, fix_ok)}), "E 16-bits fixups not supported\n", false},
      {"fixup location type 1", object({ledata_text, record(0x9D, {0x84, 0x00, 0x50, 0x01})}),
       "E unsupported loc type in fixup (1)\n", false},
      {"fixup frame method 2", object({ledata_text, record(0x9D, {0xA4, 0x00, 0x24, 0x01, 0x01})}),
       "E unsupported frame type in fixup (2)\n", false},
      {"fixup target method 1", object({ledata_text, record(0x9D, {0xA4, 0x00, 0x55, 0x01})}),
       "E unsupported target type in fixup (1)\n", false},
      {"fixup through a frame thread", object({ledata_text, record(0x9D, {0xA4, 0x00, 0xD4, 0x01})}),
       "E bad object format in object file %s at 004b\n", false},
      {"fixup segment index out of range", object({ledata_text, record(0x9D, {0xA4, 0x00, 0x54, 0x07})}),
       "E bad object format in object file %s at 004b\n", false},
      {"fixup EXTDEF index out of range", object({ledata_text, extdefs, record(0x9D, {0xA4, 0x00, 0x56, 0x04})}),
       "E invalid type of reference VARS.LIMIT\nE bad object format in object file %s at 0069\n", false},
      {"fixup field past the segment", object({ledata_text, extdefs, record(0x9D, {0xA4, 0x0D, 0x56, 0x02})}),
       "E invalid type of reference VARS.LIMIT\nE bad object format in object file %s at 0069\n", false},
      {"fixup subrecord cut short", object({ledata_text, record(0x9D, {0xA4, 0x00})}),
       "E bad object format in object file %s at 004b\n", false},
      {"displacement on an EXTDEF target", object({ledata_text, extdefs, record(0x9D, {0xA4, 0x00, 0x52, 0x02, 1, 0, 0, 0})}),
       "E invalid type of reference VARS.LIMIT\nE displacement in fixup unsupported\n", false},
      {"fixup to a constant", object({ledata_text, extdefs, record(0x9D, {0xA4, 0x00, 0x56, 0x03})}),
       "E invalid type of reference VARS.LIMIT\nE non procedure reference to name - unsupported\n", false},
      {"PUBDEF list past the record", object({record(0x90, cat({{0x00, 0x01}, name("COMPUTE"), {0x01}}))}),
       "E bad object format in object file %s at 0034\n", false},
      {"PUBDEF segment out of range", object({record(0x90, cat({{0x00, 0x05}, name("COMPUTE"), le16(0), {0}}))}),
       "E bad object format in object file %s at 0034\n", false},
      {"unknown record type", object({record(0xB0, {0x01})}),
       "W This type of .OBJ file record not implemented (tag=0B0h)\n", false},
      {"EXTDEF not found", object({record(0x8C, cat({name("NOWHERE"), {0}}))}), "E NOWHERE not found\n", true},
      {"EXTDEF unit not found", object({record(0x8C, cat({name("NOUNIT@X"), {0}}))}),
       "E external unit NOUNIT reference not found\n", true},
      {"EXTDEF unit part not a unit", object({record(0x8C, cat({name("TWO@X"), {0}}))}),
       "E TWO not unit identifier\n", true},
      {"EXTDEF member not in unit", object({record(0x8C, cat({name("VARS@NOPE"), {0}}))}),
       "E NOPE not found in unit VARS\n", true},
      {"COMMON grows", cat({theadr, record(0x96, cat({name("BUF")})),
                            record(0x98, cat({{0xB8}, le16(4), {0x01, 0x01}})),
                            record(0x98, cat({{0xB8}, le16(8), {0x01, 0x01}})), modend}),
       "E COMMOM size error\n", true},
  };
}

TEST_F(orvpc_link_omf, MalformedObjectsGiveTheirMessages) {
  for (const malformed_case& c : malformed_cases()) {
    SCOPED_TRACE(c.what);
    declare_external("COMPUTE", compute_);
    std::string got;
    bool aborted = false;
    try {
      got = import_bytes(c.object);
    } catch (const FrontendAbort&) {
      aborted = true;
      got = messages();
    }
    char expected[512];
    std::snprintf(expected, sizeof expected, c.messages, last_path_.c_str());
    EXPECT_EQ(aborted, c.aborts);
    // COMPUTE stays unbound in every case
    std::string undefined = c.aborts ? "" : "E undefined external COMPUTE\n";
    // An import that runs to its end goes on to check the externals and reports COMPUTE as
    // undefined. An abort leaves before that check, so its text stands alone.
    EXPECT_EQ(got, expected + undefined);
    EXPECT_EQ(img().u32(compute_ + pd::BLOCK), 0u);
    // the next compile of the unit starts with empty lists
    EXPECT_EQ(obj_current_unit_lists().files, 0u);
  }
}

TEST_F(orvpc_link_omf, SegmentLargerThanTheCodeBufferEndsTheImport) {
  // The segment's 0x9000 is 36864 bytes, below this obj_max of 65536, and is still refused. The
  // SEGDEF is enough to cause it, as the object has no data record. The name is _text in lnames
  // but appears in capitals in the message.
  obj_max = 0x10000;
  bytes obj = cat({theadr, lnames, record(0x98, cat({{0xA9}, le16(0x9000), {0x02, 0x03}})), modend});
  EXPECT_THROW(import_bytes(obj, "big"), FrontendAbort);
  EXPECT_EQ(messages(), "E segment `_TEXT' in object file `" + last_path_ +
                            "' too large (36864 bytes). Increase OBJ_MAX\n");
}

TEST_F(orvpc_link_omf, MissingObjectAndFileOrder) {
  std::string dir = out_dir("order");
  write_file(dir + "A.OBJ", object({}));
  scan().token_position = 10;
  obj_add_link_file(dir + "A");       // default extension
  scan().token_position = 20;
  obj_add_link_file(dir + "NONE.obj");
  obj_unit_view v = obj_current_unit_lists();
  EXPECT_EQ(v.files, 2u);
  EXPECT_EQ(v.first_file, dir + "NONE.obj");  // the last directive is read first
  obj_check_externals();
  ASSERT_EQ(messages(), "E object file " + dir + "NONE.obj not opened\n");
  EXPECT_EQ(sink_.messages[0].pos, 20u);
  // A file that cannot be opened does not end the import: A.OBJ, next in line, is still read and
  // recorded, under its name with the default extension.
  uint32_t src = img().u32(hdr::SOURCE_FILES);
  EXPECT_EQ(img().cstr(src + srcfile_rec::NAME), dir + "A.OBJ");
}

TEST_F(orvpc_link_omf, ListsOfAnAbandonedCompileAreNotImported) {
  std::string dir = out_dir("stale");
  // Both entries would give a message if the lists were still in force, since GONE.OBJ does not
  // exist and COMPUTE has no definition.
  obj_add_link_file(dir + "GONE.OBJ");
  declare_external("COMPUTE", compute_);
  // the unit is compiled again: a new image
  auto fresh = std::make_shared<Image>(img().snapshot());
  fresh->set_capacity(obj_max);
  image_table().replace(unit_->handle, fresh);
  // The unit and its handle stay the same and only the image is new, so it is the change of image
  // that makes the old lists void. The current image still points to the replaced one and has to
  // be redirected by hand.
  cur_image().img = fresh.get();
  EXPECT_EQ(obj_current_unit_lists().files, 0u);
  obj_check_externals();
  EXPECT_EQ(messages(), "");
}


// Through make: `$L` directives in a unit's source are recorded and the
// objects imported after its body, last directive first, at the
// directive's position.
TEST(orvpc_link_omf_make, DirectivesOfAUnitAreImportedAfterItsBody) {
  test::reset_link_state();
  std::string dir = out_dir("make");
  test::copy_rtl_files(dir);
  std::ofstream(dir + "U.PAS") << "unit U; interface implementation\n{$L MODA}\n{$L MODB.OBJ}\nend.\n";
  std::ofstream(dir + "P.PAS") << "program P; uses U; begin end.\n";
  // Spoils the last byte of the first MODEND, which stands at 52 + 23 = 75, or 0x4b. That record
  // is reported and skipped, and the intact MODEND added behind it then ends the module.
  bytes moda = object({ledata_text});
  moda.back() ^= 1;  // MODEND's checksum
  write_file(dir + "MODA.OBJ", cat({moda, modend}));
  // With compiled units left from an earlier run, make could use those and never read the
  // directives in the sources.
  for (const char* f : {"U.FPW", "P.FPW", "SYSTEM.FPW"}) std::remove((dir + f).c_str());

  reset_switch_settings();
  target_code = 7;
  src_path = unit_path = out_path = dir;
  obj_path = dir;
  build_all = false;
  define_target_symbols();
  frontend_make_entry(make_op::setup_primary, "P", 0);
  int status = frontend_make_entry(make_op::make_unit, nullptr, 0);
  unit_record* u = find_unit("U");
  ASSERT_NE(u, nullptr);
  // Texts, lines and the source record are copied out before the finish call and the reset, so the
  // checks below do not depend on the unit still being there. A message without a file gets line
  // -1.
  std::vector<std::string> texts;
  std::vector<int> lines;
  for (unit_message* m = u->messages.first; m; m = m->next) {
    texts.push_back(m->text);
    lines.push_back(m->file ? text_line_col(m->offset, m->file, nullptr) : -1);
  }
  Image* img = unit_image(u);
  ASSERT_NE(img, nullptr);
  uint32_t src = img->u32(hdr::SOURCE_FILES);
  std::string newest = img->cstr(src + srcfile_rec::NAME);
  uint8_t kind = img->u8(src + srcfile_rec::KIND);
  frontend_make_entry(make_op::finish, nullptr, 0);
  src_path = unit_path = obj_path = "SRC:\\;SYS:\\";
  test::reset_link_state();

  EXPECT_EQ(status, 3);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "object file MODB.OBJ not opened");
  EXPECT_EQ(lines[0], 3);
  EXPECT_EQ(texts[1], "bad checksum in object file MODA.OBJ at 004b");
  EXPECT_EQ(lines[1], 2);
  // The record holds the bare file name, although the object lies in the directory given by
  // obj_path.
  EXPECT_EQ(newest, "MODA.OBJ");
  EXPECT_EQ(kind, srcfile_rec::KIND_OBJECT);
}

}  // namespace
}  // namespace orvpc
