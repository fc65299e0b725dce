// Disassembler: listing lines, spellings and prefix rules; the listing of a
// routine with its fixups; lengths and mnemonics against objdump on a
// corpus of encoder output and a spread of the opcode maps; random bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "codegen/code_buffer.h"
#include "codegen/disasm.h"
#include "codegen/x86_emit.h"
#include "emit_forms.h"
#include "tool_run.h"

namespace orvpc {
namespace {

// Decodes the one instruction at the start of bytes and returns its text. The offset is the
// address the instruction is taken to stand at, which decides how relative jump targets are
// printed. The decoder moves p past what it consumed, so the distance from the start of the copy
// is the instruction's length, and bytes left over are ignored.
std::string decode(const std::vector<uint8_t>& bytes, uint32_t offset = 0, size_t* length = nullptr) {
  // Exactly sized heap copy, so that a read past the end is caught by the sanitizer.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), copy.get());
  const uint8_t* p = copy.get();
  Disassembler d;
  std::string text(d.disasm_one(p, copy.get() + bytes.size(), offset));
  if (length) *length = static_cast<size_t>(p - copy.get());
  return text;
}

// One decode to check. The length is the number of bytes consumed, which can be less than the
// bytes given: an undecodable start such as 0F 0F C1 00 is listed as a single DB byte and has
// length 1.
struct TextCase {
  std::vector<uint8_t> bytes;
  uint32_t offset;
  const char* text;
  size_t length;
};

// The byte column is thirty characters wide, three for each byte and dots for the rest, so one
// byte leaves 27 dots and the texts line up.
TEST(orvpc_codegen_disasm, listing_line_of_one_byte) {
  std::string out;
  const uint8_t push_ebp[] = {0x55};
  disasm_range(out, push_ebp, push_ebp + 1);
  EXPECT_EQ(out, "  0) 55 " + std::string(27, '.') + " PUSH  EBP\n");
}

TEST(orvpc_codegen_disasm, listing_columns_and_offsets) {
  // Offsets are printed in hexadecimal and add up from the instruction lengths: 3, then 3 + 7 = A,
  // then A + 9 = 13. Nine bytes fill 27 of the thirty columns and leave three dots. The last 66
  // has no opcode after it and gets a DB line of its own instead of being dropped.
  const uint8_t code[] = {0x8B, 0x45, 0xF8,                                      // 0
                          0xC7, 0x45, 0xFC, 0x01, 0x00, 0x00, 0x00,              // 3
                          0x66, 0x67, 0x26, 0xC7, 0x80, 0, 0, 0x34, 0x12,        // A: nine bytes
                          0x66};                                                 // 15: lone prefix
  std::string out;
  disasm_range(out, code, code + sizeof code);
  EXPECT_EQ(out,
            "  0) 8B 45 F8 " + std::string(21, '.') + " MOV   EAX, [EBP-8h]\n" +
                "  3) C7 45 FC 01 00 00 00 " + std::string(9, '.') + " MOV   DWORD PTR [EBP-4h], 1h\n" +
                "  A) 66 67 26 C7 80 00 00 34 12 ... MOV   ES:WORD PTR [BX+SI-0h], 1234h\n"
                " 13) 66 " + std::string(27, '.') + " DB    066h\n");
}

// The spellings of the listing, one line each.
TEST(orvpc_codegen_disasm, instruction_texts) {
  // Relative targets are the offset plus the length plus the displacement: 74 05 at 10h gives 10h
  // + 2 + 5 = 17h. Conditional and short jumps print it as six digits, near CALL and JMP as a
  // plain number with h. A 32-bit immediate above FFFF0000h prints as negative, so FFFF0001h
  // becomes -FFFFh while FFFF0000h itself stays unsigned. A displacement is signed when it follows
  // a base register, but without one it is an address, as in [FFFFF000h]. A repeated 66 toggles
  // the operand size back, so 66 66 40 is INC EAX.
  const TextCase cases[] = {
      {{0x8B, 0x45, 0xF8}, 0, "MOV   EAX, [EBP-8h]", 3},
      {{0xC7, 0x45, 0xFC, 1, 0, 0, 0}, 0, "MOV   DWORD PTR [EBP-4h], 1h", 7},
      {{0x8B, 0x04, 0x8D, 0x10, 0, 0, 0}, 0, "MOV   EAX, [10h+ECX*4]", 7},
      {{0x66, 0x90}, 0, "SIZE NOP", 2},
      {{0x66, 0x40}, 0, "INC   AX", 2},
      {{0xF3, 0xA4}, 0, "REPE MOVSB", 2},
      {{0x64, 0xA1, 0, 0, 0, 0}, 0, "MOV   EAX, FS:[0h]", 6},
      {{0x6A, 0xFF}, 0, "PUSH  -1h", 2},
      {{0x83, 0xC4, 0xF8}, 0, "ADD   ESP, -8h", 3},
      {{0x74, 0x05}, 0x10, "JE    000017", 2},
      {{0xE8, 0, 0, 0, 0}, 0, "CALL  5h", 5},
      {{0xD9, 0xC0}, 0, "DB    0D9h", 1},
      {{0xDD, 0xD8}, 0, "DB    0DDh", 1},
      {{0xDE, 0xC1}, 0, "FADDP ST(1), ST", 2},
      {{0xD8, 0x25, 0x78, 0x56, 0x34, 0x12}, 0, "FSUB  DWORD PTR [12345678h]", 6},
      {{0xDC, 0x25, 0x78, 0x56, 0x34, 0x12}, 0, "FSUB  QWORD PTR [12345678h]", 6},
      {{0x0F, 0x31}, 0, "RDTSC", 2},
      {{0x0F, 0x0F, 0xC1, 0x9E}, 0, "PFADD MM0, MM1", 4},
      {{0x0F, 0x72, 0xF1, 0x03}, 0, "PSLLD MM1, 3", 4},
      {{0x66}, 0, "DB    066h", 1},
      // mnemonic columns
      {{0x0F, 0x6B, 0xC1}, 0, "PACKSSDW MM0, MM1", 3},
      {{0xDE, 0xE1}, 0, "FSUBRP ST(1), ST", 2},  // six letters and one blank
      {{0x0F, 0xA7, 0x0B}, 0, "CMPXCHG [EBX], ECX", 3},
      {{0x0F, 0x0D, 0x08}, 0, "PREFETCHW [EAX]", 3},
      {{0x0F, 0x0D, 0x00}, 0, "PREFETCH [EAX]", 3},
      {{0xCC}, 0, "INT   3", 1},
      {{0xCD, 0x21}, 0, "INT   21h", 2},
      {{0xEC}, 0, "IN    AL, DX", 1},
      {{0x66, 0xED}, 0, "IN    AX, DX", 2},
      {{0xDF, 0xE0}, 0, "FSTSWAX", 2},
      {{0xDE, 0xD9}, 0, "FCOMPP ", 2},
      {{0xDD, 0xC3}, 0, "FFREE  ST (3)", 2},
      {{0xD8, 0xC1}, 0, "FADD  ST, ST(1)", 2},
      {{0xDC, 0xE1}, 0, "FSUBR ST(1), ST", 2},
      {{0xDC, 0xD1}, 0, "FCOM  ST, ST(1)", 2},
      {{0xD9, 0xE8}, 0, "FLD1", 2},
      {{0xDB, 0x2B}, 0, "FLD   TBYTE PTR [EBX]", 2},
      {{0xDF, 0x2B}, 0, "FILD  QWORD PTR [EBX]", 2},
      {{0xD9, 0x7D, 0xFC}, 0, "FSTCW [EBP-4h]", 3},
      // numbers and signs
      {{0x04, 0x80}, 0, "ADD   AL, -80h", 2},
      {{0x05, 0xFF, 0xFF, 0xFF, 0xFF}, 0, "ADD   EAX, -1h", 5},
      {{0x05, 0x00, 0x00, 0xFF, 0xFF}, 0, "ADD   EAX, FFFF0000h", 5},
      {{0x05, 0x01, 0x00, 0xFF, 0xFF}, 0, "ADD   EAX, -FFFFh", 5},
      {{0x66, 0x05, 0xFF, 0xFF}, 0, "ADD   AX, FFFFh", 4},
      {{0x8B, 0x80, 0x00, 0xF0, 0xFF, 0xFF}, 0, "MOV   EAX, [EAX-1000h]", 6},
      {{0x8B, 0x04, 0x05, 0xF0, 0xFF, 0xFF, 0xFF}, 0, "MOV   EAX, [-10h+EAX]", 7},
      {{0x8B, 0x04, 0x24}, 0, "MOV   EAX, [ESP]", 3},
      {{0x8B, 0x44, 0x24, 0x08}, 0, "MOV   EAX, [ESP+8h]", 4},
      {{0x8B, 0x44, 0x4B, 0x08}, 0, "MOV   EAX, [EBX+ECX*2+8h]", 4},
      {{0x8B, 0x04, 0x0B}, 0, "MOV   EAX, [EBX+ECX]", 3},
      {{0x8B, 0x05, 0x00, 0xF0, 0xFF, 0xFF}, 0, "MOV   EAX, [FFFFF000h]", 6},
      {{0x67, 0x8B, 0x06, 0x34, 0x12}, 0, "MOV   EAX, [1234h]", 5},
      {{0x67, 0x8B, 0x40, 0xFB}, 0, "MOV   EAX, [BX+SI-5h]", 4},
      {{0x67, 0x8B, 0x86, 0x00, 0x80}, 0, "MOV   EAX, [BP+8000h]", 5},
      {{0xC2, 0x08, 0x00}, 0, "RET   8", 3},
      {{0xCA, 0x10, 0x00}, 0, "RETF  16", 3},
      {{0xC8, 0x10, 0x00, 0x01}, 0, "ENTER 16, 1", 4},
      {{0x0F, 0x71, 0xD2, 0x10}, 0, "PSRLW MM2, 16", 4},
      {{0xEB, 0xFE}, 0x20, "JMP   000020", 2},
      {{0x0F, 0x84, 0x00, 0x01, 0x00, 0x00}, 0, "JE    000106", 6},
      {{0xE9, 0xFB, 0xFF, 0xFF, 0xFF}, 0x10, "JMP   10h", 5},
      {{0x0F, 0xB6, 0x03}, 0, "MOVZX EAX, BYTE PTR [EBX]", 3},
      {{0x0F, 0xBF, 0xC1}, 0, "MOVSX EAX, CX", 3},
      {{0x0F, 0x94, 0xC0}, 0, "SETE  AL", 3},
      {{0x0F, 0x93, 0x03}, 0, "SETNB BYTE PTR [EBX]", 3},
      {{0x0F, 0xBA, 0xE0, 0x03}, 0, "BT    EAX, 3h", 4},
      {{0x0F, 0xA5, 0xD8}, 0, "SHLD  EAX, EBX, CL", 3},
      {{0x8C, 0xD8}, 0, "MOV   AX, DS", 2},
      {{0xA2, 0x00, 0x10, 0x00, 0x00}, 0, "MOV   [1000h], AL", 5},
      {{0xFF, 0x75, 0x08}, 0, "PUSH  DWORD PTR [EBP+8h]", 3},
      {{0xFF, 0xE0}, 0, "JMP   EAX", 2},
      {{0xFF, 0x1B}, 0, "CALL  PWORD PTR [EBX]", 2},
      {{0xD1, 0xE0}, 0, "SHL   EAX, 1", 2},
      {{0xD3, 0x23}, 0, "SHL   DWORD PTR [EBX], CL", 2},
      {{0xF7, 0xC3, 0x00, 0x01, 0x00, 0x00}, 0, "TEST  EBX, 100h", 6},
      {{0x93}, 0, "XCHG  EAX, EBX", 1},
      {{0x0F, 0x01, 0x10}, 0, "LGDT  WORD PTR [EAX]", 3},
      {{0x0F, 0x01, 0xE0}, 0, "SMSW  AX", 3},
      {{0x0F, 0x00, 0xD8}, 0, "LTR   AX", 3},
      {{0x0F, 0xC9}, 0, "BSWAP ECX", 2},
      {{0x0F, 0x6E, 0xC0}, 0, "MOVD  MM0, EAX", 3},
      {{0x0F, 0x7F, 0x0B}, 0, "MOVQ  [EBX], MM1", 3},
      {{0x0F, 0xA0}, 0, "PUSH  FS", 2},
      {{0x9B}, 0, "WAIT", 1},
      {{0x66, 0x98}, 0, "CBW", 2},
      {{0x66, 0x60}, 0, "PUSHA", 2},
      {{0x69, 0xC3, 0x00, 0x01, 0x00, 0x00}, 0, "IMUL  EAX, EBX, 100h", 6},
      {{0x6B, 0xC3, 0xFE}, 0, "IMUL  EAX, EBX, -2h", 3},
      {{0xB8, 0x00, 0x80, 0xFF, 0xFF}, 0, "MOV   EAX, -8000h", 5},
      {{0x66, 0xB8, 0x00, 0x80}, 0, "MOV   AX, 8000h", 4},
      // prefix words and their toggling
      {{0x66, 0x66, 0x40}, 0, "INC   EAX", 3},
      {{0x67, 0x90}, 0, "ADDRSIZ NOP", 2},
      {{0x2E, 0x90}, 0, "SEG_CS NOP", 2},
      {{0x2E, 0x8B, 0x03}, 0, "MOV   EAX, CS:[EBX]", 3},
      {{0xF0, 0x01, 0x03}, 0, "LOCK ADD   [EBX], EAX", 3},
      {{0xF2, 0xAE}, 0, "REPNE SCASB", 2},
      {{0xF3, 0x66, 0xA5}, 0, "REPE MOVSW", 3},
      {{0x66, 0x0F, 0xFC, 0xC1}, 0, "SIZE PADDB MM0, MM1", 4},
      {{0xF0, 0x66, 0x67, 0x26, 0x90}, 0, "LOCK SIZE ADDRSIZ SEG_ES NOP", 5},
      // undecodable forms
      {{0x82, 0xC0, 0x01}, 0, "DB    082h", 1},
      {{0x0F, 0x0F, 0xC1, 0x00}, 0, "DB    0Fh", 1},
      {{0x0F, 0x73, 0xE1, 0x01}, 0, "DB    0Fh", 1},
      {{0xC0, 0xF0, 0x01}, 0, "DB    0C0h", 1},
      {{0xD4, 0x08}, 0, "DB    0D4h", 1},
      {{0xF6, 0xC8, 0x01}, 0, "DB    0F6h", 1},
      {{0x8F, 0xC8}, 0, "DB    08Fh", 1},
      {{0xFF, 0xD8}, 0, "DB    0FFh", 1},
      {{0x0F, 0x05}, 0, "DB    0Fh", 1},
      {{0x0F, 0x01, 0xC1}, 0, "DB    0Fh", 1},
      {{0x0F, 0x0D, 0xC0}, 0, "DB    0Fh", 1},
      {{0x66, 0x0F}, 0, "DB    066h", 1},
      // truncated: nothing is read past the end
      {{0x74}, 0, "DB    074h", 1},
      {{0x0F, 0x84, 0x00, 0x01}, 0, "DB    0Fh", 1},
      {{0xC7, 0x45, 0xFC, 0x01}, 0, "DB    0C7h", 1},
      {{0x8B, 0x04}, 0, "DB    08Bh", 1},
      {{0xE8, 0, 0, 0}, 0, "DB    0E8h", 1},
      {{0x0F, 0x0F, 0xC1}, 0, "DB    0Fh", 1},
  };
  // Text and length are checked separately because a right text with a wrong length would put the
  // rest of a listing out of step. EXPECT lets the remaining cases run after a mismatch.
  for (const TextCase& c : cases) {
    size_t length = 0;
    std::string text = decode(c.bytes, c.offset, &length);
    EXPECT_EQ(text, c.text) << "bytes " << testing::PrintToString(c.bytes);
    EXPECT_EQ(length, c.length) << c.text;
  }
}

// Where the listing follows the processor manual rather than the older
// spellings: LOOPNE/LOOPE, JCXZ by the address-size prefix, 16-bit
// CALL/JMP/Jcc by the operand-size prefix, FE /6 undecodable.
TEST(orvpc_codegen_disasm, manual_spellings) {
  // The 66 prefix shortens the displacement of CALL, JMP and Jcc to two bytes, so the length and
  // the target both change: 66 E8 10 00 is four bytes and calls 4 + 10h = 14h. For E3 it is 67
  // that picks the counter register, and 66 has no effect there, so it stays visible as the word
  // SIZE.
  const TextCase cases[] = {
      {{0xE0, 0x02}, 0, "LOOPNE 000004", 2},
      {{0xE1, 0x02}, 0, "LOOPE 000004", 2},
      {{0xE2, 0xFE}, 0, "LOOP  000000", 2},
      {{0xE3, 0x00}, 0, "JECXZ 000002", 2},
      {{0x67, 0xE3, 0x00}, 0, "JCXZ  000003", 3},
      {{0x66, 0xE3, 0x00}, 0, "SIZE JECXZ 000003", 3},
      {{0x66, 0xE8, 0x10, 0x00}, 0, "CALL  14h", 4},
      {{0x66, 0xE9, 0xFC, 0xFF}, 0, "JMP   0h", 4},
      {{0x67, 0xE8, 0, 0, 0, 0}, 0, "ADDRSIZ CALL  6h", 6},
      {{0x66, 0x0F, 0x85, 0x00, 0x00}, 0, "JNE   000005", 5},
      {{0xFE, 0x30}, 0, "DB    0FEh", 1},
      {{0xFE, 0xC0}, 0, "INC   AL", 2},
  };
  for (const TextCase& c : cases) {
    size_t length = 0;
    EXPECT_EQ(decode(c.bytes, c.offset, &length), c.text);
    EXPECT_EQ(length, c.length) << c.text;
  }
}

// Emits a MOV from a relocatable global and a call of a builtin, then lists them without and with
// their fixup records. Each printed offs is the end of the four-byte address field to be patched:
// the MOV's field covers bytes 2 to 5 and gives 6, the CALL's covers 7 to A and gives b. The seg
// pair is printed with its second member first, so the target {0x200, 3} appears as <3:200>.
TEST(orvpc_codegen_disasm, routine_listing_with_fixups) {
  CodeBuffer code(64);
  Emitter e(code);
  e.builtin_resolver = test::resolve_test_builtin;
  ANST global = value_mem(x86::no_reg, 0x10);
  global.flags |= reloc_block;
  global.target = {0x200, 3};
  e.emit_mov(value_reg(x86::ECX), global);
  e.emit_call_builtin(21);
  std::string out;
  list_routine(out, code.code(), std::span<const uint8_t>(), 0);
  // No records: the fixup list is not followed.
  EXPECT_EQ(out, "\nPROC:\n  0) 8B 0D 10 00 00 00 " + std::string(12, '.') + " MOV   ECX, [10h]\n" +
                     "  6) E8 00 00 00 00 " + std::string(15, '.') + " CALL  Bh\n");

  // The records of the buffer: newest fixup first.
  std::vector<uint8_t> records;
  {
    // copy the record store through its fixups
    uint32_t head = code.fixup_head();
    // The head is the record added last, so the CALL's record comes first and its next link leads
    // to the MOV's. Exactly two records are expected here.
    fixup_ref newest = code.fixup_at(head);
    fixup_ref oldest = code.fixup_at(newest.next());
    // The first record starts at offset 4 because a link of 0 means the end of the list; a record
    // at offset 0 could not be reached.
    records.assign(4 + 2 * fixup_size, 0);
    std::memcpy(records.data() + 4, newest.bytes.data(), fixup_size);
    std::memcpy(records.data() + 4 + fixup_size, oldest.bytes.data(), fixup_size);
    // The copied link still holds an offset within the code buffer's own store. The next field
    // follows the one-byte tag, hence 4 + 1, and now names the second copy. That copy's link needs
    // no change because it is already 0.
    store_u32(std::span<uint8_t>(records), 4 + 1, 4 + fixup_size);  // relink
    EXPECT_EQ(oldest.next(), 0u);
  }
  out.clear();
  list_routine(out, code.code(), records, 4);
  // Compares just the fixup lines, since the instruction lines were compared in full above. If no
  // fixup line was written, find returns npos and substr throws, which fails the test.
  std::string fixups = out.substr(out.find("  fix"));
  EXPECT_EQ(fixups,
            "  fix -> offs = b,   fix -> seg = <2:1015>,   fix -> tag = 3\n"
            "  fix -> offs = 6,   fix -> seg = <3:200>,   fix -> tag = 2\n");
}

// A code block as stored in a unit image, with damaged references.
TEST(orvpc_codegen_disasm, code_block_listing_reads_packed_records) {
  // A small image with the block header at 8, the five code bytes at 40 and the fixup records at
  // 60 and 80. Links and positions are offsets from the start of the image, so the list can be
  // followed without any relocation.
  std::vector<uint8_t> image(128, 0);
  std::span<uint8_t> img(image);
  const uint8_t code[] = {0x55, 0x8B, 0xEC, 0xC9, 0xC3};
  std::memcpy(image.data() + 40, code, sizeof code);
  // code_block at 8: bytes 40, flags 1, size 5, placement 0, fixups 60, alignment 4
  store_u32(img, 8, 40);
  // The fields are packed without padding: the one-byte flags at 12 put the four-byte size at the
  // unaligned offset 13. Placement at 17 to 20 stays zero from the vector's initial fill, and the
  // fixup offset follows at 21.
  store_u8(img, 12, 1);
  store_u32(img, 13, 5);
  store_u32(img, 21, 60);
  store_u8(img, 25, 4);
  // fixup at 60 -> 80 -> end
  fixup_writer f1{img.subspan(60, fixup_size)}, f2{img.subspan(80, fixup_size)};
  // The second record has the smaller offs, yet it is expected second in the listing: records come
  // out in link order and are not sorted.
  f1.set_tag(4); f1.set_next(80); f1.set_offs(5); f1.set_seg({0x44, 1});
  f2.set_tag(1); f2.set_next(0); f2.set_offs(3); f2.set_seg({0x55, 0});
  std::string out;
  ASSERT_TRUE(list_code_block(out, image, 8));
  EXPECT_EQ(out, "\nPROC:\n  0) 55 " + std::string(27, '.') + " PUSH  EBP\n" +
                     "  1) 8B EC " + std::string(24, '.') + " MOV   EBP, ESP\n" +
                     "  3) C9 " + std::string(27, '.') + " LEAVE\n" +
                     "  4) C3 " + std::string(27, '.') + " RET\n" +
                     "  fix -> offs = 5,   fix -> seg = <1:44>,   fix -> tag = 4\n"
                     "  fix -> offs = 3,   fix -> seg = <0:55>,   fix -> tag = 1\n");

  // A fixup list that loops or leaves the image ends; a block outside the image lists nothing.
  f2.set_next(60);
  out.clear();
  ASSERT_TRUE(list_code_block(out, image, 8));
  // Two newlines come from the heading, four from the instructions and six from fixup lines. The
  // two records now link to each other and repeat, so the walk has to stop by count and not by
  // reaching a zero link.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 + 4 + 6);  // bounded by the records that fit
  // At 120 just eight bytes of the 128 are left. A bad link in the list ends the fixup lines but
  // does not make the listing fail.
  f2.set_next(120);
  out.clear();
  ASSERT_TRUE(list_code_block(out, image, 8));
  // A size of 1000 from offset 40 runs past the image. Unlike a bad fixup link this rejects the
  // block as a whole, and the output must stay empty, with no heading left behind.
  store_u32(img, 13, 1000);
  out.clear();
  EXPECT_FALSE(list_code_block(out, image, 8));
  EXPECT_TRUE(out.empty());
  // The header takes 18 bytes, 8 to 25 in the block above, so one that starts at 120 cannot fit in
  // the image.
  EXPECT_FALSE(list_code_block(out, image, 120));
}

// ---- comparison with objdump ----

std::string lower(std::string s) {
  // The cast is needed because tolower is undefined for negative values, which a plain char can
  // hold.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Our mnemonic, normalised to objdump's spelling: prefix words dropped,
// lower case, string and stack forms without their size letters, the
// condition names objdump prefers, the no-wait x87 spellings.
std::string our_mnemonic(const std::string& text) {
  std::string t = text;
  for (;;) {
    size_t sp = t.find(' ');
    std::string w = t.substr(0, sp);
    // Several prefix words can stand before one mnemonic, so the loop strips until none is left:
    // LOCK SIZE ADDRSIZ SEG_ES NOP ends as NOP. A text of prefix words alone ends as an empty
    // string.
    if (w == "LOCK" || w == "REPE" || w == "REPNE" || w == "SIZE" || w == "ADDRSIZ" || w.rfind("SEG_", 0) == 0) {
      t = sp == std::string::npos ? "" : t.substr(sp + 1);
      continue;
    }
    break;
  }
  // This has to come before the cut at the first blank, which would leave just int, while objdump
  // writes the one-byte form as a single word.
  if (t == "INT   3") return "int3";
  std::string m = lower(t.substr(0, t.find(' ')));
  static const std::map<std::string, std::string> names = {
      {"jnb", "jae"},       {"jna", "jbe"},       {"setnb", "setae"},   {"setna", "setbe"},
      {"pushad", "pusha"},  {"popad", "popa"},    {"pushfd", "pushf"},  {"popfd", "popf"},
      {"iretd", "iret"},    {"movsb", "movs"},    {"movsw", "movs"},    {"movsd", "movs"},
      {"cmpsb", "cmps"},    {"cmpsw", "cmps"},    {"cmpsd", "cmps"},    {"stosb", "stos"},
      {"stosw", "stos"},    {"stosd", "stos"},    {"lodsb", "lods"},    {"lodsw", "lods"},
      {"lodsd", "lods"},    {"scasb", "scas"},    {"scasw", "scas"},    {"scasd", "scas"},
      {"insb", "ins"},      {"insw", "ins"},      {"insd", "ins"},      {"outsb", "outs"},
      {"outsw", "outs"},    {"outsd", "outs"},    {"wait", "fwait"},    {"fstswax", "fnstsw"},
      {"fstsw", "fnstsw"},  {"fstcw", "fnstcw"},  {"fstenv", "fnstenv"}, {"fsave", "fnsave"},
      {"finit", "fninit"},  {"pusha", "pusha"},
  };
  auto it = names.find(m);
  return it == names.end() ? m : it->second;
}

// Brings an objdump line to the same spelling that our_mnemonic produces, so that the two can be
// compared as strings. Operands are dropped. Where the two tools use different names, one side is
// mapped to the other: lret becomes retf here, while JNB becomes jae in our_mnemonic.
std::string objdump_mnemonic(const std::string& text) {
  static const char* prefixes[] = {"lock", "rep", "repz", "repnz", "repe", "repne", "data16", "addr16",
                                   "cs", "ds", "es", "fs", "gs", "ss", "bnd", "notrack",
                                   "xacquire", "xrelease"};
  std::string t = text;
  for (;;) {
    size_t sp = t.find_first_of(" \t");
    std::string w = t.substr(0, sp);
    bool prefix = std::find_if(std::begin(prefixes), std::end(prefixes),
                               [&](const char* p) { return w == p; }) != std::end(prefixes);
    // A prefix word with nothing after it is kept as the mnemonic, because there is no instruction
    // name to move on to.
    if (!prefix || sp == std::string::npos) break;
    t = t.substr(t.find_first_not_of(" \t", sp));
  }
  std::string m = t.substr(0, t.find_first_of(" \t"));
  // 16-bit operand-size spellings
  static const std::map<std::string, std::string> names = {
      {"pushw", "push"}, {"popw", "pop"}, {"callw", "call"}, {"jmpw", "jmp"}, {"iretw", "iret"},
      {"pushaw", "pusha"}, {"popaw", "popa"}, {"pushfw", "pushf"}, {"popfw", "popf"}, {"retw", "ret"},
      {"lret", "retf"}, {"lcall", "call"}, {"ljmp", "jmp"}, {"pushad", "pusha"}, {"popad", "popa"},
      {"pushfd", "pushf"}, {"popfd", "popf"}, {"iretd", "iret"}, {"sal", "shl"},
      {"sgdtd", "sgdt"}, {"sidtd", "sidt"}, {"lgdtd", "lgdt"}, {"lidtd", "lidt"},
  };
  auto it = names.find(m);
  return it == names.end() ? m : it->second;
}

// Forms the listing decodes differently from objdump, by design; the reason
// names the case. nullptr: no reviewed difference applies.
const char* reviewed_difference(const std::vector<uint8_t>& b, bool ours_undecodable, bool theirs_bad) {
  // Looks past the prefixes to the opcode and remembers whether an operand-size or repeat prefix
  // was seen, since some differences exist only under those.
  size_t i = 0;
  bool opsize = false, rep = false;
  // strchr also matches the terminating zero of its string, so the extra test of b[i] keeps a zero
  // byte, the opcode of an ADD, from being taken for a prefix.
  while (i < b.size() && std::strchr("\x26\x2E\x36\x3E\x64\x65\x66\x67\xF0\xF2\xF3", b[i]) && b[i]) {
    if (b[i] == 0x66) opsize = true;
    if (b[i] == 0xF2 || b[i] == 0xF3) rep = true;
    ++i;
  }
  if (i >= b.size()) return nullptr;
  uint8_t op = b[i];
  // Taken from the byte after the opcode whether or not the opcode has a ModRM byte; the cases
  // below use it only where it means something. A missing byte counts as 0.
  uint8_t modrm = i + 1 < b.size() ? b[i + 1] : 0;
  uint8_t reg = (modrm >> 3) & 7;
  // The top two bits are both set from C0 upwards, which means a register operand instead of
  // memory.
  bool mod3 = modrm >= 0xC0;
  if (op == 0x0F) {
    uint8_t op2 = i + 1 < b.size() ? b[i + 1] : 0;
    uint8_t m2 = i + 2 < b.size() ? b[i + 2] : 0;
    // This branch returns on each path, so the tests below it deal only with 0F forms that our
    // decoder did list. An undecodable form that is not of a named kind yields nullptr and counts
    // as a failure.
    if (ours_undecodable) {
      x86::Form f = x86::two_byte_map[op2].form;
      if (f == x86::Form::bad) return "0F opcode outside the listing's map";
      if (f == x86::Form::grp6 || f == x86::Form::grp7 || f == x86::Form::grp8 || f == x86::Form::prefetch ||
          f == x86::Form::mmx_shift)
        return "0F group member or register form the listing leaves undecodable";
      return nullptr;
    }
    if (op2 == 0xA6 || op2 == 0xA7) return "CMPXCHG at 0F A6/A7 (the inline assembler's encoding)";
    if (op2 == 0x0D) return "0F 0D reg fields 2-7 listed as PREFETCHW";
    if ((op2 == 0xB2 || op2 == 0xB4 || op2 == 0xB5) && m2 >= 0xC0) return "register form of LSS/LFS/LGS";
    if ((op2 == 0x02 || op2 == 0x03) && opsize) return "16-bit LAR/LSL";
    // The broadest reason comes last, so that more exact ones win: 66 0F B2 C1 is reported as a
    // register form of LSS and not as a prefixed form.
    if (opsize || rep) return "prefixed MMX/0F form (SSE under 66/F2/F3)";
    return nullptr;
  }
  if (op >= 0xD8 && op <= 0xDF) {
    if (ours_undecodable) return "x87 form the listing leaves undecodable";
    if (op == 0xDC && modrm >= 0xD0 && modrm <= 0xDF) return "DC D0-DF listed as FCOM/FCOMP ST, ST(i)";
    return nullptr;
  }
  // A case whose condition does not hold breaks out to the final nullptr. Being a known opcode is
  // therefore not enough to excuse a difference; the reg field, the mode or the undecodable flag
  // must fit as well.
  switch (op) {
    case 0x82: case 0x9A: case 0xEA: case 0xF1: case 0xD6:
      if (ours_undecodable) return "one-byte opcode the listing leaves undecodable";
      break;
    case 0xF6: case 0xF7:
      if (reg == 1 && ours_undecodable) return "F6/F7 /1 undecodable";
      break;
    case 0xC6: case 0xC7:
      if (reg != 0 && ours_undecodable) return "C6/C7 reg fields 1-7 undecodable";
      break;
    case 0xD4: case 0xD5:
      if (ours_undecodable) return "AAM/AAD with a base other than 0Ah undecodable";
      break;
    case 0x8D: case 0x62: case 0xC4: case 0xC5:
      if (mod3) return "register form of LEA/BOUND/LES/LDS listed";
      break;
    case 0x8C: case 0x8E:
      if (reg >= 6 && !ours_undecodable) return "segment register field 6/7 listed as ??";
      break;
    case 0xFE:
      if (reg >= 2 && ours_undecodable) return "FE reg fields 2-7 undecodable";
      break;
    case 0xFF:
      if (reg == 7 && ours_undecodable) return "FF /7 undecodable";
      break;
    case 0x90:
      if (rep) return "F3 90 (PAUSE) listed as REPE NOP";
      break;
    case 0x9B:
      // WAIT has no ModRM byte, so modrm here is simply the opcode of the instruction that
      // follows.
      if (modrm >= 0xD8 && modrm <= 0xDF) return "WAIT listed alone before an x87 instruction (objdump joins them)";
      break;
    case 0xC0: case 0xC1: case 0xD0: case 0xD1: case 0xD2: case 0xD3:
      if (reg == 6 && ours_undecodable) return "shift group reg field 6 undecodable";
      break;
    default: break;
  }
  (void)theirs_bad;
  return nullptr;
}

// One test input. The bytes may run on past the first instruction, and only that first one is
// compared; origin tells a failure report where the input came from.
struct CorpusItem {
  std::vector<uint8_t> bytes;
  std::string origin;
};

// Every instruction of the encoder forms, split by our own decoder.
void add_encoder_forms(std::vector<CorpusItem>& items) {
  // The pieces are cut where our decoder says an instruction ends. A wrong length is still found,
  // because the piece then disagrees with what objdump reads at the start of its slot.
  for (const test::FormCase& c : test::form_cases()) {
    CodeBuffer code(256);
    Emitter e(code);
    e.builtin_resolver = test::resolve_test_builtin;
    c.emit(e);
    const uint8_t* p = code.code().data();
    const uint8_t* end = p + code.code().size();
    Disassembler d;
    // Ends because the decoder moves p forward by at least one byte, even for bytes it cannot
    // decode; the random test below asserts this.
    while (p < end) {
      const uint8_t* start = p;
      d.disasm_one(p, end, 0);
      items.push_back({std::vector<uint8_t>(start, p), c.name});
    }
  }
}

// Every reg field for the group opcodes, two for the others.
std::vector<int> reg_fields(x86::Form form) {
  using x86::Form;
  // In the listed forms the reg field selects the operation or a special register, so each value
  // can decode differently. Elsewhere it mostly names an operand, and two values are taken as a
  // sample.
  switch (form) {
    case Form::grp1_Eb_Ib: case Form::grp1_Ev_Iz: case Form::grp1_Ev_Ib: case Form::grp1a:
    case Form::grp2_Eb_Ib: case Form::grp2_Ev_Ib: case Form::grp2_Eb_1: case Form::grp2_Ev_1:
    case Form::grp2_Eb_CL: case Form::grp2_Ev_CL: case Form::grp11_Eb_Ib: case Form::grp11_Ev_Iz:
    case Form::grp3_Eb: case Form::grp3_Ev: case Form::grp4: case Form::grp5: case Form::grp6:
    case Form::grp7: case Form::grp8: case Form::prefetch: case Form::mmx_shift: case Form::Ew_Sw:
    case Form::Sw_Ew:
      return {0, 1, 2, 3, 4, 5, 6, 7};
    default:
      return {0, 5};
  }
}

// A spread of the maps: every opcode with ModRM shapes for each reg field
// (and every ModRM byte for the x87 escapes), followed by fixed operand bytes.
void add_map_spread(std::vector<CorpusItem>& items) {
  // Eight bytes are enough for the longest operands after a ModRM and SIB byte, a four-byte
  // displacement and a four-byte immediate. Shorter instructions leave some of them unread.
  const std::vector<uint8_t> tail = {0x11, 0x22, 0x33, 0x44, 0x21, 0x43, 0x65, 0x07};
  struct Shape {
    uint8_t mod, rm;
    std::vector<uint8_t> extra;
  };
  // In order, with 32-bit addressing: [EAX], [disp32+ECX*4], [disp32], [EBP+disp8], [EBX+disp32],
  // the register ECX, [ESP+disp8] and [disp32] through a SIB byte. The extra byte is the SIB that
  // rm 4 demands in a memory form; the displacements come from the tail.
  const Shape shapes[] = {{0, 0, {}},     {0, 4, {0x8D}}, {0, 5, {}},         {1, 5, {}},
                          {2, 3, {}},     {3, 1, {}},     {1, 4, {0x24}},     {0, 4, {0x25}}};
  auto add = [&](std::vector<uint8_t> head, const char* what) {
    head.insert(head.end(), tail.begin(), tail.end());
    items.push_back({std::move(head), what});
  };
  for (int op = 0; op < 256; ++op) {
    // Prefixes are not opcodes by themselves and are combined with chosen forms at the end; 0F
    // leads to the second map, which has its own loop.
    if (x86::one_byte_map[op].form == x86::Form::prefix || op == 0x0F) continue;
    if (op >= 0xD8 && op <= 0xDF) {
      for (int m = 0; m < 256; ++m) {
        std::vector<uint8_t> h = {static_cast<uint8_t>(op), static_cast<uint8_t>(m)};
        // rm 4 in a memory form needs a SIB byte; 24h makes it plain [ESP]. Without it the first
        // tail byte would be read as the SIB.
        if ((m & 7) == 4 && m < 0xC0) h.push_back(0x24);
        add(h, "x87 map");
      }
      continue;
    }
    for (int reg : reg_fields(x86::one_byte_map[op].form))
      for (const Shape& s : shapes) {
        // Packs the ModRM byte: mod 1, reg 5 and rm 4 give 40h + 28h + 4 = 6Ch. A form with eight
        // reg fields yields 64 items, the others 16.
        std::vector<uint8_t> h = {static_cast<uint8_t>(op), static_cast<uint8_t>(s.mod << 6 | reg << 3 | s.rm)};
        h.insert(h.end(), s.extra.begin(), s.extra.end());
        add(h, "one-byte map");
      }
  }
  for (int op = 0; op < 256; ++op) {
    // 0F 0F is skipped because its operation is chosen by a suffix byte after the operands; the
    // rows below supply that suffix.
    if (op == 0x0F) continue;
    for (int reg : reg_fields(x86::two_byte_map[op].form))
      for (const Shape& s : shapes) {
        std::vector<uint8_t> h = {0x0F, static_cast<uint8_t>(op), static_cast<uint8_t>(s.mod << 6 | reg << 3 | s.rm)};
        h.insert(h.end(), s.extra.begin(), s.extra.end());
        add(h, "0F map");
      }
  }
  for (const x86::Amd3dnowRow& r : x86::amd3dnow_rows) {
    // The suffix must directly follow the operands, so the three shapes, register, [EBX+10h] and
    // [1000h], are complete instructions and do not go through add with its tail.
    items.push_back({{0x0F, 0x0F, 0xCA, r.suffix}, "3DNow!"});
    items.push_back({{0x0F, 0x0F, 0x43, 0x10, r.suffix}, "3DNow!"});
    items.push_back({{0x0F, 0x0F, 0x05, 0x00, 0x10, 0x00, 0x00, r.suffix}, "3DNow!"});
  }
  // Prefixes before a selection of forms.
  const std::vector<std::vector<uint8_t>> forms = {
      {0x89, 0xC3}, {0x8B, 0x45, 0xF8}, {0x40}, {0xA1, 0, 0x10, 0, 0}, {0x8B, 0x04, 0x24},
      {0xE8, 0x10, 0, 0, 0}, {0xE9, 0x10, 0, 0, 0}, {0xE3, 0x05}, {0xE2, 0x05}, {0xA5}, {0xA4},
      {0xC7, 0x00, 1, 2, 3, 4}, {0x0F, 0x84, 1, 2, 3, 4}, {0x6A, 0x05}, {0x68, 1, 2, 3, 4},
      {0x8B, 0x86, 0x10, 0x20, 0x30, 0x40}, {0x81, 0x06, 1, 2, 3, 4, 5, 6}, {0xC3}, {0x98}, {0x60},
      {0xCF}, {0x0F, 0xB6, 0x45, 0x08}, {0x0F, 0xC8}, {0xFF, 0x30}, {0xD9, 0x45, 0xF8}};
  // Pairs each of the 11 prefixes with each of the 25 forms. Many pairs change the length: 8B 86
  // takes a four-byte displacement, but after 67 it is [BP+disp16], so 6 bytes become 5 including
  // the prefix.
  for (uint8_t prefix : {0x66, 0x67, 0xF3, 0xF2, 0xF0, 0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65})
    for (const std::vector<uint8_t>& f : forms) {
      std::vector<uint8_t> h = {prefix};
      h.insert(h.end(), f.begin(), f.end());
      add(h, "prefixed");
    }
}

// Runs one objdump over the whole corpus and compares length and mnemonic item by item. Operand
// texts are left to the tables above, as the two tools write them differently.
TEST(orvpc_codegen_disasm, lengths_and_mnemonics_agree_with_objdump) {
  std::vector<CorpusItem> items;
  add_encoder_forms(items);
  // Marks where the encoder's items end. They come first in the list so that a plain index
  // comparison later tells them from the map spread.
  size_t encoder_items = items.size();
  add_map_spread(items);

  // Each item in its own 40-byte slot; NOPs after it bring objdump back in step.
  constexpr size_t slot = 40;
  std::vector<uint8_t> blob(items.size() * slot, 0x90);
  for (size_t k = 0; k < items.size(); ++k) {
    // Leaves at least 16 NOPs in each slot. An x86 instruction has at most 15 bytes, so one that
    // starts on an item's last byte still ends before the next slot.
    ASSERT_LE(items[k].bytes.size(), slot - 16);
    std::copy(items[k].bytes.begin(), items[k].bytes.end(), blob.begin() + static_cast<long>(k * slot));
  }
  test::TempDir dir;
  std::vector<test::ObjdumpInsn> insns;
  std::string error;
  ASSERT_TRUE(test::dump_binary(dir, blob, slot, insns, error)) << error;
  // Keeps the instructions that start exactly on a slot boundary, which drops the decoded tails
  // and NOPs. The map points into insns, so that vector must not change from here on.
  std::map<uint32_t, const test::ObjdumpInsn*> at;
  for (const test::ObjdumpInsn& insn : insns)
    if (insn.address % slot == 0) at[insn.address] = &insn;

  std::map<std::string, int> reviewed;
  int agreed = 0, failures = 0;
  std::set<std::vector<uint8_t>> failed_keys;
  for (size_t k = 0; k < items.size(); ++k) {
    const CorpusItem& item = items[k];
    size_t length = 0;
    std::string ours = decode(item.bytes, 0, &length);
    // A DB line always writes its byte with a leading 0, so this prefix identifies the undecodable
    // result.
    bool ours_bad = ours.rfind("DB    0", 0) == 0;
    auto found = at.find(static_cast<uint32_t>(k * slot));
    ASSERT_NE(found, at.end()) << "objdump lost step before item " << k;
    const test::ObjdumpInsn& theirs = *found->second;
    bool theirs_bad = theirs.text.find("(bad)") != std::string::npos;
    // When our side is undecodable only objdump's verdict counts, because a DB line is one byte
    // long whatever the input. Otherwise validity, length and mnemonic must all agree.
    bool same = ours_bad ? theirs_bad
                         : !theirs_bad && length == theirs.bytes.size() &&
                               our_mnemonic(ours) == objdump_mnemonic(theirs.text);
    if (same) {
      ++agreed;
      continue;
    }
    // The reviewed differences excuse only the map spread. What the encoder emits has to agree
    // with objdump without exception.
    if (k >= encoder_items) {
      if (const char* why = reviewed_difference(item.bytes, ours_bad, theirs_bad)) {
        ++reviewed[why];
        continue;
      }
    }
    // One report per opcode (and reg field), with an example.
    ++failures;
    // Builds a key from the prefixes, the opcode and the reg field, so that the many shapes of one
    // form give one report. For 81 C8 the key is 81 and (C8h >> 3) & 7 = 1. A 0F opcode needs
    // three bytes for this instead of two.
    size_t i = 0;
    while (i + 1 < item.bytes.size() && x86::one_byte_map[item.bytes[i]].form == x86::Form::prefix) ++i;
    size_t key_len = item.bytes[i] == 0x0F ? 3 : 2;
    std::vector<uint8_t> key(item.bytes.begin(), item.bytes.begin() + static_cast<long>(std::min(item.bytes.size(), i + key_len)));
    // Reduces the last byte only when it really is the ModRM byte; an item too short to have one
    // keeps its bytes unchanged.
    if (key.size() == i + key_len) key.back() = static_cast<uint8_t>((key.back() >> 3) & 7);
    // Prints each key once and at most 60 of them, while failures goes on counting each mismatch.
    if (failed_keys.insert(key).second && failed_keys.size() <= 60)
      ADD_FAILURE() << item.origin << ": " << testing::PrintToString(item.bytes) << "\n  ours:    " << ours
                    << " (" << length << " bytes)\n  objdump: " << theirs.text << " ("
                    << theirs.bytes.size() << " bytes)";
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(agreed, 5000);  // the corpus really was compared
  for (const auto& [why, n] : reviewed) std::printf("  reviewed: %5d  %s\n", n, why.c_str());
}

// ---- random bytes ----

#if defined(__SANITIZE_ADDRESS__)
constexpr int random_strings = 250000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// AddressSanitizer slows decoding, so a quarter of the strings are used. Clang announces the
// sanitizer through __has_feature and not through a macro.
constexpr int random_strings = 250000;
#else
constexpr int random_strings = 1000000;
#endif
#else
constexpr int random_strings = 1000000;
#endif

TEST(orvpc_codegen_disasm, random_bytes_decode_within_bounds) {
  // A fixed seed makes each run use the same strings, so a failure can be repeated. It must not be
  // zero, since these shift and XOR steps would then give zero for ever.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Biased towards prefixes, 0F and the x87 escapes, where the decoders branch most.
  const uint8_t interesting[] = {0x0F, 0x66, 0x67, 0xF3, 0xF2, 0xF0, 0x26, 0x64, 0xD8, 0xD9,
                                 0xDB, 0xDD, 0xDE, 0xDF, 0x0F, 0x0F, 0x8B, 0xC7, 0xFF, 0x81};
  Disassembler d;
  size_t total = 0;
  for (int n = 0; n < random_strings; ++n) {
    uint64_t r = next();
    // Lengths run from 1 to 16, so many strings end in the middle of an instruction. The buffer
    // has exactly this size, which lets the sanitizer catch a read beyond it.
    size_t len = 1 + r % 16;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[len]);
    for (size_t i = 0; i < len; ++i) {
      uint64_t v = next();
      // One byte in four comes from the table, where 0F stands three times among the twenty
      // entries. The choice, the table index and the plain random byte use different low bits of
      // v.
      buf[i] = (v & 3) == 0 ? interesting[(v >> 8) % sizeof interesting] : static_cast<uint8_t>(v >> 16);
    }
    const uint8_t* p = buf.get();
    const uint8_t* end = p + len;
    while (p < end) {
      const uint8_t* before = p;
      std::string_view text = d.disasm_one(p, end, static_cast<uint32_t>(r));
      // Progress on each call is what lets the loops that walk over code end, and staying at or
      // below end keeps them from running past it.
      ASSERT_GT(p, before);
      ASSERT_LE(p, end);
      ASSERT_FALSE(text.empty());
      total += text.size();
    }
    // Every 1024th string is also listed as a whole, so the line formatting meets random input
    // without slowing down the main loop much.
    if (n % 1024 == 0) {
      // The listing of the same bytes: one line per instruction, each ending in a newline.
      std::string listing;
      disasm_range(listing, buf.get(), end);
      ASSERT_FALSE(listing.empty());
      ASSERT_EQ(listing.back(), '\n');
    }
  }
  EXPECT_GT(total, 0u);
}

}  // namespace
}  // namespace orvpc
