// Expression nodes: the trees that the expression parser builds and the
// code generator walks. A node is a head (type, position, tag, flags)
// followed by 32-bit operand words w1, w2, ... whose meaning the tag
// gives. Nodes live in a word arena of their own, named by 32-bit handles
// (0 = none), emptied wholesale after each build; they never reach a unit
// image.
#pragma once

#include <array>
#include <cstdint>

#include "image.h"

namespace orvpc {

using expr = uint32_t;  // node handle; 0 none

enum class expr_tag : uint8_t {
#define EXPR_TAG(tag, number, shape, words) tag = number,
#include "expr_tags.inc"
};
constexpr unsigned expr_tag_limit = 1 + [] {
  unsigned top = 0;
#define EXPR_TAG(tag, number, shape, words) top = number > top ? number : top;
#include "expr_tags.inc"
  return top;
}();

// Layout of a tag's operand words.
enum class expr_shape : uint8_t {
  invalid,     // no such tag
  value,       // CONST: value bytes from w1
  ref,         // w1-w2 an entry_ref
  literal,     // LITERAL_ADDR: count byte, characters, terminating zero from w1
  ref_offset,  // w1-w2 an entry_ref, w3 an offset
  method,      // w1 instance, w2 unit word, w3 static marker, w4 member entry
  binary,      // a, b, c, d
  unary,       // arg
  none,        // no operand words
  call,        // w1 procedure value, w2 n, then n (argument, mode) pairs
  pair,        // w1, w2
  triple,      // w1, w2, w3
  quad,        // w1 .. w4
  cast_range,  // src, low, high, dst unsigned, src unsigned, dst size, bounds ref
  concat,      // w1 n, n operands
  new_dispose, // w1 pointer, w2-w3 routine ref, w4 function form, then a call list
  mem,         // 0, address, 0, 0
  set_cons,    // 32 bytes, r, s, r pairs, s elements
  text_io,     // text I/O argument list
  arr2opn,     // w1 array, w2 n, n element counts
  word,        // one operand word that is not a node
};

struct expr_tag_info {
  const char* name;  // nullptr: not a tag
  expr_shape shape;
  uint8_t words;     // fixed operand words (the minimum for variable shapes)
};
extern const std::array<expr_tag_info, expr_tag_limit> expr_tag_table;
inline const expr_tag_info& expr_info(expr_tag t) { return expr_tag_table[static_cast<uint8_t>(t)]; }
bool expr_tag_valid(unsigned tag);

// Node flags.
constexpr uint8_t EXPR_LVALUE = 0x01;
constexpr uint8_t EXPR_NO_VALUE = 0x02;
// Formal-parameter mode bit of an untyped argument in call nodes.
constexpr uint32_t EXPR_ARG_UNTYPED = 0x02;

// ---- arena ------------------------------------------------------------------
// Empties the arena (make does it when it empties the scratch pool).
void expr_pool_clear();
uint32_t expr_pool_mark();
void expr_pool_release(uint32_t mark);
uint32_t expr_pool_words();

// ---- head and operand words ---------------------------------------------------
EntryRef expr_type(expr n);
void expr_set_type(expr n, EntryRef t);
uint32_t expr_coor(expr n);
expr_tag expr_tag_of(expr n);
uint8_t expr_flags(expr n);
void expr_set_flags(expr n, uint8_t flags);
uint32_t expr_word_count(expr n);
// w1 is index 1.
uint32_t expr_word(expr n, uint32_t i);
void expr_set_word(expr n, uint32_t i, uint32_t v);
EntryRef expr_ref_word(expr n, uint32_t i);  // words i, i+1
void expr_set_ref_word(expr n, uint32_t i, EntryRef r);
// The value bytes of a CONST (from w1; as many as the node has words for).
const uint8_t* expr_value_bytes(expr n);
uint8_t* expr_value_bytes_mut(expr n);
// A constant's value record in the current image: the node head (type, no
// position, CONST with the word count) and the value words.
uint32_t expr_store_const_record(EntryRef type, const void* value, uint32_t words);
inline expr expr_a(expr n) { return expr_word(n, 1); }
inline expr expr_b(expr n) { return expr_word(n, 2); }
inline expr expr_arg(expr n) { return expr_word(n, 1); }
inline expr expr_dst(expr n) { return expr_word(n, 1); }
inline expr expr_src(expr n) { return expr_word(n, 2); }

// ---- constructors ---------------------------------------------------------------
// A node with `words` operand words (zeroed) for the shapes of variable length.
expr expr_new_node(expr_tag tag, uint8_t flags, EntryRef type, uint32_t coor, uint32_t words);
expr expr_new_binary(expr_tag tag, uint8_t flags, EntryRef type, uint32_t coor, uint32_t a,
                     uint32_t b, uint32_t c = 0, uint32_t d = 0);
expr expr_new_unary(expr_tag tag, uint8_t flags, EntryRef type, uint32_t coor, uint32_t arg);
expr expr_new_nil(EntryRef type, uint32_t coor);
// An untyped address of an object, with the object's type noted; the type
// noted, or a zero reference.
expr expr_with_object_note(expr address, EntryRef object);
EntryRef expr_object_note(expr address);
// The type of the value a node gives where a value is needed: a
// parameterless function's result type.
EntryRef expr_value_type(expr n);
void expr_init_const(expr n, uint32_t value, EntryRef type, uint32_t coor);
expr expr_new_int_const(int32_t value, uint32_t system_offset, uint32_t coor);
expr expr_new_int64_const(uint32_t low, uint32_t high, uint32_t coor);
expr expr_new_real_const(double value, EntryRef type, uint32_t coor);
// A CONST of `size` value bytes.
expr expr_new_bytes_const(EntryRef type, uint32_t coor, const void* bytes, uint32_t size);
expr expr_new_string_const(uint32_t coor, const char* text, uint32_t n);
expr expr_typed_const_value(uint32_t coor);
expr expr_new_variable(EntryRef identifier);
expr expr_new_retype(EntryRef type, uint32_t coor, expr child);
expr expr_new_proc_value(EntryRef type, EntryRef routine_symbol, uint32_t coor);
expr expr_proc_value_of(EntryRef identifier, uint32_t coor);
// CALL_FUNC (function type: its result type) or CALL_PROC (no value) with
// room for the procedure type's parameters.
expr expr_new_call(expr procedure_value);
void expr_set_call_argument(expr call, uint32_t index, expr argument, uint32_t mode);

// ---- accessors and checks -------------------------------------------------------------
int32_t expr_const_int_value(expr n);
uint32_t expr_const_value_as_int(expr n);
double expr_const_real_value(expr n);
const char* expr_const_string(expr n);
void expr_require_const(expr n);
void expr_require_variable(expr n);
bool expr_is_variable(expr n);
bool expr_is_var_node(expr n);
void expr_reject_statement(expr n);
void expr_reject_type(expr n);
expr expr_strip_retype(expr n);
EntryRef type_ref_of(expr n);
bool expr_is_parameterless_proc(expr n);
uint32_t var_address_field(EntryRef identifier);

// Real formats of CONST nodes.
void double_to_extended(double v, uint8_t out[10]);
double extended_to_double(const uint8_t in[10]);

}  // namespace orvpc
