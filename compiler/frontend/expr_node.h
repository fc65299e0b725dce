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
  CONST = 1, PROC_VALUE = 2, PROC_ADDR = 3, LITERAL_ADDR = 4, STATIC_ADDR = 5, METHOD = 6,
  STATIC_VAR = 7, VAR = 8, VAR_ADDR = 9,
  ASSN = 12, ASSN_OBJ = 13, ASSN_OPNSTR = 14, ASSN_OPNARR = 15, ASSN_PORT = 16,
  OP_AND = 18, OP_AND_LOG = 19, OP_SHL = 20, OP_SHR = 21, OP_OR = 22, OP_OR_LOG = 23,
  OP_XOR = 24, OP_XOR_LOG = 25, OP_ADD = 26, OP_SUB = 27, OP_MUL = 28, OP_DIV = 29,
  OP_MOD = 30, OP_FADD = 31, OP_FSUB = 32, OP_FMUL = 33, OP_FDIV = 34, OP_FCMP = 35,
  OP_FNEG = 36, OP_NEG = 37, OP_NOT_INT = 38, OP_NOT_LOG = 39, OP_CMP = 40,
  OP_CMP_MIXED = 41, OP_SCMP = 42, OP_IN = 43,
  CALL_FUNC = 44, CALL_PROC = 45, FIELD = 46, CAST_RANGE = 47, CAST_REAL = 48,
  ARR2STR = 49, RETYPE = 50, INDEX = 51, INDEX_OPNARR = 52, INDEX_OPNSTR = 53,
  INDEX_PTR = 54, DEREF = 55, DEREF_PROC = 56, REF = 57, REF_PROC = 58,
  CAST_PROC_ADDR = 59, CAST_PROC_VAL = 60, SUCC = 61, PRED = 62, INC = 63, DEC = 64,
  ADDAB = 65, SUBAB = 66, FADDAB = 67, FSUBAB = 68, FMULAB = 69, FDIVAB = 70,
  INCLUDE = 71, EXCLUDE = 72, ROUND = 73, TRUNC = 74, FABS = 75, IABS = 76, FSQR = 77,
  ISQR = 78, USQR = 79, STR_CONCAT = 80, NEW_PTR = 81, NEW_FUNC = 82, DISPOSE = 83,
  FAIL = 84, EXIT = 85, BREAK = 86, CONTINUE = 87, MEM = 88, MEMW = 89, MEMD = 90,
  MEML = 91, PORT = 92, PORTW = 93, PORTD = 94, PTR = 95,
  SEQ = 98, SIZEOF = 99, SIZEOF_OPNSTR = 100, SIZEOF_OPNARR = 101, TYPEOF = 102,
  TYPE_REF = 103, CAST_SET = 104, SET_CONS = 105, SET_ADD = 106, SET_SUB = 107,
  SET_MUL = 108, SET_EQ = 109, SET_NE = 110, SET_LE = 111, SET_GE = 112, VAL_INT = 113,
  VAL_REAL = 114, READ = 115, READLN = 116, WRITE = 117, WRITELN = 118,
  RESET_FILEOF = 119, APPEND_FILEOF = 120, REWRITE_FILEOF = 121, RESET_TEXT = 122,
  APPEND_TEXT = 123, REWRITE_TEXT = 124, RESET_FILE = 125, APPEND_FILE = 126,
  REWRITE_FILE = 127, CLOSE = 128, READ_FILEOF = 129, WRITE_FILEOF = 130,
  BLOCKREAD = 133, BLOCKWRITE = 134, FILEPOS = 135, FILESIZE = 136, SEEK = 137,
  TRUNCATE = 138, ASSIGN = 139,
  EOF_ = 140,  // EOF (the C library owns the plain name)
  TEXT_EOF = 141, EOLN = 142, HALT = 143, RUNERROR = 144, STR2OPN = 145, ARR2OPN = 146,
  OPNSTR_HIGH = 147, OPNARR_HIGH = 148, OPN2STR = 149, NIL = 150, STR = 151,
  FILLCHAR = 152, SETTEXTBUF = 153, LINK_ADDR = 154, SAVED_VALUE = 155, EMPTY = 156,
};
constexpr unsigned expr_tag_limit = 157;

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
