// Unit file format: records of the entry area, validation of a file read
// from disk, and the bytes written for an image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace orvpc {

namespace uses_rec {
constexpr uint32_t NEXT = 0, STAMP = 4, KIND = 8, LEN = 9, NAME = 10, SIZE = 19;
}
namespace srcfile_rec {
constexpr uint32_t NEXT = 0, STAMP = 4, KIND = 8, LEN = 9, NAME = 10;
constexpr uint8_t KIND_MAIN = 8, KIND_INCLUDE = 2, KIND_OBJECT = 1;
}
namespace symdep_rec {
constexpr uint32_t NEXT = 0, VALUE = 4, NAME = 8;
}

enum class UnitFileStatus { ok, wrong_version, damaged };

// A fixup target in another unit: a code block, routine record or label
// (kind 2, 1 or 3) at offs in the image that the unit entry names.
struct ForeignRef {
  uint8_t kind;
  uint32_t offs;
  uint32_t unit_entry;
};

// A block of unit-level variables some of whose types another unit holds:
// the block must end with its last variable (alignment bytes after it).
struct ForeignVarBlock {
  uint32_t size;
  uint64_t own_end;  // end of the last variable of a type of this unit
  std::vector<std::pair<uint32_t, ForeignRef>> vars;  // offset in the block, its type
};

struct UnitFileCheck {
  UnitFileStatus status = UnitFileStatus::ok;
  std::string reason;  // what is wrong, for the message
  std::vector<ForeignRef> foreign;
  std::vector<ForeignVarBlock> foreign_blocks;
};

bool variable_block_fits(uint64_t size, uint64_t end);

// Whether another unit's image holds a record of the kind at offs (checked
// once both images are loaded).
bool foreign_record_plausible(const Image& target, uint8_t kind, uint32_t offs);

// Checks a unit file's bytes before any use: size, version, signature,
// flags, the interface size and every chain and record the header reaches.
// A block larger than block_limit (the largest section a link may write)
// counts as damage too.
UnitFileCheck validate_unit_file(const uint8_t* data, size_t size, uint32_t block_limit = UINT32_MAX);

// Bytes of the unit file for a finished image: image-base words of the
// unit entries cleared, the first-routine word 0xFFFFFFFF.
std::vector<uint8_t> unit_file_bytes(const Image& img);

// Records in the current image.
uint32_t register_source_file(const std::string& name, uint32_t stamp, uint8_t kind);
uint32_t add_uses_record(uint32_t list_head_field, const char name8[8]);
uint32_t add_symbol_dependency(const std::string& name, uint32_t value);

// Walks a record list of an image (validated or built by us).
template <class F>
void for_each_in_chain(const Image& img, uint32_t first, uint32_t link_field, F&& f) {
  uint32_t steps = 0;
  for (uint32_t o = first; o && steps <= img.top(); o = img.u32(o + link_field), ++steps) f(o);
}

// Unit name cut or padded with NUL bytes to 8 characters.
std::string name8(const std::string& name);

}  // namespace orvpc
