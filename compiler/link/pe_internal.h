// State of one Win32 PE link, shared by the phases in pe_image.cpp
// (sections, output and headers), pe_tables.cpp (imports, exports, base
// relocations, internal fixups), pe_resources.cpp (.RES files and .rsrc),
// pe_map.cpp (map and symbol files) and pe_link.cpp (placement and the
// pipeline).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link_skeleton.h"

namespace orvpc {

namespace pe {
constexpr uint32_t IMAGE_BASE = 0x400000;
constexpr uint32_t SECTION_ALIGN = 0x1000;
constexpr uint32_t FILE_ALIGN = 0x200;
constexpr uint32_t HEADER_SIZE = 248;
constexpr uint32_t SECTION_ENTRY_SIZE = 40;
enum section_index : uint32_t { CODE = 0, DATA, BSS, EDATA, IDATA, STUBS, RELOC, RSRC, COUNT };
}  // namespace pe

struct pe_fixup {
  uint32_t offset;   // position of the 4-byte field in its section
  uint32_t target;   // section whose RVA is added
  uint32_t source;   // section holding the field
  bool absolute;     // the field holds an address (the image base is in it)
  bool rva_only;     // the field holds an RVA: no base relocation
};

// Zero-filled: BSS.
struct pe_section : link_area {
  uint32_t capacity = 0;
  uint32_t rva = 0;
  uint32_t characteristics = 0;
  uint32_t index = 0;
  uint32_t table_entry = 0;  // file offset of its section-table entry
  uint32_t raw_size = 0, raw_pointer = 0;
  std::vector<pe_fixup> fixups;
};

struct pe_import_routine {
  uint32_t stub = 0;  // offset of the jump stub in .stubs
  bool by_ordinal = false;
  uint32_t ordinal = 0;
  std::string name;
};
struct pe_import_dll {
  std::string name;
  std::vector<pe_import_routine> routines;
};

struct pe_export_slot {
  uint32_t section = 0, offset = 0;
  int64_t ordinal = -1;  // -1: unused
  std::string name;
  bool named = false;
};
struct pe_named_export {
  std::string name;
  uint32_t section = 0, offset = 0;
};

// One resource of a .RES file, read in place from the file's buffer. Type
// and name fields are sequences of u16 values: 0xFFFF and a number, or a
// name with its terminating zero (the count includes the terminator).
struct pe_resource {
  const uint8_t* file = nullptr;  // buffer of the file it came from
  uint32_t type_at = 0, type_len = 0;
  uint32_t name_at = 0, name_len = 0;
  uint16_t language = 0;
  uint32_t data_at = 0, data_size = 0;
  // Directory entries opened for it in .rsrc (0 for none; no entry sits at
  // offset 0, which is the root directory's header).
  uint32_t type_entry = 0, name_entry = 0, lang_entry = 0, data_entry = 0;
};
constexpr uint32_t PE_MAX_RESOURCES = 1024;

struct fil_tab_entry;

struct pe_linker : link_state {
  static constexpr const char* module = "LINK_PE";
  static constexpr uint32_t code = pe::CODE, data = pe::DATA, bss = pe::BSS;
  static constexpr bool slot_fixups = false, routines_in_code = false, collects_files = true;

  std::vector<pe_section> sections;

  struct field_ref {
    uint32_t section, offset;
  };
  std::vector<field_ref> error_table_fields;  // fields of tag-6 fixups

  std::vector<pe_import_dll> imports;
  std::vector<pe_export_slot> export_slots;
  std::vector<pe_named_export> named_exports;
  uint32_t export_count = 0;
  uint32_t export_dir_start = 0, export_dir_size = 0;
  uint32_t export_address_table = 0;  // offset in .edata
  uint32_t import_dir_start = 0, import_dir_size = 0;
  uint32_t reloc_start = 0, reloc_size = 0;
  bool has_relocs = false;

  std::vector<pe_resource> resources;
  std::vector<fil_tab_entry*> resource_files;  // one reference each

  // ---- pe_image.cpp
  void create_sections();
  pe_section& section(uint32_t i) { return sections[i]; }
  uint8_t& byte_at(uint32_t s, uint32_t off) { return sections[s].bytes[off]; }
  uint32_t base_of(uint32_t) const { return 0; }  // offsets are addresses
  uint32_t section_alloc(uint32_t s, uint32_t n);  // zeroed bytes at the end
  uint32_t section_append(uint32_t s, const uint8_t* bytes, uint32_t n);
  void section_align(uint32_t s, uint32_t n);
  uint32_t image_alloc(uint32_t n);
  uint32_t load_u32(uint32_t s, uint32_t off) const;
  void store_u32(uint32_t s, uint32_t off, uint32_t v);
  void add_u32(uint32_t s, uint32_t off, uint32_t v) { store_u32(s, off, load_u32(s, off) + v); }
  bool write_stub_and_header();
  void write_section_table();
  void assign_rvas();
  void write_section_data();
  void fill_header();
  uint32_t non_empty_sections() const;

  // ---- pe_tables.cpp
  void add_fixup(bool absolute, bool rva_only, uint32_t target, uint32_t source, uint32_t offset);
  uint32_t import_by_name(const std::string& dll, const std::string& name);
  uint32_t import_by_ordinal(const std::string& dll, uint32_t ordinal);
  void ref_import(bool relative, uint32_t s, uint32_t field_end, uint32_t stub);
  void register_exports(Image& img);
  void build_export_table();
  void patch_export_rvas();
  void write_import_directory();
  void write_base_relocations();
  void apply_fixups();

  // ---- pe_resources.cpp
  void read_res_file(unit_record* u, const std::string& name, uint32_t position);
  void build_resource_section();
  void relocate_resource_data_entries();
  void release_resource_files();

  // ---- pe_map.cpp
  // The .fsm, and with `with_map` the map file first; false after a
  // reported failure.
  bool write_fsm_and_map(bool with_map);

  // ---- pe_link.cpp: the hooks of block_placer.h and link_skeleton.h
  uint32_t place_uninitialised(uint32_t size, uint32_t) { return section_alloc(pe::BSS, size); }
  uint32_t place_initialised(uint32_t s, const uint8_t* bytes, uint32_t size, uint32_t align) {
    section_align(s, align);
    return section_append(s, bytes, size);
  }
  void refer(uint32_t s, uint32_t end, bool relative, uint32_t to, uint32_t target);
  void refer_import(const Image& t, uint32_t routine, bool relative, uint32_t s, uint32_t end);
  void refer_error_table(uint32_t s, uint32_t end);
  void before_collect();
  bool build();
  void finish() { release_resource_files(); }

  bool link_image();
  void append_entry_code();
  void append_error_table();
};

}  // namespace orvpc
