// Disassembler of the per-procedure listing: one-byte, 0F, x87, MMX and
// 3DNow! maps with the prefixes, in the inline assembler's spellings. It
// never fails and never reads outside the bytes it is given: a byte it
// cannot decode lists as "DB    0%Xh" and decoding goes on after it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace orvpc {

class Disassembler {
 public:
  // Decodes the instruction at cursor (end is the end of the listed range;
  // offset is the instruction's offset in the listing), advances the cursor
  // past it and returns its text, valid until the next call.
  std::string_view disasm_one(const uint8_t*& cursor, const uint8_t* end, uint32_t offset);

 struct Line;  // decoder state of one instruction

 private:
  char text_[192];
};

// Listing lines "%3X) ", the bytes, "..." fillers up to ten bytes, " text".
void disasm_range(std::string& out, const uint8_t* start, const uint8_t* end);
void disasm_range_to_file(std::FILE* out, const uint8_t* start, const uint8_t* end);

// The listing of a routine: "\nPROC:\n", the disassembly of its code, one
// line per fixup of the list that starts at first_fixup in records
// (offsets into records, 0 ends the list).
void list_routine(std::string& out, std::span<const uint8_t> code, std::span<const uint8_t> records,
                  uint32_t first_fixup);
// The same for a code block stored in a unit image (block, bytes and
// fixups all at image offsets). Returns false, listing nothing, when the
// block or its bytes lie outside the image.
bool list_code_block(std::string& out, std::span<const uint8_t> image, uint32_t block_offset);

}  // namespace orvpc
