// The steps the linkers take alike: collecting the units (initialisation
// routines placed in the order the program runs them) and marking them
// (finalisation routines), the start-up flags and the pipeline. A linker
// `L` is a `link_state` with the hooks block_placer.h names and these:
//   static constexpr bool collects_files   resources and exports per unit:
//     void read_res_file(u, name, position)  a resource file a unit names
//     void register_exports(img)
//   void before_collect()                  after the placed blocks are reset
//   uint8_t& byte_at(s, offset)            bytes of section s (offsets from
//   void store_u32(s, offset, v)           its start, addresses from base_of)
//   uint32_t base_of(s)
#pragma once

#include <cstdint>

#include "block_placer.h"
#include "driver/file_table.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "link_skeleton.h"
#include "records.h"
#include "res_import.h"
#include "unit_file.h"
#include "units.h"

namespace orvpc {

// ---- units -------------------------------------------------------------------

template <class F>
void for_each_used(const Image& img, uint32_t head_field, const char* module, F&& f) {
  uint32_t steps = 0;
  for (uint32_t r = img.u32(head_field); r; r = img.u32(r + uses_rec::NEXT)) {
    ORVPC_ASSERT(module, ++steps <= img.top());
    f(get_unit(img.cstr(r + uses_rec::NAME)));
  }
}

// The units of a uses list in the order the USES clause names them (the
// list is linked newest first).
template <class F>
void for_each_used_in_source_order(const Image& img, uint32_t r, uint32_t depth, const char* module,
                                   F&& f) {
  if (!r) return;
  ORVPC_ASSERT(module, depth <= img.top());
  for_each_used_in_source_order(img, img.u32(r + uses_rec::NEXT), depth + 1, module, f);
  f(get_unit(img.cstr(r + uses_rec::NAME)));
}

Image& linked_image(unit_record* u, const char* module);

template <class L>
uint32_t place_block(L& l, Image& img, uint32_t block, Image* owner, uint32_t routine) {
  block_placer<L> placer(l);
  return placer.place(img, block, owner, routine);
}

// Address of the routine's entry; `section_out` gets the section it is in.
template <class L>
uint32_t place_routine(L& l, Image& img, uint32_t routine, uint32_t* section_out) {
  ORVPC_ASSERT(L::module, img.in_range(routine, pd::SIZE));
  const uint32_t block = img.u32(routine + pd::BLOCK);
  ORVPC_ASSERT(L::module, block != 0);
  const uint32_t address = place_block(l, img, block, &img, routine);
  if (section_out) *section_out = l.placed.find(img, block)->section;
  return address + img.u32(routine + pd::ENTRY);
}

// The routine the export record `entry` of img names, placed as
// place_routine does.
template <class L>
uint32_t place_exported_routine(L& l, Image& img, uint32_t entry, uint32_t* section_out) {
  Image* owner = owner_image(img, img.u32(entry + ex::ROUTINE + 4));
  ORVPC_ASSERT(L::module, owner != nullptr);
  const uint32_t id = img.u32(entry + ex::ROUTINE);
  ORVPC_ASSERT(L::module, owner->u32(id + idf::FLAGS) & idf::F_ROUTINE);
  return place_routine(l, *owner, owner->u32(id + idf::ROUTINE), section_out);
}

template <class L>
uint32_t place_startup_routine(L& l, Image& img, uint32_t routine) {
  uint32_t s = 0;
  const uint32_t a = place_routine(l, img, routine, &s);
  ORVPC_ASSERT(L::module, s == L::code);
  l.startup_calls.push_back(a);
  return a;
}

// The resource files the unit names, in list order.
template <class L>
void read_resource_files(L& l, unit_record* u, const Image& img) {
  uint32_t steps = 0;
  for (uint32_t e = img.u32(hdr::RESOURCE_FILES); e; e = img.u32(e + resfile_rec::NEXT)) {
    ORVPC_ASSERT(L::module, ++steps <= img.top());
    l.read_res_file(u, img.cstr(e + resfile_rec::NAME), img.u32(e + resfile_rec::POSITION));
  }
}

// The unit after the units it uses, interface uses first.
template <class L>
void collect_unit(L& l, unit_record* u) {
  if (u->state & ust::COLLECTED) return;
  u->state |= ust::COLLECTED;
  Image& img = linked_image(u, L::module);
  if constexpr (L::collects_files) {
    read_resource_files(l, u, img);
    l.register_exports(img);
  }
  auto collect = [&l](unit_record* x) { collect_unit(l, x); };
  for_each_used_in_source_order(img, img.u32(hdr::IFACE_USES), 1, L::module, collect);
  for_each_used_in_source_order(img, img.u32(hdr::IMPL_USES), 1, L::module, collect);
  l.units.push_back(linked_unit{u, &img});
  if (img.u8(hdr::FLAGS) & hdr::FLAG_INIT) {
    const uint32_t a = place_startup_routine(l, img, hdr::INIT_ROUTINE);
    if (u == l.program) l.program_init = a;
  }
}

// The unit before the units it uses, implementation uses first.
template <class L>
void mark_unit(L& l, unit_record* u) {
  if (u->state & ust::FINAL_QUEUED) return;
  u->state |= ust::FINAL_QUEUED;
  Image& img = linked_image(u, L::module);
  if (img.u8(hdr::FLAGS) & hdr::FLAG_FINAL) place_startup_routine(l, img, hdr::FINAL_ROUTINE);
  auto mark = [&l](unit_record* x) { mark_unit(l, x); };
  for_each_used(img, hdr::IMPL_USES, L::module, mark);
  for_each_used(img, hdr::IFACE_USES, L::module, mark);
}

// Every unit from the program down, each placing its routines.
template <class L>
void collect_and_mark_units(L& l) {
  for (unit_record* u = unit_list; u; u = u->next)
    u->state &= ~(ust::COLLECTED | ust::FINAL_QUEUED);
  l.placed.reset();
  l.before_collect();
  collect_unit(l, l.program);
  l.init_call_count = l.startup_calls.size();
  mark_unit(l, l.program);
}

// The SYSTEM variable bound to slot #115: first byte `first_byte`, the
// 32-bit word after it 1 for a DLL.
template <class L>
void set_startup_flags(L& l, uint8_t first_byte) {
  unit_record* sys = find_unit("SYSTEM");
  Image* img = sys ? unit_image(sys) : nullptr;
  if (!img || !img->in_range(STARTUP_FLAGS_SLOT, 4)) return;
  const uint32_t id = img->u32(STARTUP_FLAGS_SLOT);
  if (id == 0) return;
  ORVPC_ASSERT(L::module, img->in_range(id, idf::NAME) && (img->u32(id + idf::FLAGS) & idf::F_VAR));
  ORVPC_ASSERT(L::module, img->u32(id + idf::ADDRESS) == 0);
  Image* owner = owner_image(*img, img->u32(id + idf::DATA_UNIT));
  ORVPC_ASSERT(L::module, owner != nullptr);
  const uint32_t block = img->u32(id + idf::DATA_BLOCK);
  const uint32_t address = place_block(l, *owner, block, nullptr, 0);
  const placed_block* p = l.placed.find(*owner, block);
  ORVPC_ASSERT(L::module, p->section != L::bss && owner->u32(block + cb::SIZE) >= 5);
  const uint32_t at = address - l.base_of(p->section);
  l.byte_at(p->section, at) = first_byte;
  l.store_u32(p->section, at + 1, l.dll ? 1 : 0);
}

// ---- pipeline ----------------------------------------------------------------

// Links a program into <unit name>.exe (.dll for `dll_target`): the stub and
// header (`write_stub_and_header`), then `build` (false: nothing to write),
// `finish` whatever the outcome, then the file and, with DEBUG or MAP,
// `write_fsm_and_map`.
template <class L>
int link_program(unit_record* program, uint32_t dll_target) {
  Image* img = unit_image(program);
  if (!(image_flags(img) & hdr::FLAG_PROGRAM)) {
    report_link_progress(program, nullptr, 0);
    return 0;
  }
  L l;
  l.program = program;
  l.program_image = img;
  l.target = target_code;
  l.dll = target_code == dll_target;
  l.output_name = make_output_name("", program->uname + (l.dll ? ".dll" : ".exe"));
  fil_tab_entry* out = fil_tab_open(nullptr, l.output_name);
  if (!l.write_stub_and_header()) {
    release_file_entry(out);
    return 0;
  }
  report_link_progress(program, out, 1);
  const bool linked = run_link_step(l, L::module, [&l] { return l.build(); });
  l.finish();
  if (linked) {
    const uint32_t switches = effective_switches();
    if (!write_file_entry(out, l.out))
      unit_error(program, "error writing file %s", l.output_name.c_str());
    else if (switches & (sw::D | sw::MAP))
      run_output_step(l, L::module, [&] { l.write_fsm_and_map((switches & sw::MAP) != 0); });
  }
  l.placed.reset();
  release_file_entry(out);
  report_link_progress(program, nullptr, 0);
  return 0;
}

}  // namespace orvpc
