// Code labels, jumps and jump relaxation. Jumps are emitted in their long
// form (or short, backwards within reach), remembered per routine and
// shortened in passes by jumps_resolve, which deletes the spare bytes and
// moves every later label, jump, fixup and line record; alignment requests
// are padded afterwards, then every displacement is written.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "code_buffer.h"
#include "operand.h"
#include "reg_cache.h"
#include "x86_tables.h"

namespace orvpc {

// Rows of the jump table: 16 conditions, then the jump kinds.
enum JumpRow : uint8_t {
  JR_E, JR_NE, JR_B, JR_BE, JR_A, JR_AE, JR_L, JR_LE, JR_G, JR_GE, JR_O, JR_P, JR_S, JR_NO,
  JR_NP, JR_NS,
  JR_JCXZ, JR_JECXZ, JR_LOOP, JR_LOOPZ, JR_LOOPNZ,
  JR_NEVER, JR_JMP, JR_CALL, JR_LABEL_ADDR,
  JR_ALIGN2, JR_ALIGN4,
  JR_COUNT
};
constexpr uint8_t jump_condition_count = 16;

struct jump_condition_row {
  uint8_t negation;
  uint8_t swapped;
  uint8_t short_opcode;   // 7x, E0-E3, EB; 0 none
  uint8_t near_opcode[2]; // 0F 8x; E9/E8 in [1] with [0] 0; none: both 0
  uint8_t set_opcode[2];  // 0F 9x (conditions only)
};

// Condition rows take their bytes from the condition code of a listed suffix.
namespace jump_bytes {
inline constexpr uint8_t short_jcc = x86::one_byte_group_opcode(x86::Form::Jb);   // 7x
inline constexpr uint8_t near_jcc = x86::two_byte_group_opcode(x86::Form::Jz);    // 0F 8x
inline constexpr uint8_t set_cc = x86::two_byte_group_opcode(x86::Form::Eb_set);  // 0F 9x
inline constexpr uint8_t escape = x86::two_byte_escape;
inline constexpr uint8_t jcxz = x86::one_byte_group_opcode(x86::Form::jcxz);
inline constexpr uint8_t jmp_short = x86::one_byte_opcode("JMP", x86::Form::Jb);
inline constexpr uint8_t jmp_near = x86::one_byte_opcode("JMP", x86::Form::Jz);
inline constexpr uint8_t call_near = x86::one_byte_opcode("CALL", x86::Form::Jz);
}  // namespace jump_bytes

consteval jump_condition_row condition_row(uint8_t negation, uint8_t swapped, const char* listed) {
  const uint8_t cc = x86::condition_code(listed);
  return {negation, swapped, static_cast<uint8_t>(jump_bytes::short_jcc + cc),
          {jump_bytes::escape, static_cast<uint8_t>(jump_bytes::near_jcc + cc)},
          {jump_bytes::escape, static_cast<uint8_t>(jump_bytes::set_cc + cc)}};
}
consteval jump_condition_row kind_row(uint8_t negation, uint8_t short_opcode, uint8_t near_opcode = 0) {
  return {negation, negation, short_opcode, {0, near_opcode}, {0, 0}};
}

//  row               neg     swap   condition
inline constexpr std::array<jump_condition_row, JR_COUNT> jump_rows = {{
    condition_row(JR_NE, JR_E, "E"),
    condition_row(JR_E, JR_NE, "NE"),
    condition_row(JR_AE, JR_A, "B"),
    condition_row(JR_A, JR_AE, "NA"),
    condition_row(JR_BE, JR_B, "A"),
    condition_row(JR_B, JR_BE, "NB"),
    condition_row(JR_GE, JR_G, "L"),
    condition_row(JR_G, JR_GE, "LE"),
    condition_row(JR_LE, JR_L, "G"),
    condition_row(JR_L, JR_LE, "GE"),
    condition_row(JR_NO, JR_O, "O"),
    condition_row(JR_NP, JR_P, "P"),
    condition_row(JR_NS, JR_S, "S"),
    condition_row(JR_O, JR_NO, "NO"),
    condition_row(JR_P, JR_NP, "NP"),
    condition_row(JR_S, JR_NS, "NS"),
    kind_row(JR_NEVER, jump_bytes::jcxz),                                         // JCXZ (after a 67 prefix)
    kind_row(JR_NEVER, jump_bytes::jcxz),                                         // JECXZ
    kind_row(JR_NEVER, x86::one_byte_opcode("LOOP", x86::Form::Jb)),              // LOOP
    kind_row(JR_NEVER, x86::one_byte_opcode("LOOPE", x86::Form::Jb)),             // LOOPZ
    kind_row(JR_NEVER, x86::one_byte_opcode("LOOPNE", x86::Form::Jb)),            // LOOPNZ
    kind_row(JR_JMP, 0),                                                          // never: no instruction
    kind_row(JR_NEVER, jump_bytes::jmp_short, jump_bytes::jmp_near),              // JMP
    kind_row(JR_NEVER, jump_bytes::jmp_short, jump_bytes::call_near),             // CALL (always near)
    kind_row(JR_NEVER, jump_bytes::jmp_short, jump_bytes::jmp_near),              // label address with routine fixup
    kind_row(JR_NEVER, 0),                                                        // align 2
    kind_row(JR_NEVER, 0),                                                        // align 4
}};

inline bool is_condition_row(uint8_t row) { return row < jump_condition_count; }
inline bool is_loop_row(uint8_t row) { return row >= JR_JCXZ && row <= JR_LOOPNZ; }
inline bool is_align_row(uint8_t row) { return row == JR_ALIGN2 || row == JR_ALIGN4; }

struct code_label {
  uint32_t next = 0;     // next defined label of the routine (newest first); label numbers
  uint32_t symbol = 0;   // identifier entry of a declared label, 0 for the compiler's own
  int32_t address = -1;  // position in the code buffer; -1 until defined
};

struct jump_node {
  uint32_t done = 0;     // 1: short form chosen or alignment resolved
  uint8_t row = 0;
  uint32_t label = 0;    // target label number (0 for alignment)
  uint32_t position = 0; // of the instruction (after a 67 prefix) in the code buffer
};

// Per-routine state of the jumps, saved around a nested routine.
struct JumpsState {
  size_t labels = 0;
  size_t first_jump = 0;
  size_t jumps = 0;
  uint32_t defined_head = 0;
  uint32_t last_label_position = 0;
};

class Jumps {
 public:
  explicit Jumps(CodeBuffer& code) : code_(code) {}

  RegisterCache* cache = nullptr;  // emptied at labels, kept valid across jumps
  entry_ref current_routine;       // target of the label-address fixups
  uint32_t current_position = 0;   // source position for messages

  // Label numbers start at 1.
  uint32_t label_new(uint32_t symbol = 0);
  void label_define(uint32_t label);
  const code_label& label(uint32_t n) const { return labels_[n - 1]; }
  uint32_t last_label_position() const { return last_label_position_; }

  void emit_jump(uint8_t row, uint32_t label);
  void emit_jmp(uint32_t label) { emit_jump(JR_JMP, label); }
  // GOTO a declared label of another routine: E9 and a tag-5 fixup.
  void emit_jmp_to_symbol(entry_ref label_entry);
  void emit_align(uint32_t n);
  void code_delete_bytes(uint32_t position, uint32_t n);
  void jumps_resolve();

  // A routine begins: empty jump and defined-label lists.
  void begin_routine();
  JumpsState save() const;
  void restore(const JumpsState& s);
  void clear();

  size_t jump_count() const { return jumps_.size() - first_jump_; }
  const jump_node& jump(size_t i) const { return jumps_[first_jump_ + i]; }

 private:
  void relax();
  void resolve_alignment();
  void write_jumps();
  int32_t label_address(uint32_t label) const;

  CodeBuffer& code_;
  std::vector<code_label> labels_;
  std::vector<jump_node> jumps_;
  size_t first_jump_ = 0;
  uint32_t defined_head_ = 0;
  uint32_t last_label_position_ = 0;
};

}  // namespace orvpc
