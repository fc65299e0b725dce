// Inline assembler (STMT_ASM): the lines between ASM and END assembled
// straight into the current code block. Operands may name Pascal
// variables, constants, types, record fields and routines; local `@`
// labels and the routine's declared labels are code labels of the jumps
// module, so forward jumps are shortened like the compiler's own.
//
// asm_block.cpp: block and line structure, labels, registers, operands.
// asm_table.cpp: mnemonic table, operand checks, integer encoders.
// asm_fpu.cpp:   x87 FPU, MMX and 3DNow! encoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "code_gen.h"
#include "frontend/image.h"
#include "x86_tables.h"

namespace orvpc {

constexpr const char* stmt_asm_module = "STMT_ASM";

// Operand kinds (the ANST tag values as the assembler uses them).
enum AsmKind : uint8_t {
  ASM_IMM = 1,   // offs is the value; relocation bits make it an address constant
  ASM_REG = 2,   // general or MMX register in base
  ASM_MEM = 3,   // [base + index*scale + offs] plus relocation
  ASM_ST = 4,    // ST(i), i in base
  ASM_ADDR = 6,  // registers and displacement not yet in brackets
  ASM_SEG = 7,   // segment register, base 10..15
};

// Segment register numbers of the register table.
enum AsmSeg : uint8_t { SEG_CS = 10, SEG_SS, SEG_DS, SEG_ES, SEG_FS, SEG_GS, SEG_NONE = 255 };

struct asm_operand {
  EntryRef type;            // untyped: the void type of SYSTEM
  uint8_t seg = SEG_NONE;   // explicit segment override
  ANST value;
};

// Instruction classes of the mnemonic table: the operand forms an encoder
// accepts and how it encodes them.
enum class AsmClass : uint8_t {
  data,               // DB, DW, DD: values of the row's size
  alu,                // ADD..CMP dst, src; data: the ALU operation
  unary,              // NOT..IDIV r/m (F6/F7 group); data: the digit
  interrupt,          // INT n
  mov,                // MOV, segment register forms included
  fixed1,             // no operands: data byte 0
  fixed2,             // no operands: data bytes 0 and 1
  fixed3,             // no operands: data bytes 0 to 2
  prefix,             // a prefix byte before the line's next mnemonic
  shift,              // rotates and shifts r/m, CL / 1 / imm8; data: the digit
  prefetch,           // 3DNow! PREFETCH(W) m; data: the digit
  double_shift,       // SHLD/SHRD r/m, reg, imm8/CL; data: the two 0F opcodes
  inc_dec,            // data: register-form opcode, group digit
  far_pointer,        // LDS..LGS reg, m; data: 0F or 0, opcode
  in_out,             // data: port-byte forms (byte, wider), DX forms (byte, wider)
  push_pop,           // data: register-form opcode, digit, group opcode, 1 for PUSH
  jump,               // jumps, loops and CALL; data: the jump-condition row
  xchg,
  test,
  ret,                // data: form with a count, form without
  move_extend,        // MOVZX/MOVSX; data: the byte-source and word-source 0F opcodes
  exchange_add,       // CMPXCHG/XADD r/m, reg; data: the byte and the wider 0F opcode
  lea,
  bit_test,           // BT..BTC r/m, reg/imm8; data: the group digit, the register-form 0F opcode
  enter,
  bound,
  arpl,
  bswap,
  reg_rm_0f,          // LAR, LSL, BSF, BSR reg, r/m; data: the 0F opcode
  descriptor,         // system groups 0F 00 / 0F 01; data: digit, opcode, 1 for memory only
  fpu_load_store,     // FLD..FBSTP by operand size or ST(i)
  fpu_compare,        // FCOM, FCOMP
  fpu_integer,        // FIADD..FIDIVR m16/m32
  fpu_arith,          // FADD..FDIVR
  fpu_arith_pop,      // FADDP..FDIVRP
  fpu_unordered,      // FUCOM, FUCOMP
  fpu_exchange,       // FXCH
  fpu_free,           // FFREE
  fpu_environment,    // FLDENV..FSTCW m
  fpu_status_word,    // FSTSW AX / m
  align,
  setcc,              // data: the 0F opcode
  mmx_move,           // MOVD/MOVQ; data: the load and the store 0F opcode
  mmx,                // data: 0F opcode, immediate-form opcode (0: none), its digit
  amd3dnow,           // data: the suffix byte
};

// One row of the mnemonic table.
struct asm_mnemonic {
  char name[12];  // upper case, zero padded
  AsmClass cls;
  uint8_t data[4];
};
const asm_mnemonic* asm_find_mnemonic(const char* name, uint32_t length);
uint32_t asm_mnemonic_count();
const asm_mnemonic& asm_mnemonic_at(uint32_t i);

// What the assembler needs of the routine around the block.
struct AsmRoutine {
  uint32_t level = 1;        // nesting level of the routine's own variables
  bool has_frame = true;     // false: locals are addressed from ESP
  uint32_t param_bytes = 0;  // popped by the epilogue (RET without a count)
};

class InlineAssembler {
 public:
  InlineAssembler(CodeGen& g, const AsmRoutine& routine) : g_(g), routine_(routine) {}

  // Current token ASM; returns with the token after END current.
  void compile_asm_statement();

  // ---- operands (asm_block.cpp) -------------------------------------------
  void asm_parse_expression(asm_operand& op);
  int32_t asm_parse_constant();
  uint32_t asm_local_label(const std::string& name, uint32_t coor);
  bool asm_find_register(asm_operand& op);
  bool asm_parse_st_register(asm_operand& op);

  // ---- operand checks (asm_table.cpp) -------------------------------------
  void asm_forbid_float_stack(const asm_operand& op);
  void asm_forbid_segment_register(const asm_operand& op);
  void asm_require_memory(const asm_operand& op);
  void asm_require_memory_or_plain(const asm_operand& op);
  void asm_require_memory3(const asm_operand& op);
  void asm_require_immediate(asm_operand& op);
  void asm_require_absolute(asm_operand& op);
  void asm_forbid_immediate(asm_operand& op);
  void asm_check_relative_size(asm_operand& op);
  void asm_require_register_memory(const asm_operand& op, uint32_t n);
  void asm_require_register_size(const asm_operand& op, uint32_t n);
  void asm_require_st_i(const asm_operand& op);
  void asm_require_st0(const asm_operand& op);
  void asm_check_sized_operand(const asm_operand& op);
  void asm_check_rm_operand(const asm_operand& op);
  void asm_check_two_operands2(asm_operand& dst, asm_operand& src);
  void asm_check_two_operands(asm_operand& dst, asm_operand& src, bool mix);
  void asm_emit_segment_override(const asm_operand& a, const asm_operand& b);

 private:
  struct local_label {
    std::string name;
    uint32_t label = 0;
    bool defined = false;
    uint32_t coor = 0;
  };

  // block and lines (asm_block.cpp)
  void assemble_line();
  bool define_line_label();
  void end_of_instruction();
  void report_undefined_local_labels();
  // operand grammar
  void parse_sum(asm_operand& op);
  void parse_product(asm_operand& op);
  void parse_offset_term(asm_operand& op);
  void parse_postfix(asm_operand& op);
  void parse_factor(asm_operand& op);
  void parse_identifier_operand(asm_operand& op);
  void parse_variable(asm_operand& op, uint32_t flags);
  bool select_field(asm_operand& op, const char* name);
  void asm_apply_type_cast(asm_operand& op, EntryRef type);
  void asm_add_operands(asm_operand& left, const asm_operand& right);
  void asm_normalize_esp_index(asm_operand& op);
  void make_immediate(asm_operand& op, int32_t value);
  void expect(uint8_t kind);
  void add_line();

  // encoders (asm_table.cpp)
  void assemble_instruction(const asm_mnemonic& row);
  void enc_data(const asm_mnemonic& row);
  void enc_alu(const asm_mnemonic& row);
  void enc_unary(const asm_mnemonic& row);
  void enc_imul(asm_operand& dst);
  void enc_int();
  void enc_mov();
  void enc_shift(const asm_mnemonic& row);
  void enc_prefetch(const asm_mnemonic& row);
  void enc_shld(const asm_mnemonic& row);
  void enc_inc_dec(const asm_mnemonic& row);
  void enc_load_pointer(const asm_mnemonic& row);
  void enc_in_out(const asm_mnemonic& row);
  void enc_push_pop(const asm_mnemonic& row);
  void enc_jump(const asm_mnemonic& row);
  void enc_xchg();
  void enc_test();
  void enc_ret(const asm_mnemonic& row);
  void enc_movx(const asm_mnemonic& row);
  void enc_cmpxchg(const asm_mnemonic& row);
  void enc_lea();
  void enc_bt(const asm_mnemonic& row);
  void enc_enter();
  void enc_bound();
  void enc_arpl();
  void enc_bswap();
  void enc_lar(const asm_mnemonic& row);
  void enc_system(const asm_mnemonic& row);
  void enc_align();
  void enc_setcc(const asm_mnemonic& row);
  // x87, MMX, 3DNow! (asm_fpu.cpp)
  void enc_fpu_load_store(const asm_mnemonic& row);
  void enc_fcom(const asm_mnemonic& row);
  void enc_fint(const asm_mnemonic& row);
  void enc_farith(const asm_mnemonic& row);
  void enc_fpop(const asm_mnemonic& row);
  void enc_fucom(const asm_mnemonic& row);
  void enc_fxch();
  void enc_fpu_st_i(x86::FpuOpcode form);
  void enc_ffree();
  void enc_fenv(const asm_mnemonic& row);
  void enc_fstsw();
  void enc_movd(const asm_mnemonic& row);
  void parse_mmx_operands(uint32_t feature, asm_operand& dst, asm_operand& src);
  void enc_mmx(const asm_mnemonic& row);
  void enc_3dnow(const asm_mnemonic& row);

  // emission helpers (asm_table.cpp)
  void put8(uint8_t b);
  void put16(uint16_t v);
  void emit_segment_prefix(const asm_operand& op);
  void emit_prefix16(const asm_operand& op);
  void emit_rm(uint8_t reg_field, const asm_operand& op);
  void parse_two(asm_operand& a, asm_operand& b);
  bool at_line_end() const;
  // Reports a message of an encoder; the rest of the line is skipped.
  void line_error(uint32_t coor, const char* text);
  void skip_line();

  bool is_untyped(const asm_operand& op) const;
  uint32_t size_of(const asm_operand& op) const { return op.value.size; }
  void set_type(asm_operand& op, EntryRef type);
  void set_size(asm_operand& op, uint32_t size);
  EntryRef void_type() const;

  CodeGen& g_;
  AsmRoutine routine_;
  std::vector<local_label> labels_;
  bool line_failed_ = false;
};

}  // namespace orvpc
