// Byte layouts of the unit-image records the linkers read: routine records
// (proc_def), export entries, fixups and line-table records, with small
// helpers that follow entry references between images. The code block
// layout (cb::), the header (hdr::) and identifier entries (idf::) come
// from the front end.
#pragma once

#include <cstdint>
#include <string>

#include "image.h"
#include "types.h"

namespace orvpc {

// proc_def: 33 bytes.
namespace pd {
constexpr uint32_t FLAGS = 0, FRAME = 1, ENTRY = 5, LEVEL = 9, DLL_NAME = 13, BLOCK = 17,
                   LINES = 21, PREV = 25, IDENT = 29, SIZE = 33;
// A method's record keeps its object type at the DLL-name word.
constexpr uint32_t OBJECT_TYPE = DLL_NAME;
// Imports by ordinal keep the ordinal, imports by name the name at BLOCK.
constexpr uint32_t ORDINAL = BLOCK, IMPORT_NAME = BLOCK;
constexpr uint8_t F_BODY_PENDING = 0x01, F_BY_ORDINAL = 0x02, F_BY_NAME = 0x04,
                  F_16BIT = 0x10, F_INTERRUPT = 0x20;
}  // namespace pd

// export_entry: 24 bytes by ordinal, 21 + name length by name.
namespace ex {
constexpr uint32_t NEXT = 0, POSITION = 4, KIND = 8, ROUTINE = 12, VALUE = 20;
constexpr uint32_t KIND_NAME = 0, KIND_ORDINAL = 1;
constexpr uint32_t ORDINAL_SIZE = 24;
constexpr uint32_t name_size(uint32_t len) { return 21 + len; }
}  // namespace ex

// fixup: 19 bytes, packed.
namespace fx {
constexpr uint32_t TAG = 0, NEXT = 1, OFFS = 5, SEG_OFFS = 9, SEG_UNIT = 13, SLOT = 17, SIZE = 19;
}

// Routine line table: u32 count, then 21-byte records.
namespace ln {
constexpr uint32_t FILE = 0, LINE = 4, TOKEN = 8, CODE = 12, SCOPE = 16, KIND = 20, SIZE = 21;
}

// Identifier flag of an object's method member.
constexpr uint32_t ID_METHOD = 0x200000;
// Slot of run-time routine #115: the start-up flags variable.
constexpr uint32_t STARTUP_FLAGS_SLOT = 7169 + 4 * (115 - 1);

// Image that owns the entry named by (offs, unit) as stored inside `from`;
// unit word 0 stands for `from` itself. Null when the unit entry names no
// loaded image.
Image* owner_image(const Image& from, uint32_t unit_word);

// Upper-case name of an identifier entry.
std::string ident_name(const Image& img, uint32_t id);

// Name of a source-file record (0 gives the unit's main source).
std::string source_file_name(const Image& img, uint32_t record);

}  // namespace orvpc
