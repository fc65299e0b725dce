// Declarative x86 tables shared by the encoders, the inline assembler and the
// disassembler: prefixes, register names, ALU and shift groups, condition
// codes and their spellings, the one-byte and 0F opcode maps, the x87 escape
// maps (with the forms the listing leaves undecodable), MMX and 3DNow! rows.
//
// Encoders take opcode bytes from these tables at compile time
// (one_byte_opcode, fpu_memory_opcode, ...), so a byte that the decoder
// prints under a name is the byte the encoder emits for that name.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace orvpc::x86 {

// Register numbers in hardware order.
enum Reg : uint8_t { EAX = 0, ECX, EDX, EBX, ESP, EBP, ESI, EDI };
constexpr uint8_t no_reg = 255;

// Segment register numbers in hardware order (the sreg field of 8C/8E).
enum SegReg : uint8_t { sreg_es = 0, sreg_cs, sreg_ss, sreg_ds, sreg_fs, sreg_gs };

// Prefix bytes: segment overrides by segment register number, then the others.
inline constexpr std::array<uint8_t, 6> segment_prefixes = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
constexpr uint8_t prefix_operand_size = 0x66, prefix_address_size = 0x67, prefix_lock = 0xF0,
                  prefix_repne = 0xF2, prefix_rep = 0xF3;
// Segment register number of an override prefix, -1 for another byte.
constexpr int segment_of_prefix(uint8_t b) {
  for (unsigned s = 0; s < segment_prefixes.size(); ++s)
    if (segment_prefixes[s] == b) return static_cast<int>(s);
  return -1;
}

// ModRM byte of the fields.
constexpr uint8_t modrm_byte(unsigned mod, unsigned reg, unsigned rm) {
  return static_cast<uint8_t>(mod << 6 | (reg & 7) << 3 | (rm & 7));
}

// Register name table of the listing: 16-bit address forms, 32-, 16- and
// 8-bit registers, segment registers, FPU stack, MMX registers.
inline constexpr std::array<const char*, 56> register_names = {
    "BX+SI", "BX+DI", "BP+SI", "BP+DI", "SI",    "DI",    "BP",    "BX",
    "EAX",   "ECX",   "EDX",   "EBX",   "ESP",   "EBP",   "ESI",   "EDI",
    "AX",    "CX",    "DX",    "BX",    "SP",    "BP",    "SI",    "DI",
    "AL",    "CL",    "DL",    "BL",    "AH",    "CH",    "DH",    "BH",
    "ES",    "CS",    "SS",    "DS",    "FS",    "GS",    "??",    "??",
    "ST",    "ST(1)", "ST(2)", "ST(3)", "ST(4)", "ST(5)", "ST(6)", "ST(7)",
    "MM0",   "MM1",   "MM2",   "MM3",   "MM4",   "MM5",   "MM6",   "MM7"};
constexpr unsigned names_addr16 = 0, names_r32 = 8, names_r16 = 16, names_r8 = 24,
                   names_sreg = 32, names_st = 40, names_mmx = 48;

// Name of register field r for an operand of the given size (1, 2, 4, 8).
constexpr const char* register_name(unsigned size, unsigned r) {
  unsigned group = size == 1 ? names_r8 : size == 2 ? names_r16 : size == 8 ? names_mmx : names_r32;
  return register_names[group + (r & 7)];
}

// ALU group numbers: the /digit of 80/81/83 and op*8 of the classic forms.
enum Alu : uint8_t { ADD = 0, OR, ADC, SBB, AND, SUB, XOR, CMP };
inline constexpr std::array<const char*, 8> alu_names = {"ADD", "OR",  "ADC", "SBB",
                                                         "AND", "SUB", "XOR", "CMP"};
// C0/C1/D0-D3 by reg field; 6 is undefined.
inline constexpr std::array<const char*, 8> shift_names = {"ROL", "ROR", "RCL", "RCR",
                                                           "SHL", "SHR", nullptr, "SAR"};
// F6/F7 by reg field (1 undefined).
inline constexpr std::array<const char*, 8> group3_names = {"TEST", nullptr, "NOT", "NEG",
                                                            "MUL",  "IMUL",  "DIV", "IDIV"};
// FE by reg field.
inline constexpr std::array<const char*, 8> group4_names = {"INC",   "DEC",   nullptr, nullptr,
                                                            nullptr, nullptr, nullptr, nullptr};
// 0F 0D by reg field (the listing prints any field but 0 as PREFETCHW).
inline constexpr std::array<const char*, 2> prefetch_names = {"PREFETCH", "PREFETCHW"};
// FF by reg field; 3 and 5 are the far forms of CALL and JMP (PWORD operand).
inline constexpr std::array<const char*, 8> group5_names = {"INC", "DEC", "CALL", "CALL",
                                                            "JMP", "JMP", "PUSH", nullptr};
// Condition suffixes by the low nibble of 7x / 0F 8x / 0F 9x.
inline constexpr std::array<const char*, 16> condition_suffixes = {
    "O", "NO", "B", "NB", "E", "NE", "NA", "A", "S", "NS", "P", "NP", "L", "GE", "LE", "G"};

// Every spelling of a condition in the Jcc and SETcc mnemonics (the assembler's
// order), with the listed suffix of its condition code.
struct ConditionSpelling {
  const char* suffix;
  const char* listed;
};
inline constexpr std::array<ConditionSpelling, 30> condition_spellings = {{
    {"A", "A"},    {"AE", "NB"},  {"B", "B"},    {"BE", "NA"}, {"C", "B"},    {"E", "E"},
    {"Z", "E"},    {"G", "G"},    {"GE", "GE"},  {"L", "L"},   {"LE", "LE"},  {"NA", "NA"},
    {"NAE", "B"},  {"NB", "NB"},  {"NBE", "A"},  {"NC", "NB"}, {"NE", "NE"},  {"NG", "LE"},
    {"NGE", "L"},  {"NL", "GE"},  {"NLE", "G"},  {"NO", "NO"}, {"NP", "NP"},  {"NS", "NS"},
    {"NZ", "NE"},  {"O", "O"},    {"P", "P"},    {"PE", "P"},  {"PO", "NP"},  {"S", "S"},
}};

// Operand forms of the opcode maps (decoder's view; encoders look opcodes up by them).
enum class Form : uint8_t {
  bad,        // undecodable
  prefix,     // prefix byte
  escape,     // 0F
  none,       // mnemonic alone (or a fixed text)
  Eb_Gb, Ev_Gv, Gb_Eb, Gv_Ev, AL_Ib, eAX_Iz,
  Ew_Gw,      // ARPL
  Zv,         // register in the low opcode bits
  Iz, Ib,     // PUSH immediates
  Gv_Ev_Iz, Gv_Ev_Ib,
  Jb, Jz,
  grp1_Eb_Ib, grp1_Ev_Iz, grp1_Ev_Ib,
  Ew_Sw, Sw_Ew,
  grp1a,      // 8F: POP r/m
  xchg_Zv,    // 91-97
  AL_Ob, eAX_Ov, Ob_AL, Ov_eAX,
  Zb_Ib, Zv_Iv,
  grp2_Eb_Ib, grp2_Ev_Ib, grp2_Eb_1, grp2_Ev_1, grp2_Eb_CL, grp2_Ev_CL,
  Iw,         // RET n, RETF n (decimal)
  grp11_Eb_Ib, grp11_Ev_Iz,
  enter, int3, int_Ib, aam_aad, fpu,
  in_AL_Ib, in_eAX_Ib, out_Ib_AL, out_Ib_eAX,
  jcxz,       // E3
  grp3_Eb, grp3_Ev, grp4, grp5,
  // 0F map
  grp6, grp7, prefetch, amd3dnow, mmx_Pq_Qq, movd_Pq_Ed, movd_Ed_Pq, movq_Pq_Qq, movq_Qq_Pq,
  mmx_shift, Eb_set, Ev_Gv_Ib, Ev_Gv_CL, Gv_Mp, Gv_Eb, Gv_Ew, grp8, bswap,
};

struct OpcodeRow {
  const char* name;     // mnemonic or fixed text
  const char* name16;   // spelling with the operand-size flag (nullptr: same)
  Form form;
};

// Class 52 MMX rows: register-form opcode, immediate-form opcode and digit.
struct MmxRow {
  const char* name;
  uint8_t op, shift_op, shift_digit;
};
inline constexpr std::array<MmxRow, 44> mmx_rows = {{
    {"PACKSSDW", 0x6B, 0, 0},  {"PACKSSWB", 0x63, 0, 0},  {"PACKUSWB", 0x67, 0, 0},
    {"PADDB", 0xFC, 0, 0},     {"PADDD", 0xFE, 0, 0},     {"PADDSB", 0xEC, 0, 0},
    {"PADDSW", 0xED, 0, 0},    {"PADDUSB", 0xDC, 0, 0},   {"PADDUSW", 0xDD, 0, 0},
    {"PADDW", 0xFD, 0, 0},     {"PAND", 0xDB, 0, 0},      {"PANDN", 0xDF, 0, 0},
    {"PCMPEQB", 0x74, 0, 0},   {"PCMPEQD", 0x76, 0, 0},   {"PCMPEQW", 0x75, 0, 0},
    {"PCMPGTB", 0x64, 0, 0},   {"PCMPGTD", 0x66, 0, 0},   {"PCMPGTW", 0x65, 0, 0},
    {"PMADDWD", 0xF5, 0, 0},   {"PMULHW", 0xE5, 0, 0},    {"PMULLW", 0xD5, 0, 0},
    {"POR", 0xEB, 0, 0},       {"PSLLD", 0xF2, 0x72, 6},  {"PSLLQ", 0xF3, 0x73, 6},
    {"PSLLW", 0xF1, 0x71, 6},  {"PSRAD", 0xE2, 0x72, 4},  {"PSRAW", 0xE1, 0x71, 4},
    {"PSRLD", 0xD2, 0x72, 2},  {"PSRLQ", 0xD3, 0x73, 2},  {"PSRLW", 0xD1, 0x71, 2},
    {"PSUBB", 0xF8, 0, 0},     {"PSUBD", 0xFA, 0, 0},     {"PSUBSB", 0xE8, 0, 0},
    {"PSUBSW", 0xE9, 0, 0},    {"PSUBUSB", 0xD8, 0, 0},   {"PSUBUSW", 0xD9, 0, 0},
    {"PSUBW", 0xF9, 0, 0},     {"PUNPCKHBW", 0x68, 0, 0}, {"PUNPCKHDQ", 0x6A, 0, 0},
    {"PUNPCKHWD", 0x69, 0, 0}, {"PUNPCKLBW", 0x60, 0, 0}, {"PUNPCKLDQ", 0x62, 0, 0},
    {"PUNPCKLWD", 0x61, 0, 0}, {"PXOR", 0xEF, 0, 0},
}};

// Class 53 3DNow! rows: the suffix byte after the operands.
struct Amd3dnowRow {
  const char* name;
  uint8_t suffix;
};
inline constexpr std::array<Amd3dnowRow, 19> amd3dnow_rows = {{
    {"PI2FD", 0x0D},   {"PF2ID", 0x1D},   {"PFCMPGE", 0x90}, {"PFMIN", 0x94},
    {"PFRCP", 0x96},   {"PFRSQRT", 0x97}, {"PFSUB", 0x9A},   {"PFADD", 0x9E},
    {"PFCMPGT", 0xA0}, {"PFMAX", 0xA4},   {"PFRCPIT1", 0xA6}, {"PFRSQIT1", 0xA7},
    {"PFSUBR", 0xAA},  {"PFACC", 0xAE},   {"PFCMPEQ", 0xB0}, {"PFMUL", 0xB4},
    {"PFRCPIT2", 0xB6}, {"PMULHRW", 0xB7}, {"PAVGUSB", 0xBF},
}};

// x87 memory forms by escape (D8-DF) and reg field: name and operand size
// (0: no size keyword). A null name is undecodable.
struct FpuMemRow {
  const char* name;
  uint8_t size;
};
inline constexpr FpuMemRow fpu_memory_rows[8][8] = {
    // D8
    {{"FADD", 4}, {"FMUL", 4}, {"FCOM", 4}, {"FCOMP", 4}, {"FSUB", 4}, {"FSUBR", 4}, {"FDIV", 4}, {"FDIVR", 4}},
    // D9
    {{"FLD", 4}, {nullptr, 0}, {"FST", 4}, {"FSTP", 4}, {"FLDENV", 0}, {"FLDCW", 0}, {"FSTENV", 0}, {"FSTCW", 0}},
    // DA
    {{nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}},
    // DB
    {{"FILD", 4}, {nullptr, 0}, {nullptr, 0}, {"FISTP", 4}, {nullptr, 0}, {"FLD", 10}, {nullptr, 0}, {"FSTP", 10}},
    // DC
    {{"FADD", 8}, {"FMUL", 8}, {"FCOM", 8}, {"FCOMP", 8}, {"FSUB", 8}, {"FSUBR", 8}, {"FDIV", 8}, {"FDIVR", 8}},
    // DD
    {{"FLD", 8}, {nullptr, 0}, {"FST", 8}, {"FSTP", 8}, {"FRSTOR", 0}, {nullptr, 0}, {"FSAVE", 0}, {"FSTSW", 0}},
    // DE
    {{nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}},
    // DF
    {{"FILD", 2}, {nullptr, 0}, {nullptr, 0}, {"FISTP", 2}, {"FBLD", 0}, {"FILD", 8}, {nullptr, 0}, {"FISTP", 8}},
};
// x87 memory forms that the listing leaves undecodable: the integer arithmetic
// of DA (DWORD) and DE (WORD), FIST and FBSTP.
inline constexpr FpuMemRow fpu_unlisted_memory_rows[8][8] = {
    {}, {},
    // DA
    {{"FIADD", 4}, {"FIMUL", 4}, {"FICOM", 4}, {"FICOMP", 4}, {"FISUB", 4}, {"FISUBR", 4}, {"FIDIV", 4}, {"FIDIVR", 4}},
    // DB
    {{nullptr, 0}, {nullptr, 0}, {"FIST", 4}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}},
    {}, {},
    // DE
    {{"FIADD", 2}, {"FIMUL", 2}, {"FICOM", 2}, {"FICOMP", 2}, {"FISUB", 2}, {"FISUBR", 2}, {"FIDIV", 2}, {"FIDIVR", 2}},
    // DF
    {{nullptr, 0}, {nullptr, 0}, {"FIST", 2}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {"FBSTP", 10}, {nullptr, 0}},
};

// x87 register forms (mod 3) of D8, DC and DE by reg field; operand order
// st_first: "ST, ST(i)", else "ST(i), ST".
struct FpuRegRow {
  const char* name;
  bool st_first;
};
inline constexpr FpuRegRow fpu_d8_register_rows[8] = {
    {"FADD", true}, {"FMUL", true}, {"FCOM", true}, {"FCOMP", true},
    {"FSUB", true}, {"FSUBR", true}, {"FDIV", true}, {"FDIVR", true}};
inline constexpr FpuRegRow fpu_dc_register_rows[8] = {
    {"FADD", false}, {"FMUL", false}, {"FCOM", true}, {"FCOMP", true},
    {"FSUBR", false}, {"FSUB", false}, {"FDIVR", false}, {"FDIV", false}};
inline constexpr FpuRegRow fpu_de_register_rows[8] = {
    {"FADDP", false}, {"FMULP", false}, {nullptr, false}, {nullptr, false},
    {"FSUBRP", false}, {"FSUBP", false}, {"FDIVRP", false}, {"FDIVP", false}};

// x87 register forms (mod 3, ST(i) in rm) of D9 and DD: escape and reg field.
// The listing decodes only FFREE of them.
struct FpuRegForm {
  const char* name;
  uint8_t escape, digit;
};
inline constexpr FpuRegForm fpu_register_forms[] = {
    {"FLD", 0xD9, 0},  {"FXCH", 0xD9, 1}, {"FFREE", 0xDD, 0},  {"FST", 0xDD, 2},
    {"FSTP", 0xDD, 3}, {"FUCOM", 0xDD, 4}, {"FUCOMP", 0xDD, 5},
};

// x87 forms of a fixed second byte beside fpu_d9_register_names. The listing
// prints three of them in its own spelling: DB E3 FINIT, DE D9 "FCOMPP ", DF E0 FSTSWAX.
struct FpuFixedForm {
  const char* name;
  uint8_t escape, second;
};
inline constexpr FpuFixedForm fpu_fixed_forms[] = {
    {"FXAM", 0xD9, 0xE5},    {"FPREM1", 0xD9, 0xF5}, {"FDECSTP", 0xD9, 0xF6}, {"FINCSTP", 0xD9, 0xF7},
    {"FUCOMPP", 0xDA, 0xE9}, {"FNCLEX", 0xDB, 0xE2}, {"FNINIT", 0xDB, 0xE3},  {"FNSETPM", 0xDB, 0xE4},
    {"FCOMPP", 0xDE, 0xD9},  {"FNSTSW AX", 0xDF, 0xE0},
};

// The only base of AAM and AAD that the listing decodes (D4 0A, D5 0A).
constexpr uint8_t aam_aad_base = 10;

// D9 register forms by the second byte C0-FF.
inline constexpr std::array<const char*, 64> fpu_d9_register_names = [] {
  std::array<const char*, 64> t{};
  t[0xD0 - 0xC0] = "FNOP";  t[0xE0 - 0xC0] = "FCHS";   t[0xE1 - 0xC0] = "FABS";
  t[0xE4 - 0xC0] = "FTST";  t[0xE8 - 0xC0] = "FLD1";   t[0xE9 - 0xC0] = "FLDL2T";
  t[0xEA - 0xC0] = "FLDL2E"; t[0xEB - 0xC0] = "FLDPI"; t[0xEC - 0xC0] = "FLDLG2";
  t[0xED - 0xC0] = "FLDLN2"; t[0xEE - 0xC0] = "FLDZ";  t[0xF0 - 0xC0] = "F2XM1";
  t[0xF1 - 0xC0] = "FYL2X"; t[0xF2 - 0xC0] = "FPTAN";  t[0xF3 - 0xC0] = "FPATAN";
  t[0xF4 - 0xC0] = "FXTRACT"; t[0xF8 - 0xC0] = "FPREM"; t[0xF9 - 0xC0] = "FYL2XP1";
  t[0xFA - 0xC0] = "FSQRT"; t[0xFB - 0xC0] = "FSINCOS"; t[0xFC - 0xC0] = "FRNDINT";
  t[0xFD - 0xC0] = "FSCALE"; t[0xFE - 0xC0] = "FSIN";  t[0xFF - 0xC0] = "FCOS";
  return t;
}();

namespace detail {
using R = OpcodeRow;
using F = Form;

constexpr std::array<OpcodeRow, 256> make_one_byte_map() {
  std::array<OpcodeRow, 256> t{};
  for (auto& r : t) r = {nullptr, nullptr, F::bad};
  constexpr F alu_forms[6] = {F::Eb_Gb, F::Ev_Gv, F::Gb_Eb, F::Gv_Ev, F::AL_Ib, F::eAX_Iz};
  for (int g = 0; g < 8; ++g)
    for (int f = 0; f < 6; ++f) t[g * 8 + f] = {alu_names[g], nullptr, alu_forms[f]};
  t[0x06] = {"PUSH  ES", nullptr, F::none}; t[0x07] = {"POP   ES", nullptr, F::none};
  t[0x0E] = {"PUSH  CS", nullptr, F::none}; t[0x0F] = {nullptr, nullptr, F::escape};
  t[0x16] = {"PUSH  SS", nullptr, F::none}; t[0x17] = {"POP   SS", nullptr, F::none};
  t[0x1E] = {"PUSH  DS", nullptr, F::none}; t[0x1F] = {"POP   DS", nullptr, F::none};
  t[0x27] = {"DAA", nullptr, F::none};      t[0x2F] = {"DAS", nullptr, F::none};
  t[0x37] = {"AAA", nullptr, F::none};      t[0x3F] = {"AAS", nullptr, F::none};
  for (uint8_t p : segment_prefixes) t[p] = {nullptr, nullptr, F::prefix};
  for (uint8_t p : {prefix_operand_size, prefix_address_size, prefix_lock, prefix_repne, prefix_rep})
    t[p] = {nullptr, nullptr, F::prefix};
  for (int r = 0; r < 8; ++r) {
    t[0x40 + r] = {"INC", nullptr, F::Zv};
    t[0x48 + r] = {"DEC", nullptr, F::Zv};
    t[0x50 + r] = {"PUSH", nullptr, F::Zv};
    t[0x58 + r] = {"POP", nullptr, F::Zv};
    t[0x70 + r] = {"J", nullptr, F::Jb};
    t[0x78 + r] = {"J", nullptr, F::Jb};
    t[0xB0 + r] = {"MOV", nullptr, F::Zb_Ib};
    t[0xB8 + r] = {"MOV", nullptr, F::Zv_Iv};
    t[0xD8 + r] = {nullptr, nullptr, F::fpu};
  }
  for (int r = 1; r < 8; ++r) t[0x90 + r] = {"XCHG", nullptr, F::xchg_Zv};
  t[0x60] = {"PUSHAD", "PUSHA", F::none}; t[0x61] = {"POPAD", "POPA", F::none};
  t[0x62] = {"BOUND", nullptr, F::Gv_Ev}; t[0x63] = {"ARPL", nullptr, F::Ew_Gw};
  t[0x68] = {"PUSH", nullptr, F::Iz};     t[0x69] = {"IMUL", nullptr, F::Gv_Ev_Iz};
  t[0x6A] = {"PUSH", nullptr, F::Ib};     t[0x6B] = {"IMUL", nullptr, F::Gv_Ev_Ib};
  t[0x6C] = {"INSB", nullptr, F::none};   t[0x6D] = {"INSD", "INSW", F::none};
  t[0x6E] = {"OUTSB", nullptr, F::none};  t[0x6F] = {"OUTSD", "OUTSW", F::none};
  t[0x80] = {nullptr, nullptr, F::grp1_Eb_Ib}; t[0x81] = {nullptr, nullptr, F::grp1_Ev_Iz};
  t[0x83] = {nullptr, nullptr, F::grp1_Ev_Ib};
  t[0x84] = {"TEST", nullptr, F::Eb_Gb};  t[0x85] = {"TEST", nullptr, F::Ev_Gv};
  t[0x86] = {"XCHG", nullptr, F::Eb_Gb};  t[0x87] = {"XCHG", nullptr, F::Gv_Ev};
  t[0x88] = {"MOV", nullptr, F::Eb_Gb};   t[0x89] = {"MOV", nullptr, F::Ev_Gv};
  t[0x8A] = {"MOV", nullptr, F::Gb_Eb};   t[0x8B] = {"MOV", nullptr, F::Gv_Ev};
  t[0x8C] = {"MOV", nullptr, F::Ew_Sw};   t[0x8D] = {"LEA", nullptr, F::Gv_Ev};
  t[0x8E] = {"MOV", nullptr, F::Sw_Ew};   t[0x8F] = {"POP", nullptr, F::grp1a};
  t[0x90] = {"NOP", nullptr, F::none};
  t[0x98] = {"CWDE", "CBW", F::none};     t[0x99] = {"CDQ", "CWD", F::none};
  t[0x9B] = {"WAIT", nullptr, F::none};   t[0x9C] = {"PUSHFD", "PUSHF", F::none};
  t[0x9D] = {"POPFD", "POPF", F::none};   t[0x9E] = {"SAHF", nullptr, F::none};
  t[0x9F] = {"LAHF", nullptr, F::none};
  t[0xA0] = {"MOV", nullptr, F::AL_Ob};   t[0xA1] = {"MOV", nullptr, F::eAX_Ov};
  t[0xA2] = {"MOV", nullptr, F::Ob_AL};   t[0xA3] = {"MOV", nullptr, F::Ov_eAX};
  t[0xA4] = {"MOVSB", nullptr, F::none};  t[0xA5] = {"MOVSD", "MOVSW", F::none};
  t[0xA6] = {"CMPSB", nullptr, F::none};  t[0xA7] = {"CMPSD", "CMPSW", F::none};
  t[0xA8] = {"TEST", nullptr, F::AL_Ib};  t[0xA9] = {"TEST", nullptr, F::eAX_Iz};
  t[0xAA] = {"STOSB", nullptr, F::none};  t[0xAB] = {"STOSD", "STOSW", F::none};
  t[0xAC] = {"LODSB", nullptr, F::none};  t[0xAD] = {"LODSD", "LODSW", F::none};
  t[0xAE] = {"SCASB", nullptr, F::none};  t[0xAF] = {"SCASD", "SCASW", F::none};
  t[0xC0] = {nullptr, nullptr, F::grp2_Eb_Ib}; t[0xC1] = {nullptr, nullptr, F::grp2_Ev_Ib};
  t[0xC2] = {"RET", nullptr, F::Iw};      t[0xC3] = {"RET", nullptr, F::none};
  t[0xC4] = {"LES", nullptr, F::Gv_Ev};   t[0xC5] = {"LDS", nullptr, F::Gv_Ev};
  t[0xC6] = {"MOV", nullptr, F::grp11_Eb_Ib}; t[0xC7] = {"MOV", nullptr, F::grp11_Ev_Iz};
  t[0xC8] = {"ENTER", nullptr, F::enter}; t[0xC9] = {"LEAVE", nullptr, F::none};
  t[0xCA] = {"RETF", nullptr, F::Iw};     t[0xCB] = {"RETF", nullptr, F::none};
  t[0xCC] = {"INT   3", nullptr, F::int3}; t[0xCD] = {"INT", nullptr, F::int_Ib};
  t[0xCE] = {"INTO", nullptr, F::none};   t[0xCF] = {"IRETD", "IRET", F::none};
  t[0xD0] = {nullptr, nullptr, F::grp2_Eb_1}; t[0xD1] = {nullptr, nullptr, F::grp2_Ev_1};
  t[0xD2] = {nullptr, nullptr, F::grp2_Eb_CL}; t[0xD3] = {nullptr, nullptr, F::grp2_Ev_CL};
  t[0xD4] = {"AAM", nullptr, F::aam_aad}; t[0xD5] = {"AAD", nullptr, F::aam_aad};
  t[0xD7] = {"XLAT", nullptr, F::none};
  t[0xE0] = {"LOOPNE", nullptr, F::Jb};   t[0xE1] = {"LOOPE", nullptr, F::Jb};
  t[0xE2] = {"LOOP", nullptr, F::Jb};     t[0xE3] = {"JECXZ", "JCXZ", F::jcxz};
  t[0xE4] = {"IN", nullptr, F::in_AL_Ib}; t[0xE5] = {"IN", nullptr, F::in_eAX_Ib};
  t[0xE6] = {"OUT", nullptr, F::out_Ib_AL}; t[0xE7] = {"OUT", nullptr, F::out_Ib_eAX};
  t[0xE8] = {"CALL", nullptr, F::Jz};     t[0xE9] = {"JMP", nullptr, F::Jz};
  t[0xEB] = {"JMP", nullptr, F::Jb};
  t[0xEC] = {"IN    AL, DX", nullptr, F::none};
  t[0xED] = {"IN    EAX, DX", "IN    AX, DX", F::none};
  t[0xEE] = {"OUT   DX, AL", nullptr, F::none};
  t[0xEF] = {"OUT   DX, EAX", "OUT   DX, AX", F::none};
  t[0xF4] = {"HLT", nullptr, F::none};    t[0xF5] = {"CMC", nullptr, F::none};
  t[0xF6] = {nullptr, nullptr, F::grp3_Eb}; t[0xF7] = {nullptr, nullptr, F::grp3_Ev};
  t[0xF8] = {"CLC", nullptr, F::none};    t[0xF9] = {"STC", nullptr, F::none};
  t[0xFA] = {"CLI", nullptr, F::none};    t[0xFB] = {"STI", nullptr, F::none};
  t[0xFC] = {"CLD", nullptr, F::none};    t[0xFD] = {"STD", nullptr, F::none};
  t[0xFE] = {nullptr, nullptr, F::grp4};  t[0xFF] = {nullptr, nullptr, F::grp5};
  return t;
}

constexpr std::array<OpcodeRow, 256> make_two_byte_map() {
  std::array<OpcodeRow, 256> t{};
  for (auto& r : t) r = {nullptr, nullptr, F::bad};
  t[0x00] = {nullptr, nullptr, F::grp6};  t[0x01] = {nullptr, nullptr, F::grp7};
  t[0x02] = {"LAR", nullptr, F::Gv_Ev};   t[0x03] = {"LSL", nullptr, F::Gv_Ev};
  t[0x06] = {"CLTS", nullptr, F::none};   t[0x08] = {"INVD", nullptr, F::none};
  t[0x09] = {"WBINVD", nullptr, F::none}; t[0x0D] = {nullptr, nullptr, F::prefetch};
  t[0x0E] = {"FEMMS", nullptr, F::none};  t[0x0F] = {nullptr, nullptr, F::amd3dnow};
  t[0x30] = {"WRMSR", nullptr, F::none};  t[0x31] = {"RDTSC", nullptr, F::none};
  t[0x32] = {"RDMSR", nullptr, F::none};
  for (const MmxRow& m : mmx_rows) t[m.op] = {m.name, nullptr, F::mmx_Pq_Qq};
  t[0x6E] = {"MOVD", nullptr, F::movd_Pq_Ed}; t[0x7E] = {"MOVD", nullptr, F::movd_Ed_Pq};
  t[0x6F] = {"MOVQ", nullptr, F::movq_Pq_Qq}; t[0x7F] = {"MOVQ", nullptr, F::movq_Qq_Pq};
  t[0x71] = {"W", nullptr, F::mmx_shift}; t[0x72] = {"D", nullptr, F::mmx_shift};
  t[0x73] = {"Q", nullptr, F::mmx_shift}; t[0x77] = {"EMMS", nullptr, F::none};
  for (int c = 0; c < 16; ++c) {
    t[0x80 + c] = {"J", nullptr, F::Jz};
    t[0x90 + c] = {"SET", nullptr, F::Eb_set};
  }
  t[0xA0] = {"PUSH  FS", nullptr, F::none}; t[0xA1] = {"POP   FS", nullptr, F::none};
  t[0xA8] = {"PUSH  GS", nullptr, F::none}; t[0xA9] = {"POP   GS", nullptr, F::none};
  t[0xA2] = {"CPUID", nullptr, F::none};
  t[0xA3] = {"BT", nullptr, F::Ev_Gv};    t[0xAB] = {"BTS", nullptr, F::Ev_Gv};
  t[0xB3] = {"BTR", nullptr, F::Ev_Gv};   t[0xBB] = {"BTC", nullptr, F::Ev_Gv};
  t[0xA4] = {"SHLD", nullptr, F::Ev_Gv_Ib}; t[0xAC] = {"SHRD", nullptr, F::Ev_Gv_Ib};
  t[0xA5] = {"SHLD", nullptr, F::Ev_Gv_CL}; t[0xAD] = {"SHRD", nullptr, F::Ev_Gv_CL};
  t[0xA6] = {"CMPXCHG", nullptr, F::Eb_Gb}; t[0xA7] = {"CMPXCHG", nullptr, F::Ev_Gv};
  t[0xAF] = {"IMUL", nullptr, F::Gv_Ev};
  t[0xB2] = {"LSS", nullptr, F::Gv_Mp};   t[0xB4] = {"LFS", nullptr, F::Gv_Mp};
  t[0xB5] = {"LGS", nullptr, F::Gv_Mp};
  t[0xB6] = {"MOVZX", nullptr, F::Gv_Eb}; t[0xB7] = {"MOVZX", nullptr, F::Gv_Ew};
  t[0xBE] = {"MOVSX", nullptr, F::Gv_Eb}; t[0xBF] = {"MOVSX", nullptr, F::Gv_Ew};
  t[0xBA] = {nullptr, nullptr, F::grp8};
  t[0xBC] = {"BSF", nullptr, F::Gv_Ev};   t[0xBD] = {"BSR", nullptr, F::Gv_Ev};
  t[0xC0] = {"XADD", nullptr, F::Eb_Gb};  t[0xC1] = {"XADD", nullptr, F::Ev_Gv};
  for (int r = 0; r < 8; ++r) t[0xC8 + r] = {"BSWAP", nullptr, F::bswap};
  return t;
}

constexpr bool same_text(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return std::string_view(a) == std::string_view(b);
}
}  // namespace detail

inline constexpr std::array<OpcodeRow, 256> one_byte_map = detail::make_one_byte_map();
inline constexpr std::array<OpcodeRow, 256> two_byte_map = detail::make_two_byte_map();

// Group names of 0F 00 (SLDT...) and 0F 01 (SGDT...); null entries undecodable.
inline constexpr std::array<const char*, 8> group6_names = {"SLDT", "STR",  "LLDT",  "LTR",
                                                            "VERR", "VERW", nullptr, nullptr};
inline constexpr std::array<const char*, 8> group7_names = {"SGDT", "SIDT",  "LGDT", "LIDT",
                                                            "SMSW", nullptr, "LMSW", "INVLPG"};
// 0F BA by reg field.
inline constexpr std::array<const char*, 8> group8_names = {nullptr, nullptr, nullptr, nullptr,
                                                            "BT",    "BTS",   "BTR",   "BTC"};

// Compile-time lookups for the encoders: a missing row does not compile.
consteval uint8_t one_byte_opcode(const char* name, Form form) {
  for (unsigned i = 0; i < 256; ++i)
    if (one_byte_map[i].form == form && detail::same_text(one_byte_map[i].name, name))
      return static_cast<uint8_t>(i);
  throw "no such one-byte opcode";
}
// Opcode of a row without operands by its spelling with the operand-size flag (CBW).
consteval uint8_t one_byte_opcode16(const char* name16) {
  for (unsigned i = 0; i < 256; ++i)
    if (one_byte_map[i].form == Form::none && detail::same_text(one_byte_map[i].name16, name16))
      return static_cast<uint8_t>(i);
  throw "no such one-byte opcode";
}
consteval uint8_t two_byte_opcode(const char* name, Form form) {
  for (unsigned i = 0; i < 256; ++i)
    if (two_byte_map[i].form == form && detail::same_text(two_byte_map[i].name, name))
      return static_cast<uint8_t>(i);
  throw "no such 0F opcode";
}
// Opcode of a form whose rows carry no name (groups): the first row of the form.
consteval uint8_t one_byte_group_opcode(Form form) {
  for (unsigned i = 0; i < 256; ++i)
    if (one_byte_map[i].form == form) return static_cast<uint8_t>(i);
  throw "no such group";
}
consteval uint8_t two_byte_group_opcode(Form form) {
  for (unsigned i = 0; i < 256; ++i)
    if (two_byte_map[i].form == form) return static_cast<uint8_t>(i);
  throw "no such 0F group";
}
// Reg field of a group member, searched from field `from` on (the far forms of FF).
template <size_t N>
consteval uint8_t group_digit(const std::array<const char*, N>& names, const char* name, unsigned from = 0) {
  for (unsigned i = from; i < N; ++i)
    if (detail::same_text(names[i], name)) return static_cast<uint8_t>(i);
  throw "no such group member";
}
// The byte before the opcodes of the 0F map.
inline constexpr uint8_t two_byte_escape = one_byte_group_opcode(Form::escape);

// Condition code (low nibble of 7x / 0F 8x / 0F 9x) of a listed suffix.
consteval uint8_t condition_code(const char* listed) {
  for (unsigned i = 0; i < condition_suffixes.size(); ++i)
    if (detail::same_text(condition_suffixes[i], listed)) return static_cast<uint8_t>(i);
  throw "no such condition";
}

// x87 form: escape byte and reg field (escape 0: no such form).
struct FpuOpcode {
  uint8_t escape, digit;
};
// Memory form of a name and an operand size (0: no size keyword), listed or not.
consteval FpuOpcode find_fpu_memory_opcode(const char* name, uint8_t size) {
  for (const auto* rows : {fpu_memory_rows, fpu_unlisted_memory_rows})
    for (unsigned e = 0; e < 8; ++e)
      for (unsigned d = 0; d < 8; ++d)
        if (rows[e][d].size == size && detail::same_text(rows[e][d].name, name))
          return {static_cast<uint8_t>(0xD8 + e), static_cast<uint8_t>(d)};
  return {0, 0};
}
consteval FpuOpcode fpu_memory_opcode(const char* name, uint8_t size) {
  FpuOpcode f = find_fpu_memory_opcode(name, size);
  if (!f.escape) throw "no such x87 memory form";
  return f;
}
// Register form (mod 3, ST(i) in rm) of a name; st_first selects "ST, ST(i)"
// over "ST(i), ST" where the D8/DC/DE maps have both.
consteval FpuOpcode find_fpu_register_opcode(const char* name, bool st_first) {
  constexpr uint8_t escapes[3] = {0xD8, 0xDC, 0xDE};
  const FpuRegRow* maps[3] = {fpu_d8_register_rows, fpu_dc_register_rows, fpu_de_register_rows};
  for (unsigned m = 0; m < 3; ++m)
    for (unsigned d = 0; d < 8; ++d)
      if (maps[m][d].st_first == st_first && detail::same_text(maps[m][d].name, name))
        return {escapes[m], static_cast<uint8_t>(d)};
  for (const FpuRegForm& f : fpu_register_forms)
    if (detail::same_text(f.name, name)) return {f.escape, f.digit};
  return {0, 0};
}
consteval FpuOpcode fpu_register_opcode(const char* name, bool st_first = false) {
  FpuOpcode f = find_fpu_register_opcode(name, st_first);
  if (!f.escape) throw "no such x87 register form";
  return f;
}
// x87 form of a fixed second byte: D9 register forms by name, then fpu_fixed_forms.
consteval FpuFixedForm fpu_fixed_opcode(const char* name) {
  for (unsigned i = 0; i < fpu_d9_register_names.size(); ++i)
    if (detail::same_text(fpu_d9_register_names[i], name)) return {name, 0xD9, static_cast<uint8_t>(0xC0 + i)};
  for (const FpuFixedForm& f : fpu_fixed_forms)
    if (detail::same_text(f.name, name)) return f;
  throw "no such x87 form";
}

}  // namespace orvpc::x86
