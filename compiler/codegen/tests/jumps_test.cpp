// Jumps and relaxation: routines built from labels, filler and jumps are
// resolved, then decoded with objdump; every jump must land on its label
// and have the expected form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "codegen/jumps.h"
#include "tool_run.h"

namespace orvpc {
namespace {

enum class Op { label, fill, jump, align, fixup, line };
struct Step {
  Op op;
  uint32_t a = 0;  // label number, filler length, row or alignment
  uint32_t b = 0;  // target label of a jump
};
Step L(uint32_t n) { return {Op::label, n}; }
Step F(uint32_t n) { return {Op::fill, n}; }
Step J(uint8_t row, uint32_t label) { return {Op::jump, row, label}; }
Step A(uint32_t n) { return {Op::align, n}; }

struct Routine {
  CodeBuffer code{1 << 16};
  RegisterCache cache;
  Jumps jumps{code};
  std::vector<uint32_t> labels;  // label numbers by the test's index

  explicit Routine(uint32_t prefix = 0) {
    jumps.cache = &cache;
    for (uint32_t i = 0; i < prefix; ++i) fill(1);
    code.begin_block();
    jumps.begin_routine();
  }
  uint32_t label(uint32_t n) {
    while (labels.size() <= n) labels.push_back(jumps.label_new());
    return labels[n];
  }
  // INC EAX (40) filler; one instruction per byte.
  void fill(uint32_t n) {
    code.reserve(n);
    for (uint32_t i = 0; i < n; ++i) code.put8(0x40);
  }
  void run(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      switch (s.op) {
        case Op::label: jumps.label_define(label(s.a)); break;
        case Op::fill: fill(s.a); break;
        case Op::jump: jumps.emit_jump(static_cast<uint8_t>(s.a), label(s.b)); break;
        case Op::align: jumps.emit_align(s.a); break;
        default: break;
      }
    }
  }
  std::vector<uint8_t> bytes() const { return {code.code().begin(), code.code().end()}; }
};

uint32_t target_of(const test::ObjdumpInsn& insn) {
  size_t at = insn.text.find("0x");
  return at == std::string::npos ? 0xFFFFFFFFu : static_cast<uint32_t>(std::strtoul(insn.text.c_str() + at, nullptr, 16));
}

// Decodes the routine and checks every jump: it starts an instruction,
// lands on its label, and has the expected length (2, 5, 6 or 9).
void expect_jumps_land(const Routine& r, const std::vector<uint32_t>& lengths) {
  test::TempDir dir;
  std::vector<test::ObjdumpInsn> insns;
  std::string error;
  ASSERT_TRUE(test::dump_binary(dir, r.bytes(), 1, insns, error)) << error;
  std::map<uint32_t, test::ObjdumpInsn> at;
  uint32_t next = 0;
  for (const auto& insn : insns) {
    EXPECT_EQ(insn.address, next) << "decoding is not contiguous";
    EXPECT_EQ(insn.text.find("bad"), std::string::npos) << insn.text;
    next = insn.address + static_cast<uint32_t>(insn.bytes.size());
    at[insn.address] = insn;
  }
  EXPECT_EQ(next, r.code.cursor());
  std::vector<uint32_t> seen;
  for (size_t i = 0; i < r.jumps.jump_count(); ++i) {
    const jump_node& node = r.jumps.jump(i);
    if (is_align_row(node.row)) continue;
    SCOPED_TRACE("jump " + std::to_string(i) + " at " + std::to_string(node.position));
    uint32_t label = static_cast<uint32_t>(r.jumps.label(node.label).address);
    uint32_t start = node.row == JR_JCXZ ? node.position - 1 : node.position;
    ASSERT_TRUE(at.count(start));
    const test::ObjdumpInsn& insn = at[start];
    uint32_t length = static_cast<uint32_t>(insn.bytes.size()) - (node.row == JR_JCXZ ? 1 : 0);
    if (is_loop_row(node.row) && !node.done) {
      // loop +2 / jmp short +5 / jmp near label
      ASSERT_EQ(insn.bytes.size(), 2u + (node.row == JR_JCXZ ? 1 : 0));
      EXPECT_EQ(target_of(insn), node.position + 4);
      ASSERT_TRUE(at.count(node.position + 4));
      EXPECT_EQ(at[node.position + 2].bytes, (std::vector<uint8_t>{0xEB, 0x05}));
      EXPECT_EQ(target_of(at[node.position + 4]), label);
      length = 9;
    } else {
      EXPECT_EQ(target_of(insn), label) << insn.text;
    }
    seen.push_back(length);
  }
  EXPECT_EQ(seen, lengths);
}

struct RelaxCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<uint32_t> lengths;  // of every jump after resolving, in emission order
};

class Relaxation : public ::testing::TestWithParam<RelaxCase> {};

TEST_P(Relaxation, every_jump_lands_on_its_label) {
  Routine r;
  r.run(GetParam().steps);
  r.jumps.jumps_resolve();
  expect_jumps_land(r, GetParam().lengths);
}

INSTANTIATE_TEST_SUITE_P(
    orvpc_codegen, Relaxation,
    ::testing::Values(
        // Backward: short at once within 125 bytes, relaxed at 126 (rel8 -128), long beyond.
        RelaxCase{"jmp_back_125", {L(0), F(125), J(JR_JMP, 0)}, {2}},
        RelaxCase{"jmp_back_126", {L(0), F(126), J(JR_JMP, 0)}, {2}},
        RelaxCase{"jmp_back_127", {L(0), F(127), J(JR_JMP, 0)}, {5}},
        RelaxCase{"je_back_126", {L(0), F(126), J(JR_E, 0)}, {2}},
        RelaxCase{"jg_back_127", {L(0), F(127), J(JR_G, 0)}, {6}},
        // Forward: rel8 127 is the last short form.
        RelaxCase{"jmp_fwd_127", {J(JR_JMP, 0), F(127), L(0)}, {2}},
        RelaxCase{"jmp_fwd_128", {J(JR_JMP, 0), F(128), L(0)}, {5}},
        RelaxCase{"jne_fwd_127", {J(JR_NE, 0), F(127), L(0)}, {2}},
        RelaxCase{"jb_fwd_128", {J(JR_B, 0), F(128), L(0)}, {6}},
        // A forward JE reaches only after the JMP inside its span shrank (second pass).
        RelaxCase{"chain_forward", {J(JR_E, 0), F(114), J(JR_JMP, 1), F(10), L(1), L(0)}, {2, 2}},
        // ... and stays long when the shrinking is not enough.
        RelaxCase{"chain_forward_long", {J(JR_E, 0), F(118), J(JR_JMP, 1), F(10), L(1), L(0)}, {6, 2}},
        // A backward jump over a shrinking forward jump.
        RelaxCase{"chain_backward", {L(0), F(60), J(JR_A, 1), F(60), L(1), F(4), J(JR_JMP, 0)}, {2, 2}},
        // Nested chain: each outer jump needs the inner ones to shrink first.
        RelaxCase{"chain_nested",
                  {J(JR_L, 0), F(40), J(JR_GE, 1), F(40), J(JR_JMP, 2), F(40), L(2), L(1), L(0)},
                  {2, 2, 2}},
        RelaxCase{"jump_to_itself", {L(0), J(JR_JMP, 0)}, {2}},
        // Loop forms: short, or loop over a short jump over a near jump.
        RelaxCase{"loop_back_short", {L(0), F(100), J(JR_LOOP, 0)}, {2}},
        RelaxCase{"loop_back_long", {L(0), F(127), J(JR_LOOP, 0)}, {9}},
        RelaxCase{"loopz_fwd_127", {J(JR_LOOPZ, 0), F(127), L(0)}, {2}},
        RelaxCase{"loopnz_fwd_128", {J(JR_LOOPNZ, 0), F(128), L(0)}, {9}},
        RelaxCase{"jecxz_fwd_near", {J(JR_JECXZ, 0), F(20), L(0)}, {2}},
        RelaxCase{"jecxz_fwd_far", {J(JR_JECXZ, 0), F(300), L(0)}, {9}},
        RelaxCase{"jcxz_fwd_near", {J(JR_JCXZ, 0), F(20), L(0)}, {2}},
        RelaxCase{"jcxz_fwd_far", {J(JR_JCXZ, 0), F(200), L(0)}, {9}},
        RelaxCase{"jcxz_back", {L(0), F(50), J(JR_JCXZ, 0)}, {2}},
        // Calls stay near.
        RelaxCase{"call_label", {J(JR_CALL, 0), F(3), L(0), J(JR_CALL, 0)}, {5, 5}},
        // Alignment is padded after relaxation, on final positions.
        RelaxCase{"align_after_relaxed", {J(JR_JMP, 0), F(10), A(4), L(0), F(3), A(4), J(JR_E, 0)},
                  {2, 2}},
        RelaxCase{"align_keeps_jumps_landing",
                  {L(0), F(5), A(4), J(JR_NE, 1), F(130), A(2), L(1), F(1), A(4), J(JR_JMP, 0)},
                  {6, 5}}),
    [](const ::testing::TestParamInfo<RelaxCase>& info) { return std::string(info.param.name); });

TEST(orvpc_codegen_jumps, alignment_pads_to_the_block_offset) {
  struct Case {
    uint32_t prefix, offset, align, nops;
  } cases[] = {{0, 13, 4, 3}, {0, 16, 4, 0}, {0, 14, 4, 2}, {0, 15, 2, 1}, {0, 14, 2, 0},
               {3, 13, 4, 3}, {1, 16, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.prefix) + "+" + std::to_string(c.offset));
    Routine r(c.prefix);  // the block starts after other code in the buffer
    r.fill(c.offset);
    r.jumps.emit_align(c.align);
    r.fill(1);
    r.jumps.jumps_resolve();
    std::vector<uint8_t> bytes = r.bytes();
    ASSERT_EQ(bytes.size(), c.prefix + c.offset + c.nops + 1);
    for (uint32_t i = 0; i < c.nops; ++i) EXPECT_EQ(bytes[c.prefix + c.offset + i], 0x90);
    EXPECT_EQ(bytes.back(), 0x40);
    EXPECT_EQ((bytes.size() - 1 - c.prefix) % c.align, 0u);
  }
}

TEST(orvpc_codegen_jumps, long_forms_are_the_prescribed_bytes) {
  Routine r;
  r.run({J(JR_E, 0), J(JR_LOOP, 0), J(JR_JMP, 0), J(JR_JCXZ, 0), F(200), L(0)});
  r.jumps.jumps_resolve();
  std::vector<uint8_t> b = r.bytes();
  // the label is at 6 + 9 + 5 + 10 + 200 = 230
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 6), (std::vector<uint8_t>{0x0F, 0x84, 224, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 6, b.begin() + 15),
            (std::vector<uint8_t>{0xE2, 0x02, 0xEB, 0x05, 0xE9, 215, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 15, b.begin() + 20), (std::vector<uint8_t>{0xE9, 210, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.begin() + 30),
            (std::vector<uint8_t>{0x67, 0xE3, 0x02, 0xEB, 0x05, 0xE9, 200, 0, 0, 0}));
}

TEST(orvpc_codegen_jumps, never_row_emits_nothing) {
  Routine r;
  r.run({J(JR_NEVER, 0), L(0)});
  EXPECT_EQ(r.code.cursor(), 0u);
  EXPECT_EQ(r.jumps.jump_count(), 0u);
}

// Fixups, line records, label-address fields and later labels move with a
// deleted span; a fixup whose field is deleted leaves the list.
TEST(orvpc_codegen_jumps, records_after_a_shortened_jump_move_with_it) {
  Routine r(8);
  uint32_t target = r.label(0), data = r.label(1);
  r.code.add_line_record(0, 1, 10, 0, 2);        // at 0, before the jump
  r.jumps.emit_jump(JR_E, target);               // 6 bytes, becomes 2
  r.code.add_line_record(0, 2, 20, 0, 2);        // at 6
  r.code.reserve(5);
  r.code.put8(0xB8);                             // MOV EAX, imm32 with a fixup
  r.code.put32(0);
  r.code.add_fixup(2, {0x100, 1});
  r.jumps.label_define(data);
  r.code.reserve(1);
  r.code.put8(0x40);
  r.code.reserve(5);
  r.code.put8(0x68);                             // PUSH label address
  r.jumps.emit_jump(JR_LABEL_ADDR, data);
  r.code.add_line_record(0, 3, 30, 0, 3);
  r.jumps.label_define(target);
  r.fill(1);
  r.jumps.jumps_resolve();

  EXPECT_EQ(r.code.offset(), 2u + 5 + 1 + 5 + 1);
  // MOV's field now ends at 2 + 5; the label-address fixup (tag 4) at 13.
  fixup_ref newest = r.code.fixup_at(r.code.fixup_head());
  EXPECT_EQ(newest.tag(), 4);
  EXPECT_EQ(newest.offs(), 13u);
  fixup_ref older = r.code.fixup_at(newest.next());
  EXPECT_EQ(older.tag(), 2);
  EXPECT_EQ(older.offs(), 7u);
  // The label-address field holds the label's offset in the block (7).
  std::vector<uint8_t> b = r.bytes();
  EXPECT_EQ(b[8 + 9], 7);
  std::vector<uint8_t> table = r.code.line_table();
  ASSERT_EQ(load_u32(table, 0), 3u);
  EXPECT_EQ(load_u32(table, 4 + 12), 0u);
  EXPECT_EQ(load_u32(table, 4 + 21 + 12), 2u);
  EXPECT_EQ(load_u32(table, 4 + 42 + 12), 13u);
  EXPECT_EQ(r.jumps.label(target).address, 8 + 13);
  expect_jumps_land(r, {2});
}

TEST(orvpc_codegen_jumps, deleting_a_fixup_field_removes_the_fixup) {
  Routine r;
  r.code.reserve(20);
  r.code.put8(0xB8);
  r.code.put32(0);
  r.code.add_fixup(2, {1, 1});  // field 1..5
  r.code.put8(0xB8);
  r.code.put32(0);
  r.code.add_fixup(3, {2, 1});  // field 6..10
  r.code.put8(0xB8);
  r.code.put32(0);
  r.code.add_fixup(4, {3, 1});  // field 11..15
  r.jumps.code_delete_bytes(5, 5);  // removes bytes 5..9: the second field ends inside
  EXPECT_EQ(r.code.fixup_count(), 2u);
  fixup_ref a = r.code.fixup_at(r.code.fixup_head());
  EXPECT_EQ(a.tag(), 4);
  EXPECT_EQ(a.offs(), 10u);
  fixup_ref b = r.code.fixup_at(a.next());
  EXPECT_EQ(b.tag(), 2);
  EXPECT_EQ(b.offs(), 5u);
  EXPECT_EQ(b.next(), 0u);
}

TEST(orvpc_codegen_jumps, line_record_landing_on_its_newer_neighbour_is_dropped) {
  Routine r;
  r.code.add_line_record(0, 1, 0, 0, 2);
  r.fill(4);
  r.code.add_line_record(0, 2, 0, 0, 3);
  r.fill(1);
  r.jumps.code_delete_bytes(0, 4);
  std::vector<uint8_t> table = r.code.line_table();
  ASSERT_EQ(load_u32(table, 0), 1u);
  EXPECT_EQ(load_u32(table, 4 + 4), 2u);  // the newer one stays
}

TEST(orvpc_codegen_jumps, labels_and_jumps_empty_the_register_cache_or_keep_it) {
  Routine r;
  uint32_t l = r.label(0);
  r.cache.entry[3] = value_frame_slot(-8);
  r.cache.valid_at = r.code.cursor() + 1;  // stale
  r.fill(1);
  r.jumps.emit_jmp(l);  // valid at the jump's position: stays valid past it
  EXPECT_EQ(r.cache.valid_at, r.code.cursor());
  EXPECT_EQ(r.cache.entry[3].tag, VAL_TAG_MEM);
  r.jumps.label_define(l);
  EXPECT_EQ(r.cache.entry[3].tag, VAL_TAG_NONE);
  EXPECT_EQ(r.cache.valid_at, 0u);
  EXPECT_EQ(r.jumps.last_label_position(), r.code.cursor());
}

}  // namespace
}  // namespace orvpc
