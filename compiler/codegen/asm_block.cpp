// Inline assembler: ASM ... END blocks, line structure, local and declared
// labels, the register table and the operand parser.
#include <cstring>

#include "codegen_error.h"
#include "driver/messages.h"
#include "frontend/ident.h"
#include "frontend/scanner.h"
#include "frontend/types.h"
#include "inline_asm.h"

namespace orvpc {

namespace {

using x86::no_reg;

// On a match number goes into the operand's base and kind into its tag. Numbers repeat across
// widths: AH, ESP and SP are all 4, so only the size taken from the type tells them apart.
struct register_row {
  const char* name;
  uint8_t number;
  uint8_t kind;
  uint32_t type;  // SYSTEM type offset
};

constexpr register_row register_table[38] = {
    {"EAX", 0, ASM_REG, sys::DWORD}, {"EBX", 3, ASM_REG, sys::DWORD}, {"ECX", 1, ASM_REG, sys::DWORD},
    {"EDX", 2, ASM_REG, sys::DWORD}, {"ESI", 6, ASM_REG, sys::DWORD}, {"EDI", 7, ASM_REG, sys::DWORD},
    {"EBP", 5, ASM_REG, sys::DWORD}, {"ESP", 4, ASM_REG, sys::DWORD},
    {"AX", 0, ASM_REG, sys::WORD},   {"BX", 3, ASM_REG, sys::WORD},   {"CX", 1, ASM_REG, sys::WORD},
    {"DX", 2, ASM_REG, sys::WORD},   {"SI", 6, ASM_REG, sys::WORD},   {"DI", 7, ASM_REG, sys::WORD},
    {"BP", 5, ASM_REG, sys::WORD},   {"SP", 4, ASM_REG, sys::WORD},
    {"AL", 0, ASM_REG, sys::BYTE},   {"BL", 3, ASM_REG, sys::BYTE},   {"CL", 1, ASM_REG, sys::BYTE},
    {"DL", 2, ASM_REG, sys::BYTE},   {"AH", 4, ASM_REG, sys::BYTE},   {"BH", 7, ASM_REG, sys::BYTE},
    {"CH", 5, ASM_REG, sys::BYTE},   {"DH", 6, ASM_REG, sys::BYTE},
    {"CS", SEG_CS, ASM_SEG, sys::WORD}, {"SS", SEG_SS, ASM_SEG, sys::WORD},
    {"DS", SEG_DS, ASM_SEG, sys::WORD}, {"ES", SEG_ES, ASM_SEG, sys::WORD},
    {"FS", SEG_FS, ASM_SEG, sys::WORD}, {"GS", SEG_GS, ASM_SEG, sys::WORD},
    {"MM0", 0, ASM_REG, sys::QWORD_STR}, {"MM1", 1, ASM_REG, sys::QWORD_STR},
    {"MM2", 2, ASM_REG, sys::QWORD_STR}, {"MM3", 3, ASM_REG, sys::QWORD_STR},
    {"MM4", 4, ASM_REG, sys::QWORD_STR}, {"MM5", 5, ASM_REG, sys::QWORD_STR},
    {"MM6", 6, ASM_REG, sys::QWORD_STR}, {"MM7", 7, ASM_REG, sys::QWORD_STR},
};

uint8_t tok() { return scan().kind; }
uint32_t pos() { return scan().token_position; }
// False for any token that is not an identifier, so it can be asked at every point of a line. The
// match is exact, case included.
bool ident_is(const char* word) {
  return tok() == TK_IDENT && scan().ident_len == std::strlen(word) &&
         std::memcmp(scan().ident, word, scan().ident_len) == 0;
}
// Returns a copy, which stays good after next_token has moved the scanner on.
std::string ident_text() { return std::string(scan().ident, scan().ident_len); }

// Ends the parse through codegen_fail, whereas report_error notes a message and lets the line go
// on.
[[noreturn]] void syntax_expected(uint32_t coor, const char* what) {
  codegen_fail(coor, "Syntax error: expected %s", what);
}

}  // namespace

EntryRef InlineAssembler::void_type() const { return system_ref(sys::VOID_); }

// An empty reference and VOID both count as untyped. PTR, field selection and addition use this to
// decide whether a type carries over.
bool InlineAssembler::is_untyped(const asm_operand& op) const {
  return op.type.offs == 0 || refs_equal(op.type, void_type());
}

// Type and operand size are changed together, so that the size follows a cast or a selected field.
void InlineAssembler::set_type(asm_operand& op, EntryRef type) {
  op.type = type;
  op.value.size = type_size(type);
}

// Changes the size alone; the type stays and may then disagree with it.
void InlineAssembler::set_size(asm_operand& op, uint32_t size) { op.value.size = size; }

// Clears registers, scale, segment and relocation, and keeps only the source position. A caller
// that wants a typed constant must set the type after this call.
void InlineAssembler::make_immediate(asm_operand& op, int32_t value) {
  uint32_t coor = op.value.coor;
  op = asm_operand{};
  op.value = value_const(value, 0);
  op.value.coor = coor;
  set_type(op, void_type());
}

void InlineAssembler::expect(uint8_t kind) {
  if (tok() != kind) syntax_expected(pos(), token_name(kind));
  next_token();
}

// ---- block --------------------------------------------------------------------

// Line record at the current token: its line and its offset in the source.
void InlineAssembler::add_line() { g_.add_token_line_record(line_kind_statement); }

void InlineAssembler::compile_asm_statement() {
  if (tok() != TK_ASM) syntax_expected(pos(), token_name(TK_ASM));
  // Entered before the token after ASM is read, so that it is already scanned by the assembler's
  // rules. The mode is left before the token after END is read for the same reason.
  AsmModeSave mode = enter_asm_mode();
  std::vector<local_label> outer;
  // Local labels belong to one block. The enclosing set is put aside here and put back on both the
  // normal and the failing way out.
  outer.swap(labels_);
  // The block may change these registers without asking the allocator, so they count as used in
  // the routine.
  g_.anst.used_registers |= register_mask[x86::EBX] | register_mask[x86::ECX] | register_mask[x86::EDX];
  try {
    next_token();
    for (;;) {
      if (tok() == TK_SEMI) {
        next_token();
        continue;
      }
      if (tok() != TK_IDENT) syntax_expected(pos(), token_name(TK_SEMI));
      if (ident_is("END")) break;
      add_line();
      assemble_line();
    }
    // END gets a line record of its own.
    add_line();
  } catch (...) {
    leave_asm_mode(mode);
    labels_.swap(outer);
    throw;
  }
  leave_asm_mode(mode);
  // Must run while labels_ still holds this block's labels, that is before the swap back.
  report_undefined_local_labels();
  labels_.swap(outer);
  next_token();
}

void InlineAssembler::report_undefined_local_labels() {
  for (local_label& l : labels_) {
    if (l.defined) continue;
    // The position is that of the label's first mention, so a label used several times gives one
    // message.
    report_error(l.coor, "local label %s not defined", l.name.c_str());
    // placed at the block end so that no jump is left without a target
    l.defined = true;
    g_.jumps.label_define(l.label);
  }
}

// Uses and definitions share this lookup. A jump to @1 ahead of its definition creates the entry
// and its jump label, and the later definition finds the same number.
uint32_t InlineAssembler::asm_local_label(const std::string& name, uint32_t coor) {
  for (const local_label& l : labels_)
    if (l.name == name) return l.label;
  local_label l;
  l.name = name;
  l.label = g_.jumps.label_new();
  l.coor = coor;
  labels_.push_back(l);
  return l.label;
}

// Labels at the start of a line, then one instruction (after any prefixes).
void InlineAssembler::assemble_line() {
  line_failed_ = false;
  while (tok() == TK_IDENT && define_line_label()) {
  }
  // A line may consist of labels alone.
  if (at_line_end()) return;
  for (;;) {
    if (tok() != TK_IDENT) syntax_expected(pos(), token_name(TK_SEMI));
    const asm_mnemonic* row = asm_find_mnemonic(scan().ident, scan().ident_len);
    if (!row) codegen_fail(pos(), "unknown operation code");
    // Set before anything is emitted, so that errors raised while encoding point at this mnemonic.
    g_.set_position(pos());
    // A prefix emits its byte at once and the loop reads the next word of the same line, so
    // prefixes can be stacked. A semicolon right after one is a syntax error, because an
    // instruction must follow.
    if (row->cls == AsmClass::prefix) {
      put8(row->data[0]);
      next_token();
      continue;
    }
    assemble_instruction(*row);
    break;
  }
  end_of_instruction();
}

// A label definition at the current identifier; false when the identifier
// is not followed by a colon (it is then the mnemonic, still current).
bool InlineAssembler::define_line_label() {
  uint32_t coor = pos();
  // A name with @ at the start of a line can only be a label, so a missing colon is an error here.
  // Other names may turn out to be the mnemonic.
  if (scan().ident[0] == '@') {
    std::string name = ident_text();
    next_token();
    if (tok() != TK_COLON) syntax_expected(pos(), token_name(TK_COLON));
    uint32_t label = asm_local_label(name, coor);
    // asm_local_label returns only the number, so the record is looked up again to test and set
    // its defined mark. A second definition is reported and the first one stands.
    for (local_label& l : labels_) {
      if (l.label != label) continue;
      if (l.defined) {
        report_error(coor, "duplicate label %s", name.c_str());
      } else {
        l.defined = true;
        g_.jumps.label_define(label);
      }
    }
    next_token();
    return true;
  }
  // Telling a label from a mnemonic takes one token of lookahead. In MOV EAX, 1 the token after
  // MOV is no colon, so the scanner is put back and MOV is read again as the operation.
  ScannerMark mark = scanner_save_state();
  std::string name = ident_text();
  next_token();
  if (tok() != TK_COLON) {
    scanner_restore_state(mark);
    return false;
  }
  // The scanner now stands on the colon, so the saved name is handed back for the symbol lookup.
  set_current_identifier(name.c_str());
  bool found = lookup_identifier();
  const LastLookup ll = last_lookup();
  if (found && (ll.img->u32(ll.offs + idf::FLAGS) & idf::F_LABEL)) {
    // A declared label can be placed only in the routine that declares it; one from another level
    // fails the assertion.
    CODEGEN_ASSERT(ll.img->u8(ll.offs + idf::LEVEL) == routine_.level, stmt_asm_module);
    g_.jumps.label_define(ll.img->u32(ll.offs + idf::LABEL));
    // Marks the symbol itself, so that the definition is known outside the assembler block too.
    ll.img->put_u32(ll.offs + idf::FLAGS, ll.img->u32(ll.offs + idf::FLAGS) | idf::F_LABEL_DEFINED);
  } else {
    report_error(coor, "label %s not defined", name.c_str());
  }
  next_token();
  return true;
}

// End of input counts as a line end, so skip_line stops even in a block without END.
bool InlineAssembler::at_line_end() const { return tok() == TK_SEMI || ident_is("END") || tok() == TK_EOF; }

void InlineAssembler::skip_line() {
  while (!at_line_end()) next_token();
}

// For errors after which the rest of the line makes no sense. The flag tells end_of_instruction
// that the line has had its message.
void InlineAssembler::line_error(uint32_t coor, const char* text) {
  report_error(coor, "%s", text);
  line_failed_ = true;
  skip_line();
}

void InlineAssembler::end_of_instruction() {
  if (line_failed_) skip_line();
  // The terminator is left in place: the block loop skips the semicolon and needs to see END
  // itself.
  if (tok() == TK_SEMI || ident_is("END")) return;
  syntax_expected(pos(), token_name(TK_SEMI));
}

// ---- registers ------------------------------------------------------------------

bool InlineAssembler::asm_find_register(asm_operand& op) {
  // No name in the table is longer than three characters. On failure neither the operand nor the
  // current token has changed, so the caller can try something else.
  if (tok() != TK_IDENT || scan().ident_len > 3) return false;
  for (const register_row& r : register_table) {
    if (!ident_is(r.name)) continue;
    uint32_t coor = op.value.coor;
    op = asm_operand{};
    op.value.tag = r.kind;
    op.value.base = r.number;
    op.value.coor = coor;
    set_type(op, system_ref(r.type));
    next_token();
    return true;
  }
  return false;
}

// ST alone means ST(0). The number in parentheses is a full constant expression, so ST(1+1) is
// ST(2); values outside 0 to 7 end the parse.
bool InlineAssembler::asm_parse_st_register(asm_operand& op) {
  if (!ident_is("ST")) return false;
  uint32_t coor = op.value.coor;
  next_token();
  int32_t n = 0;
  if (tok() == TK_LPAREN) {
    next_token();
    uint32_t at = pos();
    n = asm_parse_constant();
    expect(TK_RPAREN);
    if (n < 0 || n > 7) codegen_fail(at, "register # must be lower than 8");
  }
  op = asm_operand{};
  op.value.tag = ASM_ST;
  op.value.base = static_cast<uint8_t>(n);
  op.value.coor = coor;
  set_type(op, void_type());
  return true;
}

// ---- operand grammar --------------------------------------------------------------

int32_t InlineAssembler::asm_parse_constant() {
  asm_operand op;
  asm_parse_expression(op);
  asm_require_immediate(op);
  asm_require_absolute(op);
  return op.value.offs;
}

// The lowest level of the grammar. AND, OR and XOR have equal rank and group from the left: 1 OR 2
// AND 2 is (1 OR 2) AND 2, which gives 2.
void InlineAssembler::asm_parse_expression(asm_operand& op) {
  uint32_t coor = pos();
  parse_sum(op);
  for (;;) {
    int which = ident_is("AND") ? 0 : ident_is("OR") ? 1 : ident_is("XOR") ? 2 : -1;
    if (which < 0) break;
    next_token();
    asm_operand right;
    parse_sum(right);
    asm_require_immediate(right);
    asm_require_absolute(right);
    if (which == 0) op.value.offs &= right.value.offs;
    else if (which == 1) op.value.offs |= right.value.offs;
    else op.value.offs ^= right.value.offs;
  }
  op.value.coor = coor;
  asm_normalize_esp_index(op);
}

void InlineAssembler::parse_sum(asm_operand& op) {
  uint32_t coor = pos();
  if (ident_is("NOT")) {
    next_token();
    // NOT covers the whole sum that follows it: NOT 1 + 2 is the complement of 3, that is -4.
    parse_sum(op);
    asm_require_immediate(op);
    asm_require_absolute(op);
    op.value.offs = ~op.value.offs;
  } else {
    parse_product(op);
    while (tok() == TK_PLUS || tok() == TK_MINUS) {
      bool plus = tok() == TK_PLUS;
      next_token();
      asm_operand right;
      parse_product(right);
      if (plus) {
        asm_add_operands(op, right);
      } else {
        // Addition can join registers and addresses, but only a plain number can be subtracted:
        // EBX-4 is accepted, EBX-ECX is not.
        asm_require_immediate(right);
        asm_require_absolute(right);
        op.value.offs -= right.value.offs;
      }
    }
  }
  op.value.coor = coor;
  asm_normalize_esp_index(op);
}

void InlineAssembler::parse_product(asm_operand& op) {
  uint32_t coor = pos();
  parse_offset_term(op);
  for (;;) {
    if (ident_is("PTR")) {
      uint32_t at = pos();
      next_token();
      // Parsing the operand overwrites op, so the type on the left is saved first. In DWORD PTR
      // [EBX] the left side is a typed zero, and its type is put on the memory operand afterwards.
      EntryRef type = op.type;
      bool typed = !is_untyped(op);
      if (!typed) report_error(at, "typed expression required");
      parse_offset_term(op);
      if (typed) set_type(op, type);
    } else if (tok() == TK_STAR) {
      next_token();
      asm_operand right;
      parse_offset_term(right);
      // Lets 4*ESI and ESI*4 take the same path.
      if (right.value.tag == ASM_REG) std::swap(op, right);
      asm_require_immediate(right);
      asm_require_absolute(right);
      if (op.value.tag == ASM_REG) {
        // The x86 address encoding has no form with ESP as a scaled index.
        if (op.value.base == x86::ESP) codegen_fail(op.value.coor, "invalid index register");
        int32_t s = right.value.offs;
        if (s == 1 || s == 2 || s == 4 || s == 8) {
          // The register moves from base to index, which leaves the base free for a later
          // addition. ESI*4 becomes index ESI with scale 4 and no base.
          op.value.tag = ASM_ADDR;
          op.value.indx = op.value.base;
          op.value.base = no_reg;
          op.value.scale = static_cast<uint8_t>(s);
        } else {
          report_error(right.value.coor, "invalid scale value");
        }
      } else {
        asm_require_immediate(op);
        asm_require_absolute(op);
        // Multiplied as unsigned, so that an overflow wraps to 32 bits instead of being undefined.
        op.value.offs = static_cast<int32_t>(static_cast<uint32_t>(op.value.offs) *
                                             static_cast<uint32_t>(right.value.offs));
      }
    } else if (tok() == TK_SLASH || ident_is("MOD") || ident_is("SHL") || ident_is("SHR")) {
      int which = tok() == TK_SLASH ? 0 : ident_is("MOD") ? 1 : ident_is("SHL") ? 2 : 3;
      next_token();
      asm_operand right;
      parse_offset_term(right);
      asm_require_immediate(op);
      asm_require_absolute(op);
      asm_require_immediate(right);
      asm_require_absolute(right);
      // These operators work on unsigned values: -4 / 2 gives 0x7FFFFFFE, not -2. Shift counts are
      // taken modulo 32, so 1 SHL 33 is 2. A zero divisor is reported and parsing goes on with 0.
      uint32_t a = static_cast<uint32_t>(op.value.offs), b = static_cast<uint32_t>(right.value.offs);
      uint32_t r = 0;
      if (which <= 1 && b == 0) {
        report_error(right.value.coor, "division by zero");
      } else {
        switch (which) {
          case 0: r = a / b; break;
          case 1: r = a % b; break;
          case 2: r = a << (b % 32); break;
          default: r = a >> (b % 32); break;
        }
      }
      op.value.offs = static_cast<int32_t>(r);
    } else {
      break;
    }
  }
  op.value.coor = coor;
  asm_normalize_esp_index(op);
}

void InlineAssembler::parse_offset_term(asm_operand& op) {
  uint32_t coor = pos();
  if (ident_is("OFFSET")) {
    next_token();
    parse_offset_term(op);
    if (op.value.tag == ASM_MEM || op.value.tag == ASM_IMM) {
      // The registers are dropped but the displacement and its relocation stay. OFFSET of a
      // variable at [EBP-8] is therefore the number -8, and that of a global variable is its
      // relocated address.
      op.value.tag = ASM_IMM;
      op.value.base = op.value.indx = no_reg;
      op.value.scale = 0;
      op.seg = SEG_NONE;
      set_type(op, void_type());
    } else {
      report_error(coor, "invalid operand type");
      // Set first because make_immediate keeps the position it finds.
      op.value.coor = coor;
      make_immediate(op, 0);
    }
    op.value.coor = coor;
    return;
  }
  parse_postfix(op);
  if (tok() == TK_COLON) {
    next_token();
    // Tag and number are read before the expression after the colon overwrites op. If the left
    // side is no segment register, the error is reported and the expression is used without an
    // override.
    bool segment = op.value.tag == ASM_SEG;
    uint8_t seg = op.value.base;
    if (!segment) report_error(coor, "segment register required");
    asm_parse_expression(op);
    if (segment) op.seg = seg;
  }
  op.value.coor = coor;
}

void InlineAssembler::parse_postfix(asm_operand& op) {
  uint32_t coor = pos();
  op.value.coor = coor;
  parse_factor(op);
  for (;;) {
    if (tok() == TK_DOT) {
      next_token();
      if (tok() == TK_AMP) next_token();
      // A number after the dot is a displacement: [EBX].4 is [EBX+4].
      if (tok() == TK_INT) {
        asm_operand right;
        parse_factor(right);
        asm_add_operands(op, right);
        continue;
      }
      if (tok() != TK_IDENT) syntax_expected(pos(), token_name(TK_IDENT));
      std::string name = ident_text();
      // A field of the operand's own type wins over other meanings of the name. Next comes a type
      // name, which recasts the operand so that a further dot can select its fields, and last a
      // symbol whose value is added.
      if (select_field(op, name.c_str())) {
        next_token();
        continue;
      }
      if (lookup_identifier() &&
          (last_lookup().img->u32(last_lookup().offs + idf::FLAGS) & idf::F_TYPE)) {
        set_type(op, type_of_last_lookup());
        next_token();
        continue;
      }
      asm_operand right;
      right.value.coor = pos();
      parse_identifier_operand(right);
      asm_add_operands(op, right);
    } else if (tok() == TK_LBRACK) {
      asm_operand right;
      right.value.coor = pos();
      parse_factor(right);
      asm_add_operands(op, right);
      // Table[ESI] adds the index to the address of Table. The tag is set in any case, since a
      // faulty bracket comes back as the immediate 0.
      op.value.tag = ASM_MEM;
    } else {
      break;
    }
  }
  op.value.coor = coor;
}

// A field of the operand's record type, or a field member of its object
// type or of one of the object's ancestors.
bool InlineAssembler::select_field(asm_operand& op, const char* name) {
  if (is_untyped(op)) return false;
  EntryRef t = op.type;
  uint8_t kind = type_kind(t);
  if (kind == TYPE_RECORD) {
    const Image& img = type_image(t);
    // The walk ends after at most img.top() + 1 steps, so a list that loops back on itself cannot
    // hang the compiler.
    uint32_t steps = 0;
    for (uint32_t f = img.u32(t.offs + td::FIRST_FIELD); f && steps <= img.top();
         f = img.u32(f + rf::NEXT), ++steps) {
      if (img.cstr(f + rf::NAME) != name) continue;
      EntryRef ft = rebase_ref(t.unit, load_ref(img, f + rf::TYPE));
      // Adds to the displacement already there and takes over the field's type, so selections can
      // be chained. A field at offset 8 of [EBX] gives [EBX+8].
      op.value.offs += static_cast<int32_t>(img.u32(f + rf::OFFSET));
      set_type(op, ft);
      return true;
    }
    return false;
  }
  // objects: the field members of the type and of its ancestors
  for (uint32_t depth = 0; kind == TYPE_OBJECT && depth < 64; ++depth) {
    const Image& img = type_image(t);
    uint32_t steps = 0;
    for (uint32_t m = img.u32(t.offs + objt::FIRST_MEMBER); m && steps <= img.top();
         m = img.u32(m + mbr::NEXT), ++steps) {
      if (!(img.u32(m + mbr::FLAGS) & mbr::F_FIELD) || img.cstr(m + mbr::NAME) != name) continue;
      EntryRef ft = rebase_ref(t.unit, load_ref(img, m + mbr::TYPE));
      op.value.offs += static_cast<int32_t>(img.u32(m + mbr::OFFSET));
      set_type(op, ft);
      return true;
    }
    if (!(img.u8(t.offs + objt::FLAGS) & objt::HAS_ANCESTOR)) return false;
    t = rebase_ref(t.unit, load_ref(img, t.offs + objt::ANCESTOR));
    kind = type_kind(t);
  }
  return false;
}

void InlineAssembler::parse_factor(asm_operand& op) {
  uint32_t coor = pos();
  op.value.coor = coor;
  switch (tok()) {
    case TK_MINUS:
      next_token();
      parse_factor(op);
      if (op.value.tag == ASM_IMM || op.value.tag == ASM_MEM) {
        // Negated as unsigned, so that 0x80000000 gives itself without signed overflow. For a
        // memory operand only the displacement changes.
        op.value.offs = static_cast<int32_t>(0u - static_cast<uint32_t>(op.value.offs));
      } else {
        report_error(coor, "invalid operand type");
      }
      break;
    case TK_INT:
      make_immediate(op, static_cast<int32_t>(static_cast<uint32_t>(scan().int_value)));
      next_token();
      break;
    case TK_STRING: {
      uint32_t n = scan().str_len;
      if (n > 4) report_error(coor, "character constant too long");
      uint32_t v = 0;
      // The first character ends up in the highest byte used: 'AB' becomes 0x4142. Beyond four
      // characters the rest is left out after the error.
      for (uint32_t i = 0; i < n && i < 4; ++i) v = v << 8 | static_cast<uint8_t>(scan().token_buffer[i]);
      make_immediate(op, static_cast<int32_t>(v));
      next_token();
      break;
    }
    // The ampersand skips the register and keyword tests, so &EAX means a symbol named EAX.
    case TK_AMP:
      next_token();
      if (tok() != TK_IDENT) syntax_expected(pos(), token_name(TK_IDENT));
      parse_identifier_operand(op);
      break;
    case TK_LPAREN:
      next_token();
      asm_parse_expression(op);
      expect(TK_RPAREN);
      break;
    case TK_LBRACK: {
      next_token();
      asm_parse_expression(op);
      expect(TK_RBRACK);
      uint8_t kind = op.value.tag;
      // Only 32-bit registers may stand alone in brackets: [EBX] passes, [BX] is reported.
      if (kind == ASM_REG && op.value.size != 4) report_error(op.value.coor, "32-bit register reqired");
      // Brackets take the type away from registers, sums and numbers, so the access size must come
      // from elsewhere. A memory operand keeps its type: [X] is the same as X for a variable.
      if (kind == ASM_REG || kind == ASM_ADDR || kind == ASM_IMM) set_type(op, void_type());
      if (kind == ASM_REG || kind == ASM_ADDR || kind == ASM_IMM || kind == ASM_MEM) {
        op.value.tag = ASM_MEM;
      } else {
        report_error(op.value.coor, "invalid operand type");
        make_immediate(op, 0);
      }
      break;
    }
    case TK_IDENT:
      if (ident_is("HIGH") || ident_is("LOW")) {
        bool high = ident_is("HIGH");
        next_token();
        parse_factor(op);
        asm_require_immediate(op);
        asm_require_absolute(op);
        // Applied to 1234h, HIGH gives 12h and LOW gives 34h.
        op.value.offs = high ? (op.value.offs >> 8) & 0xFF : op.value.offs & 0xFF;
      } else if (ident_is("TYPE")) {
        next_token();
        parse_factor(op);
        // The operand itself is discarded and only its size in bytes is kept.
        make_immediate(op, static_cast<int32_t>(op.value.size));
      } else if (!asm_find_register(op) && !asm_parse_st_register(op)) {
        // Reached after the register names have been ruled out, so a symbol that shares a
        // register's name is hidden here unless it is written with an ampersand.
        parse_identifier_operand(op);
      }
      break;
    default:
      syntax_expected(coor, "asm expression");
  }
  op.value.coor = coor;
}

void InlineAssembler::parse_identifier_operand(asm_operand& op) {
  uint32_t coor = pos();
  static constexpr struct {
    const char* name;
    uint32_t type;
  } casts[] = {{"BYTE", sys::BYTE}, {"WORD", sys::WORD}, {"DWORD", sys::DWORD},
               {"QWORD", sys::QWORD_STR}, {"TBYTE", sys::TBYTE_STR}};
  // The size words are matched before the symbol table is searched, so a declared symbol of the
  // same name does not replace them.
  for (const auto& c : casts) {
    if (ident_is(c.name)) {
      asm_apply_type_cast(op, system_ref(c.type));
      return;
    }
  }
  std::string name = ident_text();
  // @RESULT is the one @ name that goes through the symbol table; the others are local labels of
  // the block.
  if (name[0] == '@' && name != "@RESULT") {
    uint32_t label = asm_local_label(name, coor);
    op = asm_operand{};
    op.value = value_mem(no_reg, 0, 0);
    op.value.flags = val_storable | reloc_code_label;
    // For a code label this field carries the jump label number. It may still be undefined, as the
    // relocation flag leaves the address to be filled in later.
    op.value.target.unit = label;
    op.value.coor = coor;
    set_type(op, void_type());
    next_token();
    return;
  }
  if (!lookup_identifier()) codegen_fail(coor, "Undefined identifier %s", name.c_str());
  const LastLookup ll = last_lookup();
  uint32_t flags = ll.img->u32(ll.offs + idf::FLAGS);
  if (flags & idf::F_STDPROC) codegen_fail(coor, "builtin procedures not allowed there");
  if (flags & idf::F_VAR) {
    parse_variable(op, flags);
  } else if (flags & idf::F_ROUTINE) {
    op = asm_operand{};
    op.value = value_const(0, 4);
    // A routine name stands for its address: a zero with a relocation that names the routine and
    // its unit.
    op.value.flags = reloc_routine;
    op.value.target = {ll.img->u32(ll.offs + idf::ROUTINE), ll.unit};
    set_type(op, system_ref(sys::DWORD));
    next_token();
  } else if (flags & idf::F_TYPE) {
    asm_apply_type_cast(op, type_of_last_lookup());
    return;
  } else if (flags & idf::F_CONST) {
    EntryRef type = type_of_last_lookup();
    op = asm_operand{};
    op.value = value_const(static_cast<int32_t>(ll.img->u32(ll.offs + idf::VALUE)), 4);
    set_type(op, type);
    next_token();
  } else {
    codegen_fail(coor, "idenitifiers of this type not supported");
  }
  op.value.coor = coor;
}

void InlineAssembler::parse_variable(asm_operand& op, uint32_t flags) {
  const LastLookup ll = last_lookup();
  const Image& img = *ll.img;
  uint32_t coor = pos();
  EntryRef type = type_of_last_lookup();
  uint8_t level = img.u8(ll.offs + idf::LEVEL);
  int32_t offs = static_cast<int32_t>(img.u32(ll.offs + idf::ADDRESS));
  // Such a variable's slot is treated as holding a pointer, so the operand is typed as a dword:
  // reading it yields the address, not the variable's value.
  if (flags & (idf::F_BY_ADDRESS | idf::F_COPY_AT_ENTRY)) type = system_ref(sys::DWORD);
  // For a with alias held by address, the slot's offset is kept in DATA_OFFSET instead of ADDRESS.
  if ((flags & idf::F_WITH_ALIAS) && (flags & idf::F_BY_ADDRESS))
    offs = static_cast<int32_t>(img.u32(ll.offs + idf::DATA_OFFSET));
  op = asm_operand{};
  op.value = value_mem(no_reg, offs, 4);
  // Level 255 marks data with a fixed place, reached through a relocation instead of a frame. A
  // symbol in the current image names its own unit; one found elsewhere belongs to the unit it was
  // found in.
  if (level == 255) {
    op.value.flags |= reloc_block;
    uint32_t block = img.u32(ll.offs + idf::DATA_BLOCK);
    op.value.target = &img == &cimg() ? entry_ref{block, img.u32(ll.offs + idf::DATA_UNIT)} : entry_ref{block, ll.unit};
  } else if (level == routine_.level) {
    if (routine_.has_frame) {
      op.value.base = x86::EBP;
    } else {
      // Without a frame no EBP has been pushed, so everything lies 4 bytes closer: a parameter at
      // [EBP+8] is at [ESP+4]. This holds only until the block moves ESP itself.
      op.value.base = x86::ESP;
      op.value.offs -= 4;
    }
  } else {
    // The offset counts from another routine's frame, and no code is made here to reach it, hence
    // the warning.
    print_warning(coor, "non-local variable used");
    op.value.base = x86::EBP;
  }
  op.value.coor = coor;
  set_type(op, type);
  next_token();
}

void InlineAssembler::asm_apply_type_cast(asm_operand& op, EntryRef type) {
  uint32_t coor = pos();
  next_token();
  if (tok() == TK_LPAREN || tok() == TK_LBRACK) {
    // With a bracket the type is put on the factor inside it. Bare registers are refused, since
    // their width is fixed by their name.
    parse_factor(op);
    if (op.value.tag == ASM_REG || op.value.tag == ASM_ADDR)
      codegen_fail(op.value.coor, "registers not allowed there");
    set_type(op, type);
  } else {
    op.value.coor = coor;
    // A type name on its own becomes a typed zero. PTR and TYPE read the type from it, and adding
    // it changes no address.
    make_immediate(op, 0);
    set_type(op, type);
  }
  op.value.coor = coor;
}

void InlineAssembler::asm_add_operands(asm_operand& left, const asm_operand& right) {
  ANST& l = left.value;
  const ANST& r = right.value;
  // Memory outweighs everything else; otherwise a register on either side makes the sum an
  // address.
  if (l.tag == ASM_MEM || r.tag == ASM_MEM) l.tag = ASM_MEM;
  else if (l.tag == ASM_REG || l.tag == ASM_ADDR || r.tag == ASM_REG || r.tag == ASM_ADDR) l.tag = ASM_ADDR;
  l.offs = static_cast<int32_t>(static_cast<uint32_t>(l.offs) + static_cast<uint32_t>(r.offs));
  // A second plain register becomes the index with scale 1, so EBX+ESI is base EBX, index ESI. A
  // third one has no place left and ends the parse.
  if (r.base != no_reg) {
    if (l.base == no_reg) {
      l.base = r.base;
    } else if (l.indx == no_reg) {
      l.indx = r.base;
      l.scale = 1;
    } else {
      codegen_fail(r.coor, "Invalid operand addition");
    }
  }
  if (r.indx != no_reg) {
    if (l.indx != no_reg) codegen_fail(r.coor, "Invalid operand addition");
    l.indx = r.indx;
    l.scale = r.scale;
  }
  constexpr uint8_t block_bits = reloc_block | reloc_block2;
  // One field of the code can take only one block address, so two cannot be added.
  if ((l.flags & block_bits) && (r.flags & block_bits))
    codegen_fail(r.coor, "One of addition operands must be absolute");
  if (r.reloc() && !l.reloc()) l.target = r.target;
  l.flags |= r.flags;
  if (right.seg != SEG_NONE && left.seg == SEG_NONE) left.seg = right.seg;
  // A sum that comes down to one register, such as EBX+0, is a register operand again and can be
  // used as one.
  if (l.tag == ASM_ADDR && l.indx == no_reg && l.offs == 0 && !l.reloc()) l.tag = ASM_REG;
  // A typed right side decides the type; an untyped one leaves the left side's type alone.
  if (!is_untyped(right)) set_type(left, right.type);
}

// ESP cannot be encoded as an index, so [EAX+ESP] is turned round to [ESP+EAX]. That works only
// with scale 1 and a different base. Only memory operands are changed, so each level calls this
// again in case brackets have just made one.
void InlineAssembler::asm_normalize_esp_index(asm_operand& op) {
  ANST& v = op.value;
  if (v.tag != ASM_MEM || v.indx != x86::ESP || v.base == no_reg) return;
  if (v.scale > 1 || v.base == x86::ESP) codegen_fail(v.coor, "invalid registers combination");
  v.indx = v.base;
  v.base = x86::ESP;
}

}  // namespace orvpc
