// Compiled .RES files built in tests, resource-file entries added to
// hand-built images, and a reader of the .rsrc directory tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvpc {
struct unit_record;
namespace test {

struct pe_view;

// A type or name field: a number, or a name when `name` is not empty.
struct res_id {
  res_id(uint16_t n) : number(n) {}  // NOLINT: a number converts
  res_id(const char* s) : name(s) {}  // NOLINT: a name converts
  uint16_t number = 0;
  std::string name;
};
struct res_item {
  res_id type, name;
  uint16_t language = 0x409;
  std::string data;
};

// The 32-byte first record, then one record per item.
std::vector<uint8_t> res_file(const std::vector<res_item>& items);
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Adds a resource-file entry at the front of the unit's list.
void add_resource_file(unit_record* u, const std::string& name, uint32_t position = 0);

// One leaf of the tree: "type/name/language=data", with names in quotes.
std::vector<std::string> read_resource_tree(const pe_view& v, std::string* problem);

}  // namespace test
}  // namespace orvpc
