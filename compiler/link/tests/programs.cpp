/*
 * Builds small i386 programs by hand as unit images, links them and reads the results back as
 * bytes or as parsed PE headers. The build functions assemble machine code into blocks, attach
 * fixups that name a block or routine and the unit entry it belongs to, and install the units so
 * that the program's unit_record can go to link_program. The linker takes its paths from globals,
 * so the helpers set unit_path and out_path before each link. Those globals, the installed units
 * and the progress callback outlive a call, which is why tests have to reset the link state
 * between programs.
 */
#include "programs.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "driver/file_table.h"
#include "driver/make_entry.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "image.h"
#include "pe_link.h"
#include "records.h"
#include "resource_kit.h"
#include "unit_builder.h"
#include "unit_file.h"
#include "units.h"

namespace orvpc::test {

// The results of mkdir are ignored, because the folders usually exist from an earlier run. The
// returned path ends in a slash, so callers append a file name directly.
std::string test_dir(const std::string& name) {
  std::string dir = std::string(TEST_BINARY_DIR) + "/compiler/link/test-out";
  ::mkdir(dir.c_str(), 0755);
  // one folder per test: ctest runs the tests of a suite side by side
  if (const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info()) {
    std::string id = std::string(t->test_suite_name()) + "." + t->name();
    // Names of parameterised tests contain slashes, which would otherwise ask for nested folders
    // that nobody creates.
    std::replace(id.begin(), id.end(), '/', '_');
    dir += "/" + id;
    ::mkdir(dir.c_str(), 0755);
  }
  dir += "/" + name;
  ::mkdir(dir.c_str(), 0755);
  return dir + "/";
}

std::string stub_dir() { return ORVPC_STUB_DIR "/"; }

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<uint8_t> link_program(unit_record* program, const std::string& out_dir,
                                  const std::string& file_name) {
  unit_path = stub_dir();
  out_path = out_dir;
  // Without this removal a link that writes nothing would hand back the file of an earlier run
  // instead of an empty vector.
  std::remove((out_dir + file_name).c_str());
  pe_link_program(program);
  return read_file(out_dir + file_name);
}

// Output is collected by byte count, so zero bytes in it survive. The command's exit status is
// dropped, and a failed popen gives an empty string.
std::string run_command(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::string messages_of(unit_record* u) {
  std::string s;
  for (unit_message* m = u->messages.first; m; m = m->next) s += std::string(m->text) + "\n";
  return s;
}

void compare_golden(const std::vector<uint8_t>& produced, const std::string& name) {
  const std::string path = std::string(PROJECT_ROOT_DIR) + "/compiler/link/tests/golden/" + name;
  // The rewrite comes before the read, so an update run compares the file with what was just
  // stored and fails if the write did not work.
  if (std::getenv("ORVPC_UPDATE_GOLDEN")) write_bytes(path, produced);
  const std::vector<uint8_t> golden = read_file(path);
  ASSERT_FALSE(golden.empty()) << path;
  // Both ranges are bounded, so a shorter file is no problem: {1, 2} against {1, 2, 3} reports 2,
  // the length of the common part.
  const size_t at = static_cast<size_t>(
      std::mismatch(produced.begin(), produced.end(), golden.begin(), golden.end()).first -
      produced.begin());
  EXPECT_TRUE(produced == golden) << name << ": " << produced.size() << " bytes, the golden file "
                                  << golden.size() << "; they differ at " << at;
}

std::vector<std::pair<int, bool>>& record_progress() {
  // The list is static so that the callback can reach it without a capture, and so that it
  // outlives this call. Every call returns the same list and empties what an earlier caller saw.
  static std::vector<std::pair<int, bool>> reports;
  reports.clear();
  progress_callback = [](unit_record*, fil_tab_entry* f, int phase, int step) {
    reports.emplace_back(phase * 10 + step, f != nullptr);
  };
  return reports;
}

// The caller's `stub` variable keeps the missing name afterwards, and out_path keeps the bad
// folder, so a later link has to set both again.
void check_write_failure_and_progress(unit_record* program, int (*link)(unit_record*),
                                      std::string& stub, const std::string& file) {
  std::vector<std::pair<int, bool>>& reports = record_progress();
  unit_path = stub_dir();
  out_path = "/nonexistent-orvpc-dir/";
  link(program);
  EXPECT_NE(messages_of(program).find("error writing file /nonexistent-orvpc-dir/" + file),
            std::string::npos)
      << messages_of(program);
  // Each number is phase * 10 + step: 31 is phase 3, step 1, reported with a file entry, and 30 is
  // phase 3, step 0, without one.
  EXPECT_EQ(reports, (std::vector<std::pair<int, bool>>{{31, true}, {30, false}}));
  // Emptied in place, since the callback still appends to this same list during the second link.
  reports.clear();
  stub = "nosuch.exe";
  link(program);
  EXPECT_TRUE(reports.empty());
}

void setup_primary_in(const std::string& dir, const std::string& name,
                      const std::vector<std::string>& outputs) {
  src_path = dir;
  unit_path = dir + ";" + stub_dir();
  out_path = dir;
  // Old outputs go first, so a file found after the make was written by it.
  for (const std::string& f : outputs) std::remove((dir + f).c_str());
  make_entry(make_op::setup_primary, (dir + name).c_str(), 0);
}

// The reset must stay after the loop: it frees the unit list being walked and clears the images
// being written.
void write_unit_files(const std::string& dir, const std::string& extension) {
  for (unit_record* u = unit_list; u; u = u->next)
    write_bytes(dir + u->uname + extension, unit_file_bytes(*unit_image(u)));
  reset_link_state();
}

bool contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
  // An empty needle counts as not found, so a test that passes one by mistake fails instead of
  // matching everywhere.
  if (needle.empty() || hay.size() < needle.size()) return false;
  // Adding on the left avoids an unsigned subtraction. With 5 bytes and a needle of 2, i runs from
  // 0 to 3.
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (std::memcmp(hay.data() + i, needle.data(), needle.size()) == 0) return true;
  return false;
}

// ---- HELLO -----------------------------------------------------------------

const char* const hello_output = "Hello from orvpc: console=1 records=3\r\n";
const std::vector<uint8_t> unused_marker = {0xCC, 0xCC, 0xDE, 0xAD, 0xBE, 0xEF, 0xC3};

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Overwrites four bytes already in the code, low byte first on the x86 host order the operands
// need; `at` is the first byte of the operand.
void put32(std::vector<uint8_t>& code, size_t at, uint32_t v) { std::memcpy(&code[at], &v, 4); }

// SYSTEM: an empty initialisation body and the start-up flags variable.
unit_builder system_unit() {
  unit_builder s("SYSTEM", 0);
  s.set_init(s.block({0xC3}, true, 4));
  // Five bytes because two readers share the block: HELLO loads the byte at 0, and Flags in MYDLL
  // loads the four bytes at 1 to 4.
  s.set_startup_flags_block(s.block({0, 0, 0, 0, 0}, false));
  return s;
}

unit_builder kernel_unit() {
  unit_builder k("KERNEL", 0);
  k.use("SYSTEM");
  k.import_by_name("GETSTDHANDLE", "kernel32.dll", "GetStdHandle");
  k.import_by_name("WRITEFILE", "kernel32.dll", "WriteFile");
  k.import_by_name("EXITPROCESS", "kernel32.dll", "ExitProcess");
  return k;
}

// Follows the identifier list from the newest entry back, so the latest of two equal names wins.
// The result is an offset inside that unit's image and means nothing without the matching unit
// entry; 0 means the name was not found.
uint32_t routine_named(unit_builder& b, const std::string& name) {
  Image& img = b.img();
  for (uint32_t id = img.u32(hdr::NEWEST_ID); id; id = img.u32(id + idf::PREV))
    if (img.cstr(id + idf::NAME) == name) return img.u32(id + idf::ROUTINE);
  return 0;
}

}  // namespace

unit_record* build_hello() {
  const std::string msg = "Hello from orvpc: console=? records=?\r\n";
  // The question marks sit at 26 and 36. HELLO overwrites them at run time, so the text and the
  // stores stay in step if the wording changes.
  const uint32_t k1 = static_cast<uint32_t>(msg.find('?'));
  const uint32_t k2 = static_cast<uint32_t>(msg.find('?', k1 + 1));

  unit_builder sys = system_unit();
  // The slot holds the identifier of the flags variable, and that identifier names the data block,
  // hence the two reads.
  const uint32_t flags_block = sys.img().u32(sys.img().u32(STARTUP_FLAGS_SLOT) + idf::DATA_BLOCK);
  unit_builder kernel = kernel_unit();

  unit_builder out("OUT", 0);
  const uint32_t o_kernel = out.use("KERNEL");
  out.use("SYSTEM");
  const uint32_t msg_block = out.block(bytes_of(msg), false, 4);
  const uint32_t written = out.bss_block(4);
  // Calls GetStdHandle(-11), standard output, then pushes the WriteFile arguments from last to
  // first: no overlapped structure, the address of `written`, the length, the text and the handle.
  // The handle stays in eax during the pushes. The length is a one-byte signed push, so the text
  // must stay below 128 bytes; it has 39.
  std::vector<uint8_t> w = {0x6A, 0xF5, 0xE8, 0, 0, 0, 0, 0x6A, 0x00, 0x68, 0, 0, 0, 0,
                            0x6A, static_cast<uint8_t>(msg.size()), 0x68, 0, 0, 0, 0, 0x50,
                            0xE8, 0, 0, 0, 0, 0xC3};
  const uint32_t wblock = out.block(w, true, 4);
  // A fixup's offset is the end of its four-byte operand: the call opcode is at 2, its operand at
  // 3 to 6, so the offset is 7.
  out.fixup(wblock, 3, 7, routine_named(kernel, "GETSTDHANDLE"), o_kernel);
  out.fixup(wblock, 2, 14, written, out.own());
  out.fixup(wblock, 9, 21, msg_block, out.own());
  out.fixup(wblock, 3, 27, routine_named(kernel, "WRITEFILE"), o_kernel);
  const uint32_t write_msg = out.routine("WRITE_MSG", wblock);
  // Nothing refers to this routine, so a test can search the linked file for its bytes to see
  // whether unreachable code was kept.
  out.routine("UNUSED", out.block(unused_marker, true, 4));

  unit_builder hello("HELLO", hdr::FLAG_PROGRAM);
  const uint32_t h_sys = hello.use("SYSTEM");
  const uint32_t h_kernel = hello.use("KERNEL");
  const uint32_t h_out = hello.use("OUT");
  // Each value becomes one character by adding '0', so 1 gives '1' and 3 gives '3'; this works for
  // 0 to 9 only. The two stores must run before the call that prints the text.
  std::vector<uint8_t> c = {0xA0, 0, 0, 0, 0,          // mov al, [flags]
                            0x04, 0x30,                // add al, '0'
                            0xA2, 0, 0, 0, 0,          // mov [msg + k1], al
                            0xB8, 0, 0, 0, 0,          // mov eax, error table
                            0x8A, 0x40, 0x04,          // mov al, [eax + 4]
                            0x04, 0x30,                // add al, '0'
                            0xA2, 0, 0, 0, 0,          // mov [msg + k2], al
                            0xE8, 0, 0, 0, 0,          // call OUT.WRITE_MSG
                            0x6A, 0x07,                // push 7
                            0xB8, 0, 0, 0, 0,          // mov eax, ExitProcess
                            0xFF, 0xD0,                // call eax
                            0xC3};
  // The operand carries the index into the message, and the fixup has to add the block's address
  // to it: 26 in bytes 8 to 11 makes the store hit msg + 26.
  put32(c, 8, k1);
  put32(c, 23, k2);
  const uint32_t init = hello.block(c, true, 4);
  hello.fixup(init, 2, 5, flags_block, h_sys);
  hello.fixup(init, 2, 12, msg_block, h_out);
  // The error table lies in none of these units, so this fixup names neither a block nor a unit
  // entry.
  hello.fixup(init, 6, 17, 0, 0);
  hello.fixup(init, 2, 27, msg_block, h_out);
  hello.fixup(init, 3, 32, write_msg, h_out);
  // The value is loaded into eax and called from there, so it has to be an address that can be
  // called, not a distance as in a direct call.
  hello.fixup(init, 4, 39, routine_named(kernel, "EXITPROCESS"), h_kernel);
  hello.set_init(init);

  // HELLO comes last because install_units returns the record of the last builder.
  return install_units({&sys, &kernel, &out, &hello});
}

// ---- MYDLL and its user ---------------------------------------------------

unit_record* build_dll() {
  unit_builder sys = system_unit();
  const uint32_t flags_block = sys.img().u32(sys.img().u32(STARTUP_FLAGS_SLOT) + idf::DATA_BLOCK);

  unit_builder util("DLLUTIL", 0);
  util.use("SYSTEM");
  // Big: returns 1000; Zed: returns 26.
  util.export_by_name(util.routine("BIG", util.block({0xB8, 0xE8, 0x03, 0, 0, 0xC3}, true, 4)), "Big");
  util.export_by_name(util.routine("ZED", util.block({0xB8, 26, 0, 0, 0, 0xC3}, true, 4)), "Zed");

  // A library is marked as a program as well, so both flags are set.
  unit_builder dll("MYDLL", hdr::FLAG_PROGRAM | hdr::FLAG_LIBRARY);
  const uint32_t d_sys = dll.use("SYSTEM");
  dll.use("DLLUTIL");
  // stdcall Add(a, b) and Mul(a, b)
  const uint32_t add = dll.routine(
      "ADD", dll.block({0x8B, 0x44, 0x24, 0x04, 0x03, 0x44, 0x24, 0x08, 0xC2, 0x08, 0x00}, true, 4));
  // Both routines end with ret 8, which drops the two four-byte arguments. USEDLL relies on that
  // and never adjusts the stack after its calls.
  const uint32_t mul = dll.routine(
      "MUL", dll.block({0x8B, 0x44, 0x24, 0x04, 0x0F, 0xAF, 0x44, 0x24, 0x08, 0xC2, 0x08, 0x00},
                       true, 4));
  // GetValue: mov eax, [value]; ret  -- an absolute address that must be relocated
  const uint32_t value = dll.block({0x78, 0x56, 0x34, 0x12}, false, 4);
  const uint32_t gv = dll.block({0xA1, 0, 0, 0, 0, 0xC3}, true, 4);
  // The stored bytes are 0x12345678 with the low byte first, so a correctly relocated GetValue
  // returns that number wherever the DLL is loaded.
  dll.fixup(gv, 2, 5, value, dll.own());
  // Flags: mov eax, [start-up flags + 1]; ret
  std::vector<uint8_t> fl = {0xA1, 1, 0, 0, 0, 0xC3};
  // The 1 already in the operand is an offset from the start of the flags block, so the load skips
  // the first byte.
  const uint32_t fb = dll.block(fl, true, 4);
  dll.fixup(fb, 2, 5, flags_block, d_sys);
  dll.export_by_name(add, "Add");
  // Mul gets a number and no name; build_dll_user must import it with the same 3.
  dll.export_by_ordinal(mul, 3);
  dll.export_by_name(dll.routine("GETVALUE", gv), "GetValue");
  dll.export_by_name(dll.routine("FLAGS", fb), "Flags");

  return install_units({&sys, &util, &dll});
}

unit_record* build_dll_user() {
  unit_builder sys = system_unit();
  unit_builder kernel = kernel_unit();
  // Holds import records only. The upper-case name is what routine_named looks up here, while
  // "Add" must match the DLL's exported name exactly.
  unit_builder imp("MYDLLIMP", 0);
  imp.import_by_name("ADD", "MYDLL.dll", "Add");
  imp.import_by_ordinal("MUL", "MYDLL.dll", 3);

  unit_builder user("USEDLL", hdr::FLAG_PROGRAM);
  user.use("SYSTEM");
  const uint32_t u_kernel = user.use("KERNEL");
  const uint32_t u_imp = user.use("MYDLLIMP");
  // Arguments are pushed from right to left. Add(2, 3) = 5 is kept in ebx, which Mul leaves alone;
  // Mul(6, 7) = 42 comes back in eax, and the sum 47 becomes the exit code.
  std::vector<uint8_t> c = {0x6A, 0x03, 0x6A, 0x02,    // push 3; push 2
                            0xE8, 0, 0, 0, 0,          // call Add
                            0x89, 0xC3,                // mov ebx, eax
                            0x6A, 0x07, 0x6A, 0x06,    // push 7; push 6
                            0xE8, 0, 0, 0, 0,          // call Mul
                            0x01, 0xD8,                // add eax, ebx
                            0x50,                      // push eax
                            0xE8, 0, 0, 0, 0,          // call ExitProcess
                            0xC3};
  const uint32_t init = user.block(c, true, 4);
  user.fixup(init, 3, 9, routine_named(imp, "ADD"), u_imp);
  user.fixup(init, 3, 20, routine_named(imp, "MUL"), u_imp);
  user.fixup(init, 3, 28, routine_named(kernel, "EXITPROCESS"), u_kernel);
  user.set_init(init);

  return install_units({&sys, &kernel, &imp, &user});
}

// ---- PE reader ---------------------------------------------------------------

uint32_t pe_view::u32(uint32_t off) const {
  if (!bytes || off + 4 > bytes->size()) return 0;
  uint32_t v;
  std::memcpy(&v, bytes->data() + off, 4);
  return v;
}
uint16_t pe_view::u16(uint32_t off) const {
  if (!bytes || off + 2 > bytes->size()) return 0;
  uint16_t v;
  std::memcpy(&v, bytes->data() + off, 2);
  return v;
}
// The pointer refers into `sections`, so it lasts only as long as this view and its unchanged
// list.
const pe_section_view* pe_view::find(const std::string& name) const {
  for (const pe_section_view& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}
// The raw size is the limit, not the virtual size, since zero-filled space has no bytes in the
// file. With rva 0x1000, raw size 0x200 and raw pointer 0x400, 0x1010 gives 0x410 and 0x1200 gives
// 0.
uint32_t pe_view::file_offset(uint32_t rva) const {
  for (const pe_section_view& s : sections)
    if (rva >= s.rva && rva < s.rva + s.raw_size) return s.raw_pointer + (rva - s.rva);
  return 0;
}

// The view keeps a pointer to `bytes` and no copy, so the vector must outlive it; do not pass a
// temporary. On an early return `ok` stays false, and sections may hold the entries read so far.
pe_view read_pe(const std::vector<uint8_t>& bytes) {
  pe_view v;
  v.bytes = &bytes;
  if (bytes.size() < 0x40) return v;
  v.header = v.u32(0x3C);
  if (v.u32(v.header) != 0x4550) return v;
  uint16_t n = v.h16(6);
  // 248 is the 4-byte signature, the 20-byte file header and the 224-byte PE32 optional header.
  // The size field in the file is not consulted, so only 32-bit images with 16 directories fit.
  uint32_t t = v.header + 248;
  for (uint16_t i = 0; i < n; ++i, t += 40) {
    pe_section_view s;
    // An eight-character section name has no terminator in the file; the ninth byte supplies it.
    char name[9] = {};
    if (t + 40 > bytes.size()) return v;
    std::memcpy(name, bytes.data() + t, 8);
    s.name = name;
    s.virtual_size = v.u32(t + 8);
    s.rva = v.u32(t + 12);
    s.raw_size = v.u32(t + 16);
    s.raw_pointer = v.u32(t + 20);
    s.characteristics = v.u32(t + 36);
    v.sections.push_back(s);
  }
  v.ok = true;
  return v;
}

}  // namespace orvpc::test
