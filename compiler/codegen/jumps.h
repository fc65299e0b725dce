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

//  row     neg  swap  short  near    set
inline constexpr std::array<jump_condition_row, JR_COUNT> jump_rows = {{
    {JR_NE, JR_E, 0x74, {0x0F, 0x84}, {0x0F, 0x94}},
    {JR_E, JR_NE, 0x75, {0x0F, 0x85}, {0x0F, 0x95}},
    {JR_AE, JR_A, 0x72, {0x0F, 0x82}, {0x0F, 0x92}},
    {JR_A, JR_AE, 0x76, {0x0F, 0x86}, {0x0F, 0x96}},
    {JR_BE, JR_B, 0x77, {0x0F, 0x87}, {0x0F, 0x97}},
    {JR_B, JR_BE, 0x73, {0x0F, 0x83}, {0x0F, 0x93}},
    {JR_GE, JR_G, 0x7C, {0x0F, 0x8C}, {0x0F, 0x9C}},
    {JR_G, JR_GE, 0x7E, {0x0F, 0x8E}, {0x0F, 0x9E}},
    {JR_LE, JR_L, 0x7F, {0x0F, 0x8F}, {0x0F, 0x9F}},
    {JR_L, JR_LE, 0x7D, {0x0F, 0x8D}, {0x0F, 0x9D}},
    {JR_NO, JR_O, 0x70, {0x0F, 0x80}, {0x0F, 0x90}},
    {JR_NP, JR_P, 0x7A, {0x0F, 0x8A}, {0x0F, 0x9A}},
    {JR_NS, JR_S, 0x78, {0x0F, 0x88}, {0x0F, 0x98}},
    {JR_O, JR_NO, 0x71, {0x0F, 0x81}, {0x0F, 0x91}},
    {JR_P, JR_NP, 0x7B, {0x0F, 0x8B}, {0x0F, 0x9B}},
    {JR_S, JR_NS, 0x79, {0x0F, 0x89}, {0x0F, 0x99}},
    {JR_NEVER, JR_NEVER, 0xE3, {0, 0}, {0, 0}},     // JCXZ (after a 67 prefix)
    {JR_NEVER, JR_NEVER, 0xE3, {0, 0}, {0, 0}},     // JECXZ
    {JR_NEVER, JR_NEVER, 0xE2, {0, 0}, {0, 0}},     // LOOP
    {JR_NEVER, JR_NEVER, 0xE1, {0, 0}, {0, 0}},     // LOOPZ
    {JR_NEVER, JR_NEVER, 0xE0, {0, 0}, {0, 0}},     // LOOPNZ
    {JR_JMP, JR_JMP, 0, {0, 0}, {0, 0}},            // never: no instruction
    {JR_NEVER, JR_NEVER, 0xEB, {0, 0xE9}, {0, 0}},  // JMP
    {JR_NEVER, JR_NEVER, 0xEB, {0, 0xE8}, {0, 0}},  // CALL (always near)
    {JR_NEVER, JR_NEVER, 0xEB, {0, 0xE9}, {0, 0}},  // label address with routine fixup
    {JR_NEVER, JR_NEVER, 0, {0, 0}, {0, 0}},        // align 2
    {JR_NEVER, JR_NEVER, 0, {0, 0}, {0, 0}},        // align 4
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
