// MS-DOS extender link: smart placement into one image area and one
// uninitialised area, fixup resolution by tag, the entry code, the
// error-position table, and the writers of the executable, the map file and
// the .SYM file.
//
// File:    stub bytes unchanged | header (44) | image | relocation table
// Header:   0 "Adam"             4 version 0x01200300   8 relocation table
//          12 image offset (44) 16 image size          20 memory size
//          24 initial EIP       28 initial ESP         32 reserved (0)
//          36 flags (2: LOGO)   40 relocation table size
//          (offsets from the header start, addresses from the image start)
// Image:   CD 04, the placed blocks (zero padding to their alignment), the
//          entry code (E8 rel32 per init and final routine, C3), then the
//          error-position table when a fixup asks for it.
// Memory:  the image, padding to 4, the stack, the uninitialised data.
// Relocations: u32 image offset just past each field that holds an
//          image-relative address, in the order the fields were met.
#include "dos_link.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "driver/file_table.h"
#include "driver/make_entry.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "image.h"
#include "link_bytes.h"
#include "link_map.h"
#include "link_steps.h"
#include "records.h"
#include "types.h"
#include "unit_file.h"
#include "units.h"

namespace orvpc {

namespace {

constexpr uint32_t HEADER_SIZE = 44;
constexpr uint32_t HEADER_VERSION = 0x01200300;
constexpr uint32_t FLAG_LOGO = 2;
namespace dh {
constexpr uint32_t SIGNATURE = 0, VERSION = 4, RELOC_OFFSET = 8, IMAGE_OFFSET = 12, IMAGE_SIZE = 16,
                   MEMORY_SIZE = 20, EIP = 24, ESP = 28, RESERVED = 32, FLAGS = 36, RELOC_SIZE = 40;
}

// Areas, in the order the placed-block sort puts them.
constexpr uint32_t AREA_IMAGE = 1, AREA_BSS = 2;

// .SYM: header (28 bytes), units (12 bytes each), names, blocks (24 bytes each).
constexpr uint32_t SYM_VERSION = 400;
constexpr uint32_t SYM_HEADER_SIZE = 28, SYM_UNIT_SIZE = 12;

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

using map_text::text_out;

// Addresses are image offsets; blocks without bytes are placed in their own
// area and moved behind the stack once its size is known.
struct dos_linker : link_state {
  static constexpr const char* module = "LINK_DOS";
  static constexpr uint32_t code = AREA_IMAGE, data = AREA_IMAGE, bss = AREA_BSS;
  static constexpr bool slot_fixups = true, routines_in_code = true, collects_files = false;

  fil_tab_entry* out_file = nullptr;
  uint32_t image_at = 0;     // the image follows the header
  uint32_t bss_size = 0;

  std::vector<uint32_t> relocations;     // image offsets just past the fields
  std::vector<uint32_t> bss_references;  // fields moved by the start of the BSS
  std::vector<uint32_t> error_table_fields;
  bool link_errors = false;  // errors after which the link goes on

  uint32_t image_size = 0, stack_start = 0, bss_start = 0, memory_size = 0;
  uint32_t entry_eip = 0, initial_esp = 0;

  void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The header's 32-bit memory size cannot hold image, stack and BSS.
  [[noreturn]] void fail_memory_size() {
    link_error(*this, "memory size of %s exceeds 4 GB (image, STACK and uninitialized data)",
               output_name.c_str());
  }

  // ---- output buffer
  uint32_t image_offset() const { return static_cast<uint32_t>(out.size()) - image_at; }
  uint32_t file_alloc(uint32_t n);
  uint32_t dos_image_alloc(uint32_t n) { return file_alloc(n) - image_at; }
  uint32_t dos_image_append(const uint8_t* bytes, uint32_t n);
  uint32_t dos_bss_alloc(uint32_t size, uint32_t align);
  uint32_t field(uint32_t end) const {
    ORVPC_ASSERT("LINK_DOS", end >= 4 && uint64_t(image_at) + end <= out.size());
    return get32(out.data() + image_at + end - 4);
  }
  void add_to_field(uint32_t end, uint32_t v) {
    const uint32_t old = field(end);
    put32(out.data() + image_at + end - 4, old + v);
  }

  // ---- the hooks of block_placer.h and link_skeleton.h
  uint32_t place_uninitialised(uint32_t size, uint32_t align) {
    return dos_bss_alloc(size, align ? align : 1);
  }
  uint32_t place_initialised(uint32_t s, const uint8_t* bytes, uint32_t size, uint32_t align);
  void refer(uint32_t s, uint32_t end, bool relative, uint32_t to, uint32_t target);
  void refer_import(const Image& t, uint32_t routine, bool relative, uint32_t s, uint32_t end);
  void refer_error_table(uint32_t, uint32_t end) {
    error_table_fields.push_back(end);
    relocations.push_back(end);
  }
  void before_collect();

  // ---- phases
  void dos_write_stub_and_header();
  bool dos_link_image();
  void append_entry_code();
  void append_error_table();
  void fill_header();
  void append_relocation_table();
  void dos_bias_bss_entries();
  void dos_write_map();
  void write_sym_file();

};

void dos_linker::error(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  link_error_va(*this, format, ap);
  va_end(ap);
  link_errors = true;
}

uint32_t dos_linker::file_alloc(uint32_t n) {
  if (uint64_t(out.size()) + n >= exe_max)
    link_error(*this, "Maximum exe file size reached (%d). Use EXEMAX option",
               static_cast<int>(exe_max));
  const uint32_t at = static_cast<uint32_t>(out.size());
  out.resize(out.size() + n, 0);
  return at;
}

uint32_t dos_linker::dos_image_append(const uint8_t* bytes, uint32_t n) {
  const uint32_t at = dos_image_alloc(n);
  if (n) std::memcpy(out.data() + image_at + at, bytes, n);
  return at;
}

uint32_t dos_linker::dos_bss_alloc(uint32_t size, uint32_t align) {
  const uint64_t at = (uint64_t(bss_size) + align - 1) / align * align;
  if (at + size > 0xFFFFFFFFu) fail_memory_size();
  bss_size = static_cast<uint32_t>(at + size);
  return static_cast<uint32_t>(at);
}

// ---- placement ---------------------------------------------------------------

uint32_t dos_linker::place_initialised(uint32_t, const uint8_t* bytes, uint32_t size,
                                       uint32_t align) {
  if (align == 0) align = 1;
  const uint32_t pos = image_offset();
  if (pos % align) dos_image_alloc(align - pos % align);
  return dos_image_append(bytes, size);
}

// Addresses are relocated; a field that names uninitialised data is moved
// with it.
void dos_linker::refer(uint32_t, uint32_t end, bool relative, uint32_t to, uint32_t target) {
  if (relative) {
    add_to_field(end, target - end);
  } else {
    add_to_field(end, target);
    relocations.push_back(end);
  }
  if (to == AREA_BSS) bss_references.push_back(end);
}

// This target has no DLLs: the field keeps its addend.
void dos_linker::refer_import(const Image& t, uint32_t routine, bool, uint32_t, uint32_t) {
  const std::string unit = ident_name(t, t.u32(hdr::FIRST_UNIT_ENTRY));
  const std::string dll = t.cstr(t.u32(routine + pd::DLL_NAME));
  const uint32_t id = t.u32(routine + pd::IDENT);
  if (id)
    error("DLL not supported: %s.%s [%s]", unit.c_str(), ident_name(t, id).c_str(), dll.c_str());
  else
    error("DLL not supported: %s.??? [%s]", unit.c_str(), dll.c_str());
}

// The image starts with CD 04.
void dos_linker::before_collect() {
  static const uint8_t start[] = {0xCD, 0x04};
  dos_image_append(start, sizeof start);
}

// ---- image -------------------------------------------------------------------

// The stub whole, then the header with its fixed fields; the fields filled
// later hold 0xFFFFFFFF until then.
void dos_linker::dos_write_stub_and_header() {
  std::vector<uint8_t> bytes;
  if (!load_stub(program, dos_stub, false, bytes)) throw link_abort();
  const uint32_t at = file_alloc(static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(out.data() + at, bytes.data(), bytes.size());
  header_at = static_cast<uint32_t>(out.size());
  file_alloc(HEADER_SIZE);
  image_at = static_cast<uint32_t>(out.size());
  uint8_t* h = out.data() + header_at;
  std::memset(h, 0xFF, HEADER_SIZE);
  std::memcpy(h + dh::SIGNATURE, "Adam", 4);
  put32(h + dh::VERSION, HEADER_VERSION);
  put32(h + dh::IMAGE_OFFSET, HEADER_SIZE);
  put32(h + dh::RESERVED, 0);
  put32(h + dh::FLAGS, (effective_switches() & sw::LOGO) ? FLAG_LOGO : 0);
}

void dos_linker::append_entry_code() {
  entry_eip = image_offset();
  for (uint32_t target : startup_calls) {
    const uint32_t at = dos_image_alloc(5);
    out[image_at + at] = 0xE8;
    put32(out.data() + image_at + at + 1, target - (at + 5));
  }
  static const uint8_t ret = 0xC3;
  dos_image_append(&ret, 1);
}

// Block addresses in the table are image offsets: each is relocated.
void dos_linker::append_error_table() {
  const error_table t = build_error_position_table(placed.entries(), units, 0);
  const uint32_t start = dos_image_append(t.bytes.data(), static_cast<uint32_t>(t.bytes.size()));
  for (uint32_t f : t.address_fields) relocations.push_back(start + f + 4);
  for (uint32_t end : error_table_fields) add_to_field(end, start);
}

void dos_linker::fill_header() {
  image_size = image_offset();
  stack_start = round_up(image_size, 4);
  const uint64_t bss = uint64_t(stack_start) + stack_size;
  if (bss + bss_size > 0xFFFFFFFFu) fail_memory_size();
  bss_start = static_cast<uint32_t>(bss);
  initial_esp = bss_start - 4;
  for (uint32_t end : bss_references) add_to_field(end, bss_start);
  memory_size = bss_start + bss_size;
  uint8_t* h = out.data() + header_at;
  put32(h + dh::RELOC_OFFSET, image_size + HEADER_SIZE);
  put32(h + dh::IMAGE_SIZE, image_size);
  put32(h + dh::MEMORY_SIZE, memory_size);
  put32(h + dh::EIP, entry_eip);
  put32(h + dh::ESP, initial_esp);
  put32(h + dh::RELOC_SIZE, 4 * static_cast<uint32_t>(relocations.size()));
}

void dos_linker::append_relocation_table() {
  const uint32_t n = static_cast<uint32_t>(relocations.size());
  ORVPC_ASSERT("LINK_DOS", n <= 0x3FFFFFFF);
  const uint32_t at = file_alloc(4 * n);
  for (uint32_t i = 0; i < n; ++i) put32(out.data() + at + 4 * i, relocations[i]);
}

bool dos_linker::dos_link_image() {
  report_link_progress(program, out_file, 1);
  if (!(image_flags(program_image) & hdr::FLAG_PROGRAM))
    link_error(*this, "Unit %s not a program", program->uname.c_str());
  dos_write_stub_and_header();
  collect_and_mark_units(*this);
  append_entry_code();
  if (!error_table_fields.empty()) append_error_table();
  bool has_system = false;
  for (const linked_unit& u : units) has_system = has_system || u.unit->uname == "SYSTEM";
  ORVPC_ASSERT("LINK_DOS", has_system);
  fill_header();
  append_relocation_table();
  if (size_info_flag) {
    std::printf("       code & data size = %d Bytes\n", static_cast<int>(image_size));
    std::printf("uninitialized data size = %d Bytes\n", static_cast<int>(bss_size));
    std::printf("  relocation table size = %d Bytes\n", static_cast<int>(4 * relocations.size()));
  }
  // An unresolved import leaves a field without its target: no file.
  if (link_errors) return false;
  report_link_progress(program, out_file, 0);
  return true;
}

// The files that follow give uninitialised blocks their addresses behind
// the stack.
void dos_linker::dos_bias_bss_entries() {
  for (placed_block& p : placed.entries())
    if (p.section == AREA_BSS) p.address += bss_start;
}

// ---- map file ----------------------------------------------------------------

void dos_linker::dos_write_map() {
  const std::string map_name = make_output_name("", program->uname + ".map");
  std::FILE* f = open_map_file(program, map_name);
  if (!f) return;
  text_out map;
  const uint32_t rounded = stack_start;
  map.printf("Map of module %s\n\n", output_name.c_str());
  map.printf("                    start address:   length:\n");
  map.printf("initialized data & code: 000000         %05x (%d.)\n", rounded,
             static_cast<int>(rounded));
  map.printf("          program stack: %06x         %05x (%d.)\n", stack_start, stack_size,
             static_cast<int>(stack_size));
  map.printf("     uninitialized data: %06x         %05x (%d.)\n", bss_start, bss_size,
             static_cast<int>(bss_size));
  map.printf("\ninitial ESP: %05x\n", initial_esp);
  map.printf("initial EIP: %05x\n", entry_eip);
  map.printf("\n    Units list:\n\n");
  map.printf("\n    Segments table:\n\nBase:     Size:   Name:\n");
  placed_blocks_sort(placed.entries());
  for (const placed_block& p : placed.entries()) map_block_line(map, p, units, module);
  map.printf("\ntotal size: %d bytes\n",
             static_cast<int>(uint64_t(rounded) + stack_size + bss_size));
  close_map_file(program, map_name, f, map);
}

// ---- .SYM file ---------------------------------------------------------------

void dos_linker::write_sym_file() {
  const std::string sym_name = make_output_name("", program->uname + ".SYM");
  // Program first.
  const std::vector<linked_unit> order(units.rbegin(), units.rend());
  auto index_of = [&order](const Image* img) {
    const linked_unit* u = unit_of_image(order, img);
    if (!u) assert_failed("LINK_DOS", __LINE__);
    return static_cast<uint32_t>(u - order.data());
  };

  std::vector<uint8_t> sym;
  for (char c : {'P', 'L', 'D', 'S'}) sym.push_back(static_cast<uint8_t>(c));
  push32(sym, SYM_VERSION);
  push32(sym, static_cast<uint32_t>(order.size()));
  push32(sym, static_cast<uint32_t>(placed.size()));
  push32(sym, 0);  // block table, set below
  push32(sym, 0);
  push32(sym, program_init);
  for (const linked_unit& u : order) {
    push32(sym, 0);
    push32(sym, 0);  // name, set below
    push32(sym, u.unit->unit_file ? u.unit->unit_file->stamp : 0);
  }
  for (size_t i = 0; i < order.size(); ++i) {
    put32(sym.data() + SYM_HEADER_SIZE + i * SYM_UNIT_SIZE + 4, static_cast<uint32_t>(sym.size()));
    const std::string& name = order[i].unit->uname;
    sym.insert(sym.end(), name.begin(), name.end());
    sym.push_back(0);
  }
  put32(sym.data() + 16, static_cast<uint32_t>(sym.size()));
  for (const placed_block& p : placed.entries()) {
    push32(sym, p.address);
    push32(sym, p.block_image->u32(p.block + cb::SIZE));
    push32(sym, index_of(p.block_image));
    push32(sym, p.block);
    push32(sym, p.image ? index_of(p.image) : 0xFFFFFFFF);
    push32(sym, p.routine);
  }
  if (sym.size() >= exe_max) {
    unit_error(program, "Maximum .SYM file size reached (%d). Use EXEMAX option",
               static_cast<int>(exe_max));
    return;
  }
  fil_tab_entry* f = fil_tab_open(nullptr, sym_name);
  const bool written = write_file_entry(f, sym);
  release_file_entry(f);
  if (!written) unit_error(program, "error writing file %s", sym_name.c_str());
}

}  // namespace

// ---- pipeline ----------------------------------------------------------------

int dos_link_program(unit_record* program) {
  dos_linker l;
  l.program = program;
  l.program_image = unit_image(program);
  l.output_name = make_output_name("", program->uname + ".EXE");
  l.out_file = fil_tab_open(nullptr, l.output_name);
  const bool linked = run_link_step(l, l.module, [&l] { return l.dos_link_image(); });
  bool written = false;
  if (linked) {
    written = write_file_entry(l.out_file, l.out);
    if (!written) unit_error(program, "error writing file %s", l.output_name.c_str());
  }
  if (written) {
    const uint32_t switches = effective_switches();
    run_output_step(l, l.module, [&] {
      l.dos_bias_bss_entries();
      if (switches & sw::MAP) l.dos_write_map();
      if ((switches & sw::D) || ide_flag) l.write_sym_file();
    });
  }
  l.placed.reset();
  release_file_entry(l.out_file);
  return written ? 1 : 0;
}

}  // namespace orvpc
