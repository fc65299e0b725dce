// Linker common: the placed-block table (the link slot of a code_block
// record names its entry), the list of linked units, the error-table source
// list, packed numbers, the placed-block sort and the error-position table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace orvpc {

struct fil_tab_entry;
struct unit_record;

struct placed_block {
  Image* block_image = nullptr;  // image that holds the code_block record
  uint32_t block = 0;            // offset of the code_block record
  uint32_t address = 0;          // offset in its section (area, object)
  Image* image = nullptr;        // owning image; null for a plain block
  uint32_t routine = 0;          // routine record in `image`, 0 for none
  uint32_t section = 0;
};

// Entries are appended and never removed during a link; the table clears
// every link slot it set when it is reset or destroyed.
class placed_block_table {
 public:
  static constexpr uint32_t max_entries = 1024 * 256;

  placed_block_table() = default;
  ~placed_block_table() { reset(); }
  placed_block_table(const placed_block_table&) = delete;
  placed_block_table& operator=(const placed_block_table&) = delete;

  // Entry that the block's link slot names, or null when not placed.
  placed_block* find(const Image& img, uint32_t block);
  // Appends a zeroed entry for the block and stores it in the link slot.
  placed_block& add(Image& img, uint32_t block);
  void reset();

  std::vector<placed_block>& entries() { return entries_; }
  size_t size() const { return entries_.size(); }

 private:
  std::vector<placed_block> entries_;
};

// By section, then by address: the Shell sort whose gap runs n, n/2 - 1, ...
// with each insertion pass taken from the back of the table.
void placed_blocks_sort(std::vector<placed_block>& v);

// Packed number: below 0xC0 one byte; otherwise 0xC0 + n mod 64, then n / 64
// in 7-bit groups, most significant first, bit 7 on the last group.
void put_packed_number(std::vector<uint8_t>& out, uint32_t n);

// Unit and image of one linked unit.
struct linked_unit {
  unit_record* unit = nullptr;
  Image* image = nullptr;
};

// The unit of `units` whose image is img; null when none is.
const linked_unit* unit_of_image(const std::vector<linked_unit>& units, const Image* img);

// Error-position table, built in a buffer: `address_fields` lists the
// offsets (from the table start) of the 4-byte block addresses, for the
// target to relocate.
struct error_table {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> address_fields;
};

// Sorts the placed blocks and writes the table; every block address stored
// gets `address_bias` added. Blocks of images outside `units` are an
// internal error.
error_table build_error_position_table(std::vector<placed_block>& placed,
                                       const std::vector<linked_unit>& units,
                                       uint32_t address_bias);

// Name of a placed block in the error-position table (cut to 255).
std::string placed_block_name(const placed_block& p, const std::string& unit_name);


// An error of the unit that named a resource file, at its directive; a
// position that lies in no loaded source (a unit read from its unit file)
// is dropped.
void resource_error(unit_record* u, uint32_t position, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The resource file along the object path, loaded; null after a reported
// error of the unit that named it, at its directive.
fil_tab_entry* open_resource_file(unit_record* u, const std::string& name, uint32_t position);

// Fixup walk of one code block: each record in list order (newest first).
// Returns the fixup offsets; a chain that loops or leaves the image is an
// internal error of `module`.
std::vector<uint32_t> block_fixups(const Image& img, uint32_t block, const char* module);

}  // namespace orvpc
