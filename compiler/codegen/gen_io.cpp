// Standard file and text I/O, Str, Halt and RunError, FillChar, the bounds
// and string view of open parameters, and the I/O-result check. Nearly
// everything is a call of a numbered run-time routine with its arguments
// pushed left to right; text I/O keeps the file address on the machine
// stack across the per-value calls.
#include "codegen_error.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "expr_gen.h"
#include "rtl_slots.h"
#include "frontend/ident.h"
#include "frontend/scanner.h"
#include "frontend/types.h"

namespace orvpc {

using namespace x86;

namespace {

// Run-time routine numbers of the I/O procedures.
namespace io {
// The per-value routines leave the file address pushed below their arguments, so a run of values
// shares one push. WRITELN_END is called with that address as its last remaining argument and
// takes it off the stack.
constexpr int WRITELN_END = 1, WRITE_CHAR = 2, WRITE_STRING = 3, WRITE_LONGINT = 4, WRITE_DWORD = 5,
              WRITE_REAL = 6, WRITE_PCHAR = 81, WRITE_BOOLEAN = 82, WRITE_PWCHAR = 120;
// The three RESET numbers each start a row of three: Append is the next number and Rewrite the one
// after, and gen_file_statement reaches them by adding the distance between the node tags. For
// text files that gives 44, 45 and 46.
constexpr int RESET_FILE = 41, RESET_TEXT = 44, RESET_FILEOF = 47, CLOSE = 50, IO_CHECK = 51,
              READ_FILEOF = 52, WRITE_FILEOF = 53, BLOCKREAD = 54, BLOCKWRITE = 55, FILEPOS = 56,
              FILESIZE = 57, SEEK = 58, TRUNCATE = 59, ASSIGN = 60, EOF_FILE = 67, EOF_TEXT = 68, EOLN = 69,
              SETTEXTBUF = 92, RUNERROR = 71, HALT = 72;
// Integer and character routines answer in a register, which store_read_result stores. The string
// and real routines are given the variable's address and fill it themselves.
constexpr int READ_STRING = 61, READ_CHAR = 62, READ_LONGINT = 63, READ_DWORD = 64, READLN_END = 65,
              READ_REAL48 = 66, READ_SINGLE = 93, READ_DOUBLE = 94, READ_EXTENDED = 95;
constexpr int STR_CHAR = 85, STR_PCHAR = 86, STR_STRING = 87, STR_LONGINT = 88, STR_DWORD = 89,
              STR_REAL = 90, STR_BOOLEAN = 91, STR_PWCHAR = 121;
static_assert(rtl_slots::are_routine_slots(
    {WRITELN_END, WRITE_CHAR, WRITE_STRING, WRITE_LONGINT, WRITE_DWORD, WRITE_REAL, WRITE_PCHAR,
     WRITE_BOOLEAN, WRITE_PWCHAR, RESET_FILE, RESET_TEXT, RESET_FILEOF, CLOSE, IO_CHECK, READ_FILEOF,
     WRITE_FILEOF, BLOCKREAD, BLOCKWRITE, FILEPOS, FILESIZE, SEEK, TRUNCATE, ASSIGN, EOF_FILE, EOF_TEXT,
     EOLN, SETTEXTBUF, RUNERROR, HALT, READ_STRING, READ_CHAR, READ_LONGINT, READ_DWORD, READLN_END,
     READ_REAL48, READ_SINGLE, READ_DOUBLE, READ_EXTENDED, STR_CHAR, STR_PCHAR, STR_STRING, STR_LONGINT,
     STR_DWORD, STR_REAL, STR_BOOLEAN, STR_PWCHAR}),
              "an I/O run-time routine is missing from the slot table");
}  // namespace io

// Sizes the mode array in call_user_io_routine. A writer takes the file, the value and the width,
// a reader just the file and the variable; more actuals would need a larger bound.
constexpr int max_io_params = 3;

// The caller picks fixed or open arrays through kind. The kind is tested first, so the element
// type is looked up just for a type that has one.
bool is_char_array(EntryRef t, uint8_t kind) {
  return kind == (type_kind(t)) && is_char_type(element_type_of(t));
}

int32_t low_bound(EntryRef t) { return type_image(t).i32(t.offs + td::LOW); }
int32_t high_bound(EntryRef t) { return type_image(t).i32(t.offs + td::HIGH); }

// Whether entry h of the operand stack is among the holders of register r.
bool chain_holds(OperandStack& s, uint32_t from, uint8_t r, uint32_t h) {
  // Each entry has two links, one for its base register and one for its index register, and the
  // walk follows the one that belongs to r. An entry using r for both is followed through its base
  // link. Handle 0 ends the chain, and the step count stops the walk if the links ever form a
  // loop.
  for (uint32_t x = from, steps = 0; x != 0 && steps <= operand_stack_capacity; ++steps) {
    if (x == h) return true;
    const ANST& e = s.at(x);
    x = e.base == r ? e.next_base_holder : e.next_index_holder;
  }
  return false;
}

// The spill of register r made while entry h held it; null when none.
const spill_entry* spill_of(OperandStack& s, uint8_t r, uint32_t h) {
  // The newest spill is looked at first, since a register may have been spilled more than once.
  // The record names the head of the holder chain, so h may sit further down it.
  for (uint32_t i = s.spill_depth(); i-- > 0;) {
    const spill_entry& e = s.spill_at(i);
    if (e.reg == r && chain_holds(s, e.holder, r, h)) return &e;
  }
  return nullptr;
}

// Keeps the identifier and lookup state of the front end across a lookup.
struct LookupSave {
  // The fields are initialised in declaration order, so s must stay first: the others read through
  // it. The identifier is kept as a pointer and length, not as text, so the characters must
  // outlive this object.
  ScanState& s = scan();
  const char* ident = s.ident;
  uint32_t len = s.ident_len, hash = s.hash;
  LastLookup lookup = last_lookup();
  ~LookupSave() {
    s.ident = ident;
    s.ident_len = len;
    s.hash = hash;
    last_lookup() = lookup;
  }
};

// A user reader or writer fits the actuals when it is a procedure with as
// many parameters, each untyped or of a compatible type, VAR ones given a
// variable.
bool io_routine_fits(EntryRef ptype, const expr* actuals, uint32_t count, uint32_t* modes) {
  // modes may be partly filled when the answer is false. The caller reads it after a true answer,
  // by which time all count entries have been written for the routine that fits.
  if (ptype.offs == 0 || type_kind(ptype) != TYPE_PROC) return false;
  const Image& img = type_image(ptype);
  // Comparing the counts before the walk keeps the writes to modes within the number of actuals
  // given.
  if (img.u32(ptype.offs + pt::PARAM_COUNT) != count) return false;
  uint32_t p = img.u32(ptype.offs + pt::FIRST_PARAM);
  for (uint32_t i = 0; i < count; ++i) {
    if (p == 0) return false;
    uint32_t mode = img.u32(p + param::MODE);
    // The reference is stored relative to the unit that declares the routine, so it is rebased on
    // that unit before it is compared with types seen from here.
    EntryRef formal = rebase_ref(ptype.unit, load_ref(img, p + param::TYPE));
    bool untyped = ref_is_system_entry(formal, sys::VOID_);
    if (!untyped && !types_compatible(expr_type(actuals[i]), formal)) return false;
    if ((mode & param::VAR) && !(expr_flags(actuals[i]) & EXPR_LVALUE)) return false;
    // An untyped formal accepts any type, and the added flag carries that fact on to the argument
    // passing in gen_call.
    modes[i] = untyped ? (mode | EXPR_ARG_UNTYPED) : mode;
    p = img.u32(p + param::NEXT);
  }
  return true;
}

}  // namespace

// ---- shared pieces ----------------------------------------------------------------

void ExprGen::emit_io_check() {
  if (switches() & sw::I) call_rtl(io::IO_CHECK);
}

// The callee may have changed its scratch registers and any memory.
void ExprGen::forget_after_rtl_call() {
  for (uint8_t r = 0; r < 8; ++r) s_.forget_register(r);
  s_.forget_nonlocal_cache();
  g_.cache.invalidate();
}

void ExprGen::call_rtl(int n) {
  // Values still living in registers the call destroys must be saved first. By now the arguments
  // are on the machine stack, so callers that push some set spill_to_temp: a spill done with PUSH
  // would land on top of them and be taken for an argument.
  s_.spill_registers(mask_call_clobbered);
  g_.emit_call_builtin(n);
  forget_after_rtl_call();
}

void ExprGen::call_system_routine(const char* name) {
  // These routines have no slot number. They are found by name in the SYSTEM unit and called
  // through their symbol, with the same spilling before and forgetting after as in call_rtl.
  EntryRef id;
  get_system_identifier_ref(&id, name);
  s_.spill_registers(mask_call_clobbered);
  g_.emit_call_symbol({id.offs, id.unit});
  forget_after_rtl_call();
}

// An ordinal, pointer or boolean value as a dword: narrower values are
// widened by their type.
void ExprGen::push_ordinal_value(expr n) {
  gen_expr(n);
  ANST& v = s_.top();
  if (v.tag == VAL_TAG_ADDR) {
    s_.load_top_into_register(mask_byte_registers, 0);
  } else if (v.tag != VAL_TAG_CONST && v.size < 4) {
    EntryRef t = expr_type(n);
    uint8_t kind = type_kind(t);
    // Kinds other than the two ordinal ones load with class 2, and an ordinal whose class comes
    // out as 0 is moved to 2 as well, so class 0 does not reach the load of a narrow value.
    uint8_t widening = (kind == TYPE_ORDINAL || kind == TYPE_ORDINAL_ANY) ? load_class_of(t) : 2;
    s_.load_top_into_register(mask_byte_registers, widening == 0 ? 2 : widening);
  }
  s_.emit_push_top(4);
  s_.pop_values(1);
}

// Node 0 stands for a parameter left out in the source, and c is then pushed in its place. The
// machine stack grows by one dword either way, which keeps the argument layout fixed.
void ExprGen::push_value_or_const(expr n, int32_t c) {
  if (n != 0) push_ordinal_value(n);
  else g_.emit.emit_push_constant(c);
}

void ExprGen::push_var_address(expr n) {
  gen_address_to_register(n, mask_byte_registers);
  if (s_.top().tag == VAL_TAG_ADDR) s_.load_top_into_register(mask_byte_registers, 0);
  s_.emit_push_top(4);
  s_.pop_values(1);
}

// The address of a real value converted to a real of `size` bytes: the
// variable itself when it has that size, else a frame temporary.
void ExprGen::push_real_address(expr n, uint32_t size) {
  gen_expr(n);
  if (!(s_.top().tag == VAL_TAG_MEM && s_.top().size == size)) {
    s_.fpu_load_top();
    // The size is changed while the value is on the FPU stack, because it decides how wide the
    // temporary written next will be. With size 10 a variable of 8 bytes is converted this way,
    // while one of 10 bytes skips the branch and is passed in place.
    s_.top().size = size;
    s_.materialize_top();
  }
  s_.take_address_of_top();
  if (s_.top().tag == VAL_TAG_ADDR) s_.load_top_into_register(mask_byte_registers, 0);
  s_.emit_push_top(4);
  s_.pop_values(1);
}

// The address word of an open string (the string's own address).
void ExprGen::push_open_string_address(expr n) {
  gen_expr(n);
  s_.materialize_top();
  CODEGEN_ASSERT(s_.top().tag == VAL_TAG_MEM, expr_gen_module);
  // The descriptor covers the whole parameter slot, pointer and maximum length. Cutting it to 4
  // bytes makes the push take the pointer at offset 0 and leave the length out.
  s_.top().size = 4;
  s_.emit_push_top(4);
  s_.pop_values(1);
}

// Pushes the address of the value that entry h of the operand stack describes.
void ExprGen::push_entry_address(uint32_t h) {
  // Taking the address and popping use up the entry they work on, so they are given a copy. Entry
  // h stays as it was and can be used again for later values.
  ANST copy = s_.at(h);
  s_.push_value(copy);
  s_.take_address_of_top();
  if (s_.top().tag == VAL_TAG_ADDR) s_.load_top_into_register(mask_byte_registers, 0);
  s_.emit_push_top(4);
  s_.pop_values(1);
}

// SAVED_VALUE: a copy of a descriptor already on the operand stack; a
// register of it that has been spilled meanwhile is read back from its
// temporary into a register of the copy's own.
void ExprGen::gen_saved_value(expr n) {
  // Word 1 is the handle of an operand-stack entry, not a child expression. That entry must still
  // be on the stack when this node is generated; gen_text_io keeps the file's entry there until
  // the last value is done.
  uint32_t h = expr_word(n, 1);
  ANST v = s_.at(h);
  v.coor = expr_coor(n);
  uint8_t loaded[2] = {no_reg, no_reg};
  if (v.tag != VAL_TAG_CONST) {
    // The base field may be overwritten in the first pass, so the original register is kept for
    // the comparison in the second.
    uint8_t base = v.base;
    uint8_t* fields[2] = {&v.base, &v.indx};
    for (int i = 0; i < 2; ++i) {
      uint8_t r = *fields[i];
      // The descriptor may still name a register that has since been given to another value. It is
      // usable as it stands only if entry h is still in the register's holder chain.
      if (r == no_reg || chain_holds(s_, s_.slot(r).holder, r, h)) continue;
      // Base and index were the same register, and the first pass has already reloaded it. The
      // index takes over the new register instead of reading the temporary twice.
      if (i == 1 && r == base) {
        *fields[i] = v.base;
        continue;
      }
      const spill_entry* spilled = spill_of(s_, r, h);
      // Spilled with PUSH, the value is out of reach below the arguments.
      CODEGEN_ASSERT(spilled != nullptr && spilled->slot != -1, expr_gen_module);
      s_.push_frame_slot(spilled->slot);
      s_.load_top_into_register(mask_allocatable, 0);
      loaded[i] = s_.top().base;
      // Popping the helper entry would free the register just loaded, and reloading the index
      // could then pick the same one as the base. The extra use count holds it until both fields
      // are settled.
      lock(s_.top());
      s_.pop_values(1);
      *fields[i] = loaded[i];
    }
  }
  // Nothing more is loaded from here on, so the temporary holds can go before the finished copy is
  // pushed.
  for (uint8_t r : loaded)
    if (r != no_reg) unlock(value_reg(r));
  s_.push_value(v);
}

// "__WRITER" or "__READER": the first entry of the name through the scopes
// whose parameters fit the actuals is called as a procedure statement.
bool ExprGen::call_user_io_routine(const char* name, const expr* actuals, uint32_t count, uint32_t coor) {
  EntryRef routine;
  uint32_t modes[max_io_params] = {};
  {
    // The lookup overwrites the scanner's current identifier and the last lookup result. The block
    // ends before any code is generated, so the front end's state is back in place by the time
    // gen_call runs.
    LookupSave keep;
    set_current_identifier(name);
    bool found = lookup_identifier();
    while (found) {
      const LastLookup& ll = last_lookup();
      uint32_t flags = ll.img->u32(ll.offs + idf::FLAGS);
      if (flags & idf::F_ROUTINE) {
        // The reference is copied out because the lookup state it comes from is replaced when the
        // block ends.
        EntryRef id{ll.offs, ll.unit};
        if (io_routine_fits(follow_ref(id, idf::TYPE), actuals, count, modes)) {
          routine = id;
          break;
        }
      }
      // A routine of the right name with unsuitable parameters does not end the search; the next
      // entry of that name is tried, so several readers or writers can exist for different types.
      found = lookup_identifier_next();
    }
  }
  if (routine.offs == 0) return false;
  expr call = expr_new_call(expr_proc_value_of(routine, coor));
  for (uint32_t i = 0; i < count; ++i) expr_set_call_argument(call, i, actuals[i], modes[i]);
  // The actuals are generated here as ordinary arguments. The file among them is a SAVED_VALUE
  // node, so passing it does not evaluate the file expression a second time.
  gen_call(call, false);
  return true;
}

// ---- WRITE, WRITELN, READ, READLN -------------------------------------------------------

void ExprGen::gen_text_io(expr n) {
  using T = expr_tag;
  T tag = expr_tag_of(n);
  bool reading = tag == T::READ || tag == T::READLN;
  bool line = tag == T::READLN || tag == T::WRITELN;
  bool saved_mode = s_.spill_to_temp;
  // The file address stays on the machine stack during the whole statement, so spills must go to
  // the frame. gen_saved_value depends on this too, since it can read a spilled register back from
  // a frame temporary but not from a PUSH.
  s_.spill_to_temp = true;
  uint32_t count = expr_word(n, 1);
  expr file = expr_word(n, 2);
  gen_expr(file);
  CODEGEN_ASSERT(s_.top().tag == VAL_TAG_MEM, expr_gen_module);
  // The file expression is evaluated once and its entry stays at the bottom for the rest of the
  // statement, serving both the address pushed next and the SAVED_VALUE node.
  uint32_t file_entry = s_.top_handle();
  push_entry_address(file_entry);
  // The node keeps the file's type and its variable flag, without which a user routine with a VAR
  // file parameter would be rejected by io_routine_fits.
  expr saved = expr_new_node(T::SAVED_VALUE, expr_flags(file) & EXPR_LVALUE, expr_type(file), expr_coor(file), 1);
  expr_set_word(saved, 1, file_entry);
  // Operands start at word 3. A read uses one word per variable. A write uses value and width,
  // plus a precision word for reals: an integer followed by a real fills word 3 (value), 4
  // (width), 5 (value), 6 (width) and 7 (precision), and omitted ones hold 0.
  uint32_t slot = 3;
  for (uint32_t i = 0; i < count; ++i) {
    expr value = expr_word(n, slot++);
    if (reading) {
      gen_read_value(saved, value);
      continue;
    }
    expr width = expr_word(n, slot++);
    expr precision = type_kind(expr_type(value)) == TYPE_REAL ? expr_word(n, slot++) : 0;
    gen_write_value(saved, value, width, precision);
  }
  // Every value must leave the operand stack at the level it found. Otherwise the pop below would
  // drop the wrong entry.
  CODEGEN_ASSERT(s_.top_handle() == file_entry, expr_gen_module);
  s_.pop_values(1);
  if (line) call_rtl(reading ? io::READLN_END : io::WRITELN_END);
  else emit_stack_cleanup(4);
  // One check covers the whole statement, not one per value, and it comes after the file address
  // has left the stack.
  emit_io_check();
  s_.spill_to_temp = saved_mode;
}

void ExprGen::gen_write_value(expr file, expr value, expr width, expr precision) {
  EntryRef t = expr_type(value);
  uint8_t kind = type_kind(t);
  // The tests run from specific to general and the first match wins; user writers are tried last,
  // so they serve types that no branch above handles. The file argument is used just there, as its
  // address is already on the machine stack for the other branches.
  if (is_integer_type(t)) {
    push_ordinal_value(value);
    push_value_or_const(width, 0);
    call_rtl(type_is_unsigned(t) ? io::WRITE_DWORD : io::WRITE_LONGINT);
  } else if (ref_is_system_entry(t, sys::PCHAR) || ref_is_system_entry(t, sys::PWCHAR)) {
    push_ordinal_value(value);
    push_value_or_const(width, 0);
    call_rtl(ref_is_system_entry(t, sys::PCHAR) ? io::WRITE_PCHAR : io::WRITE_PWCHAR);
  } else if (is_char_type(t)) {
    push_ordinal_value(value);
    push_value_or_const(width, 0);
    call_rtl(io::WRITE_CHAR);
  } else if (kind == TYPE_REAL) {
    // The value is passed by address as a 10-byte real whatever its own size, so one routine
    // serves all real types. An omitted precision is passed as -1, which keeps it apart from an
    // explicit 0.
    push_real_address(value, 10);
    push_value_or_const(width, 22);
    push_value_or_const(precision, -1);
    call_rtl(io::WRITE_REAL);
  } else if (kind == TYPE_VARIANT) {
    push_var_address(value);
    push_value_or_const(width, -1);
    call_system_routine("%SYS_WRITE_VARIANT");
  } else if (is_boolean_type(t)) {
    push_ordinal_value(value);
    push_value_or_const(width, 0);
    call_rtl(io::WRITE_BOOLEAN);
  } else if (is_char_array(t, TYPE_ARRAY)) {
    uint32_t element = type_size(element_type_of(t));
    g_.emit.emit_push_constant(static_cast<int32_t>(type_size(t) / (element ? element : 1)));
    push_var_address(value);
    push_value_or_const(width, 0);
    call_system_routine(element == 1 ? "%SYS_WRITE_CHAR_ARRAY" : "%SYS_WRITE_WCHAR_ARRAY");
  } else if (is_char_array(t, TYPE_OPEN_ARRAY)) {
    uint32_t element = type_size(element_type_of(t));
    push_open_array(value, t);
    push_value_or_const(width, 0);
    call_system_routine(element == 1 ? "%SYS_WRITE_CHAR_ARRAY" : "%SYS_WRITE_WCHAR_ARRAY");
  } else if (kind == TYPE_STRING || kind == TYPE_OPEN_STRING) {
    if (kind == TYPE_STRING) push_var_address(value);
    else push_open_string_address(value);
    push_value_or_const(width, 0);
    call_rtl(io::WRITE_STRING);
  } else {
    uint32_t coor = expr_coor(value);
    // A user writer has three parameters, so a missing width is supplied as a constant 0 node
    // rather than as a pushed default.
    expr actuals[3] = {file, value, width ? width : expr_new_int_const(0, sys::LONGINT, coor)};
    if (!call_user_io_routine("__WRITER", actuals, 3, coor)) report_error(coor, "This expression can't be written");
  }
}

// EAX (AL for a character) from the routine just called, stored into v;
// with R on a range check unless v takes 0..255.
void ExprGen::store_read_result(expr v, bool character) {
  EntryRef t = expr_type(v);
  s_.push_register(EAX, 4);
  s_.top().coor = expr_coor(v);
  if ((switches() & sw::R) && !(low_bound(t) == 0 && high_bound(t) == 255)) {
    if (character) {
      // Whether the register cache is valid depends on the code cursor, which the raw bytes move.
      // The answer has to be taken before they are emitted and handed to finish_emit afterwards.
      bool was_valid = cache_valid();
      // A character comes back in AL alone, while the range check compares the full register, so
      // the upper bits are cleared first.
      emit_bytes({0x0F, 0xB6, 0xC0});  // MOVZX EAX, AL
      finish_emit(was_valid);
      s_.forget_register(EAX);
    }
    emit_range_check(type_is_unsigned(t), low_bound(t), high_bound(t), {});
  }
  // The size is reduced after the range check, so the check sees all 32 bits and the store writes
  // just what v holds: AX for a variable of 2 bytes, AL for one of 1.
  s_.top().size = type_size(t);
  // The destination is generated after the call, while the result waits on the operand stack. The
  // swap then puts the destination below the value, the order emit_assign_top works with.
  gen_expr(v);
  s_.swap_top_two();
  s_.emit_assign_top();
  s_.pop_values(1);
}

void ExprGen::gen_read_value(expr file, expr v) {
  EntryRef t = expr_type(v);
  uint8_t kind = type_kind(t);
  if (is_integer_type(t)) {
    call_rtl(type_is_unsigned(t) ? io::READ_DWORD : io::READ_LONGINT);
    store_read_result(v, false);
  } else if (is_char_type(t)) {
    call_rtl(io::READ_CHAR);
    store_read_result(v, true);
  } else if (kind == TYPE_REAL) {
    int routine = 0;
    // The size alone tells the real types apart, and each has its own routine, so the value is
    // stored in the variable's format without a conversion here.
    switch (type_size(t)) {
      case 4: routine = io::READ_SINGLE; break;
      case 8: routine = io::READ_DOUBLE; break;
      case 10: routine = io::READ_EXTENDED; break;
      case 6: routine = io::READ_REAL48; break;
      default: CODEGEN_ASSERT(false, expr_gen_module);
    }
    push_var_address(v);
    call_rtl(routine);
  } else if (kind == TYPE_STRING) {
    g_.emit.emit_push_constant(static_cast<int32_t>(type_image(t).u32(t.offs + td::MAX_LEN)));
    push_var_address(v);
    call_rtl(io::READ_STRING);
  } else if (kind == TYPE_OPEN_STRING) {
    // An open string carries its maximum length and address with it, and pushing the pair gives
    // READ_STRING the same two arguments as the fixed string above.
    push_pair_argument(v);
    call_rtl(io::READ_STRING);
  } else if (is_char_array(t, TYPE_ARRAY)) {
    uint32_t element = type_size(element_type_of(t));
    // The routine wants a number of elements, not bytes: an array of 20 bytes with 2-byte
    // characters gives 10. An element size of 0 is replaced by 1 so that the division is defined.
    g_.emit.emit_push_constant(static_cast<int32_t>(type_size(t) / (element ? element : 1)));
    push_var_address(v);
    call_system_routine(element == 1 ? "%READ_CHAR_ARRAY" : "%READ_WCHAR_ARRAY");
  } else if (is_char_array(t, TYPE_OPEN_ARRAY)) {
    uint32_t element = type_size(element_type_of(t));
    push_open_array(v, t);
    call_system_routine(element == 1 ? "%READ_OPEN_CHAR_ARRAY" : "%READ_OPEN_WCHAR_ARRAY");
  } else {
    uint32_t coor = expr_coor(v);
    expr actuals[2] = {file, v};
    if (!call_user_io_routine("__READER", actuals, 2, coor)) report_error(coor, "This variable can't be read");
  }
}

// ---- STR -----------------------------------------------------------------------------------

namespace {
// The BOOLEAN type that the SYSTEM source declares, when it does.
bool is_system_boolean(EntryRef t) {
  // The lookup in SYSTEM would otherwise disturb the identifier the front end is working on. The
  // result is compared by identity, so a different boolean type does not match.
  LookupSave keep;
  if (!lookup_in_system_unit("BOOLEAN")) return false;
  const LastLookup& ll = last_lookup();
  if (!(ll.img->u32(ll.offs + idf::FLAGS) & idf::F_TYPE)) return false;
  return refs_equal(type_of_last_lookup(), t);
}
}  // namespace

// The destination's maximum length pushed and its address in a register;
// an open string brings both.
void ExprGen::push_str_destination(expr dst) {
  if (expr_tag_of(dst) == expr_tag::STR2OPN) {
    expr str = expr_a(dst);
    // Word 2 can carry an explicit limit. When the word is absent or 0, the declared maximum
    // length of the string type is used.
    uint32_t max_len = expr_word_count(dst) >= 2 ? expr_word(dst, 2) : 0;
    if (max_len == 0) {
      EntryRef st = expr_type(str);
      max_len = type_image(st).u32(st.offs + td::MAX_LEN);
    }
    g_.emit.emit_push_constant(static_cast<int32_t>(max_len));
    gen_address_to_register(str, mask_byte_registers);
    s_.load_top_into_register(mask_byte_registers, 0);
  } else {
    gen_expr(dst);
    s_.materialize_top();
    CODEGEN_ASSERT(s_.top().tag == VAL_TAG_MEM, expr_gen_module);
    ANST bound = s_.top();
    bound.offs += 4;
    bound.size = 4;
    // The copied links belong to the original entry's place in the holder chains. They are cleared
    // so that the copy starts outside those chains when it is pushed.
    bound.next_base_holder = bound.next_index_holder = 0;
    s_.push_value(bound);
    s_.emit_push_top(4);
    s_.pop_values(1);
    // The length has been pushed and its entry popped, so the slot itself is on top again. Reading
    // it as 4 bytes at its original offset yields the string's address.
    s_.top().size = 4;
    s_.load_top_into_register(mask_byte_registers, 0);
  }
}

// The values are written into a temporary string, then copied into the
// destination: a value may read the destination itself (Str(Length(s), s)).
void ExprGen::gen_str(expr n) {
  bool saved_mode = s_.spill_to_temp;
  s_.spill_to_temp = true;
  uint32_t count = expr_word(n, 1);
  expr dst = expr_word(n, 2);
  // 256 bytes hold a length byte and 255 characters, which matches the maximum length pushed next.
  int32_t temp = g_.allocate_temp(256);
  g_.emit.emit_push_constant(255);
  s_.push_value(value_frame_address(temp));
  s_.load_top_into_register(mask_byte_registers, 0);
  // The temporary starts as an empty string. It is cleared once, before the loop, because the
  // routines add their text to what is already there and several values build up one result.
  ANST length_byte = value_mem(s_.top().base, 0, 1);
  s_.assign_value(length_byte, value_const(0, 1));
  s_.emit_push_top(4);
  s_.pop_values(1);
  uint32_t slot = 3;
  for (uint32_t i = 0; i < count; ++i) {
    expr value = expr_word(n, slot++);
    expr width = expr_word(n, slot++);
    expr precision = type_kind(expr_type(value)) == TYPE_REAL ? expr_word(n, slot++) : 0;
    EntryRef t = expr_type(value);
    uint8_t kind = type_kind(t);
    if (is_integer_type(t)) {
      push_ordinal_value(value);
      push_value_or_const(width, 0);
      call_rtl(type_is_unsigned(t) ? io::STR_DWORD : io::STR_LONGINT);
    } else if (ref_is_system_entry(t, sys::PCHAR) || ref_is_system_entry(t, sys::PWCHAR)) {
      push_ordinal_value(value);
      push_value_or_const(width, 0);
      call_rtl(ref_is_system_entry(t, sys::PCHAR) ? io::STR_PCHAR : io::STR_PWCHAR);
    } else if (is_char_type(t)) {
      push_ordinal_value(value);
      push_value_or_const(width, 0);
      call_rtl(io::STR_CHAR);
    } else if (kind == TYPE_REAL) {
      // Str hands reals over as 8 bytes, where Write uses 10, so a 10-byte variable is converted
      // into a temporary here.
      push_real_address(value, 8);
      push_value_or_const(width, 22);
      push_value_or_const(precision, -1);
      call_rtl(io::STR_REAL);
    } else if (is_system_boolean(t)) {
      push_ordinal_value(value);
      push_value_or_const(width, 0);
      call_rtl(io::STR_BOOLEAN);
    } else if (kind == TYPE_VARIANT || kind == TYPE_INT64) {
      push_var_address(value);
      push_value_or_const(width, -1);
      call_system_routine(kind == TYPE_VARIANT ? "%SYS_STR_VARIANT" : "%SYS_STR_INT64");
    } else if (is_char_array(t, TYPE_ARRAY)) {
      uint32_t element = type_size(element_type_of(t));
      g_.emit.emit_push_constant(static_cast<int32_t>(type_size(t) / (element ? element : 1)) - 1);
      push_var_address(value);
      push_value_or_const(width, 0);
      call_system_routine(element == 1 ? "%SYS_STR_CHAR_ARRAY" : "%SYS_STR_WCHAR_ARRAY");
    } else if (is_char_array(t, TYPE_OPEN_ARRAY)) {
      uint32_t element = type_size(element_type_of(t));
      push_open_array(value, t);
      push_value_or_const(width, 0);
      call_system_routine(element == 1 ? "%SYS_STR_CHAR_ARRAY" : "%SYS_STR_WCHAR_ARRAY");
    } else if (kind == TYPE_STRING || kind == TYPE_OPEN_STRING) {
      if (kind == TYPE_STRING) push_var_address(value);
      else push_open_string_address(value);
      push_value_or_const(width, 0);
      call_rtl(io::STR_STRING);
    } else {
      codegen_fail(expr_coor(value), "type mismatch");
    }
  }
  // The maximum length and the address of the temporary, 4 bytes each, stayed under the arguments
  // of every value. They come off here, before the copy pushes a length of its own.
  emit_stack_cleanup(8);
  // #16: the source in ESI, the destination in EDI, its maximum length pushed
  s_.push_value(value_frame_address(temp));
  s_.load_top_into_register(mask_byte_registers, 0);
  push_str_destination(dst);
  // The top entry, the destination, goes to EDI and the one below it, the temporary, to ESI. This
  // is why the source is pushed before push_str_destination is called.
  s_.load_pair_into_registers(EDI, ESI);
  s_.spill_registers(mask_call_clobbered);
  g_.emit_call_builtin(rtl::STRING_COPY);
  g_.cache.invalidate();
  s_.spill_to_temp = saved_mode;
}

// ---- file routines, HALT, RUNERROR, SETTEXTBUF ----------------------------------------------

void ExprGen::gen_file_statement(expr n) {
  using T = expr_tag;
  T tag = expr_tag_of(n);
  bool saved_mode = s_.spill_to_temp;
  s_.spill_to_temp = true;
  unsigned t = static_cast<unsigned>(tag);
  // Reset, Append and Rewrite of a kind of file are consecutive tags, as are their routines.
  constexpr auto in_row = [](T reset, T append, T rewrite) {
    return static_cast<int>(append) == static_cast<int>(reset) + 1 &&
           static_cast<int>(rewrite) == static_cast<int>(reset) + 2;
  };
  // The routine numbers below are computed from the distance between tags. Reordering the tags
  // would silently select a wrong routine, so the build stops instead.
  static_assert(in_row(T::RESET_FILE, T::APPEND_FILE, T::REWRITE_FILE) &&
                in_row(T::RESET_TEXT, T::APPEND_TEXT, T::REWRITE_TEXT) &&
                in_row(T::RESET_FILEOF, T::APPEND_FILEOF, T::REWRITE_FILEOF));
  // Cases that end without an I/O check clear this. BLOCKREAD and BLOCKWRITE do so just when the
  // statement names a result variable.
  bool check = true;
  switch (tag) {
    case T::RESET_FILE:
    case T::APPEND_FILE:
    case T::REWRITE_FILE:
      push_var_address(expr_a(n));
      push_value_or_const(expr_b(n), 1);
      // REWRITE_FILE lies two tags after RESET_FILE, so it calls routine 41 + 2 = 43.
      call_rtl(io::RESET_FILE + static_cast<int>(t - static_cast<unsigned>(T::RESET_FILE)));
      break;
    case T::RESET_TEXT:
    case T::APPEND_TEXT:
    case T::REWRITE_TEXT:
      push_var_address(expr_a(n));
      call_rtl(io::RESET_TEXT + static_cast<int>(t - static_cast<unsigned>(T::RESET_TEXT)));
      break;
    case T::RESET_FILEOF:
    case T::APPEND_FILEOF:
    case T::REWRITE_FILEOF:
      push_var_address(expr_a(n));
      // The second word is a plain number held in the node, not an expression, so it is pushed
      // directly; passing it to gen_expr would treat the number as a node.
      g_.emit.emit_push_constant(static_cast<int32_t>(expr_b(n)));
      call_rtl(io::RESET_FILEOF + static_cast<int>(t - static_cast<unsigned>(T::RESET_FILEOF)));
      break;
    case T::CLOSE:
      push_var_address(expr_arg(n));
      call_rtl(io::CLOSE);
      break;
    case T::READ_FILEOF:
    case T::WRITE_FILEOF:
      push_var_address(expr_a(n));
      push_var_address(expr_b(n));
      call_rtl(tag == T::READ_FILEOF ? io::READ_FILEOF : io::WRITE_FILEOF);
      break;
    case T::BLOCKREAD:
    case T::BLOCKWRITE: {
      expr result = expr_word(n, 4);
      push_var_address(expr_word(n, 1));
      push_var_address(expr_word(n, 2));
      push_value_or_const(expr_word(n, 3), 0);
      // The flag tells the routine whether the statement has a result variable.
      g_.emit.emit_push_constant(result ? 1 : 0);
      call_rtl(tag == T::BLOCKREAD ? io::BLOCKREAD : io::BLOCKWRITE);
      if (result) {
        // EAX is put on the operand stack before the result variable is generated, so computing
        // that variable's address cannot overwrite it. The size is that of the variable, so a
        // 2-byte one takes AX.
        s_.push_register(EAX, type_size(expr_type(result)));
        gen_expr(result);
        s_.swap_top_two();
        s_.emit_assign_top();
        s_.pop_values(1);
        check = false;
      }
      break;
    }
    case T::SEEK:
      push_var_address(expr_a(n));
      push_value_or_const(expr_b(n), 0);
      call_rtl(io::SEEK);
      check = false;
      break;
    case T::TRUNCATE:
      push_var_address(expr_arg(n));
      call_rtl(io::TRUNCATE);
      check = false;
      break;
    case T::ASSIGN:
      push_var_address(expr_a(n));
      push_var_address(expr_b(n));
      call_rtl(io::ASSIGN);
      check = false;
      break;
    case T::SETTEXTBUF: {
      add_call_line_record(expr_coor(n));
      expr buffer = expr_word(n, 2);
      push_var_address(expr_word(n, 1));
      push_var_address(buffer);
      // Without an explicit size the whole buffer variable is used: a buffer of 512 bytes pushes
      // 512.
      push_value_or_const(expr_word(n, 3), static_cast<int32_t>(type_size(expr_type(buffer))));
      call_rtl(io::SETTEXTBUF);
      check = false;
      break;
    }
    case T::HALT:
    case T::RUNERROR:
      // No registers are freed: the routine does not come back.
      add_call_line_record(expr_coor(n));
      push_value_or_const(expr_arg(n), 0);
      g_.emit_call_builtin(tag == T::HALT ? io::HALT : io::RUNERROR);
      forget_after_rtl_call();
      check = false;
      break;
    default:
      CODEGEN_ASSERT(false, expr_gen_module);
  }
  if (check) emit_io_check();
  s_.spill_to_temp = saved_mode;
}

// FILEPOS and FILESIZE (EAX) and EOF, EOLN (AL).
void ExprGen::gen_file_function(expr n) {
  using T = expr_tag;
  T tag = expr_tag_of(n);
  bool saved_mode = s_.spill_to_temp;
  s_.spill_to_temp = true;
  add_call_line_record(expr_coor(n));
  // These functions appear inside larger expressions, whose other operands may be in registers.
  // They are saved before the argument is pushed.
  s_.spill_registers(mask_call_clobbered);
  push_var_address(expr_arg(n));
  int routine = 0;
  switch (tag) {
    case T::FILEPOS: routine = io::FILEPOS; break;
    case T::FILESIZE: routine = io::FILESIZE; break;
    case T::EOF_: routine = io::EOF_FILE; break;
    case T::TEXT_EOF: routine = io::EOF_TEXT; break;
    // Any tag not listed ends up as EOLN, so a new file function needs a case of its own here and,
    // if it answers in EAX, a place in the size test below.
    default: routine = io::EOLN; break;
  }
  call_rtl(routine);
  bool dword = tag == T::FILEPOS || tag == T::FILESIZE;
  s_.push_register(EAX, dword ? 4 : 1);
  s_.top().coor = expr_coor(n);
  s_.spill_to_temp = saved_mode;
}

// ---- FILLCHAR ------------------------------------------------------------------------------

// Destination in EDI, count in ECX, value in EAX: JECXZ over REP STOSB.
void ExprGen::gen_fillchar(expr n) {
  add_call_line_record(expr_coor(n));
  gen_address_to_register(expr_word(n, 1), mask_byte_registers);
  // The destination is computed first, but generating the count and the value may need EDI. It is
  // therefore brought back into EDI at the end, once the other two registers are settled.
  s_.move_top_to_register(EDI);
  gen_expr(expr_word(n, 2));
  gen_expr(expr_word(n, 3));
  s_.move_top_to_register(EAX);
  // EAX is held so that moving the count into ECX cannot displace the value. Both holds outlast
  // the pop of their entries, which keeps the two registers untouched while the destination is
  // restored.
  lock(s_.top());
  s_.swap_top_two();
  s_.move_top_to_register(ECX);
  lock(s_.top());
  s_.pop_values(2);
  s_.restore_spilled(s_.top_handle());
  s_.move_top_to_register(EDI);
  bool was_valid = cache_valid();
  // The jump distance of 2 is the length of REP STOSB, so a count of 0 goes straight past it.
  // STOSB stores AL, so the upper bits of the value do not matter.
  emit_bytes({0xE3, 0x02, 0xF3, 0xAA});
  finish_emit(was_valid);
  unlock(value_reg(ECX));
  unlock(value_reg(EAX));
  s_.pop_values(1);
  // REP STOSB counts ECX down to 0 and leaves EDI past the last byte written, so neither holds its
  // former value. EAX is unchanged and is not forgotten.
  s_.forget_register(ECX);
  s_.forget_register(EDI);
  s_.forget_nonlocal_cache();
  g_.cache.invalidate();
}

// ---- open parameters ------------------------------------------------------------------------

// OPNSTR_HIGH, OPNARR_HIGH: the bound words stored after the address.
void ExprGen::gen_open_bound(expr n) {
  expr param = expr_arg(n);
  EntryRef t = expr_type(param);
  uint32_t size = 4;
  if (expr_tag_of(n) == expr_tag::OPNARR_HIGH) {
    CODEGEN_ASSERT(type_kind(t) == TYPE_OPEN_ARRAY, expr_gen_module);
    // An array of n dimensions has n High words in a row after the pointer, and the operand covers
    // them all: 3 dimensions give 12 bytes at offset 4.
    size = 4 * type_image(t).u32(t.offs + td::DIMENSIONS);
  }
  gen_expr(param);
  s_.materialize_top();
  CODEGEN_ASSERT(s_.top().tag == VAL_TAG_MEM, expr_gen_module);
  // No bound is loaded here. The descriptor is moved past the pointer and resized, and whoever
  // uses the operand reads the memory.
  s_.top().offs += 4;
  s_.top().size = size;
  s_.top().coor = expr_coor(n);
}

// OPN2STR: the string an open string points at, as a memory operand.
void ExprGen::gen_open_string_view(expr n) {
  gen_expr(expr_arg(n));
  s_.materialize_top();
  CODEGEN_ASSERT(s_.top().tag == VAL_TAG_MEM, expr_gen_module);
  // The slot holds a pointer, so the operand is turned from the slot into the memory it points at,
  // with the size of the string type the node asks for.
  top_address_to_mem(type_size(expr_type(n)), expr_coor(n));
}

}  // namespace orvpc
