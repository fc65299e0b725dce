// Encoder forms compared with the bytes GNU as produces for the same
// instruction (pseudo-prefixes force the encoding the emitters choose),
// plus the emitters' messages, fixups and frame statistics.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "codegen/code_buffer.h"
#include "codegen/codegen_error.h"
#include "codegen/disasm.h"
#include "codegen/x86_emit.h"
#include "emit_forms.h"
#include "tool_run.h"

namespace orvpc {
namespace {

using namespace x86;

// Builds a register operand; the size selects which part of the register is meant, so reg(EAX, 1)
// yields the AL forms, reg(EAX, 2) the AX forms and the default 4 the full register.
ANST reg(uint8_t r, uint32_t size = 4) { return value_reg(r, size); }
// Builds a memory operand. The index and scale come after the size, so an indexed case has to
// spell the size out even when it is 4: mem(EBX, 8, 4, ESI, 4) is [ebx+esi*4+8]. Without an index
// the scale stays 0, while the indexed forms that assemble use 1, 2, 4 or 8.
ANST mem(uint8_t base, int32_t offs, uint32_t size = 4, uint8_t indx = no_reg, uint8_t scale = 0) {
  return value_mem(base, offs, size, indx, scale);
}
// A memory operand with neither base nor index, so the displacement is the whole address. With
// EAX, AX or AL on the other side of a MOV this selects the short accumulator forms; other
// registers take the ModRM form with a 32-bit displacement.
ANST absolute(int32_t address, uint32_t size = 4) { return value_mem(no_reg, address, size); }
// Marks an operand as needing a fixup. The flag is ORed in, so flags already set survive, and the
// number or displacement in the operand is still written to the code as the addend:
// relocated(imm(0x20), ...) leaves 0x20 in the field. The operand is taken by value, so the
// caller's copy does not change. A relocated field must be four bytes wide even when its value
// would fit one.
ANST relocated(ANST v, uint8_t flag, entry_ref target = {0x100, 1}) {
  v.flags |= flag;
  v.target = target;
  return v;
}
// The size matters for the encoding as well as the value: imm(1000, 2) is pushed with a two-byte
// immediate, imm(1000) would need four.
ANST imm(int32_t n, uint32_t size = 4) { return value_const(n, size); }

}  // namespace

namespace test {

// Stands in for the binding of run-time routines. Number 99 is reserved as the unbound one and
// gives an empty reference, which the "unbound builtin" case relies on to provoke its abort.
entry_ref resolve_test_builtin(void*, int n) {
  // A bound number n maps to 0x1000 + n in unit 2, so number 5 gives {0x1005, 2}; distinct numbers
  // keep distinct targets.
  return n == 99 ? entry_ref{} : entry_ref{0x1000u + n, 2};
}

// To add a form, give the emitter call and an assembler text that yields the same bytes with one
// instruction per line. Where several encodings exist the text must pin one: {load} and {store}
// pick the direction of a register-to-register form, {disp32} keeps a long displacement that would
// fit a byte, and an .extern symbol keeps a 32-bit immediate because its value is unknown to the
// assembler. The expected fixup offset is the end of the relocated field: mov eax, ds:0x10 is A1
// plus four bytes, hence 5.
std::vector<FormCase> form_cases() {
  // Many entries sit on a boundary. Displacements -128 and 128 separate the one-byte from the
  // four-byte form; an EBP base needs a displacement byte even for 0, and an ESP base needs a SIB
  // byte. Block copies of 20 bytes stay as five MOVSD while 24 switches to REP; passing true moves
  // that limit, so 28 is still unrolled and 32 uses REP. The tail of a copy is one MOVSW and one
  // MOVSB as needed: 7 = 4 + 2 + 1. The six-byte reals end in a call, whose E8 and zero
  // displacement are given as tail bytes.
  return {
      // MOV in the register forms and the EAX short forms
      {"mov_reg_reg", [](Emitter& e) { e.emit_mov(reg(EBX), reg(EAX)); }, "{store} mov ebx, eax"},
      {"mov_load", [](Emitter& e) { e.emit_mov(reg(ECX), mem(EBP, -8)); }, "mov ecx, [ebp-8]"},
      {"mov_store", [](Emitter& e) { e.emit_mov(mem(EBX, 0), reg(EDX)); }, "mov [ebx], edx"},
      {"mov_load8", [](Emitter& e) { e.emit_mov(reg(EAX, 1), mem(ESI, 0, 1)); }, "mov al, [esi]"},
      {"mov_store8", [](Emitter& e) { e.emit_mov(mem(EDI, 3, 1), reg(EBX, 1)); }, "mov [edi+3], bl"},
      {"mov_load16", [](Emitter& e) { e.emit_mov(reg(ECX, 2), mem(EDI, 16, 2)); }, "mov cx, [edi+0x10]"},
      {"mov_eax_abs", [](Emitter& e) { e.emit_mov(reg(EAX), absolute(0x1234)); }, "mov eax, ds:0x1234"},
      {"mov_abs_al", [](Emitter& e) { e.emit_mov(absolute(0x1234, 1), reg(EAX, 1)); }, "mov ds:0x1234, al"},
      {"mov_al_abs", [](Emitter& e) { e.emit_mov(reg(EAX, 1), absolute(0x1234, 1)); }, "mov al, ds:0x1234"},
      {"mov_abs_eax", [](Emitter& e) { e.emit_mov(absolute(0x1234), reg(EAX)); }, "mov ds:0x1234, eax"},
      {"mov_ax_abs", [](Emitter& e) { e.emit_mov(reg(EAX, 2), absolute(0x1234, 2)); }, "mov ax, ds:0x1234"},
      {"mov_ebx_abs", [](Emitter& e) { e.emit_mov(reg(EBX), absolute(0x1234)); }, "mov ebx, ds:0x1234"},
      {"mov_eax_abs_reloc", [](Emitter& e) { e.emit_mov(reg(EAX), relocated(absolute(0x10), reloc_block)); },
       "mov eax, ds:0x10", {}, 2, 5},
      {"mov_reg_imm32", [](Emitter& e) { e.emit_mov(reg(ESI), imm(0x12345678)); }, "mov esi, 0x12345678"},
      {"mov_reg_imm_small", [](Emitter& e) { e.emit_mov(reg(EAX), imm(5)); }, "mov eax, 5"},
      {"mov_reg8_imm", [](Emitter& e) { e.emit_mov(reg(ECX, 1), imm(7, 1)); }, "mov cl, 7"},
      {"mov_reg16_imm", [](Emitter& e) { e.emit_mov(reg(EDX, 2), imm(0x1234, 2)); }, "mov dx, 0x1234"},
      {"mov_mem_imm32", [](Emitter& e) { e.emit_mov(mem(EBP, -4), imm(1)); }, "mov dword ptr [ebp-4], 1"},
      {"mov_mem8_imm", [](Emitter& e) { e.emit_mov(mem(EBX, 0, 1, ESI, 2), imm(0x7F, 1)); },
       "mov byte ptr [ebx+esi*2], 0x7f"},
      {"mov_mem16_imm", [](Emitter& e) { e.emit_mov(mem(EAX, 0, 2), imm(0x1234, 2)); },
       "mov word ptr [eax], 0x1234"},
      {"mov_mem_imm_reloc", [](Emitter& e) { e.emit_mov(mem(EBX, 8), relocated(imm(0x20), reloc_block2)); },
       "mov dword ptr [ebx+8], 0x20", {}, 9, 7},
      {"mov_reg_routine_address", [](Emitter& e) { e.emit_mov(reg(EDX), relocated(imm(0), reloc_routine)); },
       "mov edx, 0", {}, 4, 5},

      // ModRM and SIB shapes (reg field ECX)
      {"modrm_disp32", [](Emitter& e) { e.emit_mov(reg(ECX), absolute(0x10)); }, "mov ecx, ds:0x10"},
      {"modrm_base", [](Emitter& e) { e.emit_mov(reg(ECX), mem(EBX, 0)); }, "mov ecx, [ebx]"},
      {"modrm_ebp", [](Emitter& e) { e.emit_mov(reg(EAX), mem(EBP, 0)); }, "mov eax, [ebp]"},
      {"modrm_disp8", [](Emitter& e) { e.emit_mov(reg(ECX), mem(EBX, 4)); }, "mov ecx, [ebx+4]"},
      {"modrm_disp8_min", [](Emitter& e) { e.emit_mov(reg(ECX), mem(EBX, -128)); }, "mov ecx, [ebx-0x80]"},
      {"modrm_disp32_large", [](Emitter& e) { e.emit_mov(reg(ECX), mem(EBX, 128)); }, "mov ecx, [ebx+0x80]"},
      {"modrm_disp32_negative", [](Emitter& e) { e.emit_mov(reg(ECX), mem(EBP, -129)); }, "mov ecx, [ebp-0x81]"},
      {"modrm_disp_relocated", [](Emitter& e) { e.emit_mov(reg(ECX), relocated(mem(EBX, 4), reloc_block)); },
       "{disp32} mov ecx, [ebx+4]", {}, 2, 6},
      {"modrm_esp", [](Emitter& e) { e.emit_mov(reg(ECX), mem(ESP, 0)); }, "mov ecx, [esp]"},
      {"modrm_esp_disp8", [](Emitter& e) { e.emit_mov(reg(ECX), mem(ESP, 8)); }, "mov ecx, [esp+8]"},
      {"modrm_esp_disp32", [](Emitter& e) { e.emit_mov(reg(ECX), mem(ESP, 0x1000)); }, "mov ecx, [esp+0x1000]"},
      {"modrm_esp_relocated", [](Emitter& e) { e.emit_mov(reg(ECX), relocated(mem(ESP, 8), reloc_block)); },
       "{disp32} mov ecx, [esp+8]", {}, 2, 7},
      {"sib_scale1", [](Emitter& e) { e.emit_mov(reg(ECX), mem(EAX, 0, 4, ECX, 1)); }, "mov ecx, [eax+ecx]"},
      {"sib_scale2", [](Emitter& e) { e.emit_mov(reg(ECX), mem(EAX, 0, 4, EDX, 2)); }, "mov ecx, [eax+edx*2]"},
      {"sib_scale4", [](Emitter& e) { e.emit_mov(reg(ECX), mem(ESI, 0, 4, EDI, 4)); }, "mov ecx, [esi+edi*4]"},
      {"sib_scale8", [](Emitter& e) { e.emit_mov(reg(ECX), mem(EBX, 0, 4, EBP, 8)); }, "mov ecx, [ebx+ebp*8]"},
      {"sib_ebp_base", [](Emitter& e) { e.emit_mov(reg(ECX), mem(EBP, 0, 4, ECX, 4)); }, "mov ecx, [ebp+ecx*4]"},
      {"sib_disp8", [](Emitter& e) { e.emit_mov(reg(ECX), mem(EBX, 8, 4, ESI, 4)); }, "mov ecx, [ebx+esi*4+8]"},
      {"sib_disp8_negative", [](Emitter& e) { e.emit_mov(reg(ECX), mem(EBP, -12, 4, EAX, 2)); },
       "mov ecx, [ebp+eax*2-12]"},
      {"sib_disp32", [](Emitter& e) { e.emit_mov(reg(ECX), mem(EBX, 0x1000, 4, ESI, 4)); },
       "mov ecx, [ebx+esi*4+0x1000]"},
      {"sib_no_base", [](Emitter& e) { e.emit_mov(reg(ECX), mem(no_reg, 0x10, 4, ECX, 4)); },
       "mov ecx, [ecx*4+0x10]"},
      {"sib_no_base_zero", [](Emitter& e) { e.emit_mov(reg(EAX), mem(no_reg, 0, 4, EDX, 8)); },
       "mov eax, [edx*8]"},
      {"sib_relocated", [](Emitter& e) { e.emit_mov(reg(ECX), relocated(mem(EBX, 4, 4, ESI, 2), reloc_block)); },
       "{disp32} mov ecx, [ebx+esi*2+4]", {}, 2, 7},
      {"sib_no_base_relocated",
       [](Emitter& e) { e.emit_mov(reg(EDI), relocated(mem(no_reg, 8, 4, EAX, 4), reloc_error_table)); },
       "mov edi, [eax*4+8]", {}, 6, 7},

      // LEA
      {"lea_frame", [](Emitter& e) { e.emit_lea(ESI, mem(EBP, -20)); }, "lea esi, [ebp-0x14]"},
      {"lea_sib", [](Emitter& e) { e.emit_lea(EAX, mem(EBX, 0x100, 4, ECX, 8)); }, "lea eax, [ebx+ecx*8+0x100]"},
      {"lea_other_base", [](Emitter& e) { e.emit_lea(EDI, mem(ESI, 0)); }, "lea edi, [esi]"},

      // PUSH
      {"push_imm8", [](Emitter& e) { e.emit_push_constant(100); }, "push 0x64"},
      {"push_imm32", [](Emitter& e) { e.emit_push_constant(1000); }, "push 0x3e8"},
      {"push_minus1", [](Emitter& e) { e.emit_push_constant(-1); }, "push -1"},
      {"push_imm8_min", [](Emitter& e) { e.emit_push_constant(-128); }, "push -128"},
      {"push_imm16_short", [](Emitter& e) { e.emit_push_value(imm(3, 2), 2); }, "pushw 3"},
      {"push_imm16", [](Emitter& e) { e.emit_push_value(imm(1000, 2), 2); }, "pushw 0x3e8"},
      {"push_imm_relocated", [](Emitter& e) { e.emit_push_value(relocated(imm(0x10), reloc_block), 4); },
       ".extern ext\npush offset ext+0x10", {}, 2, 5},
      {"push_reg", [](Emitter& e) { e.emit_push_value(reg(EBX), 4); }, "push ebx"},
      {"push_reg16", [](Emitter& e) { e.emit_push_value(reg(ESI, 2), 2); }, "push si"},
      {"push_mem", [](Emitter& e) { e.emit_push_value(mem(EBP, 8), 4); }, "push dword ptr [ebp+8]"},
      {"push_mem16", [](Emitter& e) { e.emit_push_value(mem(EBX, 0, 2), 2); }, "push word ptr [ebx]"},
      {"push_mem_abs", [](Emitter& e) { e.emit_push_value(absolute(0x4000), 4); }, "push dword ptr ds:0x4000"},

      // ALU with immediates
      {"add_eax_imm8", [](Emitter& e) { e.emit_binary_op(ADD, reg(EAX), imm(5)); }, "add eax, 5"},
      {"add_eax_imm32", [](Emitter& e) { e.emit_binary_op(ADD, reg(EAX), imm(1000)); }, "add eax, 1000"},
      {"add_al_imm", [](Emitter& e) { e.emit_binary_op(ADD, reg(EAX, 1), imm(5, 1)); }, "add al, 5"},
      {"add_ax_imm16", [](Emitter& e) { e.emit_binary_op(ADD, reg(EAX, 2), imm(0x1000, 2)); }, "add ax, 0x1000"},
      {"sub_ecx_imm8", [](Emitter& e) { e.emit_binary_op(SUB, reg(ECX), imm(5)); }, "sub ecx, 5"},
      {"cmp_ebx_imm32", [](Emitter& e) { e.emit_binary_op(CMP, reg(EBX), imm(1000)); }, "cmp ebx, 1000"},
      {"cmp_ebx_minus", [](Emitter& e) { e.emit_binary_op(CMP, reg(EBX), imm(-2)); }, "cmp ebx, -2"},
      {"and_mem8_imm", [](Emitter& e) { e.emit_binary_op(AND, mem(EBX, 0, 1), imm(0x0F, 1)); },
       "and byte ptr [ebx], 0xf"},
      {"or_mem16_imm16", [](Emitter& e) { e.emit_binary_op(OR, mem(ESI, 2, 2), imm(0x1234, 2)); },
       "or word ptr [esi+2], 0x1234"},
      {"xor_mem16_imm8", [](Emitter& e) { e.emit_binary_op(XOR, mem(ESI, 0, 2), imm(5, 2)); },
       "xor word ptr [esi], 5"},
      {"adc_mem_imm32", [](Emitter& e) { e.emit_binary_op(ADC, mem(EBP, -8), imm(0x10000)); },
       "adc dword ptr [ebp-8], 0x10000"},
      {"sbb_dl_imm", [](Emitter& e) { e.emit_binary_op(SBB, reg(EDX, 1), imm(1, 1)); }, "sbb dl, 1"},
      {"add_mem_imm_relocated", [](Emitter& e) { e.emit_binary_op(ADD, mem(EBX, 0), relocated(imm(4), reloc_block)); },
       ".extern ext\nadd dword ptr [ebx], offset ext+4", {}, 2, 6},

      // ALU register with register or memory (direction form for registers)
      {"add_reg_reg", [](Emitter& e) { e.emit_binary_op(ADD, reg(EAX), reg(EBX)); }, "{load} add eax, ebx"},
      {"adc_reg_mem", [](Emitter& e) { e.emit_binary_op(ADC, reg(ECX), mem(EBP, -8)); }, "adc ecx, [ebp-8]"},
      {"sbb_mem_reg", [](Emitter& e) { e.emit_binary_op(SBB, mem(EBX, 0), reg(EDX)); }, "sbb [ebx], edx"},
      {"and_reg8", [](Emitter& e) { e.emit_binary_op(AND, reg(EAX, 1), reg(EBX, 1)); }, "{load} and al, bl"},
      {"sub_reg16", [](Emitter& e) { e.emit_binary_op(SUB, reg(EAX, 2), reg(EDX, 2)); }, "{load} sub ax, dx"},
      {"cmp_mem_reg", [](Emitter& e) { e.emit_binary_op(CMP, mem(EBX, 0, 4, ECX, 4), reg(ESI)); },
       "cmp [ebx+ecx*4], esi"},
      {"xor_self", [](Emitter& e) { e.emit_binary_op(XOR, reg(ESI), reg(ESI)); }, "{load} xor esi, esi"},
      {"or_mem8_reg", [](Emitter& e) { e.emit_binary_op(OR, mem(EDI, 1, 1), reg(ECX, 1)); }, "or [edi+1], cl"},
      {"test_modrm", [](Emitter& e) { e.emit_op_modrm(0x84, EAX, reg(ECX)); }, "test ecx, eax"},

      // FPU transfers
      {"fld_single", [](Emitter& e) { e.fpu_load_value(mem(EBP, -8)); }, "fld dword ptr [ebp-8]"},
      {"fld_double", [](Emitter& e) { e.fpu_load_value(mem(EBP, -8, 8)); }, "fld qword ptr [ebp-8]"},
      {"fld_extended", [](Emitter& e) { e.fpu_load_value(mem(EBP, -10, 10)); }, "fld tbyte ptr [ebp-10]"},
      {"fld_real6", [](Emitter& e) { e.fpu_load_value(mem(EBP, -6, 6)); }, "lea esi, [ebp-6]",
       {0xE8, 0, 0, 0, 0}, 3, 8},
      {"fstp_single", [](Emitter& e) { e.fpu_store_value(mem(EBP, -8)); }, "fstp dword ptr [ebp-8]\nfwait"},
      {"fstp_double", [](Emitter& e) { e.fpu_store_value(mem(EBX, 0, 8)); }, "fstp qword ptr [ebx]\nfwait"},
      {"fstp_extended", [](Emitter& e) { e.fpu_store_value(mem(EBX, 0, 10)); }, "fstp tbyte ptr [ebx]\nfwait"},
      {"fstp_real6", [](Emitter& e) { e.fpu_store_value(mem(EBX, 2, 6)); }, "lea edi, [ebx+2]",
       {0xE8, 0, 0, 0, 0}, 3, 8},
      {"fild_unsigned32", [](Emitter& e) { e.int_to_fpu_value(mem(EBP, -4), true); },
       "push 0\npush dword ptr [ebp-4]\nfild qword ptr [esp]\nadd esp, 8"},
      {"fild_dword", [](Emitter& e) { e.int_to_fpu_value(mem(EBP, -4), false); }, "fild dword ptr [ebp-4]"},
      {"fild_word", [](Emitter& e) { e.int_to_fpu_value(mem(EBX, 0, 2), false); }, "fild word ptr [ebx]"},
      {"fistp_dword", [](Emitter& e) { e.emit_fistp_value(mem(EBP, -4)); }, "fistp dword ptr [ebp-4]\nfwait"},
      {"fistp_word", [](Emitter& e) { e.emit_fistp_value(mem(EBX, 0, 2)); }, "fistp word ptr [ebx]\nfwait"},
      {"fpu_op_fsub_qword", [](Emitter& e) { e.emit_fpu_op_mem(4, 4, mem(EBX, 0, 8)); }, "fsub qword ptr [ebx]"},
      {"fpu_op_fmul_dword", [](Emitter& e) { e.emit_fpu_op_mem(0, 1, mem(ESI, 4)); }, "fmul dword ptr [esi+4]"},

      // Stores of constants
      {"store_const_mem", [](Emitter& e) { e.emit_store_constant(mem(EBP, -4), imm(0x100)); },
       "mov dword ptr [ebp-4], 0x100"},
      {"store_const_mem16", [](Emitter& e) { e.emit_store_constant(mem(EBX, 0, 2), imm(7, 2)); },
       "mov word ptr [ebx], 7"},
      {"store_const_reg", [](Emitter& e) { e.emit_store_constant(reg(EDI), imm(3)); }, "mov edi, 3"},

      // String moves of block copies
      {"copy_20", [](Emitter& e) { e.emit_block_copy(20, false); }, "movsd\nmovsd\nmovsd\nmovsd\nmovsd"},
      {"copy_24", [](Emitter& e) { e.emit_block_copy(24, false); }, "mov ecx, 6\nrep movsd"},
      {"copy_7", [](Emitter& e) { e.emit_block_copy(7, false); }, "movsd\nmovsw\nmovsb"},
      {"copy_3", [](Emitter& e) { e.emit_block_copy(3, false); }, "movsw\nmovsb"},
      {"copy_28_ecx_busy", [](Emitter& e) { e.emit_block_copy(28, true); },
       "movsd\nmovsd\nmovsd\nmovsd\nmovsd\nmovsd\nmovsd"},
      {"copy_32_ecx_busy", [](Emitter& e) { e.emit_block_copy(32, true); }, "mov ecx, 8\nrep movsd"},
      {"assign_block", [](Emitter& e) { e.emit_assign_block(mem(EBP, -24, 26), mem(EBX, 0, 26), false); },
       "lea esi, [ebx]\nlea edi, [ebp-24]\nmov ecx, 6\nrep movsd\nmovsw"},
  };
}

}  // namespace test

namespace {

using test::FormCase;
// A function pointer that both tests needing run-time routines assign to the emitter's resolver.
constexpr auto resolve_builtin = test::resolve_test_builtin;

// Tells how many disassembled instructions belong to a case. Empty lines and directives produce
// none, so ".extern ext\npush offset ext+0x10" counts as 1, while a pseudo-prefix shares the line
// of its instruction and adds nothing. Two instructions put on one line would be counted once and
// shift the comparison.
size_t count_lines(const char* text) {
  size_t n = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '.') ++n;
  return n;
}

// Assembles the whole table in a single run, then walks the disassembly alongside the cases. Both
// loops must go through the same vector in the same order, since only the position in the listing
// links an instruction to its case.
TEST(orvpc_codegen_emit, forms_match_gnu_as) {
  std::vector<FormCase> cases = test::form_cases();
  std::string source;
  // A NOP after each form keeps objdump from joining a trailing FWAIT to the next form.
  for (const FormCase& c : cases) source += std::string(c.gas) + "\nnop\n";
  test::TempDir dir;
  std::vector<test::ObjdumpInsn> insns;
  std::string error;
  // Without a listing there is nothing to compare, so the test stops here and prints the tool's
  // error.
  ASSERT_TRUE(test::assemble_and_dump(dir, source, insns, error)) << error;

  // Index of the first instruction of the current case; it moves on by the case's instruction
  // count plus one for the NOP.
  size_t next = 0;
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh buffer per case makes code offsets start at 0, which is what the fixup offsets in
    // the table assume, and leaves no fixups from earlier cases.
    CodeBuffer code(256);
    Emitter e(code);
    // Needed by the six-byte real forms, which call run-time routines.
    e.builtin_resolver = resolve_builtin;
    c.emit(e);
    std::vector<uint8_t> expected;
    size_t n = count_lines(c.gas);
    // Checked before indexing, and fatal because a listing that is too short cannot be matched to
    // later cases either.
    ASSERT_LE(next + n, insns.size());
    for (size_t i = 0; i < n; ++i, ++next)
      expected.insert(expected.end(), insns[next].bytes.begin(), insns[next].bytes.end());
    ASSERT_LT(next, insns.size());
    // The separator doubles as an alignment check: if a text assembled to more or fewer
    // instructions than its line count, the instruction found here is not 90, and the failure is
    // reported under the case that caused it.
    EXPECT_EQ(insns[next].bytes, std::vector<uint8_t>{0x90});
    ++next;
    // The call bytes follow the assembled part, so the emitted code must be exactly the
    // instructions and then the tail.
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    std::vector<uint8_t> actual(code.code().begin(), code.code().end());
    EXPECT_EQ(actual, expected) << "as: " << c.gas;
    // Only the newest fixup is compared. A case with tag 0 must have created none at all, which
    // catches a plain operand that is treated as relocated.
    if (c.fixup_tag) {
      // Head 0 means an empty list, so this has to stop the test before the head is looked up.
      ASSERT_NE(code.fixup_head(), 0u);
      EXPECT_EQ(code.fixup_at(code.fixup_head()).tag(), c.fixup_tag);
      EXPECT_EQ(code.fixup_at(code.fixup_head()).offs(), c.fixup_end);
    } else {
      EXPECT_EQ(code.fixup_head(), 0u);
    }
  }
  // Leftover instructions would mean that the listing and the table disagree on length.
  EXPECT_EQ(next, insns.size());
}

// Forms GNU as cannot be made to choose: the accumulator form for a 16-bit
// immediate that fits a byte, and the 81 form for a relocated immediate
// into EAX.
TEST(orvpc_codegen_emit, forms_without_an_as_spelling) {
  // The bytes are written by hand here. A relocated 1 is pushed as 68 with four immediate bytes,
  // because the one-byte form has no room for an address. Loading EDI with the address [edi]
  // changes nothing, so the expected code is empty. No resolver is set, as none of these forms
  // calls a routine.
  struct Case {
    const char* name;
    std::function<void(Emitter&)> emit;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"add_ax_5", [](Emitter& e) { e.emit_binary_op(ADD, reg(EAX, 2), imm(5, 2)); }, {0x66, 0x05, 0x05, 0x00}},
      {"cmp_ax_minus1", [](Emitter& e) { e.emit_binary_op(CMP, reg(EAX, 2), imm(-1, 2)); }, {0x66, 0x3D, 0xFF, 0xFF}},
      {"add_eax_relocated", [](Emitter& e) { e.emit_binary_op(ADD, reg(EAX), relocated(imm(4), reloc_block)); },
       {0x81, 0xC0, 0x04, 0x00, 0x00, 0x00}},
      {"push_relocated_small", [](Emitter& e) { e.emit_push_value(relocated(imm(1), reloc_block), 4); },
       {0x68, 0x01, 0x00, 0x00, 0x00}},
      {"lea_same_register", [](Emitter& e) { e.emit_lea(EDI, mem(EDI, 0)); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodeBuffer code(64);
    Emitter e(code);
    c.emit(e);
    EXPECT_EQ(std::vector<uint8_t>(code.code().begin(), code.code().end()), c.bytes);
  }
}

TEST(orvpc_codegen_emit, messages_abort_with_their_text) {
  // The message is compared as a prefix, so an entry may leave out a varying end, such as the
  // number after "line #". In the push case the offset is printed in hexadecimal: 0x10 appears as
  // 10.
  struct Case {
    const char* name;
    std::function<void(Emitter&)> emit;
    const char* message;
  } cases[] = {
      {"bad tag", [](Emitter& e) { ANST v = imm(1); e.emit_modrm(0, v); },
       "Internal error: invalid ANST tag: 1"},
      {"index esp", [](Emitter& e) { e.emit_mov(reg(EAX), mem(EBX, 0, 4, ESP, 2)); }, "Internal error: index [ESP]"},
      {"bad scale", [](Emitter& e) { e.emit_mov(reg(EAX), mem(EBX, 0, 4, ECX, 3)); }, "** Internal **: Bad scale: 3"},
      {"relocated imm16", [](Emitter& e) { e.emit_mov(reg(EAX, 2), relocated(imm(0, 2), reloc_block)); },
       "returned value is a 32-bit address"},
      {"mov size", [](Emitter& e) { e.emit_mov_reg_value(ECX, mem(EBX, 0, 8), 2); }, "invalid size = 8"},
      {"push register with index", [](Emitter& e) { ANST v = reg(EBX); v.offs = 0x10; e.emit_push_value(v, 4); },
       "Value not implemented (1): indx=255, offs=10"},
      {"store into a record", [](Emitter& e) { e.emit_store_constant(mem(EBP, -8, 8), imm(1)); },
       "invalid FOR control variable"},
      {"unbound builtin", [](Emitter& e) { e.emit_call_builtin(99); }, "call to undefined builtin procedure #99"},
      {"fpu size", [](Emitter& e) { e.fpu_load_value(mem(EBX, 0, 12)); }, "Assertion error in line #"},
      {"overflow", [](Emitter& e) { for (int i = 0; i < 10; ++i) e.emit_mov(reg(ECX), mem(EBX, 0x1000)); },
       "code section overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sixteen bytes suffice for the cases that test other messages but not for the overflow loop:
    // its MOV takes 6 bytes, so two fit in 12 and the third would need 18.
    CodeBuffer code(16);
    Emitter e(code);
    // With the resolver set, number 99 is looked up and comes back empty, giving the message for
    // an undefined procedure.
    e.builtin_resolver = resolve_builtin;
    try {
      c.emit(e);
      // Reached only when the emitter returns normally. An exception of another type is not caught
      // here and fails the test as a whole.
      ADD_FAILURE() << "no abort";
    } catch (const codegen_abort& a) {
      // rfind with start position 0 can match only at the beginning, so this is a prefix test.
      EXPECT_EQ(std::string(a.what()).rfind(c.message, 0), 0u) << a.what();
    }
  }
}

// After the first MOV one of the 7 bytes is left, so the second must abort. The check permits a
// partly written instruction, since the cursor may stand at 6 or 7, but not a cursor past the end.
TEST(orvpc_codegen_emit, overflow_leaves_the_buffer_within_its_capacity) {
  CodeBuffer code(7);
  Emitter e(code);
  e.emit_mov(reg(ECX), mem(EBX, 0x1000));  // 6 bytes
  EXPECT_THROW(e.emit_mov(reg(ECX), mem(EBX, 0x1000)), codegen_abort);
  EXPECT_LE(code.cursor(), 7u);
}

TEST(orvpc_codegen_emit, frame_statistics) {
  // The expected values are whether [ebp-4] was used, whether EBP was needed otherwise, and the
  // count of [ebp-4] uses. The same load gives {true, true, 0} in a procedure but only marks and
  // counts the slot in a function. EBP as an index or in a LEA counts as a use of the frame,
  // whereas [ebx-4] does not, so the base matters and not just the offset.
  struct Case {
    const char* name;
    bool function;
    std::function<void(Emitter&)> emit;
    FrameStats expected;
  } cases[] = {
      {"slot in procedure", false, [](Emitter& e) { e.emit_mov(reg(EAX), mem(EBP, -4)); }, {true, true, 0}},
      {"slot in function", true,
       [](Emitter& e) {
         // Contributes 1 to the expected count of 3; the push adds the other 2.
         e.emit_mov(reg(EAX), mem(EBP, -4));
         e.emit_push_value(mem(EBP, -4), 4);
       },
       {true, false, 3}},  // the push counts once for the value and once in its ModRM
      {"other frame operand", true, [](Emitter& e) { e.emit_mov(reg(EAX), mem(EBP, 8)); }, {false, true, 0}},
      {"ebp as index", false, [](Emitter& e) { e.emit_mov(reg(EAX), mem(EBX, 0, 4, EBP, 2)); }, {false, true, 0}},
      {"lea of a frame slot", false, [](Emitter& e) { e.emit_lea(ESI, mem(EBP, -8)); }, {false, true, 0}},
      {"no frame", false, [](Emitter& e) { e.emit_mov(reg(EAX), mem(EBX, -4)); }, {false, false, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodeBuffer code(64);
    Emitter e(code);
    // Both flags must be set before emitting, because the statistics are gathered while the
    // operands are encoded.
    e.compiling_routine = true;
    e.routine_is_function = c.function;
    c.emit(e);
    EXPECT_EQ(e.frame.ebp4_used, c.expected.ebp4_used);
    EXPECT_EQ(e.frame.ebp_used, c.expected.ebp_used);
    EXPECT_EQ(e.frame.ebp4_count, c.expected.ebp4_count);
  }
  // Outside a routine nothing is recorded.
  CodeBuffer code(64);
  // Repeats the load of the first case with compiling_routine left at its default, so the flag is
  // the only thing that makes the difference.
  Emitter e(code);
  e.emit_mov(reg(EAX), mem(EBP, -4));
  EXPECT_FALSE(e.frame.ebp4_used || e.frame.ebp_used);
}

TEST(orvpc_codegen_emit, label_address_field_gets_routine_fixup) {
  CodeBuffer code(64);
  Emitter e(code);
  // The fixup made below is expected to carry this 0x300, so the routine has to be set before the
  // MOV is emitted.
  e.current_routine = {0x300, 0};
  ANST v = imm(6);
  v.flags = reloc_code_label;
  // For a label operand the unit field carries the label number; the 6 is the value written into
  // the code.
  v.target.unit = 42;  // label number
  e.emit_mov(reg(EAX), v);
  // Fatal, because the next checks index the first entry.
  ASSERT_EQ(code.label_addresses().size(), 1u);
  // MOV EAX with an immediate is one opcode byte and a four-byte field: the label entry records
  // where the field starts, 1, while the fixup records where it ends, 5.
  EXPECT_EQ(code.label_addresses()[0].position, 1u);
  EXPECT_EQ(code.label_addresses()[0].label, 42u);
  fixup_ref f = code.fixup_at(code.fixup_head());
  EXPECT_EQ(f.tag(), 4);
  EXPECT_EQ(f.offs(), 5u);
  EXPECT_EQ(f.seg_offset(), 0x300u);
  EXPECT_EQ(std::vector<uint8_t>(code.code().begin(), code.code().end()),
            (std::vector<uint8_t>{0xB8, 0x06, 0, 0, 0}));
}

// A single span describes the latest store to [ebp-4]; a newer store replaces it rather than
// extending it. The positions below are running sums of the instruction lengths: 2, then 2 + 3 =
// 5, then 5 + 7 = 12.
TEST(orvpc_codegen_emit, stores_into_the_result_slot_record_their_span) {
  CodeBuffer code(64);
  Emitter e(code);
  e.emit_push_constant(1);  // 2 bytes before the store
  e.emit_store(mem(EBP, -4), reg(EBX));
  ASSERT_TRUE(e.store_span.valid);
  EXPECT_TRUE(e.store_span.has_source);
  EXPECT_TRUE(value_equal(e.store_span.source, reg(EBX)));
  EXPECT_EQ(e.store_span.position, 2u);
  EXPECT_EQ(e.store_span.length, 3u);  // 89 5D FC
  e.emit_store(mem(EBP, -4), imm(7));
  EXPECT_EQ(e.store_span.position, 5u);
  EXPECT_EQ(e.store_span.length, 7u);  // C7 45 FC 07 00 00 00
  e.fpu_store_value(mem(EBP, -4));
  // The value comes from the FPU stack, so there is no operand to remember as the source. The
  // length of 4 includes the FWAIT.
  EXPECT_FALSE(e.store_span.has_source);
  EXPECT_EQ(e.store_span.position, 12u);
  EXPECT_EQ(e.store_span.length, 4u);  // D9 5D FC 9B
  // Other destinations leave it alone; a register stored into itself emits nothing.
  e.emit_store(mem(EBP, -8), reg(EBX));
  e.emit_store(reg(ECX), reg(ECX));
  EXPECT_EQ(e.store_span.position, 12u);
  // 12 + 4 for the FPU store, 3 for the store to [ebp-8] and 0 for ECX into itself make 19.
  EXPECT_EQ(code.cursor(), 19u);
}

// The forgotten set holds one bit per register number. Code that changes a register must report
// it, or the cache would go on claiming the old contents.
TEST(orvpc_codegen_emit, lea_and_block_copy_tell_the_register_cache) {
  CodeBuffer code(64);
  Emitter e(code);
  e.emit_lea(EBX, mem(EBP, -8));
  EXPECT_EQ(e.cache.forgotten, 1u << EBX);
  // Cleared so that the bit for EBX does not show up in the exact comparison after the copy.
  e.cache = {};
  e.emit_block_copy(8, false);
  // ECX is forgotten even for a copy this short. The copy also writes through EDI, and is expected
  // to be reported once as a non-local change.
  EXPECT_EQ(e.cache.forgotten, (1u << ESI) | (1u << EDI) | (1u << ECX));
  EXPECT_EQ(e.cache.nonlocal_forgets, 1u);
}

}  // namespace
}  // namespace orvpc
