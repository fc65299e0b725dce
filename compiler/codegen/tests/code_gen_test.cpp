// A routine's code block, constant data block, fixups and line table in
// the unit image, byte for byte, and through a unit-file round trip.
#include <gtest/gtest.h>

#include <vector>

#include "codegen/code_gen.h"
#include "codegen/codegen_error.h"
#include "frontend/unit_file.h"
#include "unit_fixture.h"

namespace orvpc {
namespace {

using namespace x86;

// Copies n bytes out of the image, so that a whole record can be compared in one check and a
// mismatch prints every byte.
std::vector<uint8_t> bytes_at(const Image& img, uint32_t off, uint32_t n) {
  std::vector<uint8_t> out(n);
  img.get_bytes(off, out.data(), n);
  return out;
}

// Splits the word by shifts, so the expected bytes are little-endian whatever the byte order of
// the host.
std::vector<uint8_t> le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// The 19 packed bytes of a fixup.
std::vector<uint8_t> fixup_bytes(uint8_t tag, uint32_t next, uint32_t offs, entry_ref seg, uint16_t slot = 0) {
  // The slot defaults to 0 because the fixups compared through this helper carry none. Only its
  // two bytes break the run of 4-byte words.
  std::vector<uint8_t> b{tag};
  for (uint32_t w : {next, offs, seg.offset, seg.unit})
    for (uint8_t x : le32(w)) b.push_back(x);
  b.push_back(uint8_t(slot));
  b.push_back(uint8_t(slot >> 8));
  return b;
}

class orvpc_codegen_routine : public test::UnitFixture {
 protected:
  // The D switch is set here because line records are dropped without it. Builtin 51 is bound
  // before any test emits a call to it, as a call to an unbound number aborts. The block record
  // gets flags 1 and alignment 4, which the first test reads back.
  void SetUp() override {
    UnitFixture::SetUp();
    start_image("SYSTEM");
    compiler_switches.current |= sw::D;
    io_check = bind_builtin(51, "IOCHECK");
    routine_id = declare_routine("P", 0, &routine);
    block = CodeGen::new_block_record(1, 4);
  }
  uint32_t io_check = 0, routine = 0, routine_id = 0, block = 0;
};

// Emits 17 bytes that shrink to 13 when the jump takes its short form, then checks that everything
// positioned behind the jump moved down by 4: the tag 2 fixup from 16 to 12, the line records from
// 11 to 7 and from 16 to 12. The call fixup at 5 lies before the jump and stays.
TEST_F(orvpc_codegen_routine, finish_routine_stores_packed_records) {
  CodeGen gen(0x10000);
  gen.begin_routine(routine, block);
  gen.add_line_record(3, 40, line_kind_routine);
  uint32_t scope1 = cimg().u32(hdr::NEWEST_ID);
  gen.emit_call_builtin(51);                               // E8 rel32, tag 3 to IOCHECK
  uint32_t skip = gen.jumps.label_new();
  gen.jumps.emit_jump(JR_NE, skip);                        // 0F 85 -> 75
  gen.add_line_record(4, 52, line_kind_statement);
  const uint8_t konst[3] = {0xAA, 0xBB, 0xCC};
  gen.data_append("\x11\x22", 2);
  // Returns the offset at which the bytes were placed: 2, since two bytes are already in the data
  // buffer. That value becomes the operand of the MOV below.
  uint32_t at = gen.data_append(konst, 3);
  gen.code.reserve(1);
  gen.code.put8(0xA1);                                     // MOV EAX, [const data + 2]
  gen.emit_const_data_address(static_cast<int32_t>(at));
  gen.add_line_record(4, 60, line_kind_call);
  gen.add_line_record(4, 61, line_kind_statement);         // same offset: merged, kind 2
  gen.jumps.label_define(skip);
  gen.code.reserve(1);
  gen.code.put8(0xC3);
  // Jumps are resolved before the routine is finished, because finishing copies the code, fixups
  // and line records into the image as they stand at that point.
  gen.jumps.jumps_resolve();
  gen.finish_routine_code();

  Image& img = cimg();
  // The short jump occupies offsets 5 and 6, so its displacement counts from 7: 7 + 5 = 12, the
  // RET. Call and data operands hold only their addends, 0 and 2; the fixups name the targets.
  const std::vector<uint8_t> code = {0xE8, 0, 0, 0, 0, 0x75, 0x05, 0xA1, 2, 0, 0, 0, 0xC3};
  EXPECT_EQ(img.u32(routine + pd::BLOCK), block);
  // code_block: bytes, flags, size, placement, fixups, alignment.
  uint32_t bytes = img.u32(block + cb::BYTES);
  ASSERT_NE(bytes, 0u);
  EXPECT_EQ(img.u8(block + cb::FLAGS), 1);
  EXPECT_EQ(img.u32(block + cb::SIZE), code.size());
  EXPECT_EQ(img.u32(block + cb::PLACEMENT), 0u);
  EXPECT_EQ(img.u8(block + cb::ALIGN), 4);
  EXPECT_EQ(bytes_at(img, bytes, static_cast<uint32_t>(code.size())), code);
  // Fixups newest first: tag 2 (field ends at 12) then tag 3 (ends at 5).
  uint32_t f1 = img.u32(block + cb::FIXUPS);
  ASSERT_NE(f1, 0u);
  uint32_t f2 = img.u32(f1 + fx::NEXT);
  ASSERT_NE(f2, 0u);
  // The data block is created on demand, so its offset is taken from the generator. It stays 0 for
  // a routine without constant data.
  uint32_t data_block = gen.const_block;
  ASSERT_NE(data_block, 0u);
  EXPECT_EQ(bytes_at(img, f1, 19), fixup_bytes(2, f2, 12, {data_block, own()}));
  EXPECT_EQ(bytes_at(img, f2, 19), fixup_bytes(3, 0, 5, {io_check, own()}));
  // Constant data block: no fixups, the routine's data bytes.
  EXPECT_EQ(img.u32(data_block + cb::SIZE), 5u);
  EXPECT_EQ(img.u32(data_block + cb::FIXUPS), 0u);
  EXPECT_EQ(bytes_at(img, img.u32(data_block + cb::BYTES), 5),
            (std::vector<uint8_t>{0x11, 0x22, 0xAA, 0xBB, 0xCC}));
  // Line table: count, then 21-byte records in creation order.
  uint32_t lines = img.u32(routine + pd::LINES);
  ASSERT_NE(lines, 0u);
  // The newest identifier is the same before and after finishing, so one scope value serves all
  // three records.
  uint32_t scope = img.u32(hdr::NEWEST_ID);
  EXPECT_EQ(scope, scope1);
  std::vector<uint8_t> expect = le32(3);
  // Appends one record in stored order: file 0, line, token, code offset and scope as 4-byte
  // words, then the kind byte, 21 bytes in all.
  auto record = [&](uint32_t line, uint32_t token, uint32_t offset, uint8_t kind) {
    for (uint32_t w : {0u, line, token, offset, scope})
      for (uint8_t x : le32(w)) expect.push_back(x);
    expect.push_back(kind);
  };
  record(3, 40, 0, 1);
  record(4, 52, 7, 2);
  record(4, 61, 12, 2);
  EXPECT_EQ(bytes_at(img, lines, 4 + 3 * 21), expect);
  EXPECT_EQ(gen.code.line_record_count(), 0u);

  // Unit-file round trip: the same bytes at the same offsets.
  std::vector<uint8_t> file = unit_file_bytes(img);
  // The ASSERT stops the test before an Image is built from bytes that failed validation. The
  // links inside the records are image offsets, so they stay usable only if the file keeps every
  // block where it was.
  UnitFileCheck check = validate_unit_file(file.data(), file.size());
  ASSERT_EQ(check.status, UnitFileStatus::ok) << check.reason;
  Image back(file);
  EXPECT_EQ(bytes_at(back, block, cb::RECORD_SIZE), bytes_at(img, block, cb::RECORD_SIZE));
  EXPECT_EQ(bytes_at(back, bytes, static_cast<uint32_t>(code.size())), code);
  EXPECT_EQ(bytes_at(back, f1, 19), fixup_bytes(2, f2, 12, {data_block, own()}));
  EXPECT_EQ(bytes_at(back, f2, 19), fixup_bytes(3, 0, 5, {io_check, own()}));
  EXPECT_EQ(bytes_at(back, lines, 4 + 3 * 21), expect);
}

// With D cleared the routine still gets a line table, consisting of a count of 0, so a reader can
// follow LINES without testing for 0.
TEST_F(orvpc_codegen_routine, no_line_records_without_debug_switch) {
  compiler_switches.current &= ~sw::D;
  CodeGen gen(0x10000);
  gen.begin_routine(routine, block);
  gen.add_line_record(3, 40, line_kind_routine);
  gen.code.reserve(1);
  gen.code.put8(0xC3);
  gen.jumps.jumps_resolve();
  gen.finish_routine_code();
  uint32_t lines = cimg().u32(routine + pd::LINES);
  ASSERT_NE(lines, 0u);
  EXPECT_EQ(cimg().u32(lines), 0u);
  EXPECT_EQ(gen.const_block, 0u);
}

// The outer routine is interrupted after 6 bytes of code and 1 of data. The inner one is emitted
// into the same buffers and finished, then restore brings back the outer cursors and fixup chain.
TEST_F(orvpc_codegen_routine, nested_routine_uses_the_buffers_as_stacks) {
  CodeGen gen(0x10000);
  gen.begin_routine(routine, block);
  gen.code.reserve(2);
  gen.code.put8(0x90);
  gen.emit_call_builtin(51);
  gen.data_append("\x01", 1);
  CodeGenState outer = gen.save();

  uint32_t inner = 0;
  declare_routine("Q", 0, &inner);
  uint32_t inner_block = CodeGen::new_block_record(1, 4);
  gen.begin_routine(inner, inner_block);
  gen.emit_call_builtin(51);
  gen.code.reserve(1);
  gen.code.put8(0xC3);
  gen.jumps.jumps_resolve();
  gen.finish_routine_code();
  uint32_t f = cimg().u32(inner_block + cb::FIXUPS);
  // The call field ends 5 bytes into the inner block, although the outer routine's 6 bytes are
  // still in the buffer. The next link is 0, so the outer fixup is not in this chain.
  EXPECT_EQ(bytes_at(cimg(), f, 19), fixup_bytes(3, 0, 5, {io_check, own()}));  // offset in its own block
  gen.restore(outer);

  EXPECT_EQ(gen.code.cursor(), 6u);
  EXPECT_EQ(gen.code.block_start(), 0u);
  EXPECT_EQ(gen.data.cursor(), 1u);
  gen.code.reserve(1);
  gen.code.put8(0xC3);
  gen.jumps.jumps_resolve();
  gen.finish_routine_code();
  EXPECT_EQ(cimg().u32(block + cb::SIZE), 7u);
  uint32_t g = cimg().u32(block + cb::FIXUPS);
  // The outer fixup is again the only one in its chain, with offs 6: one NOP plus the 5-byte call.
  EXPECT_EQ(bytes_at(cimg(), g, 19), fixup_bytes(3, 0, 6, {io_check, own()}));
}

// Two declared labels sit at the same place behind a jump that shrinks from 5 bytes to 2. The
// address stored in the identifier of L2 must follow from 5 to 2, while L1 keeps its high-bit
// marker.
TEST_F(orvpc_codegen_routine, declared_label_offset_moves_with_deleted_bytes) {
  set_current_identifier("L1");
  uint32_t id = insert_identifier();
  cimg().put_u32(id + idf::FLAGS, idf::F_LABEL);
  cimg().put_u32(id + idf::LABEL_ADDRESS, 0x80000000u);  // not yet placed: left alone
  set_current_identifier("L2");
  uint32_t placed = insert_identifier();
  cimg().put_u32(placed + idf::FLAGS, idf::F_LABEL);
  CodeGen gen(0x10000);
  gen.begin_routine(routine, block);
  uint32_t far = gen.jumps.label_new();
  gen.jumps.emit_jmp(far);  // 5 bytes, becomes 2
  uint32_t l1 = gen.jumps.label_new(id), l2 = gen.jumps.label_new(placed);
  gen.jumps.label_define(l1);
  gen.jumps.label_define(l2);
  // label_define leaves the identifier's address alone, as L1 shows, so the test stores the
  // current offset, 5, itself.
  cimg().put_u32(placed + idf::LABEL_ADDRESS, gen.code.offset());
  gen.code.reserve(1);
  gen.code.put8(0x90);
  // The jump skips a single NOP, a distance that fits in one byte, which lets jumps_resolve choose
  // the short form.
  gen.jumps.label_define(far);
  gen.jumps.jumps_resolve();
  EXPECT_EQ(cimg().u32(placed + idf::LABEL_ADDRESS), 2u);
  EXPECT_EQ(cimg().u32(id + idf::LABEL_ADDRESS), 0x80000000u);
  EXPECT_EQ(gen.jumps.label(l1).address, 2);
  // A GOTO to a label of another routine: E9 and a tag-5 fixup.
  gen.jumps.emit_jmp_to_symbol({placed, own()});
  fixup_ref f = gen.code.fixup_at(gen.code.fixup_head());
  EXPECT_EQ(f.tag(), 5);
  EXPECT_EQ(f.seg_offset(), placed);
  EXPECT_EQ(f.offs(), gen.code.offset());
  // The code is 3 bytes long after shortening, so E9 lands at index 3 and its field ends at 8, the
  // offset held by the fixup.
  EXPECT_EQ(gen.code.block()[gen.code.offset() - 5], 0xE9);
}

TEST_F(orvpc_codegen_routine, constant_data_operands_and_integer_load_classes) {
  CodeGen gen(0x10000);
  gen.begin_routine(routine, block);
  gen.code.reserve(1);
  gen.code.put8(0x8B);               // MOV EDX, [const data + 8]
  // ModRM 0x15 selects EDX with a plain 32-bit address. The 8 is stored in the field and the tag 2
  // fixup points at the constant data block; its offs is 6, the end of that field.
  gen.emit_modrm_const_data(EDX, 8);
  gen.code.reserve(5);
  gen.code.put8(0x68);               // PUSH imm32 of another block
  gen.code.put32(0);
  // Called after the four operand bytes, since the fixup takes the current offset: 6 + 5 = 11.
  gen.add_fixup_tag9({0x77, own()});
  EXPECT_EQ(std::vector<uint8_t>(gen.code.code().begin(), gen.code.code().end()),
            (std::vector<uint8_t>{0x8B, 0x15, 8, 0, 0, 0, 0x68, 0, 0, 0, 0}));
  fixup_ref tag9 = gen.code.fixup_at(gen.code.fixup_head());
  EXPECT_EQ(tag9.tag(), 9);
  EXPECT_EQ(tag9.offs(), 11u);
  fixup_ref tag2 = gen.code.fixup_at(tag9.next());
  EXPECT_EQ(tag2.tag(), 2);
  EXPECT_EQ(tag2.offs(), 6u);
  EXPECT_EQ(tag2.seg_offset(), gen.const_block);
  // Widening class of integer types: 0 for 4 bytes, 1 signed, 2 unsigned.
  EXPECT_EQ(OperandStack::integer_load_class(system_ref(sys::LONGINT)), 0);
  EXPECT_EQ(OperandStack::integer_load_class(system_ref(sys::DWORD)), 0);
  EXPECT_EQ(OperandStack::integer_load_class(system_ref(sys::SHORTINT)), 1);
  EXPECT_EQ(OperandStack::integer_load_class(system_ref(sys::SMALLINT)), 1);
  EXPECT_EQ(OperandStack::integer_load_class(system_ref(sys::BYTE)), 2);
  EXPECT_EQ(OperandStack::integer_load_class(system_ref(sys::WORD)), 2);
  EXPECT_THROW(OperandStack::integer_load_class(system_ref(sys::DOUBLE)), codegen_abort);
}

// The call goes to builtin 79 instead of the routine itself, whose address is pushed as an
// immediate with a tag 4 fixup, followed by the first argument, 5. The pushes take 5 + 2 bytes and
// the call 5, hence offs 12. The push fixup was added first, so it is reached through next.
TEST_F(orvpc_codegen_routine, call_of_a_16bit_routine_goes_through_79) {
  uint32_t thunk = bind_builtin(79, "CALL16");
  uint32_t far = 0;
  declare_routine("FAR16", pd::F_16BIT, &far);
  CodeGen gen(0x10000);
  gen.begin_routine(routine, block);
  gen.emit_call_routine(5, {far, own()}, 0);
  EXPECT_EQ(std::vector<uint8_t>(gen.code.code().begin(), gen.code.code().end()),
            (std::vector<uint8_t>{0x68, 0, 0, 0, 0, 0x6A, 0x05, 0xE8, 0, 0, 0, 0}));
  fixup_ref call = gen.code.fixup_at(gen.code.fixup_head());
  EXPECT_EQ(call.tag(), 3);
  EXPECT_EQ(call.seg_offset(), thunk);
  EXPECT_EQ(call.offs(), 12u);
  fixup_ref push = gen.code.fixup_at(call.next());
  EXPECT_EQ(push.tag(), 4);
  EXPECT_EQ(push.seg_offset(), far);
  EXPECT_EQ(push.offs(), 5u);
}

TEST_F(orvpc_codegen_routine, buffer_errors_abort_with_their_message) {
  struct Case {
    const char* name;
    void (*run)(CodeGen&);
    const char* message;
  } cases[] = {
      {"code", [](CodeGen& g) { for (int i = 0; i < 200; ++i) g.emit_call_builtin(51); }, "code section overflow"},
      {"data", [](CodeGen& g) { for (int i = 0; i < 100; ++i) g.data_append("12345678", 8); },
       "initialized data section overflow"},
      {"builtin", [](CodeGen& g) { g.emit_call_builtin(52); }, "call to undefined builtin procedure #52"},
      {"stored twice",
       [](CodeGen& g) {
         g.finish_routine_code();
         g.finish_routine_code();
       },
       "Assertion error in line #"},
  };
  // Each case gets its own generator and block record, so a full buffer or a stored block cannot
  // affect the next one. The loops ask for 1000 bytes of code and 800 of data, well past the
  // limits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodeGen gen(0x400);  // 512 bytes of code, 256 of data
    uint32_t b = CodeGen::new_block_record(1, 4);
    gen.begin_routine(routine, b);
    try {
      c.run(gen);
      ADD_FAILURE() << "no abort";
    } catch (const codegen_abort& a) {
      // Searching backwards from position 0 makes this a prefix test, so whatever follows in the
      // message, such as a number, is left open.
      EXPECT_EQ(std::string(a.what()).rfind(c.message, 0), 0u) << a.what();
    }
    // The cursors must stay within capacity even after an abort, which means the limit is checked
    // before the cursor moves.
    EXPECT_LE(gen.code.cursor(), 512u);
    EXPECT_LE(gen.data.cursor(), 256u);
  }
}

}  // namespace
}  // namespace orvpc
