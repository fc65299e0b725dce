/*
 * Writes compiled units straight into images, so linker tests need no compiler. Each builder
 * appends zeroed records to one image and links them by offset, with 0 ending a list; the offsets
 * it returns are the arguments for later calls. Installing hands the image to the unit's record,
 * and bind_installed_units then ties the unit entries to handles, which needs every unit in place
 * first. program_kit does this for a main program and its units, and reset_link_state clears the
 * shared state between programs.
 */
#include "unit_builder.h"

#include <cstring>

#include "driver/file_table.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "records.h"
#include "types.h"
#include "unit_file.h"
#include "units.h"

namespace orvpc::test {

namespace {
// Keeps a share of each installed image, so a builder can go out of scope before the link;
// reset_link_state lets them go.
std::vector<std::shared_ptr<Image>> g_installed;
}

unit_builder::unit_builder(const std::string& name, uint8_t flags)
    : img_(std::make_shared<Image>()), name_(name) {
  Image& m = *img_;
  m.set_top(hdr::SIZE);
  m.put_u32(hdr::VERSION, hdr::VERSION_VALUE);
  m.put_bytes(hdr::SIGNATURE, hdr::SIGNATURE_TEXT, 4);
  m.put_u8(hdr::FLAGS, flags);
  m.put_u32(hdr::FIRST_ROUTINE_TOP, 0xFFFFFFFF);
  // SYSTEM keeps a fixed area after the header. The top must move before ident makes the first
  // allocation, or records would land in that area.
  if (name == "SYSTEM") m.set_top(sys::BLOCK_END);
  own_ = ident(name, (flags & hdr::FLAG_PROGRAM) ? 0x181 : 0x81);
  m.put_u32(hdr::FIRST_UNIT_ENTRY, own_);
  m.put_u32(hdr::REBASE_KEY, own_);
  // The unit's own entry starts the chain to which use() appends.
  last_unit_ = own_;
  units_.emplace_back(name, own_);
}

// Callers count on the zeros: fields they do not write mean none, and strings get their
// terminator. The result is an offset into the image, not a pointer.
uint32_t unit_builder::alloc(uint32_t n) {
  uint32_t off = img_->grow(n);
  img_->zero(off, n);
  return off;
}

uint32_t unit_builder::ident(const std::string& name, uint32_t flags) {
  uint32_t len = static_cast<uint32_t>(name.size());
  uint32_t e = alloc(idf::size_for(len));
  img_->put_u32(e + idf::FLAGS, flags);
  // New identifiers go to the front, so the list runs from newest to oldest.
  img_->put_u32(e + idf::PREV, img_->u32(hdr::NEWEST_ID));
  img_->put_u32(hdr::NEWEST_ID, e);
  img_->put_bytes(e + idf::NAME, name.data(), len);
  return e;
}

// The returned entry is what fixup() takes as seg_unit for targets in that unit.
uint32_t unit_builder::use(const std::string& name, bool implementation) {
  uint32_t rec = alloc(uses_rec::SIZE);
  uint32_t head = implementation ? hdr::IMPL_USES : hdr::IFACE_USES;
  // Appended at the end so that the list runs in the order of the calls.
  uint32_t last = img_->u32(head);
  if (last == 0) {
    img_->put_u32(head, rec);
  } else {
    while (img_->u32(last + uses_rec::NEXT)) last = img_->u32(last + uses_rec::NEXT);
    img_->put_u32(last + uses_rec::NEXT, rec);
  }
  img_->put_u8(rec + uses_rec::KIND, 4);
  img_->put_u8(rec + uses_rec::LEN, 8);
  std::string n8 = name8(name);
  img_->put_bytes(rec + uses_rec::NAME, n8.data(), 8);
  // Naming a unit twice adds a second uses record but keeps a single unit entry, so fixups made
  // through either result agree.
  uint32_t e = unit_entry(name);
  if (e) return e;
  e = ident(name, 0x81);
  // bind_installed_units finds the entries through this chain; one left out would never get its
  // handle.
  img_->put_u32(last_unit_ + idf::NEXT_UNIT, e);
  last_unit_ = e;
  units_.emplace_back(name, e);
  return e;
}

uint32_t unit_builder::unit_entry(const std::string& name) const {
  for (auto& [n, e] : units_)
    if (n == name) return e;
  return 0;
}

uint32_t unit_builder::string(const std::string& s) {
  uint32_t off = alloc(static_cast<uint32_t>(s.size() + 1));
  img_->put_bytes(off, s.data(), static_cast<uint32_t>(s.size()));
  return off;
}

// The record and its bytes are separate allocations joined by BYTES. An empty block still takes
// one byte of storage, so its data has an offset of its own while SIZE stays 0.
uint32_t unit_builder::block(const std::vector<uint8_t>& bytes, bool code, uint8_t align) {
  uint32_t b = alloc(cb::RECORD_SIZE);
  uint32_t data = alloc(static_cast<uint32_t>(bytes.size()) + (bytes.empty() ? 1 : 0));
  img_->put_bytes(data, bytes.data(), static_cast<uint32_t>(bytes.size()));
  img_->put_u32(b + cb::BYTES, data);
  img_->put_u8(b + cb::FLAGS, code ? 1 : 0);
  img_->put_u32(b + cb::SIZE, static_cast<uint32_t>(bytes.size()));
  img_->put_u8(b + cb::ALIGN, align);
  return b;
}

// Only the size is stored; BYTES stays 0, which sets it apart from a block with contents.
uint32_t unit_builder::bss_block(uint32_t size) {
  uint32_t b = alloc(cb::RECORD_SIZE);
  img_->put_u32(b + cb::SIZE, size);
  return b;
}

void unit_builder::fixup(uint32_t block, uint8_t tag, uint32_t offs, uint32_t seg_offs,
                         uint32_t seg_unit, uint16_t slot) {
  uint32_t f = alloc(fx::SIZE);
  img_->put_u8(f + fx::TAG, tag);
  // Put at the front, so a block's fixups are listed in the reverse order of the calls.
  img_->put_u32(f + fx::NEXT, img_->u32(block + cb::FIXUPS));
  img_->put_u32(f + fx::OFFS, offs);
  img_->put_u32(f + fx::SEG_OFFS, seg_offs);
  img_->put_u32(f + fx::SEG_UNIT, seg_unit);
  img_->put_u16(f + fx::SLOT, slot);
  img_->put_u32(block + cb::FIXUPS, f);
}

uint32_t unit_builder::routine(const std::string& name, uint32_t block, uint32_t entry) {
  uint32_t r = alloc(pd::SIZE);
  img_->put_u32(r + pd::BLOCK, block);
  img_->put_u32(r + pd::ENTRY, entry);
  // The initialisation routine's record lies in the header, and its PREV field heads the list of
  // routines, newest first.
  img_->put_u32(r + pd::PREV, img_->u32(hdr::INIT_ROUTINE + pd::PREV));
  img_->put_u32(hdr::INIT_ROUTINE + pd::PREV, r);
  // A routine without a name gets no identifier. It cannot be exported, because the export records
  // refer to a routine through its IDENT field.
  if (!name.empty()) {
    uint32_t id = ident(name, idf::F_ROUTINE);
    img_->put_u32(id + idf::ROUTINE, r);
    img_->put_u32(r + pd::IDENT, id);
  }
  return r;
}

uint32_t unit_builder::import_by_name(const std::string& name, const std::string& dll,
                                      const std::string& imported) {
  // Block 0 marks a routine with no code here; the flag and the DLL name say where it comes from.
  // `name` is the identifier inside the unit, `imported` the name in the DLL.
  uint32_t r = routine(name, 0);
  img_->put_u8(r + pd::FLAGS, pd::F_BY_NAME);
  img_->put_u32(r + pd::DLL_NAME, string(dll));
  img_->put_u32(r + pd::IMPORT_NAME, string(imported));
  return r;
}

uint32_t unit_builder::import_by_ordinal(const std::string& name, const std::string& dll,
                                         uint32_t ordinal) {
  uint32_t r = routine(name, 0);
  img_->put_u8(r + pd::FLAGS, pd::F_BY_ORDINAL);
  img_->put_u32(r + pd::DLL_NAME, string(dll));
  img_->put_u32(r + pd::ORDINAL, ordinal);
  return r;
}

void unit_builder::export_by_ordinal(uint32_t routine, int32_t ordinal) {
  uint32_t e = alloc(ex::ORDINAL_SIZE);
  img_->put_u32(e + ex::NEXT, img_->u32(hdr::EXPORTS));
  img_->put_u32(e + ex::KIND, ex::KIND_ORDINAL);
  // The target takes two words, the identifier and the unit entry that owns it, here this unit's
  // own.
  img_->put_u32(e + ex::ROUTINE, img_->u32(routine + pd::IDENT));
  img_->put_u32(e + ex::ROUTINE + 4, own_);
  img_->put_i32(e + ex::VALUE, ordinal);
  img_->put_u32(hdr::EXPORTS, e);
}

void unit_builder::export_by_name(uint32_t routine, const std::string& name) {
  uint32_t len = static_cast<uint32_t>(name.size());
  // The record's size depends on the name, which is stored in place where an ordinal export keeps
  // its number.
  uint32_t e = alloc(ex::name_size(len));
  img_->put_u32(e + ex::NEXT, img_->u32(hdr::EXPORTS));
  img_->put_u32(e + ex::KIND, ex::KIND_NAME);
  img_->put_u32(e + ex::ROUTINE, img_->u32(routine + pd::IDENT));
  img_->put_u32(e + ex::ROUTINE + 4, own_);
  img_->put_bytes(e + ex::VALUE, name.data(), len);
  img_->put_u32(hdr::EXPORTS, e);
}

void unit_builder::set_init(uint32_t block, uint32_t entry) {
  img_->put_u8(hdr::FLAGS, img_->u8(hdr::FLAGS) | hdr::FLAG_INIT);
  // Only these two fields are written: the same record's PREV heads the routine list and must
  // survive, whether routines were added before or after.
  img_->put_u32(hdr::INIT_ROUTINE + pd::BLOCK, block);
  img_->put_u32(hdr::INIT_ROUTINE + pd::ENTRY, entry);
}

void unit_builder::set_final(uint32_t block, uint32_t entry) {
  img_->put_u8(hdr::FLAGS, img_->u8(hdr::FLAGS) | hdr::FLAG_FINAL);
  img_->put_u32(hdr::FINAL_ROUTINE + pd::BLOCK, block);
  img_->put_u32(hdr::FINAL_ROUTINE + pd::ENTRY, entry);
}

// The length is kept in one byte, so a name may have at most 255 characters. A file of the main
// kind is also entered as the unit's main source.
uint32_t unit_builder::source_file(const std::string& name, uint8_t kind) {
  uint32_t len = static_cast<uint32_t>(name.size());
  uint32_t r = alloc(11 + len);
  img_->put_u32(r + srcfile_rec::NEXT, img_->u32(hdr::SOURCE_FILES));
  img_->put_u8(r + srcfile_rec::KIND, kind);
  img_->put_u8(r + srcfile_rec::LEN, static_cast<uint8_t>(len));
  img_->put_bytes(r + srcfile_rec::NAME, name.data(), len);
  img_->put_u32(hdr::SOURCE_FILES, r);
  if (kind == srcfile_rec::KIND_MAIN) img_->put_u32(hdr::MAIN_SOURCE, r);
  return r;
}

void unit_builder::set_lines(uint32_t routine, const std::vector<line>& lines) {
  uint32_t n = static_cast<uint32_t>(lines.size());
  // A count followed by fixed-size rows: with two lines, row 0 starts at t + 4 and row 1 at t + 4
  // + ln::SIZE.
  uint32_t t = alloc(4 + n * ln::SIZE);
  img_->put_u32(t, n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t r = t + 4 + i * ln::SIZE;
    img_->put_u32(r + ln::FILE, lines[i].file);
    img_->put_u32(r + ln::LINE, lines[i].line);
    img_->put_u32(r + ln::CODE, lines[i].code);
    img_->put_u8(r + ln::KIND, lines[i].kind);
  }
  img_->put_u32(routine + pd::LINES, t);
}

void unit_builder::set_startup_flags_block(uint32_t block) {
  uint32_t id = ident("STARTUP_FLAGS", idf::F_VAR);
  img_->put_u32(id + idf::ADDRESS, 0);
  img_->put_u32(id + idf::DATA_BLOCK, block);
  img_->put_u32(id + idf::DATA_UNIT, own_);
  // The slot holds the identifier, not the block, so a reader goes through DATA_BLOCK to reach the
  // flags.
  img_->put_u32(STARTUP_FLAGS_SLOT, id);
}

unit_record* unit_builder::install() {
  unit_record* u = get_unit(name_);
  // Nothing more is to be added, so the capacity is cut to what is used; code that grows the image
  // later has to set it again.
  img_->set_capacity(img_->top());
  image_table().replace(u->handle, img_);
  g_installed.push_back(img_);
  return u;
}

// Runs after all units are installed, since it stores handles of other units. Running it again
// simply rewrites the same fields.
void bind_installed_units() {
  for (unit_record* u = unit_list; u; u = u->next) {
    Image* img = unit_image(u);
    if (!img) continue;
    uint32_t own = img->u32(hdr::FIRST_UNIT_ENTRY);
    for (uint32_t e = own; e; e = img->u32(e + idf::NEXT_UNIT)) {
      // The first entry is the unit itself and takes its record directly; the others are looked up
      // by the name in the entry.
      unit_record* x = e == own ? u : get_unit(img->cstr(e + idf::NAME));
      img->put_u32(e + idf::TYPE, x->handle);
    }
  }
}

// Returns the record of the last builder, so the main program goes last; an empty list gives null.
unit_record* install_units(std::initializer_list<unit_builder*> units) {
  unit_record* last = nullptr;
  for (unit_builder* u : units) last = u->install();
  bind_installed_units();
  return last;
}

program_kit::program_kit(const std::string& name) : prog(name, hdr::FLAG_PROGRAM) {}

// Creates the unit on first mention. The builders are held by pointer, so references returned
// earlier stay valid as the list grows.
unit_builder& program_kit::unit(const std::string& name) {
  for (const std::unique_ptr<unit_builder>& u : units_)
    if (u->name() == name) return *u;
  units_.push_back(std::make_unique<unit_builder>(name, 0));
  return *units_.back();
}

unit_builder& program_kit::uses(const std::string& name) {
  unit_builder& u = unit(name);
  prog.use(name);
  return u;
}

unit_record* program_kit::install() {
  // Units are installed in the order they were first mentioned, with the program after them.
  for (const std::unique_ptr<unit_builder>& u : units_) u->install();
  unit_record* p = prog.install();
  bind_installed_units();
  return p;
}

unit_record* program_kit::install(uint32_t body) {
  prog.set_init(body);
  return install();
}

// Call this before building the next program, or units and messages of the last one remain.
// unit_path and out_path are not assigned here; link_program sets them for each link.
void reset_link_state() {
  install_frontend_hooks();
  free_all_units();
  image_table().clear();
  g_installed.clear();
  free_loose_messages();
  fil_tab_purge();
  compile_status = 1;
  target_code = 7;
  // Also undoes a missing stub name left by a test of the failure path.
  w32_stub = "stubw32.exe";
  stack_size = initial_stack_size;
  exe_max = initial_exe_max;
  res_max = initial_res_max;
  size_info_flag = false;
  // DEBUG is on by default and writes a symbol file into the working
  // directory; tests that want one ask for it.
  compiler_switches = switch_words{};
  // Must follow the line that clears the switches, which would wipe the mask.
  compiler_switches.off_mask = sw::D;
}

}  // namespace orvpc::test
