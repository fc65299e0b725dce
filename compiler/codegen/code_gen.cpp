/*
 * Generates code for one routine at a time and moves the result into the unit image. begin_routine
 * opens fresh blocks in the code and data buffers, the emitting methods append bytes together with
 * their fixups, and finish_routine_code copies code, fixups, line table and constant data into the
 * image. The buffers' block starts, the jumps and the temporary and register state belong to the
 * current routine, so a caller that begins another one in between has to call save first and
 * restore afterwards.
 */
#include "code_gen.h"

#include <cstring>
#include <memory>

#include "codegen_error.h"
#include "driver/switches.h"
#include "frontend/scanner.h"
#include "frontend/types.h"

namespace orvpc {

namespace {

constexpr const char* code_gen_module = "CODE_GEN";

// Routine symbol of a run-time routine number (for the encoders' calls).
entry_ref builtin_routine(void* context, int n) {
  CodeGen& gen = *static_cast<CodeGen*>(context);
  entry_ref id = gen.get_builtin_entry(n);
  Image* img = image_of_ref(EntryRef{id.offset, id.unit});
  CODEGEN_ASSERT(img != nullptr, code_gen_module);
  // The routine word is an offset in the same unit as the identifier, so the identifier's unit
  // goes with it.
  return {img->u32(id.offset + idf::ROUTINE), id.unit};
}

}  // namespace

uint32_t DataBuffer::append(const void* bytes, uint32_t n, uint32_t coor) {
  if (n > bytes_.size() - cursor_) codegen_fail(coor, "initialized data section overflow");
  if (n) std::memcpy(bytes_.data() + cursor_, bytes, n);
  // The result counts from the block's start: with the block at 100 and the cursor at 120,
  // appending 8 bytes returns 20 and leaves the cursor at 128.
  uint32_t at = cursor_ - block_start_;
  cursor_ += n;
  return at;
}

CodeGen::CodeGen(uint32_t objmax)
    : code(objmax / 2), data(objmax / 4), emit(code), jumps(code), anst(emit, cache, *this) {
  jumps.cache = &cache;
  emit.builtin_resolver = builtin_routine;
  // The encoder keeps this object's address, so the generator must stay where it was constructed.
  emit.builtin_context = this;
}

uint32_t CodeGen::new_block_record(uint8_t flags, uint8_t alignment) {
  // Zeroed storage matters, because store_code_block asserts that the fixup, placement and bytes
  // words are still 0.
  uint32_t b = image_alloc_zeroed(cb::RECORD_SIZE);
  cimg().put_u8(b + cb::FLAGS, flags);
  cimg().put_u8(b + cb::ALIGN, alignment);
  return b;
}

entry_ref CodeGen::own_ref(uint32_t offset) const {
  return {offset, cimg().u32(hdr::FIRST_UNIT_ENTRY)};
}

void CodeGen::begin_routine(uint32_t routine_symbol, uint32_t code_block_record) {
  code.begin_block();
  jumps.begin_routine();
  data.begin_block();
  proc_def = routine_symbol;
  code_block = code_block_record;
  // Zero means that no constant block exists yet; current_const_data_block creates one on demand.
  const_block = 0;
  emit.current_routine = jumps.current_routine = own_ref(routine_symbol);
  emit.compiling_routine = true;
  cache.invalidate();
  anst.used_registers = 0;
  temp_top = -4;
}

CodeGenState CodeGen::save() const {
  return {code.save(),   jumps.save(), data.block_start(), data.cursor(), proc_def,
          code_block,    const_block,  anst.used_registers, temp_top};
}

void CodeGen::restore(const CodeGenState& s) {
  code.restore(s.code);
  jumps.restore(s.jumps);
  data.set(s.data_block_start, s.data_cursor);
  proc_def = s.proc_def;
  code_block = s.code_block;
  const_block = s.const_block;
  anst.used_registers = s.used_registers;
  temp_top = s.temp_top;
  emit.current_routine = jumps.current_routine = own_ref(proc_def);
  // The cache is not part of the saved state, and what it holds now stems from the other routine,
  // so it is emptied.
  cache.invalidate();
}

void CodeGen::set_position(uint32_t coor) {
  current_position = emit.current_position = jumps.current_position = coor;
  // The switch is read again at each position, so a change in the source takes effect from the
  // next call on.
  anst.optreg = (compiler_switches.current & sw::OPTREG) != 0;
}

void CodeGen::reset_codegen() { anst.reset_codegen(); }

uint32_t CodeGen::data_append(const void* bytes, uint32_t n) {
  return data.append(bytes, n, current_position);
}

uint32_t CodeGen::current_const_data_block() {
  if (const_block == 0) const_block = image_alloc_zeroed(cb::RECORD_SIZE);
  return const_block;
}

void CodeGen::emit_const_data_address(int32_t addend) {
  code.reserve(4, current_position);
  code.put32(static_cast<uint32_t>(addend));
  add_fixup_tag2(own_ref(current_const_data_block()));
}

// ModRM r/m 5 ([disp32]) with the given register field, then the data address.
void CodeGen::emit_modrm_const_data(uint8_t reg_field, int32_t addend) {
  code.reserve(1, current_position);
  // Register field 2 gives 2 << 3 | 5 = 0x15. A field above 7 would spill into the mod bits.
  code.put8(static_cast<uint8_t>(reg_field << 3 | 0x05));
  emit_const_data_address(addend);
}

entry_ref CodeGen::get_builtin_entry(int n) {
  uint32_t system = cur_image().system_entry;
  Image* img = system ? image_of_unit_word(system) : nullptr;
  uint32_t id = 0;
  // A missing system unit, a number outside 1 to SLOT_COUNT, a slot beyond the image and an empty
  // slot all leave id at 0 and end in the same error.
  if (img && n >= 1 && n <= static_cast<int>(sys::SLOT_COUNT) && img->in_range(sys::slot(n), 4))
    id = img->u32(sys::slot(n));
  if (id == 0) codegen_fail(current_position, "call to undefined builtin procedure #%d", n);
  return {id, system};
}

void CodeGen::emit_call_symbol(entry_ref identifier) {
  Image* img = image_of_ref(EntryRef{identifier.offset, identifier.unit});
  CODEGEN_ASSERT(img != nullptr, code_gen_module);
  emit_call_routine(0, {img->u32(identifier.offset + idf::ROUTINE), identifier.unit}, 0);
}

// CALL rel32 (E8, tag 3); a routine with the 16-bit calling sequence:
// PUSH imm32 of its address (68, tag 4), PUSH kinds, CALL run-time routine #79.
void CodeGen::emit_call_routine(uint32_t argument_kinds, entry_ref routine, int32_t addend) {
  Image* img = image_of_ref(EntryRef{routine.offset, routine.unit});
  CODEGEN_ASSERT(img != nullptr, code_gen_module);
  cache.check(code.cursor());
  if (img->u8(routine.offset + pd::FLAGS) & pd::F_16BIT) {
    code.reserve(5, current_position);
    code.put8(0x68);
    code.put32(static_cast<uint32_t>(addend));
    // Added after the field is written, since add_fixup records the current offset as the field's
    // end. The address is pushed before the kinds, so the kinds lie on top of it.
    code.add_fixup(4, routine);
    emit.emit_push_constant(static_cast<int32_t>(argument_kinds));
    emit_call_builtin(builtin_call16);
    return;
  }
  code.reserve(5, current_position);
  code.put8(0xE8);
  code.put32(static_cast<uint32_t>(addend));
  // For a call at block offset 0x10 the field takes 0x11 to 0x14 and the fixup records 0x15, which
  // is also the point a rel32 counts from.
  code.add_fixup(3, routine);
}

void CodeGen::add_line_record(uint32_t line, uint32_t token_offset, uint8_t kind) {
  // Without this switch no records arise, and the routine's line table is just its 4-byte count of
  // 0.
  if (!(compiler_switches.current & sw::D)) return;
  code.add_line_record(source_file, line, token_offset, cimg().u32(hdr::NEWEST_ID), kind);
}

void CodeGen::add_token_line_record(uint8_t kind) {
  const ScanState& s = scan();
  // With token_position 120 and pos_base 100 the token offset is 19; a position of 0 gives 0.
  add_line_record(s.token_line + 1, s.token_position ? s.token_position - s.pos_base - 1 : 0, kind);
}

void CodeGen::store_code_block(uint32_t block, uint32_t fixups, const uint8_t* bytes, uint32_t size) {
  Image& img = cimg();
  // A block can be filled only once; a second call for the same record fails here.
  CODEGEN_ASSERT(img.u32(block + cb::FIXUPS) == 0 && img.u32(block + cb::PLACEMENT) == 0 &&
                     img.u32(block + cb::BYTES) == 0,
                 code_gen_module);
  img.put_u32(block + cb::FIXUPS, fixups);
  img.put_u32(block + cb::SIZE, size);
  uint32_t at = image_alloc_top(size);
  if (bytes) img.put_bytes(at, bytes, size);
  else img.zero(at, size);
  img.put_u32(block + cb::BYTES, at);
}

uint32_t CodeGen::store_fixups() {
  std::vector<uint32_t> list;
  for (uint32_t f = code.fixup_head(); f != 0; f = code.fixup_at(f).next()) list.push_back(f);
  uint32_t next = 0;
  // Copying from the tail means that each record's successor already has its image offset. For A,
  // B, C, the copy of C gets link 0, B links to C and A to B, and A's offset is returned, so the
  // order is kept. An empty list returns 0.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    uint32_t at = image_alloc_top(fixup_size);
    cimg().put_bytes(at, code.fixup_at(*it).bytes.data(), fixup_size);
    // The copied link is an offset in the buffer's record store and means nothing in the image, so
    // it is replaced.
    cimg().put_u32(at + fx::NEXT, next);
    next = at;
  }
  return next;
}

void CodeGen::finish_routine_code() {
  Image& img = cimg();
  img.put_u32(proc_def + pd::BLOCK, code_block);
  std::vector<uint8_t> table = code.line_table();
  uint32_t lines = image_alloc_top(static_cast<uint32_t>(table.size()));
  img.put_bytes(lines, table.data(), static_cast<uint32_t>(table.size()));
  img.put_u32(proc_def + pd::LINES, lines);
  // The list may be emptied only now, because line_table builds the table from it.
  code.clear_line_records();
  uint32_t fixups = store_fixups();
  std::span<const uint8_t> bytes = code.block();
  store_code_block(code_block, fixups, bytes.data(), static_cast<uint32_t>(bytes.size()));
  // The data block is stored only if something asked for its record; data_append alone does not
  // create one.
  if (const_block != 0)
    store_code_block(const_block, 0, data.block_bytes(), data.block_size());
}

CodeGen& code_generator() {
  static std::unique_ptr<CodeGen> instance;
  // obj_max is read on the first call only, so a later change does not resize the buffers.
  if (!instance) instance = std::make_unique<CodeGen>(obj_max);
  return *instance;
}

int32_t CodeGen::allocate_temp(uint32_t n) { return OperandServices::allocate_temp(n); }

ANST CodeGen::data_constant(const void* bytes, uint32_t n) {
  uint32_t offset = data_append(bytes, n);
  ANST m;
  m.size = n;
  m.tag = VAL_TAG_MEM;
  m.flags = reloc_block;
  m.offs = static_cast<int32_t>(offset);
  // Asking for the block here also makes finish_routine_code store the data. Equal constants are
  // not shared: each call appends its own copy.
  m.target = own_ref(current_const_data_block());
  return m;
}

}  // namespace orvpc
