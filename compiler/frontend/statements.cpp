// Statements: the control structure is emitted here through labels, jumps
// and a few direct encodings; expressions and simple statements go to the
// expression code generator.
#include "statements.h"

#include <cstring>
#include <string>
#include <vector>

#include "codegen/code_gen.h"
#include "codegen/disasm.h"
#include "codegen/inline_asm.h"
#include "decl.h"
#include "driver/switches.h"
#include "expr_parse.h"
#include "ident.h"
#include "parse_util.h"
#include "report.h"
#include "scanner.h"
#include "type_parser.h"
#include "types.h"

namespace orvpc {

namespace {

CodeGen& gen() { return code_generator(); }

// Statements nest through recursion; the source decides how deep.
constexpr uint32_t max_statement_depth = 1000;
uint32_t g_statement_depth = 0;

// Counts the nesting of statements on the compiler's own stack, so that deeply nested source ends
// in a diagnostic and not in a stack overflow. The count is shared by compile_statement and the
// comma form of WITH.
struct DepthGuard {
  DepthGuard() {
    if (++g_statement_depth > max_statement_depth) {
      // Resetting before the failure leaves the counter ready for a later compilation. Destructors
      // of enclosing guards that run afterwards find zero and leave it there, where a plain
      // decrement would wrap the unsigned counter around.
      g_statement_depth = 0;
      fe_fail(scan().token_position, "statements nested too deeply");
    }
  }
  ~DepthGuard() {
    if (g_statement_depth) --g_statement_depth;
  }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

using parse::expected;
using parse::require;
using parse::skip;

uint32_t current_level() { return frame_state().level; }

// statement {; statement}
void statement_sequence() {
  const ScanState& s = scan();
  for (;;) {
    compile_statement();
    if (s.kind != TK_SEMI) break;
    next_token();
  }
}

// The code generator's temporaries and the declaration parser's frame are
// one frame: both views are brought in line around every use.
void frame_to_gen() {
  const FrameState& f = frame_state();
  gen().temp_top = -static_cast<int32_t>(4 * f.level + f.size);
}
// Inverse of frame_to_gen. With level 2 and temp_top at -28 the generator has used 28 - 8 = 20
// bytes, so a size of 12 grows to 20. The size does not shrink here, and max_size keeps the
// high-water mark.
void frame_from_gen() {
  FrameState& f = frame_state();
  int32_t used = -gen().temp_top - static_cast<int32_t>(4 * f.level);
  if (used > static_cast<int32_t>(f.size)) f.size = static_cast<uint32_t>(used);
  if (f.size > f.max_size) f.max_size = f.size;
}

// Before handing anything to the generator: switches and position.
void gen_prepare() {
  compiler_switches.current = scan().switches;
  gen().set_position(scan().token_position);
  gen().anst.nesting_level = current_level();
  frame_to_gen();
}

void generate_statement(expr e) {
  gen_prepare();
  stmt_expr_gen().gen_statement(e);
  frame_from_gen();
}

// ---- raw encodings ---------------------------------------------------------------------
void put_bytes(std::initializer_list<uint8_t> bytes) {
  CodeBuffer& c = gen().code;
  c.reserve(bytes.size(), scan().token_position);
  for (uint8_t b : bytes) c.put8(b);
}
// Writes the low size bytes of v; sizes other than 1 and 2 are written as four bytes.
void put_imm(int64_t v, uint32_t size) {
  CodeBuffer& c = gen().code;
  c.reserve(size, scan().token_position);
  if (size == 1) c.put8(static_cast<uint8_t>(v));
  else if (size == 2) c.put16(static_cast<uint16_t>(v));
  else c.put32(static_cast<uint32_t>(v));
}

// Register-content cache kept at a jump, made current again at a label
// that only that jump reaches.
struct KeptCache {
  bool valid = false;
  RegisterCache cache;
};
// A cache describes the registers at one code position. If it is not valid at the current cursor,
// the result is marked invalid and restore_cache later does nothing.
KeptCache keep_cache(const RegisterCache& c) {
  KeptCache k;
  k.valid = c.valid(gen().code.cursor());
  if (k.valid) k.cache = c;
  return k;
}
// Stamps the copy with the current cursor, so call it after the label has been defined and before
// more code is emitted. It is correct only if the paths arriving here have the same register
// contents as the jump where the cache was kept.
void restore_cache(const KeptCache& k) {
  if (!k.valid) return;
  gen().cache = k.cache;
  gen().cache.valid_at = gen().code.cursor();
}

// Break and continue labels of the innermost loop, saved around a loop.
struct LoopLabels {
  ExprGen& eg;
  uint32_t brk, cont;
  bool brk_used, cont_used;
  explicit LoopLabels(ExprGen& e)
      : eg(e), brk(e.break_label), cont(e.continue_label), brk_used(e.break_used), cont_used(e.continue_used) {
    eg.break_label = gen().jumps.label_new();
    eg.continue_label = gen().jumps.label_new();
    eg.break_used = eg.continue_used = false;
  }
  ~LoopLabels() {
    eg.break_label = brk;
    eg.continue_label = cont;
    eg.break_used = brk_used;
    eg.continue_used = cont_used;
  }
  LoopLabels(const LoopLabels&) = delete;
  LoopLabels& operator=(const LoopLabels&) = delete;
};

// A condition of another type than boolean is converted to BYTEBOOL, so the jump generator is
// handed a boolean expression in both cases.
expr parse_condition() {
  expr c = expr_parse();
  expr_reject_statement(c);
  if (!is_boolean_type(expr_type(c))) c = expr_convert_to(c, sys::BYTEBOOL);
  return c;
}

// ---- IF, WHILE, REPEAT ----------------------------------------------------------------------
void compile_if() {
  ScanState& s = scan();
  Jumps& j = gen().jumps;
  uint32_t end = j.label_new();
  for (;;) {
    next_token();
    expr c = parse_condition();
    skip(TK_THEN);
    uint32_t f = j.label_new();
    compile_condition_jump(c, false, f);
    // Has to be taken before the THEN statement emits code: it describes the registers on the path
    // where the condition was false, which is the state the ELSE part starts with.
    KeptCache kept = keep_cache(stmt_expr_gen().snapshot[0]);
    compile_statement();
    if (s.kind != TK_ELSE) {
      j.label_define(f);
      break;
    }
    stmt_line_record();
    // This jump must precede the definition of f, otherwise the THEN path would run on into the
    // ELSE part.
    j.emit_jmp(end);
    j.label_define(f);
    restore_cache(kept);
    // On ELSE IF the current token is now IF, just as on entry, and the next_token at the top of
    // the loop steps over it.
    if (next_token() == TK_IF) continue;
    compile_statement();
    break;
  }
  j.label_define(end);
}

// The continue label stands before the condition, so CONTINUE and the jump at the end of the body
// both test it again. A false condition jumps to the break label behind the loop.
void compile_while() {
  ExprGen& eg = stmt_expr_gen();
  Jumps& j = gen().jumps;
  LoopLabels loop(eg);
  next_token();
  j.label_define(eg.continue_label);
  expr c = parse_condition();
  skip(TK_DO);
  compile_condition_jump(c, false, eg.break_label);
  KeptCache kept = keep_cache(eg.snapshot[0]);
  compile_statement();
  j.emit_jmp(eg.continue_label);
  j.label_define(eg.break_label);
  // Without a BREAK the label is reached from the false condition alone, and the registers are as
  // they were there. A BREAK would arrive from the middle of the body with other contents, so then
  // nothing is restored.
  if (!eg.break_used) restore_cache(kept);
}

// The body is entered without a test. CONTINUE goes to the condition and not to the top, so it can
// still end the loop; a false condition jumps back to top, a true one falls through to the break
// label.
void compile_repeat() {
  ExprGen& eg = stmt_expr_gen();
  Jumps& j = gen().jumps;
  LoopLabels loop(eg);
  uint32_t top = j.label_new();
  j.label_define(top);
  next_token();
  statement_sequence();
  stmt_line_record();
  j.label_define(eg.continue_label);
  skip(TK_UNTIL, "UNTIL or ';'");
  expr c = parse_condition();
  compile_condition_jump(c, false, top);
  KeptCache kept = keep_cache(gen().cache);
  j.label_define(eg.break_label);
  if (!eg.break_used) restore_cache(kept);
}

// ---- FOR ------------------------------------------------------------------------------------
struct ForLoop {
  expr v;
  uint32_t size;
  bool is_unsigned;
  bool up;
  int32_t counter;  // frame offset of the remaining count
};

// INC or DEC of a value (FE/FF /0 and /1, 66 for words).
void emit_inc_dec(const ANST& v, bool inc) { gen().emit.emit_op_modrm(0xFE, inc ? 0 : 1, v); }

// v := constant, v := register.
void store_to_variable(const ForLoop& f, const ANST& src) {
  OperandStack& s = gen().anst;
  gen_prepare();
  stmt_expr_gen().gen_expr(f.v);
  ANST value = src;
  value.size = f.size;
  s.push_value(value);
  s.emit_assign_top();
  s.pop_values(1);
  frame_from_gen();
}

// Writes the low f.size bytes of src. Counting modulo that width is enough: 0 TO 255 over a byte
// gives 256 passes, stored as 0, and decrementing from 0 reaches zero again after 256 steps.
void store_counter(const ForLoop& f, const ANST& src) {
  ANST value = src;
  value.size = f.size;
  gen().emit.emit_store(value_frame_slot(f.counter, f.size), value);
}

// The bound loaded into a register of the loop's size class.
uint8_t load_bound(expr e, const ForLoop& f, bool widen) {
  OperandStack& s = gen().anst;
  stmt_expr_gen().gen_expr(e);
  uint8_t widening = widen && f.size != 4 ? (f.is_unsigned ? 2 : 1) : 0;
  s.load_top_into_register(mask_byte_registers, widening);
  if (widen) s.top().size = 4;
  return s.top().base;
}

// Reads the constant as the loop variable's type would hold it: the low byte 0xFF gives 255 for an
// unsigned byte and -1 for a signed one. The 64-bit result leaves room for the sums of the
// constant setup.
int64_t const_of(expr e, const ForLoop& f) {
  uint32_t raw = expr_const_value_as_int(e);
  if (f.size == 1) raw &= 0xFF;
  if (f.size == 2) raw &= 0xFFFF;
  if (f.is_unsigned) return raw;
  if (f.size == 1) return static_cast<int8_t>(raw);
  if (f.size == 2) return static_cast<int16_t>(raw);
  return static_cast<int32_t>(raw);
}

// Requires a range that runs at least once. 3 TO 5 stores 5 - 3 + 1 = 3 and sets v to 2; 10 DOWNTO
// 8 stores 8 - 10 - 1 = -3 and sets v to 11. The variable begins one step outside the range
// because control falls into the loop head, which steps v before the first pass.
void for_setup_constant(const ForLoop& f, int64_t a, int64_t b) {
  int64_t count = f.up ? b - a + 1 : b - a - 1;
  store_counter(f, value_const(static_cast<int32_t>(count)));
  store_to_variable(f, value_const(static_cast<int32_t>(f.up ? a - 1 : a + 1)));
}

// Computes the count as b - k, where k is one step before the start. 5 TO n uses k = 4: n = 7
// leaves 3 passes, n = 4 leaves 0 and jumps to the break label. 5 DOWNTO n uses k = 6: n = 3
// leaves -3, which is counted up to zero. The bound is evaluated before v is written, so a bound
// that mentions v sees its old value.
void for_setup_constant_start(const ForLoop& f, int64_t a, expr b, uint32_t break_label) {
  OperandStack& s = gen().anst;
  gen_prepare();
  uint8_t r = load_bound(b, f, false);
  int64_t k = f.up ? a - 1 : a + 1;
  ANST reg = value_reg(r, f.size);
  // Nothing to subtract, but the jump below still needs flags. TEST sets them from r and clears
  // carry and overflow, so the signed and the unsigned jump both compare r with zero.
  if (k == 0) {
    gen().emit.emit_op_modrm(0x84, r, reg);  // TEST r, r
  } else if (k == 1 && !f.is_unsigned) {
    emit_inc_dec(reg, false);
  } else if (k == -1 && !f.is_unsigned) {
    emit_inc_dec(reg, true);
  } else {
    gen().emit.emit_alu_immediate(5, reg, value_const(static_cast<int32_t>(k), f.size));
  }
  // The loop is skipped when the count is zero or has the wrong sign. Unsigned types read the
  // borrow of the subtraction for this. No flag-changing code may come between the arithmetic
  // above and this jump.
  uint8_t row = f.up ? (f.is_unsigned ? JR_BE : JR_LE) : (f.is_unsigned ? JR_AE : JR_GE);
  gen().jumps.emit_jump(row, break_label);
  store_counter(f, reg);
  // The register no longer holds the bound but the count, so the cache must not offer it as the
  // value of b.
  s.forget_register(r);
  s.pop_values(1);
  frame_from_gen();
  // Comes after the jump, so a loop that runs no pass leaves v untouched.
  store_to_variable(f, value_const(static_cast<int32_t>(k)));
}

// Both bounds are put into registers and the count is b - a plus one step. 3 TO 5 gives 5 - 3 = 2,
// incremented to 3; 10 DOWNTO 8 gives -2, decremented to -3. The jump tests the flags of the
// subtraction, before the step changes them, so equal bounds still run once. The variable receives
// the start value itself, hence the final jump to body_label past the step at the loop head.
void for_setup_general(const ForLoop& f, expr a, expr b, uint32_t break_label, uint32_t body_label) {
  OperandStack& s = gen().anst;
  gen_prepare();
  load_bound(a, f, true);
  uint8_t r2 = load_bound(b, f, true);
  s.restore_spilled(s.top_handle() + 1);  // the start value may have been spilled for the bound
  uint8_t r1 = s.second().base;
  gen().emit.emit_binary_op(5, value_reg(r2), value_reg(r1));
  uint8_t row = f.up ? (f.is_unsigned ? JR_B : JR_L) : (f.is_unsigned ? JR_A : JR_G);
  gen().jumps.emit_jump(row, break_label);
  emit_inc_dec(value_reg(r2), f.up);
  store_counter(f, value_reg(r2));
  s.forget_register(r2);
  s.pop_values(1);
  // v := r1 (the start value)
  stmt_expr_gen().gen_expr(f.v);
  // The start value was loaded before the designator of v; the swap brings the operands into the
  // order destination, then source.
  s.swap_top_two();
  s.top().size = f.size;
  s.emit_assign_top();
  s.pop_values(1);
  frame_from_gen();
  gen().jumps.emit_jmp(body_label);
}

// FOR over an INT64 variable through the 64-bit run-time routines:
//   v := a; if v <= b then loop: body; if v = b then break; v := v + 1
// (>= and - 1 for DOWNTO); the final value is evaluated at each test.
void compile_for_int64(expr v, expr a, expr b, bool up, uint32_t coor) {
  ExprGen& eg = stmt_expr_gen();
  Jumps& j = gen().jumps;
  LoopLabels loop(eg);
  uint32_t head = j.label_new();
  generate_statement(expr_new_assignment(v, a, coor));
  const expr bounds[2] = {v, b};
  compile_condition_jump(expr_call_system_conversion(up ? "%INT64_LE" : "%INT64_GE", coor, bounds, 2), false,
                         eg.break_label);
  stmt_line_record();
  skip(TK_DO);
  j.label_define(head);
  compile_statement();
  j.label_define(eg.continue_label);
  compile_condition_jump(expr_call_system_conversion("%INT64_EQ", coor, bounds, 2), true, eg.break_label);
  const expr step[2] = {v, expr_new_int_const(1, sys::LONGINT, coor)};
  generate_statement(
      expr_new_assignment(v, expr_call_system_conversion(up ? "%INT64_ADD" : "%INT64_SUB", coor, step, 2), coor));
  j.emit_jmp(head);
  j.label_define(eg.break_label);
}

// Layout of the ordinal loop: setup, head: step v, body: statement, continue: step the counter,
// jump to head while it is not zero. The constant setups fall into head, the general one jumps to
// body. Both bounds are parsed before code is emitted for the loop, since the choice of setup
// depends on which of them are constants.
void compile_for() {
  ScanState& s = scan();
  ExprGen& eg = stmt_expr_gen();
  Jumps& j = gen().jumps;
  uint32_t for_pos = s.token_position;
  next_token();
  ForLoop f{};
  f.v = expr_parse_designator(0);
  if (!expr_is_variable(f.v)) fe_fail(expr_coor(f.v), "variable required");
  EntryRef vt = expr_type(f.v);
  if (type_kind(vt) == TYPE_INT64) {
    skip(TK_ASSIGN);
    expr a = expr_convert_or_fail(expr_parse(), vt);
    if (s.kind != TK_TO && s.kind != TK_DOWNTO) expected("TO or DOWNTO");
    bool up = s.kind == TK_TO;
    next_token();
    expr b = expr_convert_or_fail(expr_parse(), vt);
    compile_for_int64(f.v, a, b, up, for_pos);
    return;
  }
  require_ordinal_type(vt, expr_coor(f.v));
  f.size = type_size(vt);
  f.is_unsigned = type_is_unsigned(vt);
  skip(TK_ASSIGN);
  expr a = expr_convert_or_fail(expr_parse(), vt);
  if (s.kind != TK_TO && s.kind != TK_DOWNTO) expected("TO or DOWNTO");
  f.up = s.kind == TK_TO;
  next_token();
  expr b = expr_convert_or_fail(expr_parse(), vt);

  LoopLabels loop(eg);
  uint32_t head = j.label_new(), body = j.label_new();
  // The slot is reserved before the bounds are generated, so temporaries needed for them or by the
  // body are placed elsewhere in the frame.
  f.counter = stmt_alloc_temp(f.size);
  bool a_const = expr_tag_of(a) == expr_tag::CONST, b_const = expr_tag_of(b) == expr_tag::CONST;
  bool done = false;
  if (a_const && b_const) {
    int64_t av = const_of(a, f), bv = const_of(b, f);
    if (f.up ? av <= bv : av >= bv) {
      for_setup_constant(f, av, bv);
      done = true;
    } else {
      // Only warned about: the general setup below still emits the entry test, which then jumps to
      // the break label, and the body is parsed and compiled as usual.
      fe_warning(for_pos, "FOR body never executed");
    }
  }
  if (!done && a_const && !b_const) {
    int64_t av = const_of(a, f);
    if (av != 0 && av != -1) {
      for_setup_constant_start(f, av, b, eg.break_label);
      done = true;
    }
  }
  if (!done) for_setup_general(f, a, b, eg.break_label, body);

  stmt_line_record();
  skip(TK_DO);
  j.label_define(head);
  gen_prepare();
  eg.gen_expr(f.v);
  emit_inc_dec(gen().anst.top(), f.up);
  gen().anst.pop_values(1);
  frame_from_gen();
  j.label_define(body);
  compile_statement();
  j.label_define(eg.continue_label);
  // The counter moves against the direction of v, and the JNE below reads the zero flag of this
  // very instruction, so nothing may be emitted in between.
  emit_inc_dec(value_frame_slot(f.counter, f.size), !f.up);
  j.emit_jump(JR_NE, head);
  j.label_define(eg.break_label);
}

// ---- CASE -----------------------------------------------------------------------------------
struct CaseLabel {
  int64_t low, high;
  bool range;
};

// Short forms of CMP with AL, AX or EAX. They name no register, so the selector has to be in EAX
// whenever this code runs.
void emit_case_compare(int64_t v, uint32_t size) {
  if (size == 1) put_bytes({0x3C});
  else if (size == 2) put_bytes({0x66, 0x3D});
  else put_bytes({0x3D});
  put_imm(v, size);
}

// Normalises a label to the selector's base type, so that the signed or unsigned order of the
// tests agrees with the constants compared.
int64_t case_value(expr e, EntryRef base) {
  uint32_t raw = expr_const_value_as_int(e);
  uint32_t size = type_size(base);
  if (type_is_unsigned(base)) return size == 1 ? (raw & 0xFF) : size == 2 ? (raw & 0xFFFF) : raw;
  return size == 1 ? static_cast<int8_t>(raw) : size == 2 ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw);
}

// Tests run from the last label to the first. Later labels jump to body on a match; the first is
// tested last and jumps to next on a mismatch, so a match falls through. For 1, 3..5: above 5
// skips the range, at least 3 goes to body, then not equal to 1 goes to next. The caller must
// therefore define body directly behind these tests.
void emit_case_tests(const std::vector<CaseLabel>& labels, uint32_t size, bool is_unsigned, uint32_t next,
                     uint32_t body) {
  Jumps& j = gen().jumps;
  uint8_t above = is_unsigned ? JR_A : JR_G, below = is_unsigned ? JR_B : JR_L;
  uint8_t at_least = is_unsigned ? JR_AE : JR_GE;
  for (size_t i = labels.size(); i-- > 0;) {
    const CaseLabel& l = labels[i];
    bool first = i == 0;
    if (!l.range) {
      emit_case_compare(l.low, size);
      j.emit_jump(first ? JR_NE : JR_E, first ? next : body);
    } else if (first) {
      emit_case_compare(l.high, size);
      j.emit_jump(above, next);
      emit_case_compare(l.low, size);
      j.emit_jump(below, next);
    } else {
      uint32_t over = j.label_new();
      emit_case_compare(l.high, size);
      j.emit_jump(above, over);
      emit_case_compare(l.low, size);
      j.emit_jump(at_least, body);
      j.label_define(over);
    }
  }
}

// The selector is evaluated once into EAX, and each branch is a group of compares followed by its
// statement. A failed group jumps to the next one, a finished branch jumps to end, and a value
// matching no label reaches the ELSE part or simply the end.
void compile_case() {
  ScanState& s = scan();
  Jumps& j = gen().jumps;
  next_token();
  expr e = expr_value_of(expr_char_literal_to_char(expr_parse()));
  expr_reject_statement(e);
  require_ordinal_type(expr_type(e), expr_coor(e));
  EntryRef base = base_type_of(expr_type(e));
  e = expr_convert_or_fail(e, base);
  uint32_t size = type_size(base);
  bool is_unsigned = type_is_unsigned(base);
  gen_prepare();
  OperandStack& st = gen().anst;
  stmt_expr_gen().gen_expr(e);
  st.load_top_into_register(register_mask[x86::EAX], 0);
  st.move_top_to_register(x86::EAX);
  st.pop_values(1);
  frame_from_gen();
  // The compares change flags but no registers, so this state holds at the start of each body and
  // at each next label, and is restored in both places. A body's own register contents do not
  // reach the next group, as it is left through the jump to end.
  KeptCache kept = keep_cache(gen().cache);
  skip(TK_OF);
  uint32_t end = j.label_new();
  std::vector<CaseLabel> labels;
  while (s.kind != TK_END && s.kind != TK_ELSE) {
    uint32_t next = j.label_new(), body = j.label_new();
    stmt_line_record();
    labels.clear();
    for (;;) {
      CaseLabel l{};
      l.low = l.high = case_value(expr_parse_const_of_type(base), base);
      if (s.kind == TK_DOTDOT) {
        next_token();
        l.high = case_value(expr_parse_const_of_type(base), base);
        l.range = true;
      }
      labels.push_back(l);
      if (s.kind != TK_COMMA) break;
      next_token();
    }
    emit_case_tests(labels, size, is_unsigned, next, body);
    skip(TK_COLON);
    j.label_define(body);
    restore_cache(kept);
    compile_statement();
    if (s.kind == TK_SEMI) next_token();
    // The last branch needs no jump: next and end fall on the same position.
    if (s.kind == TK_END) {
      j.label_define(next);
      next_token();
      j.label_define(end);
      return;
    }
    j.emit_jmp(end);
    j.label_define(next);
    restore_cache(kept);
  }
  if (s.kind == TK_ELSE) {
    next_token();
    statement_sequence();
  }
  require(TK_END, "END or statement");
  next_token();
  j.label_define(end);
}

// ---- WITH -----------------------------------------------------------------------------------
struct ScopeSnapshot {
  std::vector<uint8_t> buckets;
  uint32_t newest, with_scope;
  ScopeSnapshot() : buckets(1024), newest(cimg().u32(hdr::NEWEST_ID)), with_scope(scope().with_scope) {
    cimg().get_bytes(hdr::BUCKETS, buckets.data(), 1024);
  }
  ~ScopeSnapshot() {
    // Without a current image there is nothing to write back to.
    if (!cur_image().img) return;
    cimg().put_bytes(hdr::BUCKETS, buckets.data(), 1024);
    cimg().put_u32(hdr::NEWEST_ID, newest);
    scope().with_scope = with_scope;
  }
  ScopeSnapshot(const ScopeSnapshot&) = delete;
  ScopeSnapshot& operator=(const ScopeSnapshot&) = delete;
};

// Addressing fields (+8 .. +40) of the base of a WITH scope.
struct WithBase {
  uint8_t fields[idf::FIELDS_SIZE] = {};
  uint32_t flags() const { return load(0); }
  uint32_t load(uint32_t at) const {
    uint32_t v;
    std::memcpy(&v, fields + at, 4);
    return v;
  }
  void store(uint32_t at, uint32_t v) { std::memcpy(fields + at, &v, 4); }
};
// Turns an offset within an identifier entry into an offset within WithBase::fields.
constexpr uint32_t wb(uint32_t field) { return field - idf::FLAGS; }

// A plain variable lends its own addressing fields and needs no code. For other designators the
// address is computed once and kept in a frame slot that is described as a reference variable, so
// later changes to an index or pointer in the expression do not move the record under the body.
WithBase with_base_of(expr d) {
  WithBase base;
  bool plain = expr_tag_of(d) == expr_tag::VAR && expr_word(d, 3) == 0;
  if (plain) {
    EntryRef v = expr_ref_word(d, 1);
    const Image& img = *image_of_ref(v);
    img.get_bytes(v.offs + idf::FLAGS, base.fields, idf::FIELDS_SIZE);
    uint32_t own = cimg().u32(hdr::FIRST_UNIT_ENTRY);
    if (img.u8(v.offs + idf::LEVEL) == 255 && !(base.flags() & idf::F_ABSOLUTE) && v.unit != own) {
      // The data block reference is expressed in terms of the unit that owns the variable; it is
      // rebased because the fields will be stored in the current image.
      EntryRef block = rebase_ref(v.unit, EntryRef{img.u32(v.offs + idf::DATA_BLOCK), img.u32(v.offs + idf::DATA_UNIT)});
      base.store(wb(idf::DATA_BLOCK), block.offs);
      base.store(wb(idf::DATA_UNIT), block.unit);
    }
    return base;
  }
  // the address once into a frame temporary
  OperandStack& s = gen().anst;
  gen_prepare();
  stmt_expr_gen().gen_address_to_register(d, mask_allocatable);
  s.top().size = 4;
  s.load_top_into_register(mask_allocatable, 0);
  int32_t slot = stmt_alloc_temp(4);
  gen().emit.emit_store(value_frame_slot(slot), value_reg(s.top().base));
  s.pop_values(1);
  frame_from_gen();
  base.store(wb(idf::FLAGS), idf::F_REFERENCE_VAR);
  base.fields[wb(idf::LEVEL)] = static_cast<uint8_t>(current_level());
  base.store(wb(idf::ADDRESS), static_cast<uint32_t>(slot));
  return base;
}

// Each field becomes an ordinary identifier carrying the base's addressing. For a directly
// addressed record the offset is added to the address: record at -20, field at 8, alias at -12.
// With an address held in a slot, the slot stays the same and the offset goes into DATA_OFFSET,
// added to the one an outer alias already has. The step limit ends the walk on a chain that loops.
void declare_record_aliases(EntryRef record, const WithBase& base) {
  const Image& timg = type_image(record);
  bool by_ref = base.flags() & idf::F_BY_ADDRESS;
  uint32_t steps = 0;
  for (uint32_t f = timg.u32(record.offs + td::FIRST_FIELD); f && ++steps < 65536;
       f = timg.u32(f + rf::NEXT)) {
    std::string name = timg.cstr(f + rf::NAME);
    set_current_identifier(name.c_str());
    uint32_t id = insert_identifier();
    Image& img = cimg();
    img.put_bytes(id + idf::FLAGS, base.fields, idf::FIELDS_SIZE);
    // The field's type reference is relative to the unit of the record type and has to be rebased
    // before it is stored here.
    EntryRef ft = rebase_ref(record.unit, load_ref(timg, f + rf::TYPE));
    store_ref(img, id + idf::TYPE, ft);
    img.put_u32(id + idf::FLAGS, base.flags() | idf::F_WITH_ALIAS);
    uint32_t off = timg.u32(f + rf::OFFSET);
    if (by_ref) {
      uint32_t data = (base.flags() & idf::F_WITH_ALIAS) ? base.load(wb(idf::DATA_OFFSET)) : 0;
      img.put_u32(id + idf::DATA_OFFSET, data + off);
    } else {
      img.put_u32(id + idf::ADDRESS, base.load(wb(idf::ADDRESS)) + off);
    }
  }
}

// Objects and interfaces get one hidden entry instead of an alias per field. It points to a copy
// of the base's fields and to the previous WITH scope, which forms a chain from the innermost
// scope outwards; the ScopeSnapshot in compile_with resets the head of that chain.
void declare_with_scope_entry(const char* name, EntryRef type, const uint8_t* fields) {
  set_current_identifier(name);
  uint32_t id = insert_identifier();
  uint32_t copy = image_alloc_zeroed(idf::FIELDS_SIZE);
  Image& img = cimg();
  img.put_bytes(copy, fields, idf::FIELDS_SIZE);
  // the hidden variable has the WITH expression's type (a frame temporary
  // holding an address has none of its own)
  store_ref(img, copy + wb(idf::TYPE), type);
  img.put_u32(id + idf::FLAGS, idf::F_WITH_SCOPE);
  store_ref(img, id + idf::TYPE, type);
  img.put_u32(id + idf::WITH_OUTER, scope().with_scope);
  img.put_u32(id + idf::WITH_COPY, copy);
  scope().with_scope = id;
}

// WITH a, b is compiled as nested WITH statements. The recursion finds the comma as current token
// where WITH stood before, so b is parsed with the names of a already visible. Leaving the calls
// undoes the scopes from the inside out.
void compile_with() {
  ScanState& s = scan();
  ScopeSnapshot saved;
  next_token();
  expr d = expr_parse_value();
  EntryRef t = expr_type(d);
  uint8_t kind = type_kind(t);
  if (kind != TYPE_RECORD && kind != TYPE_OBJECT && kind != TYPE_INTERFACE)
    fe_fail(expr_coor(d), "record, interface or object type required");
  WithBase base = with_base_of(d);
  if (kind == TYPE_RECORD) declare_record_aliases(t, base);
  else declare_with_scope_entry("%BASE", t, base.fields);
  if (s.kind == TK_COMMA) {
    // This recursion does not pass through compile_statement, so a long list has to be counted
    // here.
    DepthGuard depth;
    compile_with();
    return;
  }
  skip(TK_DO);
  compile_statement();
}

// ---- labels, GOTO, INLINE, DECLARE, ASM ------------------------------------------------------
// The label named at the current token, looked up; 0 when it is not a label.
uint32_t find_label(std::string& name) {
  decl_parse_label_name();
  name = current_identifier();
  if (!lookup_identifier()) return 0;
  const LastLookup& ll = last_lookup();
  if (ll.img != cur_image().img || !(ll.img->u32(ll.offs + idf::FLAGS) & idf::F_LABEL)) return 0;
  return ll.offs;
}

// The label and the colon are consumed before the checks, so after an error parsing resumes at the
// statement behind them. A label has to belong to the current nesting level, and it can be defined
// once.
void define_label() {
  uint32_t pos = scan().token_position;
  std::string name;
  uint32_t id = find_label(name);
  next_token();
  next_token();  // ':'
  if (!id || cimg().u8(id + idf::LEVEL) != current_level()) {
    fe_error(pos, "label %s not defined", name.c_str());
    return;
  }
  Image& img = cimg();
  uint32_t flags = img.u32(id + idf::FLAGS);
  if (flags & idf::F_LABEL_DEFINED) {
    fe_error(pos, "Duplicate label %s definitnion", name.c_str());
    return;
  }
  gen().jumps.label_define(img.u32(id + idf::LABEL));
  img.put_u32(id + idf::FLAGS, flags | idf::F_LABEL_DEFINED);
}

// Within one level this is a plain jump. A label of an outer level needs that routine's frame
// first: for level 1, EBP is loaded from [EBP-4] and then ESP from [EBP-8].
void compile_goto() {
  next_token();
  uint32_t pos = scan().token_position;
  std::string name;
  uint32_t id = find_label(name);
  next_token();
  if (!id) {
    fe_error(pos, "undefined label %s", name.c_str());
    return;
  }
  uint32_t here = current_level();
  // Keeps the frame offsets within a signed byte: level 30 gives -4 * 31 = -124.
  FE_ASSERT(here <= 30, block_module);
  uint32_t level = cimg().u8(id + idf::LEVEL);
  if (level == here) {
    gen().jumps.emit_jmp(cimg().u32(id + idf::LABEL));
    return;
  }
  // non-local: the label's frame, its saved ESP, then the jump
  if (level == 0) put_bytes({0xBD, 0, 0, 0, 0});  // MOV EBP, 0
  else put_bytes({0x8B, 0x6D, static_cast<uint8_t>(-4 * static_cast<int32_t>(level))});
  // Must follow the load of EBP, since the saved ESP is read from the target's frame.
  put_bytes({0x8B, 0x65, static_cast<uint8_t>(-4 * static_cast<int32_t>(level + 1))});
  gen().jumps.emit_jmp_to_symbol(entry_ref{id, cimg().u32(hdr::FIRST_UNIT_ENTRY)});
}

void compile_inline() {
  ScanState& s = scan();
  next_token();
  require(TK_LPAREN);
  do {
    next_token();
    int width = 0;
    if (s.kind == TK_LT) width = 1, next_token();
    else if (s.kind == TK_GT) width = 2, next_token();
    require(TK_INT, "number");
    uint32_t v = static_cast<uint32_t>(s.int_value);
    // Without < or > the value decides: 0x90 is written as one byte, 0x1234 as two.
    if (width == 0) width = (v & 0xFF00) ? 2 : 1;
    put_imm(v, static_cast<uint32_t>(width));
    next_token();
  } while (s.kind == TK_SLASH);
  skip(TK_RPAREN);
}

// The declarations live until the end of the single statement that follows. Labels are resolved
// while the new identifiers are still linked from the newest one; the snapshot's destructor then
// hides them.
void compile_declare() {
  ScopeSnapshot saved;
  struct StartGuard {
    uint32_t start = scope().scope_start;
    ~StartGuard() { scope().scope_start = start; }
  } start_guard;
  scope().scope_start = saved.newest;
  next_token();
  decl_parse_declaration_part();
  compile_statement();
  resolve_label_fixups(saved.newest);
}

void compile_asm() {
  gen_prepare();
  AsmRoutine r;
  r.level = current_level();
  InlineAssembler assembler(gen(), r);
  assembler.compile_asm_statement();
  // The assembler statement may have changed registers, so nothing remembered about them can be
  // relied on.
  gen().cache.invalidate();
  frame_from_gen();
}

// True for an assignment to the whole result variable, under either of its two recorded
// identifiers; the entry offset counts only together with the current unit.
bool assigns_result(expr e) {
  const ResultStore& r = result_store();
  if (!r.result || expr_tag_of(e) != expr_tag::ASSN) return false;
  expr d = expr_dst(e);
  if (expr_tag_of(d) != expr_tag::VAR || expr_word(d, 3) != 0) return false;
  EntryRef v = expr_ref_word(d, 1);
  return v.unit == cimg().u32(hdr::FIRST_UNIT_ENTRY) && (v.offs == r.result || v.offs == r.at_result);
}

// The store that ends [start, end): MOV [EBP+d], EAX or FSTP [EBP+d] into the result.
bool ends_with_result_store(uint32_t start, uint32_t end, uint32_t& store) {
  const uint8_t* code = gen().code.data();
  const uint8_t* p = code + start;
  Disassembler d;
  uint32_t last = start, before = start;
  while (p < code + end) {
    before = last;
    last = static_cast<uint32_t>(p - code);
    d.disasm_one(p, code + end, last - start);
  }
  // an FSTP may be followed by its FWAIT
  uint32_t stop = end;
  // Steps back to the instruction before a lone FWAIT, which is why the loop remembers two
  // positions.
  if (end - last == 1 && code[last] == 0x9B && before < last) stop = last, last = before;
  uint32_t n = stop - last;
  if (n != 3 && n != 6) return false;
  const uint8_t* i = code + last;
  uint8_t mod = n == 3 ? 0x40 : 0x80;
  bool mov_eax = i[0] == 0x89 && i[1] == (mod | 0x05);
  bool fstp = (i[0] == 0xD9 || i[0] == 0xDD) && i[1] == (mod | 0x18 | 0x05);
  bool fstp_ext = i[0] == 0xDB && i[1] == (mod | 0x38 | 0x05);
  if (!mov_eax && !fstp && !fstp_ext) return false;
  int32_t disp;
  if (n == 3) disp = static_cast<int8_t>(i[2]);
  else std::memcpy(&disp, i + 2, 4);
  if (disp != result_store().slot) return false;
  store = last;
  return true;
}

void compile_expression_statement() {
  expr e = expr_parse_statement_expr();
  bool to_result = assigns_result(e);
  uint32_t start = gen().code.cursor();
  generate_statement(e);
  ResultStore& r = result_store();
  // Clears the record of an earlier statement, so a store followed by another expression statement
  // is no longer reported as the last one.
  r.end = 0;
  uint32_t store = 0;
  if (to_result && ends_with_result_store(start, gen().code.cursor(), store)) {
    r.start = store;
    r.end = gen().code.cursor();
  }
}

// An identifier or number followed by ':' starts a label definition.
bool at_label_definition() {
  ScanState& s = scan();
  if (s.kind != TK_IDENT && s.kind != TK_INT) return false;
  ScannerMark mark = scanner_save_state();
  bool colon = next_token() == TK_COLON;
  scanner_restore_state(mark);
  return colon;
}

}  // namespace

ResultStore& result_store() {
  static ResultStore r;
  return r;
}

ExprGen& stmt_expr_gen() {
  static ExprGen eg(code_generator());
  return eg;
}

void stmt_gen_statement(expr e) { generate_statement(e); }

// The generator's usage is taken over first, so the new slot lies below temporaries it has already
// claimed. Afterwards the enlarged frame is passed back, so that the generator does not reuse the
// slot.
int32_t stmt_alloc_temp(uint32_t size) {
  frame_from_gen();
  int32_t at = decl_alloc_temp(size);
  frame_to_gen();
  return at;
}

void stmt_line_record() { gen().add_token_line_record(line_kind_statement); }

// Covers keywords only: a statement that begins with an identifier or a label yields false.
bool token_starts_statement(uint8_t token) {
  switch (token) {
    case TK_ASM: case TK_BEGIN: case TK_CASE: case TK_DECLARE: case TK_FOR: case TK_GOTO:
    case TK_IF: case TK_INLINE: case TK_REPEAT: case TK_WHILE: case TK_WITH:
      return true;
    default:
      return false;
  }
}

// Checks that the operand stack is empty before and after. An operand left over would belong to
// one path of the jump but be assumed on both.
void compile_condition_jump(expr condition, bool sense, uint32_t label) {
  gen_prepare();
  OperandStack& s = gen().anst;
  s.check_codegen_idle();
  stmt_expr_gen().gen_condition_jumps(condition, sense, label);
  FE_ASSERT(s.depth() == 0, block_module);
  frame_from_gen();
}

void compile_compound() {
  require(TK_BEGIN, "BEGIN or declaration");
  next_token();
  statement_sequence();
  require(TK_END, "END or statement");
  stmt_line_record();
}

// Label definitions are consumed in the loop, so several may precede one statement. Except after
// BEGIN, where END is stepped over, the token behind the statement is left for the caller; an
// empty statement consumes nothing.
void compile_statement() {
  ScanState& s = scan();
  DepthGuard depth;
  for (;;) {
    stmt_line_record();
    switch (s.kind) {
      case TK_SEMI: return;
      case TK_IF: compile_if(); return;
      case TK_FOR: compile_for(); return;
      case TK_WITH: compile_with(); return;
      case TK_CASE: compile_case(); return;
      case TK_WHILE: compile_while(); return;
      case TK_DECLARE: compile_declare(); return;
      case TK_REPEAT: compile_repeat(); return;
      case TK_INLINE: compile_inline(); return;
      case TK_GOTO: compile_goto(); return;
      case TK_ASM: compile_asm(); return;
      case TK_BEGIN:
        compile_compound();
        next_token();
        return;
      case TK_FILE: case TK_INHERITED: case TK_NIL: case TK_STRING_KW:
        compile_expression_statement();
        return;
      default: break;
    }
    // Relies on the token numbering, with keywords from TK_AND upwards. The keywords that do begin
    // a statement have been handled by the switch, so this test must stay behind it.
    if (s.kind >= TK_AND) return;  // other keywords (and the end of the text) end the list
    if (!at_label_definition()) {
      compile_expression_statement();
      return;
    }
    define_label();
  }
}

// Frame bases of outer levels are read from the current frame: from level 3, the base of level 2
// is at [EBP-8]. Level 0 has no frame and yields the constant 0.
void push_frame_base(uint32_t level) {
  OperandStack& s = gen().anst;
  if (level == 0) s.push_constant(0);
  else if (level == current_level()) s.push_register(x86::EBP);
  else s.push_frame_slot(-4 * static_cast<int32_t>(level));
}

// Walks from the newest identifier back through PREV and stops at scope_start, so labels of
// enclosing scopes are left alone. Run it after the statements of the scope are compiled, when the
// label addresses are known. The step limit ends a chain that loops.
void resolve_label_fixups(uint32_t scope_start) {
  Image& img = cimg();
  const Jumps& j = gen().jumps;
  uint32_t steps = 0;
  for (uint32_t e = img.u32(hdr::NEWEST_ID); e > scope_start && e < Image::POOL_BASE && ++steps < 1000000;
       e = img.u32(e + idf::PREV)) {
    uint32_t flags = img.u32(e + idf::FLAGS);
    if (!(flags & idf::F_LABEL) || (flags & idf::F_WITH_ALIAS)) continue;
    std::string name = img.cstr(e + idf::NAME);
    if (!(flags & idf::F_LABEL_DEFINED)) {
      uint32_t pos = img.u32(e + idf::NAME_POS);
      fe_error(pos ? pos + scan().pos_base : 0, "undefined label: %s", name.c_str());
      continue;
    }
    uint32_t label = img.u32(e + idf::LABEL);
    int32_t address = j.label(label).address;
    // Stored relative to the routine's block: address 340 in a block starting at 300 gives 40.
    img.put_u32(e + idf::LABEL_ADDRESS, static_cast<uint32_t>(address) - gen().code.block_start());
  }
}

}  // namespace orvpc
