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
#include "block_placer.h"
#include "driver/switches.h"
#include "host/host.h"
#include "image.h"
#include "link_common.h"
#include "map_text.h"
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
constexpr int BLOCK_NAME_WIDTH = 35;

// Ends the link at its recovery point after a recorded error.
struct dos_link_abort : std::exception {
  const char* what() const noexcept override { return "link aborted"; }
};

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void push32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t round_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

uint8_t image_flags(const Image* img) {
  return img && img->top() >= hdr::SIZE ? img->u8(hdr::FLAGS) : 0;
}

void report_progress(unit_record* u, fil_tab_entry* f, int step) {
  if (progress_callback) progress_callback(u, f, 3, step);
}

// Writes the bytes through the file's table entry.
bool write_file_entry(fil_tab_entry* f, const std::vector<uint8_t>& bytes) {
  fil_tab_reset_buffer(f, static_cast<uint32_t>(bytes.size()), false);
  if (!bytes.empty()) std::memcpy(f->buffer, bytes.data(), bytes.size());
  return fil_tab_write(f) != 0;
}

void release_entry(fil_tab_entry* f) {
  fil_tab_release(f);
  if (f->ref_count == 0) fil_tab_delete(f);
}

using map_text::text_out;

struct dos_linker {
  unit_record* program = nullptr;
  Image* program_image = nullptr;
  std::string output_name;
  fil_tab_entry* out_file = nullptr;

  std::vector<uint8_t> out;  // the output file; its size is the file position
  uint32_t header_at = 0;    // the header follows the stub
  uint32_t image_at = 0;     // the image follows the header
  uint32_t bss_size = 0;

  placed_block_table placed;
  std::vector<linked_unit> units;
  std::vector<uint32_t> startup_calls;   // image offsets, in push order
  uint32_t main_block = 0;               // the program's initialisation routine
  std::vector<uint32_t> relocations;     // image offsets just past the fields
  std::vector<uint32_t> bss_references;  // fields moved by the start of the BSS
  std::vector<uint32_t> error_table_fields;
  bool link_errors = false;  // errors after which the link goes on

  uint32_t image_size = 0, stack_start = 0, bss_start = 0, memory_size = 0;
  uint32_t entry_eip = 0, initial_esp = 0;

  [[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The header's 32-bit memory size cannot hold image, stack and BSS.
  [[noreturn]] void fail_memory_size() {
    fail("memory size of %s exceeds 4 GB (image, STACK and uninitialized data)",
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

  // ---- phases
  void dos_write_stub_and_header();
  bool dos_link_image();
  void collect_unit(unit_record* u);
  void mark_unit(unit_record* u);
  uint32_t place_block(Image& img, uint32_t block, Image* owner, uint32_t routine);
  uint32_t place_routine(Image& img, uint32_t routine);
  void append_entry_code();
  void append_error_table();
  void fill_header();
  void append_relocation_table();
  void dos_bias_bss_entries();
  void dos_write_map();
  void write_sym_file();

  const linked_unit* unit_of(const Image* img) const {
    for (const linked_unit& u : units)
      if (u.image == img) return &u;
    return nullptr;
  }
};

void dos_linker::fail(const char* format, ...) {
  char text[message_buffer_size];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  unit_error_text(program, text);
  throw dos_link_abort();
}

void dos_linker::error(const char* format, ...) {
  char text[message_buffer_size];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  unit_error_text(program, text);
  link_errors = true;
}

uint32_t dos_linker::file_alloc(uint32_t n) {
  if (uint64_t(out.size()) + n >= exe_max)
    fail("Maximum exe file size reached (%d). Use EXEMAX option", static_cast<int>(exe_max));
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

// Places blocks and resolves their fixups for this linker.
class block_placer : public block_placer_base<block_placer, dos_linker> {
 public:
  explicit block_placer(dos_linker& l) : block_placer_base(l) {}

 private:
  friend class block_placer_base<block_placer, dos_linker>;

  uint32_t start_block(Image& img, uint32_t block, Image* owner, uint32_t routine) {
    ORVPC_ASSERT("LINK_DOS", img.in_range(block, cb::RECORD_SIZE));
    const uint32_t size = img.u32(block + cb::SIZE);
    const uint32_t align = img.u8(block + cb::ALIGN) ? img.u8(block + cb::ALIGN) : 1;
    const uint32_t bytes = img.u32(block + cb::BYTES);
    uint32_t address, area;
    if (bytes == 0) {
      area = AREA_BSS;
      address = l_.dos_bss_alloc(size, align);
    } else {
      area = AREA_IMAGE;
      ORVPC_ASSERT("LINK_DOS", img.in_range(bytes, size));
      const uint32_t pos = l_.image_offset();
      if (pos % align) l_.dos_image_alloc(align - pos % align);
      address = l_.dos_image_append(img.data() + bytes, size);
    }
    return queue_block(img, block, owner, routine, address, area, area == AREA_IMAGE, "LINK_DOS");
  }

  // Resolves one fixup; false when a target was started first.
  bool resolve(place_frame& f, uint32_t fix) {
    Image& img = *f.img;
    const placed_block src = l_.placed.entries()[f.entry];
    const uint32_t tag = img.u8(fix + fx::TAG);
    const uint32_t offs = img.u32(fix + fx::OFFS);
    ORVPC_ASSERT("LINK_DOS", offs >= 4 && offs <= img.u32(src.block + cb::SIZE));
    const uint32_t end = src.address + offs;
    const uint32_t seg = img.u32(fix + fx::SEG_OFFS);
    const uint32_t seg_unit = img.u32(fix + fx::SEG_UNIT);
    switch (tag) {
      case 1:
      case 2:
      case 9: {
        Image* t = owner_image(img, seg_unit);
        ORVPC_ASSERT("LINK_DOS", t != nullptr);
        uint32_t area = 0, address = 0;
        if (!target_ready(*t, seg, nullptr, 0, area, address)) return false;
        if (tag == 1) {
          l_.add_to_field(end, address - end);
        } else {
          l_.add_to_field(end, address);
          l_.relocations.push_back(end);
        }
        if (area == AREA_BSS) l_.bss_references.push_back(end);
        return true;
      }
      case 3:
      case 4:
      case 7:
        return resolve_routine(img, seg, seg_unit, tag == 3, end);
      case 5:
        return resolve_label(img, seg, seg_unit, end);
      case 6:
        l_.error_table_fields.push_back(end);
        l_.relocations.push_back(end);
        return true;
      case 8:  // virtual-method slot calls need nothing here
        return true;
      default:
        fatal_error("*** unknown fixup ***: %d", static_cast<int>(tag));
    }
  }

  bool resolve_routine(Image& img, uint32_t seg, uint32_t seg_unit, bool relative, uint32_t end) {
    Image* t = owner_image(img, seg_unit);
    ORVPC_ASSERT("LINK_DOS", t != nullptr && t->in_range(seg, pd::SIZE));
    if (t->u8(seg + pd::FLAGS) & (pd::F_BY_ORDINAL | pd::F_BY_NAME)) {
      report_import(*t, seg);
      return true;
    }
    const uint32_t block = t->u32(seg + pd::BLOCK);
    ORVPC_ASSERT("LINK_DOS", block != 0);
    uint32_t area = 0, address = 0;
    if (!target_ready(*t, block, t, seg, area, address)) return false;
    ORVPC_ASSERT("LINK_DOS", area == AREA_IMAGE);
    address += t->u32(seg + pd::ENTRY);
    if (relative) {
      l_.add_to_field(end, address - end);
    } else {
      l_.add_to_field(end, address);
      l_.relocations.push_back(end);
    }
    return true;
  }

  // This target has no DLLs: the field keeps its addend.
  void report_import(const Image& t, uint32_t routine) {
    const std::string unit = ident_name(t, t.u32(hdr::FIRST_UNIT_ENTRY));
    const std::string dll = t.cstr(t.u32(routine + pd::DLL_NAME));
    const uint32_t id = t.u32(routine + pd::IDENT);
    if (id)
      l_.error("DLL not supported: %s.%s [%s]", unit.c_str(), ident_name(t, id).c_str(),
               dll.c_str());
    else
      l_.error("DLL not supported: %s.??? [%s]", unit.c_str(), dll.c_str());
  }

  // A label of an enclosing routine: that routine's block is one of the
  // blocks whose fixups are being resolved, the one whose body level is the
  // label's level.
  bool resolve_label(Image& img, uint32_t seg, uint32_t seg_unit, uint32_t end) {
    Image* t = owner_image(img, seg_unit);
    ORVPC_ASSERT("LINK_DOS", t != nullptr && t->in_range(seg, idf::NAME));
    const uint32_t level = t->u8(seg + idf::LEVEL);
    const placed_block* host = nullptr;
    for (size_t i = stack_.size(); i-- > 0 && !host;) {
      const placed_block& p = l_.placed.entries()[stack_[i].entry];
      if (p.image == t && p.routine && t->u32(p.routine + pd::LEVEL) + 1 == level) host = &p;
    }
    ORVPC_ASSERT("LINK_DOS", host != nullptr && host->section == AREA_IMAGE);
    l_.add_to_field(end, host->address + t->u32(seg + idf::LABEL_ADDRESS) - end);
    return true;
  }
};

uint32_t dos_linker::place_block(Image& img, uint32_t block, Image* owner, uint32_t routine) {
  block_placer placer(*this);
  return placer.place(img, block, owner, routine);
}

uint32_t dos_linker::place_routine(Image& img, uint32_t routine) {
  ORVPC_ASSERT("LINK_DOS", img.in_range(routine, pd::SIZE));
  const uint32_t block = img.u32(routine + pd::BLOCK);
  ORVPC_ASSERT("LINK_DOS", block != 0);
  const uint32_t address = place_block(img, block, &img, routine);
  ORVPC_ASSERT("LINK_DOS", placed.find(img, block)->section == AREA_IMAGE);
  return address + img.u32(routine + pd::ENTRY);
}

// ---- units -------------------------------------------------------------------

template <class F>
void for_each_used(const Image& img, uint32_t head_field, F&& f) {
  uint32_t steps = 0;
  for (uint32_t r = img.u32(head_field); r; r = img.u32(r + uses_rec::NEXT)) {
    ORVPC_ASSERT("LINK_DOS", ++steps <= img.top());
    f(get_unit(img.cstr(r + uses_rec::NAME)));
  }
}

// The units of a uses list in the order the USES clause names them (the
// list is linked newest first).
template <class F>
void for_each_used_in_source_order(const Image& img, uint32_t r, uint32_t depth, F&& f) {
  if (!r) return;
  ORVPC_ASSERT("LINK_DOS", depth <= img.top());
  for_each_used_in_source_order(img, img.u32(r + uses_rec::NEXT), depth + 1, f);
  f(get_unit(img.cstr(r + uses_rec::NAME)));
}
Image& image_or_assert(unit_record* u) {
  Image* img = unit_image(u);
  ORVPC_ASSERT("LINK_DOS", img != nullptr && img->top() >= hdr::SIZE);
  return *img;
}

void dos_linker::collect_unit(unit_record* u) {
  if (u->state & ust::COLLECTED) return;
  u->state |= ust::COLLECTED;
  Image& img = image_or_assert(u);
  for_each_used_in_source_order(img, img.u32(hdr::IFACE_USES), 1, [this](unit_record* x) { collect_unit(x); });
  for_each_used_in_source_order(img, img.u32(hdr::IMPL_USES), 1, [this](unit_record* x) { collect_unit(x); });
  units.push_back(linked_unit{u, &img});
  if (img.u8(hdr::FLAGS) & hdr::FLAG_INIT) {
    const uint32_t a = place_routine(img, hdr::INIT_ROUTINE);
    startup_calls.push_back(a);
    if (u == program) main_block = a;
  }
}

void dos_linker::mark_unit(unit_record* u) {
  if (u->state & ust::FINAL_QUEUED) return;
  u->state |= ust::FINAL_QUEUED;
  Image& img = image_or_assert(u);
  if (img.u8(hdr::FLAGS) & hdr::FLAG_FINAL)
    startup_calls.push_back(place_routine(img, hdr::FINAL_ROUTINE));
  for_each_used(img, hdr::IMPL_USES, [this](unit_record* x) { mark_unit(x); });
  for_each_used(img, hdr::IFACE_USES, [this](unit_record* x) { mark_unit(x); });
}

// ---- image -------------------------------------------------------------------

// The stub whole, then the header with its fixed fields; the fields filled
// later hold 0xFFFFFFFF until then.
void dos_linker::dos_write_stub_and_header() {
  fil_tab_entry* stub = fil_tab_open(&unit_path, dos_stub);
  const int loaded = fil_tab_load(stub);
  if (loaded != load_loaded && loaded != load_unchanged) {
    fil_tab_release(stub);
    fail("stub %s not found", dos_stub.c_str());
  }
  const std::vector<uint8_t> bytes(stub->buffer, stub->buffer + stub->size);
  fil_tab_release(stub);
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
  report_progress(program, out_file, 1);
  if (!(image_flags(program_image) & hdr::FLAG_PROGRAM))
    fail("Unit %s not a program", program->uname.c_str());
  dos_write_stub_and_header();
  for (unit_record* u = unit_list; u; u = u->next)
    u->state &= ~(ust::COLLECTED | ust::FINAL_QUEUED);
  placed.reset();
  static const uint8_t start[] = {0xCD, 0x04};
  dos_image_append(start, sizeof start);
  collect_unit(program);
  mark_unit(program);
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
  report_progress(program, out_file, 0);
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
  std::FILE* f = host::open_file(map_name, "wb");
  if (!f) {
    unit_error(program, "error writing file %s", map_name.c_str());
    return;
  }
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
  for (const placed_block& p : placed.entries()) {
    const uint32_t size = p.block_image->u32(p.block + cb::SIZE);
    map.printf("%08x  %7d. (%05x) ", p.address, static_cast<int>(size), size);
    if (p.image) {
      const linked_unit* owner = unit_of(p.image);
      ORVPC_ASSERT("LINK_DOS", owner != nullptr);
      const std::string name = placed_block_name(p, owner->unit->uname);
      map.printf("%s", name.c_str());
      if (name.size() < BLOCK_NAME_WIDTH)
        map.printf("%*s", BLOCK_NAME_WIDTH - static_cast<int>(name.size()), "");
    }
    map.printf("\n");
  }
  map.printf("\ntotal size: %d bytes\n",
             static_cast<int>(uint64_t(rounded) + stack_size + bss_size));
  const std::string& text = map.text();
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) unit_error(program, "error writing file %s", map_name.c_str());
}

// ---- .SYM file ---------------------------------------------------------------

void dos_linker::write_sym_file() {
  const std::string sym_name = make_output_name("", program->uname + ".SYM");
  // Program first.
  const std::vector<linked_unit> order(units.rbegin(), units.rend());
  auto index_of = [&order](const Image* img) {
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i].image == img) return static_cast<uint32_t>(i);
    assert_failed("LINK_DOS", __LINE__);
  };

  std::vector<uint8_t> sym;
  for (char c : {'P', 'L', 'D', 'S'}) sym.push_back(static_cast<uint8_t>(c));
  push32(sym, SYM_VERSION);
  push32(sym, static_cast<uint32_t>(order.size()));
  push32(sym, static_cast<uint32_t>(placed.size()));
  push32(sym, 0);  // block table, set below
  push32(sym, 0);
  push32(sym, main_block);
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
  release_entry(f);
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
  bool linked = false;
  try {
    linked = l.dos_link_image();
  } catch (const dos_link_abort&) {
  } catch (const compile_abort&) {
  } catch (const ImageRangeError&) {
    l.placed.reset();
    assert_failed("LINK_DOS", __LINE__);
  }
  bool written = false;
  if (linked) {
    written = write_file_entry(l.out_file, l.out);
    if (!written) unit_error(program, "error writing file %s", l.output_name.c_str());
  }
  if (written) {
    const uint32_t switches = effective_switches();
    try {
      l.dos_bias_bss_entries();
      if (switches & sw::MAP) l.dos_write_map();
      if ((switches & sw::D) || ide_flag) l.write_sym_file();
    } catch (const ImageRangeError&) {
      l.placed.reset();
      assert_failed("LINK_DOS", __LINE__);
    }
  }
  l.placed.reset();
  release_entry(l.out_file);
  return written ? 1 : 0;
}

}  // namespace orvpc
