// State of one OS/2 LX link, shared by the phases in lx_image.cpp (objects,
// output, header and the loader and fixup tables), lx_resources.cpp (.RES
// files and the resource table), lx_map.cpp (map and symbol files) and
// lx_link.cpp (placement and the pipeline).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link_skeleton.h"

namespace orvpc {

namespace lx {
// The header from the "LX" signature, a page, the most bytes of one object.
constexpr uint32_t HEADER_SIZE = 172, PAGE_SIZE = 4096, OBJECT_CAPACITY = 0x200000;
constexpr uint32_t OBJECT_ENTRY_SIZE = 24, PAGE_ENTRY_SIZE = 8, RESOURCE_ENTRY_SIZE = 14;
constexpr uint32_t DATA_PAGES_ALIGN = 512;
// Objects created by every link, by number.
enum object_number : uint32_t { DATA = 1, CODE = 2, STACK = 3, BSS = 4, FIRST_RESOURCE = 5 };
constexpr uint32_t RESOURCE_SLOTS = 16;
// Fixup source types.
constexpr uint8_t SRC_OFFSET32 = 0x07, SRC_SELF_REL32 = 0x08, SRC_PTR1616_ALIAS = 0x13;
}  // namespace lx

struct lx_fixup {
  enum kind_t : uint8_t { internal, import_ordinal, import_name };
  uint8_t source_type = 0;
  kind_t kind = internal;
  uint32_t source_offset = 0;  // of the 4-byte field in its object
  uint32_t target = 0;         // internal: object number; import: module ordinal
  uint32_t value = 0;          // internal: offset in the target object;
                               // import: ordinal, or the name's offset in
                               // the procedure name table
  uint32_t addend = 0;         // import: added to the target (0: none)
};

struct lx_object : link_area {
  uint32_t base = 0;
  uint32_t flags = 0;
  uint32_t number = 0;
  uint32_t first_page = 0;  // index in the object page table, from 1
  std::vector<lx_fixup> fixups;
  uint32_t pages() const { return (used + lx::PAGE_SIZE - 1) / lx::PAGE_SIZE; }
};

struct lx_export {
  uint32_t object = 0, offset = 0;
  uint32_t ordinal = 0xFFFFFFFF;  // none yet
  std::string name;               // declared name (empty when by ordinal)
  bool named = false;
};

// One resource; the first 14 bytes of the table entry are type, id, size,
// object and offset.
struct lx_resource {
  uint16_t type = 0, id = 0;
  uint32_t size = 0;
  uint16_t object = 0;
  uint32_t offset = 0;
  unit_record* unit = nullptr;  // the unit whose `$R` named the file
  uint32_t position = 0;        // of that directive
};

struct fil_tab_entry;

struct lx_linker : link_state {
  static constexpr const char* module = "LINK_LX";
  static constexpr uint32_t code = lx::CODE, data = lx::DATA, bss = lx::BSS;
  static constexpr bool slot_fixups = false, routines_in_code = false, collects_files = true;

  std::vector<lx_object> objects;  // by number - 1

  struct field_ref {
    uint32_t object, offset;
  };
  std::vector<field_ref> error_table_fields;  // fields of tag-6 fixups

  std::vector<std::string> import_modules;
  std::vector<std::string> import_procedures;
  std::vector<uint32_t> import_procedure_offsets;  // in the procedure name table
  uint32_t import_procedure_bytes = 0;

  std::vector<lx_export> exports;
  std::vector<lx_resource> resources;
  uint32_t resource_slots[lx::RESOURCE_SLOTS] = {};  // object numbers, 0 for none

  // ---- lx_image.cpp
  void create_objects();
  lx_object& object(uint32_t number);
  uint8_t& byte_at(uint32_t number, uint32_t off) { return object(number).bytes[off]; }
  uint32_t base_of(uint32_t number) { return object(number).base; }
  uint32_t object_alloc(uint32_t number, uint32_t n);  // zeroed bytes at the end
  uint32_t object_append(uint32_t number, const uint8_t* bytes, uint32_t n);
  uint32_t object_new(const std::string& name, uint32_t flags, uint32_t base);
  uint32_t load_u32(uint32_t number, uint32_t off) const;
  void store_u32(uint32_t number, uint32_t off, uint32_t v);
  void add_u32(uint32_t number, uint32_t off, uint32_t v) {
    store_u32(number, off, load_u32(number, off) + v);
  }
  uint32_t image_alloc(uint32_t n);  // header-relative offset of n zeroed bytes
  void put_header_u32(uint32_t field, uint32_t v);
  uint32_t header_u32(uint32_t field) const;
  uint32_t total_pages() const;
  bool write_stub_and_header();
  void write_object_table();
  void number_exports();
  void write_resident_names();
  void write_entry_table();
  void write_fixup_tables();
  void write_import_tables();
  void write_pages();

  // ---- fixups (lx_image.cpp)
  void fixup_internal(uint32_t object, uint32_t source_offset, bool absolute,
                      uint32_t target_object, uint32_t target_offset);
  void fixup_import_ordinal(uint32_t object, uint32_t source_offset, uint8_t source_type,
                            const std::string& module, uint32_t ordinal);
  void fixup_import_name(uint32_t object, uint32_t source_offset, uint8_t source_type,
                         const std::string& module, const std::string& name);

  // ---- lx_resources.cpp
  void read_res_file(unit_record* u, const std::string& name, uint32_t position);
  uint32_t resource_object(uint16_t memory_flags);
  void sort_resources();
  void write_resource_table();

  // ---- lx_map.cpp
  // The .fsm, and with `with_map` the map file first; false after a
  // reported failure.
  bool write_fsm_and_map(bool with_map);

  // ---- lx_link.cpp: the hooks of block_placer.h and link_skeleton.h
  uint32_t place_uninitialised(uint32_t size, uint32_t) {
    return object(lx::BSS).base + object_alloc(lx::BSS, size);
  }
  // Back to back.
  uint32_t place_initialised(uint32_t o, const uint8_t* bytes, uint32_t size, uint32_t) {
    const uint32_t offset = object_append(o, bytes, size);
    return object(o).base + offset;
  }
  void refer(uint32_t o, uint32_t end, bool relative, uint32_t to, uint32_t target);
  void refer_import(const Image& t, uint32_t routine, bool relative, uint32_t o, uint32_t end);
  void refer_error_table(uint32_t o, uint32_t end);
  void before_collect();
  bool build();
  void finish() {}  // nothing to release

  void link_image();
  void end_loader_section();
  void register_exports(Image& img);
  void append_entry_code();
  void append_error_table();
};

// Slot of a resource by its memory flags: discardable 4, moveable 1,
// pure 2, preload 8.
uint32_t lx_resource_object_slot(uint16_t memory_flags);


}  // namespace orvpc
