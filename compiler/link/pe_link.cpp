// Win32 PE link: smart placement of the blocks that fixups reach, fixup
// resolution by tag, the start-up flags, the entry code, the error-position
// table, and the pipeline of phases that writes the file.
//
// Entry code:  program  60, E8 rel32 per init and final routine, C3
//              DLL      60, E8 rel32 ..., 61 B8 01 00 00 00 C2 0C 00
#include "pe_link.h"

#include <cstdio>
#include <cstring>

#include "driver/file_table.h"
#include "driver/make_entry.h"
#include "driver/messages.h"
#include "block_placer.h"
#include "driver/switches.h"
#include "pe_internal.h"
#include "records.h"
#include "units.h"

namespace orvpc {

namespace {

// Links one program or DLL by placing the blocks its start-up routines lead to and following their
// fixups to further blocks. Placement yields offsets within a section; fields that also need a
// section's RVA are queued as fixups and completed after the RVAs are assigned. Walking the units
// collects init and final routines in startup_calls, from which the entry code is then generated.
// pe_link_program drives the phases over one pe_linker and writes the file only if they all
// succeed.
uint32_t section_of_block(const Image& img, uint32_t block) {
  // A block with no stored bytes has only a size, so it goes to BSS whatever its code flag says.
  if (img.u32(block + cb::BYTES) == 0) return pe::BSS;
  return (img.u8(block + cb::FLAGS) & cb::F_CODE) ? pe::CODE : pe::DATA;
}

// Places blocks and resolves their fixups for this linker.
class block_placer : public block_placer_base<block_placer, pe_linker> {
 public:
  explicit block_placer(pe_linker& l) : block_placer_base(l) {}

 private:
  // The base class calls the private start_block and resolve below.
  friend class block_placer_base<block_placer, pe_linker>;

  // Appends the block's bytes, records its entry and queues its fixups.
  uint32_t start_block(Image& img, uint32_t block, Image* owner, uint32_t routine) {
    ORVPC_ASSERT("LINK_PE", img.in_range(block, cb::RECORD_SIZE));
    const uint32_t s = section_of_block(img, block);
    const uint32_t size = img.u32(block + cb::SIZE);
    uint32_t address;
    if (s == pe::BSS) {
      address = l_.section_alloc(s, size);
    } else {
      const uint32_t bytes = img.u32(block + cb::BYTES);
      // The append reads through a raw pointer, so the whole source range is checked first.
      ORVPC_ASSERT("LINK_PE", img.in_range(bytes, size));
      l_.section_align(s, img.u8(block + cb::ALIGN));
      address = l_.section_append(s, img.data() + bytes, size);
    }
    return queue_block(img, block, owner, routine, address, s, s != pe::BSS, "LINK_PE");
  }

  // Resolves one fixup; false when a target was started first.
  bool resolve(place_frame& f, uint32_t fix) {
    Image& img = *f.img;
    // A copy, so it stays valid if target_ready places more blocks while this fixup is being
    // resolved.
    const placed_block src = l_.placed.entries()[f.entry];
    const uint32_t tag = img.u8(fix + fx::TAG);
    const uint32_t offs = img.u32(fix + fx::OFFS);
    // The offset marks the end of the 4-byte field, so 4 is the smallest possible value. In a
    // 5-byte block holding an opcode and its operand, the offset is 5 and the field starts at 1.
    ORVPC_ASSERT("LINK_PE", offs >= 4 && offs <= img.u32(src.block + cb::SIZE));
    const uint32_t s = src.section;
    const uint32_t end = src.address + offs;
    const uint32_t seg = img.u32(fix + fx::SEG_OFFS);
    const uint32_t seg_unit = img.u32(fix + fx::SEG_UNIT);
    switch (tag) {
      case 1:
      case 2:
      case 9: {
        Image* t = owner_image(img, seg_unit);
        ORVPC_ASSERT("LINK_PE", t != nullptr);
        uint32_t ts = 0, ta = 0;
        // Leaving before the field is touched matters: add_u32 adds to what the field holds, so a
        // fixup retried after a change would be counted twice.
        if (!target_ready(*t, seg, nullptr, 0, ts, ta)) return false;
        if (tag == 1) {
          // A relative field holds the distance from its own end: a field ending at 0x105 with a
          // target at 0x200 gets 0xFB added. Within one section that distance is final; across
          // sections the difference of the two RVAs is still missing, hence the fixup.
          l_.add_u32(s, end - 4, ta - end);
          if (ts != s) l_.add_fixup(false, false, ts, s, end - 4);
        } else {
          // An absolute field gets the image base and the target's offset now; the fixup supplies
          // the section's RVA later.
          l_.add_u32(s, end - 4, ta + pe::IMAGE_BASE);
          l_.add_fixup(true, false, ts, s, end - 4);
        }
        return true;
      }
      case 3:
      case 4:
      case 7:
        return resolve_routine(img, seg, seg_unit, tag == 3, s, end);
      case 5:
        return resolve_label(img, seg, seg_unit, s, end);
      case 6:
        ORVPC_ASSERT("LINK_PE", s == pe::CODE);
        l_.error_table_fields.push_back({s, end - 4});
        // The table's position is unknown until all code is placed. The field gets the image base
        // here, and append_error_table adds the table's start to the fields remembered above.
        l_.add_u32(s, end - 4, pe::IMAGE_BASE);
        l_.add_fixup(true, false, pe::CODE, s, end - 4);
        return true;
      default:
        fatal_error("*** unknown fixup ***: %d", static_cast<int>(tag));
    }
  }

  bool resolve_routine(Image& img, uint32_t seg, uint32_t seg_unit, bool relative, uint32_t s,
                       uint32_t end) {
    Image* t = owner_image(img, seg_unit);
    ORVPC_ASSERT("LINK_PE", t != nullptr && t->in_range(seg, pd::SIZE));
    const uint8_t flags = t->u8(seg + pd::FLAGS);
    // An imported routine has no block to place, so the reference goes to its jump stub. The
    // ordinal is used when both flags are set.
    if (flags & (pd::F_BY_ORDINAL | pd::F_BY_NAME)) {
      std::string dll = t->cstr(t->u32(seg + pd::DLL_NAME));
      uint32_t stub = (flags & pd::F_BY_ORDINAL)
                          ? l_.import_by_ordinal(dll, t->u32(seg + pd::ORDINAL))
                          : l_.import_by_name(dll, t->cstr(t->u32(seg + pd::IMPORT_NAME)));
      l_.ref_import(relative, s, end, stub);
      return true;
    }
    const uint32_t block = t->u32(seg + pd::BLOCK);
    ORVPC_ASSERT("LINK_PE", block != 0);
    uint32_t ts = 0, ta = 0;
    if (!target_ready(*t, block, t, seg, ts, ta)) return false;
    // The routine may start inside its block, so its entry offset is added to the block's address.
    ta += t->u32(seg + pd::ENTRY);
    if (relative) {
      l_.add_u32(s, end - 4, ta - end);
      if (ts != s) l_.add_fixup(false, false, ts, s, end - 4);
    } else {
      l_.add_u32(s, end - 4, ta + pe::IMAGE_BASE);
      l_.add_fixup(true, false, ts, s, end - 4);
    }
    return true;
  }

  // A label of an enclosing routine: that routine's block is one of the
  // blocks whose fixups are being resolved, the one whose body level is the
  // label's level.
  bool resolve_label(Image& img, uint32_t seg, uint32_t seg_unit, uint32_t s, uint32_t end) {
    Image* t = owner_image(img, seg_unit);
    ORVPC_ASSERT("LINK_PE", t != nullptr && t->in_range(seg, idf::NAME));
    const uint32_t level = t->u8(seg + idf::LEVEL);
    const placed_block* host = nullptr;
    // Searches from the innermost frame outwards and stops at the first match, so the nearest
    // active block wins. A routine of level 1 owns labels of level 2. The host already has an
    // address, so no target needs to be started here.
    for (size_t i = stack_.size(); i-- > 0 && !host;) {
      const placed_block& p = l_.placed.entries()[stack_[i].entry];
      if (p.image == t && p.routine && t->u32(p.routine + pd::LEVEL) + 1 == level) host = &p;
    }
    ORVPC_ASSERT("LINK_PE", host != nullptr);
    const uint32_t ta = host->address + t->u32(seg + idf::LABEL_ADDRESS);
    l_.add_u32(s, end - 4, ta - end);
    if (host->section != s) l_.add_fixup(false, false, host->section, s, end - 4);
    return true;
  }
};

// A null image, or one too short to hold a header, counts as having no flags, which makes the
// callers treat it as not being a program.
uint8_t image_flags(const Image* img) { return img && img->top() >= hdr::SIZE ? img->u8(hdr::FLAGS) : 0; }

}  // namespace

uint32_t pe_linker::place_block(Image& img, uint32_t block, Image* owner, uint32_t routine) {
  // Each call gets a fresh placer, while the record of placed blocks lives in the linker and is
  // shared by all calls.
  block_placer placer(*this);
  return placer.place(img, block, owner, routine);
}

uint32_t pe_linker::place_routine(Image& img, uint32_t routine, uint32_t* section_out) {
  ORVPC_ASSERT("LINK_PE", img.in_range(routine, pd::SIZE));
  const uint32_t block = img.u32(routine + pd::BLOCK);
  ORVPC_ASSERT("LINK_PE", block != 0);
  uint32_t address = place_block(img, block, &img, routine);
  if (section_out) *section_out = placed.find(img, block)->section;
  // The result is an offset within the section, not an RVA.
  return address + img.u32(routine + pd::ENTRY);
}

// ---- units -----------------------------------------------------------------

namespace {
template <class F>
void for_each_used(const Image& img, uint32_t head_field, F&& f) {
  uint32_t steps = 0;
  for (uint32_t r = img.u32(head_field); r; r = img.u32(r + uses_rec::NEXT)) {
    // A list cannot have more records than the image has bytes, so exceeding that count means the
    // links form a loop.
    ORVPC_ASSERT("LINK_PE", ++steps <= img.top());
    f(get_unit(img.cstr(r + uses_rec::NAME)));
  }
}
// The units of a uses list in the order the USES clause names them (the
// list is linked newest first).
template <class F>
void for_each_used_in_source_order(const Image& img, uint32_t r, uint32_t depth, F&& f) {
  if (!r) return;
  ORVPC_ASSERT("LINK_PE", depth <= img.top());
  // Going to the end of the list before calling f reverses it: USES A, B is stored as B, A and
  // visited as A, B.
  for_each_used_in_source_order(img, img.u32(r + uses_rec::NEXT), depth + 1, f);
  f(get_unit(img.cstr(r + uses_rec::NAME)));
}
Image& image_or_assert(unit_record* u) {
  Image* img = unit_image(u);
  ORVPC_ASSERT("LINK_PE", img != nullptr && img->top() >= hdr::SIZE);
  return *img;
}
}  // namespace

void pe_linker::collect_unit(unit_record* u) {
  if (u->state & ust::COLLECTED) return;
  // Set before the recursion, so units that use each other in a circle end the walk instead of
  // repeating it.
  u->state |= ust::COLLECTED;
  Image& img = image_or_assert(u);
  read_resource_files(u, img);
  register_exports(img);
  // Used units are collected before this unit adds its own init call, so a unit's init runs after
  // those of the units it depends on, apart from circular uses.
  for_each_used_in_source_order(img, img.u32(hdr::IFACE_USES), 1, [this](unit_record* x) { collect_unit(x); });
  for_each_used_in_source_order(img, img.u32(hdr::IMPL_USES), 1, [this](unit_record* x) { collect_unit(x); });
  units.push_back(linked_unit{u, &img});
  if (img.u8(hdr::FLAGS) & hdr::FLAG_INIT) {
    uint32_t s = 0;
    uint32_t a = place_routine(img, hdr::INIT_ROUTINE, &s);
    ORVPC_ASSERT("LINK_PE", s == pe::CODE);
    startup_calls.push_back(a);
  }
}

void pe_linker::mark_unit(unit_record* u) {
  if (u->state & ust::FINAL_QUEUED) return;
  u->state |= ust::FINAL_QUEUED;
  Image& img = image_or_assert(u);
  if (img.u8(hdr::FLAGS) & hdr::FLAG_FINAL) {
    uint32_t s = 0;
    uint32_t a = place_routine(img, hdr::FINAL_ROUTINE, &s);
    ORVPC_ASSERT("LINK_PE", s == pe::CODE);
    startup_calls.push_back(a);
  }
  // The reverse of collect_unit: a unit's final routine comes before those of the units it uses.
  // If P uses A and A uses B, startup_calls ends up as init B, A, P, then final P, A, B.
  for_each_used(img, hdr::IMPL_USES, [this](unit_record* x) { mark_unit(x); });
  for_each_used(img, hdr::IFACE_USES, [this](unit_record* x) { mark_unit(x); });
}

// The SYSTEM variable bound to slot #115: first byte 1 for a console
// program, the 32-bit word after it 1 for a DLL.
void pe_linker::set_startup_flags() {
  unit_record* sys = find_unit("SYSTEM");
  Image* img = sys ? unit_image(sys) : nullptr;
  // Without a SYSTEM unit, or with an image too short for the slot, no flags are set and the link
  // goes on.
  if (!img || !img->in_range(STARTUP_FLAGS_SLOT, 4)) return;
  const uint32_t id = img->u32(STARTUP_FLAGS_SLOT);
  if (id == 0) return;
  ORVPC_ASSERT("LINK_PE", img->in_range(id, idf::NAME) && (img->u32(id + idf::FLAGS) & idf::F_VAR));
  // The variable must start its block, because the block's address is used below as the address of
  // the variable.
  ORVPC_ASSERT("LINK_PE", img->u32(id + idf::ADDRESS) == 0);
  Image* owner = owner_image(*img, img->u32(id + idf::DATA_UNIT));
  ORVPC_ASSERT("LINK_PE", owner != nullptr);
  const uint32_t block = img->u32(id + idf::DATA_BLOCK);
  // Placed explicitly, since the flags must be set even if no fixup ever reaches this block.
  uint32_t address = place_block(*owner, block, nullptr, 0);
  const placed_block* p = placed.find(*owner, block);
  // BSS has no bytes to write to, and the flags take 5 bytes: one byte and a 32-bit word.
  ORVPC_ASSERT("LINK_PE", p->section != pe::BSS && owner->u32(block + cb::SIZE) >= 5);
  sections[p->section].bytes[address] = target == 7 ? 1 : 0;
  store_u32(p->section, address + 1, dll ? 1 : 0);
}

void pe_linker::append_entry_code() {
  const uint32_t C = pe::CODE;
  entry_offset = section_alloc(C, 1);
  sections[C].bytes[entry_offset] = 0x60;
  for (uint32_t target : startup_calls) {
    uint32_t at = section_alloc(C, 5);
    sections[C].bytes[at] = 0xE8;
    // Counted from the end of the 5-byte call: at 0x101 with a target at 0x40, the field is 0x40 -
    // 0x106, or 0xFFFFFF3A. Both ends lie in CODE, so no fixup is needed.
    store_u32(C, at + 1, target - (at + 5));
  }
  entry_after_calls = sections[C].used;
  static const uint8_t program_end[] = {0xC3};
  static const uint8_t dll_end[] = {0x61, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x0C, 0x00};
  if (dll)
    section_append(C, dll_end, sizeof dll_end);
  else
    section_append(C, program_end, sizeof program_end);
  entry_end = sections[C].used;
}

// Block addresses in the table are absolute addresses in CODE: each gets a
// fixup, so they follow the section's RVA and base relocations.
void pe_linker::append_error_table() {
  // Must run after the last block is placed, because the table is built from the list of placed
  // blocks.
  error_table t = build_error_position_table(placed.entries(), units, pe::IMAGE_BASE);
  const uint32_t start =
      section_append(pe::CODE, t.bytes.data(), static_cast<uint32_t>(t.bytes.size()));
  for (uint32_t f : t.address_fields) add_fixup(true, false, pe::CODE, pe::CODE, start + f);
  // These fields already hold the image base. With the table at 0x2000 they become 0x402000, and a
  // CODE RVA of 0x1000 later makes that 0x403000.
  for (const field_ref& f : error_table_fields) add_u32(f.section, f.offset, start);
}

bool pe_linker::link_image() {
  // The marks live in the unit records, which outlast this linker; left over from an earlier link,
  // they would make the walks skip units.
  for (unit_record* u = unit_list; u; u = u->next) u->state &= ~(ust::COLLECTED | ust::FINAL_QUEUED);
  if (!(image_flags(program_image) & hdr::FLAG_PROGRAM)) return false;
  placed.reset();
  set_startup_flags();
  // Collecting first puts the init calls ahead of the final calls in startup_calls, and the entry
  // code can be written only once that list is complete.
  collect_unit(program);
  mark_unit(program);
  append_entry_code();
  // The table is added only when some placed code refers to it.
  if (!error_table_fields.empty()) append_error_table();
  if (size_info_flag) {
    std::printf("              code size = %d Bytes\n", static_cast<int>(sections[pe::CODE].used));
    std::printf("  initialized data size = %d Bytes\n", static_cast<int>(sections[pe::DATA].used));
    std::printf("uninitialized data size = %d Bytes\n", static_cast<int>(sections[pe::BSS].used));
  }
  return true;
}

// ---- pipeline ----------------------------------------------------------------

namespace {
void report_progress(unit_record* u, fil_tab_entry* f, int step) {
  if (progress_callback) progress_callback(u, f, 3, step);
}

}  // namespace

// The file is written through its file-table entry; the buffer is freed
// with the entry.
bool pe_write_file_entry(fil_tab_entry* f, const std::vector<uint8_t>& bytes) {
  fil_tab_reset_buffer(f, static_cast<uint32_t>(bytes.size()), false);
  // The guard avoids passing memcpy the null pointer an empty vector may have.
  if (!bytes.empty()) std::memcpy(f->buffer, bytes.data(), bytes.size());
  return fil_tab_write(f) != 0;
}

int pe_link_program(unit_record* program) {
  Image* img = unit_image(program);
  if (!(image_flags(img) & hdr::FLAG_PROGRAM)) {
    report_progress(program, nullptr, 0);
    return 0;
  }
  pe_linker l;
  l.program = program;
  l.program_image = img;
  l.target = target_code;
  l.dll = target_code == 9;
  l.output_name = make_output_name("", program->uname + (l.dll ? ".dll" : ".exe"));
  fil_tab_entry* out = fil_tab_open(nullptr, l.output_name);
  if (!l.write_stub_and_header()) {
    fil_tab_release(out);
    // The entry is deleted only when this was the last reference; another holder keeps it alive.
    if (out->ref_count == 0) fil_tab_delete(out);
    return 0;
  }
  report_progress(program, out, 1);
  l.create_sections();
  bool linked = false;
  try {
    if (l.link_image()) {
      // These four calls fill sections, so they come before the table entries and RVAs are
      // settled. The steps after assign_rvas need the addresses, and patching must be finished
      // before write_section_data copies the bytes.
      l.write_import_directory();
      l.build_export_table();
      l.build_resource_section();
      l.write_base_relocations();
      l.write_section_table();
      l.assign_rvas();
      l.patch_export_rvas();
      l.apply_fixups();
      l.relocate_resource_data_entries();
      l.write_section_data();
      l.fill_header();
      linked = true;
    }
  } catch (const pe_link_abort&) {
  } catch (const compile_abort&) {
  } catch (const ImageRangeError&) {
    l.placed.reset();
    assert_failed("LINK_PE", __LINE__);
  }
  // Runs after success and failure alike, as resource files may already have been read when a link
  // stops.
  l.release_resource_files();
  if (linked) {
    const uint32_t switches = effective_switches();
    if (!pe_write_file_entry(out, l.out))
      unit_error(program, "error writing file %s", l.output_name.c_str());
    else if (switches & (sw::D | sw::MAP)) {
      try {
        // The result can be dropped because a failure has already been reported. The D switch
        // alone gives just the .fsm; MAP adds the map file.
        l.write_fsm_and_map((switches & sw::MAP) != 0);
      } catch (const ImageRangeError&) {
        l.placed.reset();
        assert_failed("LINK_PE", __LINE__);
      }
    }
  }
  l.placed.reset();
  fil_tab_release(out);
  if (out->ref_count == 0) fil_tab_delete(out);
  report_progress(program, nullptr, 0);
  return 0;
}

}  // namespace orvpc
