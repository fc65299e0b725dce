// OS/2 LX link: smart placement of the blocks that fixups reach, fixup
// resolution by tag, the start-up flags, exports, the entry code, the
// error-position table, and the pipeline of phases that writes the file.
//
// Block addresses are the object's base plus the offset in the object.
// Programs load at those bases and carry fixup records for imports only;
// a DLL also gets internal records for every address that leaves its
// object (and every absolute one).
//
// Entry code:  program  E8 rel32 per init and final routine, C3
//              DLL      33 C0 3B 44 24 08 0F 85 rel32 (to the final calls
//                       when the second stack argument is not 0), init
//                       calls, 33 C0 40 C3, final calls, C3
#include "lx_link.h"

#include <cstdio>

#include "driver/messages.h"
#include "link_steps.h"
#include "driver/switches.h"
#include "lx_internal.h"
#include "records.h"
#include "units.h"

namespace orvpc {

// ---- placement ---------------------------------------------------------------

// The field ending at `end` (an address in object `o`) refers to `target`
// in object `to`: patch it and, in a DLL, record the internal fixup.
void lx_linker::refer(uint32_t o, uint32_t end, bool relative, uint32_t to, uint32_t target) {
  lx_object& src = object(o);
  const uint32_t field = end - 4 - src.base;
  const uint32_t addend = load_u32(o, field);
  store_u32(o, field, addend + (relative ? target - end : target));
  if (!dll || (relative && to == o)) return;
  fixup_internal(o, field, !relative, to, target - object(to).base + addend);
}

void lx_linker::refer_import(const Image& t, uint32_t routine, bool relative, uint32_t o,
                             uint32_t end) {
  const uint8_t flags = t.u8(routine + pd::FLAGS);
  const uint8_t type = (flags & pd::F_16BIT) ? lx::SRC_PTR1616_ALIAS
                       : relative            ? lx::SRC_SELF_REL32
                                             : lx::SRC_OFFSET32;
  const std::string module_name = t.cstr(t.u32(routine + pd::DLL_NAME));
  const uint32_t field = end - 4 - object(o).base;
  if (flags & pd::F_BY_ORDINAL)
    fixup_import_ordinal(o, field, type, module_name, t.u32(routine + pd::ORDINAL));
  else
    fixup_import_name(o, field, type, module_name, t.cstr(t.u32(routine + pd::IMPORT_NAME)));
}

void lx_linker::refer_error_table(uint32_t o, uint32_t end) {
  error_table_fields.push_back({o, end - 4 - object(o).base});
}

// First byte 1 for a full-screen program.
void lx_linker::before_collect() { set_startup_flags(*this, target == 3 ? 1 : 0); }

// ---- units -------------------------------------------------------------------

// Every export of the unit in list order, with its placed routine.
void lx_linker::register_exports(Image& img) {
  uint32_t steps = 0;
  for (uint32_t e = img.u32(hdr::EXPORTS); e; e = img.u32(e + ex::NEXT)) {
    ORVPC_ASSERT("LINK_LX", ++steps <= img.top() && img.in_range(e, ex::VALUE));
    uint32_t object = 0;
    const uint32_t address = place_exported_routine(*this, img, e, &object);
    lx_export x;
    x.object = object;
    x.offset = address - this->object(object).base;
    if (img.u32(e + ex::KIND) == ex::KIND_ORDINAL) {
      const int32_t ordinal = img.i32(e + ex::VALUE);
      if (ordinal <= 0 || ordinal > 0xFFFF)
        link_error(*this, "export ordinal %d out of range", static_cast<int>(ordinal));
      x.ordinal = static_cast<uint32_t>(ordinal);
    } else {
      x.name = img.cstr(e + ex::VALUE);
      x.named = true;
    }
    exports.push_back(std::move(x));
  }
}

void lx_linker::append_entry_code() {
  const uint32_t C = lx::CODE;
  const uint32_t base = object(C).base;
  auto call = [&](uint32_t target) {
    uint32_t at = object_alloc(C, 5);
    object(C).bytes[at] = 0xE8;
    store_u32(C, at + 1, target - (base + at + 5));
  };
  entry_offset = object(C).used;
  uint32_t jump_field = 0;
  if (dll) {
    static const uint8_t test_term[] = {0x33, 0xC0, 0x3B, 0x44, 0x24, 0x08, 0x0F, 0x85, 0, 0, 0, 0};
    jump_field = object_append(C, test_term, sizeof test_term) + 8;
  }
  for (size_t i = 0; i < init_call_count; ++i) call(startup_calls[i]);
  if (dll) {
    static const uint8_t return_one[] = {0x33, 0xC0, 0x40, 0xC3};
    object_append(C, return_one, sizeof return_one);
    store_u32(C, jump_field, object(C).used - (jump_field + 4));
  }
  for (size_t i = init_call_count; i < startup_calls.size(); ++i) call(startup_calls[i]);
  entry_after_calls = object(C).used;
  static const uint8_t ret[] = {0xC3};
  object_append(C, ret, 1);
  entry_end = object(C).used;
}

// In the code object, with the block addresses as they are (the objects'
// bases); a DLL relocates them and the fields that name the table.
void lx_linker::append_error_table() {
  error_table t = build_error_position_table(placed.entries(), units, 0);
  const uint32_t C = lx::CODE;
  const uint32_t start = object_append(C, t.bytes.data(), static_cast<uint32_t>(t.bytes.size()));
  if (dll) {
    // The table lists the blocks with an owning image, in sorted order.
    size_t k = 0;
    for (const placed_block& p : placed.entries()) {
      if (!p.image) continue;
      ORVPC_ASSERT("LINK_LX", k < t.address_fields.size());
      fixup_internal(C, start + t.address_fields[k++], true, p.section,
                     p.address - object(p.section).base);
    }
  }
  for (const field_ref& f : error_table_fields) {
    const uint32_t addend = load_u32(f.object, f.offset);
    store_u32(f.object, f.offset, addend + object(C).base + start);
    if (dll) fixup_internal(f.object, f.offset, true, C, start + addend);
  }
}

void lx_linker::link_image() {
  collect_and_mark_units(*this);
  append_entry_code();
  put_header_u32(28, entry_offset);
  if (!error_table_fields.empty()) append_error_table();
  if (size_info_flag)
    print_section_sizes(object(lx::CODE).used, object(lx::DATA).used, object(lx::BSS).used);
  object(lx::STACK).used = stack_size;
}

// The loader section ends where the fixup section starts.
void lx_linker::end_loader_section() {
  put_header_u32(56, static_cast<uint32_t>(out.size()) - header_at);
}

// ---- pipeline ----------------------------------------------------------------

// The phases after the link, in file order.
bool lx_linker::build() {
  static constexpr void (lx_linker::*phases[])() = {
      &lx_linker::create_objects, &lx_linker::link_image, &lx_linker::write_object_table,
      &lx_linker::sort_resources, &lx_linker::write_resource_table, &lx_linker::number_exports,
      &lx_linker::write_resident_names, &lx_linker::write_entry_table,
      &lx_linker::end_loader_section, &lx_linker::write_fixup_tables,
      &lx_linker::write_import_tables, &lx_linker::write_pages};
  for (auto phase : phases) (this->*phase)();
  return true;
}

int lx_link_program(unit_record* program) { return link_program<lx_linker>(program, 5); }

}  // namespace orvpc
