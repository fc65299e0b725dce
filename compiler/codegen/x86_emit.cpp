#include "x86_emit.h"

#include <cstdio>

#include "codegen_error.h"
#include "rtl_slots.h"
#include "x86_tables.h"

namespace orvpc {

using namespace x86;

namespace {

constexpr const char* anst_module = "ANST";

constexpr uint8_t op_prefix16 = prefix_operand_size;
constexpr uint8_t op_mov_store8 = one_byte_opcode("MOV", Form::Eb_Gb);      // 88
constexpr uint8_t op_mov_store = one_byte_opcode("MOV", Form::Ev_Gv);       // 89
constexpr uint8_t op_mov_al_moffs = one_byte_opcode("MOV", Form::AL_Ob);    // A0
constexpr uint8_t op_mov_reg8_imm = one_byte_opcode("MOV", Form::Zb_Ib);    // B0+r
constexpr uint8_t op_mov_reg_imm = one_byte_opcode("MOV", Form::Zv_Iv);     // B8+r
constexpr uint8_t op_mov_rm8_imm = one_byte_opcode("MOV", Form::grp11_Eb_Ib);  // C6
constexpr uint8_t op_mov_rm_imm = one_byte_opcode("MOV", Form::grp11_Ev_Iz);   // C7
constexpr uint8_t op_lea = one_byte_opcode("LEA", Form::Gv_Ev);             // 8D
constexpr uint8_t op_push_reg = one_byte_opcode("PUSH", Form::Zv);          // 50+r
constexpr uint8_t op_push_imm = one_byte_opcode("PUSH", Form::Iz);          // 68
constexpr uint8_t op_pop_reg = one_byte_opcode("POP", Form::Zv);            // 58+r
constexpr uint8_t op_xchg = one_byte_opcode("XCHG", Form::Gv_Ev);           // 87
constexpr uint8_t op_push_imm8 = one_byte_opcode("PUSH", Form::Ib);         // 6A
constexpr uint8_t op_grp1_rm8_imm8 = one_byte_group_opcode(Form::grp1_Eb_Ib);  // 80
constexpr uint8_t op_grp1_rm_imm = one_byte_group_opcode(Form::grp1_Ev_Iz);    // 81
constexpr uint8_t op_grp1_rm_imm8 = one_byte_group_opcode(Form::grp1_Ev_Ib);   // 83
constexpr uint8_t op_grp5 = one_byte_group_opcode(Form::grp5);              // FF
constexpr uint8_t digit_push = group_digit(group5_names, "PUSH");           // 6
constexpr uint8_t op_movsb = one_byte_opcode("MOVSB", Form::none);          // A4
constexpr uint8_t op_movsd = one_byte_opcode("MOVSD", Form::none);          // A5
constexpr uint8_t op_rep = prefix_rep;
constexpr uint8_t op_wait = one_byte_opcode("WAIT", Form::none);            // 9B
constexpr uint8_t op_call_rel = one_byte_opcode("CALL", Form::Jz);          // E8
constexpr uint8_t op_fpu_escape = 0xD8;
static_assert(one_byte_map[op_fpu_escape].form == Form::fpu);
constexpr FpuOpcode fld32 = fpu_memory_opcode("FLD", 4), fld64 = fpu_memory_opcode("FLD", 8),
                    fld80 = fpu_memory_opcode("FLD", 10);
constexpr FpuOpcode fstp32 = fpu_memory_opcode("FSTP", 4), fstp64 = fpu_memory_opcode("FSTP", 8),
                    fstp80 = fpu_memory_opcode("FSTP", 10);
constexpr FpuOpcode fild16 = fpu_memory_opcode("FILD", 2), fild32 = fpu_memory_opcode("FILD", 4),
                    fild64 = fpu_memory_opcode("FILD", 8);
constexpr FpuOpcode fistp16 = fpu_memory_opcode("FISTP", 2), fistp32 = fpu_memory_opcode("FISTP", 4);

// The classic ALU forms are op*8 + form (r/m8,r8; r/m,r; r8,r/m8; r,r/m; AL,ib; eAX,iz).
static_assert(one_byte_opcode("SUB", Form::Eb_Gb) == SUB * 8 + 0);
static_assert(one_byte_opcode("CMP", Form::Gv_Ev) == CMP * 8 + 3);
static_assert(one_byte_opcode("ADD", Form::AL_Ib) == ADD * 8 + 4);
static_assert(one_byte_opcode("XOR", Form::eAX_Iz) == XOR * 8 + 5);
static_assert(one_byte_opcode("MOV", Form::Gv_Ev) == op_mov_store + 2);

constexpr int builtin_load_real6 = 21, builtin_store_real6 = 22;
static_assert(rtl_slots::are_routine_slots({builtin_load_real6, builtin_store_real6}),
              "a run-time routine is missing from the slot table");

bool fits_signed_byte(int32_t v) { return v >= -128 && v <= 127; }

bool is_frame_slot_ebp4(const ANST& v) {
  return v.tag == VAL_TAG_MEM && v.base == EBP && v.indx == no_reg && v.offs == -4 && v.reloc() == 0;
}

}  // namespace

void Emitter::note_frame_operand(const ANST& v) {
  if (!compiling_routine) return;
  if (is_frame_slot_ebp4(v)) {
    frame.ebp4_used = true;
    if (routine_is_function) {
      ++frame.ebp4_count;
      return;
    }
  }
  if ((v.tag == VAL_TAG_MEM || v.tag == VAL_TAG_ADDR) && (v.base == EBP || v.indx == EBP))
    frame.ebp_used = true;
}

// SIB: scale bits 7-6 (1:00 2:01 4:10 8:11), index 5-3 (4 = none), base 2-0 (5 = none).
uint8_t Emitter::encode_sib(const ANST& v) {
  if (v.indx == ESP) codegen_fail(v.coor, "Internal error: index [ESP]");
  uint8_t index = v.indx == no_reg ? 4 : v.indx;
  uint8_t base = v.base == no_reg ? 5 : v.base;
  uint8_t scale;
  switch (v.scale) {
    case 0: case 1: scale = 0x00; break;
    case 2: scale = 0x40; break;
    case 4: scale = 0x80; break;
    case 8: scale = 0xC0; break;
    default: codegen_fail(v.coor, "** Internal **: Bad scale: %d", v.scale);
  }
  return static_cast<uint8_t>(scale | index << 3 | base);
}

// ModRM shapes (r = reg field << 3):
//   [disp32]                       r|05 disp32
//   [base]        base != EBP      r|base
//   [base+d8]                      40|r|base d8           ([EBP] as 45 00)
//   [base+d32]    large/relocated  80|r|base disp32
//   [sib]         no base          04|r sib disp32
//   [sib]         offs 0, not EBP  04|r sib
//   [sib+d8]                       44|r sib d8
//   [sib+d32]     large/relocated  84|r sib disp32
//   reg                            C0|r|reg
void Emitter::emit_modrm(uint8_t reg_field, const ANST& v) {
  uint8_t r = static_cast<uint8_t>(reg_field << 3);
  room(6);
  if (v.tag == VAL_TAG_MEM) {
    note_frame_operand(v);
    bool short_disp = fits_signed_byte(v.offs) && v.reloc() == 0;
    if (v.base == no_reg && v.indx == no_reg) {
      code_.put8(r | 0x05);
      emit_value_dword(v);
    } else if (v.indx == no_reg && v.base != ESP) {
      if (short_disp) {
        if (v.offs == 0 && v.base != EBP) {
          code_.put8(r | v.base);
        } else {
          code_.put8(0x40 | r | v.base);
          code_.put8(static_cast<uint8_t>(v.offs));
        }
      } else {
        code_.put8(0x80 | r | v.base);
        emit_value_dword(v);
      }
    } else {
      uint8_t sib = encode_sib(v);
      if (!short_disp || v.base == no_reg) {
        code_.put8(static_cast<uint8_t>((v.base == no_reg ? 0x04 : 0x84) | r));
        code_.put8(sib);
        emit_value_dword(v);
      } else if (v.offs == 0 && v.base != EBP) {
        code_.put8(0x04 | r);
        code_.put8(sib);
      } else {
        code_.put8(0x44 | r);
        code_.put8(sib);
        code_.put8(static_cast<uint8_t>(v.offs));
      }
    }
  } else if (v.tag == VAL_TAG_REG) {
    CODEGEN_ASSERT(v.indx == no_reg && v.offs == 0, anst_module);
    code_.put8(0xC0 | r | (v.base & 7));
  } else {
    codegen_fail(v.coor, "Internal error: invalid ANST tag: %d", v.tag);
  }
}

// The 4-byte offs of a value; relocation 02 tag 2, 10 tag 9, 04 tag 4, 08 tag 6,
// 20 a label address of this routine (tag 4 to the routine, resolved with the jumps).
void Emitter::emit_value_dword(const ANST& v) {
  room(4);
  uint8_t reloc = v.reloc();
  if (reloc & reloc_code_label) {
    code_.add_label_address(v.target.unit);
    code_.put32(static_cast<uint32_t>(v.offs));
    code_.add_fixup(4, current_routine);
    return;
  }
  code_.put32(static_cast<uint32_t>(v.offs));
  if (reloc & reloc_block) code_.add_fixup(2, v.target);
  else if (reloc & reloc_block2) code_.add_fixup(9, v.target);
  else if (reloc & reloc_routine) code_.add_fixup(4, v.target);
  else if (reloc & reloc_error_table) code_.add_fixup(6, v.target);
}

void Emitter::emit_immediate(const ANST& v) {
  if (v.size == 4) {
    emit_value_dword(v);
    return;
  }
  CODEGEN_ASSERT(v.size == 1 || v.size == 2, anst_module);
  if (v.reloc()) codegen_fail(v.coor, "returned value is a 32-bit address");
  room(2);
  if (v.size == 1) code_.put8(static_cast<uint8_t>(v.offs));
  else code_.put16(static_cast<uint16_t>(v.offs));
}

// MOV r, value / MOV value, r:
//   B8+r id              constant (load only)
//   (66) A0/A1 A2/A3     EAX with an absolute operand (load / store; A0 A2 bytes)
//   88/8A, (66) 89/8B    store / load with ModRM
void Emitter::emit_mov_reg_value(uint8_t r, const ANST& v, int direction) {
  room(2);
  if (v.tag == VAL_TAG_CONST) {
    CODEGEN_ASSERT(direction == 2, anst_module);
    code_.put8(op_mov_reg_imm + r);
    emit_value_dword(v);
    return;
  }
  if (r == EAX && v.tag == VAL_TAG_MEM && v.base == no_reg && v.indx == no_reg) {
    if (v.size == 2) code_.put8(op_prefix16);
    uint8_t op = op_mov_al_moffs + (direction == 0 ? 2 : 0) + (v.size == 1 ? 0 : 1);
    code_.put8(op);
    emit_value_dword(v);
    return;
  }
  switch (v.size) {
    case 1: code_.put8(static_cast<uint8_t>(op_mov_store8 + direction)); break;
    case 2: code_.put8(op_prefix16); code_.put8(static_cast<uint8_t>(op_mov_store + direction)); break;
    case 4: code_.put8(static_cast<uint8_t>(op_mov_store + direction)); break;
    default: codegen_fail(current_position, "invalid size = %d", v.size);
  }
  emit_modrm(r, v);
}

// LEA r, [value] (8D /r); nothing for exactly [r].
void Emitter::emit_lea(uint8_t r, const ANST& v) {
  CODEGEN_ASSERT(v.tag == VAL_TAG_MEM, anst_module);
  if (v.base == r && v.indx == no_reg && v.offs == 0 && v.reloc() == 0) return;
  if (compiling_routine && (v.base == EBP || v.indx == EBP)) frame.ebp_used = true;
  room(1);
  code_.put8(op_lea);
  emit_modrm(r, v);
  cache.forget_register(r);
}

// MOV of constants: (66) B0+r ib / B8+r iw id; (66) C6 /0 ib / C7 /0 iw id.
void Emitter::emit_mov(const ANST& dst, const ANST& src) {
  CODEGEN_ASSERT(dst.size == 1 || dst.size == 2 || dst.size == 4, anst_module);
  if (src.tag == VAL_TAG_CONST) {
    room(2);
    if (dst.size == 2) code_.put8(op_prefix16);
    ANST imm = src;
    imm.size = dst.size;
    if (dst.tag == VAL_TAG_REG) {
      code_.put8(static_cast<uint8_t>((dst.size == 1 ? op_mov_reg8_imm : op_mov_reg_imm) + dst.base));
    } else {
      code_.put8(dst.size == 1 ? op_mov_rm8_imm : op_mov_rm_imm);
      emit_modrm(0, dst);
    }
    emit_immediate(imm);
    return;
  }
  CODEGEN_ASSERT(dst.size == src.size, anst_module);
  if (src.tag == VAL_TAG_REG) {
    emit_mov_reg_value(src.base, dst, 0);
  } else {
    CODEGEN_ASSERT(dst.tag == VAL_TAG_REG, anst_module);
    emit_mov_reg_value(dst.base, src, 2);
  }
}

// PUSH: (66) 68 iw/id, (66) 6A ib when it fits, (66) 50+r, (66) FF /6.
void Emitter::emit_push_value(const ANST& v, uint32_t size) {
  CODEGEN_ASSERT(size == 2 || size == 4, anst_module);
  note_frame_operand(v);
  room(2);
  if (v.tag == VAL_TAG_CONST) {
    bool push16 = size == 2 && v.size <= 2;
    bool short_form = v.reloc() == 0 && fits_signed_byte(v.offs);
    if (push16) {
      CODEGEN_ASSERT(v.reloc() == 0, anst_module);
      code_.put8(op_prefix16);
    }
    if (short_form) {
      code_.put8(op_push_imm8);
      room(1);
      code_.put8(static_cast<uint8_t>(v.offs));
    } else {
      code_.put8(op_push_imm);
      ANST imm = v;
      imm.size = push16 ? 2 : 4;
      emit_immediate(imm);
    }
    return;
  }
  CODEGEN_ASSERT(v.tag != VAL_TAG_ADDR, anst_module);
  // Narrower values and FPU values are brought into a register or memory by the operand layer.
  CODEGEN_ASSERT(v.size >= size, anst_module);
  if (size == 2) code_.put8(op_prefix16);
  if (v.tag == VAL_TAG_REG) {
    if (v.indx != no_reg || v.offs != 0)
      codegen_fail(v.coor, "Value not implemented (1): indx=%d, offs=%x", v.indx, v.offs);
    code_.put8(op_push_reg + v.base);
    return;
  }
  CODEGEN_ASSERT(v.tag == VAL_TAG_MEM, anst_module);
  code_.put8(op_grp5);
  emit_modrm(digit_push, v);
}

void Emitter::emit_push_constant(int32_t n) { emit_push_value(value_const(n), 4); }

// ALU with an immediate (op = group number):
//   (66) op*8+4 ib / op*8+5 iw id   accumulator, unless a 4-byte imm fits a byte
//   80 /op ib                       byte destinations
//   (66) 83 /op ib                  immediate fits a signed byte, no relocation
//   (66) 81 /op iw id               otherwise
void Emitter::emit_alu_immediate(uint8_t op, const ANST& dst, const ANST& imm) {
  CODEGEN_ASSERT(imm.tag == VAL_TAG_CONST, anst_module);
  CODEGEN_ASSERT(dst.size == 1 || dst.size == 2 || dst.size == 4, anst_module);
  room(2);
  if (dst.size == 2) code_.put8(op_prefix16);
  ANST value = imm;
  value.size = dst.size;
  bool fits = imm.reloc() == 0 && fits_signed_byte(imm.offs);
  if (dst.tag == VAL_TAG_REG && dst.base == EAX && imm.reloc() == 0 && !(dst.size == 4 && fits)) {
    code_.put8(static_cast<uint8_t>(op * 8 + (dst.size == 1 ? 4 : 5)));
    emit_immediate(value);
    return;
  }
  if (dst.size == 1) {
    code_.put8(op_grp1_rm8_imm8);
    emit_modrm(op, dst);
    room(1);
    code_.put8(static_cast<uint8_t>(imm.offs));
    return;
  }
  code_.put8(fits ? op_grp1_rm_imm8 : op_grp1_rm_imm);
  emit_modrm(op, dst);
  if (fits) {
    room(1);
    code_.put8(static_cast<uint8_t>(imm.offs));
  } else {
    emit_immediate(value);
  }
}

void Emitter::emit_binary_op(uint8_t op, const ANST& dst, const ANST& src) {
  if (src.tag == VAL_TAG_CONST) emit_alu_immediate(op, dst, src);
  else emit_op_reg_rm(static_cast<uint8_t>(op * 8), dst, src);
}

// Register with register/memory: opcode|2 /a (direction form) when a is a
// register, else opcode /b with a as r/m.
void Emitter::emit_op_reg_rm(uint8_t opcode, const ANST& a, const ANST& b) {
  if (a.size != b.size) {
    std::printf("  code = %x\n", opcode);
    std::printf("  a -> tag = %d,   b -> tag = %d,   VAL_TAG_REG = %d,   VAL_TAG_MEM = %d\n", a.tag,
                b.tag, VAL_TAG_REG, VAL_TAG_MEM);
    std::printf("  a -> offs = %x,   a -> base = %d,   a -> indx = %d,   a -> size = %d\n",
                static_cast<unsigned>(a.offs), a.base, a.indx, a.size);
    std::printf("  b -> offs = %x,   b -> base = %d,   b -> indx = %d,   b -> size = %d\n",
                static_cast<unsigned>(b.offs), b.base, b.indx, b.size);
    codegen_assert_failed(__LINE__, anst_module);
  }
  if (a.tag == VAL_TAG_REG) {
    emit_op_modrm(opcode | 2, a.base, b);
  } else {
    CODEGEN_ASSERT(b.tag == VAL_TAG_REG, anst_module);
    emit_op_modrm(opcode, b.base, a);
  }
}

// (66) opcode|w /reg: w = 1 unless the operand is one byte.
void Emitter::emit_op_modrm(uint8_t opcode, uint8_t reg_field, const ANST& v) {
  CODEGEN_ASSERT(v.tag == VAL_TAG_REG || v.tag == VAL_TAG_MEM, anst_module);
  if (v.size != 1 && v.size != 2 && v.size != 4) {
    std::printf("  anst -> size = %d\n", v.size);
    codegen_assert_failed(__LINE__, anst_module);
  }
  room(2);
  if (v.size == 2) code_.put8(op_prefix16);
  code_.put8(v.size == 1 ? opcode : (opcode | 1));
  emit_modrm(reg_field, v);
}

// D8|op /reg_field.
void Emitter::emit_fpu_op_mem(uint8_t op, uint8_t reg_field, const ANST& v) {
  room(1);
  code_.put8(op_fpu_escape | op);
  emit_modrm(reg_field, v);
}

// FLD m32 D9 /0, m64 DD /0, m80 DB /5; six-byte reals: ESI = address, routine #21.
void Emitter::fpu_load_value(const ANST& v) {
  if (v.tag == VAL_TAG_FPU) return;
  FpuOpcode op;
  switch (v.size) {
    case 4: op = fld32; break;
    case 8: op = fld64; break;
    case 10: op = fld80; break;
    case 6:
      emit_lea(ESI, v);
      emit_call_builtin(builtin_load_real6);
      return;
    default: codegen_assert_failed(__LINE__, anst_module);
  }
  room(1);
  code_.put8(op.escape);
  emit_modrm(op.digit, v);
}

// FSTP m32 D9 /3, m64 DD /3, m80 DB /7, then FWAIT; six-byte reals: EDI = address, routine #22.
void Emitter::fpu_store_value(const ANST& dst) {
  CODEGEN_ASSERT(dst.tag == VAL_TAG_MEM, anst_module);
  FpuOpcode op;
  switch (dst.size) {
    case 4: op = fstp32; break;
    case 8: op = fstp64; break;
    case 10: op = fstp80; break;
    case 6:
      emit_lea(EDI, dst);
      emit_call_builtin(builtin_store_real6);
      return;
    default: codegen_assert_failed(__LINE__, anst_module);
  }
  uint32_t before = code_.cursor();
  room(1);
  code_.put8(op.escape);
  emit_modrm(op.digit, dst);
  room(1);
  code_.put8(op_wait);
  if (is_frame_slot_ebp4(dst)) store_span = {true, false, {}, before, code_.cursor() - before};
}

// FILD: a 4-byte unsigned value as a 64-bit integer on the stack
// (PUSH 0; PUSH value; FILD QWORD [ESP] DF 2C 24; ADD ESP, 8 83 C4 08);
// otherwise FILD m32 DB /0 or FILD m16 DF /0.
void Emitter::int_to_fpu_value(const ANST& v, bool is_unsigned) {
  if (v.size == 4 && is_unsigned) {
    emit_push_constant(0);
    emit_push_value(v, 4);
    room(1);
    code_.put8(fild64.escape);
    emit_modrm(fild64.digit, value_mem(ESP, 0, 8));
    emit_alu_immediate(ADD, value_reg(ESP), value_const(8));
    return;
  }
  // Bytes and unsigned words are widened into a register and stored by the operand layer first.
  CODEGEN_ASSERT(v.tag == VAL_TAG_MEM && (v.size == 4 || v.size == 2), anst_module);
  FpuOpcode op = v.size == 4 ? fild32 : fild16;
  room(1);
  code_.put8(op.escape);
  emit_modrm(op.digit, v);
}

// FISTP m32 DB /3 or m16 DF /3, then FWAIT.
void Emitter::emit_fistp_value(const ANST& v) {
  CODEGEN_ASSERT(v.tag == VAL_TAG_MEM && (v.size == 2 || v.size == 4), anst_module);
  FpuOpcode op = v.size == 4 ? fistp32 : fistp16;
  room(1);
  code_.put8(op.escape);
  emit_modrm(op.digit, v);
  room(1);
  code_.put8(op_wait);
}

void Emitter::emit_store_constant(const ANST& dst, const ANST& src) {
  CODEGEN_ASSERT(src.tag == VAL_TAG_CONST, anst_module);
  if (dst.tag == VAL_TAG_REG) {
    CODEGEN_ASSERT(dst.size == 4, anst_module);
    cache.forget_register(dst.base);
    room(1);
    code_.put8(op_mov_reg_imm + dst.base);
    emit_value_dword(src);
    return;
  }
  if (dst.size != 1 && dst.size != 2 && dst.size != 4)
    codegen_fail(src.coor, "invalid FOR control variable");
  CODEGEN_ASSERT(src.size == dst.size, anst_module);
  room(2);
  if (dst.size == 2) code_.put8(op_prefix16);
  code_.put8(dst.size == 1 ? op_mov_rm8_imm : op_mov_rm_imm);
  emit_modrm(0, dst);
  emit_immediate(src);
  cache.forget_nonlocal();
}

void Emitter::emit_store(const ANST& dst, const ANST& src) {
  uint32_t before = code_.cursor();
  if (src.tag == VAL_TAG_CONST) {
    emit_store_constant(dst, src);
  } else {
    CODEGEN_ASSERT(src.tag == VAL_TAG_REG, anst_module);
    if (dst.tag == VAL_TAG_REG && dst.base == src.base) return;
    emit_mov_reg_value(src.base, dst, 0);
    if (dst.tag == VAL_TAG_REG) cache.forget_register(dst.base);
    else cache.forget_nonlocal();
  }
  if (is_frame_slot_ebp4(dst)) store_span = {true, true, src, before, code_.cursor() - before};
}

// n bytes [ESI] to [EDI]: d = n/4 times MOVSD (A5) up to 5 (7 while ECX is
// busy), else MOV ECX, d; REP MOVSD (F3 A5); then MOVSW (66 A5), MOVSB (A4).
void Emitter::emit_block_copy(uint32_t n, bool ecx_busy) {
  uint32_t d = n / 4;
  room(d + 8);
  if (d <= (ecx_busy ? 7u : 5u)) {
    for (uint32_t i = 0; i < d; ++i) code_.put8(op_movsd);
  } else {
    code_.put8(op_mov_reg_imm + ECX);
    code_.put32(d);
    code_.put8(op_rep);
    code_.put8(op_movsd);
  }
  if (n & 2) {
    code_.put8(op_prefix16);
    code_.put8(op_movsd);
  }
  if (n & 1) code_.put8(op_movsb);
  cache.forget_register(ESI);
  cache.forget_register(EDI);
  cache.forget_register(ECX);
  cache.forget_nonlocal();
}

void Emitter::emit_assign_block(const ANST& dst, const ANST& src, bool ecx_busy) {
  CODEGEN_ASSERT(dst.tag == VAL_TAG_MEM && src.tag == VAL_TAG_MEM && dst.size == src.size,
                 anst_module);
  auto uses = [](const ANST& v, uint8_t r) { return v.base == r || v.indx == r; };
  if (!uses(dst, ESI)) {
    emit_lea(ESI, src);
    emit_lea(EDI, dst);
  } else if (!uses(src, EDI)) {
    emit_lea(EDI, dst);
    emit_lea(ESI, src);
  } else {
    // Each address needs the register the other one is loaded into: the
    // destination's address waits on the stack (PUSH EDI; XCHG EDI, [ESP]; POP EDI).
    auto below_push = [&](ANST v) {
      if (uses(v, ESP)) v.offs += 4;
      return v;
    };
    room(1);
    code_.put8(op_push_reg + EDI);
    emit_lea(EDI, below_push(dst));
    room(3);
    code_.put8(op_xchg);
    code_.put8(modrm_byte(0, EDI, ESP));  // [ESP]: a SIB byte follows
    code_.put8(modrm_byte(0, ESP, ESP));  // SIB: no index, base ESP
    emit_lea(ESI, below_push(src));
    room(1);
    code_.put8(op_pop_reg + EDI);
  }
  emit_block_copy(dst.size, ecx_busy);
}

// CALL rel32 (E8) with a tag-3 fixup to the routine bound to number n.
void Emitter::emit_call_builtin(int n) {
  entry_ref entry = builtin_resolver ? builtin_resolver(builtin_context, n) : entry_ref{};
  if (entry.offset == 0) codegen_fail(current_position, "call to undefined builtin procedure #%d", n);
  room(5);
  code_.put8(op_call_rel);
  code_.put32(0);
  code_.add_fixup(3, entry);
}

}  // namespace orvpc
