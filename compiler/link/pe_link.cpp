// Win32 PE link: smart placement of the blocks that fixups reach, fixup
// resolution by tag, the start-up flags, the entry code, the error-position
// table, and the pipeline of phases that writes the file.
//
// Entry code:  program  60, E8 rel32 per init and final routine, C3
//              DLL      60, E8 rel32 ..., 61 B8 01 00 00 00 C2 0C 00
#include "pe_link.h"

#include <cstdio>

#include "driver/messages.h"
#include "link_steps.h"
#include "driver/switches.h"
#include "pe_internal.h"
#include "records.h"
#include "units.h"

namespace orvpc {

// ---- placement ---------------------------------------------------------------

// Addresses hold the image base and get a base relocation; a relative
// field needs a fixup only when it leaves its section.
void pe_linker::refer(uint32_t s, uint32_t end, bool relative, uint32_t to, uint32_t target) {
  if (relative) {
    add_u32(s, end - 4, target - end);
    if (to != s) add_fixup(false, false, to, s, end - 4);
  } else {
    add_u32(s, end - 4, target + pe::IMAGE_BASE);
    add_fixup(true, false, to, s, end - 4);
  }
}

void pe_linker::refer_import(const Image& t, uint32_t routine, bool relative, uint32_t s,
                             uint32_t end) {
  const std::string dll = t.cstr(t.u32(routine + pd::DLL_NAME));
  const uint32_t stub = (t.u8(routine + pd::FLAGS) & pd::F_BY_ORDINAL)
                            ? import_by_ordinal(dll, t.u32(routine + pd::ORDINAL))
                            : import_by_name(dll, t.cstr(t.u32(routine + pd::IMPORT_NAME)));
  ref_import(relative, s, end, stub);
}

void pe_linker::refer_error_table(uint32_t s, uint32_t end) {
  ORVPC_ASSERT("LINK_PE", s == pe::CODE);
  error_table_fields.push_back({s, end - 4});
  add_u32(s, end - 4, pe::IMAGE_BASE);
  add_fixup(true, false, pe::CODE, s, end - 4);
}

// First byte 1 for a console program.
void pe_linker::before_collect() { set_startup_flags(*this, target == 7 ? 1 : 0); }

// ---- entry code --------------------------------------------------------------

void pe_linker::append_entry_code() {
  const uint32_t C = pe::CODE;
  entry_offset = section_alloc(C, 1);
  sections[C].bytes[entry_offset] = 0x60;
  for (uint32_t target : startup_calls) {
    uint32_t at = section_alloc(C, 5);
    sections[C].bytes[at] = 0xE8;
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
  error_table t = build_error_position_table(placed.entries(), units, pe::IMAGE_BASE);
  const uint32_t start =
      section_append(pe::CODE, t.bytes.data(), static_cast<uint32_t>(t.bytes.size()));
  for (uint32_t f : t.address_fields) add_fixup(true, false, pe::CODE, pe::CODE, start + f);
  for (const field_ref& f : error_table_fields) add_u32(f.section, f.offset, start);
}

bool pe_linker::link_image() {
  if (!(image_flags(program_image) & hdr::FLAG_PROGRAM)) return false;
  collect_and_mark_units(*this);
  append_entry_code();
  if (!error_table_fields.empty()) append_error_table();
  if (size_info_flag)
    print_section_sizes(sections[pe::CODE].used, sections[pe::DATA].used, sections[pe::BSS].used);
  return true;
}

// ---- pipeline ----------------------------------------------------------------

// The tables, then addresses, then the file.
bool pe_linker::build() {
  static constexpr void (pe_linker::*phases[])() = {
      &pe_linker::write_import_directory, &pe_linker::build_export_table,
      &pe_linker::build_resource_section, &pe_linker::write_base_relocations,
      &pe_linker::write_section_table,    &pe_linker::assign_rvas,
      &pe_linker::patch_export_rvas,      &pe_linker::apply_fixups,
      &pe_linker::relocate_resource_data_entries, &pe_linker::write_section_data,
      &pe_linker::fill_header};
  create_sections();
  if (!link_image()) return false;
  for (auto phase : phases) (this->*phase)();
  return true;
}

int pe_link_program(unit_record* program) { return link_program<pe_linker>(program, 9); }

}  // namespace orvpc
