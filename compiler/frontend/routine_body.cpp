// Routine bodies: scope and level, parameters with their stack slots, SELF
// and RESULT, prologue and epilogue, frame optimisation and the listing.
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "codegen/code_gen.h"
#include "codegen/disasm.h"
#include "codegen/inline_asm.h"
#include "codegen/rtl_slots.h"
#include "decl.h"
#include "driver/switches.h"
#include "expr_parse.h"
#include "ident.h"
#include "parse_util.h"
#include "report.h"
#include "scanner.h"
#include "statements.h"
#include "type_parser.h"
#include "types.h"

namespace orvpc {

namespace {

CodeGen& gen() { return code_generator(); }

constexpr int rtl_stack_check = 25, rtl_interrupt_entry = 113, rtl_interrupt_exit = 114,
              rtl_open_array_copy = 76, rtl_open_array_copy_n = 109;
static_assert(rtl_slots::are_routine_slots({rtl_stack_check, rtl_interrupt_entry, rtl_interrupt_exit,
                                            rtl_open_array_copy, rtl_open_array_copy_n}),
              "a run-time routine is missing from the slot table");

RoutineBodyInfo g_last;

void put_bytes(std::initializer_list<uint8_t> bytes) {
  CodeBuffer& c = gen().code;
  c.reserve(bytes.size(), scan().token_position);
  for (uint8_t b : bytes) c.put8(b);
}

void add_line(uint8_t kind) { gen().add_token_line_record(kind); }

using parse::own_ref;

// The variable fields (+8 .. +40) of one identifier copied to another.
void copy_variable_fields(uint32_t to, uint32_t from) {
  uint8_t fields[idf::FIELDS_SIZE];
  cimg().get_bytes(from + idf::FLAGS, fields, idf::FIELDS_SIZE);
  cimg().put_bytes(to + idf::FLAGS, fields, idf::FIELDS_SIZE);
}

void set_variable(uint32_t id, uint32_t flags, EntryRef type, uint32_t level, int32_t offset) {
  Image& img = cimg();
  img.put_u32(id + idf::FLAGS, flags);
  store_ref(img, id + idf::TYPE, type);
  img.put_u8(id + idf::LEVEL, static_cast<uint8_t>(level));
  img.put_u32(id + idf::ADDRESS, static_cast<uint32_t>(offset));
}

// RESULT and @RESULT of the function being compiled (0 outside functions).
struct ResultIds {
  // Zero in result means that no function is being compiled; declare_result_slot and
  // load_function_result return at once on it.
  uint32_t result = 0, at_result = 0;
  EntryRef type;
  // Kind 2 returns through an address passed as a hidden parameter, kind 1 in EAX, and the
  // remaining kinds on the FPU stack.
  int kind = 0;  // function_result_kind
};
ResultIds g_result;

// Gives RESULT its storage. For kind 2 the slot is a 4-byte parameter holding an address, so
// offset moves on by 4; otherwise RESULT is a frame temporary and offset stays as it was.
void declare_result_slot(uint32_t& offset) {
  if (!g_result.result) return;
  uint32_t level = frame_state().level;
  if (g_result.kind == 2) {
    set_variable(g_result.result, idf::F_VAR | idf::F_PARAM | idf::F_BY_ADDRESS, g_result.type, level,
                 static_cast<int32_t>(offset));
    offset += 4;
  } else {
    int32_t at = stmt_alloc_temp(type_size(g_result.type));
    set_variable(g_result.result, idf::F_VAR, g_result.type, level, at);
  }
  // @RESULT is a second name for the same storage, so the copy has to wait until RESULT has its
  // final flags and address.
  copy_variable_fields(g_result.at_result, g_result.result);
}

bool is_open(EntryRef t) {
  uint8_t k = type_kind(t);
  return k == TYPE_OPEN_ARRAY || k == TYPE_OPEN_STRING;
}
uint32_t open_descriptor_size(EntryRef t) {
  if (type_kind(t) == TYPE_OPEN_STRING) return 8;
  return type_size(t);
}

// ---- positions of the prologue and epilogue pieces that optimisation edits -------------
enum Piece : uint8_t { P_ENTER, P_SUB, P_PUSH_EBX, P_PUSH_ECX, P_PUSH_EDX, P_SELF, P_ESP, P_LEAVE, P_COUNT };
// Stands for a piece that was not emitted or has already been removed; Frame::remove and
// write_enter do nothing for it.
constexpr uint32_t none = 0xFFFFFFFF;

// Remembers where the editable prologue and epilogue instructions lie. The prologue is emitted
// before the body is known, with room for the largest form, and emit_epilogue and optimise_frame
// patch or delete pieces afterwards through these positions.
struct Frame {
  std::array<uint32_t, P_COUNT> at;
  // enter_size is what ENTER allocates below the display; removable is the part of it found to be
  // unneeded. When the two are equal the routine needs no allocation.
  uint32_t enter_size = 0, removable = 0;
  uint8_t enter_level = 0;
  bool result_unused = false;
  Frame() { at.fill(none); }
  // Deletes n bytes of piece p and moves the later positions down. With pieces at 12 and 13,
  // removing one byte at 12 leaves the second piece at 12. Deleting code without this adjustment
  // would make later edits hit the wrong instruction.
  void remove(Piece p, uint32_t n) {
    uint32_t pos = at[p];
    if (pos == none) return;
    gen().jumps.code_delete_bytes(pos, n);
    at[p] = none;
    // The deletion goes through the jump tables, but these positions are known to Frame alone and
    // must be shifted here.
    for (uint32_t& q : at)
      if (q != none && q > pos) q -= n;
  }
  // Fills in the operands of ENTER: a 16-bit little-endian size and the nesting level. A size of
  // 260 is stored as 04 01. Larger frames are carried by the SUB instruction instead.
  void write_enter() {
    if (at[P_ENTER] == none) return;
    CodeBuffer& c = gen().code;
    c.at(at[P_ENTER] + 1) = static_cast<uint8_t>(enter_size);
    c.at(at[P_ENTER] + 2) = static_cast<uint8_t>(enter_size >> 8);
    c.at(at[P_ENTER] + 3) = enter_level;
  }
};

// Per-routine state of the statement compiler and generator that a
// nested routine must not disturb.
struct BodySnapshot {
  ExprGen& eg;
  uint32_t exit_label, break_label, continue_label, constructor_exit;
  bool break_used, continue_used;
  FrameStats frame;
  StoreSpan span;
  bool compiling, is_function;
  uint32_t used_registers;
  uint32_t switches;
  ResultIds result;
  ResultStore store;
  // Length of the function body list on entry. The destructor cuts the list back to it, dropping
  // the entry that compile_routine_body adds for this function.
  size_t bodies;
  explicit BodySnapshot(ExprGen& e)
      : eg(e), exit_label(e.exit_label), break_label(e.break_label), continue_label(e.continue_label),
        constructor_exit(e.constructor_exit_label), break_used(e.break_used), continue_used(e.continue_used),
        frame(gen().emit.frame), span(gen().emit.store_span), compiling(gen().emit.compiling_routine),
        is_function(gen().emit.routine_is_function), used_registers(gen().anst.used_registers),
        switches(compiler_switches.current), result(g_result), store(result_store()), bodies(expr_function_bodies().size()) {}
  // Restoring in a destructor also covers a body left by an exception, so the enclosing routine
  // gets its labels, frame statistics and switches back either way.
  ~BodySnapshot() {
    eg.exit_label = exit_label;
    eg.break_label = break_label;
    eg.continue_label = continue_label;
    eg.constructor_exit_label = constructor_exit;
    eg.break_used = break_used;
    eg.continue_used = continue_used;
    gen().emit.frame = frame;
    gen().emit.store_span = span;
    gen().emit.compiling_routine = compiling;
    gen().emit.routine_is_function = is_function;
    gen().anst.used_registers = used_registers;
    compiler_switches.current = switches;
    g_result = result;
    result_store() = store;
    expr_function_bodies().resize(bodies);
  }
  // A copy would write the saved state back a second time, possibly over newer values.
  BodySnapshot(const BodySnapshot&) = delete;
  BodySnapshot& operator=(const BodySnapshot&) = delete;
};

// Facts about the routine that stay fixed while its body is compiled. function is false for a
// constructor in function form, which therefore gets no RESULT.
struct BodyContext {
  uint32_t level;
  uint32_t options;
  bool method, constructor, destructor, function;
  EntryRef object_type, proc_type;
  uint32_t attributes;
};

// Emits the full prologue and records its pieces. Register use, frame size and the need for SELF
// are known only after the body, so the three register pushes and both ways of allocating the
// frame are emitted here and trimmed later.
void emit_prologue(const BodyContext& b, Frame& f) {
  CodeBuffer& c = gen().code;
  if (b.options & routine_opt::INTERRUPT) gen().emit_call_builtin(rtl_interrupt_entry);
  uint8_t level = static_cast<uint8_t>(b.level);
  if (b.method) {
    FE_ASSERT(b.level == 2, block_module);
    // SELF arrives in EBP, which ENTER is about to overwrite, so it is kept in EAX until it can be
    // stored at [EBP-4].
    put_bytes({0x8B, 0xC5});  // MOV EAX, EBP
  } else if (b.level == 0) {
    // After the push, ENTER will store its saved EBP at ESP-4. Loading that address first makes
    // the saved link of the outermost frame point at itself. The epilogue pops the extra EBP
    // again.
    put_bytes({0x55, 0x8D, 0x6C, 0x24, 0xFC});  // PUSH EBP; LEA EBP, [ESP-4]
  } else if (b.level >= 2 && (scan().switches & scan_sw::R)) {
    // The jump distance of 5 skips the call that follows, so that call must stay exactly five
    // bytes long.
    put_bytes({0x3B, 0xEC, 0x77, 0x05});  // CMP EBP, ESP; JA +5
    gen().emit_call_builtin(rtl_stack_check);
  }
  f.at[P_ENTER] = c.cursor();
  f.enter_level = level;
  // ENTER starts with size 0; write_enter sets the real size once all temporaries have been
  // allocated.
  put_bytes({0xC8, 0x00, 0x00, level});
  f.at[P_SUB] = c.cursor();
  // SUB ESP, imm32 serves frames of 65536 bytes and more. Its operand stays 0 for smaller ones,
  // and optimise_frame then deletes the instruction.
  put_bytes({0x81, 0xEC, 0, 0, 0, 0});
  f.at[P_PUSH_EBX] = c.cursor();
  put_bytes({0x53});
  f.at[P_PUSH_ECX] = c.cursor();
  put_bytes({0x51});
  f.at[P_PUSH_EDX] = c.cursor();
  put_bytes({0x52});
  if (b.attributes & attr::SAVE_EDI) put_bytes({0x57});
  if (b.attributes & attr::SAVE_ESI) put_bytes({0x56});
  if (b.method) {
    f.at[P_SELF] = c.cursor();
    // ENTER at level 2 pushes two display entries, and SELF replaces the first of them.
    // compile_routine declares SELF at the same offset.
    put_bytes({0x89, 0x45, 0xFC});  // MOV [EBP-4], EAX
  }
}

// Emits MOV [EBP+slot], ESP, in 3 bytes when the offset fits a signed byte and otherwise in 6. The
// slot is -4 * (level + 1), so level 31 with -128 is the last that takes the short form.
// optimise_frame tells the forms apart by their second byte.
void emit_saved_esp_store(Frame& f, int32_t slot) {
  f.at[P_ESP] = gen().code.cursor();
  if (slot >= -128) put_bytes({0x89, 0x65, static_cast<uint8_t>(slot)});
  else {
    put_bytes({0x89, 0xA5});
    gen().code.reserve(4);
    gen().code.put32(static_cast<uint32_t>(slot));
  }
}

// Compiles the statements between prologue and epilogue. Assembler and code routines must start
// with ASM; other bodies are a single statement under switch X or a compound statement.
void compile_statement_part(const BodyContext& b) {
  ScanState& s = scan();
  ExprGen& eg = stmt_expr_gen();
  // at level 0 only BEGIN starts a statement part; the caller then wants END
  g_last.has_statement_part = !(b.level == 0 && s.kind != TK_BEGIN);
  if (!g_last.has_statement_part) return;
  uint32_t failure = 0;
  // The label has to exist before the statements are compiled, since they may jump to it; it is
  // defined after them.
  if (b.constructor) eg.constructor_exit_label = failure = gen().jumps.label_new();
  if (b.options & (routine_opt::ASSEMBLER | routine_opt::CODE)) {
    if (s.kind != TK_ASM) fe_fail(s.token_position, "Syntax error: expected %s", token_name(TK_ASM));
    compiler_switches.current = s.switches;
    AsmRoutine r;
    r.level = b.level;
    InlineAssembler assembler(gen(), r);
    assembler.compile_asm_statement();
    // The assembler text may have changed registers, so what the generator remembers about their
    // contents no longer holds.
    gen().cache.invalidate();
  } else if (s.switches & scan_sw::X) {
    compile_statement();
  } else {
    compile_compound();
    next_token();
  }
  if (b.constructor) {
    // Running off the end of a constructor yields 1. The failure label comes after this move, so a
    // jump there keeps whatever EAX held.
    put_bytes({0xB8, 1, 0, 0, 0});  // MOV EAX, 1
    gen().jumps.label_define(failure);
  }
  if (eg.exit_label) gen().jumps.label_define(eg.exit_label);
  // An operand left on the analysis stack here would mean that a statement did not balance its
  // pushes and pops.
  FE_ASSERT(gen().anst.depth() == 0, block_module);
}

// Brings RESULT from its frame slot into the return register. Kind 2 needs nothing because the
// caller's storage was written directly, and an assembler routine is expected to set the register
// itself.
void load_function_result(const BodyContext& b) {
  if (!b.function || !g_result.result || g_result.kind == 2) return;
  if (b.options & routine_opt::ASSEMBLER) return;
  // the value of a final store into RESULT is still in EAX or ST(0)
  const ResultStore& r = result_store();
  CodeBuffer& c = gen().code;
  // The store can be dropped if it is the very last code and no label stands at the cursor. A jump
  // arriving at such a label would skip the store and come without the value in the register, so
  // then the slot is loaded normally.
  if (r.end && r.end == c.cursor() && gen().jumps.last_label_position() != c.cursor()) {
    gen().jumps.code_delete_bytes(r.start, r.end - r.start);
    return;
  }
  Image& img = cimg();
  ANST slot = value_frame_slot(static_cast<int32_t>(img.u32(g_result.result + idf::ADDRESS)), type_size(g_result.type));
  if (g_result.kind == 1) {
    uint32_t size = slot.size;
    // Full-size results use a plain move. Results of 1 or 2 bytes are zero-extended, so the upper
    // part of EAX is defined.
    if (size == 4) {
      gen().emit.emit_mov_reg_value(x86::EAX, slot, 2);
    } else {
      // MOVZX EAX, byte/word [RESULT]
      put_bytes({0x0F, static_cast<uint8_t>(size == 1 ? 0xB6 : 0xB7)});
      gen().emit.emit_modrm(x86::EAX, slot);
    }
  } else {
    gen().emit.fpu_load_value(slot);
  }
}

// Whether the routine's code may address [EBP+d] for d in [slot, slot+size):
// every byte is tried as a ModRM (and SIB) start, so this errs towards yes.
bool code_may_use_slot(int32_t slot, uint32_t size) {
  std::span<const uint8_t> c = gen().code.block();
  auto hit = [&](int32_t d) { return d >= slot && d < slot + static_cast<int32_t>(size); };
  auto disp32 = [&](size_t at) {
    int32_t d;
    std::memcpy(&d, c.data() + at, 4);
    return d;
  };
  // A false hit merely keeps some frame bytes, while a missed use would free memory the code still
  // addresses. Instruction boundaries are therefore ignored.
  for (size_t i = 0; i + 1 < c.size(); ++i) {
    // Masking out the register field leaves mode and base. 45 is [EBP+disp8] and 85 is
    // [EBP+disp32]; with disp8 F8 the address is EBP-8.
    uint8_t m = c[i] & 0xC7;
    if (m == 0x45 && hit(static_cast<int8_t>(c[i + 1]))) return true;
    if (m == 0x85 && i + 4 < c.size() && hit(disp32(i + 1))) return true;
    // 44 and 84 announce a SIB byte, whose low three bits equal 5 when the base is EBP. The
    // displacement then starts one byte later.
    bool sib_ebp = i + 2 < c.size() && (c[i + 1] & 7) == 5;
    if (m == 0x44 && sib_ebp && hit(static_cast<int8_t>(c[i + 2]))) return true;
    if (m == 0x84 && sib_ebp && i + 5 < c.size() && hit(disp32(i + 2))) return true;
  }
  return false;
}

// A register or FPU result that no code addresses any more frees its frame bytes.
bool result_slot_unused(const BodyContext& b) {
  // A nested routine can reach RESULT without using this routine's EBP, and its code is not in the
  // block searched here, so nested routines rule the saving out.
  if (!b.function || !g_result.result || g_result.kind == 2 || decl_state().block_has_routines) return false;
  int32_t slot = static_cast<int32_t>(cimg().u32(g_result.result + idf::ADDRESS));
  return !code_may_use_slot(slot, type_size(g_result.type));
}

// Finishes the routine: result, frame size, destructor work, register pops, LEAVE and the return.
// The pops mirror the prologue's pushes in reverse order.
void emit_epilogue(const BodyContext& b, Frame& f, uint32_t param_bytes) {
  CodeBuffer& c = gen().code;
  bool optfrm = scan().switches & scan_sw::OPTF;
  uint32_t used = gen().anst.used_registers;
  load_function_result(b);
  // Must follow load_function_result, which may delete the last store into RESULT or add a load
  // from it.
  f.result_unused = result_slot_unused(b);
  if (f.result_unused) f.removable += (type_size(g_result.type) + 3) & ~3u;
  uint32_t frame = (frame_state().max_size + 3) & ~3u;
  // ENTER has a 16-bit size. A frame of 65535 bytes or less goes there; one of 70000 bytes leaves
  // enter_size at 0 and is written into the operand of SUB.
  if (frame < 65536) {
    f.enter_size = frame;
  } else {
    uint32_t sub = f.at[P_SUB];
    uint32_t v = frame;
    std::memcpy(&c.at(sub + 2), &v, 4);
  }
  f.write_enter();
  if (b.destructor) {
    const Image& oimg = type_image(b.object_type);
    FE_ASSERT(oimg.u8(b.object_type.offs + objt::FLAGS) & objt::HAS_VMT, block_module);
    uint32_t vmt = oimg.u32(b.object_type.offs + objt::VMT_POINTER);
    put_bytes({0x8B, 0x45, 0xFC, 0xC7, 0x80});  // MOV EAX, [EBP-4]; MOV DWORD [EAX+d], 0
    // These bytes bypass the emitter's own bookkeeping. Without the flags optimise_frame could
    // delete the SELF store that the instruction just emitted reads.
    gen().emit.frame.ebp4_used = gen().emit.frame.ebp_used = true;
    // Eight bytes complete the second instruction: the offset of the VMT pointer in the object,
    // then the zero stored there.
    c.reserve(8);
    c.put32(vmt);
    c.put32(0);
  }
  if (b.attributes & attr::SAVE_ESI) put_bytes({0x5E});
  if (b.attributes & attr::SAVE_EDI) put_bytes({0x5F});
  // Under frame optimisation a pop is emitted just for a register in use. optimise_frame removes
  // the matching push by the same test, and the two must agree or the stack is unbalanced.
  if (!optfrm || (used & register_mask[x86::EDX])) put_bytes({0x5A});
  if (!optfrm || (used & register_mask[x86::ECX])) put_bytes({0x59});
  if (!optfrm || (used & register_mask[x86::EBX])) put_bytes({0x5B});
  f.at[P_LEAVE] = c.cursor();
  put_bytes({0xC9});
  // Undoes the additional PUSH EBP made at level 0.
  if (b.level == 0) put_bytes({0x5D});
  if (b.options & routine_opt::INTERRUPT) {
    entry_ref id = gen().get_builtin_entry(rtl_interrupt_exit);
    Image* img = image_of_ref(EntryRef{id.offset, id.unit});
    FE_ASSERT(img != nullptr, block_module);
    // An interrupt routine ends in a jump to the run-time exit routine instead of a return; the
    // zero operand is filled through the fixup.
    put_bytes({0xE9});
    c.reserve(4);
    c.put32(0);
    c.add_fixup(3, entry_ref{img->u32(id.offset + idf::ROUTINE), id.unit});
  } else {
    uint32_t cleanup = b.attributes & attr::CLEANUP;
    if (param_bytes == 0 || cleanup == attr::CALLER_CLEANS) {
      put_bytes({0xC3});
    } else {
      // The routine drops its parameters except for cleanup / 4 bytes. With 12 parameter bytes and
      // 4 to be kept, it returns with RET 8.
      int32_t n = static_cast<int32_t>(param_bytes) - static_cast<int32_t>(cleanup / 4);
      if (n < 0) fe_fail(scan().token_position, "not enough parameters for NO_DROP macro");
      put_bytes({0xC2, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)});
    }
  }
  add_line(line_kind_statement);
}

// Shrinks the frame once the body is known. Example: a level 1 function without locals, whose
// 4-byte RESULT slot is unused, starts with enter_size 8 for RESULT and saved ESP. Giving up the
// display adds 4, and removable becomes 4 + 4 + 4. As 12 equals 12, ENTER can be replaced or
// deleted.
void optimise_frame(const BodyContext& b, Frame& f) {
  bool optfrm = scan().switches & scan_sw::OPTF;
  const DeclState& d = decl_state();
  bool labels = d.block_has_labels, nested = d.block_has_routines;
  const FrameStats& stats = gen().emit.frame;
  uint32_t used = gen().anst.used_registers;
  bool self_store_deleted = false, step1 = false;
  if (optfrm) {
    // SELF need not be stored if nothing reads [EBP-4] and no nested routine could. Level 0 pushes
    // two display dwords fewer than level 2, and the 8 bytes added to the size make up for them,
    // so locals keep their EBP offsets.
    if (!nested && b.method && !stats.ebp4_used) {
      f.remove(P_SELF, 3);
      self_store_deleted = step1 = true;
      f.enter_level = 0;
      f.enter_size += 8;
      f.removable += 8;
    }
    // The saved ESP is kept if the block has both labels and nested routines; in other cases its
    // store and its 4 bytes can go.
    if (!(labels && nested)) {
      f.remove(P_ESP, gen().code.at(f.at[P_ESP] + 1) == 0x65 ? 3 : 6);
      f.removable += 4;
    }
    // Without nested routines nobody follows the display. ENTER at level 0 omits its one dword,
    // which the larger size replaces.
    if (b.level == 1 && !nested) {
      f.enter_level = 0;
      f.enter_size += 4;
      f.removable += 4;
    }
    // A method without labels or nested routines manages with the single display slot that holds
    // SELF, so level 1 is enough.
    if (b.method && b.level == 2 && !labels && !nested) {
      f.enter_level = 1;
      f.enter_size += 4;
      f.removable += 4;
    }
    // The epilogue has already left out the pops for these registers.
    if (!(used & register_mask[x86::EDX])) f.remove(P_PUSH_EDX, 1);
    if (!(used & register_mask[x86::ECX])) f.remove(P_PUSH_ECX, 1);
    if (!(used & register_mask[x86::EBX])) f.remove(P_PUSH_EBX, 1);
  }
  uint32_t sub = f.at[P_SUB];
  uint32_t sub_value;
  std::memcpy(&sub_value, &gen().code.at(sub + 2), 4);
  // Applies without frame optimisation too: a zero operand means that ENTER carries the whole
  // size.
  if (sub_value == 0) f.remove(P_SUB, 6);
  if (!optfrm) {
    f.write_enter();
    return;
  }
  if (f.enter_size == f.removable) {
    f.enter_size = 0;
    // A RESULT slot that the code still addresses counts as a use of EBP, whatever the emitter
    // recorded.
    bool ebp_used = stats.ebp_used || (b.function && g_result.result && g_result.kind != 2 && !f.result_unused);
    CodeBuffer& c = gen().code;
    uint32_t enter = f.at[P_ENTER];
    if (f.enter_level == 0) {
      if (ebp_used || labels || nested) {
        // 55 8B EC is PUSH EBP; MOV EBP, ESP. It is one byte shorter than ENTER, so the fourth
        // byte is deleted and later pieces move down by one.
        c.at(enter) = 0x55;
        c.at(enter + 1) = 0x8B;
        c.at(enter + 2) = 0xEC;
        gen().jumps.code_delete_bytes(enter + 3, 1);
        for (uint32_t& q : f.at)
          if (q != none && q > enter + 3) q -= 1;
      } else {
        f.remove(P_LEAVE, 1);
        f.remove(P_ENTER, 4);
      }
      // Keeps the final write_enter from writing ENTER operands over the replacement.
      f.at[P_ENTER] = none;
    } else if (f.enter_level == 1 && b.method) {
      c.at(enter) = 0x55;
      c.at(enter + 1) = 0x8B;
      c.at(enter + 2) = 0xEC;
      c.at(enter + 3) = 0x50;  // PUSH EBP; MOV EBP, ESP; PUSH EAX
      f.at[P_ENTER] = none;
      // PUSH EAX already places SELF at [EBP-4], so the separate store is redundant. If that store
      // had been dropped earlier, the push is unneeded as well and is deleted, or the whole frame
      // goes when EBP is unused.
      if (!step1 && !self_store_deleted) {
        f.remove(P_SELF, 3);
      } else if (ebp_used) {
        gen().jumps.code_delete_bytes(enter + 3, 1);
        for (uint32_t& q : f.at)
          if (q != none && q > enter + 3) q -= 1;
      } else {
        f.at[P_ENTER] = enter;
        f.remove(P_LEAVE, 1);
        f.remove(P_ENTER, 4);
      }
    }
  }
  f.write_enter();
}

void print_listing() {
  std::string out;
  const CodeBuffer& c = gen().code;
  const RecordStore& r = c.records();
  list_routine(out, c.block(), r.at(0, r.size()), c.fixup_head());
  std::fputs(out.c_str(), stdout);
}

}  // namespace

const RoutineBodyInfo& last_routine_body() { return g_last; }

// Sets the flags and EBP offset of one parameter and returns the offset of the next, rounded up to
// a dword. A 2-byte value at offset 8 gives 12. The copy flag starts set and is cleared in the
// cases that need no private copy.
uint32_t assign_param_slot(uint32_t identifier, EntryRef type, uint32_t mode, uint32_t offset) {
  uint32_t flags = (idf::F_COPY_AT_ENTRY | idf::F_PARAM | idf::F_VAR);
  uint32_t size;
  if (mode & param::VAR) {
    flags &= ~idf::F_COPY_AT_ENTRY;
    if (type_kind(type) == TYPE_OPEN_STRING) size = 8;
    else if (type_kind(type) == TYPE_OPEN_ARRAY) size = open_descriptor_size(type);
    else size = 4, flags |= idf::F_BY_ADDRESS;
  } else if (param_passed_by_value(type, mode)) {
    flags &= ~idf::F_COPY_AT_ENTRY;
    size = type_size(type);
  } else if (is_open(type)) {
    size = open_descriptor_size(type);
    // A constant open parameter cannot be changed, so it can share the caller's data.
    if (mode & param::CONST) flags = (flags | idf::F_READ_ONLY) & ~idf::F_COPY_AT_ENTRY;
  } else {
    // Only the address was passed. A CONST parameter is read through it; a value parameter keeps
    // the copy flag, and compile_value_param_copies later moves it into the frame.
    size = 4;
    if (mode & param::CONST) flags = (flags | idf::F_READ_ONLY | idf::F_BY_ADDRESS) & ~idf::F_COPY_AT_ENTRY;
  }
  set_variable(identifier, flags, type, frame_state().level, static_cast<int32_t>(offset));
  return offset + ((size + 3) & ~3u);
}

// Declares the parameters with their offsets and returns how many bytes callers push, including a
// hidden result address and a pushed SELF.
uint32_t declare_parameters(EntryRef proc_type, bool method) {
  const Image& img = type_image(proc_type);
  uint32_t attributes = img.u32(proc_type.offs + pt::ATTRIBUTES);
  std::vector<uint32_t> params;
  // The step limit ends the walk even if the list is damaged and loops.
  uint32_t steps = 0;
  for (uint32_t p = img.u32(proc_type.offs + pt::FIRST_PARAM); p && ++steps < 65536; p = img.u32(p + param::NEXT))
    params.push_back(p);
  // A method whose callers also push SELF finds it nearest the return
  // address and removes it with its parameters.
  uint32_t offset = method && (attributes & attr::PUSH_SELF) ? 12 : 8;
  auto declare = [&](uint32_t p) {
    // set_current_identifier keeps the pointer and not a copy, so this string must live until the
    // identifier has been declared.
    std::string name = img.cstr(p + param::NAME);
    set_current_identifier(name.c_str());
    uint32_t id = declare_identifier();
    EntryRef type = rebase_ref(proc_type.unit, load_ref(img, p + param::TYPE));
    offset = assign_param_slot(id, type, img.u32(p + param::MODE), offset);
  };
  // If the last parameter is pushed first, the first one lies nearest the return address, after
  // any result address. Otherwise the list is walked backwards and the result address comes last.
  if (attributes & attr::LAST_FIRST) {
    declare_result_slot(offset);
    for (uint32_t p : params) declare(p);
  } else {
    for (auto it = params.rbegin(); it != params.rend(); ++it) declare(*it);
    declare_result_slot(offset);
  }
  return offset - 8;
}

// Gives value parameters that were passed by address a private copy, so that assignments do not
// reach the caller's variable. It runs after the prologue, because the copies need the frame.
void compile_value_param_copies() {
  Image& img = cimg();
  uint32_t start = scope().scope_start;
  uint32_t steps = 0;
  // Identifiers are linked from newest to oldest, so the walk stops at the scope start, before
  // names of enclosing scopes.
  for (uint32_t e = img.u32(hdr::NEWEST_ID); e > start && e < Image::POOL_BASE && ++steps < 1000000;
       e = img.u32(e + idf::PREV)) {
    uint32_t flags = img.u32(e + idf::FLAGS);
    if (!(flags & idf::F_PARAM) || !(flags & idf::F_COPY_AT_ENTRY)) continue;
    EntryRef type = load_ref(img, e + idf::TYPE);
    int32_t slot = static_cast<int32_t>(img.u32(e + idf::ADDRESS));
    uint8_t kind = type_kind(type);
    Emitter& em = gen().emit;
    if (kind == TYPE_OPEN_STRING) fe_fail(scan().token_position, "open string can not be value parameter");
    if (kind == TYPE_OPEN_ARRAY) {
      const Image& t = type_image(type);
      EntryRef element = rebase_ref(type.unit, load_ref(t, type.offs + td::ELEMENT));
      // The run-time routine gets the address of the descriptor in ESI and the element size on the
      // stack. Arrays not marked SIMPLE also need their number of dimensions.
      em.emit_lea(x86::ESI, value_frame_slot(slot));
      if (t.u32(type.offs + td::SIMPLE)) {
        em.emit_push_constant(static_cast<int32_t>(type_size(element)));
        gen().emit_call_builtin(rtl_open_array_copy);
      } else {
        em.emit_push_constant(static_cast<int32_t>(t.u32(type.offs + td::DIMENSIONS)));
        em.emit_push_constant(static_cast<int32_t>(type_size(element)));
        gen().emit_call_builtin(rtl_open_array_copy_n);
      }
    } else {
      uint32_t size = type_size(type);
      int32_t temp = stmt_alloc_temp(size);
      // ESI gets the pointer held in the parameter slot, EDI the address of the new temporary.
      em.emit_mov_reg_value(x86::ESI, value_frame_slot(slot), 2);
      em.emit_lea(x86::EDI, value_frame_slot(temp));
      if (kind == TYPE_STRING) {
        uint32_t max = type_image(type).u32(type.offs + td::MAX_LEN);
        if (max == 255) {
          gen().emit_call_builtin(rtl::STRING_COPY_255);
        } else {
          em.emit_push_constant(static_cast<int32_t>(max));
          gen().emit_call_builtin(rtl::STRING_COPY);
        }
      } else {
        em.emit_block_copy(size, false);
        // REP MOVSD counts in ECX: the prologue must save the caller's ECX
        gen().anst.used_registers |= register_mask[x86::ECX];
      }
      // From here on the name refers to the copy in the frame; the pointer passed by the caller is
      // no longer used.
      img.put_u32(e + idf::ADDRESS, static_cast<uint32_t>(temp));
    }
    img.put_u32(e + idf::FLAGS, flags & ~idf::F_COPY_AT_ENTRY);
  }
  // The copies and run-time calls change registers behind the cache.
  gen().cache.invalidate();
}

// Compiles one body in the order fixed by the frame layout: RESULT and parameters get offsets, the
// prologue is emitted, declarations and statements follow, and the frame is trimmed last. Nested
// routines compiled on the way start their own snapshot.
void compile_routine_body(uint32_t coor, EntryRef object_type, uint32_t method_flags, EntryRef result_routine,
                          EntryRef proc_type, uint32_t options) {
  ExprGen& eg = stmt_expr_gen();
  // Must be taken before the resets below, or the enclosing routine would get the cleared values
  // back.
  BodySnapshot saved(eg);
  FrameState& fs = frame_state();
  CodeGen& g = gen();
  BodyContext b{};
  b.level = fs.level;
  b.options = options;
  b.object_type = object_type;
  b.method = object_type.offs != 0;
  b.constructor = method_flags & idf::F_CONSTRUCTOR;
  b.destructor = method_flags & idf::F_DESTRUCTOR;
  b.proc_type = proc_type;
  b.attributes = type_image(proc_type).u32(proc_type.offs + pt::ATTRIBUTES);
  b.function = type_kind(proc_type) == TYPE_FUNC && !(b.attributes & attr::CONSTRUCTOR_FORM);
  eg.exit_label = eg.break_label = eg.continue_label = eg.constructor_exit_label = 0;
  eg.break_used = eg.continue_used = false;
  g.emit.frame = FrameStats{};
  g.emit.store_span = StoreSpan{};
  g.emit.compiling_routine = true;
  g.emit.routine_is_function = b.function;
  g.anst.used_registers = 0;
  // the declaration part sets these for this body
  decl_state().block_has_labels = decl_state().block_has_routines = false;
  compiler_switches.current = scan().switches;
  g.set_position(coor);
  g.anst.nesting_level = b.level;
  // Temporaries start below the display of one dword per level. At level 2 with nothing allocated
  // temp_top is -8, so the first 4-byte temporary lands at -12.
  g.temp_top = -static_cast<int32_t>(4 * fs.level + fs.size);

  // 1. RESULT, the saved-ESP slot, the parameters
  g_result = ResultIds{};
  if (b.function) {
    g_result.kind = function_result_kind(proc_type);
    g_result.type = rebase_ref(proc_type.unit, load_ref(type_image(proc_type), proc_type.offs + pt::RESULT));
    set_current_identifier("RESULT");
    g_result.result = insert_identifier();
    set_current_identifier("@RESULT");
    g_result.at_result = insert_identifier();
    // Moves the scope start past RESULT and @RESULT, which keeps them out of the parameter walk in
    // compile_value_param_copies.
    scope().scope_start = cimg().u32(hdr::NEWEST_ID);
  }
  result_store() = ResultStore{};
  // Must be the first temporary, because its offset depends on the level alone. RESULT comes after
  // it, allocated through declare_parameters.
  int32_t esp_slot = stmt_alloc_temp(4);
  FE_ASSERT(esp_slot == -4 * static_cast<int32_t>(b.level + 1), block_module);
  uint32_t param_bytes = declare_parameters(proc_type, b.method);
  // Tells the generator which slot is RESULT, so that a final store into it can be recognised and
  // elided by load_function_result.
  if (b.function && g_result.kind != 2) {
    ResultStore& rs = result_store();
    rs.result = g_result.result;
    rs.at_result = g_result.at_result;
    rs.slot = static_cast<int32_t>(cimg().u32(g_result.result + idf::ADDRESS));
  }
  if (b.function && result_routine.offs)
    expr_function_bodies().push_back({result_routine, own_ref(g_result.result), g_result.type});
  add_line(line_kind_routine);
  // Positions and sizes are measured from the block start, so nothing may have been emitted yet.
  FE_ASSERT(g.code.cursor() == g.code.block_start(), block_module);
  FE_ASSERT(g.data.cursor() == g.data.block_start(), block_module);
  g.cache.invalidate();

  // 2-5. prologue, SELF, value parameter copies, saved ESP
  Frame f;
  bool code_only = options & routine_opt::CODE;
  if (!code_only) emit_prologue(b, f);
  // Assembler routines get their parameters as passed, with addresses in the slots.
  if (b.level > 0 && param_bytes && !(options & routine_opt::ASSEMBLER)) compile_value_param_copies();
  if (!code_only) emit_saved_esp_store(f, esp_slot);

  // 6-7. declarations and statements
  add_line(line_kind_statement);
  decl_parse_declaration_part();
  add_line(line_kind_statement);
  compile_statement_part(b);

  // 8-9. epilogue and frame optimisation
  if (!code_only) {
    emit_epilogue(b, f, param_bytes);
    optimise_frame(b, f);
  }
  // Set after the declaration part, since nested routines fill the same record.
  g_last.param_bytes = param_bytes;
  g_last.frame_size = f.enter_size;
  g_last.listing = listing_flag || scan().listing;
}

// Clears the request after printing, so a routine is listed at most once.
void print_routine_listing_if_asked() {
  if (g_last.listing) print_listing();
  g_last.listing = false;
}

// Wraps the body in a new scope and level, adds SELF for methods, and puts the caller's scope,
// hash buckets and frame back afterwards.
void compile_routine(uint32_t coor, EntryRef object_type, EntryRef routine_identifier, EntryRef proc_type,
                     uint32_t options) {
  Image& img = cimg();
  if (img.u32(hdr::FIRST_ROUTINE_TOP) == 0xFFFFFFFF) img.put_u32(hdr::FIRST_ROUTINE_TOP, img.top());
  FrameState& fs = frame_state();
  FrameState saved_frame = fs;
  ScopeState& sc = scope();
  ScopeState saved_scope = sc;
  ExprParseState saved_expr = expr_state();
  DeclState& ds = decl_state();
  bool saved_labels = ds.block_has_labels, saved_routines = ds.block_has_routines;
  uint32_t saved_newest = img.u32(hdr::NEWEST_ID);
  std::vector<uint8_t> buckets(1024);
  img.get_bytes(hdr::BUCKETS, buckets.data(), 1024);
  // Runs on normal exit and on an exception alike. It is destroyed after the last statement below,
  // so the frame data and labels are still those of this routine there.
  struct Restore {
    std::function<void()> f;
    ~Restore() { f(); }
  } restore{[&] {
    // An aborted compile may have released the current image, leaving nothing to restore.
    if (!cur_image().img) return;
    cimg().put_bytes(hdr::BUCKETS, buckets.data(), 1024);
    cimg().put_u32(hdr::NEWEST_ID, saved_newest);
    scope() = saved_scope;
    frame_state() = saved_frame;
    expr_state() = saved_expr;
    decl_state().block_has_labels = saved_labels;
    decl_state().block_has_routines = saved_routines;
  }};

  fs.level = saved_frame.level + 1;
  fs.size = fs.max_size = 0;
  sc.scope_start = saved_newest;
  ds.block_has_labels = ds.block_has_routines = false;
  const Image* rimg = routine_identifier.offs ? image_of_ref(routine_identifier) : nullptr;
  uint32_t id_flags = rimg ? rimg->u32(routine_identifier.offs + idf::FLAGS) : 0;
  uint32_t method_flags = id_flags & (idf::F_CONSTRUCTOR | idf::F_DESTRUCTOR);
  if (object_type.offs != 0) {
    // A method takes one level more than a plain routine, so one declared at level 0 has level 2,
    // as emit_prologue asserts.
    ++fs.level;
    set_current_identifier("SELF");
    uint32_t self = declare_identifier();
    set_variable(self, idf::F_REFERENCE_VAR, object_type, fs.level, -4);
    // The with-scope gets its own copy of SELF's variable fields, so members can be addressed
    // through it independently of the SELF identifier.
    uint32_t copy = image_alloc_zeroed(idf::FIELDS_SIZE);
    uint8_t fields[idf::FIELDS_SIZE];
    cimg().get_bytes(self + idf::FLAGS, fields, idf::FIELDS_SIZE);
    cimg().put_bytes(copy, fields, idf::FIELDS_SIZE);
    set_current_identifier("%SELF");
    uint32_t with = insert_identifier();
    // Linking %SELF as the innermost with-scope lets field and method names be found without a
    // qualifier, as inside a WITH statement.
    cimg().put_u32(with + idf::FLAGS, idf::F_WITH_SCOPE);
    store_ref(cimg(), with + idf::TYPE, object_type);
    cimg().put_u32(with + idf::WITH_OUTER, sc.with_scope);
    cimg().put_u32(with + idf::WITH_COPY, copy);
    sc.with_scope = with;
    expr_state().current_object = object_type;
    expr_state().self_variable = own_ref(self);
  }
  bool constructor_form =
      type_kind(proc_type) == TYPE_FUNC &&
      (type_image(proc_type).u32(proc_type.offs + pt::ATTRIBUTES) & attr::CONSTRUCTOR_FORM);
  // A constructor in function form has no RESULT that its own name could stand for.
  EntryRef result_routine = constructor_form ? EntryRef{} : routine_identifier;
  compile_routine_body(coor, object_type, method_flags, result_routine, proc_type, options);
  uint32_t proc = gen().proc_def;
  if (proc) {
    // display, saved-ESP slot, locals and temporaries (the slot is the first temporary)
    cimg().put_u32(proc + pd::FRAME, frame_state().max_size + 4 * fs.level);
    cimg().put_u32(proc + pd::LEVEL, fs.level - 1);
  }
  // Labels belong to this scope and must be resolved before Restore takes its names away.
  resolve_label_fixups(saved_newest);
}

}  // namespace orvpc
