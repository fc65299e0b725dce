// Inline assembler: the mnemonic table, the operand checks and the
// encoders of the integer instruction classes.
#include <cstring>

#include "codegen_error.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "frontend/ident.h"
#include "frontend/scanner.h"
#include "frontend/types.h"
#include "inline_asm.h"
#include "jumps.h"

namespace orvpc {

namespace {

using x86::no_reg;

// Rows in table order; the class selects the encoder, the data bytes are the
// class's opcode bytes, digits or jump-condition rows.
constexpr asm_mnemonic mnemonic_table[] = {
    {"DB", 0, {0x01, 0, 0, 0}},
    {"DW", 0, {0x02, 0, 0, 0}},
    {"DD", 0, {0x04, 0, 0, 0}},
    {"ADD", 1, {0x00, 0, 0, 0}},
    {"OR", 1, {0x01, 0, 0, 0}},
    {"ADC", 1, {0x02, 0, 0, 0}},
    {"SBB", 1, {0x03, 0, 0, 0}},
    {"AND", 1, {0x04, 0, 0, 0}},
    {"SUB", 1, {0x05, 0, 0, 0}},
    {"XOR", 1, {0x06, 0, 0, 0}},
    {"CMP", 1, {0x07, 0, 0, 0}},
    {"NOT", 2, {0x02, 0, 0, 0}},
    {"NEG", 2, {0x03, 0, 0, 0}},
    {"MUL", 2, {0x04, 0, 0, 0}},
    {"IMUL", 2, {0x05, 0, 0, 0}},
    {"DIV", 2, {0x06, 0, 0, 0}},
    {"IDIV", 2, {0x07, 0, 0, 0}},
    {"INT", 3, {0, 0, 0, 0}},
    {"MOV", 4, {0, 0, 0, 0}},
    {"AAA", 5, {0x37, 0, 0, 0}},
    {"AAS", 5, {0x3F, 0, 0, 0}},
    {"CDQ", 5, {0x99, 0, 0, 0}},
    {"CLC", 5, {0xF8, 0, 0, 0}},
    {"CLD", 5, {0xFC, 0, 0, 0}},
    {"CLI", 5, {0xFA, 0, 0, 0}},
    {"CMPSB", 5, {0xA6, 0, 0, 0}},
    {"CMPSD", 5, {0xA7, 0, 0, 0}},
    {"CMC", 5, {0xF5, 0, 0, 0}},
    {"CWDE", 5, {0x98, 0, 0, 0}},
    {"DAA", 5, {0x27, 0, 0, 0}},
    {"DAS", 5, {0x2F, 0, 0, 0}},
    {"FWAIT", 5, {0x9B, 0, 0, 0}},
    {"HLT", 5, {0xF4, 0, 0, 0}},
    {"INSB", 5, {0x6C, 0, 0, 0}},
    {"INSD", 5, {0x6D, 0, 0, 0}},
    {"INTO", 5, {0xCE, 0, 0, 0}},
    {"IRETD", 5, {0xCF, 0, 0, 0}},
    {"LAHF", 5, {0x9F, 0, 0, 0}},
    {"LEAVE", 5, {0xC9, 0, 0, 0}},
    {"LODSB", 5, {0xAC, 0, 0, 0}},
    {"LODSD", 5, {0xAD, 0, 0, 0}},
    {"MOVSB", 5, {0xA4, 0, 0, 0}},
    {"MOVSD", 5, {0xA5, 0, 0, 0}},
    {"NOP", 5, {0x90, 0, 0, 0}},
    {"OUTSB", 5, {0x6E, 0, 0, 0}},
    {"OUTSD", 5, {0x6F, 0, 0, 0}},
    {"POPAD", 5, {0x61, 0, 0, 0}},
    {"POPFD", 5, {0x9D, 0, 0, 0}},
    {"PUSHAD", 5, {0x60, 0, 0, 0}},
    {"PUSHFD", 5, {0x9C, 0, 0, 0}},
    {"SAHF", 5, {0x9E, 0, 0, 0}},
    {"SCASB", 5, {0xAE, 0, 0, 0}},
    {"SCASD", 5, {0xAF, 0, 0, 0}},
    {"STC", 5, {0xF9, 0, 0, 0}},
    {"STD", 5, {0xFD, 0, 0, 0}},
    {"STI", 5, {0xFB, 0, 0, 0}},
    {"STOSB", 5, {0xAA, 0, 0, 0}},
    {"STOSD", 5, {0xAB, 0, 0, 0}},
    {"WAIT", 5, {0x9B, 0, 0, 0}},
    {"XLAT", 5, {0xD7, 0, 0, 0}},
    {"XLATB", 5, {0xD7, 0, 0, 0}},
    {"AAD", 6, {0xD5, 0x0A, 0, 0}},
    {"AAM", 6, {0xD4, 0x0A, 0, 0}},
    {"CBW", 6, {0x66, 0x98, 0, 0}},
    {"CLTS", 6, {0x0F, 0x06, 0, 0}},
    {"CMPSW", 6, {0x66, 0xA7, 0, 0}},
    {"CPUID", 6, {0x0F, 0xA2, 0, 0}},
    {"CTS", 6, {0x0F, 0x06, 0, 0}},
    {"CWD", 6, {0x66, 0x99, 0, 0}},
    {"INSW", 6, {0x66, 0x6D, 0, 0}},
    {"INVD", 6, {0x0F, 0x08, 0, 0}},
    {"IRET", 6, {0x66, 0xCF, 0, 0}},
    {"LODSW", 6, {0x66, 0xAD, 0, 0}},
    {"MOVSW", 6, {0x66, 0xA5, 0, 0}},
    {"OUTSW", 6, {0x66, 0x6F, 0, 0}},
    {"POPA", 6, {0x66, 0x61, 0, 0}},
    {"POPF", 6, {0x66, 0x9D, 0, 0}},
    {"PUSHA", 6, {0x66, 0x60, 0, 0}},
    {"PUSHF", 6, {0x66, 0x9C, 0, 0}},
    {"RDMSR", 6, {0x0F, 0x32, 0, 0}},
    {"RDTSC", 6, {0x0F, 0x31, 0, 0}},
    {"SCASW", 6, {0x66, 0xAF, 0, 0}},
    {"STOSW", 6, {0x66, 0xAB, 0, 0}},
    {"WBINVD", 6, {0x0F, 0x09, 0, 0}},
    {"WRMSR", 6, {0x0F, 0x30, 0, 0}},
    {"FLDZ", 6, {0xD9, 0xEE, 0, 0}},
    {"FLD1", 6, {0xD9, 0xE8, 0, 0}},
    {"FLDPI", 6, {0xD9, 0xEB, 0, 0}},
    {"FLDL2T", 6, {0xD9, 0xE9, 0, 0}},
    {"FLDL2E", 6, {0xD9, 0xEA, 0, 0}},
    {"FLDLG2", 6, {0xD9, 0xEC, 0, 0}},
    {"FLDLN2", 6, {0xD9, 0xED, 0, 0}},
    {"FCOMPP", 6, {0xDE, 0xD9, 0, 0}},
    {"FTST", 6, {0xD9, 0xE4, 0, 0}},
    {"FXAM", 6, {0xD9, 0xE5, 0, 0}},
    {"FSQRT", 6, {0xD9, 0xFA, 0, 0}},
    {"FXTRACT", 6, {0xD9, 0xF4, 0, 0}},
    {"FPREM", 6, {0xD9, 0xF8, 0, 0}},
    {"FPREM1", 6, {0xD9, 0xF5, 0, 0}},
    {"FRNDINT", 6, {0xD9, 0xFC, 0, 0}},
    {"FABS", 6, {0xD9, 0xE1, 0, 0}},
    {"FCHS", 6, {0xD9, 0xE0, 0, 0}},
    {"FCOS", 6, {0xD9, 0xFF, 0, 0}},
    {"FPTAN", 6, {0xD9, 0xF2, 0, 0}},
    {"FPATAN", 6, {0xD9, 0xF3, 0, 0}},
    {"FSCALE", 6, {0xD9, 0xFD, 0, 0}},
    {"FSIN", 6, {0xD9, 0xFE, 0, 0}},
    {"FSINCOS", 6, {0xD9, 0xFB, 0, 0}},
    {"F2XM1", 6, {0xD9, 0xF0, 0, 0}},
    {"FYL2X", 6, {0xD9, 0xF1, 0, 0}},
    {"FYL2XP1", 6, {0xD9, 0xF9, 0, 0}},
    {"FNINIT", 6, {0xDB, 0xE3, 0, 0}},
    {"FNCLEX", 6, {0xDB, 0xE2, 0, 0}},
    {"FINCSTP", 6, {0xD9, 0xF7, 0, 0}},
    {"FDECSTP", 6, {0xD9, 0xF6, 0, 0}},
    {"FNOP", 6, {0xD9, 0xD0, 0, 0}},
    {"FUCOMPP", 6, {0xDA, 0xE9, 0, 0}},
    {"FEMMS", 6, {0x0F, 0x0E, 0, 0}},
    {"EMMS", 6, {0x0F, 0x77, 0, 0}},
    {"FSETPM", 7, {0x9B, 0xDB, 0xE4, 0}},
    {"FINIT", 7, {0x9B, 0xDB, 0xE3, 0}},
    {"FCLEX", 7, {0x9B, 0xDB, 0xE2, 0}},
    {"LOCK", 8, {0xF0, 0, 0, 0}},
    {"REP", 8, {0xF3, 0, 0, 0}},
    {"REPE", 8, {0xF3, 0, 0, 0}},
    {"REPZ", 8, {0xF3, 0, 0, 0}},
    {"REPNE", 8, {0xF2, 0, 0, 0}},
    {"REPNZ", 8, {0xF2, 0, 0, 0}},
    {"SEGCS", 8, {0x2E, 0, 0, 0}},
    {"SEGSS", 8, {0x36, 0, 0, 0}},
    {"SEGDS", 8, {0x3E, 0, 0, 0}},
    {"SEGES", 8, {0x26, 0, 0, 0}},
    {"SEGFS", 8, {0x64, 0, 0, 0}},
    {"SEGGS", 8, {0x65, 0, 0, 0}},
    {"SIZ", 8, {0x66, 0, 0, 0}},
    {"ADDRSIZ", 8, {0x67, 0, 0, 0}},
    {"ROL", 9, {0x00, 0, 0, 0}},
    {"ROR", 9, {0x01, 0, 0, 0}},
    {"RCL", 9, {0x02, 0, 0, 0}},
    {"RCR", 9, {0x03, 0, 0, 0}},
    {"SAL", 9, {0x04, 0, 0, 0}},
    {"SHL", 9, {0x04, 0, 0, 0}},
    {"SHR", 9, {0x05, 0, 0, 0}},
    {"SAR", 9, {0x07, 0, 0, 0}},
    {"PREFETCH", 10, {0x00, 0, 0, 0}},
    {"PREFETCHW", 10, {0x01, 0, 0, 0}},
    {"SHLD", 11, {0xA4, 0, 0, 0}},
    {"SHRD", 11, {0xAC, 0, 0, 0}},
    {"INC", 12, {0x40, 0x00, 0, 0}},
    {"DEC", 12, {0x48, 0x01, 0, 0}},
    {"LDS", 13, {0x00, 0xC5, 0, 0}},
    {"LES", 13, {0x00, 0xC4, 0, 0}},
    {"LSS", 13, {0x0F, 0xB2, 0, 0}},
    {"LFS", 13, {0x0F, 0xB4, 0, 0}},
    {"LGS", 13, {0x0F, 0xB5, 0, 0}},
    {"IN", 14, {0xE4, 0, 0, 0}},
    {"OUT", 14, {0xE6, 0, 0, 0}},
    {"PUSH", 15, {0x50, 0x06, 0xFF, 0x01}},
    {"POP", 15, {0x58, 0x00, 0x8F, 0x00}},
    {"JA", 16, {JR_A, 0, 0, 0}},
    {"JAE", 16, {JR_AE, 0, 0, 0}},
    {"JB", 16, {JR_B, 0, 0, 0}},
    {"JBE", 16, {JR_BE, 0, 0, 0}},
    {"JC", 16, {JR_B, 0, 0, 0}},
    {"JE", 16, {JR_E, 0, 0, 0}},
    {"JZ", 16, {JR_E, 0, 0, 0}},
    {"JG", 16, {JR_G, 0, 0, 0}},
    {"JGE", 16, {JR_GE, 0, 0, 0}},
    {"JL", 16, {JR_L, 0, 0, 0}},
    {"JLE", 16, {JR_LE, 0, 0, 0}},
    {"JNA", 16, {JR_BE, 0, 0, 0}},
    {"JNAE", 16, {JR_B, 0, 0, 0}},
    {"JNB", 16, {JR_AE, 0, 0, 0}},
    {"JNBE", 16, {JR_A, 0, 0, 0}},
    {"JNC", 16, {JR_AE, 0, 0, 0}},
    {"JNE", 16, {JR_NE, 0, 0, 0}},
    {"JNG", 16, {JR_LE, 0, 0, 0}},
    {"JNGE", 16, {JR_L, 0, 0, 0}},
    {"JNL", 16, {JR_GE, 0, 0, 0}},
    {"JNLE", 16, {JR_G, 0, 0, 0}},
    {"JNO", 16, {JR_NO, 0, 0, 0}},
    {"JNP", 16, {JR_NP, 0, 0, 0}},
    {"JNS", 16, {JR_NS, 0, 0, 0}},
    {"JNZ", 16, {JR_NE, 0, 0, 0}},
    {"JO", 16, {JR_O, 0, 0, 0}},
    {"JP", 16, {JR_P, 0, 0, 0}},
    {"JPE", 16, {JR_P, 0, 0, 0}},
    {"JPO", 16, {JR_NP, 0, 0, 0}},
    {"JS", 16, {JR_S, 0, 0, 0}},
    {"JMP", 16, {JR_JMP, 0, 0, 0}},
    {"CALL", 16, {JR_CALL, 0, 0, 0}},
    {"JECXZ", 16, {JR_JECXZ, 0, 0, 0}},
    {"JCXZ", 16, {JR_JCXZ, 0, 0, 0}},
    {"LOOP", 16, {JR_LOOP, 0, 0, 0}},
    {"LOOPZ", 16, {JR_LOOPZ, 0, 0, 0}},
    {"LOOPNZ", 16, {JR_LOOPNZ, 0, 0, 0}},
    {"LOOPNE", 16, {JR_LOOPNZ, 0, 0, 0}},
    {"LOOPD", 16, {JR_LOOP, 0, 0, 0}},
    {"LOOPDZ", 16, {JR_LOOPZ, 0, 0, 0}},
    {"LOOPDNZ", 16, {JR_LOOPNZ, 0, 0, 0}},
    {"LOOPDNE", 16, {JR_LOOPNZ, 0, 0, 0}},
    {"XCHG", 18, {0, 0, 0, 0}},
    {"TEST", 19, {0, 0, 0, 0}},
    {"RET", 20, {0xC2, 0, 0, 0}},
    {"RETN", 20, {0xC2, 0, 0, 0}},
    {"RETF", 20, {0xCA, 0, 0, 0}},
    {"MOVZX", 21, {0xB6, 0, 0, 0}},
    {"MOVSX", 21, {0xBE, 0, 0, 0}},
    {"CMPXCHG", 22, {0xA6, 0, 0, 0}},
    {"XADD", 22, {0xC0, 0, 0, 0}},
    {"LEA", 23, {0, 0, 0, 0}},
    {"BT", 24, {0x04, 0, 0, 0}},
    {"BTS", 24, {0x05, 0, 0, 0}},
    {"BTR", 24, {0x06, 0, 0, 0}},
    {"BTC", 24, {0x07, 0, 0, 0}},
    {"ENTER", 25, {0, 0, 0, 0}},
    {"BOUND", 26, {0, 0, 0, 0}},
    {"ARPL", 27, {0, 0, 0, 0}},
    {"BSWAP", 28, {0, 0, 0, 0}},
    {"LAR", 29, {0x02, 0, 0, 0}},
    {"LSL", 29, {0x03, 0, 0, 0}},
    {"BSF", 29, {0xBC, 0, 0, 0}},
    {"BSR", 29, {0xBD, 0, 0, 0}},
    {"SGDT", 30, {0x00, 0x01, 0x01, 0}},
    {"SIDT", 30, {0x01, 0x01, 0x01, 0}},
    {"LGDT", 30, {0x02, 0x01, 0x01, 0}},
    {"LIDT", 30, {0x03, 0x01, 0x01, 0}},
    {"SMSW", 30, {0x04, 0x01, 0x00, 0}},
    {"LMSW", 30, {0x06, 0x01, 0x00, 0}},
    {"INVLPG", 30, {0x07, 0x01, 0x01, 0}},
    {"SLDT", 30, {0x00, 0x00, 0x00, 0}},
    {"STR", 30, {0x01, 0x00, 0x00, 0}},
    {"LLDT", 30, {0x02, 0x00, 0x00, 0}},
    {"LTR", 30, {0x03, 0x00, 0x00, 0}},
    {"VERR", 30, {0x04, 0x00, 0x00, 0}},
    {"VERW", 30, {0x05, 0x00, 0x00, 0}},
    {"FLD", 31, {0, 0, 0, 0}},
    {"FILD", 32, {0, 0, 0, 0}},
    {"FBLD", 33, {0, 0, 0, 0}},
    {"FST", 34, {0, 0, 0, 0}},
    {"FSTP", 35, {0, 0, 0, 0}},
    {"FIST", 36, {0, 0, 0, 0}},
    {"FISTP", 38, {0, 0, 0, 0}},
    {"FBSTP", 39, {0, 0, 0, 0}},
    {"FCOM", 40, {0x00, 0, 0, 0}},
    {"FCOMP", 40, {0x01, 0, 0, 0}},
    {"FIADD", 41, {0x00, 0, 0, 0}},
    {"FIMUL", 41, {0x01, 0, 0, 0}},
    {"FICOM", 41, {0x02, 0, 0, 0}},
    {"FICOMP", 41, {0x03, 0, 0, 0}},
    {"FISUB", 41, {0x04, 0, 0, 0}},
    {"FISUBR", 41, {0x05, 0, 0, 0}},
    {"FIDIV", 41, {0x06, 0, 0, 0}},
    {"FIDIVR", 41, {0x07, 0, 0, 0}},
    {"FADD", 42, {0x00, 0xC0, 0x00, 0xC0}},
    {"FMUL", 42, {0x00, 0xC8, 0x01, 0xC8}},
    {"FSUB", 42, {0x08, 0xE0, 0x04, 0xE0}},
    {"FSUBR", 42, {0x08, 0xE8, 0x05, 0xE8}},
    {"FDIV", 42, {0x08, 0xF0, 0x06, 0xF0}},
    {"FDIVR", 42, {0x08, 0xF8, 0x07, 0xF8}},
    {"FADDP", 43, {0xC0, 0, 0, 0}},
    {"FMULP", 43, {0xC8, 0, 0, 0}},
    {"FSUBP", 43, {0xE8, 0, 0, 0}},
    {"FSUBRP", 43, {0xE0, 0, 0, 0}},
    {"FDIVP", 43, {0xF8, 0, 0, 0}},
    {"FDIVRP", 43, {0xF0, 0, 0, 0}},
    {"FUCOM", 44, {0xE0, 0, 0, 0}},
    {"FUCOMP", 44, {0xE8, 0, 0, 0}},
    {"FXCH", 45, {0, 0, 0, 0}},
    {"FFREE", 46, {0, 0, 0, 0}},
    {"FLDENV", 47, {0xD9, 0x04, 0, 0}},
    {"FSTENV", 47, {0xD9, 0x06, 0, 0}},
    {"FSAVE", 47, {0xDD, 0x06, 0, 0}},
    {"FRSTOR", 47, {0xDD, 0x04, 0, 0}},
    {"FLDCW", 47, {0xD9, 0x05, 0, 0}},
    {"FSTCW", 47, {0xD9, 0x07, 0, 0}},
    {"FSTSW", 48, {0, 0, 0, 0}},
    {"ALIGN", 49, {0, 0, 0, 0}},
    {"SETA", 50, {JR_A, 0, 0, 0}},
    {"SETAE", 50, {JR_AE, 0, 0, 0}},
    {"SETB", 50, {JR_B, 0, 0, 0}},
    {"SETBE", 50, {JR_BE, 0, 0, 0}},
    {"SETC", 50, {JR_B, 0, 0, 0}},
    {"SETE", 50, {JR_E, 0, 0, 0}},
    {"SETZ", 50, {JR_E, 0, 0, 0}},
    {"SETG", 50, {JR_G, 0, 0, 0}},
    {"SETGE", 50, {JR_GE, 0, 0, 0}},
    {"SETL", 50, {JR_L, 0, 0, 0}},
    {"SETLE", 50, {JR_LE, 0, 0, 0}},
    {"SETNA", 50, {JR_BE, 0, 0, 0}},
    {"SETNAE", 50, {JR_B, 0, 0, 0}},
    {"SETNB", 50, {JR_AE, 0, 0, 0}},
    {"SETNBE", 50, {JR_A, 0, 0, 0}},
    {"SETNC", 50, {JR_AE, 0, 0, 0}},
    {"SETNE", 50, {JR_NE, 0, 0, 0}},
    {"SETNG", 50, {JR_LE, 0, 0, 0}},
    {"SETNGE", 50, {JR_L, 0, 0, 0}},
    {"SETNL", 50, {JR_GE, 0, 0, 0}},
    {"SETNLE", 50, {JR_G, 0, 0, 0}},
    {"SETNO", 50, {JR_NO, 0, 0, 0}},
    {"SETNP", 50, {JR_NP, 0, 0, 0}},
    {"SETNS", 50, {JR_NS, 0, 0, 0}},
    {"SETNZ", 50, {JR_NE, 0, 0, 0}},
    {"SETO", 50, {JR_O, 0, 0, 0}},
    {"SETP", 50, {JR_P, 0, 0, 0}},
    {"SETPE", 50, {JR_P, 0, 0, 0}},
    {"SETPO", 50, {JR_NP, 0, 0, 0}},
    {"SETS", 50, {JR_S, 0, 0, 0}},
    {"MOVD", 51, {0x6E, 0, 0, 0}},
    {"MOVQ", 51, {0x6F, 0, 0, 0}},
    {"PACKSSDW", 52, {0x6B, 0, 0, 0}},
    {"PACKSSWB", 52, {0x63, 0, 0, 0}},
    {"PACKUSWB", 52, {0x67, 0, 0, 0}},
    {"PADDB", 52, {0xFC, 0, 0, 0}},
    {"PADDD", 52, {0xFE, 0, 0, 0}},
    {"PADDSB", 52, {0xEC, 0, 0, 0}},
    {"PADDSW", 52, {0xED, 0, 0, 0}},
    {"PADDUSB", 52, {0xDC, 0, 0, 0}},
    {"PADDUSW", 52, {0xDD, 0, 0, 0}},
    {"PADDW", 52, {0xFD, 0, 0, 0}},
    {"PAND", 52, {0xDB, 0, 0, 0}},
    {"PANDN", 52, {0xDF, 0, 0, 0}},
    {"PCMPEQB", 52, {0x74, 0, 0, 0}},
    {"PCMPEQD", 52, {0x76, 0, 0, 0}},
    {"PCMPEQW", 52, {0x75, 0, 0, 0}},
    {"PCMPGTB", 52, {0x64, 0, 0, 0}},
    {"PCMPGTD", 52, {0x66, 0, 0, 0}},
    {"PCMPGTW", 52, {0x65, 0, 0, 0}},
    {"PMADDWD", 52, {0xF5, 0, 0, 0}},
    {"PMULHW", 52, {0xE5, 0, 0, 0}},
    {"PMULLW", 52, {0xD5, 0, 0, 0}},
    {"POR", 52, {0xEB, 0, 0, 0}},
    {"PSLLD", 52, {0xF2, 0x72, 0x06, 0}},
    {"PSLLQ", 52, {0xF3, 0x73, 0x06, 0}},
    {"PSLLW", 52, {0xF1, 0x71, 0x06, 0}},
    {"PSRAD", 52, {0xE2, 0x72, 0x04, 0}},
    {"PSRAW", 52, {0xE1, 0x71, 0x04, 0}},
    {"PSRLD", 52, {0xD2, 0x72, 0x02, 0}},
    {"PSRLQ", 52, {0xD3, 0x73, 0x02, 0}},
    {"PSRLW", 52, {0xD1, 0x71, 0x02, 0}},
    {"PSUBB", 52, {0xF8, 0, 0, 0}},
    {"PSUBD", 52, {0xFA, 0, 0, 0}},
    {"PSUBSB", 52, {0xE8, 0, 0, 0}},
    {"PSUBSW", 52, {0xE9, 0, 0, 0}},
    {"PSUBUSB", 52, {0xD8, 0, 0, 0}},
    {"PSUBUSW", 52, {0xD9, 0, 0, 0}},
    {"PSUBW", 52, {0xF9, 0, 0, 0}},
    {"PUNPCKHBW", 52, {0x68, 0, 0, 0}},
    {"PUNPCKHDQ", 52, {0x6A, 0, 0, 0}},
    {"PUNPCKHWD", 52, {0x69, 0, 0, 0}},
    {"PUNPCKLBW", 52, {0x60, 0, 0, 0}},
    {"PUNPCKLDQ", 52, {0x62, 0, 0, 0}},
    {"PUNPCKLWD", 52, {0x61, 0, 0, 0}},
    {"PXOR", 52, {0xEF, 0, 0, 0}},
    {"PI2FD", 53, {0x0D, 0, 0, 0}},
    {"PF2ID", 53, {0x1D, 0, 0, 0}},
    {"PFCMPGE", 53, {0x90, 0, 0, 0}},
    {"PFMIN", 53, {0x94, 0, 0, 0}},
    {"PFRCP", 53, {0x96, 0, 0, 0}},
    {"PFRSQRT", 53, {0x97, 0, 0, 0}},
    {"PFSUB", 53, {0x9A, 0, 0, 0}},
    {"PFADD", 53, {0x9E, 0, 0, 0}},
    {"PFCMPGT", 53, {0xA0, 0, 0, 0}},
    {"PFMAX", 53, {0xA4, 0, 0, 0}},
    {"PFRCPIT1", 53, {0xA6, 0, 0, 0}},
    {"PFRSQIT1", 53, {0xA7, 0, 0, 0}},
    {"PFSUBR", 53, {0xAA, 0, 0, 0}},
    {"PFACC", 53, {0xAE, 0, 0, 0}},
    {"PFCMPEQ", 53, {0xB0, 0, 0, 0}},
    {"PFMUL", 53, {0xB4, 0, 0, 0}},
    {"PFRCPIT2", 53, {0xB6, 0, 0, 0}},
    {"PMULHRW", 53, {0xB7, 0, 0, 0}},
    {"PAVGUSB", 53, {0xBF, 0, 0, 0}},
};

constexpr uint32_t mnemonic_rows = sizeof mnemonic_table / sizeof mnemonic_table[0];

uint32_t first_word(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

uint8_t tok() { return scan().kind; }
uint32_t pos() { return scan().token_position; }

const char* size_word(uint32_t n) {
  switch (n) {
    case 1: return "8-bit";
    case 2: return "16-bit";
    case 4: return "32-bit";
    default: return "MMX";
  }
}

bool fits_signed_byte(int32_t v) { return v >= -128 && v <= 127; }

uint8_t segment_prefix_byte(uint8_t seg) {
  switch (seg) {
    case SEG_CS: return 0x2E;
    case SEG_SS: return 0x36;
    case SEG_DS: return 0x3E;
    case SEG_ES: return 0x26;
    case SEG_FS: return 0x64;
    case SEG_GS: return 0x65;
    default: codegen_fail(scan().token_position, "FAIL");
  }
}

bool is_reg(const asm_operand& op) { return op.value.tag == ASM_REG; }
bool is_mem(const asm_operand& op) { return op.value.tag == ASM_MEM; }
bool is_imm(const asm_operand& op) { return op.value.tag == ASM_IMM; }

}  // namespace

const asm_mnemonic* asm_find_mnemonic(const char* name, uint32_t length) {
  char key[sizeof(asm_mnemonic::name)] = {};
  if (length >= sizeof key) return nullptr;
  std::memcpy(key, name, length);
  uint32_t w = first_word(key);
  for (const asm_mnemonic& row : mnemonic_table)
    if (first_word(row.name) == w && std::memcmp(row.name, key, sizeof key) == 0) return &row;
  return nullptr;
}

uint32_t asm_mnemonic_count() { return mnemonic_rows; }
const asm_mnemonic& asm_mnemonic_at(uint32_t i) { return mnemonic_table[i]; }

// ---- operand checks ---------------------------------------------------------------

void InlineAssembler::asm_forbid_float_stack(const asm_operand& op) {
  if (op.value.tag == ASM_ST) codegen_fail(op.value.coor, "float stack not allowed there");
}

void InlineAssembler::asm_forbid_segment_register(const asm_operand& op) {
  if (op.value.tag == ASM_SEG) codegen_fail(op.value.coor, "segment register not allowed there");
}

void InlineAssembler::asm_require_memory(const asm_operand& op) {
  if (op.value.tag == ASM_ADDR) codegen_fail(op.value.coor, "memory reference required");
}

void InlineAssembler::asm_require_memory_or_plain(const asm_operand& op) {
  if (!is_mem(op) && op.value.indx != no_reg) codegen_fail(op.value.coor, "memory reference required");
}

void InlineAssembler::asm_require_memory3(const asm_operand& op) {
  if (!is_mem(op)) codegen_fail(op.value.coor, "memory reference requried");
}

void InlineAssembler::asm_require_immediate(asm_operand& op) {
  if (is_imm(op)) return;
  report_error(op.value.coor, "immediate value required");
  op.value.tag = ASM_IMM;
  op.value.flags = 0;
  op.value.base = op.value.indx = no_reg;
}

void InlineAssembler::asm_require_absolute(asm_operand& op) {
  if (!op.value.reloc()) return;
  report_error(op.value.coor, "absolute value required");
  op.value.flags &= static_cast<uint8_t>(~reloc_mask);
}

void InlineAssembler::asm_forbid_immediate(asm_operand& op) {
  if (is_imm(op)) {
    report_error(op.value.coor, "immediate value not allowed there");
    op.value.tag = ASM_REG;
    op.value.base = x86::EAX;
    op.value.indx = no_reg;
    op.value.offs = 0;
    op.value.flags = 0;
  }
  asm_require_memory(op);
}

void InlineAssembler::asm_check_relative_size(asm_operand& op) {
  if (!is_imm(op) || !op.value.reloc() || op.value.size == 4) return;
  report_error(op.value.coor, "size of relative argument must be 4");
  set_type(op, system_ref(sys::DWORD));
}

void InlineAssembler::asm_require_register_memory(const asm_operand& op, uint32_t n) {
  if (is_mem(op) || (is_reg(op) && (n == 0 || op.value.size == n))) return;
  codegen_fail(op.value.coor, "memory reference of %s register required", size_word(n));
}

void InlineAssembler::asm_require_register_size(const asm_operand& op, uint32_t n) {
  if (is_reg(op) && (n == 0 || op.value.size == n)) return;
  codegen_fail(op.value.coor, "%d %s register required", static_cast<int>(op.value.size), size_word(n));
}

void InlineAssembler::asm_require_st_i(const asm_operand& op) {
  if (op.value.tag != ASM_ST) codegen_fail(op.value.coor, "ST (i) requried");
}

void InlineAssembler::asm_require_st0(const asm_operand& op) {
  if (op.value.tag != ASM_ST || op.value.base != 0) codegen_fail(op.value.coor, "ST (0) requried");
}

void InlineAssembler::asm_check_sized_operand(const asm_operand& op) {
  asm_forbid_float_stack(op);
  asm_forbid_segment_register(op);
  asm_require_memory(op);
  asm_require_memory_or_plain(op);
  if (is_untyped(op)) codegen_fail(op.value.coor, "untyped argument not allowed");
  uint32_t n = op.value.size;
  if (n != 1 && n != 2 && n != 4) codegen_fail(op.value.coor, "invalid argument size");
}

void InlineAssembler::asm_check_rm_operand(const asm_operand& op) {
  asm_forbid_float_stack(op);
  asm_forbid_segment_register(op);
  asm_require_memory_or_plain(op);
}

namespace {
struct first_four {
  InlineAssembler& a;
  void operator()(const asm_operand& op) const {
    a.asm_forbid_float_stack(op);
    a.asm_forbid_segment_register(op);
    a.asm_require_memory(op);
    a.asm_require_memory_or_plain(op);
  }
};
}  // namespace

void InlineAssembler::asm_check_two_operands2(asm_operand& dst, asm_operand& src) {
  first_four check{*this};
  check(dst);
  check(src);
  if (is_imm(dst) || (is_mem(dst) && is_mem(src))) codegen_fail(dst.value.coor, "invalid operands combination");
  bool dst_typed = !is_untyped(dst), src_typed = !is_untyped(src);
  if (!dst_typed && !src_typed) codegen_fail(dst.value.coor, "untyped arguments not allowed");
  bool src_rules = src_typed && !is_imm(src);
  if (src_rules && dst_typed && src.value.size != dst.value.size)
    codegen_fail(src.value.coor, "operands sizes must be equal");
  uint32_t size = src_rules ? src.value.size : dst.value.size;
  if (size != 1 && size != 2 && size != 4) codegen_fail(dst.value.coor, "invalid argument size");
  set_size(dst, size);
  set_size(src, size);
}

void InlineAssembler::asm_check_two_operands(asm_operand& dst, asm_operand& src, bool mix) {
  first_four check{*this};
  check(dst);
  check(src);
  if (is_imm(dst) || (is_mem(dst) && is_mem(src))) codegen_fail(dst.value.coor, "invalid operands combination");
  bool dst_typed = !is_untyped(dst), src_typed = !is_untyped(src);
  if (!dst_typed && !src_typed) codegen_fail(dst.value.coor, "untyped arguments not allowed");
  if (!dst_typed) set_size(dst, src.value.size);
  if (!src_typed) set_size(src, dst.value.size);
  uint32_t a = dst.value.size, b = src.value.size;
  auto ok = [](uint32_t n) { return n == 4 || n == 8; };
  if (a != b && !(mix && ok(a) && ok(b))) codegen_fail(src.value.coor, "operands sizes must be equal");
  if (!ok(a) || !ok(b)) codegen_fail(dst.value.coor, "invalid argument size");
}

void InlineAssembler::asm_emit_segment_override(const asm_operand& a, const asm_operand& b) {
  if (a.seg != SEG_NONE && b.seg != SEG_NONE && a.seg != b.seg) {
    report_error(b.value.coor, "invalid segment override");
    return;
  }
  if (a.seg != SEG_NONE) put8(segment_prefix_byte(a.seg));
  else if (b.seg != SEG_NONE) put8(segment_prefix_byte(b.seg));
}

// ---- emission helpers ----------------------------------------------------------------

void InlineAssembler::put8(uint8_t b) {
  g_.code.reserve(1, pos());
  g_.code.put8(b);
}

void InlineAssembler::put16(uint16_t v) {
  g_.code.reserve(2, pos());
  g_.code.put16(v);
}

void InlineAssembler::emit_segment_prefix(const asm_operand& op) {
  if (op.seg != SEG_NONE) put8(segment_prefix_byte(op.seg));
}

void InlineAssembler::emit_prefix16(const asm_operand& op) {
  if (op.value.size == 2) put8(0x66);
}

void InlineAssembler::emit_rm(uint8_t reg_field, const asm_operand& op) {
  if (!is_mem(op) && !is_reg(op)) asm_require_register_memory(op, 0);
  if (is_reg(op)) {
    ANST r = op.value;
    r.offs = 0;
    r.indx = no_reg;
    g_.emit.emit_modrm(reg_field, r);
  } else {
    g_.emit.emit_modrm(reg_field, op.value);
  }
}

void InlineAssembler::parse_two(asm_operand& a, asm_operand& b) {
  asm_parse_expression(a);
  if (tok() != TK_COMMA) codegen_fail(pos(), "Syntax error: expected %s", token_name(TK_COMMA));
  next_token();
  asm_parse_expression(b);
}

// ---- dispatch -----------------------------------------------------------------------

void InlineAssembler::assemble_instruction(const asm_mnemonic& row) {
  uint32_t coor = pos();
  next_token();
  const uint8_t* d = row.data;
  switch (row.cls) {
    case 0: enc_data(row); break;
    case 1: enc_alu(row); break;
    case 2: enc_unary(row); break;
    case 3: enc_int(); break;
    case 4: enc_mov(); break;
    case 5: put8(d[0]); break;
    case 6: put8(d[0]); put8(d[1]); break;
    case 7: put8(d[0]); put8(d[1]); put8(d[2]); break;
    case 9: enc_shift(row); break;
    case 10: enc_prefetch(row); break;
    case 11: enc_shld(row); break;
    case 12: enc_inc_dec(row); break;
    case 13: enc_load_pointer(row); break;
    case 14: enc_in_out(row); break;
    case 15: enc_push_pop(row); break;
    case 16: enc_jump(row); break;
    case 18: enc_xchg(); break;
    case 19: enc_test(); break;
    case 20: enc_ret(row); break;
    case 21: enc_movx(row); break;
    case 22: enc_cmpxchg(row); break;
    case 23: enc_lea(); break;
    case 24: enc_bt(row); break;
    case 25: enc_enter(); break;
    case 26: enc_bound(); break;
    case 27: enc_arpl(); break;
    case 28: enc_bswap(); break;
    case 29: enc_lar(row); break;
    case 30: enc_system(row); break;
    case 31: case 32: case 33: case 34: case 35: case 36: case 38: case 39:
      enc_fpu_load_store(row);
      break;
    case 40: enc_fcom(row); break;
    case 41: enc_fint(row); break;
    case 42: enc_farith(row); break;
    case 43: enc_fpop(row); break;
    case 44: enc_fucom(row); break;
    case 45: enc_fxch(); break;
    case 46: enc_ffree(); break;
    case 47: enc_fenv(row); break;
    case 48: enc_fstsw(); break;
    case 49: enc_align(); break;
    case 50: enc_setcc(row); break;
    case 51: enc_movd(row); break;
    case 52: enc_mmx(row); break;
    case 53: enc_3dnow(row); break;
    default:
      (void)coor;
      codegen_assert_failed(__LINE__, stmt_asm_module);
  }
}

// ---- integer classes ------------------------------------------------------------------

// DB, DW, DD: comma-separated values; DB also takes strings.
void InlineAssembler::enc_data(const asm_mnemonic& row) {
  uint32_t size = row.data[0];
  EntryRef type = system_ref(size == 1 ? sys::BYTE : size == 2 ? sys::WORD : sys::DWORD);
  for (;;) {
    if (size == 1 && tok() == TK_STRING && scan().str_len != 1) {
      uint32_t n = scan().str_len;
      g_.code.reserve(n, pos());
      for (uint32_t i = 0; i < n; ++i) g_.code.put8(static_cast<uint8_t>(scan().token_buffer[i]));
      next_token();
    } else {
      asm_operand v;
      asm_parse_expression(v);
      if (is_mem(v) || is_imm(v)) {
        v.value.tag = ASM_IMM;
        v.value.base = v.value.indx = no_reg;
      } else {
        report_error(v.value.coor, "invalid operand type");
        make_immediate(v, 0);
      }
      set_type(v, type);
      if (size == 4) {
        g_.emit.emit_value_dword(v.value);
      } else {
        asm_require_absolute(v);
        if (size == 1) put8(static_cast<uint8_t>(v.value.offs));
        else put16(static_cast<uint16_t>(v.value.offs));
      }
    }
    if (tok() != TK_COMMA) break;
    next_token();
  }
}

void InlineAssembler::enc_alu(const asm_mnemonic& row) {
  asm_operand dst, src;
  parse_two(dst, src);
  asm_check_two_operands2(dst, src);
  asm_emit_segment_override(dst, src);
  if (is_imm(src) && src.value.reloc() && src.value.size != 4) {
    line_error(src.value.coor, "size of relative argument must be 4");
    return;
  }
  g_.emit.emit_binary_op(row.data[0], dst.value, src.value);
}

void InlineAssembler::enc_unary(const asm_mnemonic& row) {
  asm_operand op;
  asm_parse_expression(op);
  if (row.data[0] == 5 && tok() == TK_COMMA) {
    enc_imul(op);
    return;
  }
  if (is_imm(op)) return line_error(op.value.coor, "immediate arg not allowed");
  asm_check_sized_operand(op);
  emit_segment_prefix(op);
  emit_prefix16(op);
  put8(op.value.size == 1 ? 0xF6 : 0xF7);
  emit_rm(row.data[0], op);
}

// IMUL reg, r/m / IMUL reg, imm / IMUL reg, r/m, imm.
void InlineAssembler::enc_imul(asm_operand& dst) {
  next_token();
  asm_operand src;
  asm_parse_expression(src);
  asm_check_two_operands2(dst, src);
  if (!is_reg(dst) || (dst.value.size != 2 && dst.value.size != 4))
    return line_error(dst.value.coor, "invalid operand size");
  asm_operand imm;
  bool three = false;
  if (tok() == TK_COMMA) {
    next_token();
    asm_parse_expression(imm);
    asm_require_immediate(imm);
    asm_require_absolute(imm);
    three = true;
  } else if (is_imm(src)) {
    imm = src;
    src = dst;
    three = true;
  }
  if (!three) {
    emit_segment_prefix(src);
    emit_prefix16(dst);
    put8(0x0F);
    put8(0xAF);
    emit_rm(dst.value.base, src);
    return;
  }
  if (is_imm(src)) return line_error(src.value.coor, "immediate arg not allowed");
  emit_segment_prefix(src);
  emit_prefix16(dst);
  int32_t v = imm.value.offs;
  if (fits_signed_byte(v)) {
    put8(0x6B);
    emit_rm(dst.value.base, src);
    put8(static_cast<uint8_t>(v));
  } else {
    put8(0x69);
    emit_rm(dst.value.base, src);
    if (dst.value.size == 2) put16(static_cast<uint16_t>(v));
    else {
      g_.code.reserve(4, pos());
      g_.code.put32(static_cast<uint32_t>(v));
    }
  }
}

void InlineAssembler::enc_int() {
  int32_t n = asm_parse_constant();
  if (n == 3) {
    put8(0xCC);
  } else {
    put8(0xCD);
    put8(static_cast<uint8_t>(n));
  }
}

void InlineAssembler::enc_mov() {
  asm_operand dst, src;
  parse_two(dst, src);
  static constexpr uint8_t seg_field[6] = {1, 2, 3, 0, 4, 5};  // CS SS DS ES FS GS
  if (dst.value.tag == ASM_SEG) {
    if (dst.value.base == SEG_CS) return line_error(dst.value.coor, "CS register ont allowed there");
    asm_require_register_memory(src, 0);
    emit_segment_prefix(src);
    put8(0x8E);
    emit_rm(seg_field[dst.value.base - SEG_CS], src);
    return;
  }
  if (src.value.tag == ASM_SEG) {
    asm_require_register_memory(dst, 0);
    emit_segment_prefix(dst);
    put8(0x8C);
    emit_rm(seg_field[src.value.base - SEG_CS], dst);
    return;
  }
  asm_emit_segment_override(dst, src);
  asm_check_two_operands2(dst, src);
  asm_check_relative_size(dst);
  asm_check_relative_size(src);
  if (is_imm(src) && src.value.reloc() && dst.value.size != 4) {
    // already reported by the size check
    line_failed_ = true;
    return;
  }
  g_.emit.emit_mov(dst.value, src.value);
}

void InlineAssembler::enc_shift(const asm_mnemonic& row) {
  asm_operand dst, count;
  parse_two(dst, count);
  if (is_imm(dst)) return line_error(dst.value.coor, "immediate arg not allowed");
  asm_check_sized_operand(dst);
  uint8_t w = dst.value.size == 1 ? 0 : 1;
  uint8_t digit = row.data[0];
  if (is_reg(count)) {
    if (count.value.base != 1) return line_error(count.value.coor, "CL register required");
    emit_segment_prefix(dst);
    emit_prefix16(dst);
    put8(0xD2 | w);
    emit_rm(digit, dst);
    return;
  }
  asm_require_immediate(count);
  asm_require_absolute(count);
  emit_segment_prefix(dst);
  emit_prefix16(dst);
  if (count.value.offs == 1) {
    put8(0xD0 | w);
    emit_rm(digit, dst);
  } else {
    put8(0xC0 | w);
    emit_rm(digit, dst);
    put8(static_cast<uint8_t>(count.value.offs));
  }
}

void InlineAssembler::enc_prefetch(const asm_mnemonic& row) {
  if (!(compiler_switches.current & sw::AMD)) codegen_fail(g_.current_position, "unknown operation code");
  asm_operand op;
  asm_parse_expression(op);
  asm_require_memory3(op);
  asm_check_sized_operand(op);
  emit_segment_prefix(op);
  put8(0x0F);
  put8(0x0D);
  emit_rm(row.data[0], op);
}

void InlineAssembler::enc_shld(const asm_mnemonic& row) {
  asm_operand dst, src, count;
  parse_two(dst, src);
  asm_require_register_memory(dst, 0);
  if (!is_reg(src) || (src.value.size != 2 && src.value.size != 4))
    return line_error(src.value.coor, "invalid operand size");
  if (tok() != TK_COMMA) codegen_fail(pos(), "Syntax error: expected %s", token_name(TK_COMMA));
  next_token();
  asm_parse_expression(count);
  bool immediate = is_imm(count);
  if (immediate) {
    asm_require_absolute(count);
  } else if (!is_reg(count) || count.value.size != 1 || count.value.base != 1) {
    return line_error(count.value.coor, "CL register required");
  }
  emit_segment_prefix(dst);
  emit_prefix16(src);
  put8(0x0F);
  put8(static_cast<uint8_t>(row.data[0] + (immediate ? 0 : 1)));
  emit_rm(src.value.base, dst);
  if (immediate) put8(static_cast<uint8_t>(count.value.offs));
}

void InlineAssembler::enc_inc_dec(const asm_mnemonic& row) {
  asm_operand op;
  asm_parse_expression(op);
  if (is_imm(op)) return line_error(op.value.coor, "immediate arg not allowed");
  asm_check_sized_operand(op);
  emit_segment_prefix(op);
  emit_prefix16(op);
  if (is_reg(op) && op.value.size != 1) {
    put8(static_cast<uint8_t>(row.data[0] + op.value.base));
    return;
  }
  put8(op.value.size == 1 ? 0xFE : 0xFF);
  emit_rm(row.data[1], op);
}

void InlineAssembler::enc_load_pointer(const asm_mnemonic& row) {
  asm_operand dst, src;
  parse_two(dst, src);
  if (!is_reg(dst) || (dst.value.size != 2 && dst.value.size != 4))
    return line_error(dst.value.coor, "invalid operand size");
  asm_require_memory3(src);
  emit_segment_prefix(src);
  emit_prefix16(dst);
  if (row.data[0]) put8(row.data[0]);
  put8(row.data[1]);
  emit_rm(dst.value.base, src);
}

void InlineAssembler::enc_in_out(const asm_mnemonic& row) {
  bool in = row.data[0] == 0xE4;
  asm_operand a, b;
  parse_two(a, b);
  asm_operand& acc = in ? a : b;
  asm_operand& port = in ? b : a;
  if (!is_reg(acc) || acc.value.base != 0 || acc.value.size > 4)
    return line_error(acc.value.coor, "EAX, AX or AL register required");
  uint8_t op = row.data[0];
  if (acc.value.size != 1) op |= 1;
  if (is_reg(port) && port.value.size == 2 && port.value.base == 2) {
    emit_prefix16(acc);
    put8(op | 8);
  } else if (is_imm(port)) {
    asm_require_absolute(port);
    emit_prefix16(acc);
    put8(op);
    put8(static_cast<uint8_t>(port.value.offs));
  } else {
    line_error(port.value.coor, "DX register or immediate value required");
  }
}

void InlineAssembler::enc_push_pop(const asm_mnemonic& row) {
  bool push = row.data[3] != 0;
  do {
    asm_operand op;
    asm_parse_expression(op);
    if (op.value.tag == ASM_SEG) {
      uint8_t add = push ? 0 : 1;
      switch (op.value.base) {
        case SEG_CS:
          if (!push) {
            report_error(op.value.coor, "CS register not allowed there");
            put8(0x0E);
          } else {
            put8(0x0E);
          }
          break;
        case SEG_SS: put8(0x16 + add); break;
        case SEG_DS: put8(0x1E + add); break;
        case SEG_ES: put8(0x06 + add); break;
        case SEG_FS: put8(0x0F); put8(0xA0 + add); break;
        default: put8(0x0F); put8(0xA8 + add); break;
      }
      continue;
    }
    if (is_untyped(op) && op.value.tag != ASM_ST) set_type(op, system_ref(sys::DWORD));
    if (op.value.size == 1) return line_error(op.value.coor, "invalid argument size");
    if (is_reg(op)) {
      emit_prefix16(op);
      put8(static_cast<uint8_t>(row.data[0] + op.value.base));
    } else if (is_imm(op)) {
      if (!push) return line_error(op.value.coor, "immediate value not allowed");
      if (op.value.size == 2) asm_require_absolute(op);
      emit_prefix16(op);
      if (!op.value.reloc() && fits_signed_byte(op.value.offs)) {
        put8(0x6A);
        put8(static_cast<uint8_t>(op.value.offs));
      } else {
        put8(0x68);
        if (op.value.size == 2) put16(static_cast<uint16_t>(op.value.offs));
        else g_.emit.emit_value_dword(op.value);
      }
    } else {
      asm_check_sized_operand(op);
      emit_segment_prefix(op);
      emit_prefix16(op);
      put8(row.data[2]);
      emit_rm(row.data[1], op);
    }
  } while (!at_line_end());
}

void InlineAssembler::enc_jump(const asm_mnemonic& row) {
  uint8_t jrow = row.data[0];
  bool call_or_jmp = jrow == JR_JMP || jrow == JR_CALL;
  bool amp = false;
  if (tok() == TK_AMP) {
    amp = true;
    next_token();
  }
  if (tok() == TK_IDENT) {
    uint32_t coor = pos();
    std::string name(scan().ident, scan().ident_len);
    if (name[0] == '@' && name != "@RESULT") {
      g_.jumps.emit_jump(jrow, asm_local_label(name, coor));
      next_token();
      return;
    }
    if (lookup_identifier()) {
      const LastLookup ll = last_lookup();
      if ((ll.img->u32(ll.offs + idf::FLAGS) & idf::F_LABEL) && ll.img->u8(ll.offs + idf::LEVEL) == routine_.level) {
        g_.jumps.emit_jump(jrow, ll.img->u32(ll.offs + idf::LABEL));
        next_token();
        return;
      }
    }
    if (!call_or_jmp) {
      report_error(coor, "label %s not defined in current block", name.c_str());
      next_token();
      return;
    }
  } else if (!call_or_jmp) {
    return line_error(pos(), "label required");
  }
  asm_operand op;
  if (amp) {
    op.value.coor = pos();
    parse_identifier_operand(op);
  } else {
    asm_parse_expression(op);
  }
  bool jmp = jrow == JR_JMP;
  if (is_imm(op) && (op.value.flags & reloc_routine)) {
    CODEGEN_ASSERT(op.value.target.offset < (1u << 24), stmt_asm_module);
    put8(jmp ? 0xE9 : 0xE8);
    g_.code.reserve(4, pos());
    g_.code.put32(static_cast<uint32_t>(op.value.offs));
    g_.code.add_fixup(3, op.value.target);
    return;
  }
  asm_require_register_memory(op, 0);
  uint32_t size = op.value.size;
  uint8_t digit;
  if (size == 4 || size == 2) digit = jmp ? 4 : 2;
  else if (size == 6) digit = jmp ? 5 : 3;
  else return line_error(op.value.coor, "invalid operand size");
  emit_segment_prefix(op);
  if (size == 2) put8(0x66);
  put8(0xFF);
  emit_rm(digit, op);
}

void InlineAssembler::enc_xchg() {
  asm_operand a, b;
  parse_two(a, b);
  asm_emit_segment_override(a, b);
  asm_check_two_operands2(a, b);
  if (!is_reg(a) || (is_reg(b) && b.value.base == 0)) std::swap(a, b);
  if (is_reg(a) && a.value.base == 0 && is_reg(b) && (a.value.size == 2 || a.value.size == 4)) {
    emit_prefix16(a);
    put8(static_cast<uint8_t>(0x90 + b.value.base));
    return;
  }
  if (!is_reg(a)) asm_require_register_size(a, 0);
  if (is_imm(b)) return line_error(b.value.coor, "immediate arg not allowed");
  g_.emit.emit_op_modrm(0x86, a.value.base, b.value);
}

void InlineAssembler::enc_test() {
  asm_operand a, b;
  parse_two(a, b);
  asm_emit_segment_override(a, b);
  asm_check_two_operands2(a, b);
  uint32_t size = a.value.size;
  if (is_imm(b)) {
    emit_prefix16(a);
    if (is_reg(a) && a.value.base == 0) {
      put8(size == 1 ? 0xA8 : 0xA9);
    } else {
      put8(size == 1 ? 0xF6 : 0xF7);
      emit_rm(0, a);
    }
    if (b.value.size == 4) g_.emit.emit_value_dword(b.value);
    else {
      asm_require_absolute(b);
      if (size == 1) put8(static_cast<uint8_t>(b.value.offs));
      else put16(static_cast<uint16_t>(b.value.offs));
    }
    return;
  }
  if (!is_reg(a)) std::swap(a, b);
  asm_require_register_size(a, 0);
  g_.emit.emit_op_modrm(0x84, a.value.base, b.value);
}

void InlineAssembler::enc_ret(const asm_mnemonic& row) {
  uint32_t count = routine_.param_bytes;
  if (tok() == TK_INT) {
    count = static_cast<uint32_t>(scan().int_value);
    next_token();
  }
  if (count == 0) {
    put8(static_cast<uint8_t>(row.data[0] + 1));
  } else {
    put8(row.data[0]);
    put16(static_cast<uint16_t>(count));
  }
}

void InlineAssembler::enc_movx(const asm_mnemonic& row) {
  asm_operand dst, src;
  parse_two(dst, src);
  if (is_imm(src)) return line_error(src.value.coor, "immediate arg not allowed");
  asm_check_sized_operand(src);
  uint32_t ds = is_reg(dst) ? dst.value.size : 0, ss = src.value.size;
  bool ok = (ds == 2 && ss == 1) || (ds == 4 && (ss == 1 || ss == 2));
  if (!ok) return line_error(dst.value.coor, "invalid operand size");
  emit_segment_prefix(src);
  emit_prefix16(dst);
  put8(0x0F);
  put8(static_cast<uint8_t>(row.data[0] + (ss == 2 ? 1 : 0)));
  emit_rm(dst.value.base, src);
}

void InlineAssembler::enc_cmpxchg(const asm_mnemonic& row) {
  asm_operand dst, src;
  parse_two(dst, src);
  if (is_imm(dst)) return line_error(dst.value.coor, "immediate arg not allowed");
  asm_require_register_size(src, 0);
  asm_emit_segment_override(dst, src);
  asm_check_two_operands2(dst, src);
  uint32_t size = dst.value.size;
  if (size == 2) put8(0x66);
  put8(0x0F);
  put8(static_cast<uint8_t>(row.data[0] + (size == 1 ? 0 : 1)));
  emit_rm(src.value.base, dst);
}

void InlineAssembler::enc_lea() {
  asm_operand dst, src;
  parse_two(dst, src);
  if (!is_reg(dst) || (dst.value.size != 2 && dst.value.size != 4))
    return line_error(dst.value.coor, "invalid operand size");
  if (is_imm(src)) return line_error(src.value.coor, "immediate arg not allowed");
  asm_require_memory3(src);
  emit_segment_prefix(src);
  emit_prefix16(dst);
  put8(0x8D);
  emit_rm(dst.value.base, src);
}

void InlineAssembler::enc_bt(const asm_mnemonic& row) {
  asm_operand dst, src;
  parse_two(dst, src);
  if (is_imm(dst)) return line_error(dst.value.coor, "immediate arg not allowed");
  bool reg_src = is_reg(src);
  if (reg_src && (src.value.size == 2 || src.value.size == 4) && is_untyped(dst)) set_type(dst, src.type);
  asm_check_sized_operand(dst);
  if (dst.value.size == 1) return line_error(dst.value.coor, "invalid operand size");
  uint8_t digit = row.data[0];
  if (reg_src) {
    if (src.value.size != 2 && src.value.size != 4) return line_error(src.value.coor, "invalid register size");
    set_size(dst, src.value.size);
    emit_segment_prefix(dst);
    emit_prefix16(dst);
    put8(0x0F);
    put8(static_cast<uint8_t>(0x83 + 8 * digit));
    emit_rm(src.value.base, dst);
  } else if (is_imm(src)) {
    asm_require_absolute(src);
    emit_segment_prefix(dst);
    emit_prefix16(dst);
    put8(0x0F);
    put8(0xBA);
    emit_rm(digit, dst);
    put8(static_cast<uint8_t>(src.value.offs));
  } else {
    line_error(src.value.coor, "required imm. value or register");
  }
}

void InlineAssembler::enc_enter() {
  int32_t frame = asm_parse_constant();
  if (tok() != TK_COMMA) codegen_fail(pos(), "Syntax error: expected %s", token_name(TK_COMMA));
  next_token();
  int32_t level = asm_parse_constant();
  put8(0xC8);
  put16(static_cast<uint16_t>(frame));
  put8(static_cast<uint8_t>(level));
}

void InlineAssembler::enc_bound() {
  asm_operand dst, src;
  parse_two(dst, src);
  if (!is_reg(dst) || (dst.value.size != 2 && dst.value.size != 4))
    return line_error(dst.value.coor, "byte register not allowed");
  asm_require_memory3(src);
  emit_segment_prefix(src);
  emit_prefix16(dst);
  put8(0x62);
  emit_rm(dst.value.base, src);
}

void InlineAssembler::enc_arpl() {
  asm_operand dst, src;
  parse_two(dst, src);
  asm_require_memory3(dst);
  asm_require_register_size(src, 2);
  emit_segment_prefix(dst);
  put8(0x63);
  emit_rm(src.value.base, dst);
}

void InlineAssembler::enc_bswap() {
  asm_operand op;
  asm_parse_expression(op);
  asm_require_register_size(op, 4);
  put8(0x0F);
  put8(static_cast<uint8_t>(0xC8 + op.value.base));
}

void InlineAssembler::enc_lar(const asm_mnemonic& row) {
  asm_operand dst, src;
  parse_two(dst, src);
  if (!is_reg(dst) || (dst.value.size != 2 && dst.value.size != 4))
    return line_error(dst.value.coor, "byte register not allowed");
  asm_require_register_memory(src, 0);
  emit_segment_prefix(src);
  emit_prefix16(dst);
  put8(0x0F);
  put8(row.data[0]);
  emit_rm(dst.value.base, src);
}

void InlineAssembler::enc_system(const asm_mnemonic& row) {
  asm_operand op;
  asm_parse_expression(op);
  if (row.data[2]) asm_require_memory3(op);
  else asm_require_register_memory(op, 2);
  emit_segment_prefix(op);
  put8(0x0F);
  put8(row.data[1]);
  emit_rm(row.data[0], op);
}

void InlineAssembler::enc_align() {
  uint32_t coor = pos();
  uint64_t n = tok() == TK_INT ? scan().int_value : 0;
  if (tok() == TK_INT && (n == 1 || n == 2 || n == 4)) {
    next_token();
    g_.jumps.emit_align(static_cast<uint32_t>(n));
    return;
  }
  line_error(coor, "Invalid alignment");
}

void InlineAssembler::enc_setcc(const asm_mnemonic& row) {
  asm_operand op;
  asm_parse_expression(op);
  asm_require_register_memory(op, 1);
  emit_segment_prefix(op);
  const jump_condition_row& j = jump_rows[row.data[0]];
  put8(j.set_opcode[0]);
  put8(j.set_opcode[1]);
  emit_rm(0, op);
}

}  // namespace orvpc
