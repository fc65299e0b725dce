// Builds unit images by hand for linker tests: header, unit entries, uses
// records, code and data blocks with fixups, routine records with
// identifiers and line tables, imports, exports, and the SYSTEM start-up
// flags slot. Units are installed as unit records whose images are bound to
// each other as make binds them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "image.h"

namespace orvpc {

struct unit_record;

namespace test {

struct line {
  uint32_t file;  // source-file record, 0 for the main source
  uint32_t line;
  uint32_t code;
  uint8_t kind;
};

class unit_builder {
 public:
  // flags: hdr::FLAG_*; SYSTEM images get room for the built-in block.
  unit_builder(const std::string& name, uint8_t flags);

  Image& img() { return *img_; }
  uint32_t own() const { return own_; }
  const std::string& name() const { return name_; }

  // Uses record in the interface (or implementation) list plus a unit entry.
  uint32_t use(const std::string& name, bool implementation = false);
  uint32_t unit_entry(const std::string& name) const;

  uint32_t string(const std::string& s);
  uint32_t ident(const std::string& name, uint32_t flags);
  // code_block with its bytes (code flag set when `code`).
  uint32_t block(const std::vector<uint8_t>& bytes, bool code, uint8_t align = 0);
  uint32_t bss_block(uint32_t size);
  // Fixup at the head of the block's list; `offs` is the end of the field.
  void fixup(uint32_t block, uint8_t tag, uint32_t offs, uint32_t seg_offs, uint32_t seg_unit,
             uint16_t slot = 0);
  // Routine record (and its identifier when `name` is not empty).
  uint32_t routine(const std::string& name, uint32_t block, uint32_t entry = 0);
  uint32_t import_by_name(const std::string& name, const std::string& dll,
                          const std::string& imported);
  uint32_t import_by_ordinal(const std::string& name, const std::string& dll, uint32_t ordinal);
  void export_by_ordinal(uint32_t routine, int32_t ordinal);
  void export_by_name(uint32_t routine, const std::string& name);
  // Initialisation / finalisation body in the header records.
  void set_init(uint32_t block, uint32_t entry = 0);
  void set_final(uint32_t block, uint32_t entry = 0);
  uint32_t source_file(const std::string& name, uint8_t kind);
  void set_lines(uint32_t routine, const std::vector<line>& lines);
  // SYSTEM: slot #115 names a variable with this data block.
  void set_startup_flags_block(uint32_t block);

  // Creates (or finds) the unit record and gives it this image.
  unit_record* install();

 private:
  uint32_t alloc(uint32_t n);
  std::shared_ptr<Image> img_;
  std::string name_;
  uint32_t own_ = 0;
  uint32_t last_unit_ = 0;
  std::vector<std::pair<std::string, uint32_t>> units_;
};

// Binds every unit entry of every installed image to the unit record of its
// name (call after all units are installed).
void bind_installed_units();

// Installs the units in the order given, binds them and returns the last
// one's record (the program).
unit_record* install_units(std::initializer_list<unit_builder*> units);

// A program and the units it uses. `unit` makes a unit's builder (or finds
// it), `uses` also appends the program's uses record for it; install()
// installs the units in the order they were made, the program last, and
// binds them.
class program_kit {
 public:
  explicit program_kit(const std::string& name = "P");
  unit_builder& unit(const std::string& name);
  unit_builder& uses(const std::string& name);
  // The program's unit entry of a used unit.
  uint32_t entry(const std::string& name) const { return prog.unit_entry(name); }
  // With `body`, the program's initialisation body is set first.
  unit_record* install();
  unit_record* install(uint32_t body);

  unit_builder prog;

 private:
  std::vector<std::unique_ptr<unit_builder>> units_;
};

// Fresh global state for a link test: units, images, file table, settings.
void reset_link_state();

}  // namespace test
}  // namespace orvpc
