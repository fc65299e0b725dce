// Table-driven scanner: token state, character classes, keywords, numbers,
// strings, reals, comments, directives and conditional compilation.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace orvpc {

enum TokenKind : uint8_t {
#define TOKEN(kind, number, name) kind = number,
#define KEYWORD(kind, spelling)
#include "tokens.inc"
  TK_BEFORE_KEYWORDS = 127,
#define TOKEN(kind, number, name)
#define KEYWORD(kind, spelling) kind,
#include "tokens.inc"
};
static_assert(TK_AND == 128 && TK_EOF == 255);  // keywords are the kinds from 128

// Switch bits used by the scanner.
namespace scan_sw {
constexpr uint32_t A = 0x1, B = 0x2, Q = 0x4, R = 0x8, I = 0x10, L = 0x20, TR = 0x40,
                   P = 0x80, W = 0x100, OPTR = 0x200, OPTF = 0x400, D = 0x800,
                   ERRMW = 0x4000, T = 0x8000, X = 0x10000, F = 0x40000, V = 0x80000,
                   CC = 0x1000000, AC = 0x2000000, OA = 0x4000000, AMD = 0x8000000,
                   MMX = 0x10000000, TPO = 0x20000000, XW = 0x40000000;
constexpr uint32_t DEFAULT = 0x39091FB1;
}  // namespace scan_sw

namespace cls {
constexpr uint8_t LETTER = 0x01, DIGIT = 0x02, OCTAL = 0x04, HEX = 0x08, LOWER = 0x10,
                  BLANK = 0x20, STRSTOP = 0x40;
}

constexpr uint32_t TOKEN_BUFFER_SIZE = 2048;

struct ScanState;
using TokenHandler = void (*)(ScanState&);

struct ScanState {
  // current buffer
  const uint8_t* buf_start = nullptr;
  const uint8_t* cursor = nullptr;
  const uint8_t* buf_end = nullptr;
  uint32_t pos_base = 0;  // virtual position of buf_start
  // current token
  const uint8_t* token_start = nullptr;
  uint32_t token_position = 0;
  uint32_t line = 0;
  uint32_t token_line = 0;
  uint8_t kind = 0;
  // identifier (current_identifier)
  const char* ident = nullptr;
  uint32_t ident_len = 0;
  uint32_t hash = 0;
  uint32_t str_len = 0;
  uint64_t int_value = 0;
  double real_value = 0;
  uint8_t caret_is_pointer = 1;
  uint32_t lookahead_mode = 0;
  uint8_t asm_mode = 0;
  // conditional compilation
  uint8_t skip = 0;
  uint32_t if_depth = 0;
  uint32_t nested_skip = 0;
  uint32_t switches = scan_sw::DEFAULT;
  uint32_t tok_nested_skip = 0, tok_if_depth = 0, tok_switches = scan_sw::DEFAULT;
  // directive state
  uint8_t listing = 0;
  uint8_t enum_size = 1;
  std::string pending_include;
  uint32_t pending_include_pos = 0;
  alignas(4) std::array<char, TOKEN_BUFFER_SIZE + 8> token_buffer{};

  uint32_t pos_of(const uint8_t* p) const {
    return pos_base + static_cast<uint32_t>(p - buf_start) + 1;
  }
};

ScanState& scan();

// Character tables; the assembler mode and the SYSTEM directive change
// single entries.
struct CharTables {
  std::array<uint8_t, 256> char_class{};
  std::array<uint8_t, 256> ident_char{};
  std::array<TokenHandler, 256> handler{};
};
CharTables& char_tables();

// Services the directives call that live outside the scanner.
struct DirectiveHooks {
  int (*symbol_test)(const char* name) = nullptr;   // records the test
  void (*symbol_define)(const char* name) = nullptr;
  int (*symbol_undefine)(const char* name) = nullptr;  // returns old value
  bool (*open_include)(const std::string& name) = nullptr;
  bool (*close_include)() = nullptr;
  void (*add_object_file)(const std::string& name) = nullptr;
  void (*add_resource_file)(const std::string& name) = nullptr;
  // Source-context depth, and the rewind of the context stack to the one a
  // mark was taken in (include files entered or left since).
  uint32_t (*context_depth)() = nullptr;
  void (*rewind_contexts)(const struct ScannerMark& m) = nullptr;
};
DirectiveHooks& directive_hooks();

void scanner_init();
// Points the scanner at a buffer [start, end) whose byte at end is NUL.
void scanner_set_buffer(const uint8_t* start, const uint8_t* end, uint32_t pos_base);
// Resets token and conditional state (not the buffer).
void scanner_reset_state();
uint8_t next_token();
void rescan_caret_as_char();
void read_identifier_text();
[[noreturn]] void report_illegal_char(int c);
const char* token_name(uint8_t kind);
uint8_t keyword_code(const char* upper, uint32_t len);
uint32_t name_hash(const char* text);

// Conversion of a real literal's text (correctly rounded).
void convert_real_constant(const char* text, double* out);

// Assembler mode: changes the tables for the duration of an ASM block.
struct AsmModeSave {
  uint8_t cr_class, lf_class, at_class;
  TokenHandler at_handler;
  uint8_t mode;
};
AsmModeSave enter_asm_mode();
void leave_asm_mode(const AsmModeSave& s);

// The per-phase character-class state that make saves around a phase.
struct CharClassSave {
  uint8_t pct_class, at_class, cr_class, lf_class;
  TokenHandler pct_handler, at_handler;
};
CharClassSave save_char_classes();
void restore_char_classes(const CharClassSave& s);
// Default classes for a new phase (CR/LF blanks, no SYSTEM, no asm mode).
void reset_phase_char_classes();

// Scanner marks.
struct ScannerMark {
  uint32_t restart;  // position of the token's first character + 1
  uint32_t line;
  uint32_t nested_skip;
  uint32_t if_depth;
  uint32_t switches;
  // the buffer the mark lies in and the include depth there
  const uint8_t* buf_start;
  const uint8_t* buf_end;
  uint32_t pos_base;
  uint32_t context_depth;
};
ScannerMark scanner_save_state();
void scanner_restore_state(const ScannerMark& m);

// Current identifier helpers.
void set_current_identifier(const char* upper_text);
std::string current_identifier();

}  // namespace orvpc
